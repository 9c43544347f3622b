// Everything the player does in play: pick up, talk, search, burn, climb,
// launch, open doors, craft, aim, attack and fire, and the inventory screen's
// use and drop. One call per in-game step reads the keys and acts on the
// nearest thing in reach.
#pragma once

#include <cstdint>

#include "sim/combat.h"
#include "sim/escape.h"
#include "sim/items.h"
#include "sim/map.h"
#include "sim/move.h"

extern int g_aim_mode_active;
extern float g_aim_angle_rad;
extern ktr_firearm_t g_firearm;
extern ktr_climb_t g_climb;
extern ktr_burn_t g_burn;
extern ktr_escape_t g_escape;
extern int g_escape_zone_swap_pending;

// Fixed gameplay keys (Allegro key codes): E interacts, C crafts the cure,
// Space attacks.
void ktr_app_state_handle_gameplay_input(ktr_is_solid_fn is_solid, const ktr_kmap_t* map, float dt);
bool ktr_app_state_use_inventory_cell(int column, int row);
bool ktr_app_state_drop_inventory_cell(int column, int row);
const ktr_item_def_t* ktr_app_state_nearest_pickup_def(ktr_vec2_t* out_pos);
bool ktr_app_state_find_enterable_door(ktr_vec2_t* out_pos, int* out_zone);

// The interaction chain behind E, and the blow or shot behind Space, for
// callers that drive the game without a keyboard.
void ktr_app_state_interact();
void ktr_app_state_attack(ktr_is_solid_fn is_solid, const ktr_kmap_t* map);
void ktr_app_state_reset_sequences();

// What E would act on, shared with the prompts: the nearest living NPC in
// talking reach, the nearest corpse that still carries something, and the
// nearest unburned bale tile within 32 px (river only, before the burn).
ktr_npc_t* ktr_app_state_nearest_talk_npc();
ktr_zombie_t* ktr_app_state_nearest_corpse();
bool ktr_app_state_nearest_bale(int* out_x, int* out_y);
