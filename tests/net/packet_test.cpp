// Packet framing: size limits, parsing of received packets, and the catalog.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "net/packet.h"

namespace {

using bytes = std::vector<uint8_t>;

// Every test has the crypto layer initialised and a fixed session key whose bytes are i * 7. The
// output buffer reaches 64 bytes past KTR_PACKET_MAX, so a refused build fails on the builder's
// own limits, not for lack of room.
class Packets : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ktr_client_crypto_init(), 0);
        std::array<uint8_t, 32> k{};
        for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i * 7);
        ASSERT_EQ(ktr_session_keys_set(&keys_, k), 0);
    }
    void TearDown() override { ktr_client_crypto_shutdown(); }
    ktr_session_keys_t keys_{};
    std::array<uint8_t, KTR_PACKET_MAX + 64> out_{};
};

TEST_F(Packets, SizeLimitsOfWhatTheClientSends) {
    const bytes p1200(1200, 1), p1201(1201, 1), p1176(1176, 2), p1177(1177, 2);
    // The overhead is 24 bytes. An authenticated packet holds at most 1200 payload bytes, 1224
    // bytes in all. A pre-handshake packet holds at most 1176, making 1200 in all.
    EXPECT_EQ(ktr_packet_build_authed(out_, KTR_MSG_CHAT_SEND, 0, p1200, &keys_), 1224);
    EXPECT_EQ(ktr_packet_build_authed(out_, KTR_MSG_CHAT_SEND, 0, p1201, &keys_), -1);
    EXPECT_EQ(ktr_packet_build_prehs(out_, KTR_MSG_HELLO, 0, p1176), 1200);
    EXPECT_EQ(ktr_packet_build_prehs(out_, KTR_MSG_HELLO, 0, p1177), -1);
    // An output too small, or no keys, builds nothing.
    EXPECT_EQ(ktr_packet_build_prehs(std::span<uint8_t>(out_.data(), 23), KTR_MSG_BYE, 0, {}), -1);
    // Like the 23-byte output, one short of the 24 bytes an empty packet needs, a null key pointer
    // returns -1. So do zero-initialised keys, which hold no key block.
    EXPECT_EQ(ktr_packet_build_authed(out_, KTR_MSG_PING, 0, p1200, nullptr), -1);
    ktr_session_keys_t none{};
    EXPECT_EQ(ktr_packet_build_authed(out_, KTR_MSG_PING, 0, p1200, &none), -1);
}

TEST_F(Packets, PreHandshakePacketsCarryAZeroTrailer) {
    const bytes payload = {9, 8, 7};
    const int n = ktr_packet_build_prehs(out_, KTR_MSG_BYE, 7, payload);
    ASSERT_EQ(n, 27);
    // The header as built is a version byte, a type byte and the payload length in two bytes, low
    // byte first. The sequence follows in four bytes, low byte first, here 7, and then the
    // payload.
    const bytes expected = {0x10, 0x05, 0x03, 0x00, 0x07, 0x00, 0x00, 0x00, 9, 8, 7};
    EXPECT_EQ(bytes(out_.begin(), out_.begin() + 11), expected);
    // The 16 trailer bytes after header and payload are all zero, where an authenticated packet
    // carries its tag.
    EXPECT_TRUE(std::all_of(out_.begin() + 11, out_.begin() + n, [](uint8_t b) { return b == 0; }));
}

TEST_F(Packets, ParsingChecksLengthsOnly) {
    struct parse_case {
        const char* what;
        bytes packet;
        int expected;
    };
    // Builds an 8-byte header with version 0x10, type 17, the given payload length and sequence 1,
    // followed by body_bytes filler bytes. Parsing needs the body to hold the payload plus a
    // 16-byte trailer.
    auto packet = [](uint16_t payload_len, size_t body_bytes) {
        bytes b = {0x10, 17, static_cast<uint8_t>(payload_len), static_cast<uint8_t>(payload_len >> 8), 1, 0, 0, 0};
        b.resize(8 + body_bytes, 0xAB);
        return b;
    };
    // Each case turns on whether the body holds payload_len + 16 bytes: payload 0 needs 16,
    // payload 10 needs 26, and 0xFFFF can never fit in 100. Extra bytes past the trailer are not
    // refused.
    const parse_case cases[] = {
        {"24 bytes with an empty payload", packet(0, 16), 0},
        {"23 bytes", packet(0, 15), -1},
        {"payload 10 with a whole trailer", packet(10, 26), 0},
        {"payload 10 with 15 trailer bytes", packet(10, 25), -1},
        {"bytes after the trailer are ignored", packet(10, 40), 0},
        {"payload length beyond the packet", packet(0xFFFF, 100), -1},
        {"empty", {}, -1},
    };
    for (const parse_case& c : cases) {
        ktr_packet_view_t view{};
        EXPECT_EQ(ktr_packet_parse(c.packet, &view), c.expected) << c.what;
        if (c.expected == 0) {
            // On success the view splits the packet into three parts: the payload, the 16-byte
            // tag, and the authenticated span of header plus payload.
            EXPECT_EQ(view.payload.size(), view.header.payload_len) << c.what;
            EXPECT_EQ(view.tag.size(), 16u) << c.what;
            EXPECT_EQ(view.authed.size(), 8u + view.header.payload_len) << c.what;
        }
    }
    // A wrong version still parses: ending the connection is the caller's call.
    bytes v17 = packet(0, 16);
    // Only the version byte changes, yet parse still returns 0 and reports the version as given.
    v17[0] = 17;
    ktr_packet_view_t view{};
    ASSERT_EQ(ktr_packet_parse(v17, &view), 0);
    EXPECT_EQ(view.header.version, 17);
}

TEST_F(Packets, AuthenticatedPacketRoundTrip) {
    const bytes payload = {1, 2, 3, 4};
    // Sequence 0xFFFFFFFF must come back unchanged through the four-byte field.
    const int n = ktr_packet_build_authed(out_, KTR_MSG_INTERACT, 0xFFFFFFFF, payload, &keys_);
    ASSERT_EQ(n, 28);
    ktr_packet_view_t view{};
    ASSERT_EQ(ktr_packet_parse(std::span<const uint8_t>(out_.data(), static_cast<size_t>(n)), &view), 0);
    EXPECT_EQ(view.header.version, KTR_PROTOCOL_VERSION);
    EXPECT_EQ(view.header.type, KTR_MSG_INTERACT);
    EXPECT_EQ(view.header.seq, 0xFFFFFFFFu);
    EXPECT_EQ(bytes(view.payload.begin(), view.payload.end()), payload);
    EXPECT_EQ(ktr_packet_verify(&view, &keys_), 0);
    // A pre-handshake packet never passes as an authenticated one.
    const int m = ktr_packet_build_prehs(out_, KTR_MSG_INTERACT, 0xFFFFFFFF, payload);
    ASSERT_EQ(ktr_packet_parse(std::span<const uint8_t>(out_.data(), static_cast<size_t>(m)), &view), 0);
    // Its all-zero trailer does not match the tag the keys give, so verify refuses it.
    EXPECT_EQ(ktr_packet_verify(&view, &keys_), -1);
}

TEST(Catalog, CodesAreUniqueAndRolesMatchTheClient) {
    std::set<uint8_t> codes, inbox, handled;
    // Each catalog entry must have a unique type and be the entry ktr_msg_info finds for that
    // type. Its payload range must fit the inbox limit.
    for (const ktr_msg_info_t& m : k_msg_catalog) {
        EXPECT_TRUE(codes.insert(m.type).second) << m.name;
        EXPECT_EQ(ktr_msg_info(m.type), &m) << m.name;
        EXPECT_LE(m.min_payload, m.max_payload) << m.name;
        EXPECT_LE(m.max_payload, KTR_INBOX_PAYLOAD_MAX) << m.name;
        if (m.flags & KTR_MSGF_INBOX) inbox.insert(m.type);
        if (m.flags & KTR_MSGF_HANDLED) handled.insert(m.type);
        // What the client sends fits its own limits.
        if (m.direction & KTR_DIR_C2S && !(m.flags & KTR_MSGF_NO_CLIENT)) {
            // Entries the client sends must fit the pre-handshake or the authenticated payload
            // limit, chosen by their PREHS flag. Entries flagged NO_CLIENT are exempt.
            EXPECT_LE(m.max_payload, (m.flags & KTR_MSGF_PREHS) ? KTR_PREHS_PAYLOAD_MAX : KTR_AUTHED_PAYLOAD_MAX)
                << m.name;
        }
        // INPUT_FRAME alone travels on channel 1, and every other entry uses channel 0.
        EXPECT_EQ(m.channel, m.type == KTR_MSG_INPUT_FRAME ? 1 : 0) << m.name;
    }
    EXPECT_EQ(inbox, (std::set<uint8_t>{17, 18, 33, 34, 52, 64, 66, 68, 69, 80, 81, 82, 96, 98, 100}));
    EXPECT_EQ(handled, (std::set<uint8_t>{2, 4, 5, 7, 8, 9}));
    // Codes with no catalog entry give a null pointer.
    for (uint8_t unused : {0, 10, 15, 19, 35, 101, 255}) EXPECT_EQ(ktr_msg_info(unused), nullptr) << int(unused);
}

TEST(EventHeader, UnknownKindsStillDecode) {
    // Eleven bytes, with the kind in byte 4, 25 here, and aux2 coming out as 3. Decoding does not
    // reject a kind it does not know.
    const bytes in = {1, 0, 0, 0, 25, 2, 0, 0, 0, 3, 0};
    ktr_wire_reader_t r = ktr_wire_reader(in);
    ktr_event_record_header_t h{};
    ASSERT_EQ(ktr_event_record_decode_header(&r, &h), 0);
    EXPECT_EQ(h.kind, 25);
    EXPECT_EQ(h.aux2, 3);
    // The same bytes cut to 10 are one short of a whole header, so decoding returns -1.
    ktr_wire_reader_t short_r = ktr_wire_reader(std::span<const uint8_t>(in.data(), 10));
    EXPECT_EQ(ktr_event_record_decode_header(&short_r, &h), -1);
}

}  // namespace
