// The voice pipeline over a double of the sound devices and the real
// transport (to a stand-in relay): 20 ms steps from the frame time,
// push-to-talk and the open microphone's gate, short captures, a missing
// microphone, the level, stale audio thrown away, and playback.
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <vector>

#include "net/crypto.h"
#include "voice/voice_pipeline.h"
#include "voice/voice_transport.h"
#include "voice_test_util.h"

namespace {

using ktr_test::bytes;
using ktr_test::FakeRelay;

// The sound devices: fragments queued by the test, blocks played counted.
struct fake_devices_t {
    // Each queued fragment is consumed whole by one capture read; capture_ok decides whether
    // starting capture succeeds, and the gains stay at -1 until the pipeline sets them.
    std::deque<std::vector<int16_t>> fragments;
    bool capture_ok = true;
    bool unavailable = false;
    bool capturing = false;
    int drains = 0;
    std::vector<std::vector<int16_t>> played;
    float mic_gain = -1, out_gain = -1;
};
// Global because the ops table holds captureless lambdas; SetUp replaces it with a fresh value for
// every test.
fake_devices_t g_dev;

// Aggregate initialisation fills the ops in order: start capture, stop capture, read, play a
// block, report unavailable, set mic gain, set output gain.
const ktr_voice_io_ops_t k_fake_ops{
    [] {
        g_dev.capturing = g_dev.capture_ok;
        return g_dev.capture_ok ? 0 : -1;
    },
    [] { g_dev.capturing = false; },
    [](std::span<int16_t> out) -> size_t {
        ++g_dev.drains;
        if (g_dev.fragments.empty()) return 0;
        const std::vector<int16_t> f = g_dev.fragments.front();
        g_dev.fragments.pop_front();
        // A fragment longer than the buffer is cut short and its tail dropped; an empty queue
        // reads 0 samples.
        const size_t n = std::min(out.size(), f.size());
        std::copy(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(n), out.begin());
        return n;
    },
    [](std::span<const int16_t> block) { g_dev.played.emplace_back(block.begin(), block.end()); },
    [] { return g_dev.unavailable; },
    [](float g) { g_dev.mic_gain = g; },
    [](float g) { g_dev.out_gain = g; },
};

// `count` fragments of a constant level.
void queue_fragments(int count, int16_t value, size_t samples = KTR_VOICE_FRAME_SAMPLES) {
    for (int i = 0; i < count; ++i) g_dev.fragments.emplace_back(samples, value);
}

class Pipeline : public ::testing::Test {
protected:
    // Crypto is set up before init, and the fake devices are reset and installed before init
    // starts capture; the relay's first packet is the registration, taken here so that tests
    // receive voice frames first.
    void SetUp() override {
        ASSERT_EQ(ktr_client_crypto_init(), 0);
        g_dev = fake_devices_t{};
        ktr_voice_pipeline_set_io(&k_fake_ops);
        ASSERT_EQ(ktr_voice_pipeline_init(42, key_, "127.0.0.1", relay_.port()), 0);
        ASSERT_TRUE(relay_.receive(key_).has_value()) << "the registration";
    }
    void TearDown() override {
        ktr_voice_pipeline_shutdown();
        // Clears the installed ops so no later test reaches g_dev through a stale table.
        ktr_voice_pipeline_set_io(nullptr);
        ktr_client_crypto_shutdown();
    }

    // Transport send counter; the tests expect it to read 0 just after init.
    static uint32_t sent() { return ktr_net_voice_stats().frames_sent; }

    // The same key is given to the pipeline and the relay so the relay can check each frame's tag.
    std::array<uint8_t, 16> key_{9, 9, 9, 9, 8, 8, 8, 8, 7, 7, 7, 7, 6, 6, 6, 6};
    FakeRelay relay_;
};

TEST_F(Pipeline, PushToTalkTurnsTheFrameTimeIntoTwentyMillisecondSteps) {
    EXPECT_TRUE(g_dev.capturing);
    queue_fragments(8, 8000);
    ktr_voice_pipeline_set_ptt_held(true);
    // 70 ms makes three 20 ms steps with 10 ms carried over; the level of a constant 8000 is
    // 8000/32768, about 0.244.
    ktr_voice_pipeline_tick(0.07f);
    EXPECT_EQ(sent(), 3u) << "70 ms: three steps";
    EXPECT_TRUE(ktr_voice_pipeline_is_transmitting());
    EXPECT_NEAR(ktr_voice_pipeline_get_local_level(), 8000 / 32768.0, 1e-4);
    ktr_voice_pipeline_tick(0.01f);
    EXPECT_EQ(sent(), 4u) << "the 10 ms left over and 10 more make a step";
    // Frames are numbered from 1.
    for (uint32_t seq = 1; seq <= 4; ++seq) {
        const auto f = relay_.receive(key_);
        ASSERT_TRUE(f.has_value());
        EXPECT_TRUE(f->tag_ok);
        EXPECT_EQ(f->header.seq, seq);
        EXPECT_GT(f->opus.size(), 0u);
    }
}

TEST_F(Pipeline, ReleasedPushToTalkSendsNothingAndKeepsTheRemainder) {
    queue_fragments(5, 8000);
    // While released, the tick drains all five fragments, though 70 ms is only three steps, and
    // reports level 0; the 10 ms remainder is still carried, so a 10 ms tick after pressing
    // completes a step.
    ktr_voice_pipeline_tick(0.07f);
    EXPECT_EQ(sent(), 0u);
    EXPECT_FALSE(ktr_voice_pipeline_is_transmitting());
    EXPECT_EQ(ktr_voice_pipeline_get_local_level(), 0.0f);
    EXPECT_TRUE(g_dev.fragments.empty()) << "what was captured meanwhile is thrown away";
    // Pressing now sends what is said from now on, after the 10 ms remainder.
    queue_fragments(1, 12000);
    ktr_voice_pipeline_set_ptt_held(true);
    ktr_voice_pipeline_tick(0.01f);
    EXPECT_EQ(sent(), 1u);
    EXPECT_NEAR(ktr_voice_pipeline_get_local_level(), 12000 / 32768.0, 1e-4);
}

TEST_F(Pipeline, StepsThatCannotBeSentStillShowTransmitting) {
    struct Case {
        const char* what;
        int fragments;
        size_t samples;
        bool unavailable;
        float level;
    } cases[] = {
        {"a short capture is padded and encoded, not sent", 1, 500, false, 0.0f},
        {"nothing captured yet", 0, 0, false, 0.0f},
        {"the microphone is gone", 1, 960, true, 0.0f},
    };
    // Each case ticks exactly 20 ms, one step: it shows as transmitting while the sent count stays
    // unchanged; level is checked only when the microphone is gone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_dev.fragments.clear();
        queue_fragments(c.fragments, 16384, c.samples);
        g_dev.unavailable = c.unavailable;
        const uint32_t before = sent();
        ktr_voice_pipeline_set_ptt_held(true);
        ktr_voice_pipeline_tick(0.02f);
        EXPECT_EQ(sent(), before);
        EXPECT_TRUE(ktr_voice_pipeline_is_transmitting());
        if (c.unavailable) {
            EXPECT_EQ(ktr_voice_pipeline_get_local_level(), 0.0f);
        }
        // Released again so the next case starts in the same state.
        ktr_voice_pipeline_set_ptt_held(false);
    }
}

TEST_F(Pipeline, TheOpenMicrophoneSendsOnlyWhileItsGateIsOpen) {
    ktr_voice_pipeline_set_open_mic(true);
    // 200/32768 is about 0.0061, which is 20·log10 of about -44 dBFS, below the gate.
    queue_fragments(10, 200);  // -44 dBFS: a quiet room
    for (int i = 0; i < 10; ++i) ktr_voice_pipeline_tick(0.02f);
    EXPECT_EQ(sent(), 0u);
    EXPECT_FALSE(ktr_voice_pipeline_is_transmitting());
    EXPECT_NEAR(ktr_voice_pipeline_get_local_level(), 200 / 32768.0, 1e-4) << "the level still shows";

    queue_fragments(5, 8000);  // speech
    for (int i = 0; i < 5; ++i) ktr_voice_pipeline_tick(0.02f);
    EXPECT_EQ(sent(), 5u);
    // Quiet again: the gate holds 300 ms (15 steps), then closes.
    queue_fragments(20, 200);
    for (int i = 0; i < 20; ++i) ktr_voice_pipeline_tick(0.02f);
    // Of the 20 quiet steps, the first KTR_VOICE_GATE_HOLD_STEPS are still sent and the rest are
    // not.
    EXPECT_EQ(sent(), 5u + KTR_VOICE_GATE_HOLD_STEPS);
    EXPECT_FALSE(ktr_voice_pipeline_is_transmitting());
    // Push-to-talk needs no gate.
    queue_fragments(1, 200);
    // A quiet step at level 200 is sent anyway while push-to-talk is held.
    ktr_voice_pipeline_set_ptt_held(true);
    ktr_voice_pipeline_tick(0.02f);
    EXPECT_EQ(sent(), 5u + KTR_VOICE_GATE_HOLD_STEPS + 1);
}

TEST_F(Pipeline, ReceivedVoiceGoesToThePlaybackInWholeBlocks) {
    EXPECT_FALSE(ktr_voice_pipeline_heard());
    const std::vector<bytes> tone = ktr_test::tone_packets(440, 3);
    const uint16_t port = ktr_net_voice_local_port();
    // Three tone frames, numbered 0 to 2, go to the pipeline's own port; the wait lets the
    // transport accept all three before the tick that plays them.
    for (uint32_t seq = 0; seq < 3; ++seq) relay_.send(port, seq, tone[seq], key_);
    ASSERT_TRUE(ktr_test::wait_until([] { return ktr_net_voice_stats().frames_accepted == 3; }));
    ktr_voice_pipeline_tick(1.0f / 60);
    ASSERT_EQ(g_dev.played.size(), 3u);
    for (const std::vector<int16_t>& block : g_dev.played) EXPECT_EQ(block.size(), KTR_VOICE_BLOCK_SAMPLES);
    EXPECT_TRUE(ktr_voice_pipeline_heard());
    ktr_voice_pipeline_tick(1.0f / 60);
    // heard is true only for a tick on which voice was played.
    EXPECT_FALSE(ktr_voice_pipeline_heard()) << "only while voice comes in";
}

TEST_F(Pipeline, GainsGoToTheDevicesAndInitStartsQuiet) {
    ktr_voice_pipeline_set_mic_gain(1.5f);
    ktr_voice_pipeline_set_output_gain(-2.0f);
    EXPECT_EQ(g_dev.mic_gain, 1.5f);
    // A negative output gain reaches the device as 0, while 1.5 is passed through unchanged.
    EXPECT_EQ(g_dev.out_gain, 0.0f);
    ktr_voice_pipeline_set_open_mic(true);
    ktr_voice_pipeline_shutdown();
    EXPECT_FALSE(g_dev.capturing) << "capture stops with the pipeline";
    EXPECT_FALSE(ktr_net_voice_started());
    ASSERT_EQ(ktr_voice_pipeline_init(42, key_, "127.0.0.1", relay_.port()), 0);
    queue_fragments(3, 8000);
    // 60 ms of loud audio is three steps, but open mic was turned off by the new init and
    // push-to-talk is not held.
    ktr_voice_pipeline_tick(0.06f);
    EXPECT_EQ(sent(), 0u) << "the open microphone is off after every init";
}

TEST(PipelineWithoutDevices, ReceivesWithoutAMicrophone) {
    ASSERT_EQ(ktr_client_crypto_init(), 0);
    FakeRelay relay;
    const std::array<uint8_t, 16> key{1};
    g_dev = fake_devices_t{};
    // Capture start fails, yet both inits return 0, and the warning is printed at most once per
    // process.
    g_dev.capture_ok = false;
    ktr_voice_pipeline_set_io(&k_fake_ops);
    testing::internal::CaptureStderr();
    ASSERT_EQ(ktr_voice_pipeline_init(7, key, "127.0.0.1", relay.port()), 0);
    ktr_voice_pipeline_shutdown();
    ASSERT_EQ(ktr_voice_pipeline_init(7, key, "127.0.0.1", relay.port()), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    // One line over both inits (none when an earlier test in this process said it).
    EXPECT_TRUE(said.empty() || said == "[voice_pipeline] mic capture unavailable \u2014 TX disabled\n") << said;
    ktr_voice_pipeline_set_ptt_held(true);
    ktr_voice_pipeline_tick(0.04f);
    EXPECT_EQ(ktr_net_voice_stats().frames_sent, 0u);
    // Even with transmitting disabled, init still registers with the relay so that voice can be
    // received.
    EXPECT_TRUE(relay.receive(key).has_value()) << "still registered for receiving";
    ktr_voice_pipeline_shutdown();
    ktr_voice_pipeline_set_io(nullptr);
    ktr_client_crypto_shutdown();
}

TEST(PipelineLevel, RootMeanSquareOfAStep) {
    std::array<int16_t, KTR_VOICE_FRAME_SAMPLES> square{};
    // A square wave of ±16384 flipping every 48 samples has an RMS of 16384/32768 = 0.5; all
    // samples at -32768 give exactly 1.0.
    for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 48) % 2 ? 16384 : -16384;
    const std::array<int16_t, KTR_VOICE_FRAME_SAMPLES> silence{};
    std::array<int16_t, KTR_VOICE_FRAME_SAMPLES> full{};
    full.fill(-32768);
    EXPECT_FLOAT_EQ(ktr_voice_pipeline_level(square), 0.5f);
    EXPECT_FLOAT_EQ(ktr_voice_pipeline_level(silence), 0.0f);
    EXPECT_FLOAT_EQ(ktr_voice_pipeline_level(full), 1.0f);
}

}  // namespace
