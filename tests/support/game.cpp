/*
 * GameSession starts the game binary as a child process on an X display, using a private Xvfb when
 * no display is given, with a fresh temporary directory holding its XDG_DATA_HOME, any
 * settings.toml it was given, and its captured stderr. Tests wait for the window, drive input and
 * capture screenshots through xdotool and the screenshot helper, all aimed at that display. Once
 * running, wait_exit or stop sees the child end, pid_ becomes -1 and later calls treat the game as
 * gone. The destructor stops the child before removing the temporary tree.
 */
#include "game.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "process.h"
#include "xvfb.h"

#ifndef KTR_TEST_ARTIFACTS
// Without a configured artifact directory, screenshots go to the current working directory.
#define KTR_TEST_ARTIFACTS "."
#endif

namespace ktr_test {

std::string artifact_path(const std::string& name) { return std::string(KTR_TEST_ARTIFACTS) + "/" + name; }

GameSession::GameSession(const std::string& game_binary, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, const std::string& display,
                         const std::string& settings)
    : display_(display.empty() ? xvfb_display() : display) {
    data_dir_ = make_temp_dir("game");
    // Settings are written only if the directory can be made; if that or the open fails, the game
    // starts with no settings file and nothing is reported.
    if (!settings.empty() && run({"mkdir", "-p", data_dir_ + "/data/kestrune"}).exit_code == 0) {
        if (std::FILE* f = std::fopen((data_dir_ + "/data/kestrune/settings.toml").c_str(), "w")) {
            std::fputs(settings.c_str(), f);
            std::fclose(f);
        }
    }
    err_path_ = data_dir_ + "/stderr.txt";
    std::vector<std::string> argv = {game_binary};
    argv.insert(argv.end(), args.begin(), args.end());
    // These entries point the child at this session's display and private data directory; the
    // caller's entries are appended after them.
    std::vector<std::string> full_env = {"DISPLAY=" + display_, "XDG_DATA_HOME=" + data_dir_ + "/data",
                                         "MESA_SHADER_CACHE_DISABLE=true"};
    full_env.insert(full_env.end(), env.begin(), env.end());
    pid_ = spawn(argv, full_env, "", err_path_);
}

GameSession::~GameSession() {
    stop();
    remove_tree(data_dir_);
}

bool GameSession::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    // WNOHANG makes this a non-blocking check; once the child is reaped, pid_ is cleared so stop
    // and wait_exit do nothing further.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

bool GameSession::wait_for_window(int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    const std::string display = "DISPLAY=" + display_;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!running()) return false;
        // The anchored pattern matches only a window titled exactly Kestrune; if several match,
        // the first id printed is used.
        const ProcessResult r = run({"xdotool", "search", "--name", "^Kestrune$"}, {display}, 5000);
        if (r.exit_code == 0 && !r.out.empty()) {
            window_ = r.out.substr(0, r.out.find('\n'));
            // No window manager runs: give the window the keyboard focus ourselves.
            run({"xdotool", "windowfocus", "--sync", window_}, {display}, 5000);
            // Let a few frames reach the screen.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool GameSession::key(const std::string& keys) {
    // The whole string goes to xdotool as one argument, with 60 ms between keystrokes.
    const ProcessResult r = run({"xdotool", "key", "--delay", "60", keys}, {"DISPLAY=" + display_}, 10000);
    return r.exit_code == 0;
}

bool GameSession::hold_key(const std::string& k, int ms) {
    const std::string display = "DISPLAY=" + display_;
    if (run({"xdotool", "keydown", k}, {display}, 5000).exit_code != 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return run({"xdotool", "keyup", k}, {display}, 5000).exit_code == 0;
}

bool GameSession::hold_keys(const std::vector<std::string>& keys, int ms) {
    const std::string display = "DISPLAY=" + display_;
    std::vector<std::string> down = {"xdotool", "keydown"}, up = {"xdotool", "keyup"};
    down.insert(down.end(), keys.begin(), keys.end());
    // Keys are released in the reverse of the order they were pressed.
    up.insert(up.end(), keys.rbegin(), keys.rend());
    if (run(down, {display}, 5000).exit_code != 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return run(up, {display}, 5000).exit_code == 0;
}

Image GameSession::screenshot(const std::string& name) {
    return ktr_test::screenshot(display_, artifact_path(name + ".png"));
}

Image GameSession::screenshot_until(const std::string& name, const std::function<bool(const Image&)>& ok,
                                    int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    Image img;
    do {
        img = screenshot(name);
        // A failed, empty capture is never passed to ok; the loop captures at least once, and on
        // timeout it returns the last capture as it is.
        if (!img.empty() && ok(img)) return img;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    } while (std::chrono::steady_clock::now() < deadline);
    return img;
}

const std::string& GameSession::stderr_text() {
    // The file is reread on every call, so the returned reference shows the latest text only until
    // the next call.
    err_text_ = read_text_file(err_path_);
    return err_text_;
}

int GameSession::wait_exit(int timeout_ms) {
    if (pid_ <= 0) return -1;
    int status = 0;
    const bool ended = wait_for(pid_, timeout_ms, &status);
    // pid_ is cleared even when the wait times out, so a later stop sends no signal.
    pid_ = -1;
    if (!ended || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::string GameSession::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // SIGTERM first; SIGKILL only if the child has not ended within 5 seconds.
        if (!wait_for(pid_, 5000, &status)) kill(pid_, SIGKILL);
        pid_ = -1;
    }
    return stderr_text();
}

}  // namespace ktr_test
