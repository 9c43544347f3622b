/*
 * Implements the fixed-step accumulator: start sets the baseline time, and each later steps_due
 * call credits the clamped elapsed time and pays it out in whole steps.
 */
#include "app/frame_clock.h"

void ktr_frame_clock_start(ktr_frame_clock_t* clock, double now) {
    if (!clock) return;
    clock->accumulator = 0.0;
    clock->previous = now;
}

int ktr_frame_clock_steps_due(ktr_frame_clock_t* clock, double now) {
    if (!clock) return 0;
    double elapsed = now - clock->previous;
    if (elapsed > KTR_MAX_ELAPSED) elapsed = KTR_MAX_ELAPSED;
    // A clock that goes backwards credits nothing instead of draining the accumulator.
    if (elapsed < 0.0) elapsed = 0.0;
    clock->accumulator += elapsed;
    clock->previous = now;
    int steps = 0;
    // A capped 0.1 s credits six steps; four run here and the check below drops the rest.
    while (clock->accumulator >= KTR_STEP_SECONDS && steps < KTR_MAX_CATCH_UP_STEPS) {
        clock->accumulator -= KTR_STEP_SECONDS;
        ++steps;
    }
    // Beyond the catch-up the backlog is dropped; the fraction of a step stays.
    if (clock->accumulator >= KTR_STEP_SECONDS) clock->accumulator = 0.0;
    return steps;
}
