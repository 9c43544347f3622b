// The fixed-step clock of the frame loop: elapsed time, capped at 0.1 s per
// iteration, accumulates; a step is due once a whole 1/60 s has built up, at
// most one step runs per iteration, and any larger backlog is dropped.
#pragma once

inline constexpr double KTR_STEP_SECONDS = 1.0 / 60.0;
inline constexpr float KTR_STEP_DT = 0.016666668f;
inline constexpr double KTR_MAX_ELAPSED = 0.1;
inline constexpr double KTR_IDLE_REST = 0.001;

struct ktr_frame_clock_t {
    double accumulator;
    double previous;
};

void ktr_frame_clock_start(ktr_frame_clock_t* clock, double now);
// Credits the time since the previous call and answers whether one step runs now.
bool ktr_frame_clock_step_due(ktr_frame_clock_t* clock, double now);
