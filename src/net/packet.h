// Packet framing and the message catalog. A packet is an 8-byte header
// (version 16, type, payload length, sequence number), the payload and a
// 16-byte trailer: zeros before the session exists, afterwards the first 16
// bytes of HMAC-SHA256 under the session packet key over header and payload.
// The catalog is one constexpr table of every message: code, direction,
// channel, payload sizes and how it travels; the framing code and the tests
// both read it.
#pragma once

#include <cstdint>
#include <span>

#include "net/crypto.h"
#include "base/wire_io.h"

inline constexpr uint8_t KTR_PROTOCOL_VERSION = 16;
inline constexpr size_t KTR_PACKET_HEADER_BYTES = 8;
inline constexpr size_t KTR_PACKET_TRAILER_BYTES = 16;
inline constexpr size_t KTR_PACKET_OVERHEAD = KTR_PACKET_HEADER_BYTES + KTR_PACKET_TRAILER_BYTES;
inline constexpr size_t KTR_AUTHED_PAYLOAD_MAX = 1200;  // what the client sends after the handshake
inline constexpr size_t KTR_PREHS_PAYLOAD_MAX = 1176;   // what the client sends before it
inline constexpr size_t KTR_INBOX_PAYLOAD_MAX = 1216;   // what a received message may carry to the game
inline constexpr size_t KTR_PACKET_MAX = KTR_INBOX_PAYLOAD_MAX + KTR_PACKET_OVERHEAD;
inline constexpr size_t KTR_EVENT_HEADER_BYTES = 11;
inline constexpr int KTR_CHANNEL_COUNT = 3;

enum ktr_msg_type_t : uint8_t {
    KTR_MSG_HELLO = 1,
    KTR_MSG_CHALLENGE = 2,
    KTR_MSG_AUTH = 3,
    KTR_MSG_WELCOME = 4,
    KTR_MSG_BYE = 5,
    KTR_MSG_PING = 6,
    KTR_MSG_PONG = 7,
    KTR_MSG_REKEY = 8,
    KTR_MSG_QUEUED = 9,
    KTR_MSG_INPUT_FRAME = 16,
    KTR_MSG_SNAPSHOT = 17,
    KTR_MSG_EVENT = 18,
    KTR_MSG_CHAT_SEND = 32,
    KTR_MSG_CHAT_RECV = 33,
    KTR_MSG_EMOTE = 34,
    KTR_MSG_INTERACT = 48,
    KTR_MSG_INV_MOVE = 49,
    KTR_MSG_INV_DROP = 50,
    KTR_MSG_INV_USE = 51,
    KTR_MSG_INV_SYNC = 52,
    KTR_MSG_NPC_TRADE_EXEC = 53,
    KTR_MSG_TRADE_OPEN = 64,
    KTR_MSG_TRADE_OFFER = 65,
    KTR_MSG_TRADE_OFFER_UPDATE = 66,
    KTR_MSG_TRADE_CONFIRM = 67,
    KTR_MSG_TRADE_CANCEL = 68,
    KTR_MSG_TRADE_RESULT = 69,
    KTR_MSG_BROADCAST = 80,
    KTR_MSG_SHUTDOWN_NOTICE = 81,
    KTR_MSG_KICKED = 82,
    KTR_MSG_MUTE_TALKER = 83,
    KTR_MSG_RESCUE_REPORT = 95,
    KTR_MSG_RUN_COMPLETE = 96,
    KTR_MSG_STATS_REQUEST = 97,
    KTR_MSG_STATS_RESPONSE = 98,
    KTR_MSG_PLAYERS_REQUEST = 99,
    KTR_MSG_PLAYERS_LIST = 100,
};

enum ktr_msg_direction_t : uint8_t {
    KTR_DIR_C2S = 1,
    KTR_DIR_S2C = 2,
    KTR_DIR_BOTH = 3,
};

enum ktr_msg_flags_t : uint8_t {
    KTR_MSGF_PREHS = 1 << 0,     // may travel with a zero trailer, before the session exists
    KTR_MSGF_INBOX = 1 << 1,     // the client hands it to the game
    KTR_MSGF_HANDLED = 1 << 2,   // the connection handles it itself
    KTR_MSGF_NO_CLIENT = 1 << 3, // a body in the protocol the client never sends
};

struct ktr_msg_info_t {
    uint8_t type;
    const char* name;
    uint8_t direction;       // ktr_msg_direction_t
    uint8_t channel;         // where the client sends it
    uint16_t min_payload;    // smallest body an encoder produces
    uint16_t max_payload;    // largest body an encoder produces
    uint8_t flags;           // ktr_msg_flags_t
};

inline constexpr ktr_msg_info_t k_msg_catalog[] = {
    {KTR_MSG_HELLO, "HELLO", KTR_DIR_C2S, 0, 35, 59, KTR_MSGF_PREHS},
    {KTR_MSG_CHALLENGE, "CHALLENGE", KTR_DIR_S2C, 0, 64, 64, KTR_MSGF_PREHS | KTR_MSGF_HANDLED},
    {KTR_MSG_AUTH, "AUTH", KTR_DIR_C2S, 0, 96, 96, KTR_MSGF_PREHS},
    {KTR_MSG_WELCOME, "WELCOME", KTR_DIR_S2C, 0, 34, 58, KTR_MSGF_HANDLED},
    {KTR_MSG_BYE, "BYE", KTR_DIR_BOTH, 0, 3, 515, KTR_MSGF_PREHS | KTR_MSGF_HANDLED},
    {KTR_MSG_PING, "PING", KTR_DIR_C2S, 0, 4, 4, 0},
    {KTR_MSG_PONG, "PONG", KTR_DIR_S2C, 0, 8, 8, KTR_MSGF_HANDLED},
    {KTR_MSG_REKEY, "REKEY", KTR_DIR_S2C, 0, 52, 52, KTR_MSGF_HANDLED},
    {KTR_MSG_QUEUED, "QUEUED", KTR_DIR_S2C, 0, 2, 2, KTR_MSGF_PREHS | KTR_MSGF_HANDLED},
    {KTR_MSG_INPUT_FRAME, "INPUT_FRAME", KTR_DIR_C2S, 1, 13, 49, 0},
    {KTR_MSG_SNAPSHOT, "SNAPSHOT", KTR_DIR_S2C, 0, 14, KTR_INBOX_PAYLOAD_MAX, KTR_MSGF_INBOX},
    {KTR_MSG_EVENT, "EVENT", KTR_DIR_S2C, 0, 11, KTR_INBOX_PAYLOAD_MAX, KTR_MSGF_INBOX},
    {KTR_MSG_CHAT_SEND, "CHAT_SEND", KTR_DIR_C2S, 0, 3, 259, 0},
    {KTR_MSG_CHAT_RECV, "CHAT_RECV", KTR_DIR_S2C, 0, 7, 263, KTR_MSGF_INBOX},
    {KTR_MSG_EMOTE, "EMOTE", KTR_DIR_BOTH, 0, 1, 5, KTR_MSGF_INBOX},
    {KTR_MSG_INTERACT, "INTERACT", KTR_DIR_C2S, 0, 5, 5, 0},
    {KTR_MSG_INV_MOVE, "INV_MOVE", KTR_DIR_C2S, 0, 6, 6, 0},
    {KTR_MSG_INV_DROP, "INV_DROP", KTR_DIR_C2S, 0, 3, 3, 0},
    {KTR_MSG_INV_USE, "INV_USE", KTR_DIR_C2S, 0, 4, 4, 0},
    {KTR_MSG_INV_SYNC, "INV_SYNC", KTR_DIR_S2C, 0, 110, 110, KTR_MSGF_INBOX},
    {KTR_MSG_NPC_TRADE_EXEC, "NPC_TRADE_EXEC", KTR_DIR_C2S, 0, 5, 5, 0},
    {KTR_MSG_TRADE_OPEN, "TRADE_OPEN", KTR_DIR_BOTH, 0, 4, 4, KTR_MSGF_INBOX},
    {KTR_MSG_TRADE_OFFER, "TRADE_OFFER", KTR_DIR_C2S, 0, 1, 17, 0},
    {KTR_MSG_TRADE_OFFER_UPDATE, "TRADE_OFFER_UPDATE", KTR_DIR_S2C, 0, 5, 53, KTR_MSGF_INBOX},
    {KTR_MSG_TRADE_CONFIRM, "TRADE_CONFIRM", KTR_DIR_C2S, 0, 1, 1, 0},
    {KTR_MSG_TRADE_CANCEL, "TRADE_CANCEL", KTR_DIR_BOTH, 0, 1, 1, KTR_MSGF_INBOX},
    {KTR_MSG_TRADE_RESULT, "TRADE_RESULT", KTR_DIR_S2C, 0, 1, 1, KTR_MSGF_INBOX},
    {KTR_MSG_BROADCAST, "BROADCAST", KTR_DIR_S2C, 0, 2, 258, KTR_MSGF_INBOX},
    {KTR_MSG_SHUTDOWN_NOTICE, "SHUTDOWN_NOTICE", KTR_DIR_S2C, 0, 4, 4, KTR_MSGF_INBOX},
    {KTR_MSG_KICKED, "KICKED", KTR_DIR_S2C, 0, 3, 259, KTR_MSGF_INBOX},
    {KTR_MSG_MUTE_TALKER, "MUTE_TALKER", KTR_DIR_C2S, 0, 5, 5, 0},
    {KTR_MSG_RESCUE_REPORT, "RESCUE_REPORT", KTR_DIR_C2S, 0, 0, 0, 0},
    // 66 fixed bytes and the player's row; up to five leaderboard rows before it.
    {KTR_MSG_RUN_COMPLETE, "RUN_COMPLETE", KTR_DIR_S2C, 0, 108, 510, KTR_MSGF_INBOX},
    {KTR_MSG_STATS_REQUEST, "STATS_REQUEST", KTR_DIR_C2S, 0, 0, 0, 0},
    {KTR_MSG_STATS_RESPONSE, "STATS_RESPONSE", KTR_DIR_S2C, 0, 64, 64, KTR_MSGF_INBOX},
    {KTR_MSG_PLAYERS_REQUEST, "PLAYERS_REQUEST", KTR_DIR_C2S, 0, 0, 0, 0},
    // 200 entries would not fit one packet; the packet limit is the real bound.
    {KTR_MSG_PLAYERS_LIST, "PLAYERS_LIST", KTR_DIR_S2C, 0, 2, KTR_INBOX_PAYLOAD_MAX, KTR_MSGF_INBOX},
};

// The catalog entry of a type code, or null for a code not in the protocol.
const ktr_msg_info_t* ktr_msg_info(uint8_t type);

struct ktr_packet_header_t {
    uint8_t version;
    uint8_t type;
    uint16_t payload_len;
    uint32_t seq;
};

// Prefixes the body of every EVENT; the aux fields are the server's.
struct ktr_event_record_header_t {
    uint32_t aux0;
    uint8_t kind;  // 1..24; the client ignores other kinds
    uint32_t aux1;
    uint16_t aux2;
};

// Cursor codecs: 0, or -1 (cursor failed) when the 8 or 11 bytes do not fit.
[[nodiscard]] int ktr_packet_header_encode(ktr_wire_writer_t* cursor, const ktr_packet_header_t* header);
[[nodiscard]] int ktr_packet_header_decode(ktr_wire_reader_t* cursor, ktr_packet_header_t* out);
[[nodiscard]] int ktr_event_record_encode_header(ktr_wire_writer_t* cursor, const ktr_event_record_header_t* header);
[[nodiscard]] int ktr_event_record_decode_header(ktr_wire_reader_t* cursor, ktr_event_record_header_t* out);

// A pre-handshake packet (zero trailer) into out: the packet's length, or -1
// when the payload exceeds 1176 bytes or out is too small.
[[nodiscard]] int ktr_packet_build_prehs(std::span<uint8_t> out, uint8_t type, uint32_t seq,
                                         std::span<const uint8_t> payload);
// An authenticated packet (HMAC trailer under the packet key, bytes 0..15 of
// keys): the packet's length, or -1 when the payload exceeds 1200 bytes, out
// is too small or the keys are missing.
[[nodiscard]] int ktr_packet_build_authed(std::span<uint8_t> out, uint8_t type, uint32_t seq,
                                          std::span<const uint8_t> payload, const ktr_session_keys_t* keys);

// A received packet, split. All spans point into the received bytes.
struct ktr_packet_view_t {
    ktr_packet_header_t header;
    std::span<const uint8_t> payload;
    std::span<const uint8_t> authed;  // header and payload: what the tag covers
    std::span<const uint8_t> tag;     // 16 bytes
};

// 0, or -1 for fewer than 24 bytes or a payload length that does not leave
// room for the trailer (bytes after the trailer are ignored). The version
// byte is not judged here: a wrong one ends the connection, which is the
// caller's decision.
[[nodiscard]] int ktr_packet_parse(std::span<const uint8_t> in, ktr_packet_view_t* out);
// 0 when the tag matches under the packet key, else -1.
[[nodiscard]] int ktr_packet_verify(const ktr_packet_view_t* view, const ktr_session_keys_t* keys);
