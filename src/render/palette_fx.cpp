/*
 * Builds and animates a 256-entry RGB palette held as two byte arrays. The day/night blend and the
 * two tints read their inputs' working colours and write every entry from 2 up into both base and
 * working, so the result becomes the new base. ktr_palette_frame_update resets working from base
 * each frame, then cycles the water and fire entries and inverts the character entries during a
 * hit flash. Title glow and fade change working only, so the next frame update undoes them. A
 * file-scope counter records rebuilds for callers that report it.
 */
#include "render/palette_fx.h"

#include <algorithm>
#include <cmath>

namespace {

uint32_t s_rebuilds = 0;

// Truncates toward zero and then clamps to 0..255, so callers add 0.5 first to round non-negative
// values: 127.9 gives 127, 128.4 plus 0.5 gives 128, and -3.2 gives 0.
uint8_t clamp_byte(float v) {
    const int i = static_cast<int>(v);  // toward zero
    return static_cast<uint8_t>(std::clamp(i, 0, 255));
}

// Writes one channel to base and working alike, so a blended colour is both what shows now and
// what each later frame update resets to.
void store(ktr_palette_t* out, int entry, int channel, uint8_t v) {
    const size_t i = static_cast<size_t>(entry * 3 + channel);
    out->base[i] = v;
    out->working[i] = v;
}

// Copies entries 0 and 1 (bytes 0..5) from working into base, so both arrays agree on the two
// entries the loops skip.
void keys_from_working(ktr_palette_t* out) {
    std::copy_n(out->working.begin(), 6, out->base.begin());
}

}  // namespace

void ktr_palette_lerp_day_night(const ktr_palette_t* day, const ktr_palette_t* night, ktr_palette_t* out, float t) {
    if (!day || !night || !out) return;
    // If out is night, *out = *day would otherwise destroy the night colours still to be read.
    const ktr_palette_t n = *night;  // out may alias either input
    *out = *day;
    t = std::clamp(t, 0.0f, 1.0f);
    // Each channel moves from day toward night by t, rounded: t = 0.5 with day 100 and night 200
    // gives 100 + int(50.5) = 150.
    for (int e = 2; e < KTR_PALETTE_ENTRIES; ++e) {
        for (int c = 0; c < 3; ++c) {
            const size_t i = static_cast<size_t>(e * 3 + c);
            const int d = out->working[i];
            const int nv = n.working[i];
            // Rounding by +0.5 and truncation lands one short of night on
            // falling channels; full night must be the night palette itself.
            const int v = t >= 1.0f ? nv : d + static_cast<int>(static_cast<float>(nv - d) * t + 0.5f);
            store(out, e, c, static_cast<uint8_t>(std::clamp(v, 0, 255)));
        }
    }
    keys_from_working(out);
}

void ktr_palette_lerp_open_water_tint(const ktr_palette_t* source, ktr_palette_t* out, float t) {
    if (!source || !out) return;
    *out = *source;
    float tint[3];
    // A t outside 0..1 takes the end tints exactly, the same values the linear branch reaches at t
    // = 0 and t = 1.
    if (t < 0.0f) {
        tint[0] = 70, tint[1] = 120, tint[2] = 170;
    } else if (t > 1.0f) {
        tint[0] = 15, tint[1] = 35, tint[2] = 90;
    } else {
        tint[0] = 70.0f - 55.0f * t, tint[1] = 120.0f - 85.0f * t, tint[2] = 170.0f - 80.0f * t;
    }
    for (int e = 2; e < KTR_PALETTE_ENTRIES; ++e) {
        const size_t i = static_cast<size_t>(e * 3);
        const float rgb[3] = {float(out->working[i]), float(out->working[i + 1]), float(out->working[i + 2])};
        // The UI entries and every entry from the water range up (water and fire) are stored
        // unchanged, which only makes base equal working there.
        if (e <= KTR_PAL_UI_LAST || e >= KTR_PAL_WATER_FIRST) {
            for (int c = 0; c < 3; ++c) store(out, e, c, out->working[i + static_cast<size_t>(c)]);
            continue;
        }
        const bool character = e <= KTR_PAL_CHAR_LAST;
        const float keep = character ? 0.85f : 0.6f, w = character ? 0.15f : 0.4f;
        // The luma weights sum to 1, so a grey input keeps its value before the mix; a
        // non-character grey 100 at t = 0 becomes (45 + 55) * 0.6 + 0.4 * tint, giving 88, 108 and
        // 128.
        const float grey = (0.3f * rgb[0] + 0.59f * rgb[1] + 0.11f * rgb[2]) * 0.55f;
        for (int c = 0; c < 3; ++c) store(out, e, c, clamp_byte((0.45f * rgb[c] + grey) * keep + w * tint[c] + 0.5f));
    }
    keys_from_working(out);
}

void ktr_palette_lerp_infection_tint(const ktr_palette_t* source, ktr_palette_t* out, float t) {
    if (!source || !out) return;
    *out = *source;
    // Base is set from working before the early return, so even with no tint the output's two
    // arrays agree.
    out->base = out->working;
    // Rejects zero, negatives and NaN.
    if (!(t > 0.0f)) return;
    float s, c, m;
    if (t > 1.0f) {
        s = 1.0f, c = 0.0f, m = 0.78f;
    } else {
        // The square root makes the tint rise fast at small t: t = 0.25 gives s = 0.5, c = 0.5 and
        // m = 0.945, turning a grey 100 into 128, 68, 68. Any t above 1 is held at the t = 1
        // values.
        s = std::sqrt(t), c = 1.0f - s, m = 1.0f - 0.22f * t;
    }
    constexpr float kTarget[3] = {140.0f, 14.0f, 14.0f};
    // Unlike the open-water tint, this covers the character, water and fire entries too, leaving
    // only the UI range untouched.
    for (int e = KTR_PAL_UI_LAST + 1; e < KTR_PALETTE_ENTRIES; ++e) {
        const size_t i = static_cast<size_t>(e * 3);
        const float rgb[3] = {float(out->working[i]), float(out->working[i + 1]), float(out->working[i + 2])};
        const float grey = (rgb[0] + rgb[1] + rgb[2]) * 0.33333334f * 0.55f;
        for (int k = 0; k < 3; ++k)
            store(out, e, k, clamp_byte((((0.45f * rgb[k] + grey) * 0.3f + kTarget[k]) * s + rgb[k] * c) * m + 0.5f));
    }
    keys_from_working(out);
}

void ktr_palette_water_cycle(ktr_palette_t* p, uint32_t tick) {
    if (!p) return;
    // The rotation reads from a snapshot, since copying in place would read entries already
    // overwritten. Slot k takes slot (k + tick) % 8: at tick 1 entry 240 gets 241's colour and 247
    // gets 240's.
    std::array<uint8_t, 24> prev;
    std::copy_n(p->working.begin() + KTR_PAL_WATER_FIRST * 3, 24, prev.begin());
    for (uint32_t k = 0; k < 8; ++k) {
        const uint32_t from = (k + tick) % 8;
        std::copy_n(prev.begin() + from * 3, 3, p->working.begin() + (KTR_PAL_WATER_FIRST + k) * 3);
    }
}

void ktr_palette_fire_cycle(ktr_palette_t* p, uint32_t tick) {
    if (!p) return;
    // The fire ring advances one step every 4 ticks, so tick 9 gives f = 2; f = 0 is the identity
    // and skips the copy.
    const uint32_t f = (tick / 4) % 8;
    if (f == 0) return;
    std::array<uint8_t, 24> prev;
    std::copy_n(p->working.begin() + KTR_PAL_FIRE_FIRST * 3, 24, prev.begin());
    for (uint32_t k = 0; k < 8; ++k) {
        const uint32_t from = (k + f) % 8;
        std::copy_n(prev.begin() + from * 3, 3, p->working.begin() + (KTR_PAL_FIRE_FIRST + k) * 3);
    }
}

void ktr_palette_frame_update(ktr_palette_t* p, uint32_t tick, bool water, bool fire) {
    if (!p) return;
    // Starting each frame from base keeps the cycles and the flash from piling up across frames.
    p->working = p->base;
    if (water) {
        for (uint32_t k = 0; k < 8; ++k) {
            // Reads straight from base, which gives the same result as ktr_palette_water_cycle on
            // the freshly reset working array.
            const uint32_t from = KTR_PAL_WATER_FIRST + (k + tick) % 8;
            std::copy_n(p->base.begin() + from * 3, 3, p->working.begin() + (KTR_PAL_WATER_FIRST + k) * 3);
        }
    }
    if (fire) ktr_palette_fire_cycle(p, tick);
    // The counter drops before the inversion, so a value of 3 flashes on the next three updates;
    // each character channel becomes 255 minus its base, so 40 shows as 215.
    if (p->hit_flash_frames > 0) {
        --p->hit_flash_frames;
        for (int i = KTR_PAL_CHAR_FIRST * 3; i < (KTR_PAL_CHAR_LAST + 1) * 3; ++i)
            p->working[static_cast<size_t>(i)] = static_cast<uint8_t>(255 - p->base[static_cast<size_t>(i)]);
    }
}

bool ktr_palette_inputs_changed(float blend, float last_blend, float infection_t, float last_infection_t,
                                int zone, int last_zone) {
    // Changes under 1/256 are ignored: blend moving from 0.5 to 0.503 reports nothing, while any
    // zone change does.
    constexpr float kStep = 1.0f / 256.0f;
    return last_blend < 0.0f || std::fabs(blend - last_blend) >= kStep ||
           std::fabs(infection_t - last_infection_t) >= kStep || zone != last_zone;
}

uint32_t ktr_palette_rebuild_count() { return s_rebuilds; }
void ktr_palette_note_rebuild() { ++s_rebuilds; }

void ktr_palette_title_glow(ktr_palette_t* p, double time) {
    if (!p) return;
    for (int i = 0; i < 8; ++i) {
        // Each of the 8 entries runs a sixteenth of a cycle behind the one before, and the wave
        // repeats every 2 seconds; a runs 0..1 and blends base toward base + 96 capped at 255, so
        // at time 0 entry 248 with base 100 shows 148.
        const float a = std::sin((static_cast<float>(i) * 0.0625f + static_cast<float>(time) * 0.5f) * 6.2831855f) *
                            0.5f + 0.5f;
        for (int c = 0; c < 3; ++c) {
            const size_t idx = static_cast<size_t>((KTR_PAL_FIRE_FIRST + i) * 3 + c);
            const float base = p->base[idx];
            const float bright = std::min(base + 96.0f, 255.0f);
            p->working[idx] = clamp_byte(bright * a + base * (1.0f - a));
        }
    }
}

void ktr_palette_fade(ktr_palette_t* p, float factor) {
    if (!p) return;
    // Starts at byte 6 to leave entries 0 and 1 alone; scaling truncates, so 255 at factor 0.3
    // gives 76. Working is scaled in place, so repeated calls without a frame update compound.
    for (size_t i = 6; i < p->working.size(); ++i)
        p->working[i] = static_cast<uint8_t>(static_cast<float>(p->working[i]) * factor);
}
