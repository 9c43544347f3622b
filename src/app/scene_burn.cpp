// The burning bales and the climb down the wall, as scenes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/scenes.h"
#include "app/solo_run.h"
#include "render/framebuffer.h"
#include "render/palette_fx.h"
#include "render/particles.h"
#include "ui/font.h"

namespace {

constexpr int kTile = KTR_TILE_SIZE;
// Captions sit 12 pixels above the screen's middle row.
constexpr int kCaptionY = KTR_INTERNAL_H / 2 - 12;
// The burn's stages: the spark of the match, the fire taking the stack, its
// height, and the fall.
constexpr std::array<float, 4> k_stage_at = {0.0f, 0.2f * KTR_BURN_SECONDS, 0.4f * KTR_BURN_SECONDS,
                                             KTR_BURN_COLLAPSE_AT};

// Counts the stages already fired, so each stage fires once per burn.
uint32_t s_stage = 0;      // the next stage to fire
// The burn time already covered. Emissions on the next tick cover only the interval from here to
// the new time.
float s_seen_time = 0.0f;  // the burn machine's time at the last tick

float r() { return ktr_cine_randf_signed(); }
float u() { return ktr_cine_randf(); }
ktr_particle_system_t* particles() { return g_particles.get(); }
void shake(float amount) { ktr_camera_shake_add(&g_camera_shake, amount); }

}  // namespace

// Called when the burn is not running and on arrival in a zone, so the next burn starts again from
// stage 0 at time 0.
void ktr_scene_burn_reset() {
    s_stage = 0;
    s_seen_time = 0.0f;
}

void ktr_scene_burn_tick(const ktr_world_t* world, float) {
    // Any state other than running resets, so a finished burn leaves nothing to replay when the
    // next one starts.
    if (!world || world->burn.state != KTR_SEQUENCE_RUNNING) {
        ktr_scene_burn_reset();
        return;
    }
    // a is the previous time, capped at the current one. If the burn's time has gone back, for a
    // new burn, the interval is empty rather than negative.
    const float a = std::min(s_seen_time, world->burn.time), b = world->burn.time;
    s_seen_time = b;
    const ktr_vec2_t centre = world->bales_centre;
    // Flames rise from every bale of the stack (a bale at a time, in turn),
    // smoke from the whole; after the fall, embers where they stood.
    const int per_second = 30 * std::clamp(world->bale_count, 1, 4);
    // Counts how many multiples of 1/per_second lie between a and b, so the rate does not depend
    // on the frame rate. With 2 bales, per_second is 60; from a = 0.10 to b = 0.125 that is
    // floor(7.5) - floor(6) = 1 flame.
    const int flames = static_cast<int>(std::floor(per_second * b) - std::floor(per_second * a));
    for (int i = 0; i < flames; ++i) {
        ktr_vec2_t at = centre;
        // With no bales listed, the flames rise from the stack's centre.
        if (world->bale_count > 0) {
            // The first flame takes bale floor(per_second * a) mod count, and each further flame
            // moves to the next bale. With 3 bales and floor 7, the flames go to bales 1, 2, 0.
            const auto& t = world->bales[static_cast<size_t>((static_cast<int>(per_second * a) + i) % world->bale_count)];
            at = {(t[0] + 0.5f) * kTile, (t[1] + 0.5f) * kTile};
        }
        const float px = at.x + 8.0f * r();
        const float py = at.y + 6.0f * r();
        // After the collapse the flames rise lower, 15 to 23 instead of 15 to 35 when u() spans 0
        // to 1.
        const float rise = (b < KTR_BURN_COLLAPSE_AT ? 20.0f : 8.0f) * u() + 15.0f;
        ktr_particle_emit(particles(), KTR_PARTICLE_FLAME, px, py, 10.0f * r(), -rise, 1.5f);
    }
    // Smoke rises at 15 puffs a second of burn time, counted the same way as the flames.
    const int smoke = static_cast<int>(std::floor(15.0f * b) - std::floor(15.0f * a));
    for (int i = 0; i < smoke; ++i) {
        const float px = centre.x + 32.0f * r();
        ktr_particle_emit(particles(), KTR_PARTICLE_SMOKE, px, centre.y - 12.0f, 6.0f * r(), -10.0f, 3.0f);
    }
    // Each stage once, in order, even when one step carries past several.
    while (s_stage < k_stage_at.size() && b >= k_stage_at[s_stage]) {
        switch (s_stage) {
            case 0:
                // Stage 0 sits at time 0, so the match's sparks come on the first running tick.
                ktr_particle_emit_burst(particles(), KTR_PARTICLE_SPARK, 24, centre.x, centre.y, 30.0f, 80.0f, 0.5f);
                shake(0.15f);
                break;
            case 1: shake(0.3f); break;
            case 2: shake(0.5f); break;
            default:
                ktr_particle_emit_burst(particles(), KTR_PARTICLE_DEBRIS, 40, centre.x, centre.y, 20.0f, 90.0f, 1.5f);
                ktr_particle_emit_explosion(particles(), centre.x, centre.y, 2.5f);
                shake(0.8f);
                break;
        }
        ++s_stage;
    }
}

void ktr_scene_burn_draw_fire(const ktr_world_t* world, const ktr_camera_t& camera, uint32_t tick) {
    // The tongues stop at the collapse; only the particles go on after it.
    if (!world || world->burn.state != KTR_SEQUENCE_RUNNING || world->burn.time >= KTR_BURN_COLLAPSE_AT) return;
    // Tongues of flame in the fire ramp, whose colours the palette cycles:
    // they grow as the fire takes hold and lick up above the stack.
    const float grow = std::clamp(0.3f + world->burn.time / (0.16f * KTR_BURN_SECONDS), 0.3f, 1.0f);
    // Screen offset that puts the camera's position at the middle of the view.
    const int ox = camera.view_w / 2 - static_cast<int>(camera.x), oy = camera.view_h / 2 - static_cast<int>(camera.y);
    for (int i = 0; i < world->bale_count; ++i) {
        const auto& t = world->bales[static_cast<size_t>(i)];
        const int tx = t[0] * kTile + ox, ty = t[1] * kTile + oy;
        // Embers glow along the bale's foot.
        ktr_render_fill_rect(tx + 1, ty + 12, 14, 3, KTR_PAL_FIRE_FIRST + 1);
        for (int k = 0; k < 5; ++k) {
            // Hashes the bale, the tongue and tick/5, so each tongue changes shape every 5 ticks.
            // The k*3 added to the time term puts the tongues out of step with each other.
            const uint32_t h = (static_cast<uint32_t>(i) * 2654435761u) ^ (static_cast<uint32_t>(k) * 40503u) ^
                               ((tick / 5u + static_cast<uint32_t>(k) * 3u) * 2246822519u);
            // The height runs from 8 to 21 pixels, scaled down by grow while the fire takes hold:
            // at grow 0.3, a 20 becomes 6.
            const int height = static_cast<int>(static_cast<float>(8 + static_cast<int>(h % 14u)) * grow);
            // Five tongues sit 3 pixels apart from the tile's left edge, each shifted by 0 or 1
            // pixel by a bit of the hash.
            const int x = tx + k * 3 + static_cast<int>((h >> 12) % 2u);
            const int foot = ty + 14;
            // The body takes one of fire-ramp entries 2 to 4. Entries 5 and 7 are drawn over it as
            // inner lines, 2/3 and 1/3 of its height.
            ktr_render_fill_rect(x, foot - height, 3, height,
                                 static_cast<uint8_t>(KTR_PAL_FIRE_FIRST + 2 + static_cast<int>((h >> 8) % 3u)));
            ktr_render_fill_rect(x + 1, foot - height * 2 / 3, 1, height * 2 / 3, KTR_PAL_FIRE_FIRST + 5);
            ktr_render_fill_rect(x + 1, foot - height / 3, 1, height / 3, KTR_PAL_FIRE_FIRST + 7);
        }
    }
}

void ktr_scene_burn_draw_caption(const ktr_world_t* world) {
    if (!world || world->burn.state != KTR_SEQUENCE_RUNNING) return;
    // Between the start and end times, no caption is drawn.
    if (world->burn.time < KTR_BURN_CAPTION_START)
        ktr_scene_caption("It catches fast.", kCaptionY);
    else if (world->burn.time > KTR_BURN_CAPTION_END)
        ktr_scene_caption("The road clears.", kCaptionY);
}

void ktr_scene_climb_draw(const ktr_world_player_t* player) {
    if (!player || player->climb.state != KTR_SEQUENCE_RUNNING) return;
    // t is the fraction of the climb done, kept between 0 and 1, and it drives both the darkening
    // and the bar.
    const float t = std::clamp(player->climb.time / KTR_CLIMB_SECONDS, 0.0f, 1.0f);
    ktr_scene_darken_rows(player->climb.time < 0.0f ? 0.0f : t, 0);
    ktr_scene_caption("Climbing down...", kCaptionY);
    // A progress bar under the caption.
    constexpr int kBarW = 120, kBarX = (KTR_INTERNAL_W - kBarW) / 2, kBarY = KTR_INTERNAL_H / 2 + 2;
    // A one-pixel frame in colour 13 goes around the 120 by 4 bar; the fill goes inside it.
    ktr_render_fill_rect(kBarX - 1, kBarY - 1, kBarW + 2, 1, 13);
    ktr_render_fill_rect(kBarX - 1, kBarY + 4, kBarW + 2, 1, 13);
    ktr_render_fill_rect(kBarX - 1, kBarY, 1, 4, 13);
    ktr_render_fill_rect(kBarX + kBarW, kBarY, 1, 4, 13);
    // For example, t = 0.5 fills 60 of the 120 pixels.
    const int fill = static_cast<int>(std::lround(t * kBarW));
    if (fill > 0) ktr_render_fill_rect(kBarX, kBarY, fill, 4, 12);
}

// For example, t = 0.5 gives 2, a line on every other row.
int ktr_cine_row_step(float t) {
    if (t < 0.2f) return 8;
    if (t < 0.45f) return 4;
    if (t < 0.7f) return 2;
    return 1;
}

void ktr_scene_darken_rows(float t, uint8_t colour) {
    const int k = ktr_cine_row_step(t);
    // Draws a line every k rows, so the screen fills in as t grows; t = 0.3 covers every 4th row.
    for (int y = 0; y < KTR_INTERNAL_H; y += k) ktr_render_fill_rect(0, y, KTR_INTERNAL_W, 1, colour);
}

void ktr_scene_caption(const char* text, int y) {
    if (!text) return;
    // Centres the text by its count of font cells; text wider than the screen gets a negative x.
    const int x = (KTR_INTERNAL_W - static_cast<int>(std::strlen(text)) * ktr_ui_font_cell_w()) / 2;
    ktr_ui_text_shadowed(x, y, text, 2, 0);
}
