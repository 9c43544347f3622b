// The server under a fleet manager: a stand-in of the Agones SDK server's
// REST API (a small HTTP server in this test that records every call)
// beside the real kestrune-server and real bots. Ready comes once the game's
// port is bound, Health at the set interval while the loop runs, the
// "players" label follows bots joining and leaving, Shutdown comes on `quit`;
// a stand-in that starts late still gets Ready while the game plays on.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "server/srv_agones.h"
#include "server_process.h"

namespace {

using steady = std::chrono::steady_clock;
using ktr_test::server_process;

// Runs the game server against a recording HTTP server for the fleet SDK and checks what the
// server sends it. SdkStandIn listens on loopback, and its one thread accepts one request per
// connection, answers 200 "{}" and stores each parsed request as an sdk_call under a mutex. Tests
// read copies of that list through calls, calls_to and player_labels, and poll with wait_until.
// FleetServer starts the real server binary with AGONES_SDK_HTTP_PORT and a one-second health
// interval, and spawns bot processes into a temporary directory; the worker test drives
// ktr_srv_agones_start, ready, tick and status in-process. A parameterised table checks how
// ktr_srv_agones_config_from_env parses port and interval strings.
struct sdk_call {
    std::string method, path, body;
    // Stamped once the whole request has been read, so the gaps between /health entries measure
    // arrival times at this server.
    steady::time_point at;
    bool game_port_taken = false;  // only for /ready: the game's UDP port was bound by then
};

// True when 127.0.0.1:port cannot be bound for UDP because someone holds it.
bool udp_port_taken(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // Only EADDRINUSE counts as taken; any other bind failure reads as free, and a successful bind
    // is released at once by the close below.
    const bool taken = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno == EADDRINUSE;
    close(fd);
    return taken;
}

// A TCP port on 127.0.0.1 nobody listens on right now.
uint16_t free_tcp_port() {
    // Binding to port 0 makes the kernel pick a port, and getsockname reads back which one it
    // chose.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    uint16_t port = 0;
    // The function returns 0 if either call fails, which is why callers assert the result is
    // nonzero.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    // Closing releases the port so that the server can be told to use it, and so that SdkStandIn
    // can bind it later.
    close(fd);
    return port;
}

// The stand-in: HTTP/1.1 on 127.0.0.1, one request per connection, every
// call answered 200 "{}" and recorded.
class SdkStandIn {
public:
    ~SdkStandIn() { stop(); }

    // Port 0 lets the kernel choose, and port() then reports the choice. A nonzero game_port is
    // probed for UDP use at each /ready. Returns false if bind or listen fails, and in that case
    // no thread is started.
    bool start(uint16_t port, uint16_t game_port = 0) {
        game_port_ = game_port;
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        // Lets the late-start test bind the exact port that free_tcp_port just used and released.
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 8) != 0) return false;
        socklen_t len = sizeof addr;
        // Needed when port is 0: the bound address holds the port the kernel picked, and the
        // server under test must be told that port.
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // The thread starts only after the socket is listening and port_ is set, so serve never
        // polls a descriptor that is not yet ready.
        thread_ = std::thread([this] { serve(); });
        return true;
    }

    // serve sees the flag within one 50 ms poll, and a request still being read is dropped.
    // Joining before closing keeps the thread off a closed descriptor. A second call finds the
    // thread unjoinable and fd_ at -1, so it does nothing more.
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

    uint16_t port() const { return port_; }

    // Returns a copy taken under the lock, so callers can iterate while serve keeps appending.
    std::vector<sdk_call> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Compares the whole request path, so "/ready" does not match "/ready/" or a path with a query
    // string.
    std::vector<sdk_call> calls_to(const std::string& path) {
        std::vector<sdk_call> out;
        for (const sdk_call& c : calls())
            if (c.path == path) out.push_back(c);
        return out;
    }
    // The "players" label's values in the order they came.
    std::vector<std::string> player_labels() {
        std::vector<std::string> out;
        // A body counts only if it begins with exactly this text (the rfind at 0 tests for a
        // prefix). The value is everything up to the next quote, so a body of the prefix followed
        // by 2" yields "2".
        const std::string prefix = "{\"key\":\"players\",\"value\":\"";
        for (const sdk_call& c : calls_to("/metadata/label"))
            if (c.body.rfind(prefix, 0) == 0) out.push_back(c.body.substr(prefix.size(), c.body.find('"', prefix.size()) - prefix.size()));
        return out;
    }
    // Waits until `ok` holds for the calls so far, at most timeout_ms.
    bool wait_until(const std::function<bool()>& ok, int timeout_ms) {
        const auto until = steady::now() + std::chrono::milliseconds(timeout_ms);
        while (!ok()) {
            if (steady::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

private:
    // Requests are served one at a time on this thread, and the 50 ms poll timeout bounds how long
    // stop waits for the loop to notice the flag.
    void serve() {
        while (!stopping_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const int conn = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) continue;
            handle(conn);
            close(conn);
        }
    }

    // Reads until the blank line after the headers and Content-Length bytes of body have arrived.
    // It gives up without recording anything after 2 s of silence, on EOF or error, or when stop
    // is called.
    void handle(int conn) {
        std::string in;
        char buf[2048];
        size_t header_end = std::string::npos;
        size_t length = 0;
        while (!stopping_) {
            pollfd p{conn, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0) return;
            const ssize_t n = read(conn, buf, sizeof buf);
            if (n <= 0) return;
            in.append(buf, static_cast<size_t>(n));
            // The end of the headers is searched for only until it is found, and Content-Length is
            // honoured only if it appears before it; without the header the body length stays 0.
            if (header_end == std::string::npos && (header_end = in.find("\r\n\r\n")) != std::string::npos) {
                const size_t cl = in.find("Content-Length: ");
                // 16 is the length of "Content-Length: ", so strtoul starts at the digits.
                if (cl != std::string::npos && cl < header_end) length = std::strtoul(in.c_str() + cl + 16, nullptr, 10);
            }
            // For example, with header_end at 100 and length 30, the request is complete once 134
            // bytes are in: the 4 bytes of CRLFCRLF, then the body.
            if (header_end != std::string::npos && in.size() >= header_end + 4 + length) break;
        }
        if (header_end == std::string::npos) return;
        sdk_call call;
        // From a request line such as POST /ready HTTP/1.1, the method is the text before the
        // first space and the path is the text between the first and second spaces.
        call.method = in.substr(0, in.find(' '));
        const size_t path_at = call.method.size() + 1;
        call.path = in.substr(path_at, in.find(' ', path_at) - path_at);
        // Bytes past Content-Length are ignored.
        call.body = in.substr(header_end + 4, length);
        call.at = steady::now();
        // The probe runs while the Ready request is being handled. This shows whether the server
        // had bound its game port before it declared itself Ready.
        if (call.path == "/ready" && game_port_ != 0) call.game_port_taken = udp_port_taken(game_port_);
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(call);
        }
        // Content-Length 2 matches the "{}" body, and Connection: close matches closing after one
        // request; sizeof minus 1 leaves out the array's terminating NUL.
        const char reply[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
        (void)!write(conn, reply, sizeof reply - 1);
    }

    int fd_ = -1;
    uint16_t port_ = 0, game_port_ = 0;
    // Written by stop on the test thread and read by the serve thread, hence atomic.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    // Guards calls_ only; the other fields are set before the thread starts.
    std::mutex mutex_;
    std::vector<sdk_call> calls_;
};

class FleetServer : public ::testing::Test {
protected:
    void SetUp() override { dir_ = ktr_test::make_temp_dir("agones"); }
    void TearDown() override { ktr_test::remove_tree(dir_); }

    void start_server(server_process* server, uint16_t game_port, uint16_t sdk_port) {
        ASSERT_NE(game_port, 0);
        // KTR_AGONES_HEALTH_SECONDS=1 sets the health interval that the median check below expects
        // to be about one second.
        ASSERT_TRUE(server->start({KTR_SERVER_BINARY, "--port", std::to_string(game_port), "--voice-port", "0",
                                   "--max-players", "4", "--seed", "9"},
                                  dir_,
                                  {"AGONES_SDK_HTTP_PORT=" + std::to_string(sdk_port), "KTR_AGONES_HEALTH_SECONDS=1"}));
        // Waiting for this log line means the game port is bound before the test goes on.
        ASSERT_TRUE(server->log_shows("listening on UDP port " + std::to_string(game_port)))
            << ktr_test::read_text_file(server->err);
    }

    // Each bot's output goes to dir_/name.out and dir_/name.err, which the tests print when a bot
    // fails.
    pid_t start_bot(uint16_t port, const std::string& name, const char* duration) {
        return ktr_test::spawn({KTR_BOT_BINARY, "--port", std::to_string(port), "--name", name, "--duration", duration,
                                "--move", "still"},
                               {}, dir_ + "/" + name + ".out", dir_ + "/" + name + ".err");
    }

    std::string dir_;
};

TEST_F(FleetServer, ReadyHealthPlayerCountAndShutdown) {
    SdkStandIn sdk;
    const uint16_t game_port = ktr_test::free_udp_port();
    // Listening before the server starts lets the server reach /ready on its first try.
    ASSERT_TRUE(sdk.start(0, game_port));
    server_process server;
    start_server(&server, game_port, sdk.port());

    ASSERT_TRUE(sdk.wait_until([&] { return !sdk.calls_to("/ready").empty(); }, 10000))
        << ktr_test::read_text_file(server.err);
    const sdk_call ready = sdk.calls_to("/ready").front();
    EXPECT_EQ(ready.method, "POST");
    EXPECT_TRUE(ready.game_port_taken) << "Ready came before the game's port was bound";
    // Only one Ready arrives while the server stays up.
    EXPECT_EQ(sdk.calls_to("/ready").size(), 1u) << "Ready is said once when it is taken";

    // Two bots: one plays 7 s, the other joins once the first is counted and
    // plays 2 s. The label goes 0, 1, 2, 1, 0.
    ASSERT_TRUE(sdk.wait_until([&] { return sdk.player_labels() == std::vector<std::string>{"0"}; }, 5000));
    const pid_t a = start_bot(game_port, "long", "7");
    ASSERT_TRUE(sdk.wait_until([&] { return sdk.player_labels().size() >= 2; }, 10000));
    const pid_t b = start_bot(game_port, "short", "2");
    int status = 0;
    ASSERT_TRUE(ktr_test::wait_for(b, 15000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ktr_test::read_text_file(dir_ + "/short.err");
    ASSERT_TRUE(ktr_test::wait_for(a, 15000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ktr_test::read_text_file(dir_ + "/long.err");
    ASSERT_TRUE(sdk.wait_until([&] { return sdk.player_labels().size() >= 5; }, 5000));
    EXPECT_EQ(sdk.player_labels(), (std::vector<std::string>{"0", "1", "2", "1", "0"}));

    // Health every second while the server ran: the median gap is the
    // interval, and none went missing for long.
    const std::vector<sdk_call> health = sdk.calls_to("/health");
    // At least six calls give at least five gaps, over a run lasting beyond the 7 s bot.
    ASSERT_GE(health.size(), 6u);
    std::vector<double> gaps;
    for (size_t i = 1; i < health.size(); ++i)
        gaps.push_back(std::chrono::duration<double>(health[i].at - health[i - 1].at).count());
    std::sort(gaps.begin(), gaps.end());
    // With an odd count this is the middle gap, e.g. index 3 of 7; with an even count it is the
    // upper of the two middle gaps.
    const double median = gaps[gaps.size() / 2];
    std::printf("health calls: %zu, gaps %.2f .. %.2f s, median %.2f s\n", health.size(), gaps.front(), gaps.back(),
                median);
    // A median between 0.8 and 1.25 s matches the one-second setting, and the largest gap under 3
    // s allows no long pause.
    EXPECT_GT(median, 0.8);
    EXPECT_LT(median, 1.25);
    EXPECT_LT(gaps.back(), 3.0);
    for (const sdk_call& h : health) EXPECT_EQ(h.method, "POST");

    // quit: Shutdown is the last call, and the server ends cleanly.
    server.say("quit");
    EXPECT_EQ(server.wait_exit(10000), 0);
    // Read after the server has exited, so no call can arrive after this copy.
    const std::vector<sdk_call> calls = sdk.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().method, "POST");
    EXPECT_EQ(calls.back().path, "/shutdown");
    EXPECT_EQ(sdk.calls_to("/shutdown").size(), 1u);
}

TEST_F(FleetServer, LateSdkServerGetsReadyWhileTheGamePlaysOn) {
    const uint16_t game_port = ktr_test::free_udp_port();
    // This port has no listener until the test binds it later, so the server's first SDK calls go
    // unanswered.
    const uint16_t sdk_port = free_tcp_port();
    ASSERT_NE(sdk_port, 0);
    server_process server;
    const auto started = steady::now();
    start_server(&server, game_port, sdk_port);
    // The server logs its Ready attempt even though nobody answered it.
    ASSERT_TRUE(server.log_shows("[agones] POST /ready")) << ktr_test::read_text_file(server.err);

    // Nobody answers on the SDK port: a bot still joins, plays and leaves.
    const pid_t bot = start_bot(game_port, "early", "2");
    int status = 0;
    ASSERT_TRUE(ktr_test::wait_for(bot, 15000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ktr_test::read_text_file(dir_ + "/early.err");
    EXPECT_TRUE(server.log_shows("'early' left", 2000));

    // The sidecar comes up five seconds after the server.
    std::this_thread::sleep_until(started + std::chrono::seconds(5));
    SdkStandIn sdk;
    // The game port is passed again so that the late Ready is also checked against the bound UDP
    // port.
    ASSERT_TRUE(sdk.start(sdk_port, game_port));
    ASSERT_TRUE(sdk.wait_until([&] { return !sdk.calls_to("/ready").empty(); }, 5000))
        << ktr_test::read_text_file(server.err);
    EXPECT_TRUE(server.log_shows("[agones] ready", 2000));
    ASSERT_TRUE(sdk.wait_until([&] { return !sdk.player_labels().empty(); }, 3000));
    // The last label is "0", since the early bot had already left before the SDK server came up.
    EXPECT_EQ(sdk.player_labels().back(), "0");

    // The game went on all the while: another bot plays after Ready.
    const pid_t late = start_bot(game_port, "late", "1");
    ASSERT_TRUE(ktr_test::wait_for(late, 15000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ktr_test::read_text_file(dir_ + "/late.err");
    server.say("quit");
    EXPECT_EQ(server.wait_exit(10000), 0);
    EXPECT_EQ(sdk.calls().back().path, "/shutdown");
}

// The worker in-process: Health goes out only while the loop ticks, so a
// stuck loop is reported by its silence.
TEST(AgonesWorker, HealthOnlyWhileTheLoopTicks) {
    SdkStandIn sdk;
    ASSERT_TRUE(sdk.start(0));
    ktr_srv_agones_config_t config;
    config.port = sdk.port();
    // At 100 ms the worker would send about ten health calls per second while ticked.
    config.health_ms = 100;
    ktr_srv_agones_ptr agones;
    ASSERT_EQ(ktr_srv_agones_start(&agones, &config), 0);
    ktr_srv_agones_ready(agones.get());
    // Ticks every 10 ms and passes 3 as the player count; that count is what status reports as
    // players_sent.
    auto tick_for = [&](int ms) {
        const auto until = steady::now() + std::chrono::milliseconds(ms);
        while (steady::now() < until) {
            ktr_srv_agones_tick(agones.get(), 3);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    tick_for(1000);
    const size_t while_ticking = sdk.calls_to("/health").size();
    // One second of ticking at a 100 ms interval allows about ten; at least five are required.
    EXPECT_GE(while_ticking, 5u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // the loop is stuck
    // No tick runs for this second, so a count above one would mean health kept going while the
    // loop was silent.
    const size_t while_stuck = sdk.calls_to("/health").size() - while_ticking;
    EXPECT_LE(while_stuck, 1u) << "at most the one that was due as the loop stopped";
    tick_for(500);
    // Half a second of ticking again must bring at least two more health calls.
    EXPECT_GE(sdk.calls_to("/health").size(), while_ticking + while_stuck + 2);
    const ktr_srv_agones_status_t st = ktr_srv_agones_status(agones.get());
    EXPECT_TRUE(st.ready);
    EXPECT_EQ(st.players_sent, 3);
    EXPECT_EQ(st.failures, 0u);
    // Destroying the worker sends the final call, which must be /shutdown.
    agones.reset();
    EXPECT_EQ(sdk.calls().back().path, "/shutdown");
}

// The environment: the port turns the fleet calls on; bad numbers are refused.
struct EnvCase {
    // Each case either sets these strings in the environment or unsets the variable, so no value
    // is left over from an earlier case.
    const char* port;    // null: unset
    const char* health;  // null: unset
    // 1 means enabled, with want_port and want_health_ms checked; 0 means off; -1 means refused
    // with a message on stderr.
    int want;
    uint16_t want_port;
    int64_t want_health_ms;
};

class AgonesEnvironment : public ::testing::TestWithParam<EnvCase> {};

TEST_P(AgonesEnvironment, ReadsPortAndInterval) {
    const EnvCase& c = GetParam();
    if (c.port) setenv(KTR_SRV_AGONES_PORT_ENV, c.port, 1);
    else unsetenv(KTR_SRV_AGONES_PORT_ENV);
    if (c.health) setenv(KTR_SRV_AGONES_HEALTH_ENV, c.health, 1);
    else unsetenv(KTR_SRV_AGONES_HEALTH_ENV);
    // Stderr is captured so the test can check that only refused settings print a message, and
    // that it starts with "[agones] ".
    testing::internal::CaptureStderr();
    ktr_srv_agones_config_t config;
    EXPECT_EQ(ktr_srv_agones_config_from_env(&config), c.want);
    const std::string err = testing::internal::GetCapturedStderr();
    // Cleared again so that no later test sees these variables.
    unsetenv(KTR_SRV_AGONES_PORT_ENV);
    unsetenv(KTR_SRV_AGONES_HEALTH_ENV);
    if (c.want == 1) {
        EXPECT_EQ(config.port, c.want_port);
        EXPECT_EQ(config.health_ms, c.want_health_ms);
    }
    EXPECT_EQ(err.empty(), c.want != -1) << err;
    if (c.want == -1) {
        EXPECT_EQ(err.rfind("[agones] ", 0), 0u) << err;
    }
}

// Trace of the table: with no port the feature is off even when an interval is set; port 9358
// alone gets a 2000 ms interval; "1" and "60" give 1000 and 60000 ms. Ports 0, 65536, "" and "93x"
// are refused, and so are intervals "0", "61" and "1.5".
INSTANTIATE_TEST_SUITE_P(Table, AgonesEnvironment,
                         ::testing::Values(EnvCase{nullptr, nullptr, 0, 0, 0}, EnvCase{nullptr, "5", 0, 0, 0},
                                           EnvCase{"9358", nullptr, 1, 9358, 2000}, EnvCase{"9358", "1", 1, 9358, 1000},
                                           EnvCase{"9358", "60", 1, 9358, 60000}, EnvCase{"0", nullptr, -1, 0, 0},
                                           EnvCase{"65536", nullptr, -1, 0, 0}, EnvCase{"", nullptr, -1, 0, 0},
                                           EnvCase{"93x", nullptr, -1, 0, 0}, EnvCase{"9358", "0", -1, 0, 0},
                                           EnvCase{"9358", "61", -1, 0, 0}, EnvCase{"9358", "1.5", -1, 0, 0}));

}  // namespace
