/*
 * Builds the fixed table of music tracks from the text of tracks.json with cJSON, then adds every
 * game track the file left out, and picks the music for a zone and the shares of a cross-fade.
 * Parsing first clears the table, keeps well-formed members in file order and the first of any
 * duplicate id, and fill_game_tracks finally supplies built-in entries. When the text does not
 * parse as a JSON object the table holds the built-in tracks alone.
 */
#include "audio/music_rules.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "sim/zones.h"

namespace {

// Frees the parsed tree on every return path of ktr_music_parse_tracks.
struct JsonDeleter {
    void operator()(cJSON* j) const { cJSON_Delete(j); }
};

// Cuts the text to cap - 1 characters; null becomes "".
void copy_text(char* dst, size_t cap, const char* src) {
    std::snprintf(dst, cap, "%s", src ? src : "");
}

// A name inside audio/music/: no directories, no hidden or parent names.
bool plain_file_name(const char* name) {
    // "../x.ogg" fails on its leading dot and its slash, and "sub/x.ogg" on its slash; a null or
    // empty name fails too.
    return name && name[0] != '\0' && name[0] != '.' && !std::strchr(name, '/') && !std::strchr(name, '\\');
}

void add_track(ktr_music_table_t* t, const char* id, const char* file, bool loop) {
    // A full table drops the track without a message; callers print their own before calling.
    if (t->count >= KTR_MUSIC_MAX_TRACKS) return;
    ktr_music_track_t& tr = t->tracks[t->count++];
    // Zero-initialised so a new entry starts with missing = 0.
    tr = ktr_music_track_t{};
    copy_text(tr.id, sizeof tr.id, id);
    copy_text(tr.file, sizeof tr.file, file);
    tr.loop = loop ? 1 : 0;
}

// Every game track without an entry gets its built-in one.
void fill_game_tracks(ktr_music_table_t* t, bool report) {
    // Game tracks already present, from the file or earlier, are left alone; `report` is false for
    // the built-in list, where no entry was expected.
    for (const ktr_music_game_track_t& g : kMusicGameTracks) {
        if (ktr_music_find_track(t, g.id)) continue;
        if (t->count >= KTR_MUSIC_MAX_TRACKS) {
            std::fprintf(stderr, "[music] no room for track \"%s\"; it stays silent\n", g.id);
            continue;
        }
        if (report) std::fprintf(stderr, "[music] tracks.json: no usable entry for \"%s\"; using %s\n", g.id, g.file);
        add_track(t, g.id, g.file, g.loop);
    }
}

}  // namespace

void ktr_music_builtin_tracks(ktr_music_table_t* out) {
    // Null output is ignored; otherwise the table is cleared before the built-in entries go in.
    if (!out) return;
    *out = ktr_music_table_t{};
    fill_game_tracks(out, false);
}

ktr_music_track_t* ktr_music_find_track(ktr_music_table_t* table, const char* id) {
    // Linear search returning the first exact match; a null table or id gives null.
    if (!table || !id) return nullptr;
    for (int i = 0; i < table->count; ++i)
        if (std::strcmp(table->tracks[i].id, id) == 0) return &table->tracks[i];
    return nullptr;
}

int ktr_music_parse_tracks(std::string_view text, ktr_music_table_t* out) {
    if (!out) return -1;
    *out = ktr_music_table_t{};
    std::unique_ptr<cJSON, JsonDeleter> root(cJSON_ParseWithLength(text.data(), text.size()));
    if (!root) {
        std::fprintf(stderr, "[music] JSON parse error in tracks.json\n");
        std::fprintf(stderr, "[music] using the built-in track list\n");
        fill_game_tracks(out, false);
        return -1;
    }
    if (!cJSON_IsObject(root.get())) {
        std::fprintf(stderr, "[music] tracks.json is not a JSON object\n");
        std::fprintf(stderr, "[music] using the built-in track list\n");
        fill_game_tracks(out, false);
        return -1;
    }
    // Members are walked in file order; the member name is the track id.
    for (const cJSON* m = root->child; m; m = m->next) {
        const char* id = m->string ? m->string : "";
        if (out->count >= KTR_MUSIC_MAX_TRACKS) {
            std::fprintf(stderr, "[music] tracks.json: more than %d tracks; \"%s\" and the rest are ignored\n",
                         KTR_MUSIC_MAX_TRACKS, id);
            break;
        }
        const char* file = nullptr;
        // A bare string entry loops; an object loops unless "loop" is false, and a "loop" that is
        // not a boolean makes the entry unusable.
        bool loop = true;
        bool shaped = false;
        if (cJSON_IsString(m)) {
            file = m->valuestring;
            shaped = true;
        } else if (cJSON_IsObject(m)) {
            const cJSON* f = cJSON_GetObjectItemCaseSensitive(m, "file");
            const cJSON* l = cJSON_GetObjectItemCaseSensitive(m, "loop");
            if (cJSON_IsString(f) && (!l || cJSON_IsBool(l))) {
                file = f->valuestring;
                loop = !l || cJSON_IsTrue(l);
                shaped = true;
            }
        }
        if (!shaped || id[0] == '\0') {
            std::fprintf(stderr,
                         "[music] tracks.json: track \"%s\" skipped: expected a file name or "
                         "{\"file\": name, \"loop\": true|false}\n",
                         id);
            continue;
        }
        if (!plain_file_name(file) || std::strlen(file) > static_cast<size_t>(KTR_MUSIC_FILE_MAX)) {
            std::fprintf(stderr, "[music] tracks.json: track \"%s\" skipped: \"%s\" is not a file name of up to %d "
                         "characters inside audio/music/\n", id, file, KTR_MUSIC_FILE_MAX);
            continue;
        }
        // Ids are cut to 31 characters before the duplicate check, so two long ids sharing their
        // first 31 characters count as one track.
        char kept[KTR_MUSIC_ID_MAX + 1];
        copy_text(kept, sizeof kept, id);
        if (ktr_music_find_track(out, kept)) {
            std::fprintf(stderr, "[music] tracks.json: track \"%s\" appears twice; the first is kept\n", kept);
            continue;
        }
        add_track(out, kept, file, loop);
    }
    // Runs even when the file filled all 16 entries, so each game track without room is reported
    // as silent.
    fill_game_tracks(out, true);
    return 0;
}

ktr_music_zone_choice_t ktr_music_zone_choice(int zone, int night) {
    if (zone == KTR_ZONE_PRISON) return {KTR_MUSIC_ZONE_TRACK, night ? "prison_night" : "prison_day", nullptr, 0};
    // Every zone from the treeline constant through the beach constant shares the forest track.
    if (zone >= KTR_ZONE_TREELINE && zone <= KTR_ZONE_BEACH) return {KTR_MUSIC_ZONE_TRACK, "forest", nullptr, 0};
    // "waves" is the intro played KTR_MUSIC_INTRO_REPEATS times and "open_water" the loop after
    // it.
    if (zone == KTR_ZONE_OPEN_WATER) return {KTR_MUSIC_ZONE_INTRO, "open_water", "waves", KTR_MUSIC_INTRO_REPEATS};
    return {KTR_MUSIC_ZONE_SILENCE, nullptr, nullptr, 0};
}

ktr_music_fade_t ktr_music_crossfade(float fade_t) {
    // Example: 0.3 s gives 0.2 incoming and 0.8 outgoing; negative times clamp to 0, and done
    // holds from 1.5 s on.
    const float a = std::clamp(fade_t / KTR_MUSIC_CROSSFADE_S, 0.0f, 1.0f);
    return {a, 1.0f - a, a >= 1.0f};
}
