// The world clock: a 30-minute day counted in ticks of 0.05 s, its phase, and
// the day-to-night blend that drives the palette, the music and the zombies'
// sight. The solo game advances it every step; in multiplayer the server's
// time replaces it.
#pragma once

#include <cstdint>

struct ktr_world_time_t {
    uint32_t ticks;  // since the start of day 0, 20 per second
    uint32_t day;    // days completed
};

inline constexpr uint32_t KTR_WORLD_TICKS_PER_DAY = 36000;
inline constexpr float KTR_WORLD_TICK_SECONDS = 0.05f;
inline constexpr float KTR_WORLD_MAX_STEP_SECONDS = 14400.0f;

void ktr_world_time_init(ktr_world_time_t* clock);
// One tick; the day counter grows when the tick count reaches a whole day.
void ktr_world_time_step(ktr_world_time_t* clock);
// Advances by dt seconds (at most 14,400 per call), keeping the remainder in
// *accumulator.
void ktr_world_time_tick(ktr_world_time_t* clock, float* accumulator, float dt);
// (ticks mod 36,000) / 36,000, in [0, 1).
float ktr_world_time_phase(const ktr_world_time_t* clock);
// 0 for full day, 1 for full night; night falls over 30 s around phase 0.5 and
// lifts over 30 s around the wrap.
float ktr_world_time_blend(const ktr_world_time_t* clock);
// 1 + blend / 2.
float ktr_world_time_zombie_mult(const ktr_world_time_t* clock);
// Jumps to a phase within the current day.
void ktr_world_time_debug_set_phase(ktr_world_time_t* clock, float phase);
