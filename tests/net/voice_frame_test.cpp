// The voice frame on the wire: its layout byte by byte, what the decoder
// refuses, and the tag under the voice key.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "net/crypto.h"
#include "net/voice_frame.h"

namespace {

using bytes = std::vector<uint8_t>;

// Each test starts the crypto layer, requires that to succeed, and shuts it down afterwards; key_
// is the fixed 16-byte key used to seal and to verify.
class VoiceFrame : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ktr_client_crypto_init(), 0); }
    void TearDown() override { ktr_client_crypto_shutdown(); }

    std::array<uint8_t, 16> key_{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
};

TEST_F(VoiceFrame, LayoutIsPinned) {
    const bytes opus = {0xAA, 0xBB, 0xCC};
    // Fields in order: version 1, session id, sequence, timestamp in ms, and an Opus length of 3
    // that must match the payload.
    const ktr_voice_header_t h{1, 0x11223344, 0x55667788, 0x99AA, 3};
    std::array<uint8_t, KTR_VOICE_FRAME_MAX> out{};
    // 13 header bytes (1 + 4 + 4 + 2 + 2) plus 3 bytes of Opus give 16.
    ASSERT_EQ(ktr_voice_frame_encode(out, &h, opus), 16);
    // The version byte, then each wider field with its least significant byte first, then the Opus
    // bytes unchanged.
    const bytes want = {0x01, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 0xAA, 0x99, 0x03, 0x00, 0xAA, 0xBB, 0xCC};
    EXPECT_EQ(bytes(out.begin(), out.begin() + 16), want);
    const std::array<uint8_t, 8> tag{9, 8, 7, 6, 5, 4, 3, 2};
    // The 8-byte tag is written at the given offset, and the new total length is returned.
    EXPECT_EQ(ktr_voice_frame_set_mac(out, 16, tag), 24);
    EXPECT_EQ(bytes(out.begin() + 16, out.begin() + 24), bytes(tag.begin(), tag.end()));
    EXPECT_EQ(ktr_voice_frame_set_mac(std::span<uint8_t>(out).first(23), 16, tag), -1) << "no room for the tag";
}

// Encoding needs version 1, an opus_len equal to the payload size, at most 400 bytes of Opus, and
// room for the tag. Here that room is 13 + 10 + 8 = 31 bytes, so a 30-byte output is refused.
TEST_F(VoiceFrame, EncoderRefusals) {
    const bytes opus(10, 7);
    const bytes too_long(401, 7);
    std::array<uint8_t, KTR_VOICE_FRAME_MAX + 8> out{};
    struct Case {
        const char* what;
        ktr_voice_header_t h;
        const bytes* opus;
        size_t out_size;
    } cases[] = {
        {"version 2", {2, 1, 0, 0, 10}, &opus, out.size()},
        {"opus_len says 9", {1, 1, 0, 0, 9}, &opus, out.size()},
        {"401 bytes of Opus", {1, 1, 0, 0, 401}, &too_long, out.size()},
        {"output one byte short of the tag", {1, 1, 0, 0, 10}, &opus, 30},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ktr_voice_frame_encode(std::span<uint8_t>(out).first(c.out_size), &c.h, *c.opus), -1) << c.what;
    const ktr_voice_header_t fits{1, 1, 0, 0, 10};
    // With exactly 31 bytes the encode succeeds and returns 23, the length before the tag, leaving
    // the last 8 bytes for set_mac.
    EXPECT_EQ(ktr_voice_frame_encode(std::span<uint8_t>(out).first(31), &fits, opus), 23);
}

TEST_F(VoiceFrame, SealedFramesRoundTripAndEveryPrefixIsRefused) {
    for (const size_t n : {size_t{0}, size_t{1}, size_t{60}, size_t{400}}) {
        SCOPED_TRACE(n);
        bytes opus(n);
        for (size_t i = 0; i < n; ++i) opus[i] = static_cast<uint8_t>(i * 7 + 1);
        // An all-ones sequence and the largest 16-bit timestamp show that each field survives at
        // full width.
        const ktr_voice_header_t h{1, 77, 0xFFFFFFFFu, 65535, static_cast<uint16_t>(n)};
        std::array<uint8_t, KTR_VOICE_FRAME_MAX> out{};
        const int len = ktr_voice_frame_seal(out, &h, opus, key_);
        // The sealed length is 13 header bytes, n bytes of Opus and an 8-byte tag.
        ASSERT_EQ(len, static_cast<int>(n + 21));
        const bytes frame(out.begin(), out.begin() + len);

        ktr_voice_header_t got{};
        std::span<const uint8_t> view;
        // Decoding returns 13 + n, the offset where the tag starts, which verify then takes.
        ASSERT_EQ(ktr_voice_frame_decode(frame, &got, &view), static_cast<int>(13 + n));
        EXPECT_EQ(got.session_id, 77u);
        EXPECT_EQ(got.seq, 0xFFFFFFFFu);
        EXPECT_EQ(got.timestamp_ms, 65535);
        EXPECT_EQ(bytes(view.begin(), view.end()), opus);
        EXPECT_EQ(ktr_voice_frame_verify(frame, 13 + n, key_), 0);
        bytes longer = frame;
        longer.push_back(0);
        // The end of the frame is found from opus_len, so a trailing extra byte is ignored.
        EXPECT_EQ(ktr_voice_frame_decode(longer, &got, &view), static_cast<int>(13 + n)) << "a longer datagram";

        // Each prefix in a heap block of its exact size: no read past it.
        for (size_t k = 0; k < frame.size(); ++k) {
            // A fresh vector of exactly k bytes, so a memory checker would flag any read past the
            // prefix. Every length short of the whole frame, tag included, must fail.
            const bytes prefix(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(k));
            EXPECT_EQ(ktr_voice_frame_decode(prefix, &got, &view), -1) << "prefix of " << k;
        }
    }
}

TEST_F(VoiceFrame, DecoderRefusals) {
    const bytes opus(5, 1);
    const ktr_voice_header_t h{1, 9, 3, 0, 5};
    std::array<uint8_t, KTR_VOICE_FRAME_MAX> out{};
    const int len = ktr_voice_frame_seal(out, &h, opus, key_);
    ASSERT_EQ(len, 26);
    const bytes good(out.begin(), out.begin() + len);
    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
    } cases[] = {
        {"version 0", 0, 0},
        {"version 2", 0, 2},
        {"opus_len 401", 11, 0x91},  // low byte of 0x0191
        {"opus_len beyond the datagram", 11, 6},
    };
    for (const Case& c : cases) {
        bytes bad = good;
        // Byte 0 is the version, and bytes 11 and 12 hold opus_len low byte first. So 401 needs
        // both bytes set, and 6 claims one more Opus byte than the 5 the frame carries.
        bad[c.at] = c.value;
        if (c.at == 11 && c.value == 0x91) bad[12] = 0x01;
        ktr_voice_header_t got{};
        EXPECT_EQ(ktr_voice_frame_decode(bad, &got, nullptr), -1) << c.what;
    }
    ktr_voice_header_t got{};
    // 20 bytes, one short of a sealed frame with no Opus.
    EXPECT_EQ(ktr_voice_frame_decode(bytes(20, 1), &got, nullptr), -1) << "20 bytes";
}

TEST_F(VoiceFrame, TheTagCoversEveryByteAndTheKey) {
    const bytes opus = {1, 2, 3, 4};
    const ktr_voice_header_t h{1, 5, 6, 7, 4};
    std::array<uint8_t, KTR_VOICE_FRAME_MAX> out{};
    const int len = ktr_voice_frame_seal(out, &h, opus, key_);
    ASSERT_EQ(len, 25);
    const bytes good(out.begin(), out.begin() + len);
    // Flips the lowest bit of each byte in turn. A flip in the version or in opus_len can make
    // decode refuse first; any flip that still decodes with 17 bytes before the tag must fail
    // verification.
    for (size_t i = 0; i < good.size(); ++i) {
        bytes bad = good;
        bad[i] ^= 0x01;
        ktr_voice_header_t got{};
        std::span<const uint8_t> view;
        if (ktr_voice_frame_decode(bad, &got, &view) != 17) continue;  // refused earlier still
        EXPECT_EQ(ktr_voice_frame_verify(bad, 17, key_), -1) << "bit flipped in byte " << i;
    }
    std::array<uint8_t, 16> other = key_;
    other[15] ^= 0x80;
    // A key that differs in a single bit, and a tag offset one past the real one, must each fail
    // as well.
    EXPECT_EQ(ktr_voice_frame_verify(good, 17, other), -1) << "another session's key";
    EXPECT_EQ(ktr_voice_frame_verify(good, 18, key_), -1) << "the wrong tag offset";
}

}  // namespace
