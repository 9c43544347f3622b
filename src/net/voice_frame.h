// The voice frame: one Opus packet of 20 ms on its own UDP datagram between
// a client and the game server's voice relay, outside ENet.
//
//   version (u8, 1) | session_id (u32) | seq (u32) | timestamp_ms (u16)
//   | opus_len (u16, 0..400) | opus (opus_len bytes) | tag (8)
//
// The tag is the first 8 bytes of HMAC-SHA256 keyed with the session's
// 16-byte voice key over everything before it. A frame with opus_len 0 is a
// registration and keep-alive: it tells the relay where the client listens
// and is never forwarded. The client and the relay both use this codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "net/crypto.h"

inline constexpr uint8_t KTR_VOICE_VERSION = 1;
inline constexpr size_t KTR_VOICE_HEADER_BYTES = 13;
inline constexpr size_t KTR_VOICE_TAG_BYTES = KTR_SHORT_TAG_BYTES;  // 8
inline constexpr size_t KTR_VOICE_OPUS_MAX = 400;
inline constexpr size_t KTR_VOICE_FRAME_MIN = KTR_VOICE_HEADER_BYTES + KTR_VOICE_TAG_BYTES;  // 21, an empty frame
inline constexpr size_t KTR_VOICE_FRAME_MAX = KTR_VOICE_FRAME_MIN + KTR_VOICE_OPUS_MAX;     // 421
inline constexpr size_t KTR_VOICE_KEY_BYTES = 16;

struct ktr_voice_header_t {
    uint8_t version;
    uint32_t session_id;
    uint32_t seq;
    uint16_t timestamp_ms;
    uint16_t opus_len;
};

// Header and Opus bytes into out; the offset of the tag (13 + n), or -1 when
// the version is not 1, n > 400, the header's opus_len is not n, or out has
// no room for the whole frame with its tag.
[[nodiscard]] int ktr_voice_frame_encode(std::span<uint8_t> out, const ktr_voice_header_t* header,
                                         std::span<const uint8_t> opus);
// Writes the tag at offset; offset + 8, or -1 when it does not fit.
[[nodiscard]] int ktr_voice_frame_set_mac(std::span<uint8_t> out, size_t offset,
                                          std::span<const uint8_t, KTR_VOICE_TAG_BYTES> tag);
// Reads a frame: needs more than 20 bytes, version 1, n <= 400 and the whole
// frame with its tag present (longer input is accepted, the tail ignored).
// The Opus bytes are handed back as a view into `in`. 13 + n, or -1.
[[nodiscard]] int ktr_voice_frame_decode(std::span<const uint8_t> in, ktr_voice_header_t* header_out,
                                         std::span<const uint8_t>* opus_out);

// Encode and tag in one go under a 16-byte voice key; the frame's length, or -1.
[[nodiscard]] int ktr_voice_frame_seal(std::span<uint8_t> out, const ktr_voice_header_t* header,
                                       std::span<const uint8_t> opus, std::span<const uint8_t, KTR_VOICE_KEY_BYTES> key);
// Checks the tag of a frame that decoded with tag offset `tag_offset`, in
// constant time. 0 when it matches, -1 otherwise.
[[nodiscard]] int ktr_voice_frame_verify(std::span<const uint8_t> frame, size_t tag_offset,
                                         std::span<const uint8_t, KTR_VOICE_KEY_BYTES> key);
