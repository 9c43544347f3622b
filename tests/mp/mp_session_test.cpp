// Joining a server with the default profile, playing where the server says,
// seeing another player, and every way a multiplayer game ends: a kick, a
// BYE or a lost link, in play, on open water and on the results screen; a
// death and the next run on the same connection.
#include <enet/enet.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "drawn_text.h"
#include "mp/mp_dispatch.h"
#include "mp_fixture.h"
#include "sim/inventory.h"
#include "sim/zones.h"
#include "ui/chat.h"
#include "ui/hud.h"
#include "ui/menu_title.h"
#include "ui/survived.h"

namespace {

using ktr_test::drawn;
using ktr_test::drawn_lines;

// Builds on the shared multiplayer fixture with helpers for this file's tests. They read the
// client's own player, put the client on open water, cut the server's link without a BYE, and
// count chat history lines.
class MpSession : public ktr_test::MpGame {
protected:
    // The client shows its own player in the solo slot of g_world, in multiplayer as well, so
    // tests compare this body with the server's session.
    ktr_world_player_t* me() { return ktr_world_player(&g_world, KTR_SOLO_SLOT); }

    void to_open_water() {
        // Sent as if the server decided it. send_event numbers each event record with the next
        // event_serial_.
        const ktr_event_zone_change_t ev{KTR_ZONE_OPEN_WATER, 120, 120};
        send_event(KTR_EVENT_ZONE_CHANGE, ev, ktr_event_zone_change_encode);
        // The client changes zone only after it handles the event, so this waits on g_world rather
        // than assuming one step is enough.
        ASSERT_TRUE(steps_until([] { return g_world.zone == KTR_ZONE_OPEN_WATER; }));
    }

    // The server's end of the link goes away without a word.
    void drop_link() {
        // The connection is read before the loop. Server peers are matched by the connection id
        // kept in each peer's data pointer, and only connected peers count.
        const uint32_t conn = my_conn();
        ENetHost* host = server_->host.get();
        for (size_t i = 0; i < host->peerCount; ++i) {
            ENetPeer* peer = &host->peers[i];
            if (peer->state == ENET_PEER_STATE_CONNECTED && reinterpret_cast<uintptr_t>(peer->data) == conn)
                enet_peer_disconnect(peer, KTR_BYE_CONNECTION_LOST);
        }
    }

    // Counts the client's chat history entries that contain text anywhere. Tests use it to tell
    // whether a line was never shown, or shown exactly once.
    size_t chat_lines_with(const std::string& text) {
        size_t n = 0;
        for (int i = 0; i < g_chat.count; ++i)
            n += std::string(g_chat.history[static_cast<size_t>(i)].text.data()).find(text) != std::string::npos;
        return n;
    }
};

TEST_F(MpSession, JoinsThroughTheLobbyAndPlaysWhereTheServerSays) {
    ktr_app_state_mp_join("127.0.0.1", server_->port);
    ASSERT_EQ(g_screen, KTR_SCREEN_LOBBY);
    ktr_app_state_render(nullptr);
    // Before any step runs, the lobby already shows the address and the port the join was given.
    EXPECT_TRUE(drawn("Connecting to 127.0.0.1:" + std::to_string(server_->port) + "...", 14)) << drawn_lines(14);
    EXPECT_TRUE(drawn("[ESC] cancel", 2));

    ASSERT_TRUE(steps_until([] { return g_screen == KTR_SCREEN_IN_GAME; }));
    EXPECT_EQ(g_game_mode, KTR_GAME_MODE_MP);
    EXPECT_STREQ(g_player_display_name, "tester");
    EXPECT_NE(ktr_app_state_mp_self_id(), 0u);
    // The profile and its key are written under the profiles directory that SetUpTestSuite points
    // KTR_PROFILE_DIR_OVERRIDE at.
    EXPECT_TRUE(std::filesystem::exists(s_home + "/profiles/tester.profile"));
    EXPECT_TRUE(std::filesystem::exists(s_home + "/profiles/tester.key"));

    // The first frame: the player with its name over it.
    ktr_app_state_render(nullptr);
    EXPECT_TRUE(drawn("tester", 14)) << drawn_lines(14);

    // Walking down for 1.5 s: commands go out 20 a second, the server moves
    // the player, and the client shows it where the server's snapshots say.
    const ktr_srv_session_t* s = nullptr;
    // The lambda assigns s, so once this passes s points at the playing session. Its position is
    // the baseline for the walk.
    ASSERT_TRUE(steps_until([&] { return (s = my_session()) && s->in_play; }));
    const ktr_vec2_t start = s->player.pos;
    // 90 steps of 17 ms move the shared clock about 1.5 s with S held. The 30 still steps after
    // them, about 0.5 s, let the last snapshots arrive.
    for (int i = 0; i < 90; ++i) step({ALLEGRO_KEY_S}, 17);
    for (int i = 0; i < 30; ++i) step({}, 17);
    s = my_session();
    ASSERT_NE(s, nullptr);
    // At 20 commands a second, 1.5 s is about 30 commands. 25 leaves room for timing at the start
    // and end.
    EXPECT_GE(s->player.commands_applied, 25u);
    EXPECT_GT(s->player.pos.y, start.y + 8.0f);
    EXPECT_NEAR(me()->body.pos.x, s->player.pos.x, 0.5f);
    EXPECT_NEAR(me()->body.pos.y, s->player.pos.y, 0.5f);
    // With S held and then released, the player keeps the facing it had while walking.
    EXPECT_EQ(me()->body.facing, 4);  // south, from the stick
}

// Leaving and joining again with the same name must load the stored key. A new name makes a second
// profile with its own key, so exactly two .profile files exist.
TEST_F(MpSession, TheDefaultProfileIsMadeOnceAndKept) {
    join();
    const auto first_key = g_client_identity.pk;
    ktr_app_state_mp_leave();
    join();
    EXPECT_EQ(g_client_identity.pk, first_key);
    ktr_app_state_mp_leave();
    ktr_app_state_mp_set_profile_name("Ann Bee");
    join();
    EXPECT_STREQ(g_player_display_name, "Ann Bee");
    EXPECT_NE(g_client_identity.pk, first_key);
    int profiles = 0;
    for (const auto& f : std::filesystem::directory_iterator(s_home + "/profiles"))
        profiles += f.path().extension() == ".profile";
    EXPECT_EQ(profiles, 2);
}

// One row of the failed-join table. The reason is matched as a substring of the title screen's
// notice.
struct FailedJoin {
    const char* what;
    uint8_t bye;  // 0: the server stays silent
    const char* reason;
};

// GoogleTest prints a parameter through this, so a failing row is reported by its description.
void PrintTo(const FailedJoin& c, std::ostream* os) { *os << c.what; }

class MpFailedJoin : public MpSession, public testing::WithParamInterface<FailedJoin> {};

TEST_P(MpFailedJoin, ComesBackToTheTitleWithTheReason) {
    const FailedJoin& c = GetParam();
    // A silent hold keeps the server from answering HELLO. The session waits in
    // KTR_SRV_HELLO_HELD, and a BYE can then be sent to it by its conn.
    ktr_srv_test_hold(core(), KTR_SRV_HOLD_SILENT);
    ktr_app_state_mp_join("127.0.0.1", server_->port);
    ASSERT_EQ(g_screen, KTR_SCREEN_LOBBY);
    const ktr_srv_session_t* held = nullptr;
    ASSERT_TRUE(steps_until([&] {
        for (const ktr_srv_session_t& s : core()->sessions)
            if (s.state == KTR_SRV_HELLO_HELD) held = &s;
        return held != nullptr;
    }));
    if (c.bye != 0) {
        ASSERT_EQ(ktr_srv_bye(core(), held->conn, c.bye, "go away"), 0);
    }
    // Silent: the handshake gives up 5 s after HELLO.
    ASSERT_TRUE(steps_until([] { return g_screen == KTR_SCREEN_TITLE; }, 400, 50)) << c.what;
    EXPECT_EQ(g_game_mode, KTR_GAME_MODE_SOLO);
    EXPECT_EQ(g_net_client, nullptr);
    const std::string notice = ktr_ui_menu_title_notice();
    EXPECT_NE(notice.find(c.reason), std::string::npos) << notice;
    // rfind at position 0 succeeds only when the notice begins with this prefix.
    EXPECT_EQ(notice.rfind("Could not join 127.0.0.1:", 0), 0u) << notice;
    ktr_app_state_render(nullptr);
    EXPECT_TRUE(drawn(notice, 14)) << drawn_lines(14);
}

INSTANTIATE_TEST_SUITE_P(Table, MpFailedJoin,
                         testing::Values(FailedJoin{"no answer to HELLO", 0, "no answer"},
                                         FailedJoin{"queue full", KTR_BYE_QUEUE_FULL, "server full"},
                                         FailedJoin{"refused", KTR_BYE_REFUSED, "refused"},
                                         FailedJoin{"wrong version", KTR_BYE_WRONG_VERSION, "wrong protocol version"}),
                         [](const testing::TestParamInfo<FailedJoin>& p) {
                             // Test names come from the BYE code, so each row needs a distinct
                             // code. The silent row is Bye0.
                             return "Bye" + std::to_string(p.param.bye);
                         });

// The server holds HELLO, so Escape is pressed while the lobby is still connecting.
TEST_F(MpSession, EscapeInTheLobbyGoesBackQuietly) {
    ktr_srv_test_hold(core(), KTR_SRV_HOLD_SILENT);
    ktr_app_state_mp_join("127.0.0.1", server_->port);
    step();
    ktr_input_menu_key_post(ALLEGRO_KEY_ESCAPE);
    step();
    EXPECT_EQ(g_screen, KTR_SCREEN_TITLE);
    EXPECT_EQ(g_net_client, nullptr);
    // A cancel asked for by the player leaves no notice, unlike a failed join.
    EXPECT_STREQ(ktr_ui_menu_title_notice(), "");
}

TEST_F(MpSession, TwoPlayersSeeEachOtherMoveAndTheOneWhoLeftIsGone) {
    join();
    ktr_test::other_player* zed = other("Zed");
    uint32_t zed_id = ktr_net_client_self_entity_id(zed->client.get());
    ASSERT_NE(zed_id, 0u);
    float first_x = -1.0f;
    for (int round = 0; round < 40; ++round) {
        // One command east per round. Three 17 ms steps between commands give about 20 commands a
        // second.
        walk(zed, 127, 0);
        for (int i = 0; i < 3; ++i) step({}, 17);
        ktr_interp_pose_t pose{};
        // ktr_interp_sample returns 1 when it has a pose. The first such pose gives the starting x
        // the walk is later measured from.
        if (first_x < 0 && ktr_interp_sample(&g_interp, zed_id, ktr_app_state_mp_server_ms(), &pose) == 1)
            first_x = pose.pos.x;
    }
    const ktr_interp_slot_t* slot = ktr_interp_find(&g_interp, zed_id);
    ASSERT_NE(slot, nullptr);
    EXPECT_STREQ(slot->name, "Zed");
    ktr_interp_pose_t pose{};
    ASSERT_EQ(ktr_interp_sample(&g_interp, zed_id, ktr_app_state_mp_server_ms(), &pose), 1);
    const ktr_srv_session_t* theirs = nullptr;
    for (const ktr_srv_session_t& s : core()->sessions)
        if (s.state == KTR_SRV_PLAYING && s.player.entity_id == zed_id) theirs = &s;
    ASSERT_NE(theirs, nullptr);
    // 100 ms behind a walk of 64 px/s: within a tile of where the server has it.
    EXPECT_NEAR(pose.pos.x, theirs->player.pos.x, 16.0f);
    EXPECT_NEAR(pose.pos.y, theirs->player.pos.y, 16.0f);
    EXPECT_GT(pose.pos.x, first_x + 16.0f);  // and it was seen walking
    ktr_app_state_render(nullptr);
    EXPECT_TRUE(drawn("Zed", 14)) << drawn_lines(14);

    // Zed leaves: PLAYER_LEAVE takes the ghost away.
    zed->client.reset();
    others_.clear();
    ASSERT_TRUE(steps_until([&] { return ktr_interp_find(&g_interp, zed_id) == nullptr; }, 400, 17));
}

// The server's own world: its items arrive in snapshots, and E beside one
// asks for it; the server gives it (INV_SYNC) and takes it off the floor for
// everyone (a removed record).
TEST_F(MpSession, ThePlayerPicksUpAnItemOfTheServersWorld) {
    join();
    // The client's item count stays at zero until a snapshot carrying the server's items has
    // arrived.
    ASSERT_TRUE(steps_until([] { return ktr_app_state_mp_item_count() > 0; }, 200, 17));
    const ktr_vec2_t at = me()->body.pos;
    const ktr_remote_entity_t* near = nullptr;
    for (const ktr_remote_entity_t& r : g_remote_items.records)
        if (r.used && (!near || ktr_vec2_dist2(at, {r.x, r.y}) < ktr_vec2_dist2(at, {near->x, near->y}))) near = &r;
    ASSERT_NE(near, nullptr);
    // The nearest item has to be within the client's pickup-ask reach, or pressing E would ask for
    // nothing.
    ASSERT_LT(ktr_vec2_dist2(at, {near->x, near->y}), KTR_MP_PICKUP_ASK_REACH2) << "an item by the spawn";
    const uint32_t item = near->entity_id;
    const uint16_t def = static_cast<uint16_t>(near->item_def);
    // A key's first held step is its press, so this single step sends the pickup request.
    step({ALLEGRO_KEY_E}, 17);
    ASSERT_TRUE(steps_until([&] { return ktr_inv_has_def(&me()->body.inventory, def) != 0; }, 200, 17));
    EXPECT_TRUE(steps_until([&] { return ktr_remote_find(g_remote_items.records, item) == nullptr; }, 200, 17));
}

// These values index where_name and how_name below, so their order must match those arrays.
enum Where { kLand, kOpenWater, kResults };
enum How { kKicked, kBye, kLinkLost };

// Covers all nine pairs of place and cause. Each pair joins afresh, because every ending returns
// the game to solo mode.
TEST_F(MpSession, KickByeAndLostLinkEndTheGameOnEveryScreen) {
    const char* where_name[] = {"in play", "on open water", "on the results screen"};
    const char* how_name[] = {"KICKED", "BYE", "lost link"};
    for (int where : {kLand, kOpenWater, kResults}) {
        for (int how : {kKicked, kBye, kLinkLost}) {
            SCOPED_TRACE(std::string(how_name[how]) + " " + where_name[where]);
            join();
            if (where == kOpenWater) to_open_water();
            if (where == kResults) {
                // Victory switches to the outro at once. One step lets the results screen run
                // before the link ends.
                ktr_app_state_signal_victory();
                ASSERT_EQ(g_screen, KTR_SCREEN_OUTRO);
                step();
            }
            const uint32_t conn = my_conn();
            ASSERT_NE(conn, 0u);
            if (how == kKicked) {
                ASSERT_EQ(ktr_srv_kick(core(), conn, "behave"), 0);
            } else if (how == kBye) {
                ASSERT_EQ(ktr_srv_bye(core(), conn, KTR_BYE_SHUTDOWN, "closing"), 0);
            } else {
                drop_link();
            }
            ASSERT_TRUE(steps_until([] { return g_screen == KTR_SCREEN_POST_GAME; }, 400, 17));
            // Only a kick is reported as KICKED. A BYE and a lost link both show as disconnected.
            EXPECT_EQ(g_post_game_cause, how == kKicked ? KTR_POST_GAME_KICKED : KTR_POST_GAME_DISCONNECTED);
            EXPECT_EQ(g_game_mode, KTR_GAME_MODE_SOLO);
            EXPECT_EQ(g_net_client, nullptr);
            ktr_app_state_render(nullptr);
            EXPECT_TRUE(drawn(how == kKicked ? "KICKED FROM SERVER" : "DISCONNECTED FROM SERVER", 14))
                << drawn_lines(14);
            // The banner stays 3 s, then a solo run starts.
            for (int i = 0; i < 170; ++i) step();
            EXPECT_EQ(g_screen, KTR_SCREEN_POST_GAME);
            for (int i = 0; i < 15; ++i) step();
            EXPECT_EQ(g_screen, KTR_SCREEN_IN_GAME);
            EXPECT_EQ(g_game_mode, KTR_GAME_MODE_SOLO);
        }
    }
}

TEST_F(MpSession, OpenWaterAndTheResultsScreenKeepTheConnectionAlive) {
    join();
    to_open_water();
    const ktr_srv_session_t* s = my_session();
    ASSERT_NE(s, nullptr);
    const uint32_t before = s->player.commands_applied;
    // 2 s on the water: a keep-alive command every 0.5 s, no frames of play.
    for (int i = 0; i < 120; ++i) step({}, 17);
    const uint32_t on_water = my_session()->player.commands_applied - before;
    EXPECT_GE(on_water, 3u);
    EXPECT_LE(on_water, 5u);

    ktr_app_state_signal_victory();
    ASSERT_EQ(g_screen, KTR_SCREEN_OUTRO);
    // Signalling victory sends exactly one rescue report to the server.
    EXPECT_EQ(sent_of(KTR_MSG_RESCUE_REPORT).size(), 1u);
    const uint32_t at_results = my_session()->player.commands_applied;
    for (int i = 0; i < 120; ++i) step({}, 17);
    EXPECT_GE(my_session()->player.commands_applied - at_results, 3u);

    // The server answers with the results, and the screen shows them.
    ASSERT_TRUE(steps_until([] { return g_mp_results_valid != 0; }, 400, 17));
    EXPECT_EQ(g_screen, KTR_SCREEN_OUTRO);
    ASSERT_NE(ktr_ui_survived_result(), nullptr);
    EXPECT_EQ(ktr_ui_survived_result()->score, g_mp_results.score);
    EXPECT_STREQ(ktr_ui_survived_result()->own.name, "tester");
    EXPECT_EQ(ktr_ui_survived_result()->own.is_self, 1);
    // Every line shown, then Enter leaves.
    ktr_input_menu_key_post(ALLEGRO_KEY_ESCAPE);
    step();
    // Leaving says BYE: the server lets the player go.
    ktr_input_menu_key_post(ALLEGRO_KEY_ENTER);
    step();
    EXPECT_EQ(g_screen, KTR_SCREEN_TITLE);
    EXPECT_EQ(g_net_client, nullptr);
    EXPECT_TRUE(steps_until([&] { return ktr_srv_player_count(core()) == 0; }));
}

TEST_F(MpSession, EscapeLeavesTheResultsScreenThatStillWaits) {
    join();
    // The server is not serviced for two steps: its answer cannot come.
    auto tick_alone = [] {
        ktr_keyset_t keys{};
        ktr_input_poll_states(keys, ALLEGRO_MOUSE_STATE{});
        ktr_app_state_tick(ktr_test::kStepDt);
    };
    ktr_app_state_signal_victory();
    ASSERT_EQ(g_screen, KTR_SCREEN_OUTRO);
    tick_alone();
    // Checked after one lone tick, so Escape below is pressed while the results are still
    // unanswered.
    ASSERT_TRUE(ktr_ui_survived_is_waiting());
    ktr_input_menu_key_post(ALLEGRO_KEY_ESCAPE);
    tick_alone();
    EXPECT_EQ(g_screen, KTR_SCREEN_TITLE);
    EXPECT_EQ(g_net_client, nullptr);
    EXPECT_TRUE(steps_until([&] { return ktr_srv_player_count(core()) == 0; }));
}

TEST_F(MpSession, ADeathIsFollowedByANewRunOnTheSameConnection) {
    join();
    for (int i = 0; i < 30; ++i) step({}, 17);
    const ktr_net_client_t* connection = g_net_client.get();
    const uint32_t conn = my_conn();
    const ktr_event_death_t death{ktr_app_state_mp_self_id(), 0, 0};
    send_event(KTR_EVENT_DEATH, death, ktr_event_death_encode);
    ASSERT_TRUE(steps_until([] { return g_screen == KTR_SCREEN_POST_GAME; }));
    EXPECT_EQ(g_post_game_cause, KTR_POST_GAME_DIED);
    EXPECT_EQ(g_game_mode, KTR_GAME_MODE_MP);
    EXPECT_STREQ(ktr_ui_hud_toast_text(), "You have succumbed to infection.");
    ktr_app_state_render(nullptr);
    EXPECT_TRUE(drawn("YOU DIED - RESPAWNING", 14));
    // The command counter before the death. The run after it must keep counting up from here.
    const uint32_t commands_before = g_client_tick;

    // Nothing is read for the 3 s of the banner, and nothing sent meanwhile is lost.
    std::array<uint8_t, 64> chat{};
    // Encoded like the server's chat relay and sent while the death banner shows.
    const int n = ktr_msg_chat_recv_encode(chat, 0, 0, "while you were out");
    ASSERT_GT(n, 0);
    send(KTR_MSG_CHAT_RECV, std::span(chat).first(static_cast<size_t>(n)));
    // 150 steps of kStepDt are 2.5 s, still within the 3 s banner, and the chat line must not have
    // been read yet.
    for (int i = 0; i < 150; ++i) step({}, 17);
    EXPECT_EQ(g_screen, KTR_SCREEN_POST_GAME);
    EXPECT_EQ(chat_lines_with("while you were out"), 0u);
    // 60 more steps (1 s) cover the rest of the banner. The new run then starts in the prison
    // zone.
    ASSERT_TRUE(steps_until([] { return g_screen == KTR_SCREEN_IN_GAME; }, 60, 17));
    EXPECT_EQ(g_game_mode, KTR_GAME_MODE_MP);
    EXPECT_EQ(g_net_client.get(), connection);
    // The same client object and server conn show that the respawn reused the connection instead
    // of joining again.
    EXPECT_EQ(my_conn(), conn);
    EXPECT_EQ(g_world.zone, KTR_ZONE_PRISON);
    ASSERT_TRUE(steps_until([&] { return chat_lines_with("while you were out") == 1; }));
    // The command count goes on: the server takes only newer commands.
    for (int i = 0; i < 30; ++i) step({}, 17);
    // The server takes only newer commands, so the tick must still be above its value from before
    // the death.
    EXPECT_GT(g_client_tick, commands_before);
}

}  // namespace
