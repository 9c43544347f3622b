#include "app/world_view.h"

#include <array>
#include <cstdio>

#include "app/asset_path.h"
#include "app/solo_run.h"
#include "render/render.h"
#include "render/tile.h"
#include "sim/items.h"

namespace {

struct SheetSpec {
    const char* path;
    int frame_w, frame_h, columns, rows;
    const char* missing;  // the line printed when it does not load
};

// The item sheet has 39 cells: the field radio is the last one.
constexpr std::array<SheetSpec, KTR_SHEET_COUNT> k_sheets = {{
    {"sprites/player_male.png", 16, 16, 8, 3, nullptr},
    {"sprites/player_female.png", 16, 16, 8, 3,
     "[app_state] player_female sprite missing — female players will use male sheet\n"},
    {"sprites/npc_male.png", 16, 16, 8, 2, "[app_state] npc_male sprite missing — male NPCs will not render\n"},
    {"sprites/npc_female.png", 16, 16, 8, 2,
     "[app_state] npc_female sprite missing — female NPCs will use male sheet\n"},
    {"sprites/zombie_male.png", 16, 16, 8, 3,
     "[app_state] zombie_male sprite missing — male zombies will not render\n"},
    {"sprites/zombie_female.png", 16, 16, 8, 3,
     "[app_state] zombie_female sprite missing — female zombies will use male sheet\n"},
    {"sprites/items.png", 16, 16, 39, 1,
     "[app_state] failed to load items sprite — ground items will fall back to player sprite\n"},
    {"sprites/boat.png", 16, 16, 4, 2, "[app_state] boat sprite missing — open-water boat will not render\n"},
    {"sprites/rescue_ship.png", 48, 32, 1, 1, "[app_state] rescue_ship sprite missing — ship will not render\n"},
}};

std::array<ktr_sprite_sheet_t, KTR_SHEET_COUNT> s_sheets;

bool loaded(int id) { return s_sheets[static_cast<size_t>(id)].bitmap != nullptr; }

// The gendered sheet of a kind, falling back to the male one.
const ktr_sprite_sheet_t* sheet_for(int male, int female, int gender) {
    if (gender == 2 && loaded(female)) return &s_sheets[static_cast<size_t>(female)];
    return loaded(male) ? &s_sheets[static_cast<size_t>(male)] : nullptr;
}

struct ScreenPos {
    int x, y;
};

ScreenPos to_screen(ktr_vec2_t p) {
    return {static_cast<int>(p.x - g_camera.x) + g_camera.view_w / 2,
            static_cast<int>(p.y - g_camera.y) + g_camera.view_h / 2};
}

void health_bar(ktr_vec2_t p, int health) {
    if (health < 1 || health > 99) return;
    const ScreenPos s = to_screen(p);
    ktr_render_fill_rect(s.x - 8, s.y - 16, 16, 2, 8);
    ktr_render_fill_rect(s.x - 8, s.y - 16, health * 16 / 100, 2, 14);
}

}  // namespace

int ktr_world_view_load_sheets() {
    for (size_t i = 0; i < k_sheets.size(); ++i) {
        if (i == KTR_SHEET_PLAYER_MALE) continue;  // checked after the female sheet
        const SheetSpec& s = k_sheets[i];
        if (ktr_render_sprite_load(&s_sheets[i], ktr_asset_path(s.path), s.frame_w, s.frame_h, s.columns,
                                   s.rows) != 0)
            std::fputs(s.missing, stderr);
        if (i == KTR_SHEET_PLAYER_FEMALE) {
            const SheetSpec& m = k_sheets[KTR_SHEET_PLAYER_MALE];
            if (ktr_render_sprite_load(&s_sheets[KTR_SHEET_PLAYER_MALE], ktr_asset_path(m.path), m.frame_w,
                                       m.frame_h, m.columns, m.rows) != 0) {
                std::fputs("[app_state] failed to load player sprite\n", stderr);
                ktr_world_view_unload_sheets();
                return -1;
            }
        }
    }
    return 0;
}

void ktr_world_view_unload_sheets() {
    for (size_t i = s_sheets.size(); i-- > 0;) ktr_render_sprite_unload(&s_sheets[i]);
}

const ktr_sprite_sheet_t* ktr_world_view_sheet(int id) {
    if (id < 0 || id >= KTR_SHEET_COUNT || !loaded(id)) return nullptr;
    return &s_sheets[static_cast<size_t>(id)];
}

void ktr_app_state_render_world() {
    g_camera.x += static_cast<float>(g_camera_shake.offset_x);
    g_camera.y += static_cast<float>(g_camera_shake.offset_y);

    ktr_render_clear(0);
    ktr_render_tile_draw(&g_camera);

    if (g_current_zone == 7 && loaded(KTR_SHEET_BOAT)) {
        for (int i = 0; i < g_dinghy_count; ++i) {
            const ktr_dinghy_t& d = g_dinghies[static_cast<size_t>(i)];
            ktr_render_entity_sprite(&s_sheets[KTR_SHEET_BOAT], &g_camera, 0, 0, -1, d.pos);
            const ScreenPos s = to_screen(d.pos);
            if (d.param != 0) {
                for (int k = -6; k <= 6; ++k) {
                    ktr_render_fill_rect(s.x + k, s.y + k, 1, 1, 9);
                    ktr_render_fill_rect(s.x + k, s.y - k, 1, 1, 9);
                }
            } else {
                ktr_render_fill_rect(s.x - 8, s.y + 7, 16, 1, (g_tick_counter & 8u) ? 4 : 5);
            }
        }
    }

    // Ground items bob; a missing item sheet borrows a player frame.
    const double now = g_play_time_seconds;
    ktr_item_entity_iter_t iit;
    ktr_item_entity_iter_init(&iit, &g_items);
    while (const ktr_item_entity_t* e = ktr_item_entity_iter_next(&iit)) {
        if (loaded(KTR_SHEET_ITEMS)) {
            const ktr_item_def_t* d = ktr_item_lookup(e->definition_id);
            ktr_render_ground_item(&s_sheets[KTR_SHEET_ITEMS], &g_camera, d ? d->icon : 0, 10, e->header.position,
                                   now);
        } else if (loaded(KTR_SHEET_PLAYER_MALE)) {
            ktr_render_ground_item(&s_sheets[KTR_SHEET_PLAYER_MALE], &g_camera, 4, 10, e->header.position, now);
        }
    }

    ktr_npc_iter_t nit;
    ktr_npc_iter_init(&nit, &g_npcs);
    while (const ktr_npc_t* n = ktr_npc_iter_next(&nit)) {
        const ktr_sprite_sheet_t* sheet = sheet_for(KTR_SHEET_NPC_MALE, KTR_SHEET_NPC_FEMALE, 0);
        if (!sheet) break;
        const bool stepping = (n->state == KTR_NPC_WALKING || n->state == KTR_NPC_FLEEING) &&
                              (static_cast<int>(4.0f * n->anim_clock) & 1);
        ktr_render_entity_sprite(sheet, &g_camera, n->facing, stepping ? 1 : 0, -1, n->header.position);
        health_bar(n->header.position, n->header.health);
    }

    ktr_zombie_iter_t zit;
    ktr_zombie_iter_init(&zit, &g_zombies);
    while (const ktr_zombie_t* z = ktr_zombie_iter_next(&zit)) {
        const ktr_sprite_sheet_t* sheet = sheet_for(KTR_SHEET_ZOMBIE_MALE, KTR_SHEET_ZOMBIE_FEMALE, 0);
        if (!sheet) break;
        if (z->state == KTR_ZOMBIE_DEAD) {
            // A corpse with something on it: a dark heap on the floor.
            const ScreenPos s = to_screen(z->header.position);
            ktr_render_fill_rect(s.x - 6, s.y + 2, 12, 4, 29);
            ktr_render_fill_rect(s.x - 4, s.y + 1, 8, 2, 28);
            continue;
        }
        int row = 0;
        if (z->state == KTR_ZOMBIE_INVESTIGATING || z->state == KTR_ZOMBIE_CHASING) row = 1;
        if (z->state == KTR_ZOMBIE_ATTACKING) row = 2;
        ktr_render_entity_sprite(sheet, &g_camera, z->facing, row, -1, z->header.position);
        health_bar(z->header.position, z->header.health);
    }

    if (const ktr_sprite_sheet_t* sheet = sheet_for(KTR_SHEET_PLAYER_MALE, KTR_SHEET_PLAYER_FEMALE, g_player.gender))
        ktr_render_entity_sprite(sheet, &g_camera, g_player.facing, g_player.anim_state, -1, g_player.pos);

    ktr_particle_render(g_particles.get(), &g_camera);

    g_camera.x -= static_cast<float>(g_camera_shake.offset_x);
    g_camera.y -= static_cast<float>(g_camera_shake.offset_y);
}
