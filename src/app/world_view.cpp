#include "app/world_view.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/asset_path.h"
#include "app/cinematics.h"
#include "app/solo_run.h"
#include "render/render.h"
#include "render/tile.h"
#include "app/actions.h"
#include "sim/dialogue.h"
#include "sim/infection.h"
#include "sim/items.h"
#include "sim/zones.h"
#include "ui/dialogue_overlay.h"
#include "ui/font.h"
#include "ui/hud.h"
#include "ui/inventory_screen.h"
#include "ui/strings.h"

namespace {

// The game's own HUD lines (infection, TURNED, MARK): an interface colour, so
// no tint or fire cycle changes them.
constexpr uint8_t kHudLineColour = 15;

// A panel over the game (pack, conversation, trader): the prompts of the
// world under it are not for now.
bool panel_open() {
    return ktr_ui_inventory_is_open() || ktr_ui_dialogue_is_open() || ktr_ui_trade_overlay_is_open();
}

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

bool loaded(int id) { return !ktr_image_empty(&s_sheets[static_cast<size_t>(id)].image); }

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

// The first prompt that applies, over the thing it is about.
void render_prompts() {
    if (panel_open() || g_climb.state != KTR_SEQUENCE_INACTIVE) return;
    int bx = 0, by = 0;
    if (ktr_app_state_nearest_bale(&bx, &by)) {
        const bool ready = ktr_inv_has_name(&g_player.inventory, "fuel_can") &&
                           ktr_inv_has_name(&g_player.inventory, "matches");
        render_action_prompt_at(ready ? "Burn" : "Need fuel + matches", {(bx + 0.5f) * 16.0f, (by + 0.5f) * 16.0f});
        return;
    }
    ktr_vec2_t pos{};
    if (const ktr_item_def_t* def = ktr_app_state_nearest_pickup_def(&pos)) {
        char text[64];
        std::snprintf(text, sizeof text, "Pick up %s", def->name && def->name[0] ? def->name : "item");
        render_action_prompt_at(text, pos);
        return;
    }
    if (const ktr_npc_t* npc = ktr_app_state_nearest_talk_npc()) {
        const char* name = npc->named ? npc->name.data() : nullptr;
        if (!name || !name[0]) {
            const ktr_dialogue_npc_t* d = ktr_dialogue_npc_by_id(npc->type_id);
            name = d && d->speaker && d->speaker[0] ? d->speaker : nullptr;
        }
        char text[64];
        if (name)
            std::snprintf(text, sizeof text, "Talk to %s", name);
        else
            std::snprintf(text, sizeof text, "Talk to stranger");
        render_action_prompt_at(text, npc->header.position);
        return;
    }
    if (const ktr_zombie_t* corpse = ktr_app_state_nearest_corpse()) {
        render_action_prompt_at("Search Zombie", corpse->header.position);
        return;
    }
    int zone = 0;
    if (ktr_app_state_find_enterable_door(&pos, &zone)) render_action_prompt_at("Enter building", pos);
}

}  // namespace

void render_action_prompt_at(const char* text, ktr_vec2_t pos) {
    if (!text) return;
    const int cw = ktr_ui_font_cell_w();
    const int len = static_cast<int>(std::strlen(text));
    const int w = cw * (len + 1) + 22, h = 14;
    int x = static_cast<int>(pos.x - g_camera.x) + 240 - w / 2;
    x = std::min(std::max(x, 2), 478 - w);
    int y = static_cast<int>(pos.y - g_camera.y) + 103;
    y = std::max(std::min(y, 254), 2);
    ktr_ui_fill_rect(x, y, w, h, 8);
    ktr_ui_draw_rect_border(x, y, w, h, 13);
    ktr_ui_draw_rect_border(x + 6, y + 2, cw + 4, 10, 13);
    ktr_ui_text(x + 8, y + 3, "E", 13);
    ktr_ui_text(x + cw + 16, y + 3, text, 2);
}

void ktr_app_state_render_hud_overlay() {
    char text[64];
    // The infection line sits under the HUD's blinking countdown: at the top
    // row it would be drawn over the clock.
    constexpr int kInfectionY = 28;
    const uint32_t state = ktr_infection_state_get(g_player.infection.get());
    if (state == KTR_INFECTION_EXPOSED || state == KTR_INFECTION_INCUBATING) {
        const int secs = std::max(0, static_cast<int>(ktr_infection_seconds_remaining(g_player.infection.get())));
        std::snprintf(text, sizeof text, "INFECTED %d:%02d", secs / 60, secs % 60);
        ktr_ui_text_shadowed(204, kInfectionY, text, kHudLineColour, 0);
    } else if (state == KTR_INFECTION_TURNED) {
        ktr_ui_text_shadowed(204, kInfectionY, ktr_strings_get("hud.turned", "TURNED"), kHudLineColour, 0);
    }
    // Under the equipped item on the right.
    if (g_player.marked) ktr_ui_text_shadowed(444, 28, ktr_strings_get("hud.mark", "MARK"), kHudLineColour, 0);

    const ktr_item_def_t* held = ktr_item_lookup(g_player.equipped);
    if (held && held->category == KTR_ITEM_FIREARM) {
        unsigned carried = 0;
        for (int c = 0; c < KTR_INV_CELLS; ++c)
            if (g_player.inventory.definitions[static_cast<size_t>(c)] == held->ammo_id)
                carried += g_player.inventory.counts[static_cast<size_t>(c)];
        uint8_t colour = 2;
        if (g_firearm.reload_timer > 0.0f) {
            std::snprintf(text, sizeof text, "RELOADING %ds", static_cast<int>(std::ceil(g_firearm.reload_timer)));
            colour = 13;
        } else {
            const unsigned rounds = g_firearm.rounds, cap = g_firearm.capacity;
            std::snprintf(text, sizeof text, "%u/%u  +%u", rounds, cap, carried);
            if (cap == 0) colour = 2;
            else if (rounds == 0) colour = 14;
            else if (rounds == cap) colour = 12;
            else if (4 * rounds < cap) colour = 11;
            else if (2 * rounds < cap) colour = 10;
        }
        const int x = std::max(4, 472 - static_cast<int>(std::strlen(text)) * ktr_ui_font_cell_w());
        ktr_ui_text_shadowed(x, 16, text, colour, 0);
    }

    if (g_climb_point_known && g_climb.state == KTR_SEQUENCE_INACTIVE && !panel_open() &&
        ktr_vec2_dist2(g_player.pos, g_climb_point_pos) <= 1024.0f)
        render_action_prompt_at("Climb down", g_climb_point_pos);
}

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
    ktr_app_state_render_burn_fire();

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

    ktr_bullet_fx_render();
    ktr_particle_render(g_particles.get(), &g_camera);
    render_prompts();

    g_camera.x -= static_cast<float>(g_camera_shake.offset_x);
    g_camera.y -= static_cast<float>(g_camera_shake.offset_y);
}
