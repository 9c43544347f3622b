// The rules of the music, free of any sound device: the track list
// "audio/music/tracks.json" and its fallbacks, which track a zone and the time
// of day call for, and the cross-fade between two tracks. The playing layer
// (music.h) streams the files.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

inline constexpr int KTR_MUSIC_MAX_TRACKS = 16;
inline constexpr int KTR_MUSIC_ID_MAX = 31;    // characters kept of a track id
inline constexpr int KTR_MUSIC_FILE_MAX = 63;  // characters of a file name
inline constexpr float KTR_MUSIC_CROSSFADE_S = 1.5f;
inline constexpr int KTR_MUSIC_INTRO_REPEATS = 2;
inline constexpr const char* KTR_MUSIC_TRACKS_JSON = "audio/music/tracks.json";

struct ktr_music_track_t {
    char id[KTR_MUSIC_ID_MAX + 1];
    char file[KTR_MUSIC_FILE_MAX + 1];  // inside audio/music/
    int32_t missing;                    // 1: absent at start-up or failed to open
    int32_t loop;
};

struct ktr_music_table_t {
    std::array<ktr_music_track_t, KTR_MUSIC_MAX_TRACKS> tracks;
    int count;
};

// The tracks the game asks for, and the file and looping each falls back to
// when tracks.json has no usable entry for it. The open-water intro must not
// loop: the switch to the loop waits for it to end.
struct ktr_music_game_track_t {
    const char* id;
    const char* file;
    bool loop;
};
inline constexpr std::array<ktr_music_game_track_t, 6> kMusicGameTracks = {{
    {"prison_day", "prison_day.ogg", true},
    {"prison_night", "prison_night.ogg", true},
    {"forest", "forest.ogg", true},
    {"waves", "waves.ogg", false},
    {"open_water", "open_water.ogg", true},
    {"outro", "outro.ogg", true},
}};

// Reads the text of tracks.json into `out` (`where` names it in messages).
// Members that are not a file name or {"file": name, "loop": bool} are
// skipped with a message, and so are file names that are not plain names
// inside audio/music/; at most 16 tracks are read. Every game track left
// without a usable entry then gets its built-in one, with a message. Returns
// 0, or -1 when the text is not a JSON object (the table then holds the
// built-in tracks alone).
int ktr_music_parse_tracks(std::string_view text, ktr_music_table_t* out);
// The built-in tracks alone (tracks.json missing).
void ktr_music_builtin_tracks(ktr_music_table_t* out);
// The track with that id, or null.
ktr_music_track_t* ktr_music_find_track(ktr_music_table_t* table, const char* id);

// What a zone plays.
enum ktr_music_zone_kind : int {
    KTR_MUSIC_ZONE_TRACK = 0,    // `track`, looping as the table says
    KTR_MUSIC_ZONE_INTRO = 1,    // `intro` `repeats` times, then `track`
    KTR_MUSIC_ZONE_SILENCE = 2,  // everything stops at once
};
struct ktr_music_zone_choice_t {
    ktr_music_zone_kind kind;
    const char* track;
    const char* intro;
    int repeats;
};
// Zone 0: "prison_night" at night, else "prison_day"; zones 1..7: "forest";
// zone 8: "waves" twice, then "open_water"; zone 9 and above (and below 0):
// silence.
ktr_music_zone_choice_t ktr_music_zone_choice(int zone, int night);
// Night music once the day-to-night blend is past half way.
inline bool ktr_music_night_from_blend(float blend) { return blend > 0.5f; }

// The shares of the incoming and outgoing track `fade_t` seconds into a
// cross-fade: a straight line over 1.5 s; `done` once the incoming one is full.
struct ktr_music_fade_t {
    float incoming;
    float outgoing;
    bool done;
};
ktr_music_fade_t ktr_music_crossfade(float fade_t);
