// The per-user data directory: settings, profiles, the solo leaderboard and
// crash logs live under $XDG_DATA_HOME/kestrune, or $HOME/.local/share/kestrune
// ("/tmp" stands in for an unset HOME). Each function rewrites its own 256-byte
// static buffer and returns it; a result that does not fit is cut at 255
// characters. The environment is read on every call.
#pragma once

inline constexpr int KTR_DATA_PATH_MAX = 256;

const char* ktr_platform_settings_path();
const char* ktr_platform_crashlog_dir();
// The data directory itself ("…/kestrune"); the same text as the crash-log
// directory, for modules that keep their files there.
const char* ktr_platform_data_dir();

// Creates the data directory (and its parents) with mode 0700 if it is missing.
// Returns 0 when the directory exists afterwards, -1 otherwise.
int ktr_platform_ensure_data_dir();
