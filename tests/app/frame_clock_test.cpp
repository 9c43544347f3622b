#include "app/frame_clock.h"

#include <gtest/gtest.h>

namespace {

TEST(FrameClock, NoStepUntilAWholeStepHasAccumulated) {
    ktr_frame_clock_t c;
    ktr_frame_clock_start(&c, 10.0);
    EXPECT_EQ(ktr_frame_clock_steps_due(&c, 10.010), 0);
    EXPECT_EQ(ktr_frame_clock_steps_due(&c, 10.016), 0);
    EXPECT_EQ(ktr_frame_clock_steps_due(&c, 10.017), 1);
    EXPECT_EQ(ktr_frame_clock_steps_due(&c, 10.018), 0);
}

// A stall credits at most 0.1 s; four steps of it run, the rest is dropped.
TEST(FrameClock, AStallCatchesUpFourStepsAndDropsTheRest) {
    ktr_frame_clock_t c;
    ktr_frame_clock_start(&c, 0.0);
    EXPECT_EQ(ktr_frame_clock_steps_due(&c, 1.0), KTR_MAX_CATCH_UP_STEPS);
    EXPECT_DOUBLE_EQ(c.accumulator, 0.0);
    EXPECT_EQ(ktr_frame_clock_steps_due(&c, 1.001), 0) << "with the backlog gone, nothing is due";
    EXPECT_EQ(ktr_frame_clock_steps_due(&c, 0.5), 0) << "time going backwards credits nothing";
}

TEST(FrameClock, SmallRemainderIsKept) {
    ktr_frame_clock_t c;
    ktr_frame_clock_start(&c, 0.0);
    EXPECT_EQ(ktr_frame_clock_steps_due(&c, 0.025), 1);
    EXPECT_NEAR(c.accumulator, 0.025 - KTR_STEP_SECONDS, 1e-12);
}

// The loop runs once per refresh on a display with vsync: at 50, 60 and
// 144 Hz game time keeps to wall time (the infection's 120 s stay 120 s).
TEST(FrameClock, GameTimeTracksWallTimeAtCommonRefreshRates) {
    for (const double hz : {50.0, 60.0, 75.0, 144.0, 30.0}) {
        SCOPED_TRACE(hz);
        ktr_frame_clock_t c;
        ktr_frame_clock_start(&c, 0.0);
        int steps = 0, most = 0;
        const int frames = static_cast<int>(120.0 * hz);
        for (int f = 1; f <= frames; ++f) {
            const int due = ktr_frame_clock_steps_due(&c, f / hz);
            steps += due;
            most = due > most ? due : most;
        }
        EXPECT_NEAR(steps * KTR_STEP_SECONDS, 120.0, 2 * KTR_STEP_SECONDS);
        EXPECT_LE(most, KTR_MAX_CATCH_UP_STEPS);
    }
}

TEST(FrameClock, SteadySixtyHertzRunsOneStepPerFrame) {
    ktr_frame_clock_t c;
    ktr_frame_clock_start(&c, 0.0);
    int steps = 0;
    // 10 seconds of iterations every millisecond.
    for (int ms = 1; ms <= 10000; ++ms) steps += ktr_frame_clock_steps_due(&c, ms / 1000.0);
    EXPECT_NEAR(steps, 600, 1);
}

}  // namespace
