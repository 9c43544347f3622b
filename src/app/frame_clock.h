// The fixed-step clock of the frame loop: elapsed time, capped at 0.1 s per
// iteration, accumulates; every whole 1/60 s built up is a step to run, up to
// four in one iteration (so a 50 Hz display still plays at full speed), and a
// larger backlog is dropped.
#pragma once

inline constexpr double KTR_STEP_SECONDS = 1.0 / 60.0;
inline constexpr float KTR_STEP_DT = 0.016666668f;
inline constexpr double KTR_MAX_ELAPSED = 0.1;
inline constexpr double KTR_IDLE_REST = 0.001;
inline constexpr int KTR_MAX_CATCH_UP_STEPS = 4;

struct ktr_frame_clock_t {
    double accumulator;
    double previous;
};

void ktr_frame_clock_start(ktr_frame_clock_t* clock, double now);
// Credits the time since the previous call and answers how many steps run
// now: 0 to KTR_MAX_CATCH_UP_STEPS.
int ktr_frame_clock_steps_due(ktr_frame_clock_t* clock, double now);
