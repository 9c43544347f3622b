#include "app/frame_clock.h"

#include <gtest/gtest.h>

namespace {

TEST(FrameClock, NoStepUntilAWholeStepHasAccumulated) {
    ktr_frame_clock_t c;
    ktr_frame_clock_start(&c, 10.0);
    EXPECT_FALSE(ktr_frame_clock_step_due(&c, 10.010));
    EXPECT_FALSE(ktr_frame_clock_step_due(&c, 10.016));
    EXPECT_TRUE(ktr_frame_clock_step_due(&c, 10.017));
    EXPECT_FALSE(ktr_frame_clock_step_due(&c, 10.018));
}

TEST(FrameClock, OneSecondStallCreditsOnlyOneStepAndDropsTheBacklog) {
    ktr_frame_clock_t c;
    ktr_frame_clock_start(&c, 0.0);
    EXPECT_TRUE(ktr_frame_clock_step_due(&c, 1.0));
    EXPECT_DOUBLE_EQ(c.accumulator, 0.0);
    // With the backlog gone, the next iteration right after it runs nothing.
    EXPECT_FALSE(ktr_frame_clock_step_due(&c, 1.001));
}

TEST(FrameClock, SmallRemainderIsKept) {
    ktr_frame_clock_t c;
    ktr_frame_clock_start(&c, 0.0);
    EXPECT_TRUE(ktr_frame_clock_step_due(&c, 0.025));
    EXPECT_NEAR(c.accumulator, 0.025 - KTR_STEP_SECONDS, 1e-12);
}

TEST(FrameClock, SteadySixtyHertzRunsOneStepPerFrame) {
    ktr_frame_clock_t c;
    ktr_frame_clock_start(&c, 0.0);
    int steps = 0;
    // 10 seconds of iterations every millisecond.
    for (int ms = 1; ms <= 10000; ++ms) steps += ktr_frame_clock_step_due(&c, ms / 1000.0) ? 1 : 0;
    EXPECT_NEAR(steps, 600, 1);
}

}  // namespace
