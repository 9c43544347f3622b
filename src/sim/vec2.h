// A point or direction in world pixels.
#pragma once

struct ktr_vec2_t {
    float x;
    float y;
};

inline float ktr_vec2_dist2(ktr_vec2_t a, ktr_vec2_t b) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    return dx * dx + dy * dy;
}
