// Bodies of the messages that open, keep and close a session: HELLO,
// CHALLENGE, AUTH, WELCOME, BYE, PING, PONG, REKEY, QUEUED, MUTE_TALKER,
// KICKED, SHUTDOWN_NOTICE, BROADCAST. Encoders return the bytes written or -1
// (value out of range, output too small); decoders return 0 or -1 (input too
// short or a value out of range), accept longer input and never read past it.
// On failure a decoder's output is partly written and must not be used.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

inline constexpr uint8_t KTR_NAME_MAX = 24;          // player names on the wire
inline constexpr uint16_t KTR_BYE_TEXT_MAX = 512;
inline constexpr uint16_t KTR_NOTICE_TEXT_MAX = 256;  // KICKED and BROADCAST

// BYE reasons (also the ENet disconnect data). The client itself uses 0, 1,
// 2 and 6 and keeps any other reason the server sends.
enum ktr_bye_reason_t : uint8_t {
    KTR_BYE_NORMAL = 0,
    KTR_BYE_WRONG_VERSION = 1,
    KTR_BYE_HANDSHAKE_FAILED = 2,  // also a bad AUTH signature
    KTR_BYE_QUEUE_FULL = 3,
    KTR_BYE_REFUSED = 4,           // refused, banned or kicked
    KTR_BYE_REPLACED = 5,          // a newer session of the same identity took over
    KTR_BYE_CONNECTION_LOST = 6,   // also a handshake that timed out
    KTR_BYE_SHUTDOWN = 7,
    KTR_BYE_IDLE = 8,
    KTR_BYE_VIOLATION = 9,         // repeated malformed messages
};
inline constexpr size_t KTR_BYE_TEXT_CLIENT_MAX = 63;  // what the client's 64-byte buffer decodes

struct ktr_msg_hello_t {
    uint8_t protocol_version;
    std::array<uint8_t, 32> identity_pk;
    uint8_t name_len;
    char name[KTR_NAME_MAX + 1];
    uint8_t gender;  // 0..2
};

struct ktr_msg_challenge_t {
    std::array<uint8_t, 32> nonce;
    std::array<uint8_t, 32> server_eph_pk;
};

struct ktr_msg_auth_t {
    std::array<uint8_t, 64> signature;
    std::array<uint8_t, 32> client_eph_pk;
};

struct ktr_msg_welcome_t {
    uint32_t opaque0;
    uint32_t self_entity_id;
    uint32_t opaque8;
    uint16_t opaque12;
    uint32_t voice_session_id;  // 0: no voice
    uint8_t name_len;
    char name[KTR_NAME_MAX + 1];
    int16_t spawn_x;  // -2048..2047
    int16_t spawn_y;
    uint8_t opaque_b0;
    uint8_t opaque_b1;
    uint8_t opaque_b2;
    uint8_t infection_stage;  // 0 none, 1..3
    uint8_t opaque_b4;
    uint8_t zone;        // 0..9; the client treats a larger value as 0
    uint8_t opaque_b6;   // 0..2
    uint32_t flags;      // bit 0: the zone-4 bales are burned
};

struct ktr_msg_bye_t {
    uint8_t reason;
    uint16_t text_len;
};

struct ktr_msg_ping_t {
    uint32_t client_ms;
};

struct ktr_msg_pong_t {
    uint32_t echo_ms;
    int32_t server_ms;
};

struct ktr_msg_rekey_t {
    uint32_t opaque0;
    std::array<uint8_t, 16> salt;
    std::array<uint8_t, 32> material;
};

struct ktr_msg_queued_t {
    uint16_t position;
};

struct ktr_msg_mute_talker_t {
    uint8_t audible;  // 0 muted, 1 unmuted
    uint32_t talker_entity_id;
};

struct ktr_msg_kicked_t {
    uint8_t reason;
    uint16_t text_len;
};

struct ktr_msg_shutdown_notice_t {
    uint32_t seconds;
};

struct ktr_msg_broadcast_t {
    uint16_t text_len;
};

[[nodiscard]] int ktr_msg_hello_encode(std::span<uint8_t> out, const ktr_msg_hello_t* msg);
// Bytes below 32 and 127 in the name become '_'; a gender of 3 or more becomes 0.
[[nodiscard]] int ktr_msg_hello_decode(std::span<const uint8_t> in, ktr_msg_hello_t* out);
[[nodiscard]] int ktr_msg_challenge_encode(std::span<uint8_t> out, const ktr_msg_challenge_t* msg);
[[nodiscard]] int ktr_msg_challenge_decode(std::span<const uint8_t> in, ktr_msg_challenge_t* out);
[[nodiscard]] int ktr_msg_auth_encode(std::span<uint8_t> out, const ktr_msg_auth_t* msg);
[[nodiscard]] int ktr_msg_auth_decode(std::span<const uint8_t> in, ktr_msg_auth_t* out);
[[nodiscard]] int ktr_msg_welcome_encode(std::span<uint8_t> out, const ktr_msg_welcome_t* msg);
// Fails for a spawn outside -2048..2047; an opaque_b6 of 3 or more becomes 0.
[[nodiscard]] int ktr_msg_welcome_decode(std::span<const uint8_t> in, ktr_msg_welcome_t* out);
[[nodiscard]] int ktr_msg_bye_encode(std::span<uint8_t> out, uint8_t reason, std::string_view text);
// Reports reason and text_len before looking at the text; a text needs a
// buffer of text_len + 1 bytes, else the decode fails.
[[nodiscard]] int ktr_msg_bye_decode(std::span<const uint8_t> in, ktr_msg_bye_t* out, std::span<char> text);
[[nodiscard]] int ktr_msg_ping_encode(std::span<uint8_t> out, const ktr_msg_ping_t* msg);
[[nodiscard]] int ktr_msg_ping_decode(std::span<const uint8_t> in, ktr_msg_ping_t* out);
[[nodiscard]] int ktr_msg_pong_encode(std::span<uint8_t> out, const ktr_msg_pong_t* msg);
[[nodiscard]] int ktr_msg_pong_decode(std::span<const uint8_t> in, ktr_msg_pong_t* out);
[[nodiscard]] int ktr_msg_rekey_encode(std::span<uint8_t> out, const ktr_msg_rekey_t* msg);
[[nodiscard]] int ktr_msg_rekey_decode(std::span<const uint8_t> in, ktr_msg_rekey_t* out);
[[nodiscard]] int ktr_msg_queued_encode(std::span<uint8_t> out, const ktr_msg_queued_t* msg);
[[nodiscard]] int ktr_msg_queued_decode(std::span<const uint8_t> in, ktr_msg_queued_t* out);
[[nodiscard]] int ktr_msg_mute_talker_encode(std::span<uint8_t> out, const ktr_msg_mute_talker_t* msg);
[[nodiscard]] int ktr_msg_mute_talker_decode(std::span<const uint8_t> in, ktr_msg_mute_talker_t* out);
[[nodiscard]] int ktr_msg_kicked_encode(std::span<uint8_t> out, uint8_t reason, std::string_view text);
// Copies min(text_len, text.size() - 1) bytes and NUL-terminates: long text is cut.
[[nodiscard]] int ktr_msg_kicked_decode(std::span<const uint8_t> in, ktr_msg_kicked_t* out, std::span<char> text);
[[nodiscard]] int ktr_msg_shutdown_notice_encode(std::span<uint8_t> out, const ktr_msg_shutdown_notice_t* msg);
[[nodiscard]] int ktr_msg_shutdown_notice_decode(std::span<const uint8_t> in, ktr_msg_shutdown_notice_t* out);
[[nodiscard]] int ktr_msg_broadcast_encode(std::span<uint8_t> out, std::string_view text);
[[nodiscard]] int ktr_msg_broadcast_decode(std::span<const uint8_t> in, ktr_msg_broadcast_t* out,
                                           std::span<char> text);
