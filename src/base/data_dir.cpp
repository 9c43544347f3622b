/*
 * Builds the per-user data paths from XDG_DATA_HOME or HOME on every call, each getter writing its
 * own static buffer, and creates that directory on request. The crash-log and data-dir getters
 * give the same text in separate buffers, so reading one never overwrites the other's result.
 * ktr_platform_ensure_data_dir formats into a local buffer and leaves all three untouched.
 */
#include "base/data_dir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

char s_settings_path[KTR_DATA_PATH_MAX];
char s_crashlog_dir[KTR_DATA_PATH_MAX];
char s_data_dir[KTR_DATA_PATH_MAX];

// Formats "<base><suffix>" where base is $XDG_DATA_HOME/kestrune when that is
// set and not empty, else ${HOME:-/tmp}/.local/share/kestrune.
const char* format_data_path(char* out, const char* suffix) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] != '\0') {
        // The snprintf result is not checked, so a base too long for KTR_DATA_PATH_MAX is cut
        // rather than refused.
        std::snprintf(out, KTR_DATA_PATH_MAX, "%s/kestrune%s", xdg, suffix);
    } else {
        const char* home = std::getenv("HOME");
        std::snprintf(out, KTR_DATA_PATH_MAX, "%s/.local/share/kestrune%s", home ? home : "/tmp",
                      suffix);
    }
    return out;
}

}  // namespace

const char* ktr_platform_settings_path() { return format_data_path(s_settings_path, "/settings.toml"); }

const char* ktr_platform_crashlog_dir() { return format_data_path(s_crashlog_dir, ""); }

const char* ktr_platform_data_dir() { return format_data_path(s_data_dir, ""); }

int ktr_platform_ensure_data_dir() {
    char path[KTR_DATA_PATH_MAX];
    format_data_path(path, "");
    // mkdir -p: create each missing component in turn.
    for (char* p = path + 1; *p; ++p) {
        if (*p != '/') continue;
        *p = '\0';
        if (mkdir(path, 0700) != 0 && errno != EEXIST) return -1;
        *p = '/';
    }
    if (mkdir(path, 0700) != 0 && errno != EEXIST) return -1;
    struct stat st {};
    // EEXIST is also reported when a plain file holds the name, so stat confirms the result really
    // is a directory.
    return (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) ? 0 : -1;
}
