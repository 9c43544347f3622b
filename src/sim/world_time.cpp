#include "sim/world_time.h"

#include <cmath>

void ktr_world_time_init(ktr_world_time_t* clock) {
    if (!clock) return;
    clock->ticks = 0;
    clock->day = 0;
}

void ktr_world_time_step(ktr_world_time_t* clock) {
    if (!clock) return;
    // The tick count stays below one day past the day counter's days: when
    // ticks would run out of 32 bits (after some 119,000 days) the count folds
    // back by whole days, so the phase never jumps.
    if (clock->ticks >= UINT32_MAX - KTR_WORLD_TICKS_PER_DAY)
        clock->ticks -= (clock->ticks / KTR_WORLD_TICKS_PER_DAY) * KTR_WORLD_TICKS_PER_DAY;
    ++clock->ticks;
    if (clock->ticks % KTR_WORLD_TICKS_PER_DAY == 0) ++clock->day;
}

void ktr_world_time_tick(ktr_world_time_t* clock, float* accumulator, float dt) {
    if (!clock || !accumulator || !(dt > 0.0f)) return;
    if (dt > KTR_WORLD_MAX_STEP_SECONDS) dt = KTR_WORLD_MAX_STEP_SECONDS;
    // A corrupt accumulator must not stall or run away with the clock.
    if (!std::isfinite(*accumulator) || *accumulator < 0.0f) *accumulator = 0.0f;
    *accumulator += dt;
    const auto n = static_cast<uint32_t>(*accumulator / KTR_WORLD_TICK_SECONDS);
    if (n < 1) return;
    *accumulator -= KTR_WORLD_TICK_SECONDS * static_cast<float>(n);
    if (*accumulator < 0.0f) *accumulator = 0.0f;
    for (uint32_t i = 0; i < n; ++i) ktr_world_time_step(clock);
}

float ktr_world_time_phase(const ktr_world_time_t* clock) {
    if (!clock) return 0.0f;
    return static_cast<float>(clock->ticks % KTR_WORLD_TICKS_PER_DAY) / static_cast<float>(KTR_WORLD_TICKS_PER_DAY);
}

float ktr_world_time_blend(const ktr_world_time_t* clock) {
    const float p = ktr_world_time_phase(clock);
    constexpr float width = 0.016666668f;
    if (p <= 0.008333334f) return 0.5f - p / width;
    if (p < 0.49166667f) return 0.0f;
    if (p <= 0.5083333f) return 0.5f + (p - 0.5f) / width;
    if (p < 0.9916667f) return 1.0f;
    const float b = (1.0f - p) / width + 0.5f;
    return b < 0.0f ? 0.0f : b;
}

float ktr_world_time_zombie_mult(const ktr_world_time_t* clock) { return 1.0f + ktr_world_time_blend(clock) / 2.0f; }

void ktr_world_time_debug_set_phase(ktr_world_time_t* clock, float phase) {
    if (!clock) return;
    uint32_t tick = 0;
    if (!(phase >= 0.0f)) tick = 0;  // below 0, or not a number
    else if (phase >= 1.0f) tick = KTR_WORLD_TICKS_PER_DAY - 1;
    else tick = static_cast<uint32_t>(phase * static_cast<float>(KTR_WORLD_TICKS_PER_DAY));
    if (tick >= KTR_WORLD_TICKS_PER_DAY) tick = KTR_WORLD_TICKS_PER_DAY - 1;
    const uint64_t base = uint64_t{clock->day} * KTR_WORLD_TICKS_PER_DAY;
    if (base + tick <= UINT32_MAX - KTR_WORLD_TICKS_PER_DAY) {
        clock->ticks = static_cast<uint32_t>(base + tick);
    } else {
        // Past the range of the tick count (see ktr_world_time_step): stay on
        // the count's own day so that the phase is still the one asked for.
        clock->ticks = clock->ticks - clock->ticks % KTR_WORLD_TICKS_PER_DAY + tick;
    }
}
