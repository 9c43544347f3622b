// The escape by dinghy as a scene: the shove-off under a closing letterbox,
// the wake on open water, the horn and the searchlight, boarding in flames
// and smoke, the three flares.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/scenes.h"
#include "app/solo_run.h"
#include "render/framebuffer.h"
#include "render/particles.h"
#include "ui/font.h"

namespace {

// While the boat is under way, one wake spark comes every 0.06 s, about 16 a second.
constexpr float kWakeEvery = 0.06f;
// Boarding's two captions switch at this half-way mark.
constexpr float kBoardingHalf = 0.5f * KTR_ESCAPE_BOARDING_SECONDS;

// Carries the leftover time between ticks, so the wake rate does not depend on dt.
float s_wake_s = 0.0f;  // time towards the next wake spark
// The boarding time already covered, reset at each boarding start so the flames are counted from
// zero.
float s_boarding_seen = 0.0f;

float r() { return ktr_cine_randf_signed(); }
float u() { return ktr_cine_randf(); }
ktr_particle_system_t* particles() { return g_particles.get(); }
void shake(float amount) { ktr_camera_shake_add(&g_camera_shake, amount); }

}  // namespace

void ktr_scene_escape_reset() {
    s_wake_s = 0.0f;
    s_boarding_seen = 0.0f;
}

// Each event puts its bursts at the event's own position. The shakes grow through the three
// flares: 0.5, 0.7 and 1.0.
void ktr_scene_escape_event(const ktr_world_event_t& e) {
    const float x = e.pos.x, y = e.pos.y;
    switch (e.kind) {
        case KTR_EV_SHOVE_OFF:
            ktr_particle_emit_burst(particles(), KTR_PARTICLE_DEBRIS, 18, x, y + 4.0f, 20.0f, 60.0f, 0.7f);
            ktr_particle_emit_burst(particles(), KTR_PARTICLE_SPARK, 8, x, y + 6.0f, 12.0f, 40.0f, 0.4f);
            shake(0.2f);
            break;
        case KTR_EV_BOARDING_BEGIN:
            shake(0.35f);
            ktr_particle_emit_burst(particles(), KTR_PARTICLE_SPARK, 20, x, y + 8.0f, 30.0f, 80.0f, 0.6f);
            // Without this reset, a second boarding would start its count from the last one's
            // time.
            s_boarding_seen = 0.0f;
            break;
        case KTR_EV_ESCAPE_MOMENT:
            // For a moment event, the value names the moment.
            switch (e.value) {
                case KTR_ESCAPE_MOMENT_SURF:
                    ktr_particle_emit_burst(particles(), KTR_PARTICLE_SPARK, 32, x, y + 8.0f, 40.0f, 100.0f, 0.6f);
                    ktr_particle_emit_burst(particles(), KTR_PARTICLE_SMOKE, 6, x, y + 8.0f, 5.0f, 20.0f, 1.5f);
                    shake(0.3f);
                    break;
                case KTR_ESCAPE_MOMENT_HORN:
                    ktr_particle_emit_burst(particles(), KTR_PARTICLE_SPARK, 24, x, y - 16.0f, 20.0f, 70.0f, 1.2f);
                    shake(0.15f);
                    break;
                case KTR_ESCAPE_MOMENT_SEEN: shake(0.1f); break;
                case KTR_ESCAPE_MOMENT_CLIMAX:
                    shake(0.4f);
                    ktr_particle_emit_burst(particles(), KTR_PARTICLE_DEBRIS, 12, x, y + 6.0f, 15.0f, 60.0f, 0.8f);
                    break;
                case KTR_ESCAPE_MOMENT_FLARE_1:
                    shake(0.5f);
                    ktr_particle_emit_explosion(particles(), x, y, 2.0f);
                    break;
                case KTR_ESCAPE_MOMENT_FLARE_2:
                    shake(0.7f);
                    ktr_particle_emit_explosion(particles(), x + 16.0f, y - 8.0f, 2.5f);
                    break;
                case KTR_ESCAPE_MOMENT_FLARE_3:
                    shake(1.0f);
                    ktr_particle_emit_explosion(particles(), x - 16.0f, y - 4.0f, 3.0f);
                    ktr_particle_emit_burst(particles(), KTR_PARTICLE_SPARK, 64, x, y, 30.0f, 120.0f, 1.2f);
                    break;
                default: break;
            }
            break;
        default: break;
    }
}

void ktr_scene_escape_tick(const ktr_world_player_t* p, float dt) {
    if (!p) return;
    if (p->escape.state == KTR_ESCAPE_ROW_OUT) {
        // A wake behind a boat under way.
        const ktr_vec2_t v = p->boat.velocity;
        // A squared speed under 4 is a speed under 2 units a second: no wake, and the accumulator
        // is left as it stands.
        if (v.x * v.x + v.y * v.y < 4.0f) return;
        s_wake_s += dt;
        // For example, dt = 0.13 gives two sparks and leaves 0.01 towards the next one.
        while (s_wake_s >= kWakeEvery) {
            s_wake_s -= kWakeEvery;
            const float x = p->body.pos.x + 6.0f * r();
            const float y = p->body.pos.y + 4.0f + 4.0f * r();
            const float vx = 6.0f * r();
            const float vy = 4.0f * r() - 8.0f;
            ktr_particle_emit(particles(), KTR_PARTICLE_SPARK, x, y, vx, vy, 0.35f);
        }
        return;
    }
    // Only rowing out and boarding have continuous effects; other states emit nothing here.
    if (p->escape.state != KTR_ESCAPE_BOARDING) return;
    // Boarding: flames and smoke off the ship's side, growing as the climb goes on.
    const float a = std::min(s_boarding_seen, p->escape.state_time), t = p->escape.state_time;
    s_boarding_seen = t;
    const float sx = p->escape_at.x, sy = p->escape_at.y;
    // The flame rate rises from 8 to 20 a second over boarding; half way it is 14.
    const float f = 8.0f + 12.0f * std::clamp(t / KTR_ESCAPE_BOARDING_SECONDS, 0.0f, 1.0f);
    const int flames = static_cast<int>(std::floor(t * f) - std::floor(a * f));
    for (int i = 0; i < flames; ++i) {
        const float x = sx - 6.0f + 8.0f * r();
        const float y = sy - 12.0f + 4.0f * r();
        const float rise = 20.0f * u() + 20.0f;
        ktr_particle_emit(particles(), KTR_PARTICLE_FLAME, x, y, 4.0f * r(), -rise, 1.5f);
    }
    // Smoke comes at a fixed 6 puffs a second of boarding.
    const int smoke = static_cast<int>(std::floor(t * 6.0f) - std::floor(a * 6.0f));
    for (int i = 0; i < smoke; ++i) {
        const float x = sx - 6.0f + 6.0f * r();
        ktr_particle_emit(particles(), KTR_PARTICLE_SMOKE, x, sy - 14.0f, 3.0f * r(), -8.0f, 3.0f);
    }
}

// Returns 0, with the height set to 0, outside shove-off, boarding and flare.
int ktr_escape_cinematic_show_letterbox(const ktr_world_player_t* p, int* out_height) {
    int h = 0;
    if (p && p->escape.state == KTR_ESCAPE_SHOVE_OFF) {
        const float t = p->escape.state_time;
        // The bars grow linearly until the closing time and then stay full. At half the closing
        // time the height is 9 of 18 pixels.
        h = t >= KTR_LETTERBOX_CLOSED_AT ? KTR_LETTERBOX_H
            : t < 0.0f                   ? 0
                                         : static_cast<int>(KTR_LETTERBOX_H * t / KTR_LETTERBOX_CLOSED_AT);
    } else if (p && (p->escape.state == KTR_ESCAPE_BOARDING || p->escape.state == KTR_ESCAPE_FLARE)) {
        h = KTR_LETTERBOX_H;
    } else {
        if (out_height) *out_height = 0;
        return 0;
    }
    if (out_height) *out_height = h;
    return 1;
}

float ktr_escape_cinematic_horizon_fade_t(const ktr_world_player_t* p) {
    if (!p) return 0.0f;
    const float t = p->escape.state_time;
    // During shove-off the fade ramps from 0 at the fade start to 1 at the shove-off's end. Rowing
    // out then starts at 1 and falls to 0 over 1.5 s, so 0.75 s in gives 0.5.
    if (p->escape.state == KTR_ESCAPE_SHOVE_OFF && t > KTR_HORIZON_FADE_FROM)
        return std::min(1.0f, (t - KTR_HORIZON_FADE_FROM) / (KTR_ESCAPE_SHOVE_OFF_SECONDS - KTR_HORIZON_FADE_FROM));
    if (p->escape.state == KTR_ESCAPE_ROW_OUT && t < KTR_HORIZON_FADE_IN_SECONDS)
        return 1.0f - t / KTR_HORIZON_FADE_IN_SECONDS;
    return 0.0f;
}

bool ktr_escape_cinematic_show_searchlight(const ktr_world_player_t* p) {
    // Rowing out shows the light only once the SEEN moment's bit is set; boarding shows it
    // throughout.
    return p && ((p->escape.state == KTR_ESCAPE_ROW_OUT && (p->escape_moments & KTR_ESCAPE_MOMENT_SEEN)) ||
                 p->escape.state == KTR_ESCAPE_BOARDING);
}

float ktr_escape_cinematic_flare_t(const ktr_world_player_t* p) {
    if (!p || p->escape.state != KTR_ESCAPE_FLARE) return 0.0f;
    // x is the fraction of the flare state done; outside 0 to 1 there is no flash.
    const float x = p->escape.state_time / KTR_ESCAPE_FLARE_SECONDS;
    if (x < 0.0f || x > 1.0f) return 0.0f;
    // A triangle: 0 at the start and the end, 1 half way. At x = 0.25 it gives 0.5.
    return 1.0f - 2.0f * std::fabs(x - 0.5f);
}

const char* ktr_escape_cinematic_caption(const ktr_world_player_t* p) {
    if (!p) return nullptr;
    const float t = p->escape.state_time;
    switch (p->escape.state) {
        case KTR_ESCAPE_SHOVE_OFF: return t < KTR_SURF_AT ? "You push off." : "The hull breaks the surf.";
        case KTR_ESCAPE_ROW_OUT:
            if (t < KTR_OPEN_WATER_CAPTION_SECONDS) return "Open water.";
            if (p->escape_moments & KTR_ESCAPE_MOMENT_SEEN) return "They've seen you.";
            if (p->escape_moments & KTR_ESCAPE_MOMENT_HORN) return "A horn answers.";
            return nullptr;
        case KTR_ESCAPE_BOARDING: return t < kBoardingHalf ? "Hands reach down." : "Up the ropes.";
        // The caption switches at the third flare's time.
        case KTR_ESCAPE_FLARE: return t < KTR_FLARE_AT[2] ? "Flares burst overhead." : "You made it out.";
        default: return nullptr;
    }
}

void ktr_scene_escape_draw_overlay(const ktr_world_player_t* p, uint32_t tick) {
    // Nothing is drawn before the escape starts or after it finishes.
    if (!p || p->escape.state == KTR_ESCAPE_NOT_STARTED || p->escape.state == KTR_ESCAPE_FINISHED) return;
    int h = 0;
    // h stays 0 when no letterbox shows, and the caption's place below depends on it.
    if (ktr_escape_cinematic_show_letterbox(p, &h) && h > 0) {
        ktr_render_fill_rect(0, 0, KTR_INTERNAL_W, h, 0);
        ktr_render_fill_rect(0, KTR_INTERNAL_H - h, KTR_INTERNAL_W, h, 0);
    }
    const float fade = ktr_escape_cinematic_horizon_fade_t(p);
    // Values this small are skipped, since the darkening always draws at least every 8th row.
    if (fade > 0.001f) ktr_scene_darken_rows(fade, 0);
    const float flare = ktr_escape_cinematic_flare_t(p);
    if (flare > 0.001f) {
        // The row step follows the flash's strength, so the flash is thickest at its peak.
        const int k = ktr_cine_row_step(flare);
        for (int y = 0; y < KTR_INTERNAL_H; y += k)
            ktr_render_fill_rect(0, y, KTR_INTERNAL_W, 1, ((static_cast<uint32_t>(y) + tick) & 2u) ? 2 : 10);
    }
    if (const char* caption = ktr_escape_cinematic_caption(p)) {
        // Under the picture, above the letterbox's lower bar.
        const int y = std::max(KTR_INTERNAL_H - 14 - h, h + 2);
        ktr_scene_caption(caption, y);
    }
}
