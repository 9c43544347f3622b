/*
 * Runs the solo game's player actions. The E key tries, in a fixed order, picking up, talking,
 * searching a corpse, burning the river bales, climbing, launching a dinghy and finally doors, and
 * the first that claims the press ends the chain. The space key attacks with a melee blow or the
 * held firearm. Inventory cells are used or dropped from the inventory screen. All of this reads
 * and changes shared global state: g_player, the g_items/g_npcs/g_zombies pools, g_firearm, and
 * the climb, burn and escape sequences. The nearest-NPC, nearest-corpse and nearest-bale queries
 * are shared by the actions and their callers.
 */
#include "app/actions.h"

#include <allegro5/allegro.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <span>

#include "app/app_state.h"
#include "app/cinematics.h"
#include "app/solo_run.h"
#include "input/input.h"
#include "render/tile.h"
#include "sim/dialogue.h"
#include "sim/hunger.h"
#include "sim/infection.h"
#include "sim/inventory.h"
#include "sim/zones.h"
#include "ui/dialogue_overlay.h"
#include "ui/hud.h"
#include "ui/inventory_screen.h"

// 1 while the aim action is held, rewritten on every gameplay input pass.
int g_aim_mode_active = 0;
// Kept from the last time the mouse was more than a pixel away from the player.
float g_aim_angle_rad = 0.0f;
ktr_firearm_t g_firearm{};
ktr_climb_t g_climb{};
ktr_burn_t g_burn{};
ktr_escape_t g_escape{};
int g_escape_zone_swap_pending = 0;

namespace {

// The tile index that marks a bale on the river map.
constexpr uint16_t kBaleTile = 19;
// A squared distance: about 19.6 pixels.
constexpr float kPickupReach2 = 384.0f;
// A squared distance of 32 pixels. It is used for talking and for searching corpses.
constexpr float kTalkReach2 = 1024.0f;

uint32_t infection_state() { return ktr_infection_state_get(g_player.infection.get()); }

// Counts turned as infected as well, so a turned player cannot launch the dinghy.
bool infected() {
    const uint32_t s = infection_state();
    return s == KTR_INFECTION_EXPOSED || s == KTR_INFECTION_INCUBATING || s == KTR_INFECTION_TURNED;
}

// Nothing is reached, picked up or spoken to through a wall or a shut door.
bool in_sight(ktr_vec2_t to) {
    // Returns false when no map is current, so nothing is reachable without one.
    const ktr_kmap_t* map = ktr_render_tile_current_map();
    return map && !ktr_raycast_segment_blocked(ktr_app_state_kmap_is_solid_adapter, map, KTR_TILE_SIZE, g_player.pos, to);
}

int has_item_cb(const void* holder, uint16_t def) {
    return ktr_inv_has_def(static_cast<const ktr_inv_t*>(holder), def);
}

// start is the squared distance limit. Only items strictly closer than the best so far and in
// sight count.
ktr_item_entity_t* nearest_item(float start) {
    ktr_item_entity_t* best = nullptr;
    float best_d2 = start;
    ktr_item_entity_iter_t it;
    ktr_item_entity_iter_init(&it, &g_items);
    while (ktr_item_entity_t* e = ktr_item_entity_iter_next(&it)) {
        const float d2 = ktr_vec2_dist2(g_player.pos, e->header.position);
        if (d2 < best_d2 && in_sight(e->header.position)) {
            best_d2 = d2;
            best = e;
        }
    }
    return best;
}

// Returns false when nothing is in reach or the inventory has no room, so the press passes on to
// talking. After a pickup with a firearm held, the gun reloads from the inventory, which may now
// hold its ammo.
bool try_pick_up() {
    ktr_item_entity_t* e = nearest_item(kPickupReach2);
    if (!e) return false;
    const ktr_item_def_t* def = ktr_item_lookup(e->definition_id);
    if (!ktr_inv_add(&g_player.inventory, ktr_item_footprint(def), e->definition_id, e->quantity, nullptr, nullptr))
        return false;
    char text[80];
    std::snprintf(text, sizeof text, "Picked up %s", def ? def->name : "item");
    ktr_ui_hud_set_toast(text);
    ktr_item_entity_despawn(&g_items, e->header.handle);
    if (g_firearm.kind != 0) ktr_firearm_reload(&g_firearm, &g_player.inventory);
    return true;
}

bool try_talk() {
    ktr_npc_t* npc = ktr_app_state_nearest_talk_npc();
    // Claims the press only when the dialogue actually opened (1).
    return npc && ktr_ui_dialogue_open(&g_npcs, npc->header.handle, &g_player.inventory) == 1;
}

// Once a corpse is in reach, the press is claimed even when it holds nothing or the inventory is
// full. Taking the loot sets loot_item to 0, which takes the corpse out of the nearest-corpse
// search.
bool try_search() {
    ktr_zombie_t* best = ktr_app_state_nearest_corpse();
    if (!best) return false;
    const ktr_item_def_t* def = ktr_item_lookup(best->loot_item);
    if (!def) {
        ktr_ui_hud_set_toast("Found nothing.");
        return true;
    }
    if (!ktr_inv_add(&g_player.inventory, ktr_item_footprint(def), def->id, 1, nullptr, nullptr)) {
        ktr_ui_hud_set_toast("Inventory full.");
        return true;
    }
    char text[80];
    std::snprintf(text, sizeof text, "Found %s", def->name && def->name[0] ? def->name : def->key);
    ktr_ui_hud_set_toast(text);
    best->loot_item = 0;
    return true;
}

bool try_burn() {
    int bx = 0, by = 0;
    if (!ktr_app_state_nearest_bale(&bx, &by)) return false;
    // Missing fuel or matches still claims the press, so the hint shows instead of a climb or door
    // action.
    if (!ktr_inv_has_name(&g_player.inventory, "fuel_can") || !ktr_inv_has_name(&g_player.inventory, "matches")) {
        ktr_ui_hud_set_toast("Need fuel + matches to burn.");
        return true;
    }
    ktr_inv_consume_by_name(&g_player.inventory, "fuel_can");
    // Fuel is taken before matches. If the matches cannot be taken, one fuel can is added back so
    // nothing is lost.
    if (!ktr_inv_consume_by_name(&g_player.inventory, "matches")) {
        ktr_inv_add(&g_player.inventory, 0x0101, KTR_ITEM_ID_FUEL_CAN, 1, nullptr, nullptr);
        ktr_ui_hud_set_toast("Need fuel + matches to burn.");
        return true;
    }
    // The bales are as good as gone: they burn for the scene and fall in.
    g_zone4_bales_burned = 1;
    // The scene centres on the bale tile. For example, tile (3, 5) gives (56, 88).
    ktr_burn_cinematic_begin(0, {(static_cast<float>(bx) + 0.5f) * 16.0f, (static_cast<float>(by) + 0.5f) * 16.0f});
    return true;
}

bool try_climb() {
    // Reach is 32 pixels from the known climb point. Without a rope, the hint claims the press.
    if (!g_climb_point_known || ktr_vec2_dist2(g_player.pos, g_climb_point_pos) > 1024.0f) return false;
    if (!ktr_inv_has_name(&g_player.inventory, "rope")) {
        ktr_ui_hud_set_toast("You need a rope.");
        return true;
    }
    return ktr_climb_begin(&g_climb, &g_player.inventory, infection_state()) == 1;
}

bool try_dinghy() {
    if (g_dinghy_count == 0) return false;
    // Refused while an escape is under way; it can start only before one begins or after it has
    // finished.
    if (g_escape.state != KTR_ESCAPE_NOT_STARTED && g_escape.state != KTR_ESCAPE_FINISHED) return false;
    if (infected()) {
        ktr_ui_hud_set_toast("You cannot launch the dinghy while infected - craft and use a cure first.");
        // The refusal returns false, so the press still reaches the doors.
        return false;
    }
    const ktr_dinghy_t* best = nullptr;
    float best_d2 = 1024.0f;
    for (int i = 0; i < g_dinghy_count; ++i) {
        const ktr_dinghy_t& d = g_dinghies[static_cast<size_t>(i)];
        // Only dinghies with param 0, and only those within 32 pixels, are candidates.
        if (d.param != 0) continue;
        const float d2 = ktr_vec2_dist2(g_player.pos, d.pos);
        if (d2 < best_d2) {
            best_d2 = d2;
            best = &d;
        }
    }
    if (!best || !ktr_inv_consume_by_name(&g_player.inventory, "oars")) return false;
    // The player is moved onto the dinghy before the shove-off scene starts there.
    g_player.pos = best->pos;
    ktr_escape_cinematic_begin_shove_off(best->pos);
    return true;
}

void try_doors(const ktr_kmap_t* map) {
    // Everybody who could stand in a doorway.
    std::array<ktr_vec2_t, 1 + KTR_NPC_CAPACITY + KTR_ZOMBIE_CAPACITY> bodies{};
    size_t n = 0;
    bodies[n++] = g_player.pos;
    ktr_npc_iter_t nit;
    ktr_npc_iter_init(&nit, &g_npcs);
    while (const ktr_npc_t* npc = ktr_npc_iter_next(&nit))
        if (npc->state != KTR_NPC_DEAD) bodies[n++] = npc->header.position;
    ktr_zombie_iter_t zit;
    ktr_zombie_iter_init(&zit, &g_zombies);
    while (const ktr_zombie_t* z = ktr_zombie_iter_next(&zit)) bodies[n++] = z->header.position;
    int door = -1;
    const int r = ktr_door_action_try(map, has_item_cb, &g_player.inventory, &g_solo_open_doors_bits,
                                      solo_door_set_tile, nullptr, &door, g_player.pos,
                                      std::span<const ktr_vec2_t>(bodies.data(), n));
    if (r == KTR_DOOR_LOCKED) {
        ktr_ui_hud_set_toast("The door is locked.");
    } else if (r == KTR_DOOR_NONE) {
        ktr_vec2_t pos{};
        int zone = 0;
        if (ktr_app_state_find_enterable_door(&pos, &zone)) ktr_app_state_change_zone(zone);
    }
}

}  // namespace

// The closest living NPC within 32 pixels that is in sight, or null.
ktr_npc_t* ktr_app_state_nearest_talk_npc() {
    ktr_npc_t* best = nullptr;
    float best_d2 = kTalkReach2;
    ktr_npc_iter_t it;
    ktr_npc_iter_init(&it, &g_npcs);
    while (ktr_npc_t* n = ktr_npc_iter_next(&it)) {
        if (n->state == KTR_NPC_DEAD) continue;
        const float d2 = ktr_vec2_dist2(g_player.pos, n->header.position);
        if (d2 < best_d2 && in_sight(n->header.position)) {
            best_d2 = d2;
            best = n;
        }
    }
    return best;
}

ktr_zombie_t* ktr_app_state_nearest_corpse() {
    ktr_zombie_t* best = nullptr;
    float best_d2 = kTalkReach2;
    ktr_zombie_iter_t it;
    ktr_zombie_iter_init(&it, &g_zombies);
    while (ktr_zombie_t* z = ktr_zombie_iter_next(&it)) {
        // A corpse stays in the world while it still has something on it.
        if (z->state != KTR_ZOMBIE_DEAD || z->loot_item == 0) continue;
        const float d2 = ktr_vec2_dist2(g_player.pos, z->header.position);
        if (d2 < best_d2 && in_sight(z->header.position)) {
            best_d2 = d2;
            best = z;
        }
    }
    return best;
}

// Searches only in the river zone, with no burn sequence running and the bales not yet burned.
// Every tile of the map is checked against 32 pixels from the player to the tile centre. The
// outputs are written only for a closer bale, so they are left unchanged when the result is false.
bool ktr_app_state_nearest_bale(int* out_x, int* out_y) {
    if (g_current_zone != KTR_ZONE_RIVER || g_burn.state != KTR_SEQUENCE_INACTIVE || g_zone4_bales_burned) return false;
    const ktr_kmap_t* map = ktr_render_tile_current_map();
    if (!map || !map->tiles) return false;
    float best = 32.0f * 32.0f;
    bool found = false;
    for (int y = 0; y < map->height; ++y) {
        for (int x = 0; x < map->width; ++x) {
            if (map->tiles[static_cast<size_t>(y) * map->width + static_cast<size_t>(x)] != kBaleTile) continue;
            const ktr_vec2_t c{(static_cast<float>(x) + 0.5f) * 16.0f, (static_cast<float>(y) + 0.5f) * 16.0f};
            const float d2 = ktr_vec2_dist2(g_player.pos, c);
            if (d2 < best) {
                best = d2;
                *out_x = x;
                *out_y = y;
                found = true;
            }
        }
    }
    return found;
}

void ktr_app_state_reset_sequences() {
    ktr_climb_reset(&g_climb);
    ktr_burn_cinematic_reset();
    ktr_escape_cinematic_reset();
    ktr_bullet_fx_clear();
    g_palette_fire_active = 0;
}

void ktr_app_state_interact() {
    const ktr_kmap_t* map = ktr_render_tile_current_map();
    // The order sets priority. An item in reach is always picked up before a nearby NPC is spoken
    // to, and doors come last.
    if (try_pick_up() || try_talk() || try_search() || try_burn() || try_climb() || try_dinghy()) return;
    try_doors(map);
}

void ktr_app_state_attack(ktr_is_solid_fn is_solid, const ktr_kmap_t* map) {
    const ktr_item_def_t* held = ktr_item_lookup(g_player.equipped);
    const bool firearm = held && held->category == KTR_ITEM_FIREARM;
    // A melee blow is struck when no firearm is held. If a firearm is held but g_firearm has no
    // kind, the attack still runs, but the cooldown and swing animation are not restarted.
    if (!firearm || g_firearm.kind == 0) {
        if (!firearm) {
            // The blow is judged by the cooldown as it stood before the press;
            // the swing itself always restarts.
            ktr_sim_combat_player_attack(&g_player, &g_npcs, &g_zombies, &g_items);
            g_player.attack_cooldown = KTR_ATTACK_COOLDOWN;
            g_player.anim_state = KTR_ANIM_ATTACKING;
            g_player.anim_time = 0.0f;
        } else {
            ktr_sim_combat_player_attack(&g_player, &g_npcs, &g_zombies, &g_items);
        }
        return;
    }
    // An empty gun does not fire. A reload starts only if none is running, the gun names an ammo
    // item, and the inventory holds it.
    if (g_firearm.rounds == 0) {
        if (g_firearm.reload_timer <= 0.0f && g_firearm.ammo_id != 0 && ktr_inv_has_def(&g_player.inventory, g_firearm.ammo_id))
            g_firearm.reload_timer = KTR_FIREARM_RELOAD_SECONDS;
        return;
    }
    const float angle = g_aim_mode_active ? g_aim_angle_rad : ktr_facing_to_radians(g_player.facing);
    ktr_shot_trace_t trace{};
    const int hits = ktr_firearm_fire(&g_firearm, &g_npcs, &g_zombies, &g_sound_ring, is_solid, map, g_player.pos,
                                      angle, 16, g_tick_counter, &trace);
    if (trace.named_kills > 0) g_player.marked = 1;
    // Effects appear when something was hit or the magazine is no longer full, which is true after
    // any round has left it.
    if (hits > 0 || g_firearm.rounds < g_firearm.capacity) {
        ktr_bullet_fx_push_trace(g_player.pos, trace.end);
        ktr_bullet_fx_push_impact(hits > 0, trace.end);
        ktr_camera_shake_add(&g_camera_shake, 0.15f);
    }
}

void ktr_app_state_handle_gameplay_input(ktr_is_solid_fn is_solid, const ktr_kmap_t* map, float) {
    if (ktr_input_action_pressed_edge(KTR_ACTION_INVENTORY)) ktr_ui_inventory_toggle();
    // Only the inventory toggle works while an overlay is open. Interaction, crafting, aiming and
    // attacks all wait until it closes.
    if (ktr_ui_inventory_is_open() || ktr_ui_dialogue_is_open() || ktr_ui_trade_overlay_is_open()) return;

    if (ktr_input_key_pressed_edge(ALLEGRO_KEY_E)) ktr_app_state_interact();

    if (ktr_input_key_pressed_edge(ALLEGRO_KEY_C) && ktr_craft_can(&g_player.inventory, KTR_RECIPE_CURE) &&
        ktr_craft_try(&g_player.inventory, KTR_RECIPE_CURE))
        ktr_ui_hud_set_toast("Cure crafted. Use it from your inventory.");

    g_aim_mode_active = ktr_input_action_held(KTR_ACTION_AIM_RANGED) ? 1 : 0;
    const ktr_item_def_t* held = ktr_item_lookup(g_player.equipped);
    // The aim angle follows the mouse while a firearm is held or aim is held. The camera converts
    // the mouse to world space, and a point within one pixel of the player leaves the old angle in
    // place.
    if ((held && held->category == KTR_ITEM_FIREARM) || g_aim_mode_active) {
        const ktr_vec2_t m = ktr_input_mouse_internal_pos(g_display_w, g_display_h);
        const float dx = m.x - 240.0f + g_camera.x - g_player.pos.x;
        const float dy = m.y - 135.0f + g_camera.y - g_player.pos.y;
        if (dx * dx + dy * dy > 1.0f) g_aim_angle_rad = std::atan2(dy, dx);
    }

    if (ktr_input_key_pressed_edge(ALLEGRO_KEY_SPACE)) ktr_app_state_attack(is_solid, map);
}

bool ktr_app_state_use_inventory_cell(int column, int row) {
    const uint16_t id = ktr_inv_get_def_at(&g_player.inventory, column, row);
    const ktr_item_def_t* def = ktr_item_lookup(id);
    if (!def) return false;
    if (def->category == KTR_ITEM_FOOD || def->category == KTR_ITEM_MEDICAL) {
        // The cure clears the infection only while exposed or incubating.
        if (def->id == KTR_ITEM_ID_CURE) {
            const uint32_t s = infection_state();
            if (s == KTR_INFECTION_EXPOSED || s == KTR_INFECTION_INCUBATING) {
                ktr_infection_reset(g_player.infection.get());
                ktr_ui_hud_set_toast("Cured.");
            }
        } else if (!ktr_sim_hunger_eat(&g_player, def->hunger, def->health)) {
            return false;
        }
        // One unit is used, not the whole stack.
        uint16_t left = 0;
        // Splitting fails on a single unit, and then the cell is removed instead.
        if (!ktr_inv_split_anchor(&g_player.inventory, column, row, 1, &left))
            ktr_inv_remove_at(&g_player.inventory, column, row, nullptr, nullptr);
        return true;
    }
    if (def->category == KTR_ITEM_MELEE || def->category == KTR_ITEM_FIREARM) {
        const uint16_t previous = g_player.equipped;
        // The weapon already held goes back into the inventory, or onto the ground at the player's
        // feet when there is no room.
        if (previous != 0 &&
            !ktr_inv_add(&g_player.inventory, ktr_item_footprint(ktr_item_lookup(previous)), previous, 1, nullptr, nullptr))
            ktr_item_entity_spawn(&g_items, previous, 1, g_player.pos);
        g_player.equipped = def->id;
        if (!ktr_inv_split_anchor(&g_player.inventory, column, row, 1, nullptr)) {
            // The anchor may have moved if the old weapon stacked onto it; find it again.
            int c = 0, r = 0;
            if (ktr_inv_find_stack(&g_player.inventory, def->id, &c, &r) &&
                !ktr_inv_split_anchor(&g_player.inventory, c, r, 1, nullptr))
                ktr_inv_remove_at(&g_player.inventory, c, r, nullptr, nullptr);
        }
        // A melee weapon clears the firearm state. A different firearm starts with no rounds
        // loaded and begins reloading if its ammo is in the inventory. Only re-equipping the same
        // firearm skips that reset.
        if (def->category == KTR_ITEM_MELEE) {
            ktr_firearm_init_from_def(&g_firearm, nullptr);
        } else {
            ktr_firearm_init_from_def(&g_firearm, def);
            if (def->id != previous) {
                g_firearm.rounds = 0;
                g_firearm.reload_timer = ktr_inv_has_def(&g_player.inventory, def->ammo_id) ? KTR_FIREARM_RELOAD_SECONDS : 0.0f;
            }
        }
        return true;
    }
    return false;
}

bool ktr_app_state_drop_inventory_cell(int column, int row) {
    uint16_t def = 0, count = 0;
    // The whole stack in the cell is dropped at the player's feet, not a single unit.
    if (!ktr_inv_remove_at(&g_player.inventory, column, row, &def, &count)) return false;
    ktr_item_entity_spawn(&g_items, def, count, g_player.pos);
    return true;
}

// Uses the same reach and sight rules as picking up. out_pos may be null.
const ktr_item_def_t* ktr_app_state_nearest_pickup_def(ktr_vec2_t* out_pos) {
    const ktr_item_entity_t* e = nearest_item(kPickupReach2);
    if (!e) return nullptr;
    if (out_pos) *out_pos = e->header.position;
    return ktr_item_lookup(e->definition_id);
}

// Returns false when no door is found or its zone is not valid. Either output may be null.
bool ktr_app_state_find_enterable_door(ktr_vec2_t* out_pos, int* out_zone) {
    uint8_t zone = 0;
    ktr_vec2_t pos{};
    if (!ktr_building_door_locate_nearest(ktr_render_tile_current_map(), &pos, &zone, g_player.pos)) return false;
    if (!ktr_zone_is_valid(zone)) return false;
    if (out_pos) *out_pos = pos;
    if (out_zone) *out_zone = zone;
    return true;
}
