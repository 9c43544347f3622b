// Small utilities of the persistence tests: files as bytes, an environment
// variable set for one test, and work done in a child process (as an ordinary
// user when the tests run as root, so that file permissions apply).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace ktr_persist_test {

using bytes = std::vector<uint8_t>;

inline constexpr uid_t kNobody = 65534;

inline bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), {});
}

inline bool write_bytes(const std::string& path, const bytes& data, mode_t mode = 0600) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0) return false;
    const bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    close(fd);
    return ok && chmod(path.c_str(), mode) == 0;
}

inline bool write_text(const std::string& path, const std::string& text, mode_t mode = 0600) {
    return write_bytes(path, bytes(text.begin(), text.end()), mode);
}

inline bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

inline mode_t mode_of(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// Sets (or with nullopt unsets) an environment variable until the end of the scope.
class scoped_env {
public:
    scoped_env(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    ~scoped_env() {
        if (old_) setenv(name_.c_str(), old_->c_str(), 1);
        else unsetenv(name_.c_str());
    }
    scoped_env(const scoped_env&) = delete;
    scoped_env& operator=(const scoped_env&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Runs fn in a child process and returns its result (the child's exit code),
// or -1 when the child did not exit normally. With unprivileged, a child of
// root first becomes the "nobody" user.
inline int in_child(const std::function<int()>& fn, bool unprivileged) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (unprivileged && geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(120);
        _exit(fn());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Hands a directory tree to the user the unprivileged child runs as.
inline void give_to_child_user(const std::string& path) {
    if (geteuid() != 0) return;
    (void)chown(path.c_str(), kNobody, kNobody);
}

}  // namespace ktr_persist_test
