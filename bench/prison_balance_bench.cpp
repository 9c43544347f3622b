// How often a careful first-time player gets out of the prison alive: a
// player that follows the prison's route (a weapon, the key, the parts of a
// cure, bedding for a rope, over the wall), strikes back at zombies, eats and
// cures itself when it can, over many seeds. A report, not a test: it prints
// the share of runs that leave the prison and how the others ended.
//
// Then the same for a new player: the same route, played as a person at the
// keys plays it the first time (eight directions, reaction times, a mouse
// off by some degrees: see the autopilot), and what ended the runs that did
// not get out: who bit (zombies are named by their tile in the map source),
// and what the route was on when the run ended.
//
//   prison_balance_bench [--runs=N] [--each]
//
// --runs: seeds 1..N (200 by default); --each: a line per run of the new
// player. KTR_ASSET_ROOT, when set, names another compiled asset tree to
// measure (a map being tried).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/asset_path.h"
#include "sim/autopilot.h"
#include "sim/dialogue.h"
#include "sim/infection.h"
#include "sim/items.h"
#include "sim/map.h"
#include "sim/solo.h"
#include "sim/zones.h"

namespace {

enum Outcome { kEscaped, kDied, kTurned, kTimedOut, kOutcomes };
constexpr const char* kNames[kOutcomes] = {"left the prison alive", "killed", "turned", "still inside after 10 min"};

using Tile = std::pair<int, int>;

struct Run {
    Outcome outcome;
    bool bitten;
    bool exposed;
    bool cured;
    float seconds;
    int bites;
    int exposures;             // bites that passed the infection on
    bool exposed_after_cure;   // a bite passed it on after the cure was used
    Tile last_biter{-1, -1};   // where the zombie that bit last stood when the run began
    std::map<Tile, int> biters;  // bites by where each zombie stood when the run began
    std::string doing;         // the route step under way at the end
    ktr_vec2_t where{};        // the player's position at the end
};

Tile tile_of(ktr_vec2_t p) { return {static_cast<int>(p.x) / KTR_TILE_SIZE, static_cast<int>(p.y) / KTR_TILE_SIZE}; }

Run play(ktr_world_t* w, uint32_t seed, uint8_t hand) {
    ktr_world_init(w, seed);
    ktr_solo_new_run(w, seed);
    ktr_autopilot_t pilot;
    ktr_autopilot_init(&pilot, k_careful_prison_route, seed, hand);
    Run run{kTimedOut, false, false, false, 0.0f, 0, 0, false};
    // Where each zombie stood when it was first seen: the map's zombies
    // are known by their tile in the map source.
    std::map<ktr_handle_t, Tile> start;
    constexpr float dt = 1.0f / 60.0f;
    for (int step = 0; step < 60 * 600; ++step) {
        for (size_t i = 0; i < w->zombies.records.size(); ++i)
            if (!(w->zombies.generations[i] & 1u))
                start.try_emplace(w->zombies.records[i].header.handle, tile_of(w->zombies.records[i].header.position));
        ktr_world_op_t op{};
        const ktr_player_command_t cmd = ktr_autopilot_decide(&pilot, w, KTR_SOLO_SLOT, dt, &op);
        if (op.kind != KTR_OP_NONE) ktr_world_apply_op(w, KTR_SOLO_SLOT, &op);
        ktr_solo_step(w, cmd, dt);
        for (int i = 0; i < w->event_count; ++i) {
            const ktr_world_event_t& e = w->events[static_cast<size_t>(i)];
            run.bitten = run.bitten || e.kind == KTR_EV_BITE;
            run.exposed = run.exposed || e.kind == KTR_EV_INFECTION_EXPOSED;
            run.cured = run.cured || e.kind == KTR_EV_CURED;
            if (e.kind == KTR_EV_PLAYER_DIED) run.outcome = e.value ? kTurned : kDied;
            if (e.kind == KTR_EV_BITE) {
                ++run.bites;
                run.exposures += e.value;
                run.exposed_after_cure = run.exposed_after_cure || (e.value && run.cured);
                // The biter: the live zombie standing where the bite came from.
                const ktr_zombie_t* biter = nullptr;
                for (size_t k = 0; k < w->zombies.records.size(); ++k) {
                    const ktr_zombie_t& z = w->zombies.records[k];
                    if (w->zombies.generations[k] & 1u) continue;
                    const float d2 = ktr_vec2_dist2(z.header.position, e.pos);
                    if (!biter || d2 < ktr_vec2_dist2(biter->header.position, e.pos)) biter = &z;
                }
                if (biter && start.count(biter->header.handle)) {
                    run.last_biter = start[biter->header.handle];
                    ++run.biters[run.last_biter];
                }
            }
        }
        ktr_world_clear_events(w);
        run.seconds = static_cast<float>(step) * dt;
        if (run.outcome != kTimedOut) break;
        if (w->zone == KTR_ZONE_TREELINE) {
            run.outcome = kEscaped;
            break;
        }
    }
    run.doing = ktr_autopilot_describe(&pilot);
    if (const ktr_world_player_t* p = ktr_world_player(w, KTR_SOLO_SLOT)) run.where = p->body.pos;
    return run;
}

std::string tile_text(Tile t) { return "(" + std::to_string(t.first) + ", " + std::to_string(t.second) + ")"; }

// The commonest few of a tally, "(59, 27) 12, (50, 35) 7".
std::string commonest(const std::map<Tile, int>& tally, int total, int shown, bool per_run) {
    std::vector<std::pair<int, Tile>> order;
    for (const auto& [tile, n] : tally) order.emplace_back(-n, tile);
    std::sort(order.begin(), order.end());
    std::string text;
    char number[32];
    for (size_t i = 0; i < order.size() && static_cast<int>(i) < shown; ++i) {
        if (per_run)
            std::snprintf(number, sizeof number, " %.2f", static_cast<double>(-order[i].first) / total);
        else
            std::snprintf(number, sizeof number, " %d", -order[i].first);
        text += (i ? ", " : "") + tile_text(order[i].second) + number;
    }
    return text;
}

void report(ktr_world_t* world, int runs, uint8_t hand, const char* heading, bool each) {
    int count[kOutcomes] = {};
    int bitten = 0, exposed = 0, cured = 0;
    double escape_seconds = 0.0;
    int bites = 0, turned_after_cure = 0;
    std::map<Tile, int> killers, biters;
    std::map<std::string, int> steps;  // the route step under way when a run ended inside
    for (int seed = 1; seed <= runs; ++seed) {
        const Run r = play(world, static_cast<uint32_t>(seed), hand);
        ++count[r.outcome];
        bitten += r.bitten;
        exposed += r.exposed;
        cured += r.cured;
        bites += r.bites;
        for (const auto& [tile, n] : r.biters) biters[tile] += n;
        if (r.outcome == kEscaped) escape_seconds += r.seconds;
        if (r.outcome == kDied) ++killers[r.last_biter];
        if (r.outcome == kTurned) turned_after_cure += r.exposed_after_cure;
        if (r.outcome != kEscaped) ++steps[std::string(kNames[r.outcome]) + " while on: " + r.doing];
        if (each)
            std::printf("    seed %3d  %-26s %4.0f s  %2d bites (%d passed it on)  ended at tile (%2d, %2d)  on: %s\n",
                        seed, kNames[r.outcome], r.seconds, r.bites, r.exposures, tile_of(r.where).first,
                        tile_of(r.where).second, r.doing.c_str());
    }
    std::printf("%s\n", heading);
    for (int o = 0; o < kOutcomes; ++o)
        std::printf("  %-28s %4d  %5.1f %%\n", kNames[o], count[o], 100.0 * count[o] / runs);
    std::printf("  bitten at least once         %4d  %5.1f %%\n", bitten, 100.0 * bitten / runs);
    std::printf("  exposed to the infection     %4d  %5.1f %%\n", exposed, 100.0 * exposed / runs);
    std::printf("  cured in the prison          %4d  %5.1f %%\n", cured, 100.0 * cured / runs);
    if (count[kEscaped] > 0)
        std::printf("  mean time to get out        %5.0f s\n", escape_seconds / count[kEscaped]);
    if (hand != KTR_AUTOPILOT_NEW_PLAYER) return;
    // What ended the other runs, and who bit: zombies are named by their
    // tile in the map source.
    std::printf("  bites per run                %6.2f\n", static_cast<double>(bites) / runs);
    std::printf("  bites per run by the zombie's tile: %s\n", commonest(biters, runs, 6, true).c_str());
    if (count[kDied] > 0)
        std::printf("  killed: last bitten by the zombie of tile %s\n", commonest(killers, runs, 6, false).c_str());
    if (count[kTurned] > 0)
        std::printf("  turned: bitten again after the prison's one cure was used %d, the cure never made %d\n",
                    turned_after_cure, count[kTurned] - turned_after_cure);
    for (const auto& [what, n] : steps) std::printf("  %4d  %s\n", n, what.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 200;
    bool each = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::max(1, std::atoi(argv[i] + 7));
        if (std::strcmp(argv[i], "--each") == 0) each = true;
    }
    // KTR_ASSET_ROOT measures another asset tree (a map being tried).
    const char* root = std::getenv("KTR_ASSET_ROOT");
    ktr_asset_path_set_root(root && *root ? root : KTR_BUILD_DIR "/assets");
    if (ktr_item_registry_init() != 0 || ktr_dialogue_init() != 0) return 1;
    auto world = std::make_unique<ktr_world_t>();
    char heading[200];
    std::snprintf(heading, sizeof heading,
                  "prison balance over %d seeds (a careful player: weapon, key, cure parts, rope, climb)", runs);
    report(world.get(), runs, KTR_AUTOPILOT_CAREFUL, heading, false);
    std::snprintf(heading, sizeof heading,
                  "prison balance over %d seeds, a new player (the same route, played with a person's keys, "
                  "reactions and aim)",
                  runs);
    report(world.get(), runs, KTR_AUTOPILOT_NEW_PLAYER, heading, each);
    ktr_world_unload(world.get());
    return 0;
}
