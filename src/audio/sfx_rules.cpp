/*
 * Pure rules behind the sound effects: building effect file names from the table, the distance
 * gain and pan of a positioned sound, the choice of recording voice, and a rolling 20-second
 * window that limits ambient groans. The ambient table keeps sources with their own countdowns;
 * ktr_audio_ambient_step advances the clock, expires the window, then lets each due source groan
 * while the window admits it. The hunger warning, the heartbeat and the gain helpers each hold
 * only the small state passed in.
 */
#include "audio/sfx_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

int ktr_sfx_descriptor_path(const ktr_sfx_descriptor_t& row, int variant, std::span<char> out) {
    if (out.empty() || !row.path) return -1;
    int n = 0;
    // Plain rows go through "%s", so a '%' in the name is never read as a format.
    if (row.first_variant == 0 && row.last_variant == 0) {
        n = std::snprintf(out.data(), out.size(), "%s", row.path);
    } else {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        n = std::snprintf(out.data(), out.size(), row.path, variant);
#pragma GCC diagnostic pop
    }
    // snprintf returns the length it wanted, so a result of size or more means the name was cut
    // and counts as failure.
    return n >= 0 && static_cast<size_t>(n) < out.size() ? 0 : -1;
}

ktr_audio_placement_t ktr_audio_attenuation_pan(float listener_x, float listener_y, float x, float y, float radius) {
    const float dx = x - listener_x;
    const float dy = y - listener_y;
    const float d2 = dx * dx + dy * dy;
    // Squared distances avoid a square root for sounds out of range; !(radius > 0) also rejects a
    // zero or NaN radius before it is divided by.
    if (!(radius > 0) || d2 >= radius * radius) return {false, 0.0f, 0.0f};
    // Example at radius 40: dx 10, dy 0 gives gain 0.75 and pan 0.5; dx 30 gives gain 0.25 and pan
    // 1.5, clamped to 1.
    return {true, 1.0f - std::sqrt(d2) / radius, std::clamp(dx / (radius / 2.0f), -1.0f, 1.0f)};
}

ktr_audio_stereo_t ktr_audio_pan_law(float pan) {
    const float p = std::clamp(pan, -1.0f, 1.0f);
    // A mono source reaches each speaker at 1/√2, scaled by √((1 ∓ pan) / 2).
    const float centre = 1.0f / std::sqrt(2.0f);
    return {centre * std::sqrt((1.0f - p) / 2.0f), centre * std::sqrt((1.0f + p) / 2.0f)};
}

int ktr_audio_choose_voice(std::span<const int, KTR_SFX_VOICES> counts, int preferred) {
    // Example: counts {0, 2, 2} with no preference skip "any", tie, and pick male; {0, 1, 3} pick
    // female.
    if (preferred >= 0 && preferred < static_cast<int>(KTR_SFX_VOICES) && counts[preferred] > 0) return preferred;
    if (counts[KTR_SFX_VOICE_ANY] > 0) return KTR_SFX_VOICE_ANY;
    const int voice = counts[KTR_SFX_VOICE_FEMALE] > counts[KTR_SFX_VOICE_MALE] ? KTR_SFX_VOICE_FEMALE : KTR_SFX_VOICE_MALE;
    return counts[voice] > 0 ? voice : -1;
}

int ktr_audio_ambient_window_expire(std::span<float, KTR_AUDIO_AMBIENT_WINDOW_MAX> window, int n, float now) {
    int kept = 0;
    // Compacts the surviving times to the front in order; a time exactly 20 s old is dropped, and
    // n is clamped so a bad count cannot run past the window.
    for (int i = 0; i < std::clamp(n, 0, KTR_AUDIO_AMBIENT_WINDOW_MAX); ++i)
        if (window[i] > now - KTR_AUDIO_AMBIENT_WINDOW_S) window[kept++] = window[i];
    return kept;
}

bool ktr_audio_ambient_window_admits(int n) { return n < KTR_AUDIO_AMBIENT_WINDOW_MAX; }

int ktr_audio_ambient_window_record(std::span<float, KTR_AUDIO_AMBIENT_WINDOW_MAX> window, int n, float now) {
    // A negative count is treated as empty; a full window returns n unchanged.
    if (n < 0) n = 0;
    if (!ktr_audio_ambient_window_admits(n)) return n;
    window[n] = now;
    return n + 1;
}

namespace {

float next_countdown(ktr_rng_t* rng) {
    // 25 s plus up to 95 s scaled by the generator's unit draw.
    return KTR_AUDIO_AMBIENT_MIN_S + KTR_AUDIO_AMBIENT_SPREAD_S * ktr_rng_next_unit(rng);
}

ktr_audio_ambient_source_t* find_source(ktr_audio_ambient_t* table, uint16_t source_id) {
    // Only active entries match, so a removed id can be added again.
    for (ktr_audio_ambient_source_t& s : table->sources)
        if (s.active && s.source_id == source_id) return &s;
    return nullptr;
}

}  // namespace

void ktr_audio_ambient_reset(ktr_audio_ambient_t* table) {
    if (!table) return;
    *table = ktr_audio_ambient_t{};
}

int ktr_audio_ambient_add(ktr_audio_ambient_t* table, ktr_rng_t* rng, uint16_t source_id, uint32_t voice) {
    if (!table || !rng) return -1;
    if (find_source(table, source_id)) return 0;
    for (ktr_audio_ambient_source_t& s : table->sources) {
        if (s.active) continue;
        // A new source starts at (0, 0) until ktr_audio_ambient_move places it, with a freshly
        // drawn countdown.
        s = ktr_audio_ambient_source_t{source_id, voice, 0.0f, 0.0f, next_countdown(rng), 1};
        return 0;
    }
    return -1;
}

void ktr_audio_ambient_remove(ktr_audio_ambient_t* table, uint16_t source_id) {
    if (!table) return;
    // The entry is only marked inactive; the next add may reuse it.
    if (ktr_audio_ambient_source_t* s = find_source(table, source_id)) s->active = 0;
}

void ktr_audio_ambient_move(ktr_audio_ambient_t* table, uint16_t source_id, float x, float y) {
    if (!table) return;
    if (ktr_audio_ambient_source_t* s = find_source(table, source_id)) {
        s->x = x;
        s->y = y;
    }
}

int ktr_audio_ambient_step(ktr_audio_ambient_t* table, ktr_rng_t* rng, float dt, float listener_x,
                           float listener_y, std::span<ktr_audio_groan_t> out) {
    // A zero, negative or NaN dt advances nothing.
    if (!table || !rng || !(dt > 0)) return 0;
    table->clock_s += dt;
    // Expired first, so groans older than 20 s free room before any source is considered.
    table->window_n = ktr_audio_ambient_window_expire(table->window, table->window_n, table->clock_s);
    int n = 0;
    for (ktr_audio_ambient_source_t& s : table->sources) {
        if (!s.active) continue;
        s.countdown -= dt;
        if (s.countdown > 0) continue;
        // The countdown is redrawn whether or not the groan sounds, so a suppressed source waits a
        // whole new countdown.
        s.countdown = next_countdown(rng);
        const ktr_audio_placement_t p =
            ktr_audio_attenuation_pan(listener_x, listener_y, s.x, s.y, KTR_AUDIO_RADIUS_TILES);
        if (!p.audible || !ktr_audio_ambient_window_admits(table->window_n)) continue;
        // The groan counts against the window even when `out` has no room left for it.
        table->window_n = ktr_audio_ambient_window_record(table->window, table->window_n, table->clock_s);
        if (n < static_cast<int>(out.size())) out[n++] = ktr_audio_groan_t{s.voice, p.gain, p.pan};
    }
    return n;
}

bool ktr_audio_hunger_warning_update(ktr_audio_hunger_warning_t* state, float food) {
    if (!state) return false;
    // Once warned, food must climb back to 30 or more before another warning; e.g. 25 then 19
    // warns once, 19 through 29 stay quiet, 30 re-arms.
    if (state->warned) {
        if (food >= KTR_AUDIO_HUNGER_REARM_AT) state->warned = false;
        return false;
    }
    if (food <= KTR_AUDIO_HUNGER_WARN_AT) {
        state->warned = true;
        return true;
    }
    return false;
}

float ktr_audio_heartbeat_update(ktr_audio_heartbeat_t* state, int infection_state, float t, float dt) {
    if (!state) return 0;
    // Any other state clears the accumulator, so the first beat after exposure waits a full
    // interval.
    if (infection_state != 1 && infection_state != 2) {
        state->accum_s = 0;
        return 0;
    }
    const float progress = std::clamp(t, 0.0f, 1.0f);
    // Example: progress 0.5 gives a beat every 2.3 s at volume 0.7; progress 1 gives 0.6 s at
    // volume 1.
    const float interval = 4.0f - 3.4f * progress;
    state->accum_s += dt;
    if (state->accum_s < interval) return 0;
    // Reset to 0 rather than by the interval, so the overshoot of that frame is dropped.
    state->accum_s = 0;
    return 0.4f + 0.6f * progress;
}

float ktr_audio_effects_gain(const ktr_audio_gains_t& g) {
    // Each factor is floored at 0 before multiplying, so two negatives cannot make a positive;
    // master 2 with effects 0.75 gives 1.5, clamped to 1.
    return std::clamp(std::max(g.master, 0.0f) * std::max(g.effects, 0.0f), 0.0f, 1.0f);
}

float ktr_audio_music_gain(const ktr_audio_gains_t& g) {
    return std::clamp(std::max(g.master, 0.0f) * std::max(g.music, 0.0f), 0.0f, 1.0f);
}
