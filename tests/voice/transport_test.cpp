// The voice transport over real UDP on loopback, against a stand-in relay:
// registration and sealed sending, frames verified, ordered and decoded by
// the receive thread, every refusal, bursts, loss concealment and a rekey in
// the middle of speech.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "net/crypto.h"
#include "voice/voice_transport.h"
#include "voice_test_util.h"

namespace {

using ktr_test::bytes;
using ktr_test::FakeRelay;
using ktr_test::wait_until;

// The session id the transport is started with. The registration header must carry it.
constexpr uint32_t kSession = 0x5EED;

// The transport is reached only through free functions, so each test starts it against FakeRelay
// on loopback and TearDown stops it. Crypto is initialised before the start and shut down after
// the stop.
class Transport : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ktr_client_crypto_init(), 0);
        ASSERT_NE(relay_.port(), 0);
        ASSERT_EQ(ktr_net_voice_start(kSession, key_, "127.0.0.1", relay_.port()), 0);
        // The registration arrives first: it tells the relay our port.
        const auto reg = relay_.receive(key_);
        ASSERT_TRUE(reg.has_value());
        EXPECT_TRUE(reg->tag_ok);
        EXPECT_TRUE(reg->opus.empty());
        EXPECT_EQ(reg->header.seq, 0u);
        EXPECT_EQ(reg->header.session_id, kSession);
        // This is the port the relay must send to for the receive thread to see a datagram.
        port_ = ktr_net_voice_local_port();
        ASSERT_NE(port_, 0);
    }
    void TearDown() override {
        ktr_net_voice_stop();
        ktr_client_crypto_shutdown();
    }

    void send(uint32_t seq, std::span<const uint8_t> opus) { relay_.send(port_, seq, opus, key_); }

    // frames_accepted is a running total since start, so tests pass cumulative counts.
    bool accepted(uint32_t n) {
        return wait_until([&] { return ktr_net_voice_stats().frames_accepted >= n; });
    }

    std::array<uint8_t, 16> key_{0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                                 0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
    FakeRelay relay_;
    uint16_t port_ = 0;
    std::vector<bytes> tone_ = ktr_test::tone_packets(440, 40);
};

TEST_F(Transport, SendsSealedNumberedFramesAndKeepsAliveOnlyWhenQuiet) {
    for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(ktr_net_voice_send_opus(tone_[i]), 0);
    for (uint32_t i = 0; i < 3; ++i) {
        const auto f = relay_.receive(key_);
        ASSERT_TRUE(f.has_value());
        EXPECT_TRUE(f->tag_ok);
        EXPECT_EQ(f->header.seq, i + 1) << "after the registration";
        EXPECT_EQ(f->opus, tone_[i]);
    }
    EXPECT_EQ(ktr_net_voice_keepalive(), 0) << "not due: something was sent just now";
    // 401 bytes of Opus and an empty payload are both refused with -1, and neither counts as sent.
    const bytes too_long(401, 1);
    EXPECT_EQ(ktr_net_voice_send_opus(too_long), -1);
    EXPECT_EQ(ktr_net_voice_send_opus({}), -1);
    const ktr_net_voice_stats_t s = ktr_net_voice_stats();
    EXPECT_EQ(s.frames_sent, 3u);
    // keepalives_sent is 1 because the registration at start counts as a keep-alive.
    EXPECT_EQ(s.keepalives_sent, 1u);
}

TEST_F(Transport, ReceivedFramesAreOrderedAndDecodedInTwentyMillisecondBlocks) {
    // Frames arrive out of order; they play in order.
    for (const uint32_t seq : {0u, 2u, 1u}) send(seq, tone_[seq]);
    ASSERT_TRUE(accepted(3));
    std::array<int16_t, KTR_VOICE_PLAY_SAMPLES> pcm{};
    // 1919 samples cannot hold one block, so the drain writes nothing and the three frames stay
    // queued for the next call.
    EXPECT_EQ(ktr_net_voice_drain_pcm_stereo(std::span<int16_t>(pcm).first(1919)), 0u) << "less than a block";
    EXPECT_EQ(ktr_net_voice_drain_pcm_stereo(pcm), 3 * KTR_VOICE_BLOCK_SAMPLES);
    EXPECT_GT(ktr_test::rms(std::span<const int16_t>(pcm).subspan(KTR_VOICE_BLOCK_SAMPLES, 2 * KTR_VOICE_BLOCK_SAMPLES)),
              0.1)
        << "the tone comes out";
    EXPECT_EQ(ktr_net_voice_drain_pcm_stereo(pcm), 0u) << "nothing more until more arrives";
    EXPECT_EQ(ktr_net_voice_stats().blocks_decoded, 3u);

    // Ten ready: one drain gives at most eight blocks.
    for (uint32_t seq = 3; seq < 13; ++seq) send(seq, tone_[seq]);
    ASSERT_TRUE(accepted(6)) << "three newest of each burst stay";
    // next_seq reaching 10 shows the buffer skipped 3 through 9 and kept 10, 11 and 12. The drain
    // then yields those three blocks.
    ASSERT_TRUE(wait_until([] { return ktr_net_voice_jitter().next_seq == 10; }));
    EXPECT_EQ(ktr_net_voice_drain_pcm_stereo(pcm), 3 * KTR_VOICE_BLOCK_SAMPLES)
        << "a burst beyond the depth keeps the three newest";
}

TEST_F(Transport, ADrainFillsOnlyWholeBlocksThatFit) {
    for (uint32_t seq = 0; seq < 3; ++seq) send(seq, tone_[seq]);
    ASSERT_TRUE(accepted(3));
    // Room for two blocks and a half: two are written, the third waits.
    std::array<int16_t, 5 * KTR_VOICE_FRAME_SAMPLES> pcm{};
    EXPECT_EQ(ktr_net_voice_drain_pcm_stereo(pcm), 2 * KTR_VOICE_BLOCK_SAMPLES);
    EXPECT_EQ(ktr_net_voice_drain_pcm_stereo(pcm), KTR_VOICE_BLOCK_SAMPLES);
    EXPECT_EQ(ktr_net_voice_stats().blocks_decoded, 3u);
}

TEST_F(Transport, RefusedDatagramsChangeNothing) {
    send(0, tone_[0]);
    ASSERT_TRUE(accepted(1));
    std::array<int16_t, KTR_VOICE_BLOCK_SAMPLES> block{};
    // This drain moves next_seq to 1. Frame 5 then waits alone, and every refusal below must leave
    // exactly that state.
    ASSERT_EQ(ktr_net_voice_drain_pcm_stereo(block), KTR_VOICE_BLOCK_SAMPLES);  // frame 0 played: next is 1
    send(5, tone_[5]);
    ASSERT_TRUE(accepted(2));

    std::array<uint8_t, 16> other = key_;
    other[0] ^= 1;
    bytes short_frame(20, 0);
    std::array<uint8_t, KTR_VOICE_FRAME_MAX> v2{};
    const ktr_voice_header_t h2{2, 0, 9, 0, static_cast<uint16_t>(tone_[9].size())};
    std::array<uint8_t, KTR_VOICE_FRAME_MAX> good{};
    const ktr_voice_header_t h1{1, 0, 9, 0, static_cast<uint16_t>(tone_[9].size())};
    const int len = ktr_voice_frame_seal(good, &h1, tone_[9], key_);
    ASSERT_GT(len, 0);
    std::copy(good.begin(), good.end(), v2.begin());
    // v2 is a validly sealed version-1 frame with only its version byte replaced. Its case expects
    // dropped_malformed, so the version is refused before the tag is checked.
    v2[0] = h2.version;
    struct Case {
        const char* what;
        std::function<void()> send;
        uint32_t ktr_net_voice_stats_t::*counter;
    } cases[] = {
        {"a wrong tag", [&] { relay_.send(port_, 6, tone_[6], other); }, &ktr_net_voice_stats_t::dropped_tag},
        {"a replayed number", [&] { send(5, tone_[5]); }, &ktr_net_voice_stats_t::dropped_replay},
        {"too late (before the next to play)", [&] { send(0xFFFFFFFF, tone_[1]); }, &ktr_net_voice_stats_t::dropped_late},
        {"20 bytes", [&] { relay_.send_raw(port_, short_frame); }, &ktr_net_voice_stats_t::dropped_malformed},
        {"version 2", [&] { relay_.send_raw(port_, std::span<const uint8_t>(v2.data(), static_cast<size_t>(len))); },
         &ktr_net_voice_stats_t::dropped_malformed},
        {"an empty frame", [&] { relay_.send(port_, 7, {}, key_); }, &ktr_net_voice_stats_t::dropped_malformed},
    };
    // 0xFFFFFFFF counts as before next_seq 1, so it is too late rather than far ahead. An empty
    // sealed frame is malformed here, whereas the server relay treats one as a keep-alive.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t before = ktr_net_voice_stats().*c.counter;
        c.send();
        EXPECT_TRUE(wait_until([&] { return ktr_net_voice_stats().*c.counter == before + 1; }));
        const ktr_jitter_t jb = ktr_net_voice_jitter();
        EXPECT_EQ(ktr_jitter_used(&jb), 1) << "only frame 5 waits";
        EXPECT_EQ(jb.next_seq, 1u);
    }
    // Only frames 0 and 5 were ever accepted.
    EXPECT_EQ(ktr_net_voice_stats().frames_accepted, 2u);
}

TEST_F(Transport, ALostFrameIsConcealedWithSound) {
    std::array<int16_t, KTR_VOICE_PLAY_SAMPLES> pcm{};
    for (const uint32_t seq : {0u, 1u}) send(seq, tone_[seq]);
    ASSERT_TRUE(accepted(2));
    ASSERT_EQ(ktr_net_voice_drain_pcm_stereo(pcm), 2 * KTR_VOICE_BLOCK_SAMPLES);
    for (const uint32_t seq : {3u, 4u, 5u}) send(seq, tone_[seq]);  // 2 lost
    ASSERT_TRUE(accepted(5));
    // Four blocks come out: a concealed one for 2, then 3, 4 and 5. The concealed block is not
    // counted as decoded, so the decoded count is five (0, 1, 3, 4, 5).
    ASSERT_EQ(ktr_net_voice_drain_pcm_stereo(pcm), 4 * KTR_VOICE_BLOCK_SAMPLES);
    const ktr_net_voice_stats_t s = ktr_net_voice_stats();
    EXPECT_EQ(s.blocks_decoded, 5u);
    EXPECT_EQ(s.blocks_concealed, 1u);
    // This drain began at number 2, so the concealed block is the first in pcm.
    const auto concealed = std::span<const int16_t>(pcm).first(KTR_VOICE_BLOCK_SAMPLES);
    EXPECT_GT(ktr_test::rms(concealed), 0.02) << "the lost frame is not a hole";
}

TEST_F(Transport, ARekeyInTheMiddleOfSpeechKeepsTheStreamGoing) {
    std::array<int16_t, KTR_VOICE_PLAY_SAMPLES> pcm{};
    for (uint32_t seq = 0; seq < 3; ++seq) send(seq, tone_[seq]);
    ASSERT_TRUE(accepted(3));
    // Frame 2 stays queued across the rekey.
    ASSERT_EQ(ktr_net_voice_drain_pcm_stereo(std::span<int16_t>(pcm).first(2 * KTR_VOICE_BLOCK_SAMPLES)),
              2 * KTR_VOICE_BLOCK_SAMPLES);

    std::array<uint8_t, 16> fresh_key = key_;
    for (uint8_t& b : fresh_key) b ^= 0x5A;
    ktr_net_voice_rekey(fresh_key);
    // Our numbering starts again under the new key.
    ASSERT_EQ(ktr_net_voice_send_opus(tone_[0]), 0);
    const auto out = relay_.receive(fresh_key);
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(out->tag_ok);
    EXPECT_EQ(out->header.seq, 0u);

    // The relay's numbering goes on under the new key; the old key is refused.
    relay_.send(port_, 3, tone_[3], key_);
    // Frame 3 under the old key is refused by its tag and changes nothing else. Number 3 is then
    // sent again under the new key.
    ASSERT_TRUE(wait_until([] { return ktr_net_voice_stats().dropped_tag == 1; }));
    for (uint32_t seq = 3; seq < 5; ++seq) relay_.send(port_, seq, tone_[seq], fresh_key);
    ASSERT_TRUE(accepted(5));
    EXPECT_EQ(ktr_net_voice_drain_pcm_stereo(pcm), 3 * KTR_VOICE_BLOCK_SAMPLES) << "frame 2, then 3 and 4";
    EXPECT_EQ(ktr_net_voice_stats().dropped_late, 0u);
    EXPECT_EQ(ktr_net_voice_stats().blocks_concealed, 0u);

    // A relay that numbers from 0 after the rekey is followed too.
    ktr_net_voice_rekey(key_);
    for (uint32_t seq = 0; seq < 3; ++seq) send(seq, tone_[seq]);
    ASSERT_TRUE(accepted(8));
    EXPECT_EQ(ktr_net_voice_drain_pcm_stereo(pcm), 3 * KTR_VOICE_BLOCK_SAMPLES);
}

TEST(TransportLife, StartFailsCleanlyAndStopIsSafeTwice) {
    // Stopping when nothing was started must do nothing.
    ktr_net_voice_stop();
    const std::array<uint8_t, 16> key{};
    testing::internal::CaptureStderr();
    // A null host fails address lookup with the message shown on stderr. Start returns -1 and
    // leaves nothing running, so send refuses, drain gives 0 and the local port reads 0.
    EXPECT_EQ(ktr_net_voice_start(1, key, nullptr, 7778), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[voice] getaddrinfo failed for (null)\n");
    EXPECT_FALSE(ktr_net_voice_started());
    EXPECT_EQ(ktr_net_voice_send_opus(bytes(10, 1)), -1);
    std::array<int16_t, KTR_VOICE_BLOCK_SAMPLES> pcm{};
    EXPECT_EQ(ktr_net_voice_drain_pcm_stereo(pcm), 0u);
    ktr_net_voice_stop();
    EXPECT_EQ(ktr_net_voice_local_port(), 0);
}

}  // namespace
