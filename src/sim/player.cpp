/*
 * Sets up a player record, turns a movement command into one collision-checked step, and derives
 * facing and animation frames from the record.
 */
#include "sim/player.h"

#include <algorithm>
#include <cmath>

#include "sim/move.h"

void ktr_player_init(ktr_player_t* p, ktr_vec2_t pos) {
    if (!p) return;
    *p = ktr_player_t{};
    p->active = 1;
    p->pos = pos;
    p->health = 100;
    p->facing = KTR_FACING_S;
    p->anim_state = KTR_ANIM_IDLE;
    p->speed = KTR_PLAYER_WALK_SPEED;
    p->food = 80.0f;
    p->stamina = 100.0f;
    ktr_inv_init(&p->inventory);
}

ktr_player_walk_t ktr_player_walk(ktr_vec2_t pos, float speed, float stamina, const ktr_player_command_t& command,
                                  float dt, ktr_is_solid_fn is_solid, const void* context) {
    ktr_player_walk_t walk{};
    walk.pos = pos;
    // Non-finite input counts as no movement; each axis is clamped to -1..1, and the squared
    // length must exceed 0.01 (length 0.1) to count as moving.
    const float mx = std::isfinite(command.move_x) ? command.move_x : 0.0f;
    const float my = std::isfinite(command.move_y) ? command.move_y : 0.0f;
    const ktr_vec2_t v{std::clamp(mx, -1.0f, 1.0f), std::clamp(my, -1.0f, 1.0f)};
    walk.direction = v;
    walk.moving = v.x * v.x + v.y * v.y > 0.01f ? 1 : 0;
    walk.sprinting = walk.moving && (command.buttons & KTR_CMD_SPRINT) && stamina > 0.0f ? 1 : 0;
    if (!walk.moving) return walk;
    // Sprinting multiplies speed by 1.5, so 64 px/s becomes 96 px/s.
    const float s = walk.sprinting ? KTR_PLAYER_SPRINT_FACTOR * speed : speed;
    const ktr_vec2_t delta{s * dt * v.x, s * dt * v.y};
    walk.pos = ktr_collision_move_body(KTR_BODY_HITBOX, KTR_TILE_SIZE, is_solid, context, pos, delta);
    return walk;
}

int ktr_player_update_facing_from_vec(ktr_player_t* p, ktr_vec2_t v) {
    const int facing = ktr_facing_from_vec(v.x, v.y);
    if (p && v.x * v.x + v.y * v.y > 0.01f) p->facing = facing;
    return facing;
}

int ktr_player_current_frame(const ktr_player_t* p, int frames, float fps) {
    if (!p || frames < 1 || !(fps > 0.0f) || !(p->anim_time >= 0.0f)) return 0;
    // fps 8 and anim_time 0.9 give floor(7.2) = 7, which with 4 frames is frame 3; the bound below
    // keeps the int cast in range.
    const double f = std::floor(static_cast<double>(fps) * p->anim_time);
    if (!(f < 2147483647.0)) return 0;
    return static_cast<int>(f) % frames;
}
