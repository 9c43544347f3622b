// The local player's record: position, body, needs and what it carries.
#pragma once

#include <array>
#include <cstdint>

#include "sim/command.h"
#include "sim/infection.h"
#include "sim/inventory.h"
#include "sim/move.h"
#include "sim/vec2.h"

inline constexpr int KTR_PLAYER_NAME_LEN = 24;
inline constexpr float KTR_PLAYER_WALK_SPEED = 64.0f;  // px/s at full input
inline constexpr float KTR_PLAYER_SPRINT_FACTOR = 1.5f;  // while sprint is held and stamina lasts

enum ktr_anim_state : int32_t {
    KTR_ANIM_IDLE = 0,
    KTR_ANIM_WALKING = 1,
    KTR_ANIM_ATTACKING = 2,
};

struct ktr_player_t {
    int32_t reserved;
    int32_t active;
    ktr_vec2_t pos;
    uint8_t health;
    uint8_t pad;
    uint8_t gender;  // 2 selects the female sheets
    int32_t facing;
    int32_t anim_state;
    float anim_time;
    float speed;  // px/s walking
    float food;
    float stamina;
    uint16_t equipped;
    float attack_cooldown;
    ktr_inv_t inventory;
    ktr_infection_tracker_ptr infection;  // created for every run; null between runs
    int32_t marked;  // 1 once the player has killed a named NPC
    std::array<char, KTR_PLAYER_NAME_LEN> name;
    uint8_t on_boat;
    float starve_carry;  // part of a health point starvation has taken but not yet removed
};

// Zeroes the record (dropping any infection tracker) and sets the starting
// values; the run creates a fresh tracker afterwards.
void ktr_player_init(ktr_player_t* player, ktr_vec2_t pos);
// One step of a player's walk: where `command` takes a body standing at `pos`
// that walks at `speed` px/s with `stamina` left. Solo play, the server's
// world and a multiplayer client's prediction all move a player with this,
// so that they agree to the last bit.
struct ktr_player_walk_t {
    ktr_vec2_t pos;
    uint8_t moving;     // the command asks for movement
    uint8_t sprinting;  // ... at sprint speed
    ktr_vec2_t direction;  // the movement asked for, each component -1..1
};
ktr_player_walk_t ktr_player_walk(ktr_vec2_t pos, float speed, float stamina, const ktr_player_command_t& command,
                                  float dt, ktr_is_solid_fn is_solid, const void* context);

// Faces along v when it is longer than 0.1; returns the facing computed.
int ktr_player_update_facing_from_vec(ktr_player_t* player, ktr_vec2_t v);
int ktr_player_current_frame(const ktr_player_t* player, int frames, float fps);
