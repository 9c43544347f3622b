// The voice I/O's microphone ring and gains, fed as the capture thread
// feeds it, and its behaviour without a sound device: one line, and nothing
// that stops the game.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "voice/voice_io.h"

namespace {

// Feeds the microphone ring through the test hook, as the capture thread would, and reads it back
// with drain_mic_mono in whole 960-sample fragments. Each test runs between a fresh init at 48 kHz
// and a shutdown. SetUp captures standard error around init so the no-device test can check what
// was printed.
constexpr int kFrag = 960;

std::vector<int16_t> fragment(int16_t value, size_t n = kFrag) { return std::vector<int16_t>(n, value); }

class VoiceIo : public ::testing::Test {
protected:
    void SetUp() override {
        // Capture starts before init because init is where the no-device line is printed.
        testing::internal::CaptureStderr();
        ASSERT_EQ(ktr_audio_voice_io_init(48000, kFrag), 0);
        said_ = testing::internal::GetCapturedStderr();
    }
    void TearDown() override { ktr_audio_voice_io_shutdown(); }

    void feed(const std::vector<int16_t>& f) { ktr_audio_voice_io_test_fragment(f.data(), f.size()); }

    std::string said_;
};

TEST_F(VoiceIo, WithoutASoundDeviceVoiceStaysSilentAfterOneLine) {
    // Allegro's audio is not installed in this program.
    EXPECT_TRUE(said_.empty() || said_ == "[voice_io] no sound device \u2014 voice chat stays silent\n") << said_;
    EXPECT_FALSE(ktr_audio_voice_io_can_play());
    testing::internal::CaptureStderr();
    EXPECT_EQ(ktr_audio_voice_io_start_capture(), -1);
    const std::array<int16_t, 2 * kFrag> block{};
    ktr_audio_voice_io_play_pcm_stereo(block);
    ktr_audio_voice_io_shutdown();
    // A second init in the same process prints nothing more, so the line appears once per process,
    // not once per init.
    EXPECT_EQ(ktr_audio_voice_io_init(48000, kFrag), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "said once, not again";
    EXPECT_EQ(ktr_audio_voice_io_play_drops(), 0u);
    EXPECT_FALSE(ktr_audio_voice_io_mic_unavailable());
}

TEST_F(VoiceIo, TheSeventeenthFragmentPushesOutTheOldest) {
    // Fragment k is filled with k, so after 17 feeds the ring holds fragments 2 to 17 and slot i
    // starts with i + 2.
    for (int16_t k = 1; k <= 17; ++k) feed(fragment(k));
    std::array<int16_t, 17 * kFrag> out{};
    ASSERT_EQ(ktr_audio_voice_io_drain_mic_mono(out), static_cast<size_t>(16 * kFrag));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[static_cast<size_t>(i * kFrag)], i + 2) << "fragment " << i;
    EXPECT_EQ(ktr_audio_voice_io_drain_mic_mono(out), 0u);
}

TEST_F(VoiceIo, ShortFragmentsArePaddedAndPartialDrainsReadAgain) {
    feed(fragment(7, 500));
    feed(fragment(9));
    std::array<int16_t, kFrag> out{};
    ASSERT_EQ(ktr_audio_voice_io_drain_mic_mono(out), static_cast<size_t>(kFrag));
    EXPECT_EQ(out[499], 7);
    EXPECT_EQ(out[500], 0) << "zero-padded to a whole fragment";
    // A request that ends inside a fragment leaves it for next time.
    std::array<int16_t, 300> part{};
    // This takes 300 samples of the fragment of 9s, and the next full drain returns that whole
    // fragment from its start, so a partial read does not use it up.
    ASSERT_EQ(ktr_audio_voice_io_drain_mic_mono(part), 300u);
    EXPECT_EQ(part[0], 9);
    ASSERT_EQ(ktr_audio_voice_io_drain_mic_mono(out), static_cast<size_t>(kFrag)) << "read again from its start";
    EXPECT_EQ(ktr_audio_voice_io_drain_mic_mono(out), 0u);
}

TEST_F(VoiceIo, TheMicrophoneGainScalesTruncatesAndClamps) {
    struct Case {
        float gain;
        int16_t in, want;
    } cases[] = {
        {4.0f, 10000, 32767}, {4.0f, -10000, -32768}, {0.5f, 3, 1}, {0.5f, -3, -1}, {1.0f, -32768, -32768},
        {0.0f, 1234, 0},
    };
    // Scaling truncates toward zero, then clamps: 0.5 x 3 = 1.5 gives 1, and 4 x 10000 = 40000
    // clamps to 32767.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.gain << " x " << c.in);
        EXPECT_EQ(ktr_audio_voice_io_scale(c.in, c.gain), c.want);
        ktr_audio_voice_io_set_mic_gain(c.gain);
        // The one-sample fragment is padded to 960, so only out[0] carries the scaled value.
        feed(fragment(c.in, 1));
        std::array<int16_t, kFrag> out{};
        ASSERT_EQ(ktr_audio_voice_io_drain_mic_mono(out), static_cast<size_t>(kFrag));
        EXPECT_EQ(out[0], c.want);
    }
    ktr_audio_voice_io_set_mic_gain(-2.0f);
    feed(fragment(500, 1));
    std::array<int16_t, kFrag> out{};
    ASSERT_EQ(ktr_audio_voice_io_drain_mic_mono(out), static_cast<size_t>(kFrag));
    EXPECT_EQ(out[0], 0) << "a negative gain counts as 0";
}

}  // namespace
