// The session layer end to end: the server host and real network clients in
// one process over ENet on loopback, with a hand-driven clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "loopback.h"
#include "net/msg_inventory.h"

namespace {

using ktr_test::Loopback;
using ktr_test::test_player;
using bytes = std::vector<uint8_t>;

// Builds a BYE body by hand: the reason byte, a 16-bit text length with the low byte first, then
// text_len 'x' bytes. For example (REFUSED, 64) gives 67 bytes with b[1] = 64 and b[2] = 0.
// Nothing here limits the length, so tests can build texts that decoders reject.
bytes bye_body(uint8_t reason, size_t text_len) {
    bytes b(3 + text_len, 'x');
    b[0] = reason;
    b[1] = static_cast<uint8_t>(text_len);
    b[2] = static_cast<uint8_t>(text_len >> 8);
    return b;
}

// Encodes a fixed WELCOME (id 99, name "eve"). The clamp to 2047 lets the encoder accept it, and
// afterwards the real spawn_x is written low byte first into bytes 22 and 23. For 2048 those bytes
// become 0x00 and 0x08.
bytes welcome_body(int16_t spawn_x) {
    ktr_msg_welcome_t w{};
    w.self_entity_id = 99;
    w.name_len = 3;
    std::memcpy(w.name, "eve", 3);
    w.spawn_x = std::min<int16_t>(spawn_x, 2047);
    bytes b(64);
    const int n = ktr_msg_welcome_encode(b, &w);
    // The encoder's return value is the encoded length, so the 64-byte buffer is cut down to it.
    b.resize(static_cast<size_t>(n));
    if (spawn_x > 2047) {  // out of the wire's range: the encoder refuses it, so patch the bytes
        b[19 + 3] = static_cast<uint8_t>(spawn_x);
        b[20 + 3] = static_cast<uint8_t>(spawn_x >> 8);
    }
    return b;
}

// The buffer is exactly 2 bytes plus the text, for example 4 bytes for "hi", and the encoder must
// fill it completely.
bytes broadcast_body(const std::string& text) {
    bytes b(2 + text.size());
    EXPECT_EQ(ktr_msg_broadcast_encode(b, text), static_cast<int>(b.size()));
    return b;
}

// On a failed decode this returns "?", so a comparison fails with a readable value. The 257-byte
// buffer holds the longest text plus its terminator.
std::string broadcast_text(const bytes& payload) {
    ktr_msg_broadcast_t m{};
    std::array<char, 257> text{};
    return ktr_msg_broadcast_decode(payload, &m, text) == 0 ? std::string(text.data()) : std::string("?");
}

// ---- the handshake ------------------------------------------------------------

TEST_F(Loopback, HandshakeReachesConnectedWithWelcomeInventoryAndTimeSync) {
    start_server();
    // alice is the only player, so her name comes back unchanged at 5 bytes.
    test_player* p = join("alice");
    ktr_net_client_t* c = p->client.get();
    const ktr_msg_welcome_t* w = ktr_net_client_welcome(c);
    ASSERT_NE(w, nullptr);
    EXPECT_NE(w->self_entity_id, 0u);
    EXPECT_NE(w->voice_session_id, 0u);
    EXPECT_EQ(w->zone, 0);
    std::array<char, 25> name{};
    EXPECT_EQ(ktr_net_client_welcome_name(c, name), 5u);
    EXPECT_STREQ(name.data(), "alice");
    // The spawn is one of the prison's player spawns.
    bool on_spawn = false;
    // Looks through every object in zone 0's map for a player spawn at exactly the WELCOME's
    // coordinates.
    for (const ktr_kmap_object_t& o : ktr_kmap_objects(&core()->zones[0].world->map))
        on_spawn = on_spawn || (o.kind == KTR_MAPOBJ_PLAYER_SPAWN && o.x == w->spawn_x && o.y == w->spawn_y);
    EXPECT_TRUE(on_spawn) << w->spawn_x << "," << w->spawn_y;

    const ktr_srv_session_t* s = session_in(KTR_SRV_PLAYING);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->player.entity_id, w->self_entity_id);
    EXPECT_TRUE(log_has("'alice' joined"));
    // The handshake took HELLO 0 and AUTH 1; the first PING is 2.
    settle();
    // settle lets the server read the first PING, numbered 2 on channel 0.
    EXPECT_EQ(s->in.last_seq0, 2);

    // INV_SYNC waits for the lobby: an empty 6 x 4 grid.
    const auto syncs = drain_type(p, KTR_MSG_INV_SYNC);
    // Exactly one INV_SYNC arrives after the handshake.
    ASSERT_EQ(syncs.size(), 1u);
    ktr_msg_inv_sync_t inv{};
    ASSERT_EQ(ktr_msg_inv_sync_decode(syncs[0], &inv), 0);
    EXPECT_EQ(inv.width, 6);
    EXPECT_EQ(inv.height, 4);
    EXPECT_EQ(inv.occupancy, 0u);

    // The first PING went out with WELCOME and its PONG is on the server's
    // timeline (milliseconds since the server started), so with no time
    // passing the offset is exactly minus the clock reading at the start.
    EXPECT_EQ(c->time_sync.count, 1);
    // Because the fake clock has not moved, the single time-sync sample gives an offset of exactly
    // minus clock_origin.
    EXPECT_EQ(ktr_net_client_server_offset_ms(c), static_cast<int32_t>(-server_->clock_origin));
}

// A raw ENet client asks for only two channels. The server must drop it and leave no session
// behind.
TEST_F(Loopback, PeersWithFewerThanThreeChannelsAreRefused) {
    start_server();
    ktr_enet_library enet;
    ktr_enet_host_ptr host(enet_host_create(nullptr, 1, 2, 0, 0));
    ASSERT_TRUE(host);
    ENetAddress address{};
    ASSERT_EQ(enet_address_set_host_ip(&address, "127.0.0.1"), 0);
    address.port = server_->port;
    ASSERT_NE(enet_host_connect(host.get(), &address, 2, 0), nullptr);
    bool refused = false;
    // Runs up to 2000 rounds; in each, the server is serviced once and then the client host is
    // drained with 1 ms waits until a DISCONNECT is seen.
    for (int i = 0; i < 2000 && !refused; ++i) {
        ktr_srv_host_service(server_.get());
        ENetEvent ev{};
        while (enet_host_service(host.get(), &ev, 1) > 0) refused = refused || ev.type == ENET_EVENT_TYPE_DISCONNECT;
    }
    EXPECT_TRUE(refused);
    // Every session slot must be back to FREE, including the one the refused peer briefly used.
    for (const ktr_srv_session_t& s : core()->sessions) EXPECT_EQ(s.state, KTR_SRV_FREE);
}

TEST_F(Loopback, FullServerQueuesWithoutTimeLimitThenAdmitsWhenASlotFrees) {
    // With room for one player, the second connection is queued at position 1.
    start_server(1);
    test_player* a = join("first");
    test_player* b = connect("second");
    ASSERT_TRUE(wait_state(b, KTR_NET_QUEUED));
    const ktr_srv_session_t* queued = session_in(KTR_SRV_QUEUED);
    ASSERT_NE(queued, nullptr);
    EXPECT_EQ(queued->queue_position, 1);
    // A minute passes: the queued client has no timeout, the player keeps pinging.
    for (int i = 0; i < 60; ++i) {
        advance(1000);
        settle(3);
    }
    EXPECT_EQ(ktr_net_client_state(b->client.get()), KTR_NET_QUEUED);
    EXPECT_EQ(ktr_net_client_state(a->client.get()), KTR_NET_CONNECTED);

    // A's BYE frees the only slot, so the queued client is admitted and goes on to CONNECTED.
    ktr_net_client_disconnect(a->client.get(), KTR_BYE_NORMAL);
    ASSERT_TRUE(wait_state(b, KTR_NET_CONNECTED));
    EXPECT_TRUE(log_has("admitted from the queue"));
    EXPECT_TRUE(log_has("'first' left (bye 0)"));
}

TEST_F(Loopback, AQueuedClientThatIsChallengedHasTheHandshakeLimitAgain) {
    start_server(1);
    test_player* a = join("first");
    // The hold is set before B connects, so once B is admitted the server stops right after
    // accepting its AUTH.
    ktr_srv_test_hold(core(), KTR_SRV_HOLD_AFTER_AUTH);
    test_player* b = connect("second");
    ASSERT_TRUE(wait_state(b, KTR_NET_QUEUED));
    for (int i = 0; i < 30; ++i) {  // the queue has no limit; the player keeps pinging
        advance(1000);
        settle(3);
    }
    ASSERT_EQ(ktr_net_client_state(a->client.get()), KTR_NET_CONNECTED);
    ktr_net_client_disconnect(a->client.get(), KTR_BYE_NORMAL);
    // Admitted, challenged, AUTH accepted, and then the server stalls.
    ASSERT_TRUE(pump_until([&] { return session_in(KTR_SRV_AUTH_HELD) != nullptr; }));
    EXPECT_EQ(ktr_net_client_state(b->client.get()), KTR_NET_HANDSHAKE);
    // The 30 seconds spent in the queue do not count. At exactly the limit after admission the
    // client still waits, and one more millisecond fails it.
    advance(KTR_HANDSHAKE_TIMEOUT_MS);
    settle(5);
    EXPECT_EQ(ktr_net_client_state(b->client.get()), KTR_NET_HANDSHAKE);
    advance(1);
    ASSERT_TRUE(wait_state(b, KTR_NET_FAILED));
    // A handshake that times out is reported as CONNECTION_LOST, not as HANDSHAKE_FAILED.
    EXPECT_EQ(ktr_net_client_disconnect_reason(b->client.get()), KTR_BYE_CONNECTION_LOST);
}

// ---- refusals the client must act on ---------------------------------------------

struct refusal_case {
    const char* what;
    ktr_srv_hold_t hold;    // where the server stops the handshake
    uint8_t server_state;   // the session state to reach before the action
    // The callable receives the server and the held session's connection id.
    std::function<void(ktr_srv_t*, uint32_t)> act;
    uint8_t reason;         // the client's disconnect reason
};

TEST_F(Loopback, EverySessionRefusalEndsTheClientWithItsReason) {
    // In each case the action happens while the server is held, so the client sees exactly the
    // crafted packet at that point of the handshake or session.
    const refusal_case cases[] = {
        {"second CHALLENGE after AUTH", KTR_SRV_HOLD_AFTER_AUTH, KTR_SRV_AUTH_HELD,
         [](ktr_srv_t* srv, uint32_t conn) {
             const bytes challenge(64, 7);
             ASSERT_EQ(ktr_srv_test_send(srv, conn, KTR_MSG_CHALLENGE, 0, true, challenge), 0);
         },
         KTR_BYE_HANDSHAKE_FAILED},
        {"CHALLENGE with a sequence number that is not newer", KTR_SRV_HOLD_SILENT, KTR_SRV_HELLO_HELD,
         [](ktr_srv_t* srv, uint32_t conn) {
             const bytes challenge(64, 7);
             ktr_srv_raw_t raw{};
             raw.type = KTR_MSG_CHALLENGE;
             // 0x80000000 is half the sequence space away from 0, which counts as older rather
             // than newer.
             raw.seq = 0x80000000u;  // half the number space away counts as older
             raw.tag = KTR_SRV_TAG_ZERO;
             raw.payload = challenge;
             ASSERT_EQ(ktr_srv_test_send_raw(srv, conn, &raw), 0);
         },
         KTR_BYE_HANDSHAKE_FAILED},
        {"WELCOME numbered like the CHALLENGE before it", KTR_SRV_HOLD_AFTER_AUTH, KTR_SRV_AUTH_HELD,
         [](ktr_srv_t* srv, uint32_t conn) {
             const bytes body = welcome_body(100);
             ktr_srv_raw_t raw{};
             raw.type = KTR_MSG_WELCOME;
             // The CHALLENGE used sequence 0, so a WELCOME also numbered 0 is not newer and is
             // refused.
             raw.seq = 0;
             raw.payload = body;
             ASSERT_EQ(ktr_srv_test_send_raw(srv, conn, &raw), 0);
         },
         KTR_BYE_HANDSHAKE_FAILED},
        {"WELCOME with a bad tag", KTR_SRV_HOLD_AFTER_AUTH, KTR_SRV_AUTH_HELD,
         [](ktr_srv_t* srv, uint32_t conn) {
             const bytes body = welcome_body(100);
             ktr_srv_raw_t raw{};
             raw.type = KTR_MSG_WELCOME;
             raw.seq = 1;
             raw.tag = KTR_SRV_TAG_INVALID;
             raw.payload = body;
             ASSERT_EQ(ktr_srv_test_send_raw(srv, conn, &raw), 0);
         },
         KTR_BYE_HANDSHAKE_FAILED},
        {"WELCOME that does not decode (spawn 2048)", KTR_SRV_HOLD_AFTER_AUTH, KTR_SRV_AUTH_HELD,
         [](ktr_srv_t* srv, uint32_t conn) {
             // The patched spawn_x of 2048 is out of range, so the client cannot decode the
             // WELCOME.
             const bytes body = welcome_body(2048);
             ktr_srv_raw_t raw{};
             raw.type = KTR_MSG_WELCOME;
             raw.seq = 1;
             raw.payload = body;
             ASSERT_EQ(ktr_srv_test_send_raw(srv, conn, &raw), 0);
         },
         KTR_BYE_HANDSHAKE_FAILED},
        {"wrong header version during the handshake", KTR_SRV_HOLD_SILENT, KTR_SRV_HELLO_HELD,
         [](ktr_srv_t* srv, uint32_t conn) {
             const bytes body(2, 0);
             ktr_srv_raw_t raw{};
             // Any version other than the expected one ends the handshake with WRONG_VERSION
             // rather than a general failure.
             raw.version = 15;
             raw.type = KTR_MSG_QUEUED;
             raw.tag = KTR_SRV_TAG_ZERO;
             raw.payload = body;
             ASSERT_EQ(ktr_srv_test_send_raw(srv, conn, &raw), 0);
         },
         KTR_BYE_WRONG_VERSION},
        {"wrong header version in the session", KTR_SRV_HOLD_NONE, KTR_SRV_PLAYING,
         [](ktr_srv_t* srv, uint32_t conn) {
             const bytes body = broadcast_body("hi");
             ktr_srv_raw_t raw{};
             raw.version = 17;
             raw.type = KTR_MSG_BROADCAST;
             // The sequence 1000 is well ahead of the server's own counter, so only the version is
             // wrong.
             raw.seq = 1000;
             raw.payload = body;
             ASSERT_EQ(ktr_srv_test_send_raw(srv, conn, &raw), 0);
         },
         KTR_BYE_WRONG_VERSION},
        {"BYE during the handshake keeps its reason", KTR_SRV_HOLD_SILENT, KTR_SRV_HELLO_HELD,
         [](ktr_srv_t* srv, uint32_t conn) { ASSERT_EQ(ktr_srv_bye(srv, conn, KTR_BYE_REFUSED, "banned"), 0); },
         KTR_BYE_REFUSED},
        {"BYE during the handshake with a text too long to decode", KTR_SRV_HOLD_SILENT, KTR_SRV_HELLO_HELD,
         [](ktr_srv_t* srv, uint32_t conn) {
             // A 64-byte text cannot be decoded during the handshake, so the client drops the
             // REFUSED reason and reports HANDSHAKE_FAILED.
             ASSERT_EQ(ktr_srv_test_send(srv, conn, KTR_MSG_BYE, 0, true, bye_body(KTR_BYE_REFUSED, 64)), 0);
         },
         KTR_BYE_HANDSHAKE_FAILED},
        {"BYE in the session keeps its reason", KTR_SRV_HOLD_NONE, KTR_SRV_PLAYING,
         [](ktr_srv_t* srv, uint32_t conn) { ASSERT_EQ(ktr_srv_bye(srv, conn, KTR_BYE_IDLE, "idle"), 0); },
         KTR_BYE_IDLE},
        {"BYE in the session with a text that does not fit: the first byte counts", KTR_SRV_HOLD_NONE,
         KTR_SRV_PLAYING,
         [](ktr_srv_t* srv, uint32_t conn) {
             // In a session, a 100-byte text that does not fit still ends the client with the
             // reason byte, SHUTDOWN.
             ASSERT_EQ(ktr_srv_test_send(srv, conn, KTR_MSG_BYE, 0, true, bye_body(KTR_BYE_SHUTDOWN, 100)), 0);
         },
         KTR_BYE_SHUTDOWN},
        {"BYE in the session shorter than 3 bytes", KTR_SRV_HOLD_NONE, KTR_SRV_PLAYING,
         [](ktr_srv_t* srv, uint32_t conn) {
             // Two bytes cannot hold the reason and the length, so even the reason is not trusted.
             ASSERT_EQ(ktr_srv_test_send(srv, conn, KTR_MSG_BYE, 0, true, bytes{KTR_BYE_SHUTDOWN, 0}), 0);
         },
         KTR_BYE_HANDSHAKE_FAILED},
    };
    start_server();
    // All cases share one server, so each one starts from an empty server.
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.what);
        // The hold must be in place before connect, or the handshake would run past the point the
        // case needs.
        ktr_srv_test_hold(core(), c.hold);
        test_player* p = connect("victim");
        ASSERT_TRUE(pump_until([&] { return session_in(c.server_state) != nullptr; }));
        if (c.server_state == KTR_SRV_PLAYING) {
            ASSERT_TRUE(wait_state(p, KTR_NET_CONNECTED));
        }
        if (c.server_state == KTR_SRV_AUTH_HELD) {
            EXPECT_EQ(p->client->auth_state, KTR_AUTH_AUTH_SENT);
        }
        c.act(core(), session_in(c.server_state)->conn);
        ASSERT_TRUE(wait_state(p, KTR_NET_FAILED));
        EXPECT_EQ(ktr_net_client_disconnect_reason(p->client.get()), c.reason);
        // Dropping the players destroys the client. Any session the server still holds is then
        // disconnected by hand, so that the next case's session_in finds only the new victim.
        players_.clear();
        settle(5);
        for (ktr_srv_session_t& s : core()->sessions)
            if (s.state != KTR_SRV_FREE) ktr_srv_on_disconnect(core(), s.conn);
    }
}

TEST_F(Loopback, HandshakeTimesOutFiveSecondsAfterHello) {
    start_server();
    ktr_srv_test_hold(core(), KTR_SRV_HOLD_SILENT);
    test_player* p = connect("patient");
    ASSERT_TRUE(pump_until([&] { return session_in(KTR_SRV_HELLO_HELD) != nullptr; }));
    // The limit is measured from the client's own HELLO send time, not from when the test started.
    const int64_t hello_ms = p->client->hello_sent_ms;
    // Moves the fake clock to exactly hello_ms plus the limit. For example, with hello_ms equal to
    // clock_.ms this advances by the limit alone.
    advance(hello_ms + KTR_HANDSHAKE_TIMEOUT_MS - clock_.ms);
    settle(5);
    EXPECT_EQ(ktr_net_client_state(p->client.get()), KTR_NET_HANDSHAKE) << "5000 ms is not over the limit";
    advance(1);
    ASSERT_TRUE(wait_state(p, KTR_NET_FAILED));
    EXPECT_EQ(ktr_net_client_disconnect_reason(p->client.get()), KTR_BYE_CONNECTION_LOST);
}

TEST_F(Loopback, HeldHandshakesGoOnWhenReleased) {
    start_server();
    // Each hold point stops a fresh connection, which must then finish its handshake once
    // released.
    for (ktr_srv_hold_t hold : {KTR_SRV_HOLD_SILENT, KTR_SRV_HOLD_QUEUED, KTR_SRV_HOLD_AFTER_AUTH}) {
        SCOPED_TRACE(static_cast<int>(hold));
        ktr_srv_test_hold(core(), hold);
        test_player* p = connect("held");
        const uint8_t held_state = hold == KTR_SRV_HOLD_SILENT   ? KTR_SRV_HELLO_HELD
                                   : hold == KTR_SRV_HOLD_QUEUED ? KTR_SRV_QUEUED
                                                                 : KTR_SRV_AUTH_HELD;
        ASSERT_TRUE(pump_until([&] { return session_in(held_state) != nullptr; }));
        if (hold == KTR_SRV_HOLD_QUEUED) {
            // A queued client waits without a time limit.
            ASSERT_TRUE(wait_state(p, KTR_NET_QUEUED));
            // A minute on the fake clock, with no timeout for a queued client.
            advance(60000);
            settle(5);
            EXPECT_EQ(ktr_net_client_state(p->client.get()), KTR_NET_QUEUED);
        }
        // The hold is cleared first so that no hold applies as the released session goes on.
        ktr_srv_test_hold(core(), KTR_SRV_HOLD_NONE);
        ASSERT_EQ(ktr_srv_test_release(core(), session_in(held_state)->conn), 0);
        EXPECT_TRUE(wait_state(p, KTR_NET_CONNECTED));
        // Drops the client before the next hold; settle(5) lets the server see the departure.
        players_.clear();
        settle(5);
    }
}

// ---- session maintenance -------------------------------------------------------------

TEST_F(Loopback, PingIsAnsweredAndAPongWithTheWrongEchoIsIgnored) {
    start_server();
    test_player* p = join("pinger");
    ktr_net_client_t* c = p->client.get();
    settle();
    // The first sample comes from the PING sent with WELCOME.
    ASSERT_EQ(c->time_sync.count, 1);
    // A PING a second later, answered on the server's timeline.
    advance(1000);
    // After one second the client sends its next PING on its own, and the answer is the second
    // sample.
    ASSERT_TRUE(pump_until([&] { return c->time_sync.count == 2; }));
    EXPECT_EQ(ktr_net_client_server_offset_ms(c), static_cast<int32_t>(-server_->clock_origin));
    // A PONG that echoes something else is not a sample.
    advance(1000);
    pump_once();  // the client's PING is out
    ASSERT_TRUE(c->ping_outstanding);
    std::array<uint8_t, 8> body{};
    // Echoes a time one millisecond off the outstanding PING and claims server time 5; the client
    // must not take it as a sample.
    const ktr_msg_pong_t wrong{c->ping_outstanding_ms + 1, 5};
    ASSERT_EQ(ktr_msg_pong_encode(body, &wrong), 8);
    const ktr_srv_session_t* s = ktr_srv_session(core(), conn_of(p));
    // Sent ahead of the server's own answer, on channel 0.
    ASSERT_EQ(ktr_srv_test_send(core(), s->conn, KTR_MSG_PONG, 0, true, body), 0);
    // The count reaches 3 only through the real PONG. The offset stays at minus clock_origin,
    // which shows the claimed time 5 was never used.
    ASSERT_TRUE(pump_until([&] { return c->time_sync.count == 3; }));
    EXPECT_EQ(ktr_net_client_server_offset_ms(c), static_cast<int32_t>(-server_->clock_origin));
}

TEST_F(Loopback, RekeyWorksBothWaysWithTrafficBeforeAndAfter) {
    start_server();
    test_player* p = join("rekeyed");
    ktr_net_client_t* c = p->client.get();
    const uint32_t conn = conn_of(p);
    const ktr_srv_session_t* s = ktr_srv_session(core(), conn);
    settle();
    (void)drain_type(p, KTR_MSG_INV_SYNC);

    // Before: input frames and a broadcast.
    const ktr_input_command_t cmd{0, 100, 0, 0, 0, 0, 0};
    ASSERT_EQ(ktr_net_client_send_input(c, std::span(&cmd, 1)), 0);
    ASSERT_EQ(ktr_srv_broadcast(core(), "before"), 1);
    // Waits until the server has queued the input and the client holds exactly the one broadcast.
    ASSERT_TRUE(pump_until([&] { return s->player.has_queued && ktr_net_client_pending(c) == 1; }));
    EXPECT_EQ(broadcast_text(drain_type(p, KTR_MSG_BROADCAST).at(0)), "before");
    std::array<uint8_t, 16> voice_before{}, voice_after{};
    ASSERT_EQ(ktr_net_client_voice_key(c, voice_before), 0);

    // A PING leaves under the old keys; the REKEY crosses it.
    advance(1000);
    // Records the sample count so the PONG that crosses the REKEY can be seen arriving.
    const uint8_t samples = c->time_sync.count;
    // One pump sends the PING that came due after the second passed, still under the old keys.
    pump_once();
    ASSERT_TRUE(c->ping_outstanding);
    ASSERT_EQ(ktr_srv_rekey(core(), conn), 0);
    // An input frame the client sends before it has read the REKEY.
    const ktr_input_command_t cmd1{1, 100, 0, 0, 0, 0, 0};
    // This frame is sealed with the old keys, and the server must still accept it during the
    // grace.
    ASSERT_EQ(ktr_net_client_send_input(c, std::span(&cmd1, 1)), 0);
    ASSERT_TRUE(pump_until([&] { return c->time_sync.count == samples + 1; }))
        << "the PONG under the new keys echoes the PING sent under the old ones";
    EXPECT_TRUE(pump_until([&] { return s->player.last_queued_tick == 1; }))
        << "old-key packets are accepted during the grace";
    ASSERT_EQ(ktr_net_client_voice_key(c, voice_after), 0);
    EXPECT_NE(voice_before, voice_after);
    EXPECT_EQ(s->key_epoch, 1u);

    // After: the client numbers from 0 again, the server too.
    EXPECT_EQ(c->seq_out_input, 0u);
    const ktr_input_command_t cmd2{2, 100, 0, 0, 0, 0, 0};
    ASSERT_EQ(ktr_net_client_send_input(c, std::span(&cmd2, 1)), 0);
    advance(1000);
    // last_seq0 of 0 shows that the server accepted the first new-key PING, whose number starts
    // again from 0.
    ASSERT_TRUE(pump_until([&] { return s->player.last_queued_tick == 2 && s->in.last_seq0 == 0; }))
        << "new-key input frame and PING (sequence 0) accepted";
    (void)drain_type(p, 0);
    ASSERT_EQ(ktr_srv_broadcast(core(), "after"), 1);
    std::vector<bytes> after;
    ASSERT_TRUE(pump_until([&] {
        for (auto& b : drain_type(p, KTR_MSG_BROADCAST)) after.push_back(b);
        return !after.empty();
    }));
    EXPECT_EQ(broadcast_text(after.at(0)), "after");
    // prev_keys_until_ms of 0 shows the grace ended as soon as a new-key packet arrived, not by
    // time.
    EXPECT_EQ(s->prev_keys_until_ms, 0) << "the first new-key packet ends the grace";
    EXPECT_EQ(ktr_net_client_state(c), KTR_NET_CONNECTED);
}

TEST_F(Loopback, RekeyRunsOnItsTimer) {
    // The second argument sets the rekey period to 30000 ms, so 31 one-second steps cross it
    // exactly once and the epoch becomes 1.
    start_server(4, 30000);
    test_player* p = join("timed");
    const ktr_srv_session_t* s = ktr_srv_session(core(), conn_of(p));
    for (int i = 0; i < 31; ++i) {
        advance(1000);
        settle(3);
    }
    EXPECT_EQ(s->key_epoch, 1u);
    EXPECT_EQ(ktr_net_client_state(p->client.get()), KTR_NET_CONNECTED);
    EXPECT_TRUE(log_has("rekeyed (epoch 1)"));
}

TEST_F(Loopback, IdleSessionGetsByeEight) {
    start_server();
    test_player* p = join("sleeper");
    settle();
    // One millisecond past the idle limit on the fake clock.
    advance(KTR_SRV_IDLE_TIMEOUT_MS + 1);
    // Servicing only the server makes sure the idle BYE comes from the server before the client
    // sends anything.
    ktr_srv_host_service(server_.get());  // the server notices before the client says anything
    ASSERT_TRUE(wait_state(p, KTR_NET_FAILED));
    EXPECT_EQ(ktr_net_client_disconnect_reason(p->client.get()), KTR_BYE_IDLE);
    EXPECT_TRUE(log_has("idle timeout"));
}

TEST_F(Loopback, KickedClientReadsKickedBeforeTheLinkDrops) {
    start_server();
    test_player* p = join("rowdy");
    settle();
    (void)drain_type(p, KTR_MSG_INV_SYNC);
    ASSERT_EQ(ktr_srv_kick(core(), conn_of(p), "behave"), 0);
    // The KICKED message must arrive while the link still stands, so the client is still CONNECTED
    // here.
    settle();
    EXPECT_EQ(ktr_net_client_state(p->client.get()), KTR_NET_CONNECTED);
    const auto kicked = drain_type(p, KTR_MSG_KICKED);
    ASSERT_EQ(kicked.size(), 1u);
    ktr_msg_kicked_t k{};
    std::array<char, 257> text{};
    ASSERT_EQ(ktr_msg_kicked_decode(kicked[0], &k, text), 0);
    EXPECT_STREQ(text.data(), "behave");
    // The link drops only once the kick delay has passed on the fake clock.
    advance(KTR_SRV_KICK_DELAY_MS);
    ASSERT_TRUE(wait_state(p, KTR_NET_FAILED));
}

TEST_F(Loopback, SameIdentityReplacesTheOldSessionEvenOnAFullServer) {
    start_server(1);
    test_player* old_client = join("twin");
    // The second connection passes the old client so both share one identity. The server replaces
    // the old session even though its one slot is taken.
    test_player* new_client = connect("twin", old_client);
    ASSERT_TRUE(wait_state(new_client, KTR_NET_CONNECTED));
    ASSERT_TRUE(wait_state(old_client, KTR_NET_FAILED));
    EXPECT_EQ(ktr_net_client_disconnect_reason(old_client->client.get()), KTR_BYE_REPLACED);
    // Only the newcomer is counted, so the replaced session does not hold a slot.
    EXPECT_EQ(ktr_srv_player_count(core()), 1);
    EXPECT_TRUE(log_has("replaced by"));
    // The name is free again for the newcomer.
    std::array<char, 25> name{};
    (void)ktr_net_client_welcome_name(new_client->client.get(), name);
    EXPECT_STREQ(name.data(), "twin");
}

TEST_F(Loopback, NamesAreMadeUniqueAndPrintable) {
    start_server();
    test_player* a = join("Sam");
    // "sam" clashes with "Sam" regardless of case and gets the suffix "-2". The empty name becomes
    // "player".
    test_player* b = join("sam");
    test_player* c = join("");
    std::array<char, 25> name{};
    (void)ktr_net_client_welcome_name(a->client.get(), name);
    EXPECT_STREQ(name.data(), "Sam");
    (void)ktr_net_client_welcome_name(b->client.get(), name);
    EXPECT_STREQ(name.data(), "sam-2");
    (void)ktr_net_client_welcome_name(c->client.get(), name);
    EXPECT_STREQ(name.data(), "player");
}

TEST_F(Loopback, PlayersMoveAndSeeEachOtherInSnapshots) {
    start_server();
    test_player* a = join("walker");
    test_player* b = join("watcher");
    const ktr_srv_session_t* sa = ktr_srv_session(core(), conn_of(a));
    const ktr_vec2_t start = sa->player.pos;
    // Ten commands east, each sent in several frames as the game does.
    std::vector<ktr_input_command_t> cmds;
    // Each frame carries up to the last four commands and is sent twice. The server must still
    // apply each tick once. For example, once six commands exist, from = 2 and the frame holds
    // ticks 2 to 5.
    for (uint32_t t = 0; t < 10; ++t) {
        cmds.push_back({t, 127, 0, 0, 0, 0, 0});
        const size_t from = cmds.size() > 4 ? cmds.size() - 4 : 0;
        ASSERT_EQ(ktr_net_client_send_input(a->client.get(), std::span(cmds).subspan(from)), 0);
        ASSERT_EQ(ktr_net_client_send_input(a->client.get(), std::span(cmds).subspan(from)), 0);
    }
    const ktr_input_command_t idle{0, 0, 0, 0, 0, 0, 0};
    // The watcher also sends an input, which puts it in play so that it receives snapshots.
    ASSERT_EQ(ktr_net_client_send_input(b->client.get(), std::span(&idle, 1)), 0);
    // 15 ticks, more than the 10 commands, so every queued command gets applied.
    for (int i = 0; i < 15; ++i) {
        advance(KTR_SRV_TICK_MS);
        settle(3);
    }
    EXPECT_EQ(sa->player.commands_applied, 10u) << "every command tick applied once";
    EXPECT_EQ(sa->player.last_applied_tick, 9u);
    EXPECT_GT(sa->player.pos.x, start.x) << "moved east (or was stopped by a wall at once)";

    // Every snapshot of the watcher holds itself first, then the walker (the
    // cells are close), named at least once.
    ktr_snapshot_t snap{};
    int seen = 0, named = 0;
    for (const auto& payload : drain_type(b, KTR_MSG_SNAPSHOT)) {
        // ktr_snapshot_decode returns the record count, and at least two are needed: the watcher
        // and the walker.
        ASSERT_GE(ktr_snapshot_decode(payload, &snap), 2);
        EXPECT_EQ(snap.records[0].base.entity_id, ktr_net_client_self_entity_id(b->client.get()));
        EXPECT_EQ(snap.records[1].base.entity_id, sa->player.entity_id);
        ++seen;
        // The name is only required in at least one snapshot, so a record need not carry it every
        // time.
        named += std::string(snap.records[1].ext.name) == "walker";
    }
    EXPECT_GT(seen, 0);
    EXPECT_GE(named, 1);
    // The walker's own record acknowledges the last command it applied.
    const auto own = drain_type(a, KTR_MSG_SNAPSHOT);
    ASSERT_FALSE(own.empty());
    ASSERT_GE(ktr_snapshot_decode(own.back(), &snap), 1);
    // ack_tick matches last_applied_tick, 9, the highest of ticks 0 to 9.
    EXPECT_EQ(snap.header.ack_tick, 9u);
    // The snapshot sends the x position rounded to the nearest whole unit.
    EXPECT_EQ(snap.records[0].base.x, static_cast<int16_t>(std::lround(sa->player.pos.x)));
}

TEST_F(Loopback, PlayerJoinAndLeaveReachThoseInPlay) {
    start_server();
    test_player* a = join("host");
    const ktr_input_command_t idle{0, 0, 0, 0, 0, 0, 0};
    // The host sends an input first so that it is in play and gets the guest's events.
    ASSERT_EQ(ktr_net_client_send_input(a->client.get(), std::span(&idle, 1)), 0);
    settle();
    (void)drain_type(a, 0);
    test_player* b = join("guest");
    const uint32_t guest_id = ktr_net_client_self_entity_id(b->client.get());
    settle();
    std::vector<uint8_t> kinds;
    // Only the kind byte at offset 4 is checked for the join.
    for (const auto& payload : drain_type(a, KTR_MSG_EVENT)) kinds.push_back(payload[4]);
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), KTR_EVENT_PLAYER_JOIN), kinds.end());
    ktr_net_client_disconnect(b->client.get(), KTR_BYE_NORMAL);
    settle();
    bool left = false;
    for (const auto& payload : drain_type(a, KTR_MSG_EVENT)) {
        ktr_wire_reader_t r = ktr_wire_reader(payload);
        ktr_event_record_header_t h{};
        ktr_event_player_leave_t leave{};
        // For the leave, the record is decoded in full so the guest's entity id can be compared.
        if (ktr_event_record_decode_header(&r, &h) == 0 && h.kind == KTR_EVENT_PLAYER_LEAVE &&
            ktr_event_player_leave_decode(&r, &leave) == 0)
            left = leave.entity_id == guest_id;
    }
    EXPECT_TRUE(left);
}

// ---- what the checks drop ------------------------------------------------------------

// Packets from the server that a client must drop, and that change nothing:
// each is followed by a good packet, which must still arrive.
TEST_F(Loopback, ClientDropsTamperedReplayedReorderedAndTruncatedPacketsOnEveryChannel) {
    start_server();
    test_player* p = join("target");
    ktr_net_client_t* c = p->client.get();
    settle();
    (void)drain_type(p, 0);
    const ktr_srv_session_t* s = ktr_srv_session(core(), conn_of(p));
    const bytes body = broadcast_body("bad");

    // Good packets on channels 0 and 2 first, so that replays have something to repeat.
    ktr_srv_raw_t good0{};
    good0.type = KTR_MSG_BROADCAST;
    // Ten past the server's own channel-0 counter, so this packet is newer than anything the
    // client has seen.
    good0.seq = s->seq_out0 + 10;
    good0.payload = body;
    ktr_srv_raw_t good2 = good0;
    good2.channel = 2;
    good2.reliable = false;
    good2.seq = 100;
    ASSERT_EQ(ktr_srv_test_send_raw(core(), s->conn, &good0), 0);
    ASSERT_EQ(ktr_srv_test_send_raw(core(), s->conn, &good2), 0);
    // Both good packets must arrive before their state is recorded as the baseline.
    ASSERT_TRUE(pump_until([&] { return ktr_net_client_pending(c) == 2; }));
    (void)drain_type(p, 0);
    // Each bad packet is compared with this snapshot of the client's sequence and replay-window
    // state.
    const int32_t last_seq = c->last_seq_in;
    const ktr_replay_t replay = c->replay;

    // A whole packet but for its last byte.
    auto truncated = [&](uint32_t seq) {
        std::array<uint8_t, KTR_PACKET_MAX> packet{};
        const int n = ktr_packet_build_authed(packet, KTR_MSG_BROADCAST, seq, body, &s->keys);
        // The full packet minus its last byte, so it is well formed except for its length.
        return bytes(packet.begin(), packet.begin() + n - 1);
    };
    struct bad_case {
        const char* what;
        ktr_srv_raw_t raw;
        bool raw_bytes;  // send `cut` instead
        bytes cut;
    };
    std::vector<bad_case> cases;
    auto add = [&](const char* what, uint8_t channel, uint32_t seq, uint8_t tag) {
        ktr_srv_raw_t r = channel == 2 ? good2 : good0;
        r.channel = channel;
        // Only channel 0 is sent reliably, matching how the server uses the channels.
        r.reliable = channel == 0;
        r.seq = seq;
        r.tag = tag;
        cases.push_back({what, r, false, {}});
    };
    add("channel 0 tampered", 0, good0.seq + 1, KTR_SRV_TAG_INVALID);
    add("channel 0 zero tag", 0, good0.seq + 1, KTR_SRV_TAG_ZERO);
    add("channel 0 replayed", 0, good0.seq, KTR_SRV_TAG_VALID);
    // Channel 0 accepts only strictly newer numbers, so even 3 behind is dropped. Channel 2 has a
    // window instead.
    add("channel 0 reordered (older)", 0, good0.seq - 3, KTR_SRV_TAG_VALID);
    // 2^31 ahead is half the space away, so it reads as older and is dropped.
    add("channel 0 far ahead (2^31)", 0, good0.seq + 0x80000000u, KTR_SRV_TAG_VALID);
    add("channel 1 valid: the server never sends there", 1, 5000, KTR_SRV_TAG_VALID);
    add("channel 2 tampered", 2, good2.seq + 1, KTR_SRV_TAG_INVALID);
    add("channel 2 replayed", 2, good2.seq, KTR_SRV_TAG_VALID);
    // 64 behind is outside the channel-2 replay window; 5 behind, at the end of the test, is
    // inside and is accepted.
    add("channel 2 older than the window", 2, good2.seq - 64, KTR_SRV_TAG_VALID);
    cases.push_back({"channel 0 truncated", good0, true, truncated(good0.seq + 1)});
    cases.push_back({"channel 2 truncated", good2, true, truncated(good2.seq + 1)});
    cases.push_back({"channel 0 shorter than a header", good0, true, bytes(7, 0x10)});

    for (const bad_case& b : cases) {
        SCOPED_TRACE(b.what);
        if (b.raw_bytes)
            ASSERT_EQ(ktr_srv_test_send_bytes(core(), s->conn, b.raw.channel, b.raw.reliable, b.cut), 0);
        else
            ASSERT_EQ(ktr_srv_test_send_raw(core(), s->conn, &b.raw), 0);
        // settle(10) gives a dropped packet time to arrive; nothing may change and nothing may be
        // queued.
        settle(10);
        EXPECT_EQ(ktr_net_client_state(c), KTR_NET_CONNECTED);
        EXPECT_EQ(ktr_net_client_pending(c), 0u);
        EXPECT_EQ(c->last_seq_in, last_seq);
        EXPECT_EQ(c->replay.last, replay.last);
        EXPECT_EQ(c->replay.bitmap, replay.bitmap);
    }
    // Within the window and not seen yet: accepted.
    ktr_srv_raw_t late = good2;
    late.seq = good2.seq - 5;
    ASSERT_EQ(ktr_srv_test_send_raw(core(), s->conn, &late), 0);
    ASSERT_TRUE(pump_until([&] { return ktr_net_client_pending(c) == 1; }));
}

// Packets from a client that the server must drop, and that change nothing.
TEST_F(Loopback, ServerDropsTamperedReplayedReorderedAndTruncatedPacketsOnEveryChannel) {
    start_server();
    test_player* p = join("sender");
    ktr_net_client_t* c = p->client.get();
    settle();
    const ktr_srv_session_t* s = ktr_srv_session(core(), conn_of(p));

    // Seals packets with the client's own keys, so only the field under test is wrong.
    auto packet = [&](uint8_t type, uint32_t seq, const bytes& body) {
        std::array<uint8_t, KTR_PACKET_MAX> out{};
        const int n = ktr_packet_build_authed(out, type, seq, body, &c->auth.keys);
        return bytes(out.begin(), out.begin() + n);
    };
    auto send = [&](uint8_t channel, const bytes& b) {
        // Goes straight to the ENet peer, bypassing the client's numbering; only channel 0 is
        // reliable.
        ASSERT_EQ(ktr_enet_send(c->peer, channel, channel == 0, b), 0);
        settle(10);
    };
    // One command in an input frame encodes to 13 bytes.
    auto frame = [&](uint32_t tick) {
        ktr_msg_input_frame_t f{};
        f.count = 1;
        f.commands[0] = {tick, 50, 0, 0, 0, 0, 0};
        bytes b(13);
        EXPECT_EQ(ktr_input_frame_encode(b, &f), 13);
        return b;
    };
    bytes ping(4);
    const ktr_msg_ping_t ping_msg{123};
    ASSERT_EQ(ktr_msg_ping_encode(ping, &ping_msg), 4);

    // Good ones first: a PING on channel 0 and an input frame on channel 1.
    const uint32_t seq0 = c->seq_out++;
    const bytes good_ping = packet(KTR_MSG_PING, seq0, ping);
    send(0, good_ping);
    // 40 leaves room below for out-of-window and in-window tests. 40 - 64 wraps to 2^32 - 24,
    // which is still 64 behind under half-space ordering.
    const uint32_t seq1 = 40;
    const bytes good_input = packet(KTR_MSG_INPUT_FRAME, seq1, frame(0));
    send(1, good_input);
    ASSERT_EQ(s->in.last_seq0, static_cast<int32_t>(seq0));
    ASSERT_TRUE(s->player.has_queued);
    const uint32_t accepted = s->packets_accepted;
    const ktr_srv_inbound_t in = s->in;

    bytes tampered_ping = packet(KTR_MSG_PING, seq0 + 1, ping);
    // Flips the high bit of the last byte, where the tag is.
    tampered_ping[tampered_ping.size() - 1] ^= 0x80;
    bytes tampered_input = packet(KTR_MSG_INPUT_FRAME, seq1 + 1, frame(1));
    // Byte 9 lies in the body, so the body no longer matches its tag.
    tampered_input[9] ^= 1;  // the body, not the tag
    const bytes cut = packet(KTR_MSG_PING, seq0 + 1, ping);
    // A well-framed CHAT_SEND of 1201 bytes: over what a client may send.
    bytes oversize = {0x10, KTR_MSG_CHAT_SEND, 0xB1, 0x04, static_cast<uint8_t>(seq0 + 1), 0, 0, 0};
    oversize.resize(8 + 1201 + 16, 0);
    struct bad_case {
        const char* what;
        uint8_t channel;
        bytes b;
    };
    const bad_case cases[] = {
        {"channel 0 tampered tag", 0, tampered_ping},
        {"channel 0 replayed", 0, good_ping},
        {"channel 0 reordered (older)", 0, packet(KTR_MSG_PING, seq0 - 1, ping)},
        {"channel 0 truncated", 0, bytes(cut.begin(), cut.end() - 1)},
        {"channel 0 input frame (belongs on channel 1)", 0, packet(KTR_MSG_INPUT_FRAME, seq0 + 1, frame(1))},
        {"channel 1 tampered body", 1, tampered_input},
        {"channel 1 replayed", 1, good_input},
        {"channel 1 older than the window", 1, packet(KTR_MSG_INPUT_FRAME, seq1 - 64 + 0, frame(1))},
        {"channel 1 PING (only input frames go there)", 1, packet(KTR_MSG_PING, seq1 + 1, ping)},
        {"channel 1 truncated", 1, bytes(good_input.begin(), good_input.begin() + 30)},
        {"channel 2: the client sends nothing there", 2, packet(KTR_MSG_PING, 0, ping)},
        {"a server-only message", 0, packet(KTR_MSG_SNAPSHOT, seq0 + 1, bytes(14, 0))},
        {"a payload over 1200 bytes", 0, oversize},
    };
    for (const bad_case& b : cases) {
        SCOPED_TRACE(b.what);
        send(b.channel, b.b);
        // A dropped packet must leave the session PLAYING, with its counters, channel-0 sequence,
        // channel-1 window and queued tick unchanged.
        EXPECT_EQ(s->state, KTR_SRV_PLAYING);
        EXPECT_EQ(s->packets_accepted, accepted);
        EXPECT_EQ(s->in.last_seq0, in.last_seq0);
        EXPECT_EQ(s->in.replay1.last, in.replay1.last);
        EXPECT_EQ(s->in.replay1.bitmap, in.replay1.bitmap);
        EXPECT_EQ(s->player.last_queued_tick, 0u);
    }
    // Out of order within the window is fine on channel 1.
    send(1, packet(KTR_MSG_INPUT_FRAME, seq1 - 3, frame(1)));
    EXPECT_EQ(s->player.last_queued_tick, 1u);
}

// Many reliable messages while the client does not pump: none is lost. The
// client takes at most 64 into its inbox per pump and the game drains 32 a
// step; what is not drained waits for the next step, and what does not fit
// waits inside ENet.
TEST_F(Loopback, FloodOfReliableMessagesDuringAPauseArrivesWholeAndInOrder) {
    start_server();
    test_player* p = join("slow");
    ktr_net_client_t* c = p->client.get();
    settle();
    (void)drain_type(p, 0);
    // 200 broadcasts are queued on the server before the client reads anything.
    constexpr int k_messages = 200;
    for (int i = 0; i < k_messages; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "msg %03d", i);
        ASSERT_EQ(ktr_srv_broadcast(core(), text), 1);
    }
    // Three seconds without a pump, on both clocks; the server keeps working.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until) {
        ktr_srv_host_service(server_.get());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    advance(3000);

    std::vector<std::string> got;
    size_t most_pending = 0;
    // Up to 3000 game steps, each pumping once and draining at most 32, until all 200 have
    // arrived.
    for (int step = 0; step < 3000 && got.size() < k_messages; ++step) {
        ktr_srv_host_service(server_.get());
        ktr_net_client_pump(c, 1.0f / 60);
        most_pending = std::max(most_pending, ktr_net_client_pending(c));
        std::array<ktr_net_msg_t, 32> msgs{};  // the game's step drains 32
        const size_t n = ktr_net_client_drain(c, msgs);
        for (size_t i = 0; i < n; ++i)
            if (msgs[i].type == KTR_MSG_BROADCAST)
                got.push_back(broadcast_text(bytes(msgs[i].payload.begin(), msgs[i].payload.end())));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(got.size(), static_cast<size_t>(k_messages));
    for (int i = 0; i < k_messages; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "msg %03d", i);
        EXPECT_EQ(got[static_cast<size_t>(i)], text);
    }
    // The inbox never holds more than its slot count; the rest waits inside ENet.
    EXPECT_LE(most_pending, KTR_INBOX_SLOTS);
    // Over 32 pending means a single step's drain could not keep up, so the backlog path was
    // really exercised.
    EXPECT_GT(most_pending, 32u) << "the flood did fill more than one step's drain";
    EXPECT_EQ(ktr_net_client_state(c), KTR_NET_CONNECTED);
}

TEST_F(Loopback, ShutdownSaysByeSevenToEveryone) {
    start_server();
    test_player* a = join("one");
    test_player* b = join("two");
    // The return value is the number of players notified: both clients.
    ASSERT_EQ(ktr_srv_notice(core(), 2), 2);
    settle();
    EXPECT_EQ(drain_type(a, KTR_MSG_SHUTDOWN_NOTICE).size(), 1u);
    // After 2000 ms on the fake clock the server sends BYE SHUTDOWN to both clients, and
    // shutdown_due reports true.
    advance(2000);
    ASSERT_TRUE(wait_state(a, KTR_NET_FAILED));
    ASSERT_TRUE(wait_state(b, KTR_NET_FAILED));
    EXPECT_EQ(ktr_net_client_disconnect_reason(a->client.get()), KTR_BYE_SHUTDOWN);
    EXPECT_TRUE(ktr_srv_shutdown_due(core()));
}

}  // namespace
