// Fuzzes the reader of the music's track list (tracks.json): any text gives a
// table of at most 16 tracks, each with a non-empty id kept once and a plain
// file name inside the music folder, and every track the game asks for is
// there unless the table is full. Text that is not a JSON object gives the
// built-in tracks alone.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "audio/music_rules.h"

namespace {

bool terminated(const char* text, size_t cap) { return std::memchr(text, '\0', cap) != nullptr; }

bool plain_name(const char* name) {
    return name[0] != '\0' && name[0] != '.' && !std::strchr(name, '/') && !std::strchr(name, '\\');
}

ktr_music_table_t s_table, s_builtin;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const int rc = ktr_music_parse_tracks(text, &s_table);
    if (s_table.count < 0 || s_table.count > KTR_MUSIC_MAX_TRACKS) std::abort();
    for (int i = 0; i < s_table.count; ++i) {
        const ktr_music_track_t& t = s_table.tracks[static_cast<size_t>(i)];
        if (!terminated(t.id, sizeof t.id) || !terminated(t.file, sizeof t.file) || t.id[0] == '\0' ||
            !plain_name(t.file) || t.missing != 0 || (t.loop != 0 && t.loop != 1))
            std::abort();
        for (int j = 0; j < i; ++j)
            if (std::strcmp(s_table.tracks[static_cast<size_t>(j)].id, t.id) == 0) std::abort();
    }
    for (const ktr_music_game_track_t& g : kMusicGameTracks)
        if (!ktr_music_find_track(&s_table, g.id) && s_table.count < KTR_MUSIC_MAX_TRACKS) std::abort();
    if (rc != 0) {
        ktr_music_builtin_tracks(&s_builtin);
        if (s_table.count != s_builtin.count) std::abort();
        for (int i = 0; i < s_table.count; ++i)
            if (std::memcmp(&s_table.tracks[static_cast<size_t>(i)], &s_builtin.tracks[static_cast<size_t>(i)],
                            sizeof s_builtin.tracks[0]) != 0)
                std::abort();
    }
    return 0;
}
