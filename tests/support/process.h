// Child processes for tests: the game, Xvfb, xdotool, ImageMagick.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include <string>
#include <vector>

namespace ktr_test {

struct ProcessResult {
    bool finished = false;  // false when the timeout killed it
    int exit_code = -1;     // valid when it exited
    int signal = 0;         // the signal that ended it, 0 if it exited
    std::string out;        // standard output
    std::string err;        // standard error
};

// Starts argv[0] (searched on PATH) with the current environment plus `env`
// ("NAME=value" entries override). Standard output and error go to the given
// files ("" keeps the test's own). Returns the pid, or -1.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
            const std::string& out_path = "", const std::string& err_path = "");

// Waits up to timeout_ms; kills the child with SIGKILL after that.
bool wait_for(pid_t pid, int timeout_ms, int* status);

// Runs to completion (or the timeout) and collects exit status and output.
ProcessResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                  int timeout_ms = 30000);

std::string read_text_file(const std::string& path);
// A fresh directory under the system's temporary directory.
std::string make_temp_dir(const std::string& tag);
void remove_tree(const std::string& path);

// A loopback UDP port nobody holds right now (0 when none could be had).
uint16_t free_udp_port();

}  // namespace ktr_test
