// The real game under the private Xvfb: start it, press keys with xdotool,
// take screenshots, stop it. Each session gets its own data directory.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "image.h"

namespace ktr_test {

// The settings of a player who has been through the intro and the tutorial.
inline constexpr char kVeteranSettings[] = "[client]\ntutorial_complete = true\n";

class GameSession {
public:
    // Starts `game_binary` with `args` on the private X server (or on the
    // given display, ":N"). An XDG_DATA_HOME in `env` replaces the session's
    // own data directory, so that two sessions can share their settings.
    // `settings`, when given, is the settings file the game finds in its own
    // data directory (kVeteranSettings: a player past the intro and hints).
    GameSession(const std::string& game_binary, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {}, const std::string& display = "",
                const std::string& settings = "");
    ~GameSession();
    GameSession(const GameSession&) = delete;
    GameSession& operator=(const GameSession&) = delete;

    // Waits until the game's window exists and has the keyboard focus.
    bool wait_for_window(int timeout_ms = 20000);
    // Presses and releases keys (xdotool key names, e.g. "Return", "w").
    bool key(const std::string& keys);
    // Holds a key down for `ms` milliseconds.
    bool hold_key(const std::string& key, int ms);
    // Holds several keys down together (pressed in order, released in reverse).
    bool hold_keys(const std::vector<std::string>& keys, int ms);
    // Takes screenshots until `ok` accepts one or the timeout passes; the last
    // one is saved as <artifacts>/<name>.png and returned.
    Image screenshot_until(const std::string& name, const std::function<bool(const Image&)>& ok,
                           int timeout_ms = 10000);
    Image screenshot(const std::string& name);
    // Ends the game (SIGTERM, then SIGKILL) and returns its standard error.
    std::string stop();
    // Waits for the game to end by itself; its exit status, or -1 when it
    // was still running after the timeout (it is then stopped) or died by a signal.
    int wait_exit(int timeout_ms = 10000);
    bool running();
    const std::string& data_dir() const { return data_dir_; }
    const std::string& stderr_text();

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string window_;
    std::string data_dir_;
    std::string err_path_;
    std::string err_text_;
};

// Where tests leave pictures for people to look at.
std::string artifact_path(const std::string& name);

}  // namespace ktr_test
