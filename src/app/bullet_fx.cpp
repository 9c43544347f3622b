// Bullet traces and impacts: a short streak from the muzzle to where the
// shot stopped, and a ring of sparks there (red on a hit).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "app/scenes.h"
#include "render/framebuffer.h"

// Keeps two fixed pools of short-lived bullet effects: streaks from muzzle to stopping point, and
// spark rings. Callers fill them through the push functions, age them through the tick and draw
// them with a camera. A push claims a slot and overwrites it with age zero and active set. The
// tick adds dt to each active slot and clears active once age reaches that effect's lifetime. The
// render maps world positions through the camera and draws active slots only, and clear empties
// both pools at once.
std::array<ktr_bullet_trace_t, KTR_BULLET_FX_SLOTS> g_bullet_traces{};
std::array<ktr_bullet_impact_t, KTR_BULLET_FX_SLOTS> g_bullet_impacts{};

namespace {

// Six sparks of length 5 around a circle.
constexpr std::array<float, 6> k_spark_x = {5.0f, 2.500004f, -2.499993f, -5.0f, -2.500014f, 2.499981f};
// Pairs with k_spark_x index by index; render scales each offset by up to 6, so the sparks end
// about 30 pixels from the impact point.
constexpr std::array<float, 6> k_spark_y = {0.0f, 4.330125f, 4.330131f, 0.0000127f, -4.330119f, -4.330138f};

// The first free slot, else the oldest (the first of equal ages).
template <typename T>
T& claim(std::array<T, KTR_BULLET_FX_SLOTS>& slots) {
    // Slots are scanned in order, so any free slot wins; only when every slot is active is the
    // oldest reused, which drops the effect nearest its end, since one pool shares one lifetime.
    for (T& s : slots)
        if (!s.active) return s;
    T* oldest = &slots[0];
    // The strict comparison keeps the earliest of equal ages: ages 0.1, 0.3, 0.3 pick the second
    // slot.
    for (T& s : slots)
        if (s.age > oldest->age) oldest = &s;
    return *oldest;
}

void plot(int x, int y, uint8_t colour) {
    // Points off the internal screen are dropped before reaching fill_rect.
    if (x < 0 || y < 0 || x >= KTR_INTERNAL_W || y >= KTR_INTERNAL_H) return;
    ktr_render_fill_rect(x, y, 1, 1, colour);
}

struct Screen {
    int x, y;
};

// Integer Bresenham: err carries dx plus the negative dy, and each step moves x, y or both. The
// guard caps a line at 4096 points, so a far-off endpoint cannot loop for long. Trace (0,0) to
// (3,1): plots (0,0), (1,0), (2,1), (3,1).
void line(int x0, int y0, int x1, int y1, uint8_t colour) {
    const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (int guard = 0; guard < 4096; ++guard) {
        plot(x0, y0, colour);
        if (x0 == x1 && y0 == y1) break;
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

// World minus camera centre, plus half the view; the cast truncates toward zero. With the camera
// at x 100 and view_w 200, world x 130 maps to screen x 130.
Screen to_screen(const ktr_camera_t& c, float x, float y) {
    return {static_cast<int>(x - c.x) + c.view_w / 2, static_cast<int>(y - c.y) + c.view_h / 2};
}

}  // namespace

void ktr_bullet_fx_push_trace(ktr_vec2_t start, ktr_vec2_t end) {
    ktr_bullet_trace_t& t = claim(g_bullet_traces);
    t = ktr_bullet_trace_t{start.x, start.y, end.x, end.y, 0.0f, 1};
}

void ktr_bullet_fx_push_impact(bool hit, ktr_vec2_t position) {
    ktr_bullet_impact_t& i = claim(g_bullet_impacts);
    i = ktr_bullet_impact_t{position.x, position.y, static_cast<uint8_t>(hit ? 1 : 0), 0.0f, 1, k_spark_x, k_spark_y};
}

void ktr_bullet_fx_tick(float dt) {
    for (ktr_bullet_trace_t& t : g_bullet_traces) {
        if (!t.active) continue;
        // An effect lives while age is below its lifetime; the tick that reaches it clears active,
        // and the slot keeps its data until claim overwrites it.
        t.age += dt;
        if (t.age >= KTR_BULLET_TRACE_SECONDS) t.active = 0;
    }
    for (ktr_bullet_impact_t& i : g_bullet_impacts) {
        if (!i.active) continue;
        i.age += dt;
        if (i.age >= KTR_BULLET_IMPACT_SECONDS) i.active = 0;
    }
}

void ktr_bullet_fx_clear() {
    g_bullet_traces = {};
    g_bullet_impacts = {};
}

void ktr_bullet_fx_render(const ktr_camera_t& camera) {
    for (const ktr_bullet_trace_t& t : g_bullet_traces) {
        if (!t.active) continue;
        // A 6-pixel streak travelling from the muzzle to where the shot stopped.
        const float s = t.age < 0.0f ? 0.0f : std::min(1.0f, t.age / KTR_BULLET_TRACE_SECONDS);
        // s is the elapsed fraction of the lifetime clamped to 0..1, so the head moves linearly
        // from start to end.
        const float dx = t.end_x - t.start_x, dy = t.end_y - t.start_y;
        const float hx = t.start_x + dx * s, hy = t.start_y + dy * s;
        const float len = std::sqrt(dx * dx + dy * dy);
        float tx = t.start_x, ty = t.start_y;
        // The tail trails 6 units behind the head along the shot. Until the head has covered 6
        // units, or for a near-zero shot, the tail stays at the muzzle. A 60-unit shot at s 0.5
        // puts the head at 30 and the tail at 24.
        if (len >= 0.001f && s * len >= 6.0f) {
            tx = hx - dx / len * 6.0f;
            ty = hy - dy / len * 6.0f;
        }
        const Screen head = to_screen(camera, hx, hy), tail = to_screen(camera, tx, ty);
        line(tail.x, tail.y, head.x, head.y, 6);
        // The 2x2 head marker is drawn only when the whole square lies on screen.
        if (head.x >= 0 && head.x <= KTR_INTERNAL_W - 2 && head.y >= 0 && head.y <= KTR_INTERNAL_H - 2)
            ktr_render_fill_rect(head.x, head.y, 2, 2, 10);
    }
    for (const ktr_bullet_impact_t& i : g_bullet_impacts) {
        if (!i.active) continue;
        // k grows from 0 to 6 over the impact's life, pushing each spark outward from the impact;
        // hits draw in colour 14, misses in 8.
        const float k = 6.0f * std::min(1.0f, i.age / KTR_BULLET_IMPACT_SECONDS);
        const Screen at = to_screen(camera, i.x, i.y);
        for (size_t n = 0; n < 6; ++n)
            plot(at.x + static_cast<int>(i.spark_x[n] * k), at.y + static_cast<int>(i.spark_y[n] * k),
                 i.hit ? 14 : 8);
    }
}
