/*
 * Keeps a view centred on a point that eases toward a target and stays inside the map, and adds a
 * decaying random shake beside it. A frame sets the target, updates, clamps, then asks which tiles
 * to draw; the shake is stepped on its own and only yields integer offsets.
 */
#include "render/camera.h"

#include <algorithm>
#include <cmath>

#include "render/framebuffer_size.h"

void ktr_camera_init(ktr_camera_t* c, int map_w_tiles, int map_h_tiles) {
    if (!c) return;
    *c = ktr_camera_t{};
    c->view_w = KTR_INTERNAL_W;
    c->view_h = KTR_INTERNAL_H;
    c->map_w = map_w_tiles * KTR_TILE_PX;
    c->map_h = map_h_tiles * KTR_TILE_PX;
    // A new camera starts at the map's centre, already at its target, so it does not glide in from
    // the corner.
    c->x = c->target_x = static_cast<float>(c->map_w / 2);
    c->y = c->target_y = static_cast<float>(c->map_h / 2);
}

void ktr_camera_set_target(ktr_camera_t* c, ktr_vec2_t p) {
    if (!c) return;
    c->target_x = p.x;
    c->target_y = p.y;
}

void ktr_camera_update(ktr_camera_t* c, float dt) {
    if (!c) return;
    // Exponential easing that does not depend on frame rate: at dt = 1/60, k = 1 - e^-0.1 ≈ 0.095
    // of the remaining gap.
    const float k = 1.0f - std::exp(-6.0f * dt);
    c->x += (c->target_x - c->x) * k;
    c->y += (c->target_y - c->y) * k;
}

namespace {
float clamp_axis(float pos, int view, int map) {
    // A map narrower than the view is centred instead; otherwise view 480, map 800 keeps pos in
    // [240, 560].
    if (map < view) return static_cast<float>(map / 2);
    const float lo = static_cast<float>(view / 2);
    const float hi = static_cast<float>(map - view / 2);
    if (pos < lo) pos = lo;
    if (pos > hi) pos = hi;
    return pos;
}
}  // namespace

void ktr_camera_clamp_to_map(ktr_camera_t* c) {
    if (!c) return;
    c->x = clamp_axis(c->x, c->view_w, c->map_w);
    c->y = clamp_axis(c->y, c->view_h, c->map_h);
}

void ktr_camera_visible_tile_range(const ktr_camera_t* c, int* x0, int* y0, int* x1, int* y1) {
    if (!c) return;
    const float left = c->x - static_cast<float>(c->view_w / 2);
    const float top = c->y - static_cast<float>(c->view_h / 2);
    // 0.0625 is 1/KTR_TILE_PX. The two-tile margin also covers the int cast rounding negative
    // values toward zero; x = 240 gives columns -2 to 32.
    if (x0) *x0 = static_cast<int>(left * 0.0625f) - 2;
    if (y0) *y0 = static_cast<int>(top * 0.0625f) - 2;
    if (x1) *x1 = static_cast<int>((left + static_cast<float>(c->view_w)) * 0.0625f) + 2;
    if (y1) *y1 = static_cast<int>((top + static_cast<float>(c->view_h)) * 0.0625f) + 2;
}

void ktr_camera_shake_init(ktr_camera_shake_t* s, uint32_t seed) {
    if (!s) return;
    *s = ktr_camera_shake_t{0.0f, 1.5f, 4.0f, {}, 0, 0};
    ktr_rng_seed(&s->rng, seed == 0 ? 0xC0FFEE5Du : seed);
}

void ktr_camera_shake_add(ktr_camera_shake_t* s, float amount) {
    // Written as !(amount > 0) so NaN is ignored too.
    if (!s || !(amount > 0.0f)) return;
    s->intensity = std::min(1.0f, s->intensity + amount);
}

void ktr_camera_shake_step(ktr_camera_shake_t* s, float dt) {
    if (!s) return;
    s->intensity = std::max(0.0f, s->intensity - dt * s->decay);
    // Squaring intensity makes weak shakes fade fast: intensity 0.5 gives a = 1, which truncates
    // to offset 0.
    const float a = s->max_offset * s->intensity * s->intensity;
    // Offsets uniform in (-a, a) on each axis.
    s->offset_x = static_cast<int>((2.0f * ktr_rng_next_unit(&s->rng) - 1.0f) * a);
    s->offset_y = static_cast<int>((2.0f * ktr_rng_next_unit(&s->rng) - 1.0f) * a);
}

void ktr_camera_shake_reset(ktr_camera_shake_t* s) {
    if (!s) return;
    s->intensity = 0.0f;
    s->offset_x = s->offset_y = 0;
}

int ktr_anim_frame(int frame_count, float elapsed, float fps) {
    // The negated tests also reject NaN; frame count 4, fps 8, elapsed 1.3 gives trunc(10.4) = 10,
    // frame 2.
    if (frame_count < 1 || !(fps > 0.0f) || !(elapsed >= 0.0f)) return 0;
    const double frames = std::trunc(static_cast<double>(fps) * static_cast<double>(elapsed));
    if (!(frames < 2147483647.0)) return 0;
    return static_cast<int>(frames) % frame_count;
}
