#include "sim/player.h"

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
    p->speed = 64.0f;
    p->food = 80.0f;
    p->stamina = 100.0f;
    ktr_inv_init(&p->inventory);
}

int ktr_player_update_facing_from_vec(ktr_player_t* p, ktr_vec2_t v) {
    const int facing = ktr_facing_from_vec(v.x, v.y);
    if (p && v.x * v.x + v.y * v.y > 0.01f) p->facing = facing;
    return facing;
}

int ktr_player_current_frame(const ktr_player_t* p, int frames, float fps) {
    if (!p || frames < 1 || !(fps > 0.0f) || !(p->anim_time >= 0.0f)) return 0;
    const double f = std::floor(static_cast<double>(fps) * p->anim_time);
    if (!(f < 2147483647.0)) return 0;
    return static_cast<int>(f) % frames;
}
