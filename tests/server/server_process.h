// kestrune-server as a child process of a test: its console on a pipe, its
// output in files, its log read back while it runs.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

// The spawned environment is built from this list, with the entries passed to start placed ahead
// of the inherited ones.
extern char** environ;

namespace ktr_test {

// Owns one child process and the write end of its stdin pipe; start must succeed before say,
// log_shows or wait_exit are used, and the destructor cleans up whatever is left.
struct server_process {
    pid_t pid = -1;
    int console = -1;  // write end of its standard input
    std::string out, err;

    // Closing the console first gives the child end-of-file on its stdin. waitpid with WNOHANG
    // returns 0 only while the child still runs, so only a live child gets SIGKILL. The blocking
    // waitpid then reaps it so no zombie stays behind. After wait_exit has succeeded, pid is -1
    // and this does nothing.
    ~server_process() {
        if (console >= 0) close(console);
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // `env` adds "NAME=value" entries to the test's own environment.
    bool start(const std::vector<std::string>& args, const std::string& dir, const std::vector<std::string>& env = {}) {
        out = dir + "/server.out";
        err = dir + "/server.err";
        int fds[2];
        // Both ends are close-on-exec, so the child does not inherit the write end and can see
        // end-of-file on stdin. The dup2 action puts a copy on descriptor 0 without that flag.
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Copies give non-const char buffers for argv and envp, and they stay alive until
        // posix_spawn has returned.
        std::vector<std::string> argv_copy = args, env_copy = env;
        std::vector<char*> argv, envp;
        for (auto& a : argv_copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env_copy) envp.push_back(e.data());
        for (char** e = environ; *e; ++e) envp.push_back(*e);
        envp.push_back(nullptr);
        // posix_spawn takes argv[0] as a path and does no PATH search, so tests must pass a full
        // or relative path.
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // The parent keeps only the write end; console is set even when the spawn failed, so the
        // destructor still closes it.
        close(fds[0]);
        console = fds[1];
        return rc == 0;
    }

    void say(const std::string& line) {
        const std::string text = line + "\n";
        // A short or failed write fails the current test through ASSERT_EQ, which returns from
        // this void method.
        ASSERT_EQ(write(console, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // Waits until the log holds `needle`, at most timeout_ms.
    bool log_shows(const std::string& needle, int timeout_ms = 10000) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        // The do-while checks once even with a timeout of zero. Each pass re-reads the whole
        // stderr file and sleeps 20 ms.
        do {
            if (read_text_file(err).find(needle) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }

    int wait_exit(int timeout_ms) {
        int status = 0;
        // -1000 means the child had not exited in time; pid is kept, so the destructor still kills
        // it.
        if (!wait_for(pid, timeout_ms, &status)) return -1000;
        pid = -1;
        // A normal exit gives 0 to 255, and death by a signal gives the signal number negated, for
        // example -9 after SIGKILL.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
};

}  // namespace ktr_test
