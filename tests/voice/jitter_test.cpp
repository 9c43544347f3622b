// The jitter buffer frame by frame: ordering, lateness, bursts, jumps far
// ahead, losses with concealment, the adaptive depth, and a rekey in the
// middle of a stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "voice/jitter.h"

namespace {

constexpr int64_t kSecond = 1'000'000'000;

// A one-byte packet naming its frame, so what comes out can be told apart.
std::array<uint8_t, 1> packet(uint32_t seq) { return {static_cast<uint8_t>(seq & 0xFF)}; }

ktr_jitter_t fresh() {
    ktr_jitter_t jb;
    ktr_jitter_reset(&jb);
    return jb;
}

ktr_jitter_insert_t put(ktr_jitter_t* jb, uint32_t seq) { return ktr_jitter_insert(jb, seq, packet(seq)); }

// What one playout step gives: 'F' and the frame's byte, 'C', 'S' or 'W'.
struct taken_t {
    char kind;
    int byte;
};

taken_t take(ktr_jitter_t* jb, int64_t now_ns = kSecond) {
    std::array<uint8_t, KTR_JITTER_OPUS_MAX> out{};
    uint16_t len = 0;
    switch (ktr_jitter_take(jb, now_ns, out, &len)) {
        case KTR_JITTER_FRAME: return {'F', len == 1 ? out[0] : -1};
        case KTR_JITTER_CONCEAL: return {'C', -1};
        case KTR_JITTER_SILENCE: return {'S', -1};
        default: return {'W', -1};
    }
}

std::vector<uint32_t> buffered(const ktr_jitter_t& jb) {
    std::vector<uint32_t> seqs;
    for (const ktr_jitter_slot_t& s : jb.slots)
        if (s.used) seqs.push_back(s.seq);
    std::sort(seqs.begin(), seqs.end());
    return seqs;
}

TEST(Jitter, FramesPlayInOrderWhateverOrderTheyArrive) {
    ktr_jitter_t jb = fresh();
    EXPECT_EQ(take(&jb).kind, 'W') << "nothing before the first frame";
    EXPECT_EQ(put(&jb, 100), KTR_JITTER_STORED);
    EXPECT_EQ(put(&jb, 102), KTR_JITTER_STORED);
    EXPECT_EQ(put(&jb, 101), KTR_JITTER_STORED);
    for (int want : {100, 101, 102}) {
        const taken_t t = take(&jb);
        EXPECT_EQ(t.kind, 'F');
        EXPECT_EQ(t.byte, want);
    }
    EXPECT_EQ(take(&jb).kind, 'W') << "an empty buffer waits";
}

TEST(Jitter, RefusalsOnInsert) {
    ktr_jitter_t jb = fresh();
    ASSERT_EQ(put(&jb, 10), KTR_JITTER_STORED);
    ASSERT_EQ(take(&jb).kind, 'F');
    const std::array<uint8_t, KTR_JITTER_OPUS_MAX + 1> oversized{};
    struct Case {
        const char* what;
        uint32_t seq;
        std::span<const uint8_t> opus;
        ktr_jitter_insert_t want;
    } cases[] = {
        {"older than the next to play", 10, packet(10), KTR_JITTER_LATE},
        {"far older, across the wrap", 10u - 0x80000000u + 1, packet(0), KTR_JITTER_LATE},
        {"empty packet", 11, {}, KTR_JITTER_REFUSED},
        {"oversized packet", 11, oversized, KTR_JITTER_REFUSED},
    };
    for (const Case& c : cases) EXPECT_EQ(ktr_jitter_insert(&jb, c.seq, c.opus), c.want) << c.what;
    EXPECT_TRUE(buffered(jb).empty());
}

TEST(Jitter, ABurstBeyondTheDepthKeepsTheNewest) {
    ktr_jitter_t jb = fresh();
    for (uint32_t s = 0; s < 6; ++s) EXPECT_EQ(put(&jb, s), KTR_JITTER_STORED);
    EXPECT_EQ(buffered(jb), (std::vector<uint32_t>{3, 4, 5}));
    EXPECT_EQ(jb.next_seq, 3u);
    EXPECT_EQ(take(&jb).byte, 3);
}

TEST(Jitter, AFrameFarAheadJumpsAtOnce) {
    struct Case {
        const char* what;
        uint32_t ahead;
        uint32_t want_next;
        std::vector<uint32_t> want_buffered;
    } cases[] = {
        // Two buffered frames (1 and 2) and next at 0: frame 7 moves next to 2.
        {"seven ahead keeps the frames still in its window", 7, 2, {2, 7}},
        {"far ahead drops everything older", 1000, 995, {1000}},
        {"half the number space ahead, no walking", 0x7FFFFFF0u, 0x7FFFFFEBu, {0x7FFFFFF0u}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ktr_jitter_t jb = fresh();
        put(&jb, 0);
        ASSERT_EQ(take(&jb).byte, 0);
        put(&jb, 1);
        put(&jb, 2);
        jb.next_seq = 0;  // as if frame 0 were still due
        EXPECT_EQ(put(&jb, c.ahead), KTR_JITTER_STORED);
        EXPECT_EQ(jb.next_seq, c.want_next);
        EXPECT_EQ(buffered(jb), c.want_buffered);
    }
}

TEST(Jitter, ASlotWithANewerFrameKeepsIt) {
    ktr_jitter_t jb = fresh();
    put(&jb, 0);
    put(&jb, 6);  // same slot as 0, and next jumps to 1
    EXPECT_EQ(jb.next_seq, 1u);
    EXPECT_EQ(put(&jb, 0), KTR_JITTER_LATE);
    EXPECT_EQ(buffered(jb), (std::vector<uint32_t>{6}));
}

TEST(Jitter, LossesAreConcealedOnceThenSilent) {
    ktr_jitter_t jb = fresh();
    put(&jb, 0);
    EXPECT_EQ(take(&jb).kind, 'F');
    // 1 and 2 lost; 3, 4, 5 arrive: enough behind them to give up on 1 and 2.
    for (uint32_t s : {3u, 4u, 5u}) put(&jb, s);
    const taken_t a = take(&jb), b = take(&jb), c = take(&jb);
    EXPECT_EQ(a.kind, 'C') << "the first loss is concealed";
    EXPECT_EQ(b.kind, 'S') << "the second is silence";
    EXPECT_EQ(c.kind, 'F');
    EXPECT_EQ(c.byte, 3);
    EXPECT_EQ(jb.miss_run, 0);
    // With fewer than the target buffered behind a gap it waits instead.
    put(&jb, 7);
    EXPECT_EQ(take(&jb).byte, 4);
    EXPECT_EQ(take(&jb).byte, 5);
    EXPECT_EQ(take(&jb).kind, 'W');
}

// Loses frame `*next`: the three after it arrive, the loss is counted at
// `now`, then those three play. Returns what the loss gave.
char lose_one(ktr_jitter_t* jb, uint32_t* next, int64_t now) {
    for (uint32_t k = 1; k <= 3; ++k) put(jb, *next + k);
    const char kind = take(jb, now).kind;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(take(jb, now).kind, 'F');
    *next += 4;
    return kind;
}

TEST(Jitter, TheTargetDepthRisesWithLossesAndFallsInCalm) {
    ktr_jitter_t jb = fresh();
    const int64_t t0 = 5 * kSecond;
    put(&jb, 0);
    ASSERT_EQ(take(&jb, t0).kind, 'F');  // the windows start here
    uint32_t next = 1;
    // Nine losses within the first 30 s change nothing.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(lose_one(&jb, &next, t0 + i * kSecond), 'C');
    EXPECT_EQ(jb.target_depth, 3);
    EXPECT_EQ(jb.window_misses, 9);
    // The tenth, counted more than 30 s after the window started, raises it.
    const int64_t t1 = t0 + 31 * kSecond;
    EXPECT_EQ(lose_one(&jb, &next, t1), 'C');
    EXPECT_EQ(jb.target_depth, 4);
    EXPECT_EQ(jb.window_misses, 0);
    EXPECT_EQ(jb.window_start_ns, t1);

    // 60 s without a loss: the next played frame lowers it again.
    put(&jb, next);
    EXPECT_EQ(take(&jb, t1 + 59 * kSecond).kind, 'F');
    EXPECT_EQ(jb.target_depth, 4);
    put(&jb, next + 1);
    EXPECT_EQ(take(&jb, t1 + 61 * kSecond).kind, 'F');
    EXPECT_EQ(jb.target_depth, 3);
    EXPECT_EQ(jb.last_event_ns, t1 + 61 * kSecond);
}

TEST(Jitter, TheDepthStaysWithinThreeAndSix) {
    // From 5 the tenth loss reaches 6, the top: with six slots, six frames
    // can never wait behind a missing one, so no loss is counted there and a
    // frame six ahead moves past the gap instead.
    ktr_jitter_t jb = fresh();
    put(&jb, 0);
    ASSERT_EQ(take(&jb, kSecond).kind, 'F');
    jb.target_depth = 5;
    jb.window_misses = 9;
    for (uint32_t s = 2; s <= 6; ++s) put(&jb, s);  // frame 1 lost, five behind it
    EXPECT_EQ(take(&jb, 40 * kSecond).kind, 'C');
    EXPECT_EQ(jb.target_depth, 6);
    EXPECT_EQ(jb.window_misses, 0);
    EXPECT_EQ(jb.window_start_ns, 40 * kSecond);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(take(&jb, 40 * kSecond).kind, 'F');
    for (uint32_t s = 8; s <= 12; ++s) put(&jb, s);  // frame 7 lost: five behind it wait
    EXPECT_EQ(take(&jb, 41 * kSecond).kind, 'W');
    put(&jb, 13);
    EXPECT_EQ(take(&jb, 41 * kSecond).byte, 8);
    EXPECT_EQ(jb.target_depth, 6);

    // At 3, a long calm changes nothing but the windows.
    ktr_jitter_t calm = fresh();
    put(&calm, 0);
    ASSERT_EQ(take(&calm, kSecond).kind, 'F');
    put(&calm, 1);
    EXPECT_EQ(take(&calm, 100 * kSecond).kind, 'F');
    EXPECT_EQ(calm.target_depth, 3);
    EXPECT_EQ(calm.last_event_ns, 100 * kSecond);
}

TEST(Jitter, ARekeyInTheMiddleOfAStreamLosesNothing) {
    struct Case {
        const char* what;
        uint32_t after;  // the first frame after the rekey
        std::vector<int> want;
    } cases[] = {
        // The relay goes on numbering: the buffered 21 and 22 still play first.
        {"numbering goes on", 23, {21, 22, 23}},
        // A sender that numbers from 0 again is followed at once.
        {"numbering starts again", 0, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ktr_jitter_t jb = fresh();
        for (uint32_t s = 18; s <= 22; ++s) put(&jb, s);
        EXPECT_EQ(take(&jb).byte, 20);
        ktr_jitter_unprime(&jb);
        EXPECT_EQ(put(&jb, c.after), KTR_JITTER_STORED) << "not taken for late";
        std::vector<int> got;
        for (taken_t t = take(&jb); t.kind == 'F'; t = take(&jb)) got.push_back(t.byte);
        EXPECT_EQ(got, c.want);
    }
}

}  // namespace
