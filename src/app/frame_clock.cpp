#include "app/frame_clock.h"

void ktr_frame_clock_start(ktr_frame_clock_t* clock, double now) {
    if (!clock) return;
    clock->accumulator = 0.0;
    clock->previous = now;
}

bool ktr_frame_clock_step_due(ktr_frame_clock_t* clock, double now) {
    if (!clock) return false;
    double elapsed = now - clock->previous;
    if (elapsed > KTR_MAX_ELAPSED) elapsed = KTR_MAX_ELAPSED;
    clock->accumulator += elapsed;
    clock->previous = now;
    if (clock->accumulator < KTR_STEP_SECONDS) return false;
    clock->accumulator -= KTR_STEP_SECONDS;
    if (clock->accumulator > KTR_STEP_SECONDS) clock->accumulator = 0.0;  // never catch up
    return true;
}
