// Melee swings, firearms and the cone test that zombie sight shares. Both
// kinds of attack resolve at once against the NPC and zombie pools: a swing
// hits everything in a short cone in front of the player, a shotgun blast
// everything in a narrow cone with a clear line, and a pistol or rifle shot
// the nearest body along its ray before the first wall. Every shot is also a
// loud noise in the sound-event ring.
#pragma once

#include <cstdint>

#include "sim/entity_pool.h"
#include "sim/move.h"
#include "sim/vec2.h"
#include "sim/zombie.h"

struct ktr_item_def_t;
struct ktr_inv_t;
struct ktr_player_t;

// True when target (a body of target_radius) lies inside the cone at apex
// opening half_angle either side of facing_angle, out to range.
int ktr_combat_cone_hits(ktr_vec2_t apex, float facing_angle, float half_angle, float range,
                         ktr_vec2_t target, float target_radius);

// Takes amount off a health byte, stopping at 0. 1 when this blow killed (the
// health was above 0 and is 0 now); a body already at 0, or an amount of 0 or
// less, is left alone.
int ktr_combat_apply_damage(uint8_t* health, int amount);

inline constexpr int KTR_MELEE_DEFAULT_DAMAGE = 10;  // fists
inline constexpr float KTR_MELEE_HALF_ANGLE = 0.5235988f;
inline constexpr float KTR_MELEE_RANGE = 24.0f;
inline constexpr float KTR_BODY_RADIUS = 6.0f;
inline constexpr float KTR_ATTACK_COOLDOWN = 0.4f;

// The melee swing in the player's facing: every live NPC, then every live
// zombie, within 24 px and 30 degrees either side takes the equipped melee
// weapon's damage (10 bare-handed). Killed bodies become dead; a killed NPC
// leaves its drop item (cloth when it has none) in ground_items (optional),
// and killing a named NPC marks the player. Refused while the player's attack
// cooldown runs; otherwise starts the 0.4 s cooldown and the attack
// animation. Returns the number of bodies hit.
int ktr_sim_combat_player_attack(ktr_player_t* player, ktr_npc_arena_t* npcs, ktr_zombie_arena_t* zombies,
                                 ktr_item_entity_arena_t* ground_items);

struct ktr_firearm_t {
    uint8_t kind;  // ktr_firearm_kind
    uint8_t damage;
    uint8_t rounds;
    uint8_t capacity;
    uint16_t ammo_id;
    float cooldown;      // seconds until the next shot
    float recoil;        // accumulated, decays with a 0.4 s time constant
    float reload_timer;  // seconds until a pending reload completes
};

struct ktr_firearm_params_t {
    float range;   // px
    float spread;  // half-angle in radians; above 0 fires a cone
    float cooldown;
    float recoil;
    uint8_t pellets;
};

inline constexpr float KTR_FIREARM_RAY_HALF_ANGLE = 0.05f;
inline constexpr uint16_t KTR_GUNSHOT_RADIUS_TILES = 30;
inline constexpr float KTR_FIREARM_RELOAD_SECONDS = 5.0f;

// The row of a kind (0 none, 1 pistol, 2 shotgun, 3 rifle), null above 3.
const ktr_firearm_params_t* ktr_firearm_params_get(uint8_t kind);

// What a shot did, for the bullet effects: bodies hit, where it started and
// where it ended. named_kills counts named NPCs the shot killed, so that the
// caller can mark the player as a swing does.
struct ktr_shot_trace_t {
    uint32_t hit_count;
    ktr_vec2_t start;
    ktr_vec2_t end;
    uint32_t named_kills;
};

// Arms the state from a firearm definition: kind, damage, a full magazine,
// the ammunition; clears cooldown and recoil (a pending reload timer stays).
// Anything but a firearm (null included) clears the whole state.
void ktr_firearm_init_from_def(ktr_firearm_t* firearm, const ktr_item_def_t* definition);
// Runs the cooldown, recoil and reload timers. 1 when a running reload timer
// reached 0 in this step (the caller then calls ktr_firearm_reload), else 0.
int ktr_firearm_tick(ktr_firearm_t* firearm, float dt);
// Loads rounds from the first stacks of the ammunition until the magazine is
// full or no stack is left; emptied stacks leave the grid. 1 when at least one
// stack was found.
int ktr_firearm_reload(ktr_firearm_t* firearm, ktr_inv_t* inventory);
// Fires one round from origin along angle (screen space). Refused (0, nothing
// changes, no noise) without a loaded, ready weapon. Publishes the gunshot at
// origin into sound_ring (optional) stamped with tick. Returns the number of
// bodies hit; out_trace (optional) receives the shot's path.
int ktr_firearm_fire(ktr_firearm_t* firearm, ktr_npc_arena_t* npcs, ktr_zombie_arena_t* zombies,
                     ktr_sound_event_ring_t* sound_ring, ktr_is_solid_fn is_solid, const void* context,
                     ktr_vec2_t origin, float angle, int tile, uint32_t tick, ktr_shot_trace_t* out_trace);
