// How often a careful first-time player gets out of the prison alive: a
// player that follows the prison's route (a weapon, the key, the parts of a
// cure, bedding for a rope, over the wall), strikes back at zombies, eats and
// cures itself when it can, over many seeds. A report, not a test: it prints
// the share of runs that leave the prison and how the others ended.
//
//   prison_balance_bench [--runs=N]   (200 by default)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/asset_path.h"
#include "sim/autopilot.h"
#include "sim/dialogue.h"
#include "sim/infection.h"
#include "sim/items.h"
#include "sim/solo.h"
#include "sim/zones.h"

namespace {

enum Outcome { kEscaped, kDied, kTurned, kTimedOut, kOutcomes };
constexpr const char* kNames[kOutcomes] = {"left the prison alive", "killed", "turned", "still inside after 10 min"};

struct Run {
    Outcome outcome;
    bool bitten;
    bool exposed;
    bool cured;
    float seconds;
};

Run play(ktr_world_t* w, uint32_t seed) {
    ktr_world_init(w, seed);
    ktr_solo_new_run(w, seed);
    ktr_autopilot_t pilot;
    ktr_autopilot_init(&pilot, k_careful_prison_route, seed);
    Run run{kTimedOut, false, false, false, 0.0f};
    constexpr float dt = 1.0f / 60.0f;
    for (int step = 0; step < 60 * 600; ++step) {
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
        }
        ktr_world_clear_events(w);
        run.seconds = static_cast<float>(step) * dt;
        if (run.outcome != kTimedOut) break;
        if (w->zone == KTR_ZONE_TREELINE) {
            run.outcome = kEscaped;
            break;
        }
    }
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 200;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::max(1, std::atoi(argv[i] + 7));
    ktr_asset_path_set_root(KTR_BUILD_DIR "/assets");
    if (ktr_item_registry_init() != 0 || ktr_dialogue_init() != 0) return 1;
    auto world = std::make_unique<ktr_world_t>();
    int count[kOutcomes] = {};
    int bitten = 0, exposed = 0, cured = 0;
    double escape_seconds = 0.0;
    for (int seed = 1; seed <= runs; ++seed) {
        const Run r = play(world.get(), static_cast<uint32_t>(seed));
        ++count[r.outcome];
        bitten += r.bitten;
        exposed += r.exposed;
        cured += r.cured;
        if (r.outcome == kEscaped) escape_seconds += r.seconds;
    }
    ktr_world_unload(world.get());
    std::printf("prison balance over %d seeds (a careful player: weapon, key, cure parts, rope, climb)\n", runs);
    for (int o = 0; o < kOutcomes; ++o)
        std::printf("  %-28s %4d  %5.1f %%\n", kNames[o], count[o], 100.0 * count[o] / runs);
    std::printf("  bitten at least once         %4d  %5.1f %%\n", bitten, 100.0 * bitten / runs);
    std::printf("  exposed to the infection     %4d  %5.1f %%\n", exposed, 100.0 * exposed / runs);
    std::printf("  cured in the prison          %4d  %5.1f %%\n", cured, 100.0 * cured / runs);
    if (count[kEscaped] > 0)
        std::printf("  mean time to get out        %5.0f s\n", escape_seconds / count[kEscaped]);
    return 0;
}
