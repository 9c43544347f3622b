// Fuzzes the settings reader: any text loads into a record within its limits,
// and the file written from that record reads back into the same file.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "persist/settings.h"

namespace {

bool terminated(const char* text, size_t cap) { return std::memchr(text, '\0', cap) != nullptr; }

bool gain_ok(float g) { return std::isfinite(g) && g >= 0.0f && g <= KTR_SETTINGS_GAIN_MAX; }

void check_limits(const ktr_settings_t& s) {
    if (!terminated(s.renderer, sizeof s.renderer) || !terminated(s.colorblind, sizeof s.colorblind) ||
        !terminated(s.voice_ptt_key, sizeof s.voice_ptt_key) || !terminated(s.last_server, sizeof s.last_server))
        std::abort();
    for (const float g : {s.vol_master, s.vol_music, s.vol_sfx, s.vol_voice, s.audio_mic_gain, s.voice_mic_gain,
                          s.voice_output_gain})
        if (!gain_ok(g)) std::abort();
    if (s.res_w < 1 || s.res_h < 1 || s.res_w > KTR_SETTINGS_RES_MAX || s.res_h > KTR_SETTINGS_RES_MAX) std::abort();
    if (s.muted_count < 0 || s.muted_count > KTR_SETTINGS_MUTED_MAX) std::abort();
    if (s.extra_count < 0 || s.extra_count > KTR_SETTINGS_EXTRA_MAX) std::abort();
    // One key drives one action.
    for (int i = 0; i < KTR_ACTION_SLOTS; ++i)
        for (int j = i + 1; j < KTR_ACTION_SLOTS; ++j)
            if (s.bindings[static_cast<size_t>(i)] != 0 &&
                s.bindings[static_cast<size_t>(i)] == s.bindings[static_cast<size_t>(j)])
                std::abort();
}

ktr_settings_t s_first, s_again;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ktr_settings_set_quiet(true);
    if (size > KTR_SETTINGS_FILE_MAX) return 0;
    ktr_settings_defaults(&s_first);
    ktr_settings_parse(std::string_view(reinterpret_cast<const char*>(data), size), &s_first);
    check_limits(s_first);

    const std::string text = ktr_settings_format(&s_first);
    ktr_settings_defaults(&s_again);
    // Reading our own file reports only the lines kept for a newer version.
    if (ktr_settings_parse(text, &s_again) != s_again.extra_count) std::abort();
    check_limits(s_again);
    if (s_again.extra_count != s_first.extra_count || ktr_settings_format(&s_again) != text) std::abort();
    return 0;
}
