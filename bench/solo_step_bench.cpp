// One whole solo step on the real prison map with every pool full: 128 NPCs,
// 64 zombies, 256 ground items. The goal is 1 % of the 16.67 ms frame.
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include <cstdio>

#include "app/app_state.h"
#include "base/asset_path.h"
#include "app/solo_run.h"
#include "input/input.h"
#include "ratio_report.h"
#include "render/palette.h"
#include "render/tile.h"

namespace {

// Tops up the global NPC, zombie and item pools on the current map's open tiles, counting from
// whatever they already hold.
void fill_pools() {
    const ktr_kmap_t* map = ktr_render_tile_current_map();
    // Open floor tiles to stand on.
    int placed_npc = g_npcs.live_count, placed_z = g_zombies.live_count, placed_i = g_items.live_count;
    // The border ring of tiles is skipped; a null map places nothing, and the caller's capacity
    // check then reports it.
    for (int y = 1; map && y < map->height - 1; ++y) {
        for (int x = 1; x < map->width - 1; ++x) {
            if (ktr_kmap_is_solid(map, x, y)) continue;
            // Each entity stands at its tile's centre, so tile (3, 5) becomes (56, 88).
            const ktr_vec2_t p{x * 16.0f + 8.0f, y * 16.0f + 8.0f};
            // (x + y) % 3 lays the kinds out in diagonal stripes; once a kind reaches capacity its
            // tiles fall through to the later branches, ending with items.
            if (placed_npc < KTR_NPC_CAPACITY && (x + y) % 3 == 0) {
                if (ktr_npc_t* n = ktr_npc_get(&g_npcs, ktr_npc_spawn(&g_npcs, 1, p))) n->zone = 0;
                // The count advances even when the spawn fails, so a failed spawn shows up as a
                // short live_count in the caller's check.
                ++placed_npc;
            } else if (placed_z < KTR_ZOMBIE_CAPACITY && (x + y) % 3 == 1) {
                ktr_zombie_spawn(&g_zombies, p);
                ++placed_z;
            } else if (placed_i < KTR_ITEM_ENTITY_CAPACITY) {
                ktr_item_entity_spawn(&g_items, 2, 1, p);
                ++placed_i;
            }
        }
    }
}

void BM_SoloStepFullPools(benchmark::State& state) {
    ktr_app_state_start_new_run();
    fill_pools();
    // Timing a partly filled world would understate the worst case, so the run stops unless all
    // three pools are at capacity.
    if (g_npcs.live_count != KTR_NPC_CAPACITY || g_zombies.live_count != KTR_ZOMBIE_CAPACITY ||
        g_items.live_count != KTR_ITEM_ENTITY_CAPACITY) {
        state.SkipWithError("could not fill the pools");
        return;
    }
    // Keep the player out of reach so nobody dies and the pools stay full.
    g_player.infection.reset();
    for (auto _ : state) {
        // Health and food are restored before each step, so over a long run the player neither
        // dies nor starves.
        g_player.health = 100;
        g_player.food = 80.0f;
        ktr_app_state_tick_in_game(1.0f / 60);
        // Reading a zombie position keeps the step's work observable to the optimizer.
        benchmark::DoNotOptimize(g_zombies.records[0].header.position);
    }
    state.counters["npcs"] = g_npcs.live_count;
    state.counters["zombies"] = g_zombies.live_count;
    state.counters["items"] = g_items.live_count;
}
BENCHMARK(BM_SoloStepFullPools);

}  // namespace

int main(int argc, char** argv) {
    if (!al_init() || !al_init_image_addon()) return 1;
    ktr_asset_path_set_root(KTR_BUILD_DIR "/assets");
    if (ktr_render_palette_init() != 0) return 1;
    ktr_input_action_load_defaults();
    ktr_keyset_t none{};
    ALLEGRO_MOUSE_STATE mouse{};
    // Polling with no keys and an empty mouse state means the in-game tick sees no player input.
    ktr_input_poll_states(none, mouse);
    g_screen = KTR_SCREEN_IN_GAME;
    g_current_zone = -1;
    ktr_app_state_change_zone(0);
    ktr_rng_seed(&g_rng, 7);
    g_particles = ktr_particle_system_new(256);
    const int rc = ktr_bench::run_against_frame_budget(argc, argv, {"BM_SoloStepFullPools"});
    // The tile map and particle system are released only after all benchmarks have run.
    ktr_render_tile_unload();
    g_particles.reset();
    return rc;
}
