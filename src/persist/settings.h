// The player's preferences: one record, g_app_settings, kept in "settings.toml"
// in the data directory. The file is a small INI/TOML-like text of sections
// ([display], [audio], [controls], [network], [audio.voice], [client]) and
// "key = value" lines.
//
// Reading never fails: a missing file leaves the defaults; a symbolic link, a
// FIFO or anything that is not a regular file, or a file larger than
// KTR_SETTINGS_FILE_MAX, is refused with one line and leaves the defaults; a
// malformed line is reported as "[settings] line N: ..." and skipped while the
// rest of the file still applies. Keys and sections this version does not know
// are kept in the record and written back as they were, so the settings of a
// newer version survive a round trip through an older one.
//
// Writing goes to "<path>.tmp", which is flushed to disk and then renamed over
// the file: a crash, a kill or a full disk leaves either the old file or the
// new one, never a part of one.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "persist/action_table.h"

inline constexpr int KTR_SETTINGS_MUTED_MAX = 64;
inline constexpr int KTR_SETTINGS_EXTRA_MAX = 64;
inline constexpr size_t KTR_SETTINGS_FILE_MAX = 64 * 1024;
inline constexpr int KTR_SETTINGS_NAME_MAX = 63;    // section and key names
inline constexpr int KTR_SETTINGS_VALUE_MAX = 255;  // values as written
inline constexpr float KTR_SETTINGS_GAIN_MAX = 2.0f;
inline constexpr int KTR_SETTINGS_RES_MAX = 16384;

// A "key = value" line this version does not use, kept as written.
struct ktr_settings_extra_t {
    char section[KTR_SETTINGS_NAME_MAX + 1];
    char key[KTR_SETTINGS_NAME_MAX + 1];
    char value[KTR_SETTINGS_VALUE_MAX + 1];
};

struct ktr_settings_t {
    int32_t res_w;
    int32_t res_h;
    bool fullscreen;
    bool vsync;
    char renderer[16];
    char colorblind[16];
    float vol_master;
    float vol_music;
    float vol_sfx;
    float vol_voice;
    float audio_mic_gain;
    bool push_to_talk;
    bool voice_open_mic;
    float voice_mic_gain;
    float voice_output_gain;
    char voice_ptt_key[8];
    char muted_pubkeys[KTR_SETTINGS_MUTED_MAX][65];
    int32_t muted_count;
    std::array<int32_t, KTR_ACTION_SLOTS> bindings;
    char last_server[128];
    bool tutorial_complete;
    ktr_settings_extra_t extras[KTR_SETTINGS_EXTRA_MAX];
    int32_t extra_count;
};

extern ktr_settings_t g_app_settings;

void ktr_settings_defaults(ktr_settings_t* settings);
// Defaults, then the file's lines over them. Returns 0 (a missing, refused or
// unreadable file leaves the defaults).
int ktr_settings_load(const char* path, ktr_settings_t* settings);
// Applies the lines of `text` over *settings (no defaults first). Returns the
// number of lines reported.
int ktr_settings_parse(std::string_view text, ktr_settings_t* settings);
// The whole record as the file's text.
std::string ktr_settings_format(const ktr_settings_t* settings);
// 0, or -1 with one line on standard error; the file on disk is then unchanged.
[[nodiscard]] int ktr_settings_save(const char* path, const ktr_settings_t* settings);
// True when both records would write the same file.
bool ktr_settings_same(const ktr_settings_t* a, const ktr_settings_t* b);

// Key names of the [controls] section: case-insensitive lookup, 0 for an
// empty or unknown name; a code's first name, "" for 0 and "?" for a code
// without a name.
int ktr_settings_keyname_to_code(const char* name);
const char* ktr_settings_code_to_keyname(int code);

// Silences the reader's and writer's diagnostics (the fuzz target reads
// millions of malformed files).
void ktr_settings_set_quiet(bool quiet);
