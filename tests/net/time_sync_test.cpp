// Time sync: the offset is the median of the last four round-trip samples.
#include <gtest/gtest.h>

#include "net/time_sync.h"

namespace {

TEST(TimeSync, OneSampleIsServerTimeMinusTheRoundTripMidpoint) {
    ktr_time_sync_t sync{};
    ktr_time_sync_init(&sync);
    ktr_time_sync_record_pong(&sync, 1000, 1100, 5000);
    EXPECT_EQ(ktr_time_sync_offset_ms(&sync), 3950);
    // An odd round trip truncates: 0 .. 3 has its midpoint at 1.
    ktr_time_sync_init(&sync);
    ktr_time_sync_record_pong(&sync, 0, 3, 1);
    EXPECT_EQ(ktr_time_sync_offset_ms(&sync), 0);
    EXPECT_EQ(ktr_time_sync_offset_ms(nullptr), 0);
}

TEST(TimeSync, MedianOfTheLastFourSamples) {
    ktr_time_sync_t sync{};
    ktr_time_sync_init(&sync);
    // Samples are server_ms minus a midpoint of 0 here.
    struct step {
        int32_t sample;
        int32_t offset;
    };
    const step steps[] = {{10, 10}, {40, 25}, {20, 20}, {30, 25}, {100, 35}};
    for (const step& s : steps) {
        ktr_time_sync_record_pong(&sync, 0, 0, s.sample);
        EXPECT_EQ(ktr_time_sync_offset_ms(&sync), s.offset) << "after sample " << s.sample;
    }
    EXPECT_EQ(sync.count, 4);
}

TEST(TimeSync, ArithmeticWrapsAcrossTheThirtyTwoBitClock) {
    ktr_time_sync_t sync{};
    ktr_time_sync_init(&sync);
    // The client's clock wraps between PING and PONG: a 100 ms round trip.
    ktr_time_sync_record_pong(&sync, 0xFFFFFFCEu, 50, 1000);
    EXPECT_EQ(ktr_time_sync_offset_ms(&sync), 1000);
}

}  // namespace
