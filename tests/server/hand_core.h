// The server core driven by hand, without sockets: packets in through a
// client played step by step (its identity, keys and counters), packets out
// into a list, time by the argument of the tick.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/handshake.h"
#include "net/identity.h"
#include "net/msg_control.h"
#include "net/packet.h"
#include "server/srv_core.h"

namespace ktr_test {


using bytes = std::vector<uint8_t>;

// One packet the core handed to its send callback, with the bytes copied so the record outlives
// the span it came in.
struct sent_t {
    uint32_t link;
    uint8_t channel;
    bool reliable;
    bytes packet;
};

// One disconnect the core asked for through its io callbacks, kept as the arguments came.
struct ended_t {
    uint32_t link;
    uint32_t data;
    bool now;
};

// The context behind both io callbacks. Entries are appended in call order, so later ones are
// newer, and last_of_type relies on that.
struct recorder_t {
    std::vector<sent_t> sent;
    std::vector<ended_t> ended;
};

// Copies the packet into the recorder and reports success (0) for every packet, so the core never
// sees a send fail.
inline int record_send(void* context, uint32_t link, uint8_t channel, bool reliable, std::span<const uint8_t> packet) {
    static_cast<recorder_t*>(context)->sent.push_back({link, channel, reliable, bytes(packet.begin(), packet.end())});
    return 0;
}

inline void record_disconnect(void* context, uint32_t link, uint32_t data, bool now) {
    static_cast<recorder_t*>(context)->ended.push_back({link, data, now});
}

// A client played by hand: its identity, keys and counters.
struct hand_client {
    // Public key plus a guarded secret key; link copies both when two links must share one
    // identity.
    ktr_client_identity_t identity;
    // Filled by ktr_auth_client_respond during handshake; send_authed signs with its keys, so it
    // needs handshake to have run first.
    ktr_auth_ctx_t auth;
    // Post-incremented by both send_prehs and send_authed, so pre-handshake and authed packets
    // share one sequence.
    uint32_t seq = 0;
    uint32_t link = 0;
    uint32_t conn = 0;
    uint32_t next_tick = 0;  // the next input command's number
};

class HandCore : public ::testing::Test {
public:
    void SetUp() override { make(4); }

    // Destroys any previous core before creating the next one. rec_ is not cleared here, so
    // records from an earlier core stay unless a caller clears them. The closing tick puts the
    // clock at 1000 ms.
    void make(int max_players, uint64_t seed = 11, bool peaceful = false) {
        srv_.reset();
        ktr_srv_config_t config{};
        config.max_players = max_players;
        config.seed = seed;
        config.rekey_interval_ms = 0;
        config.assets_dir = assets_.c_str();
        config.peaceful = peaceful;
        const ktr_srv_io_t io{&rec_, record_send, record_disconnect};
        // On failure the ASSERT returns from make, so the first tick is skipped.
        ASSERT_EQ(ktr_srv_create(&srv_, &config, &io), 0);
        tick(1000);
    }

    // Takes an absolute time, not a step: callers pass now_ + KTR_SRV_TICK_MS to advance.
    void tick(int64_t ms) {
        now_ = ms;
        ktr_srv_tick(srv_.get(), now_);
    }

    // A new link for a client: a fresh identity, or the one of `same_as`.
    hand_client* link(uint32_t link_id, const hand_client* same_as = nullptr) {
        // The unique_ptr keeps each client at a fixed address, so returned pointers stay valid as
        // clients_ grows.
        clients_.push_back(std::make_unique<hand_client>());
        hand_client* c = clients_.back().get();
        if (same_as) {
            c->identity.pk = same_as->identity.pk;
            // Both keys are opened through access guards for the copy, giving this link the same
            // secret key as same_as.
            c->identity.sk = ktr_guarded_alloc(KTR_ED25519_SK_BYTES);
            ktr_guarded_access from(same_as->identity.sk.get(), KTR_GUARDED_READONLY);
            ktr_guarded_access to(c->identity.sk.get(), KTR_GUARDED_READWRITE);
            std::memcpy(c->identity.sk.get(), same_as->identity.sk.get(), KTR_ED25519_SK_BYTES);
        } else {
            EXPECT_EQ(ktr_client_identity_generate(&c->identity), 0);
        }
        c->link = link_id;
        c->conn = ktr_srv_on_connect(srv_.get(), link_id);
        EXPECT_NE(c->conn, 0u);
        return c;
    }

    void send_prehs(hand_client* c, uint8_t type, const bytes& body, uint8_t channel = 0) {
        std::array<uint8_t, KTR_PACKET_MAX> out{};
        const int n = ktr_packet_build_prehs(out, type, c->seq++, body);
        ASSERT_GT(n, 0);
        // The core handles the packet inside this call; handshake reads the reply from rec_
        // straight after.
        ktr_srv_on_receive(srv_.get(), c->conn, channel, std::span<const uint8_t>(out.data(), static_cast<size_t>(n)));
    }

    void send_authed(hand_client* c, uint8_t type, const bytes& body, uint8_t channel = 0) {
        std::array<uint8_t, KTR_PACKET_MAX> out{};
        const int n = ktr_packet_build_authed(out, type, c->seq++, body, &c->auth.keys);
        ASSERT_GT(n, 0);
        ktr_srv_on_receive(srv_.get(), c->conn, channel, std::span<const uint8_t>(out.data(), static_cast<size_t>(n)));
    }

    void hello(hand_client* c, uint8_t version = KTR_PROTOCOL_VERSION) {
        ktr_msg_hello_t h{};
        h.protocol_version = version;
        h.identity_pk = c->identity.pk;
        h.name_len = 4;
        std::memcpy(h.name, "hand", 4);
        bytes body(64);
        // The 64-byte buffer is trimmed to the length the encoder reports.
        body.resize(static_cast<size_t>(ktr_msg_hello_encode(body, &h)));
        send_prehs(c, KTR_MSG_HELLO, body);
    }

    // Packets the server sent to a link, parsed.
    std::vector<ktr_packet_header_t> headers_to(uint32_t link_id) {
        std::vector<ktr_packet_header_t> out;
        for (const sent_t& s : rec_.sent) {
            ktr_packet_view_t v{};
            // Packets that fail to parse are left out silently.
            if (s.link == link_id && ktr_packet_parse(s.packet, &v) == 0) out.push_back(v.header);
        }
        return out;
    }

    const sent_t* last_of_type(uint32_t link_id, uint8_t type) {
        const sent_t* found = nullptr;
        for (const sent_t& s : rec_.sent)
            if (s.link == link_id && s.packet.size() > 1 && s.packet[1] == type) found = &s;
        return found;
    }

    // The reason byte of the last BYE to a link, or -1.
    int bye_reason(uint32_t link_id) {
        const sent_t* s = last_of_type(link_id, KTR_MSG_BYE);
        // Reads byte 8 of the raw packet as it stands.
        return s ? s->packet[8] : -1;
    }

    // HELLO, CHALLENGE, AUTH, WELCOME: the session is running.
    void handshake(hand_client* c) {
        hello(c);
        const sent_t* ch = last_of_type(c->link, KTR_MSG_CHALLENGE);
        ASSERT_NE(ch, nullptr);
        ktr_packet_view_t v{};
        ASSERT_EQ(ktr_packet_parse(ch->packet, &v), 0);
        ktr_msg_challenge_t challenge{};
        ASSERT_EQ(ktr_msg_challenge_decode(v.payload, &challenge), 0);
        ktr_msg_auth_t auth{};
        // Derives the session keys into c->auth from the server's challenge.
        ASSERT_EQ(ktr_auth_client_respond(&c->auth, &c->identity, &challenge, &auth), 0);
        bytes body(96);
        // An AUTH body is exactly 96 bytes; any other length fails the test here.
        ASSERT_EQ(ktr_msg_auth_encode(body, &auth), 96);
        send_prehs(c, KTR_MSG_AUTH, body);
        const sent_t* w = last_of_type(c->link, KTR_MSG_WELCOME);
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(ktr_packet_parse(w->packet, &v), 0);
        // The WELCOME must verify under the client's derived keys, so both sides agree on them.
        ASSERT_EQ(ktr_packet_verify(&v, &c->auth.keys), 0);
    }

    // Compiled assets under the build directory; make passes its c_str, so this string must
    // outlive the core.
    std::string assets_ = std::string(KTR_BUILD_DIR) + "/assets";
    recorder_t rec_;
    ktr_srv_ptr srv_;
    int64_t now_ = 0;
    std::vector<std::unique_ptr<hand_client>> clients_;
};

}  // namespace ktr_test
