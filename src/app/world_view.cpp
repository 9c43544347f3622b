/*
 * Draws one player's view of the world into the internal framebuffer and the HUD lines above it.
 * Sprite sheets are loaded once from a fixed table into a file-static array. A missing female
 * sheet falls back to the male one, and a missing male player sheet makes loading fail.
 * `ktr_world_view_draw` lays down the tiles. In open water it then draws the ship, the boats and
 * the particles. Elsewhere it draws the fire, the dinghies, the items, NPCs, zombies and players,
 * then bullets, particles and the interact prompt. The prompt keeps clear of the player's own
 * sprite, whose position is stored only while the prompt is being drawn. The app-state entry
 * points draw the solo or multiplayer world with the shaken camera and hide prompts while a panel
 * is open.
 */
#include "app/world_view.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/app_state.h"
#include "app/scenes.h"
#include "app/solo_run.h"
#include "base/asset_path.h"
#include "mp/mp_session.h"
#include "render/framebuffer.h"
#include "render/particles.h"
#include "render/tile.h"
#include "sim/dialogue.h"
#include "sim/infection.h"
#include "sim/items.h"
#include "sim/zones.h"
#include "ui/dialogue_overlay.h"
#include "ui/font.h"
#include "ui/hud.h"
#include "ui/inventory_screen.h"
#include "ui/strings.h"
#include "ui/tutorial.h"

namespace {

// The game's own HUD lines (infection, TURNED, MARK): an interface colour, so
// no tint or fire cycle changes them.
constexpr uint8_t kHudLineColour = 15;

// One sheet's file, cell size in pixels and grid. `missing` may be null, and the male player
// sheet's failure is reported separately.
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

// Indexed by the `KTR_SHEET_*` ids, in parallel with `k_sheets`.
std::array<ktr_sprite_sheet_t, KTR_SHEET_COUNT> s_sheets;

bool loaded(int id) { return !ktr_image_empty(&s_sheets[static_cast<size_t>(id)].image); }

// The gendered sheet of a kind (2: female), falling back to the male one.
const ktr_sprite_sheet_t* sheet_for(int male, int female, int gender) {
    // Gender 2 gets the female sheet if it loaded. Every other case gets the male sheet, or null
    // if that is missing too, and callers then draw nothing.
    if (gender == 2 && loaded(female)) return &s_sheets[static_cast<size_t>(female)];
    return loaded(male) ? &s_sheets[static_cast<size_t>(male)] : nullptr;
}

struct ScreenPos {
    int x, y;
};

struct Rect {
    int x, y, w, h;
};

// Half-open overlap, so touching edges do not count. For example, a{0,0,10,10} and b{10,0,5,5}
// fail at 10 < 10, so they do not overlap.
bool overlaps(const Rect& a, const Rect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// The player whose view is drawn, for the prompts to keep clear of.
bool s_own_known = false;
// Set only around the prompt pass in `ktr_world_view_draw` and cleared after it, so prompts drawn
// from elsewhere, such as the climb prompt, do not avoid the player.
ktr_vec2_t s_own_pos{};

// The camera centre maps to the view centre. For example, camera x 100, view_w 320 and p.x 110
// give screen x 170; the fraction is truncated.
ScreenPos to_screen(const ktr_camera_t& c, ktr_vec2_t p) {
    return {static_cast<int>(p.x - c.x) + c.view_w / 2, static_cast<int>(p.y - c.y) + c.view_h / 2};
}

// A single pixel, dropped when it falls outside the framebuffer.
void plot(int x, int y, uint8_t colour) {
    if (x < 0 || y < 0 || x >= KTR_INTERNAL_W || y >= KTR_INTERNAL_H) return;
    ktr_render_fill_rect(x, y, 1, 1, colour);
}

// Only health from 1 to 99 shows a bar, so full health and zero hide it. The bar is 16 px wide and
// 16 px above the centre. The fill is health*16/100 px, so 50 fills 8.
void health_bar(const ktr_camera_t& c, ktr_vec2_t p, int health) {
    if (health < 1 || health > 99) return;
    const ScreenPos s = to_screen(c, p);
    ktr_render_fill_rect(s.x - 8, s.y - 16, 16, 2, 8);
    ktr_render_fill_rect(s.x - 8, s.y - 16, health * 16 / 100, 2, 14);
}

// What the interact press would do, over the thing it is about.
void draw_prompts(const ktr_world_t* w, int slot, const ktr_camera_t& c, const ktr_world_view_remote_t* remote) {
    const ktr_world_player_t* p = &w->players[static_cast<size_t>(slot)];
    // No prompt while a climb sequence runs or after the player's run has ended.
    if (p->climb.state != KTR_SEQUENCE_INACTIVE || p->ended != KTR_PLAYER_PLAYING) return;
    if (!remote) {
        // Solo: the world's own interaction plan chooses the target and its label, so the prompt
        // matches what the press will do.
        ktr_interact_plan_t plan{};
        if (!ktr_world_plan_interact(w, slot, &plan)) return;
        std::array<char, 96> label{};
        ktr_world_plan_label(w, plan, label);
        ktr_world_view_prompt_at(c, label.data(), plan.at);
        return;
    }
    int bx = 0, by = 0;
    // Multiplayer: a bale in reach comes first, and its label depends on carrying both the fuel
    // can and the matches.
    if (ktr_world_nearest_bale(w, slot, &bx, &by)) {
        const bool ready =
            ktr_inv_has_name(&p->body.inventory, "fuel_can") && ktr_inv_has_name(&p->body.inventory, "matches");
        ktr_world_view_prompt_at(c, ready ? "Burn" : "Need fuel + matches",
                                 {(bx + 0.5f) * KTR_TILE_SIZE, (by + 0.5f) * KTR_TILE_SIZE});
        return;
    }
    char text[64];
    if (remote) {
        // The multiplayer view's own prompt wins when it draws one.
        if (ktr_mp_view_prompt(*remote, c, p->body.pos)) return;
    } else if (const ktr_item_entity_t* e = ktr_world_nearest_pickup(w, slot)) {
        const ktr_item_def_t* def = ktr_item_lookup(e->definition_id);
        std::snprintf(text, sizeof text, "Pick up %s", def && def->name && def->name[0] ? def->name : "item");
        ktr_world_view_prompt_at(c, text, e->header.position);
        return;
    }
    if (const ktr_npc_t* npc = ktr_world_nearest_talk_npc(w, slot)) {
        // The name falls back from the NPC's own name, to the dialogue speaker, to "stranger".
        const char* name = npc->named ? npc->name.data() : nullptr;
        if (!name || !name[0]) {
            const ktr_dialogue_npc_t* d = ktr_dialogue_npc_by_id(npc->type_id);
            name = d && d->speaker && d->speaker[0] ? d->speaker : nullptr;
        }
        std::snprintf(text, sizeof text, "Talk to %s", name ? name : "stranger");
        ktr_world_view_prompt_at(c, text, npc->header.position);
        return;
    }
    if (const ktr_zombie_t* corpse = ktr_world_nearest_corpse(w, slot)) {
        ktr_world_view_prompt_at(c, "Search Zombie", corpse->header.position);
        return;
    }
    ktr_vec2_t pos{};
    int zone = 0;
    // A door is the last thing considered.
    if (ktr_world_enterable_door(w, slot, &pos, &zone)) ktr_world_view_prompt_at(c, "Enter building", pos);
}

void draw_dinghies(const ktr_world_t* w, const ktr_camera_t& c, uint32_t tick) {
    // Dinghies exist only on the beach and need the boat sheet.
    if (w->zone != KTR_ZONE_BEACH || !loaded(KTR_SHEET_BOAT)) return;
    for (int i = 0; i < w->dinghy_count; ++i) {
        const ktr_dinghy_t& d = w->dinghies[static_cast<size_t>(i)];
        ktr_render_entity_sprite(&s_sheets[KTR_SHEET_BOAT], &c, 0, 0, -1, d.pos);
        const ScreenPos s = to_screen(c, d.pos);
        // A non-zero param draws an X with 13 pixels on each diagonal. Otherwise a line under the
        // boat switches colour every 8 ticks through `tick & 8`.
        if (d.param != 0) {
            // A wreck: crossed out.
            for (int k = -6; k <= 6; ++k) {
                ktr_render_fill_rect(s.x + k, s.y + k, 1, 1, 9);
                ktr_render_fill_rect(s.x + k, s.y - k, 1, 1, 9);
            }
        } else {
            ktr_render_fill_rect(s.x - 8, s.y + 7, 16, 1, (tick & 8u) ? 4 : 5);
        }
    }
}

// A small arrow on the ground a step ahead of the player, the way a blow
// made with Space goes: an outlined dot and its tip, in colours no tint
// changes.
void facing_marker(const ktr_camera_t& c, const ktr_player_t& body) {
    // The marker sits 11 px from the sprite centre along the facing and 2 px lower; facing at
    // angle 0 puts it at x + 11.
    const float a = ktr_facing_to_radians(body.facing);
    const float dx = std::cos(a), dy = std::sin(a);
    const ScreenPos s = to_screen(c, body.pos);
    const int x = s.x + static_cast<int>(std::lround(dx * 11.0f)), y = s.y + 2 + static_cast<int>(std::lround(dy * 11.0f));
    // A 3×3 outline, then the centre pixel and a tip 3 px further on.
    for (int oy = -1; oy <= 1; ++oy)
        for (int ox = -1; ox <= 1; ++ox) plot(x + ox, y + oy, 9);
    plot(x, y, 15);
    plot(x + static_cast<int>(std::lround(dx * 3.0f)), y + static_cast<int>(std::lround(dy * 3.0f)), 15);
}

void draw_people(const ktr_world_t* w, const ktr_camera_t& c, double now, const ktr_world_view_remote_t* remote,
                 const ktr_world_player_t* me) {
    // Ground items bob; a missing item sheet borrows a player frame.
    for (size_t i = 0; i < w->items.records.size(); ++i) {
        if (w->items.generations[i] & 1u) continue;
        const ktr_item_entity_t& e = w->items.records[i];
        if (loaded(KTR_SHEET_ITEMS)) {
            const ktr_item_def_t* d = ktr_item_lookup(e.definition_id);
            ktr_render_ground_item(&s_sheets[KTR_SHEET_ITEMS], &c, d ? d->icon : 0, 10, e.header.position, now);
        } else if (loaded(KTR_SHEET_PLAYER_MALE)) {
            // With no item sheet, each item borrows cell 4 of the male player sheet.
            ktr_render_ground_item(&s_sheets[KTR_SHEET_PLAYER_MALE], &c, 4, 10, e.header.position, now);
        }
    }
    for (size_t i = 0; i < w->npcs.records.size(); ++i) {
        if (w->npcs.generations[i] & 1u) continue;
        const ktr_npc_t& n = w->npcs.records[i];
        const ktr_dialogue_npc_t* who = ktr_dialogue_npc_by_id(n.type_id);
        // NPCs with no dialogue entry are drawn with gender 1.
        const ktr_sprite_sheet_t* sheet = sheet_for(KTR_SHEET_NPC_MALE, KTR_SHEET_NPC_FEMALE, who ? who->gender : 1);
        if (!sheet) break;
        // The step frame flips each quarter unit of `anim_clock` while walking or fleeing; a clock
        // of 0.3 gives int(1.2) = 1, which is odd, so frame 1.
        const bool stepping = (n.state == KTR_NPC_WALKING || n.state == KTR_NPC_FLEEING) &&
                              (static_cast<int>(4.0f * n.anim_clock) & 1);
        ktr_render_entity_sprite(sheet, &c, n.facing, stepping ? 1 : 0, -1, n.header.position);
        health_bar(c, n.header.position, n.header.health);
    }
    for (size_t i = 0; i < w->zombies.records.size(); ++i) {
        if (w->zombies.generations[i] & 1u) continue;
        const ktr_zombie_t& z = w->zombies.records[i];
        if (z.state == KTR_ZOMBIE_DEAD) {
            // A corpse with something on it: a dark heap on the floor.
            const ScreenPos s = to_screen(c, z.header.position);
            // A dead zombie is two filled rectangles, not a sprite frame.
            ktr_render_fill_rect(s.x - 6, s.y + 2, 12, 4, 29);
            ktr_render_fill_rect(s.x - 4, s.y + 1, 8, 2, 28);
            continue;
        }
        const ktr_sprite_sheet_t* sheet = sheet_for(KTR_SHEET_ZOMBIE_MALE, KTR_SHEET_ZOMBIE_FEMALE, ktr_zombie_gender(&z));
        if (!sheet) break;
        // Sheet row by state: 0 by default, 1 while investigating or chasing, 2 while attacking.
        int row = 0;
        if (z.state == KTR_ZOMBIE_INVESTIGATING || z.state == KTR_ZOMBIE_CHASING) row = 1;
        if (z.state == KTR_ZOMBIE_ATTACKING) row = 2;
        ktr_render_entity_sprite(sheet, &c, z.facing, row, -1, z.header.position);
        health_bar(c, z.header.position, z.header.health);
    }
    // Remote entities are drawn after the local records and before the players, so players stay on
    // top.
    if (remote) ktr_mp_view_draw_things(*remote, c, now);
    for (const ktr_world_player_t& p : w->players) {
        // Inactive players and players at zero health are skipped; the viewer's own player gets
        // the facing marker under its sprite.
        if (!p.active || p.body.health == 0) continue;
        if (&p == me) facing_marker(c, p.body);
        if (const ktr_sprite_sheet_t* sheet = sheet_for(KTR_SHEET_PLAYER_MALE, KTR_SHEET_PLAYER_FEMALE, p.body.gender))
            ktr_render_entity_sprite(sheet, &c, p.body.facing, p.body.anim_state, -1, p.body.pos);
        // Every local player gets the viewer's own display name.
        if (remote) ktr_mp_view_draw_name(c, p.body.pos, remote->self_name);
    }
    if (remote) ktr_mp_view_draw_players(*remote, c);
}

// The ship with its pulsing outline and mast lights, and the searchlight on
// the boat once it has been seen.
void draw_ship(const ktr_world_t* w, const ktr_world_player_t* me, const ktr_camera_t& c, uint32_t tick) {
    const ktr_sprite_sheet_t* ship = ktr_world_view_sheet(KTR_SHEET_SHIP);
    // Nothing is drawn until the ship is known and its sheet has loaded.
    if (!ship || !w->ship_known) return;
    ktr_render_entity_sprite(ship, &c, 0, 0, -1, w->ship_pos);
    const ScreenPos s = to_screen(c, w->ship_pos);
    // The outline margin alternates between 3 and 4 px every 6 ticks around the 48×32 ship; m = 4
    // gives a 56×40 frame.
    const int m = ((tick / 6) & 1u) ? 4 : 3;
    const int x = s.x - 24 - m, y = s.y - 16 - m, wd = 48 + 2 * m, h = 32 + 2 * m;
    ktr_render_fill_rect(x, y, wd, 1, 4);
    ktr_render_fill_rect(x, y + h - 1, wd, 1, 4);
    ktr_render_fill_rect(x, y, 1, h, 4);
    ktr_render_fill_rect(x + wd - 1, y, 1, h, 4);
    // Three 2×4 mast lights stacked upward.
    ktr_render_fill_rect(s.x - 6, s.y - 20, 2, 4, 7);
    ktr_render_fill_rect(s.x - 6, s.y - 24, 2, 4, 6);
    ktr_render_fill_rect(s.x - 6, s.y - 28, 2, 4, 5);

    if (!ktr_escape_cinematic_show_searchlight(me)) return;
    const ScreenPos p = to_screen(c, me->body.pos);
    const float dx = static_cast<float>(p.x - s.x), dy = static_cast<float>(p.y - s.y);
    const float len = std::sqrt(dx * dx + dy * dy);
    // No beam when the ship and the player are within 1 px of each other.
    if (len <= 1.0f) return;
    // An offset of about 4 px perpendicular to the ship-to-player line; for example dx 10, dy 0
    // gives nx 0, ny 4.
    const int nx = static_cast<int>(-dy * 4.0f / len), ny = static_cast<int>(dx * 4.0f / len);
    // One sample per pixel of distance. The two edge points and the centre all move toward the
    // player, so the beam narrows to a point at the boat.
    const int steps = static_cast<int>(len);
    const uint8_t centre = (tick & 1u) ? 10 : 11;
    for (int k = 0; k < steps; ++k) {
        const float t = static_cast<float>(k) / static_cast<float>(steps);
        auto at = [&](int ax, int ay) {
            return ScreenPos{static_cast<int>(static_cast<float>(ax) + static_cast<float>(p.x - ax) * t),
                             static_cast<int>(static_cast<float>(ay) + static_cast<float>(p.y - ay) * t)};
        };
        const ScreenPos a = at(s.x + nx, s.y + ny), b = at(s.x - nx, s.y - ny), m2 = at(s.x, s.y);
        plot(a.x, a.y, 11);
        plot(b.x, b.y, 11);
        plot(m2.x, m2.y, centre);
    }
}

void draw_boats(const ktr_world_t* w, const ktr_camera_t& c) {
    const ktr_sprite_sheet_t* boat = ktr_world_view_sheet(KTR_SHEET_BOAT);
    if (!boat) return;
    for (const ktr_world_player_t& p : w->players) {
        if (!p.active || !p.body.on_boat) continue;
        // The oars dip every 0.3 s while the boat is rowed.
        const int stroke = p.body.anim_time > 0.0f ? static_cast<int>(p.body.anim_time / 0.3f) & 1 : 0;
        // The facing is reduced modulo 4 to pick one of the boat sheet's four columns.
        ktr_render_entity_sprite(boat, &c, p.body.facing % 4, stroke, -1, p.body.pos);
    }
}

}  // namespace

void ktr_world_view_prompt_at(const ktr_camera_t& camera, const char* text, ktr_vec2_t pos) {
    if (!text) return;
    const int cw = ktr_ui_font_cell_w();
    const int len = static_cast<int>(std::strlen(text));
    // The width is one cell per character plus one for the key cap, plus 22 px; with cw 6, "Burn"
    // gives 6*5 + 22 = 52.
    const int w = cw * (len + 1) + 22, h = 14;
    // What the box must not hide: the player's own sprite and the hint box.
    std::array<Rect, 2> keep_clear{};
    size_t n = 0;
    if (s_own_known) {
        const ScreenPos me = to_screen(camera, s_own_pos);
        keep_clear[n++] = {me.x - 9, me.y - 9, 18, 18};
    }
    Rect hint{};
    if (ktr_tutorial_box(&hint.x, &hint.y, &hint.w, &hint.h)) keep_clear[n++] = hint;
    // Clamps the box to at least 2 px from the left and top edges, to at most 2 px from the right
    // edge, and to no lower than 16 px above the bottom. Returns an empty rect (w 0) when it
    // overlaps anything to be kept clear.
    auto place = [&](int cx, int top) {
        Rect r{std::min(std::max(cx - w / 2, 2), KTR_INTERNAL_W - 2 - w), std::max(std::min(top, KTR_INTERNAL_H - 16), 2),
               w, h};
        for (size_t i = 0; i < n; ++i)
            if (overlaps(r, keep_clear[i])) return Rect{};
        return r;
    };
    // Above the thing, clear of the bottom status rows; else below it; else
    // over or under the player; else where it was asked for.
    const ScreenPos at = to_screen(camera, pos);
    const ScreenPos me = s_own_known ? to_screen(camera, s_own_pos) : at;
    Rect r = place(at.x, at.y - 32);
    if (r.w == 0) r = place(at.x, at.y + 12);
    if (r.w == 0) r = place(me.x, me.y - 12 - h);
    if (r.w == 0) r = place(me.x, me.y + 12);
    // The last resort empties the keep-clear list, so this placement always succeeds.
    if (r.w == 0) {
        n = 0;
        r = place(at.x, at.y - 32);
    }
    const int x = r.x, y = r.y;
    // The box, then the "E" key cap inside its own border, then the text after it.
    ktr_ui_fill_rect(x, y, w, h, 8);
    ktr_ui_draw_rect_border(x, y, w, h, 13);
    ktr_ui_draw_rect_border(x + 6, y + 2, cw + 4, 10, 13);
    ktr_ui_text(x + 8, y + 3, "E", 13);
    ktr_ui_text(x + cw + 16, y + 3, text, 2);
}

void ktr_world_view_draw(const ktr_world_t* w, int slot, const ktr_camera_t& c, uint32_t tick, bool prompts,
                         const ktr_world_view_remote_t* remote) {
    // The screen is cleared even when there is no world.
    ktr_render_clear(0);
    if (!w) return;
    // An out-of-range slot leaves me null: no facing marker and no prompts.
    const ktr_world_player_t* me = slot >= 0 && slot < KTR_WORLD_MAX_PLAYERS ? &w->players[static_cast<size_t>(slot)]
                                                                                : nullptr;
    ktr_render_tile_draw(&c, w->map_loaded ? &w->map : nullptr, &w->hidden_tiles);
    // Open water draws no people, fire, dinghies, bullets or prompts.
    if (w->zone == KTR_ZONE_OPEN_WATER) {
        draw_ship(w, me, c, tick);
        draw_boats(w, c);
        ktr_particle_render(g_particles.get(), &c);
        return;
    }
    ktr_scene_burn_draw_fire(w, c, tick);
    draw_dinghies(w, c, tick);
    // The tick divided by 60 is the time that drives the items' bob.
    draw_people(w, c, static_cast<double>(tick) / 60.0, remote, me);
    ktr_bullet_fx_render(c);
    ktr_particle_render(g_particles.get(), &c);
    // The own position is valid only while the prompts are drawn and is cleared right after.
    s_own_known = me && me->active;
    if (s_own_known) s_own_pos = me->body.pos;
    if (prompts && me && me->active) draw_prompts(w, slot, c, remote);
    s_own_known = false;
}

void ktr_world_view_draw_hud_lines(const ktr_world_t* w, int slot, const ktr_camera_t& camera, bool prompts) {
    // Draws nothing for an invalid or inactive slot.
    if (!w || slot < 0 || slot >= KTR_WORLD_MAX_PLAYERS) return;
    const ktr_world_player_t& me = w->players[static_cast<size_t>(slot)];
    if (!me.active) return;
    const ktr_player_t& body = me.body;
    char text[64];
    // The infection line sits under the HUD's blinking countdown: at the top
    // row it would be drawn over the clock.
    constexpr int kInfectionY = 28;
    const uint32_t state = ktr_infection_state_get(body.infection.get());
    if (state == KTR_INFECTION_EXPOSED || state == KTR_INFECTION_INCUBATING) {
        // Seconds are clamped at 0 and shown as m:ss; 125 becomes "2:05".
        const int secs = std::max(0, static_cast<int>(ktr_infection_seconds_remaining(body.infection.get())));
        std::snprintf(text, sizeof text, "INFECTED %d:%02d", secs / 60, secs % 60);
        ktr_ui_text_shadowed(204, kInfectionY, text, kHudLineColour, KTR_HUD_SHADOW);
    } else if (state == KTR_INFECTION_TURNED) {
        ktr_ui_text_shadowed(204, kInfectionY, ktr_strings_get("hud.turned", "TURNED"), kHudLineColour, KTR_HUD_SHADOW);
    }
    // Under the equipped item on the right.
    if (body.marked) ktr_ui_text_shadowed(444, 28, ktr_strings_get("hud.mark", "MARK"), kHudLineColour, KTR_HUD_SHADOW);

    const ktr_item_def_t* held = ktr_item_lookup(body.equipped);
    if (held && held->category == KTR_ITEM_FIREARM) {
        // Sums every pack cell that holds the held weapon's ammo.
        unsigned carried = 0;
        for (int cell = 0; cell < KTR_INV_CELLS; ++cell)
            if (body.inventory.definitions[static_cast<size_t>(cell)] == held->ammo_id)
                carried += body.inventory.counts[static_cast<size_t>(cell)];
        uint8_t colour = 2;
        if (me.firearm.reload_timer > 0.0f) {
            // The reload time is rounded up, so 1.2 s shows "2s".
            std::snprintf(text, sizeof text, "RELOADING %ds", static_cast<int>(std::ceil(me.firearm.reload_timer)));
            colour = 13;
        } else {
            const unsigned rounds = me.firearm.rounds, cap = me.firearm.capacity;
            std::snprintf(text, sizeof text, "%u/%u  +%u", rounds, cap, carried);
            // Colour by fill, for example with capacity 8: 0 rounds, full, 1 round (4 < 8, under a
            // quarter → 11), 3 rounds (6 < 8, under half → 10). Otherwise, and for capacity 0, the
            // default 2 is used.
            if (cap == 0) colour = 2;
            else if (rounds == 0) colour = 14;
            else if (rounds == cap) colour = 12;
            else if (4 * rounds < cap) colour = 11;
            else if (2 * rounds < cap) colour = 10;
        }
        // Right-aligned 8 px from the edge, but never closer than 4 px to the left edge.
        const int x = std::max(4, KTR_INTERNAL_W - 8 - static_cast<int>(std::strlen(text)) * ktr_ui_font_cell_w());
        ktr_ui_text_shadowed(x, 16, text, colour, KTR_HUD_SHADOW);
    }

    // The climb prompt needs a known climb point, no climb in progress, and a squared distance
    // within reach.
    if (prompts && w->climb_known && me.climb.state == KTR_SEQUENCE_INACTIVE &&
        ktr_vec2_dist2(body.pos, w->climb_pos) <= static_cast<float>(KTR_REACH_SQ))
        ktr_world_view_prompt_at(camera, "Climb down", w->climb_pos);
}

// The male player sheet is skipped at its own index and loaded right after the female sheet. Its
// failure is the only fatal one: every sheet is unloaded and -1 is returned. Other failures print
// their line and loading carries on.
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
    // Unloads every slot in reverse order.
    for (size_t i = s_sheets.size(); i-- > 0;) ktr_render_sprite_unload(&s_sheets[i]);
}

// Null for an id out of range or a sheet that did not load.
const ktr_sprite_sheet_t* ktr_world_view_sheet(int id) {
    if (id < 0 || id >= KTR_SHEET_COUNT || !loaded(id)) return nullptr;
    return &s_sheets[static_cast<size_t>(id)];
}

namespace {

// A panel over the game (pack, conversation, trader): the prompts of the
// world under it are not for now.
bool panel_open() {
    return ktr_ui_inventory_is_open() || ktr_ui_dialogue_is_open() || ktr_ui_trade_overlay_is_open();
}

ktr_camera_t shaken_camera() {
    ktr_camera_t c = g_camera;
    // Works on a copy, so `g_camera` keeps its unshaken position, which the HUD lines use.
    c.x += static_cast<float>(g_camera_shake.offset_x);
    c.y += static_cast<float>(g_camera_shake.offset_y);
    return c;
}

}  // namespace

void ktr_app_state_render_world() {
    // Any mode other than multiplayer draws the solo world with no remote entities.
    if (g_game_mode != KTR_GAME_MODE_MP) {
        ktr_world_view_draw(&g_world, KTR_SOLO_SLOT, shaken_camera(), g_tick_counter, !panel_open());
        return;
    }
    // Bundles the interpolated server entities, the server clock, the own id and the display name
    // for the view.
    const ktr_world_view_remote_t remote{&g_remote_npcs,
                                         &g_remote_zombies,
                                         &g_remote_items,
                                         &g_interp,
                                         ktr_app_state_mp_server_ms(),
                                         ktr_app_state_mp_self_id(),
                                         g_player_display_name};
    ktr_world_view_draw(&g_world, KTR_SOLO_SLOT, shaken_camera(), g_tick_counter, !panel_open(), &remote);
}

void ktr_app_state_render_hud_overlay() {
    // The HUD lines and the climb prompt use the unshaken camera.
    ktr_world_view_draw_hud_lines(&g_world, KTR_SOLO_SLOT, g_camera, !panel_open());
}
