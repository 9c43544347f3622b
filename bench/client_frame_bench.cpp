// Drawing one whole frame of the prison into the indexed framebuffer: the
// tile layer, 128 NPCs, 64 zombies, 256 ground items, the player, the
// prompts and the HUD. No display: the framebuffer and the images are plain
// memory. Reported as a share of the 16.67 ms frame.
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include "app/solo_run.h"
#include "app/world_view.h"
#include "base/asset_path.h"
#include "ratio_report.h"
#include "render/framebuffer.h"
#include "render/palette.h"
#include "render/tile.h"
#include "sim/dialogue.h"
#include "sim/infection.h"
#include "sim/items.h"
#include "sim/npc.h"
#include "sim/zones.h"
#include "ui/font.h"
#include "ui/hud.h"

namespace {

// Everybody within the camera's view, so all of them are drawn.
void crowd_the_view(ktr_world_t* w, ktr_vec2_t centre) {
    int npcs = w->npcs.live_count, zombies = w->zombies.live_count, items = w->items.live_count;
    for (int k = 0; npcs < KTR_NPC_CAPACITY || zombies < KTR_ZOMBIE_CAPACITY || items < KTR_ITEM_ENTITY_CAPACITY; ++k) {
        const ktr_vec2_t p{centre.x - 220.0f + static_cast<float>((k * 37) % 440),
                           centre.y - 120.0f + static_cast<float>((k * 53) % 240)};
        if (npcs < KTR_NPC_CAPACITY) {
            ktr_npc_spawn(&w->npcs, 1, p);
            ++npcs;
        }
        if (zombies < KTR_ZOMBIE_CAPACITY) {
            ktr_zombie_spawn(&w->zombies, p);
            ++zombies;
        }
        if (items < KTR_ITEM_ENTITY_CAPACITY) {
            ktr_item_entity_spawn(&w->items, 2, 1, p);
            ++items;
        }
    }
}

void BM_DrawPrisonFrame(benchmark::State& state) {
    ktr_app_state_start_new_run();
    ktr_world_player_t* me = ktr_app_state_solo_player();
    crowd_the_view(&g_world, me->body.pos);
    ktr_app_state_snap_camera();
    for (auto _ : state) {
        ktr_app_state_render_world();
        ktr_ui_hud_render(&me->body, g_world.npcs.live_count, g_world.items.live_count,
                          {static_cast<int>(ktr_infection_state_get(me->body.infection.get())),
                           ktr_infection_seconds_remaining(me->body.infection.get())});
        ktr_ui_hud_render_clock(&g_world.clock);
        ktr_app_state_render_hud_overlay();
        benchmark::DoNotOptimize(ktr_render_framebuffer()->pixels.data());
    }
}
BENCHMARK(BM_DrawPrisonFrame);

}  // namespace

int main(int argc, char** argv) {
    if (!al_init() || !al_init_image_addon()) return 1;
    ktr_asset_path_set_root(KTR_BUILD_DIR "/assets");
    if (ktr_render_palette_init() != 0 || ktr_item_registry_init() != 0 || ktr_dialogue_init() != 0) return 1;
    if (ktr_world_view_load_sheets() != 0) return 1;
    ktr_ui_font_init(ktr_asset_path("ui/font_8x8.png"));
    ktr_world_init(&g_world, 7);
    g_particles = ktr_particle_system_new(256);
    const int rc = ktr_bench::run_against_frame_budget(argc, argv, {"BM_DrawPrisonFrame"});
    ktr_world_view_unload_sheets();
    ktr_render_tile_unload();
    ktr_ui_font_shutdown();
    ktr_world_unload(&g_world);
    g_particles.reset();
    return rc;
}
