// The server core without sockets: packets in by hand, packets out into a
// list, time by the argument of the tick. Deadlines, refusals, the queue
// limit, rate limits and the console.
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
#include "server/srv_console.h"
#include "server/srv_core.h"
#include "hand_core.h"

namespace {

using namespace ktr_test;
using Core = HandCore;

// Exercises the server core through the HandCore fixture. Each hand_client is a link made by
// link(). Packets go in through hello, handshake, send_prehs and send_authed, or directly through
// ktr_srv_on_receive. Everything the server sends is appended to rec_.sent, and time moves only
// when tick is called with a later now_. Tests read session state with ktr_srv_session and inspect
// outgoing traffic with headers_to, last_of_type and bye_reason; tests that need a given player
// limit or seed call make before linking clients. The console tests call ktr_srv_console_execute
// and ktr_srv_console_feed directly, and CoreConfig builds a server from a bare recorder to see
// which configurations ktr_srv_create refuses.
TEST_F(Core, ChannelZeroNumberingContinuesFromTheHandshake) {
    hand_client* c = link(3);
    handshake(c);
    // The handshake uses channel-0 sequence numbers 0 and 1, so the first message after it,
    // INV_SYNC, must carry 2 rather than restart at 0.
    const auto h = headers_to(3);
    ASSERT_GE(h.size(), 3u);
    EXPECT_EQ(h[0].type, KTR_MSG_CHALLENGE);
    EXPECT_EQ(h[0].seq, 0u);
    EXPECT_EQ(h[1].type, KTR_MSG_WELCOME);
    EXPECT_EQ(h[1].seq, 1u);
    EXPECT_EQ(h[2].type, KTR_MSG_INV_SYNC);
    EXPECT_EQ(h[2].seq, 2u);
    for (const sent_t& s : rec_.sent) EXPECT_NE(s.channel, 1) << "the server never sends on channel 1";
}

TEST_F(Core, HandshakeDeadlinesEndSilentConnections) {
    hand_client* mute = link(1);  // never says HELLO
    hand_client* stuck = link(2);
    hello(stuck);  // never answers the CHALLENGE
    // This tick lands exactly on the deadline, which must still be allowed; the next tick, 1 ms
    // later, must close both links.
    tick(now_ + KTR_SRV_HELLO_TIMEOUT_MS);
    EXPECT_EQ(ktr_srv_session(srv_.get(), mute->conn)->state, KTR_SRV_CONNECTED) << "5000 ms is allowed";
    tick(now_ + 1);
    EXPECT_EQ(ktr_srv_session(srv_.get(), mute->conn)->state, KTR_SRV_CLOSING);
    EXPECT_EQ(bye_reason(1), KTR_BYE_CONNECTION_LOST);
    EXPECT_EQ(ktr_srv_session(srv_.get(), stuck->conn)->state, KTR_SRV_CLOSING);
    EXPECT_EQ(bye_reason(2), KTR_BYE_CONNECTION_LOST);
    // A link that never confirms the close is reset.
    tick(now_ + KTR_SRV_CLOSING_LIMIT_MS);
    EXPECT_EQ(ktr_srv_session(srv_.get(), mute->conn), nullptr);
    ASSERT_FALSE(rec_.ended.empty());
    EXPECT_TRUE(rec_.ended.back().now);
}

TEST_F(Core, HelloRefusals) {
    struct hello_case {
        const char* what;
        std::function<void(Core*, hand_client*)> send;
        int reason;  // -1: dropped without a word
    };
    const hello_case cases[] = {
        {"protocol version 15 in HELLO", [](Core* t, hand_client* c) { t->hello(c, 15); }, KTR_BYE_WRONG_VERSION},
        {"header version 17",
         [](Core* t, hand_client* c) {
             std::array<uint8_t, 64> out{};
             const int n = ktr_packet_build_prehs(out, KTR_MSG_HELLO, 0, bytes(35, 0));
             // Byte 0 of the header holds the version; overwriting it after the build leaves the
             // rest of the packet well formed.
             out[0] = 17;
             ktr_srv_on_receive(t->srv_.get(), c->conn, 0, std::span<const uint8_t>(out.data(), static_cast<size_t>(n)));
         },
         KTR_BYE_WRONG_VERSION},
        {"a HELLO too short to decode", [](Core* t, hand_client* c) { t->send_prehs(c, KTR_MSG_HELLO, bytes(20, 0)); },
         KTR_BYE_HANDSHAKE_FAILED},
        {"HELLO on channel 1", [](Core* t, hand_client* c) { t->send_prehs(c, KTR_MSG_HELLO, bytes(35, 16), 1); }, -1},
        {"AUTH before HELLO", [](Core* t, hand_client* c) { t->send_prehs(c, KTR_MSG_AUTH, bytes(96, 0)); }, -1},
        {"a pre-session payload of 1177 bytes",
         [](Core* t, hand_client* c) {
             bytes p = {0x10, KTR_MSG_HELLO, 0x99, 0x04, 0, 0, 0, 0};  // payload_len 1177
             // The buffer is 8 header bytes, then the declared payload, then 16 trailing bytes, so
             // only the payload length is out of range.
             p.resize(8 + 1177 + 16, 0);
             ktr_srv_on_receive(t->srv_.get(), c->conn, 0, p);
         },
         -1},
    };
    uint32_t link_id = 10;
    for (const hello_case& hc : cases) {
        SCOPED_TRACE(hc.what);
        hand_client* c = link(++link_id);
        hc.send(this, c);
        EXPECT_EQ(bye_reason(link_id), hc.reason);
        const ktr_srv_session_t* s = ktr_srv_session(srv_.get(), c->conn);
        ASSERT_NE(s, nullptr);
        // A case with reason -1 must send no BYE and leave the session CONNECTED; every other case
        // must move it to CLOSING.
        EXPECT_EQ(s->state, hc.reason < 0 ? KTR_SRV_CONNECTED : KTR_SRV_CLOSING);
    }
}

TEST_F(Core, BadSignatureIsRefusedWithByeTwo) {
    hand_client* c = link(1);
    hello(c);
    bytes auth(96, 0x55);  // a signature that verifies nothing
    send_prehs(c, KTR_MSG_AUTH, auth);
    EXPECT_EQ(bye_reason(1), KTR_BYE_HANDSHAKE_FAILED);
    EXPECT_EQ(last_of_type(1, KTR_MSG_WELCOME), nullptr);
}

TEST_F(Core, TheQueueIsCappedWithByeThree) {
    make(1);
    handshake(link(1));
    // The single player slot is already taken, so each of these HELLOs lands in the queue until
    // the queue reaches KTR_SRV_QUEUE_MAX entries.
    for (uint32_t i = 0; i < KTR_SRV_QUEUE_MAX; ++i) {
        hand_client* c = link(100 + i);
        hello(c);
        EXPECT_EQ(ktr_srv_session(srv_.get(), c->conn)->state, KTR_SRV_QUEUED);
        EXPECT_NE(last_of_type(100 + i, KTR_MSG_QUEUED), nullptr);
    }
    hand_client* extra = link(999);
    hello(extra);
    EXPECT_EQ(bye_reason(999), KTR_BYE_QUEUE_FULL);
}

TEST_F(Core, QueuePositionsMoveUpAsPlayersLeave) {
    make(1);
    hand_client* player = link(1);
    handshake(player);
    hand_client* second = link(2);
    hand_client* third = link(3);
    hello(second);
    hello(third);
    EXPECT_EQ(ktr_srv_session(srv_.get(), third->conn)->queue_position, 2);
    // After the player leaves and one tick runs, the first in the queue gets a CHALLENGE and the
    // others each move up one place.
    ktr_srv_on_disconnect(srv_.get(), player->conn);
    tick(now_ + 1);
    EXPECT_EQ(ktr_srv_session(srv_.get(), second->conn)->state, KTR_SRV_CHALLENGED);
    EXPECT_EQ(ktr_srv_session(srv_.get(), third->conn)->queue_position, 1);
    const sent_t* q = last_of_type(3, KTR_MSG_QUEUED);
    ASSERT_NE(q, nullptr);
    // Byte 8 is the first payload byte after the 8-byte header, and it carries the new queue
    // position.
    EXPECT_EQ(q->packet[8], 1) << "the new position is told";
}

TEST_F(Core, SameSeedGivesTheSameSpawns) {
    std::vector<std::pair<int, int>> first, second;
    // Two servers built in turn with seed 1234 and four players each must place the players at the
    // same positions.
    for (auto* out : {&first, &second}) {
        make(4, 1234);
        for (uint32_t i = 1; i <= 4; ++i) {
            hand_client* c = link(i);
            handshake(c);
            const ktr_srv_session_t* s = ktr_srv_session(srv_.get(), c->conn);
            out->push_back({static_cast<int>(s->player.pos.x), static_cast<int>(s->player.pos.y)});
        }
    }
    EXPECT_EQ(first, second);
}

TEST_F(Core, RateLimitsDropFloodsAndMalformedBodiesEndTheSession) {
    hand_client* c = link(1);
    handshake(c);
    const ktr_srv_session_t* s = ktr_srv_session(srv_.get(), c->conn);
    // 300 PINGs at one instant: the burst (240 packets, 60 channel-0
    // messages) passes, the rest is dropped.
    bytes ping(4, 0);
    for (int i = 0; i < 300; ++i) send_authed(c, KTR_MSG_PING, ping);
    EXPECT_EQ(s->state, KTR_SRV_PLAYING);
    EXPECT_GT(s->packets_dropped, 0u);
    size_t pongs = 0;
    // Byte 1 of each packet is the message type, so this counts the PONGs that passed the rate
    // limit.
    for (const sent_t& p : rec_.sent) pongs += p.packet[1] == KTR_MSG_PONG;
    EXPECT_LE(pongs, 240u);
    // Malformed bodies: ten are forgiven, the eleventh ends the session.
    tick(now_ + 10000);
    for (int i = 0; i < 10; ++i) send_authed(c, KTR_MSG_INTERACT, bytes{1, 0, 0, 0, 0});  // action 0 is no action
    EXPECT_EQ(s->state, KTR_SRV_PLAYING);
    send_authed(c, KTR_MSG_INTERACT, bytes{1, 0, 0, 0, 0});
    EXPECT_EQ(bye_reason(1), KTR_BYE_VIOLATION);
}

TEST_F(Core, EachCommandTickIsAppliedOnceWithinTheBudget) {
    hand_client* c = link(1);
    handshake(c);
    const ktr_srv_session_t* s = ktr_srv_session(srv_.get(), c->conn);
    // Twelve commands, each sent in two frames (the client repeats each in
    // several; more at one instant would meet the input rate limit).
    std::vector<ktr_input_command_t> cmds;
    for (uint32_t t = 0; t < 12; ++t) {
        cmds.push_back({t, 0, 64, 0, 0, 0, 0});
        ktr_msg_input_frame_t f{};
        // Each frame carries at most the last four commands. For t = 5, cmds has 6 entries, from
        // is 2, and the frame holds ticks 2 to 5.
        const size_t from = cmds.size() > 4 ? cmds.size() - 4 : 0;
        f.count = static_cast<uint8_t>(cmds.size() - from);
        std::copy(cmds.begin() + static_cast<long>(from), cmds.end(), f.commands.begin());
        bytes body(64);
        body.resize(static_cast<size_t>(ktr_input_frame_encode(body, &f)));
        for (int k = 0; k < 2; ++k) send_authed(c, KTR_MSG_INPUT_FRAME, body, 1);
    }
    // Even though each tick arrives in several frames, only 12 commands are pending, so repeated
    // commands are queued once.
    EXPECT_EQ(s->player.pending_count, 12);
    // One tick allows one command plus what built up, never more than 8 at once.
    tick(now_ + KTR_SRV_TICK_MS);
    // Trace: the first tick applies 1. A stall of 20 ticks catches up at most 10, giving 11. One
    // more tick gives 12, with tick 11 applied last.
    EXPECT_EQ(s->player.commands_applied, 1u);
    tick(now_ + 20 * KTR_SRV_TICK_MS);  // a long stall catches up at most 10 ticks
    EXPECT_EQ(s->player.commands_applied, 11u);
    tick(now_ + KTR_SRV_TICK_MS);
    EXPECT_EQ(s->player.commands_applied, 12u);
    EXPECT_EQ(s->player.last_applied_tick, 11u);
}

TEST_F(Core, ConsoleCommands) {
    hand_client* c = link(1);
    handshake(c);
    const ktr_srv_session_t* s = ktr_srv_session(srv_.get(), c->conn);
    const uint32_t id = s->player.entity_id;
    struct console_case {
        std::string line;
        int result;
        const char* answer;  // a part of the answer
    };
    const console_case cases[] = {
        {"help", KTR_SRV_CONSOLE_OK, "commands:"},
        {"list", KTR_SRV_CONSOLE_OK, "1 of 4 players"},
        {"list", KTR_SRV_CONSOLE_OK, "hand: zone 0"},
        {"broadcast", KTR_SRV_CONSOLE_ERROR, "usage: broadcast"},
        {"broadcast  hello all ", KTR_SRV_CONSOLE_OK, "sent to 1 players"},
        {"notice soon", KTR_SRV_CONSOLE_ERROR, "usage: notice"},
        {"rekey", KTR_SRV_CONSOLE_ERROR, "usage: rekey"},
        {"rekey nobody", KTR_SRV_CONSOLE_ERROR, "no such player: nobody"},
        {"rekey HAND", KTR_SRV_CONSOLE_OK, "rekey done"},
        {"rekey all", KTR_SRV_CONSOLE_OK, "rekeyed 1 players"},
        {"frobnicate", KTR_SRV_CONSOLE_ERROR, "unknown command: frobnicate"},
        {"kick #" + std::to_string(id) + " go away", KTR_SRV_CONSOLE_OK, "kick done"},
        {"kick hand", KTR_SRV_CONSOLE_ERROR, "no such player"},
        {"notice 30", KTR_SRV_CONSOLE_OK, "shutting down in 30 seconds"},
        {"quit", KTR_SRV_CONSOLE_QUIT, "stopping"},
        {"", KTR_SRV_CONSOLE_OK, ""},
    };
    for (const console_case& cc : cases) {
        SCOPED_TRACE(cc.line);
        std::string out;
        EXPECT_EQ(ktr_srv_console_execute(srv_.get(), cc.line, &out), cc.result);
        EXPECT_NE(out.find(cc.answer), std::string::npos) << out;
    }
    size_t rekeys = 0;
    for (const sent_t& p : rec_.sent) rekeys += p.packet[1] == KTR_MSG_REKEY;
    // One REKEY comes from "rekey HAND" and one from "rekey all" with its single player; failed
    // rekey commands send none.
    EXPECT_EQ(rekeys, 2u);
    const sent_t* b = last_of_type(1, KTR_MSG_BROADCAST);
    ASSERT_NE(b, nullptr);
    // The text is checked without the 8-byte header, 2 more leading bytes and 16 trailing bytes,
    // and the spaces around the words in the command were trimmed.
    EXPECT_EQ(std::string(b->packet.begin() + 10, b->packet.end() - 16), "hello all");
    EXPECT_NE(last_of_type(1, KTR_MSG_KICKED), nullptr);
    // The kick is the last message the player was sent.
    EXPECT_EQ(headers_to(1).back().type, KTR_MSG_KICKED);
}

TEST_F(Core, ConsoleInputSplitsLines) {
    ktr_srv_console_input_t in;
    std::vector<std::string> lines;
    auto collect = [&](std::string_view l) { lines.emplace_back(l); };
    ktr_srv_console_feed(&in, "li", collect);
    ktr_srv_console_feed(&in, "st\r\nquit\nbro", collect);
    // Both CRLF and LF end a line, and the text after the last line break is kept in pending until
    // more input arrives.
    EXPECT_EQ(lines, (std::vector<std::string>{"list", "quit"}));
    EXPECT_EQ(in.pending, "bro");
}

TEST(CoreConfig, RefusesImpossibleSettingsAndMissingMaps) {
    recorder_t rec;
    const ktr_srv_io_t io{&rec, record_send, record_disconnect};
    ktr_srv_ptr srv;
    ktr_srv_config_t config{};
    config.max_players = 0;
    EXPECT_EQ(ktr_srv_create(&srv, &config, &io), -1);
    config.max_players = KTR_SRV_MAX_PLAYERS + 1;
    EXPECT_EQ(ktr_srv_create(&srv, &config, &io), -1);
    config.max_players = 4;
    config.assets_dir = "/nonexistent-kestrune-assets";
    EXPECT_EQ(ktr_srv_create(&srv, &config, &io), -1);
    // A null assets directory is accepted, while a directory that does not exist is refused.
    config.assets_dir = nullptr;  // no maps: empty zones, spawns at the origin
    EXPECT_EQ(ktr_srv_create(&srv, &config, &io), 0);
}

}  // namespace
