// The real game against the real server on loopback, under private X
// servers: "Connecting to ..." until the server answers, then the first
// multiplayer frame; two game windows (two processes) on one server, each
// drawing the other player with its name. The pictures are left in the test
// artifacts.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "game.h"
#include "process.h"
#include "screens.h"
#include "xvfb.h"

namespace {

using ktr_test::GameSession;
using ktr_test::Image;
using ktr_test::screen_shows_text;
using ktr_test::shows_run;

const std::string kGame = KTR_GAME_BINARY;
const std::string kServer = KTR_SERVER_BINARY;

// A UDP port nobody holds right now.
uint16_t free_udp_port() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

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

TEST(MultiplayerWindow, ShowsConnectingUntilTheServerAnswersThenTheFirstFrame) {
    const uint16_t port = free_udp_port();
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
    const uint16_t port = free_udp_port();
    ASSERT_NE(port, 0);
    ServerProcess server(port);
    ASSERT_TRUE(server.running());
    const std::string& second_display = ktr_test::xvfb_display_sized(1280, 720);
    ASSERT_FALSE(second_display.empty());
    GameSession ann(kGame, game_args(port, "Ann"));
    ASSERT_TRUE(ann.wait_for_window()) << ann.stop();
    ann.screenshot_until("mp_ann_alone", [](const Image& i) { return screen_shows_text(i, 2, "Ann", 14); }, 20000);
    GameSession bob(kGame, game_args(port, "Bob"), {}, second_display);
    ASSERT_TRUE(bob.wait_for_window()) << bob.stop();

    const Image bob_sees = bob.screenshot_until(
        "mp_bob_sees_ann", [](const Image& i) { return screen_shows_text(i, 2, "Ann", 14); }, 20000);
    const Image ann_sees = ann.screenshot_until(
        "mp_ann_sees_bob", [](const Image& i) { return screen_shows_text(i, 2, "Bob", 14); }, 20000);
    EXPECT_TRUE(screen_shows_text(bob_sees, 2, "Ann", 14)) << bob.stderr_text();
    EXPECT_TRUE(screen_shows_text(bob_sees, 2, "Bob", 14));
    EXPECT_TRUE(screen_shows_text(ann_sees, 2, "Bob", 14)) << ann.stderr_text();
    EXPECT_TRUE(screen_shows_text(ann_sees, 2, "Ann", 14));
    const std::string log = server.log();
    EXPECT_NE(log.find("'Ann' joined"), std::string::npos) << log;
    EXPECT_NE(log.find("'Bob' joined"), std::string::npos) << log;
}

}  // namespace
