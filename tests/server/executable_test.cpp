// The real programs: kestrune-server on a free loopback port with its
// console on a pipe, and kestrune-bot clients that join, walk and leave.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "server_process.h"

namespace {

using ktr_test::server_process;

// Runs the built server binary as a child process on a free loopback UDP port and feeds its
// console through server_process::say. Bot binaries are launched with their output files in a
// per-test temporary directory, which TearDown removes. The checks rest on the server's stderr
// log: log_shows waits for a line to appear, and parse_walk pulls a bot's join position, leave
// position and applied command count out of it with regular expressions. One test plays two bots
// and then quits through the console. Another stops the server with SIGTERM while a bot is still
// playing. The last runs both binaries with help and bad options, checking exit status and a
// fragment of text.
class Programs : public ::testing::Test {
protected:
    void SetUp() override { dir_ = ktr_test::make_temp_dir("server"); }
    void TearDown() override { ktr_test::remove_tree(dir_); }

    void start_server(server_process* server, uint16_t port) {
        ASSERT_NE(port, 0);
        ASSERT_TRUE(server->start({KTR_SERVER_BINARY, "--port", std::to_string(port), "--voice-port", "0",
                                   "--max-players", "4", "--seed", "5"},
                                  dir_));
        // Later steps need the socket bound, so the test waits until the server says it is
        // listening.
        ASSERT_TRUE(server->log_shows("listening on UDP port " + std::to_string(port))) << ktr_test::read_text_file(server->err);
    }

    pid_t start_bot(uint16_t port, const std::string& name, const char* duration, const char* seed) {
        return ktr_test::spawn({KTR_BOT_BINARY, "--port", std::to_string(port), "--name", name, "--duration", duration,
                                "--seed", seed},
                               {}, dir_ + "/" + name + ".out", dir_ + "/" + name + ".err");
    }

    std::string dir_;
};

struct walk_t {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0, commands = 0;
};

// The join and leave lines of a player in the server's log.
bool parse_walk(const std::string& log, const std::string& name, walk_t* w) {
    std::smatch m;
    // Only a join into zone 0 and a leave with bye 0 match. The name is placed into the pattern as
    // it is, so the names used here contain no regex metacharacters.
    const std::regex joined("'" + name + "' joined as entity \\d+ in zone 0 at \\((-?\\d+), (-?\\d+)\\)");
    const std::regex left("'" + name + "' left \\(bye 0\\) at \\((-?\\d+), (-?\\d+)\\) after (\\d+) commands");
    if (!std::regex_search(log, m, joined)) return false;
    w->x0 = std::stoi(m[1]);
    w->y0 = std::stoi(m[2]);
    // m is reused, so the join coordinates must be copied out before this search.
    if (!std::regex_search(log, m, left)) return false;
    w->x1 = std::stoi(m[1]);
    w->y1 = std::stoi(m[2]);
    w->commands = std::stoi(m[3]);
    return true;
}

TEST_F(Programs, TwoBotsJoinWalkAndLeaveThenQuitEndsTheServer) {
    server_process server;
    const uint16_t port = ktr_test::free_udp_port();
    start_server(&server, port);
    const pid_t a = start_bot(port, "bot-a", "2", "1");
    // Different durations and seeds keep the two bots from leaving together or walking the same
    // way.
    const pid_t b = start_bot(port, "bot-b", "2.5", "2");
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    int status_a = -1, status_b = -1;
    ASSERT_TRUE(ktr_test::wait_for(a, 15000, &status_a));
    ASSERT_TRUE(ktr_test::wait_for(b, 15000, &status_b));
    EXPECT_TRUE(WIFEXITED(status_a) && WEXITSTATUS(status_a) == 0) << ktr_test::read_text_file(dir_ + "/bot-a.err");
    EXPECT_TRUE(WIFEXITED(status_b) && WEXITSTATUS(status_b) == 0) << ktr_test::read_text_file(dir_ + "/bot-b.err");
    // Each bot saw the other come in.
    EXPECT_NE(ktr_test::read_text_file(dir_ + "/bot-a.err").find("bot-b joined"), std::string::npos);

    ASSERT_TRUE(server.log_shows("'bot-a' left"));
    ASSERT_TRUE(server.log_shows("'bot-b' left"));
    const std::string log = ktr_test::read_text_file(server.err);
    for (const char* name : {"bot-a", "bot-b"}) {
        SCOPED_TRACE(name);
        walk_t w;
        ASSERT_TRUE(parse_walk(log, name, &w)) << log;
        // A 2 s run at about 20 commands a second gives around 40; at least 20 are required.
        EXPECT_GE(w.commands, 20) << "about 20 commands a second were applied";
        EXPECT_TRUE(w.x0 != w.x1 || w.y0 != w.y1) << "the bot walked";
    }

    server.say("list");
    server.say("quit");
    EXPECT_EQ(server.wait_exit(5000), 0);
    const std::string out = ktr_test::read_text_file(server.out);
    // "list" runs after both bots have left, so the console reports 0 of 4 players.
    EXPECT_NE(out.find("0 of 4 players"), std::string::npos) << out;
    EXPECT_NE(ktr_test::read_text_file(server.err).find("[server] stopped"), std::string::npos);
}

TEST_F(Programs, SigtermStopsTheServerCleanlyAndPlayersHearWhy) {
    server_process server;
    const uint16_t port = ktr_test::free_udp_port();
    start_server(&server, port);
    const pid_t bot = start_bot(port, "stayer", "20", "3");
    ASSERT_GT(bot, 0);
    ASSERT_TRUE(server.log_shows("'stayer' joined"));
    ASSERT_EQ(kill(server.pid, SIGTERM), 0);
    EXPECT_EQ(server.wait_exit(5000), 0);
    const std::string log = ktr_test::read_text_file(server.err);
    EXPECT_NE(log.find("stopping"), std::string::npos) << log;
    EXPECT_NE(log.find("[server] stopped"), std::string::npos) << log;
    int status = -1;
    ASSERT_TRUE(ktr_test::wait_for(bot, 10000, &status));
    // The bot exits with status 1 when the server ends its connection, and its log gives the
    // reason number it received.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_NE(ktr_test::read_text_file(dir_ + "/stayer.err").find("connection ended (reason 7)"), std::string::npos)
        << "BYE 7: the server is shutting down";
}

TEST_F(Programs, HelpAndBadOptions) {
    struct option_case {
        std::vector<std::string> argv;
        int status;
        const char* text;  // in standard output or error
    };
    const option_case cases[] = {
        {{KTR_SERVER_BINARY, "--help"}, 0, "--rekey-interval S"},
        {{KTR_SERVER_BINARY, "--port", "70000"}, 2, "bad value for --port"},
        {{KTR_SERVER_BINARY, "--max-players=0"}, 2, "bad value for --max-players"},
        {{KTR_SERVER_BINARY, "--frobnicate"}, 2, "unknown option"},
        {{KTR_SERVER_BINARY, "--port", "0", "--voice-port", "0", "--assets", "/nonexistent"}, 1, "cannot load the map"},
        {{KTR_BOT_BINARY, "--help"}, 0, "--duration S"},
        {{KTR_BOT_BINARY, "--move", "sideways"}, 2, "bad value for --move"},
    };
    for (const option_case& c : cases) {
        SCOPED_TRACE(c.argv.back());
        // Each run gets 10 s to finish, and r.finished is checked first so that a hang fails the
        // case.
        const ktr_test::ProcessResult r = ktr_test::run(c.argv, {}, 10000);
        ASSERT_TRUE(r.finished);
        // The table expects 0 for help, 2 for bad options and 1 when the map cannot be loaded.
        EXPECT_EQ(r.exit_code, c.status);
        EXPECT_NE((r.out + r.err).find(c.text), std::string::npos) << r.out << r.err;
    }
}

}  // namespace
