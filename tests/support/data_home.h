// A data directory of a test's own: XDG_DATA_HOME points at a fresh
// temporary directory while the object lives (the old value comes back
// after), optionally with a settings file already in it, so that the game
// started in-process or as a child never touches the user's own files.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "game.h"
#include "process.h"

namespace ktr_test {

class DataHome {
public:
    explicit DataHome(const std::string& settings_text = "") {
        const char* old = std::getenv("XDG_DATA_HOME");
        had_old_ = old != nullptr;
        old_ = old ? old : "";
        root_ = make_temp_dir("datahome");
        setenv("XDG_DATA_HOME", root_.c_str(), 1);
        if (!settings_text.empty()) write_settings(root_, settings_text);
    }
    ~DataHome() {
        if (had_old_)
            setenv("XDG_DATA_HOME", old_.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        remove_tree(root_);
    }
    DataHome(const DataHome&) = delete;
    DataHome& operator=(const DataHome&) = delete;

    // The XDG_DATA_HOME directory, and the game's own directory in it.
    const std::string& root() const { return root_; }
    std::string game_dir() const { return root_ + "/kestrune"; }

    // Writes <xdg>/kestrune/settings.toml under an XDG_DATA_HOME directory.
    static bool write_settings(const std::string& xdg, const std::string& text) {
        if (run({"mkdir", "-p", xdg + "/kestrune"}).exit_code != 0) return false;
        std::FILE* f = std::fopen((xdg + "/kestrune/settings.toml").c_str(), "w");
        if (!f) return false;
        std::fputs(text.c_str(), f);
        return std::fclose(f) == 0;
    }

private:
    std::string root_, old_;
    bool had_old_ = false;
};

}  // namespace ktr_test
