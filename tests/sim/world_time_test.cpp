// The world clock: ticks, days, phases and the day-to-night blend.
#include "sim/world_time.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Builds a freshly initialized clock and moves it to the given phase with the debug setter, so
// each blend case starts from a known time of day.
ktr_world_time_t at_phase(float phase) {
    ktr_world_time_t c{};
    ktr_world_time_init(&c);
    ktr_world_time_debug_set_phase(&c, phase);
    return c;
}

TEST(WorldTime, AccumulatesPartialTicks) {
    ktr_world_time_t c{};
    ktr_world_time_init(&c);
    float acc = 0.0f;
    ktr_world_time_tick(&c, &acc, 0.04f);
    EXPECT_EQ(c.ticks, 0u);
    EXPECT_NEAR(acc, 0.04f, 1e-6);
    ktr_world_time_tick(&c, &acc, 0.02f);
    EXPECT_EQ(c.ticks, 1u);
    EXPECT_NEAR(acc, 0.01f, 1e-5);
    ktr_world_time_tick(&c, &acc, 0.0f);
    ktr_world_time_tick(&c, &acc, -1.0f);
    ktr_world_time_tick(nullptr, &acc, 1.0f);
    ktr_world_time_tick(&c, nullptr, 1.0f);
    EXPECT_EQ(c.ticks, 1u);
}

TEST(WorldTime, LongStepsAreCappedAndDaysTurn) {
    ktr_world_time_t c{};
    ktr_world_time_init(&c);
    float acc = 0.0f;
    // 20000 s would be 400000 ticks at 0.05 s each, but the count stops at exactly eight
    // 36000-tick days, and the day number follows the tick count.
    ktr_world_time_tick(&c, &acc, 20000.0f);
    EXPECT_EQ(c.ticks, 8u * 36000u);
    EXPECT_EQ(c.day, 8u);

    // Fields are ticks then day, so this clock sits on the last tick of day 0; one step rolls the
    // day over and restarts the phase at 0.
    ktr_world_time_t d{35999, 0};
    ktr_world_time_step(&d);
    EXPECT_EQ(d.day, 1u);
    EXPECT_EQ(d.ticks, 36000u);
    EXPECT_FLOAT_EQ(ktr_world_time_phase(&d), 0.0f);
}

TEST(WorldTime, BlendAcrossTheDay) {
    struct Case {
        float phase, blend;
    };
    // The 0.02 tolerance leaves the curve's shape free but pins full day (0) at phase 0.25, full
    // night (1) at 0.75 and halfway at both turns. 0.49 and 0.51 show dusk has finished within a
    // hundredth of phase, and 0.995 against 0.004 shows the curve running continuously across
    // midnight.
    const Case cases[] = {
        {0.0f, 0.5f},  {0.25f, 0.0f}, {0.5f, 0.5f},   {0.75f, 1.0f},  {0.995f, 0.8f},
        {0.49f, 0.0f}, {0.51f, 1.0f}, {0.004f, 0.26f}, {0.4975f, 0.35f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        const auto clock = at_phase(c.phase);
        EXPECT_NEAR(ktr_world_time_blend(&clock), c.blend, 0.02f);
    }
    // The zombie multiplier is 1.5 at full night and 1.0 at full day.
    const auto night = at_phase(0.75f);
    EXPECT_FLOAT_EQ(ktr_world_time_zombie_mult(&night), 1.5f);
    const auto day = at_phase(0.25f);
    EXPECT_FLOAT_EQ(ktr_world_time_zombie_mult(&day), 1.0f);
}

TEST(WorldTime, BlendIsContinuousOverAWholeDay) {
    ktr_world_time_t c{};
    ktr_world_time_init(&c);
    float prev = ktr_world_time_blend(&c);
    // Walks two whole days one tick at a time, requiring the blend to stay in [0, 1] and never
    // move by 0.01 or more between ticks.
    for (uint32_t i = 0; i < 2 * KTR_WORLD_TICKS_PER_DAY; ++i) {
        ktr_world_time_step(&c);
        const float b = ktr_world_time_blend(&c);
        ASSERT_GE(b, 0.0f);
        ASSERT_LE(b, 1.0f);
        ASSERT_LT(std::abs(b - prev), 0.01f) << "tick " << c.ticks;
        prev = b;
    }
}

TEST(WorldTime, DebugPhaseKeepsTheDay) {
    ktr_world_time_t c{3 * 36000 + 5, 3};
    // 0.55 of a 36000-tick day is 19800 ticks. The setter replaces the offset within the day,
    // dropping the old 5, and keeps day 3.
    ktr_world_time_debug_set_phase(&c, 0.55f);
    EXPECT_EQ(c.ticks, 3u * 36000u + 19800u);
    EXPECT_EQ(c.day, 3u);
    // Out-of-range phases clamp: -2 gives the day's first tick, and 1.0 gives its last tick
    // (35999) rather than the next day.
    ktr_world_time_debug_set_phase(&c, -2.0f);
    EXPECT_EQ(c.ticks, 3u * 36000u);
    ktr_world_time_debug_set_phase(&c, 1.0f);
    EXPECT_EQ(c.ticks, 3u * 36000u + 35999u);
}

TEST(WorldTime, ACorruptAccumulatorStartsAfresh) {
    ktr_world_time_t c{};
    ktr_world_time_init(&c);
    // NaN, negative and infinite accumulators are each discarded before dt is added, so 0.06
    // always gives one tick with 0.01 left; three passes give three ticks.
    for (float bad : {std::nanf(""), -5.0f, INFINITY}) {
        float acc = bad;
        ktr_world_time_tick(&c, &acc, 0.06f);
        EXPECT_NEAR(acc, 0.01f, 1e-5) << bad;
    }
    EXPECT_EQ(c.ticks, 3u);
}

TEST(WorldTime, TickCountNeverWrapsIntoAPhaseJump) {
    // After some 119,000 days the 32-bit tick count would wrap mid-day; it
    // folds back by whole days instead, so the phase keeps counting evenly.
    ktr_world_time_t c{UINT32_MAX - 36000 - 3, 119304};
    const float before = ktr_world_time_phase(&c);
    for (int i = 0; i < 10; ++i) ktr_world_time_step(&c);
    EXPECT_NEAR(ktr_world_time_phase(&c), before + 10.0f / 36000.0f, 1e-5);
}

}  // namespace
