/*
 * Runs private Xvfb servers for display tests. start_server spawns one and lets Xvfb choose a free
 * display, which it reports over a pipe. The default 1280x720x24 server is kept in
 * s_pid/s_display, and starting it also sets DISPLAY for this process and its children. Servers of
 * other sizes are kept in s_sized, keyed by screen string. atexit handlers terminate and reap both
 * kinds when the program exits.
 */
#include "xvfb.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Passed to posix_spawnp so that Xvfb inherits this process's environment.
extern char** environ;

namespace ktr_test {

namespace {

// -1 means the default server is not running; xvfb_display and xvfb_stop both rely on this.
pid_t s_pid = -1;
std::string s_display;

void stop_at_exit() { xvfb_stop(); }

}  // namespace

namespace {

// Starts an Xvfb with the given screen ("WxHxD") on a display number it picks
// itself. Returns its pid (or -1) and sets *display to ":N".
pid_t start_server(const std::string& screen, std::string* display) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    // Xvfb writes the display number it chose to descriptor 3 once it is ready.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child must not hold the read end open.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // Becomes descriptor 3 in the child, matching "-displayfd 3".
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv = {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp",
                                     "-noreset"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Once the parent drops its write end, the read loop gets EOF if Xvfb exits without writing
    // anything.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    char buf[32] = {};
    size_t got = 0;
    // Reads until a newline, a full buffer, EOF or an error, retrying when a signal interrupts the
    // read.
    while (got < sizeof buf - 1) {
        const ssize_t n = read(fds[0], buf + got, sizeof buf - 1 - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
        if (buf[got - 1] == '\n') break;
    }
    close(fds[0]);
    // Without a display number the server is no use, so it is terminated and reaped.
    if (got == 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    *display = ":" + std::to_string(std::atoi(buf));
    return pid;
}

// Servers of other screen sizes, by screen.
std::map<std::string, std::pair<pid_t, std::string>> s_sized;

void stop_sized_at_exit() {
    for (auto& [screen, server] : s_sized) {
        kill(server.first, SIGTERM);
        waitpid(server.first, nullptr, 0);
    }
    s_sized.clear();
}

}  // namespace

const std::string& xvfb_display() {
    if (s_pid > 0) return s_display;
    std::string display;
    const pid_t pid = start_server("1280x720x24", &display);
    // Failures are not remembered, so the next call tries again; s_display is still empty at that
    // point.
    if (pid < 0) return s_display;
    s_pid = pid;
    s_display = display;
    // Overwrites any existing DISPLAY.
    setenv("DISPLAY", s_display.c_str(), 1);
    std::atexit(stop_at_exit);
    return s_display;
}

const std::string& xvfb_display_sized(int width, int height) {
    static const std::string none;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    auto it = s_sized.find(screen);
    if (it != s_sized.end()) return it->second.second;
    std::string display;
    const pid_t pid = start_server(screen, &display);
    if (pid < 0) return none;
    // Registers the cleanup only when the first sized server is stored.
    if (s_sized.empty()) std::atexit(stop_sized_at_exit);
    // A reference to a value in a std::map stays valid when more servers are added later.
    return s_sized.emplace(screen, std::make_pair(pid, display)).first->second.second;
}

void xvfb_stop() {
    // Only the default server is stopped here; sized servers stop at exit.
    if (s_pid <= 0) return;
    kill(s_pid, SIGTERM);
    waitpid(s_pid, nullptr, 0);
    s_pid = -1;
    s_display.clear();
}

std::string xvfb_display_env() { return "DISPLAY=" + xvfb_display(); }

}  // namespace ktr_test
