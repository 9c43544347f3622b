/*
 * Runs a private PulseAudio daemon for tests and talks to it through pactl and parecord. The
 * constructor makes a mode-0700 runtime directory and forks the daemon with a native-protocol
 * socket there and a null sink. It polls pactl info until the daemon answers, then makes the null
 * sink and its monitor the defaults. env() gives the variables that point clients at that socket,
 * and every pactl or parecord call passes them. start_recording and stop_recording run parecord on
 * the monitor, and read_stereo_wav parses the resulting RIFF file chunk by chunk.
 */
#include "pulse.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "process.h"

extern char** environ;

namespace ktr_test {

namespace {

// Little-endian 32-bit read; the caller keeps at + 3 inside the string. The top byte is widened to
// uint32_t first so shifting a byte of 0x80 or more by 24 does not overflow int.
uint32_t u32(const std::string& b, size_t at) {
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 | static_cast<uint8_t>(b[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}
// Little-endian 16-bit read; the caller keeps at + 1 inside the string.
uint16_t u16(const std::string& b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Starts the server as a child that the kernel ends when this process ends,
// however it ends, so a test that dies leaves no server behind.
pid_t spawn_server(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log) {
    // Entries of `env` come first; an inherited entry is added only when no `env` entry begins
    // with its "NAME=". An inherited entry without '=' yields an empty prefix, which every
    // override matches, so it is dropped whenever `env` is not empty.
    std::vector<std::string> env_strings = env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& o) { return o.rfind(name, 0) == 0; });
        if (!replaced) env_strings.push_back(entry);
    }
    // Both arrays are built before fork so the child only calls async-signal-safe functions.
    std::vector<char*> envp, args;
    for (std::string& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (std::string& a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);
    // The parent's pid is taken before fork so the child can tell whether the parent died before
    // prctl took effect.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    // The parent returns the child's pid, or -1 when fork failed.
    if (pid != 0) return pid;
    // In the child: only async-signal-safe calls until exec.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal only covers a parent that dies after prctl; a different parent pid means it
    // already died, so the child quits instead of running on.
    if (getppid() != parent) _exit(127);
    // Standard output and error share the log; if it cannot be opened, the child keeps the
    // parent's streams.
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
    }
    execvpe(args[0], args.data(), envp.data());
    // Reached only when exec fails.
    _exit(127);
}

}  // namespace

PulseServer::PulseServer() {
    dir_ = make_temp_dir("pulse");
    // On failure pid_ stays -1, so ok() is false and error() says why.
    if (dir_.empty() || chmod(dir_.c_str(), 0700) != 0) {
        error_ = "cannot make a runtime directory";
        return;
    }
    // The server keeps its state in HOME: give it the private directory.
    std::vector<std::string> server_env = env();
    server_env.push_back("HOME=" + dir_);
    // auth-anonymous=1 lets any client connect without a matching cookie.
    const std::string socket = "module-native-protocol-unix auth-anonymous=1 socket=" + dir_ + "/native";
    // --daemonize=no keeps the forked pid as the server itself, --exit-idle-time=-1 stops it
    // quitting when idle, and -n skips the default startup script, so only the modules listed here
    // load.
    const pid_t pid = spawn_server({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--system=false", "-n",
                                    "--load=" + socket, "--load=module-null-sink sink_name=null",
                                    "--load=module-always-sink"},
                                   server_env, dir_ + "/server.log");
    // Only a failed fork is caught here; a failed exec shows up below as the child exiting.
    if (pid < 0) {
        error_ = "cannot start pulseaudio (is it installed?)";
        return;
    }
    // Ready once it answers; the null sink is its only sink.
    for (int i = 0; i < 100; ++i) {
        // Up to 100 tries, 100 ms apart, each pactl call allowed 5 s, so giving up takes at least
        // about 10 s.
        if (run({"pactl", "info"}, env(), 5000).exit_code == 0) {
            // pid_ is set only once the server answers, so ok() means it is reachable.
            pid_ = pid;
            run({"pactl", "set-default-sink", "null"}, env());
            run({"pactl", "set-default-source", "null.monitor"}, env());
            return;
        }
        int status = 0;
        // The child already exited (exec failed or the server quit), so waiting longer is
        // pointless.
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        sleep_ms(100);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // The server's log is appended to the error.
    error_ = "pulseaudio did not answer: " + read_text_file(dir_ + "/server.log");
}

PulseServer::~PulseServer() {
    // The recorder is stopped before the server it records from.
    stop_recording();
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        if (!wait_for(pid_, 5000, &status)) kill(pid_, SIGKILL);
        pid_ = -1;
    }
    remove_tree(dir_);
}

std::vector<std::string> PulseServer::env() const {
    // The socket path matches the one loaded in the constructor, inside the same directory as
    // XDG_RUNTIME_DIR.
    return {"XDG_RUNTIME_DIR=" + dir_, "PULSE_SERVER=unix:" + dir_ + "/native", "PULSE_COOKIE=" + dir_ + "/cookie"};
}

void PulseServer::use_in_this_process() const {
    for (const std::string& e : env()) {
        const size_t eq = e.find('=');
        // Existing values are overwritten; children started later with the inherited environment
        // reach this server too.
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
}

bool PulseServer::load_module(const std::string& args) {
    if (pid_ <= 0) return false;
    std::vector<std::string> argv = {"pactl", "load-module"};
    size_t at = 0;
    // Splits on single spaces with no quoting: runs of spaces give empty words, which are skipped,
    // e.g. "a  b" gives "a" and "b"; a value cannot contain a space.
    while (at < args.size()) {
        const size_t end = args.find(' ', at);
        const std::string word = args.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!word.empty()) argv.push_back(word);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return run(argv, env()).exit_code == 0;
}

bool PulseServer::start_recording(const std::string& wav_path) {
    // One recorder at a time, and only while the server runs.
    if (pid_ <= 0 || recorder_ > 0) return false;
    // The format requested is the one read_stereo_wav accepts: 16-bit stereo PCM in a WAV
    // container.
    recorder_ = spawn({"parecord", "--device=null.monitor", "--rate=44100", "--channels=2", "--format=s16le",
                       "--file-format=wav", wav_path},
                      env(), "", dir_ + "/recorder.err");
    if (recorder_ < 0) return false;
    // Running once the server lists its recording stream.
    for (int i = 0; i < 100; ++i) {
        // Any recording stream listed on the server counts as started.
        if (!run({"pactl", "list", "short", "source-outputs"}, env()).out.empty()) return true;
        sleep_ms(50);
    }
    // About 5 s plus the pactl time without a stream: the recorder is stopped and false returned.
    stop_recording();
    return false;
}

bool PulseServer::stop_recording() {
    if (recorder_ <= 0) return false;
    kill(recorder_, SIGINT);  // it finishes the file's header and leaves
    int status = 0;
    const bool ended = wait_for(recorder_, 5000, &status);
    recorder_ = -1;
    // True only when the recorder exited by itself within 5 s; after that wait_for has killed it.
    return ended && WIFEXITED(status);
}

bool read_stereo_wav(const std::string& path, std::vector<float>* left, std::vector<float>* right) {
    const std::string b = read_text_file(path);
    // Needs the 12-byte RIFF header; its size field at offset 4 is not used.
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return false;
    size_t pos = 12;
    bool stereo16 = false;
    // Each chunk is a 4-byte id, a 4-byte little-endian size, then its body.
    while (pos + 8 <= b.size()) {
        const uint32_t size = u32(b, pos + 4);
        const size_t body = pos + 8;
        // fmt fields: format code 1 (PCM) at offset 0, channel count 2 at offset 2, bits per
        // sample 16 at offset 14. A later fmt chunk overrides an earlier one.
        if (b.compare(pos, 4, "fmt ") == 0 && body + 16 <= b.size()) {
            stereo16 = u16(b, body) == 1 && u16(b, body + 2) == 2 && u16(b, body + 14) == 16;
        } else if (b.compare(pos, 4, "data") == 0) {
            // A data chunk before a suitable fmt chunk fails the read.
            if (!stereo16) return false;
            // A file still being written says 0 (or too much): read what is there.
            const size_t end = size == 0 || size > b.size() - body ? b.size() : body + size;
            left->clear();
            right->clear();
            // Each 4-byte frame holds left then right; a trailing partial frame is ignored.
            for (size_t i = body; i + 4 <= end; i += 4) {
                // Signed samples divided by 32768 give -1 up to just under 1, e.g. 0x8000 gives
                // -1.0 and 0x4000 gives 0.5.
                left->push_back(static_cast<int16_t>(u16(b, i)) / 32768.0f);
                right->push_back(static_cast<int16_t>(u16(b, i + 2)) / 32768.0f);
            }
            return true;
        }
        // Any other chunk running past the file's end fails the read.
        if (size > b.size() - body) return false;
        // Chunks with an odd size are followed by one pad byte.
        pos = body + size + (size & 1);
    }
    // The file ended without a data chunk.
    return false;
}

}  // namespace ktr_test
