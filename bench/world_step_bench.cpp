// One whole world step on the real prison map with every pool full: 128 NPCs,
// 64 zombies, 256 ground items, one player. The goal is 1 % of the 16.67 ms
// frame (the solo game runs one step per frame).
#include <benchmark/benchmark.h>

#include <memory>

#include "base/asset_path.h"
#include "ratio_report.h"
#include "sim/dialogue.h"
#include "sim/items.h"
#include "sim/npc.h"
#include "sim/solo.h"
#include "sim/world.h"
#include "sim/zones.h"

namespace {

// Fills the pools on open floor, as evenly as the map allows.
void fill_pools(ktr_world_t* w) {
    int npcs = w->npcs.live_count, zombies = w->zombies.live_count, items = w->items.live_count;
    for (int y = 1; y < w->map.height - 1; ++y) {
        for (int x = 1; x < w->map.width - 1; ++x) {
            if (ktr_kmap_is_solid(&w->map, x, y)) continue;
            const ktr_vec2_t p{x * 16.0f + 8.0f, y * 16.0f + 8.0f};
            if (npcs < KTR_NPC_CAPACITY && (x + y) % 3 == 0) {
                if (ktr_npc_t* n = ktr_npc_get(&w->npcs, ktr_npc_spawn(&w->npcs, 1, p))) n->zone = 0;
                ++npcs;
            } else if (zombies < KTR_ZOMBIE_CAPACITY && (x + y) % 3 == 1) {
                ktr_zombie_spawn(&w->zombies, p);
                ++zombies;
            } else if (items < KTR_ITEM_ENTITY_CAPACITY) {
                ktr_item_entity_spawn(&w->items, 2, 1, p);
                ++items;
            }
        }
    }
}

void BM_WorldStepFullPools(benchmark::State& state) {
    auto world = std::make_unique<ktr_world_t>();
    ktr_world_init(world.get(), 7);
    if (ktr_solo_new_run(world.get(), 7) != 0) {
        state.SkipWithError("the prison did not load");
        return;
    }
    ktr_world_t* w = world.get();
    fill_pools(w);
    if (w->npcs.live_count != KTR_NPC_CAPACITY || w->zombies.live_count != KTR_ZOMBIE_CAPACITY ||
        w->items.live_count != KTR_ITEM_ENTITY_CAPACITY) {
        state.SkipWithError("could not fill the pools");
        return;
    }
    ktr_world_player_t* p = ktr_solo_player(w);
    p->body.infection.reset();  // bites hurt but never turn the player: the pools stay as they are
    const ktr_player_command_t idle{};
    for (auto _ : state) {
        // Keep the player standing so nobody dies and the pools stay full.
        p->body.health = 100;
        p->body.food = 80.0f;
        p->ended = KTR_PLAYER_PLAYING;
        ktr_solo_step(w, idle, 1.0f / 60);
        ktr_world_clear_events(w);
        benchmark::DoNotOptimize(w->zombies.records[0].header.position);
    }
    state.counters["npcs"] = w->npcs.live_count;
    state.counters["zombies"] = w->zombies.live_count;
    state.counters["items"] = w->items.live_count;
    if (w->zone != KTR_ZONE_PRISON) state.SkipWithError("the player left the prison");
    ktr_world_unload(w);
}
BENCHMARK(BM_WorldStepFullPools);

}  // namespace

int main(int argc, char** argv) {
    ktr_asset_path_set_root(KTR_BUILD_DIR "/assets");
    if (ktr_item_registry_init() != 0 || ktr_dialogue_init() != 0) return 1;
    return ktr_bench::run_against_frame_budget(argc, argv, {"BM_WorldStepFullPools"});
}
