// The real game against the real server on loopback, under private X
// servers: "Connecting to ..." until the server answers, then the first
// multiplayer frame; two game windows (two processes) on one server, each
// drawing the other player with its name; joining through the profile
// screens; and two players who meet in the corridor, trade a shank and
// whisper, all with real key presses. The pictures are left in the test
// artifacts.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "data_home.h"
#include "game.h"
#include "process.h"
#include "screen_read.h"
#include "screens.h"
#include "xvfb.h"

namespace {

using ktr_test::GameSession;
using ktr_test::is_title_menu;
using ktr_test::Image;
using ktr_test::screen_shows_text;
using ktr_test::shows_run;

const std::string kGame = KTR_GAME_BINARY;
const std::string kServer = KTR_SERVER_BINARY;

// kestrune-server on a loopback port; stopped (SIGTERM) when the test ends.
// Its seed puts the first two players in cells next to each other, both in
// one view.
class ServerProcess {
public:
    explicit ServerProcess(uint16_t port) {
        dir_ = ktr_test::make_temp_dir("mp-server");
        pid_ = ktr_test::spawn({kServer, "--port", std::to_string(port), "--voice-port", "0", "--bind", "127.0.0.1",
                                "--seed", "3"},
                               {}, dir_ + "/out.txt", dir_ + "/err.txt");
    }
    ~ServerProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            if (!ktr_test::wait_for(pid_, 5000, &status)) kill(pid_, SIGKILL);
        }
        ktr_test::remove_tree(dir_);
    }
    bool running() const { return pid_ > 0; }
    std::string log() const {
        return ktr_test::read_text_file(dir_ + "/out.txt") + ktr_test::read_text_file(dir_ + "/err.txt");
    }

private:
    pid_t pid_ = -1;
    std::string dir_;
};

std::vector<std::string> game_args(uint16_t port, const char* profile) {
    return {"--windowed=960x540", "--multiplayer", "--host=127.0.0.1:" + std::to_string(port),
            std::string("--profile=") + profile};
}

// A server on a free loopback port and two games on it: Ann's window on the
// first display, Bob's on a second, Bob started once Ann's name shows (the
// picture saved as `ann_joined`). A failed step fails the calling test.
struct TwoGames {
    uint16_t port = 0;
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<GameSession> ann, bob;
};

void start_two_games(TwoGames* g, const std::string& ann_joined) {
    g->port = ktr_test::free_udp_port();
    ASSERT_NE(g->port, 0);
    g->server = std::make_unique<ServerProcess>(g->port);
    ASSERT_TRUE(g->server->running());
    const std::string& second_display = ktr_test::xvfb_display_sized(1280, 720);
    ASSERT_FALSE(second_display.empty());
    g->ann = std::make_unique<GameSession>(kGame, game_args(g->port, "Ann"));
    ASSERT_TRUE(g->ann->wait_for_window()) << g->ann->stop();
    g->ann->screenshot_until(ann_joined, [](const Image& i) { return screen_shows_text(i, 2, "Ann", 14); }, 20000);
    g->bob = std::make_unique<GameSession>(kGame, game_args(g->port, "Bob"), std::vector<std::string>{},
                                           second_display);
    ASSERT_TRUE(g->bob->wait_for_window()) << g->bob->stop();
}

TEST(MultiplayerWindow, ShowsConnectingUntilTheServerAnswersThenTheFirstFrame) {
    const uint16_t port = ktr_test::free_udp_port();
    ASSERT_NE(port, 0);
    // The game first: nothing answers yet, so the lobby waits.
    GameSession game(kGame, game_args(port, "Ann"));
    ASSERT_TRUE(game.wait_for_window()) << game.stop();
    const std::string target = "Connecting to 127.0.0.1:" + std::to_string(port) + "...";
    const Image lobby = game.screenshot_until(
        "mp_connecting", [&](const Image& i) { return screen_shows_text(i, 2, target, 14); }, 15000);
    ASSERT_TRUE(screen_shows_text(lobby, 2, target, 14)) << game.stop();
    EXPECT_TRUE(screen_shows_text(lobby, 2, "[ESC] cancel", 2));

    ServerProcess server(port);
    ASSERT_TRUE(server.running());
    const Image first = game.screenshot_until(
        "mp_first_frame", [](const Image& i) { return shows_run(i) && screen_shows_text(i, 2, "Ann", 14); }, 20000);
    EXPECT_TRUE(shows_run(first)) << game.stderr_text();
    EXPECT_TRUE(screen_shows_text(first, 2, "Ann", 14)) << game.stderr_text();
    EXPECT_FALSE(screen_shows_text(first, 2, target, 14));
    const std::string err = game.stop();
    EXPECT_NE(err.find("[app_state] joined 127.0.0.1:" + std::to_string(port) + " as \"Ann\""), std::string::npos)
        << err;
    EXPECT_NE(server.log().find("'Ann' joined"), std::string::npos) << server.log();
}

TEST(MultiplayerWindow, TwoGamesOnOneServerEachDrawTheOtherWithItsName) {
    TwoGames g;
    ASSERT_NO_FATAL_FAILURE(start_two_games(&g, "mp_ann_alone"));
    const ServerProcess& server = *g.server;
    GameSession& ann = *g.ann;
    GameSession& bob = *g.bob;

    const Image bob_sees = bob.screenshot_until(
        "mp_bob_sees_ann", [](const Image& i) { return screen_shows_text(i, 2, "Ann", 14); }, 20000);
    const Image ann_sees = ann.screenshot_until(
        "mp_ann_sees_bob", [](const Image& i) { return screen_shows_text(i, 2, "Bob", 14); }, 20000);
    const std::string log = server.log();
    // What each screen showed, for when a name is missing.
    const auto seen = [](const Image& i) {
        return std::string(i.empty() ? "no picture" : shows_run(i) ? "a run" : "not a run") +
               "; names: " + ktr_test::screen_lines(i, 14) + "; HUD: " + ktr_test::screen_lines(i, 2);
    };
    EXPECT_TRUE(screen_shows_text(bob_sees, 2, "Ann", 14) && screen_shows_text(bob_sees, 2, "Bob", 14))
        << "Bob's screen: " << seen(bob_sees) << "\n" << bob.stderr_text() << "\nserver:\n" << log;
    EXPECT_TRUE(screen_shows_text(ann_sees, 2, "Bob", 14) && screen_shows_text(ann_sees, 2, "Ann", 14))
        << "Ann's screen: " << seen(ann_sees) << "\n" << ann.stderr_text();
    EXPECT_NE(log.find("'Ann' joined"), std::string::npos) << log;
    EXPECT_NE(log.find("'Bob' joined"), std::string::npos) << log;
}

// Presses keys one after the other (xdotool key names, separated by spaces).
bool press(GameSession& game, const std::string& keys) {
    size_t start = 0;
    while (start < keys.size()) {
        const size_t end = std::min(keys.find(' ', start), keys.size());
        if (end > start && !game.key(keys.substr(start, end - start))) return false;
        start = end + 1;
    }
    return true;
}

// Join from the title with real key presses: the empty profile list, a
// profile created by typing its name, the server address edited to the
// test's server, and the game. A second start of the game on the same data
// directory lists the profile, offers the server joined last, and proves the
// same identity: the server replaces the first game's session, which it does
// only for the same public key.
TEST(MultiplayerWindow, JoinCreatesAProfileAndTheNextStartPlaysAsTheSameIdentity) {
    const uint16_t port = ktr_test::free_udp_port();
    ASSERT_NE(port, 0);
    ServerProcess server(port);
    ASSERT_TRUE(server.running());
    const std::string home = ktr_test::make_temp_dir("mp-profiles");
    ASSERT_TRUE(ktr_test::DataHome::write_settings(home, ktr_test::kVeteranSettings));
    const std::vector<std::string> shared = {"XDG_DATA_HOME=" + home};
    const std::string server_text = "127.0.0.1:" + std::to_string(port);
    auto text = [](const std::string& line, int colour, int scale = 2) {
        return [line, colour, scale](const Image& i) { return screen_shows_text(i, scale, line, colour); };
    };

    GameSession first(kGame, {"--windowed=960x540"}, shared);
    ASSERT_TRUE(first.wait_for_window()) << first.stop();
    first.screenshot_until("profiles_title", [](const Image& i) { return is_title_menu(i); });
    ASSERT_TRUE(press(first, "Down Return"));
    const Image empty = first.screenshot_until("profile_select_empty", text("> [NEW PROFILE]", 228));
    ASSERT_TRUE(screen_shows_text(empty, 2, "> [NEW PROFILE]", 228)) << first.stop();
    EXPECT_TRUE(screen_shows_text(empty, 2, "ENTER: select   ESC: back", 2));
    ASSERT_TRUE(press(first, "Return"));
    first.screenshot_until("profile_create_empty", text("ENTER: next   ESC: back", 2));
    ASSERT_TRUE(press(first, "shift+a n n"));
    const Image named = first.screenshot_until("profile_create_name", text("Ann_", 228));
    ASSERT_TRUE(screen_shows_text(named, 2, "Ann_", 228)) << first.stop();
    ASSERT_TRUE(press(first, "Return"));
    first.screenshot_until("profile_create_gender_male", text("Name: Ann", 7));
    ASSERT_TRUE(press(first, "Right"));
    // The marker moves over the second box.
    const Image gender = first.screenshot_until(
        "profile_create_gender", [](const Image& i) { return ktr_test::shows_index(i, 2, 268, 100, 2); });
    EXPECT_TRUE(screen_shows_text(gender, 2, "FEMALE", 7));
    ASSERT_TRUE(press(first, "Return"));
    first.screenshot_until("join_address_default", text("127.0.0.1:7777_", 228));
    ASSERT_TRUE(press(first, "BackSpace BackSpace BackSpace BackSpace"));
    std::string digits;  // the port, one key per digit
    for (const char c : std::to_string(port)) digits += std::string(digits.empty() ? "" : " ") + c;
    ASSERT_TRUE(press(first, digits));
    const Image address = first.screenshot_until("join_address_typed", text(server_text + "_", 228));
    ASSERT_TRUE(screen_shows_text(address, 2, server_text + "_", 228)) << first.stop();
    EXPECT_TRUE(screen_shows_text(address, 2, "Playing as Ann", 7));
    ASSERT_TRUE(press(first, "Return"));
    const Image playing = first.screenshot_until(
        "profile_first_join", [](const Image& i) { return shows_run(i) && screen_shows_text(i, 2, "Ann", 14); },
        20000);
    ASSERT_TRUE(shows_run(playing)) << first.stderr_text();
    EXPECT_NE(server.log().find("'Ann' joined"), std::string::npos) << server.log();
    const std::string saved = ktr_test::read_text_file(home + "/kestrune/settings.toml");
    EXPECT_NE(saved.find("last_server = \"" + server_text + "\""), std::string::npos) << saved;
    const std::string profile = ktr_test::read_text_file(home + "/kestrune/profiles/ann.profile");
    EXPECT_NE(profile.find("display_name = \"Ann\""), std::string::npos) << profile;
    EXPECT_NE(profile.find("gender       = 2"), std::string::npos) << profile;
    EXPECT_EQ(profile.find("last_seen_at = 0\n"), std::string::npos) << "stamped when it joined: " << profile;

    // The game started again: the profile is listed, last seen just now, and
    // the address is the server joined last.
    GameSession second(kGame, {"--windowed=960x540"}, shared, ktr_test::xvfb_display_sized(1280, 720));
    ASSERT_TRUE(second.wait_for_window()) << second.stop();
    second.screenshot_until("profiles_title_again", [](const Image& i) { return is_title_menu(i); });
    ASSERT_TRUE(press(second, "Down Return"));
    const Image listed =
        second.screenshot_until("profile_select_listed", text("> Ann  --  last seen: just now", 228));
    ASSERT_TRUE(screen_shows_text(listed, 2, "> Ann  --  last seen: just now", 228)) << second.stop();
    EXPECT_TRUE(screen_shows_text(listed, 2, "  [NEW PROFILE]", 7));
    ASSERT_TRUE(press(second, "Return"));
    const Image remembered = second.screenshot_until("join_address_remembered", text(server_text + "_", 228));
    ASSERT_TRUE(screen_shows_text(remembered, 2, server_text + "_", 228)) << second.stop();
    ASSERT_TRUE(press(second, "Return"));
    const Image again = second.screenshot_until(
        "profile_second_join",
        [](const Image& i) { return shows_run(i) && screen_shows_text(i, 2, "Ann", 14); }, 20000);
    EXPECT_TRUE(shows_run(again)) << second.stderr_text();
    const std::string log = server.log();
    EXPECT_NE(log.find("'Ann' replaced by"), std::string::npos) << "the same identity key: " << log;
    second.stop();
    first.stop();
    ktr_test::remove_tree(home);
}

// Ann wakes in the cell with the shank (the server's seed places the first
// player there), Bob in a cell of the same row. Ann picks the shank up; each
// opens the cell door and walks out into the corridor and towards the other;
// Bob asks Ann to trade (E), Ann offers the shank (Space) and both confirm
// (T). Then Ann whispers to Bob.
TEST(MultiplayerWindow, TwoPlayersTradeAShankAndWhisperWithRealKeys) {
    TwoGames g;
    ASSERT_NO_FATAL_FAILURE(start_two_games(&g, "mp_trade_ann_joined"));
    const ServerProcess& server = *g.server;
    GameSession& ann = *g.ann;
    GameSession& bob = *g.bob;
    bob.screenshot_until("mp_trade_bob_joined", [](const Image& i) { return screen_shows_text(i, 2, "Ann", 14); },
                         20000);

    // Where the server put them: Ann, the first, in the shank's cell; Bob in
    // a cell of the same row (now and then hers).
    auto spawn_x = [&](const char* name) {
        const std::string log = server.log();
        const std::string mark = std::string("'") + name + "' joined as entity ";
        const size_t at = log.find(mark);
        const size_t open = at == std::string::npos ? at : log.find(" at (", at);
        return open == std::string::npos ? -1 : std::atoi(log.c_str() + open + 5);
    };
    const int ann_x = spawn_x("Ann"), bob_x = spawn_x("Bob");
    ASSERT_EQ(ann_x, 344) << server.log();
    ASSERT_GT(bob_x, 0) << server.log();
    // The shank under Ann's bunk.
    ASSERT_TRUE(ann.key("e"));
    ann.screenshot_until("mp_trade_ann_has_shank", [](const Image&) { return true; }, 1500);
    if (bob_x != ann_x) {
        // Both open their cell doors, walk out into the corridor and each
        // half the way to the other (64 px/s).
        const int meet_ms = std::abs(ann_x - bob_x) * 1000 / 2 / 64;
        ASSERT_TRUE(ann.key("e"));
        ASSERT_TRUE(bob.key("e"));
        ASSERT_TRUE(ann.hold_key("s", 1200));
        ASSERT_TRUE(bob.hold_key("s", 1200));
        ASSERT_TRUE(ann.hold_key(bob_x < ann_x ? "a" : "d", meet_ms));
        ASSERT_TRUE(bob.hold_key(bob_x < ann_x ? "d" : "a", meet_ms));
    }
    const Image near = bob.screenshot_until(
        "mp_trade_bob_beside_ann", [](const Image& i) { return screen_shows_text(i, 2, "Trade with Ann", 2); }, 5000);
    ASSERT_TRUE(screen_shows_text(near, 2, "Trade with Ann", 2)) << bob.stderr_text() << server.log();

    ASSERT_TRUE(bob.key("e"));
    const Image ann_window = ann.screenshot_until(
        "mp_trade_ann_window", [](const Image& i) { return screen_shows_text(i, 2, "Their Offer", 15); }, 5000);
    ASSERT_TRUE(screen_shows_text(ann_window, 2, "Your Offer", 15)) << ann.stderr_text() << server.log();
    ASSERT_TRUE(ann.key("space"));
    const Image bob_window = bob.screenshot_until(
        "mp_trade_window", [](const Image& i) { return screen_shows_text(i, 2, "Prison Shank x1", 11); }, 5000);
    EXPECT_TRUE(screen_shows_text(bob_window, 2, "Prison Shank x1", 11)) << bob.stderr_text();
    ASSERT_TRUE(ann.key("t"));
    const Image ready = ann.screenshot_until(
        "mp_trade_ann_ready", [](const Image& i) { return screen_shows_text(i, 2, "[READY]", 12); }, 3000);
    EXPECT_TRUE(screen_shows_text(ready, 2, "[READY]", 12));
    ASSERT_TRUE(bob.key("t"));
    const Image done = bob.screenshot_until(
        "mp_trade_done", [](const Image& i) { return screen_shows_text(i, 2, "Trade complete.", 11); }, 5000);
    EXPECT_TRUE(screen_shows_text(done, 2, "Trade complete.", 11)) << bob.stderr_text() << server.log();
    EXPECT_NE(server.log().find("traded: result 0"), std::string::npos) << server.log();

    // A whisper: Ann types it, Bob reads it in the whisper colour.
    ASSERT_TRUE(ann.key("t"));
    for (const char* k : {"slash", "w", "space", "b", "o", "b", "space", "t", "h", "a", "n", "k", "s"})
        ASSERT_TRUE(ann.key(k));
    ASSERT_TRUE(ann.key("Return"));
    const Image whisper = bob.screenshot_until(
        "mp_chat_whisper", [](const Image& i) { return screen_shows_text(i, 2, ": thanks", 12); }, 5000);
    EXPECT_TRUE(screen_shows_text(whisper, 2, ": thanks", 12)) << bob.stderr_text();
    ann.stop();
    bob.stop();
}

}  // namespace
