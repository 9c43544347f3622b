/*
 * POSIX child-process helpers for tests. spawn merges the environment and starts a child with
 * posix_spawnp, optionally sending its output to files; wait_for polls a child against a deadline;
 * run combines the two, capturing output through files in a temporary directory it deletes
 * afterwards. Temporary directories come from mkdtemp and are deleted depth-first with nftw.
 */
#include "process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace ktr_test {

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out_path,
            const std::string& err_path) {
    // A map keyed by name lets an `env` entry replace the inherited value; the child's environment
    // comes out sorted by name.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        // Inherited entries without '=' are dropped.
        if (eq) vars[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    // "NAME=" sets the variable to an empty value; only a bare name removes it.
    for (const std::string& e : env) {
        const size_t eq = e.find('=');
        if (eq == std::string::npos) vars.erase(e);  // "NAME" alone unsets it
        else vars[e.substr(0, eq)] = e.substr(eq + 1);
    }
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : vars) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    // The pointers stay valid because env_strings and argv_copy are not resized after they are
    // taken.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!out_path.empty())
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!err_path.empty())
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // posix_spawnp searches PATH for args[0] when it contains no slash.
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

bool wait_for(pid_t pid, int timeout_ms, int* status) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const pid_t r = waitpid(pid, status, WNOHANG);
        if (r == pid) return true;
        // A negative result (for instance, a pid that is not our child) returns at once without
        // killing anything.
        if (r < 0) return false;
        if (std::chrono::steady_clock::now() >= deadline) {
            // At the deadline the child is killed and reaped with a blocking wait, so no zombie is
            // left; the result is still false.
            kill(pid, SIGKILL);
            waitpid(pid, status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

ProcessResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env, int timeout_ms) {
    ProcessResult result;
    const std::string dir = make_temp_dir("run");
    const std::string out = dir + "/out", err = dir + "/err";
    const pid_t pid = spawn(argv, env, out, err);
    // When spawn fails, the result keeps finished false and exit_code -1.
    if (pid < 0) {
        remove_tree(dir);
        return result;
    }
    int status = 0;
    result.finished = wait_for(pid, timeout_ms, &status);
    // After a timeout kill, status records SIGKILL, so signal becomes SIGKILL's number and
    // exit_code stays -1.
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.out = read_text_file(out);
    result.err = read_text_file(err);
    remove_tree(dir);
    return result;
}

std::string read_text_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    // A file that cannot be opened gives an empty string.
    ss << in.rdbuf();
    return ss.str();
}

std::string make_temp_dir(const std::string& tag) {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp, e.g. tag "run" gives /tmp/kestrune-run-XXXXXX,
    // with mkdtemp replacing the six X.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/kestrune-" + tag + "-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    // "" on failure, which remove_tree ignores.
    if (!mkdtemp(buf.data())) return "";
    return buf.data();
}

void remove_tree(const std::string& path) {
    if (path.empty()) return;
    // FTW_DEPTH visits contents before their directory, so remove() only meets empty directories;
    // FTW_PHYS removes symbolic links themselves rather than following them. A non-zero return
    // from remove stops the walk.
    nftw(
        path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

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
    // The socket is closed before returning, so the port is only free at that moment, not reserved
    // for the caller.
    if (fd >= 0) close(fd);
    return port;
}

}  // namespace ktr_test
