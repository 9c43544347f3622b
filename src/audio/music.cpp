/*
 * Plays the game's music as streams through the audio backend, keeping two stream slots so a new
 * track fades in while the old one fades out. Each request goes through start_track, which opens
 * the stream in the inactive slot and flips which slot is active; ktr_music_tick then moves both
 * shares along the cross-fade and frees the outgoing stream when it ends. An intro is opened
 * without looping: the tick polls it until it stops, replays it while repeats remain, then starts
 * the loop track. All state is file-level and used only between ktr_music_init and
 * ktr_music_shutdown.
 */
#include "audio/music.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "audio/audio.h"
#include "audio/audio_backend.h"
#include "audio/music_rules.h"
#include "base/asset_path.h"

namespace {

constexpr long kTracksJsonMax = 64 * 1024;  // the list is a few lines; anything bigger is not it
constexpr float kIntroGraceS = 0.25f;        // a fresh stream may not yet say it is playing

using TrackId = std::array<char, KTR_MUSIC_ID_MAX + 1>;

// One of the two playback slots; resetting `stream` frees it through the backend in use, and
// `fade` is multiplied by the music gain in apply_gains.
struct StreamSlot {
    ktr_audio_stream_ptr stream;
    float fade = 0;  // the slot's share of the music gain
};

bool s_inited = false;
ktr_music_table_t s_tracks{};
std::array<StreamSlot, 2> s_slots;
// Indices into s_slots; they start as 0 and 1 and swap_slots_and_fade keeps them on different
// slots.
int s_active = 0, s_retiring = 1;
float s_gain = 1.0f;
TrackId s_current{};    // what plays ("" silence)
TrackId s_requested{};  // what was last asked for, played or not
bool s_fading = false;
// Seconds since the current cross-fade began, fed to ktr_music_crossfade.
float s_fade_t = 0;
float s_retiring_from = 1;  // the outgoing slot's share when its fade began
// 0 no intro, 1 intro playing, 2 loop playing; set_zone_with_intro returns this minus one for a
// repeated pair.
int s_intro_state = 0;
// Plays of the intro still owed, counting the one sounding now; the tick starts the loop once an
// intro ends with fewer than 2 left.
int s_intro_repeats_remaining = 0;
TrackId s_intro_id{}, s_loop_id{};
// Seconds the tick waits after opening an intro before it asks the stream whether it still plays.
float s_intro_grace_s = 0;

// Copies at most KTR_MUSIC_ID_MAX characters, so longer ids are cut; null becomes "".
void set_id(TrackId* dst, const char* src) { std::snprintf(dst->data(), dst->size(), "%s", src ? src : ""); }

// Each slot is heard at its fade share times the music gain, e.g. share 0.5 at gain 0.8 gives 0.4;
// empty slots are skipped.
void apply_gains() {
    for (StreamSlot& s : s_slots)
        if (s.stream) ktr_audio_backend()->set_stream_gain(s.stream.get(), s.fade * s_gain);
}

// Reads the whole track list into `text`; fstat with S_ISREG turns away directories and pipes
// before the buffer is sized, and anything over 64 KiB or read short returns false so the built-in
// list is used.
bool read_tracks_json(std::string* text) {
    const char* path = ktr_asset_path(KTR_MUSIC_TRACKS_JSON);
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        std::fprintf(stderr, "[music] tracks.json not found at %s\n", path);
        return false;
    }
    struct stat st {};
    const long size = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<long>(st.st_size) : -1;
    if (size < 0 || size > kTracksJsonMax) {
        std::fprintf(stderr, "[music] tracks.json is not a file of at most %ld bytes\n", kTracksJsonMax);
        std::fclose(f);
        return false;
    }
    text->resize(static_cast<size_t>(size));
    const size_t got = std::fread(text->data(), 1, text->size(), f);
    std::fclose(f);
    if (got != text->size()) {
        std::fprintf(stderr, "[music] short read on tracks.json (%zu of %ld)\n", got, size);
        return false;
    }
    return true;
}

void load_tracks() {
    std::string text;
    if (read_tracks_json(&text)) {
        ktr_music_parse_tracks(text, &s_tracks);
    } else {
        std::fprintf(stderr, "[music] using the built-in track list\n");
        ktr_music_builtin_tracks(&s_tracks);
    }
    // Each track's file is probed once by opening it; a flagged track is never streamed by
    // start_track.
    for (int i = 0; i < s_tracks.count; ++i) {
        ktr_music_track_t& t = s_tracks.tracks[i];
        const std::string relative = std::string("audio/music/") + t.file;
        const char* path = ktr_asset_path(relative.c_str());
        FILE* f = std::fopen(path, "rb");
        if (f) {
            std::fclose(f);
        } else {
            std::fprintf(stderr, "[music] placeholder OGG missing: %s (ok)\n", path);
            t.missing = 1;
        }
    }
}

// Starts a fade from the active slot to the other one, which becomes active.
void swap_slots_and_fade() {
    // The outgoing slot fades from the share it had, so a fade interrupted at 0.4 carries on from
    // 0.4 down instead of jumping back to full.
    s_retiring_from = s_slots[s_active].fade;
    s_retiring = s_active;
    s_active = 1 - s_active;
    s_fading = true;
    s_fade_t = 0;
}

// Cross-fades to `id`; `once` plays it once even when the list says it loops
// (an intro must end). False when the track cannot play (nothing changes then
// but the request).
bool start_track(const char* id, bool once) {
    if (!s_inited) return false;
    const char* wanted = id ? id : "";
    // A repeat of the last request returns at once, reporting whether anything plays; callers that
    // must restart the same id clear s_requested first.
    if (std::strcmp(wanted, s_requested.data()) == 0) return s_current[0] != '\0';
    set_id(&s_requested, wanted);
    ktr_music_track_t* track = ktr_music_find_track(&s_tracks, wanted);
    if (track && !track->missing && ktr_audio_available()) {
        const std::string path = std::string(ktr_asset_path_root()) + "/audio/music/" + track->file;
        void* stream = ktr_audio_backend()->open_stream(path.c_str(), track->loop && !once);
        if (!stream) {
            std::fprintf(stderr, "[music] failed to open stream: %s\n", path.c_str());
            track->missing = 1;
            return false;
        }
        // The inactive slot may still hold a stream fading out from an earlier change; resetting
        // it here cuts that stream off at once.
        StreamSlot& next = s_slots[1 - s_active];
        next.stream.reset(stream);
        next.fade = 0;
        swap_slots_and_fade();
        set_id(&s_current, track->id);
        apply_gains();
        return true;
    }
    // Without a device there is nothing to fade, so only the request is recorded.
    if (!ktr_audio_available()) return false;
    // Silence: the playing track fades out into an empty slot.
    s_slots[1 - s_active].stream.reset();
    s_slots[1 - s_active].fade = 0;
    swap_slots_and_fade();
    set_id(&s_current, "");
    return false;
}

// Intro: the loop takes over.
void start_loop_after_intro() {
    // State 2 makes a repeat of the same pair return 1; clearing s_requested lets the loop open
    // even when its id was the last request.
    s_intro_state = 2;
    s_intro_repeats_remaining = 0;
    set_id(&s_requested, "");
    start_track(s_loop_id.data(), false);
}

}  // namespace

int ktr_music_init() {
    // A second call while initialised leaves the state as it is.
    if (s_inited) return 0;
    s_tracks = ktr_music_table_t{};
    for (StreamSlot& s : s_slots) s = StreamSlot{};
    s_active = 0;
    s_retiring = 1;
    s_gain = 1.0f;
    set_id(&s_current, "");
    set_id(&s_requested, "");
    s_fading = false;
    s_fade_t = 0;
    s_intro_state = 0;
    s_intro_repeats_remaining = 0;
    load_tracks();
    s_inited = true;
    return 0;
}

void ktr_music_shutdown() {
    if (!s_inited) return;
    // Both streams are freed before the flag drops, so none outlives the module.
    ktr_music_stop();
    s_inited = false;
}

void ktr_music_set_gain(float gain) {
    s_gain = std::clamp(gain, 0.0f, 1.0f);
    apply_gains();
}

void ktr_music_set_track(const char* id) { start_track(id, false); }

void ktr_music_stop() {
    for (StreamSlot& s : s_slots) {
        s.stream.reset();
        s.fade = 0;
    }
    set_id(&s_current, "");
    // Clearing the request means the next request of any id, even the same one, opens a fresh
    // stream.
    set_id(&s_requested, "");
    s_fading = false;
    s_intro_state = 0;
    s_intro_repeats_remaining = 0;
    set_id(&s_intro_id, "");
    set_id(&s_loop_id, "");
}

void ktr_music_tick(float dt) {
    if (!s_inited) return;
    // Example: 0.75 s in, the incoming slot holds 0.5 and the outgoing 0.5 times its starting
    // share; from 1.5 s the outgoing stream is freed.
    if (s_fading) {
        s_fade_t += dt;
        const ktr_music_fade_t f = ktr_music_crossfade(s_fade_t);
        s_slots[s_active].fade = f.incoming;
        s_slots[s_retiring].fade = f.outgoing * s_retiring_from;
        apply_gains();
        if (f.done) {
            s_slots[s_retiring].stream.reset();
            s_slots[s_retiring].fade = 0;
            s_fading = false;
        }
    }
    // Polls only while a stream sits in the active slot, so state 1 without a device stays idle.
    if (s_intro_state == 1 && s_slots[s_active].stream) {
        if (s_intro_grace_s > 0) {
            s_intro_grace_s -= dt;
            return;
        }
        if (ktr_audio_backend()->stream_playing(s_slots[s_active].stream.get())) return;
        // The intro has ended; clearing both ids lets start_track reopen the intro even though its
        // id matches the last request.
        set_id(&s_current, "");
        set_id(&s_requested, "");
        // With 2 repeats: at the first end 2 is kept, decremented to 1 and the intro replays; at
        // the second end 1 is below 2 and the loop starts, so the intro plays `repeats` times.
        if (s_intro_repeats_remaining < 2) {
            start_loop_after_intro();
            return;
        }
        --s_intro_repeats_remaining;
        if (start_track(s_intro_id.data(), true)) s_intro_grace_s = kIntroGraceS;
        else start_loop_after_intro();
    }
}

int ktr_music_set_zone_with_intro(const char* intro_id, int repeats, const char* loop_id) {
    if (!s_inited) return 0;
    const char* intro = intro_id ? intro_id : "";
    const char* loop = loop_id ? loop_id : "";
    // Called every frame through ktr_music_set_zone; this early return keeps the same pair from
    // restarting its intro.
    if ((s_intro_state == 1 || s_intro_state == 2) && std::strcmp(intro, s_intro_id.data()) == 0 &&
        std::strcmp(loop, s_loop_id.data()) == 0)
        return s_intro_state - 1;
    s_intro_state = 1;
    // Repeats below 1 are raised to 1.
    s_intro_repeats_remaining = std::max(1, repeats);
    set_id(&s_intro_id, intro);
    set_id(&s_loop_id, loop);
    // Cleared so the intro opens even when its id was the last request.
    set_id(&s_current, "");
    set_id(&s_requested, "");
    if (start_track(intro, true)) {
        s_intro_grace_s = kIntroGraceS;
    } else if (ktr_audio_available()) {
        std::fprintf(stderr, "[music] intro \"%s\" cannot play; \"%s\" starts at once\n", intro, loop);
        start_loop_after_intro();
    }
    return 0;
}

void ktr_music_set_zone(int zone, int night) {
    const ktr_music_zone_choice_t c = ktr_music_zone_choice(zone, night);
    switch (c.kind) {
        case KTR_MUSIC_ZONE_TRACK:
            // Clearing the intro state keeps the tick from treating the zone's track as an intro.
            s_intro_state = 0;
            ktr_music_set_track(c.track);
            break;
        case KTR_MUSIC_ZONE_INTRO: ktr_music_set_zone_with_intro(c.intro, c.repeats, c.track); break;
        // Silence stops both streams at once rather than fading.
        case KTR_MUSIC_ZONE_SILENCE: ktr_music_stop(); break;
    }
}

void ktr_music_set_zone_blend(int zone, float blend) {
    // Night only once the blend is above 0.5, so exactly 0.5 still counts as day.
    ktr_music_set_zone(zone, ktr_music_night_from_blend(blend) ? 1 : 0);
}

const char* ktr_music_current_track() { return s_current.data(); }

int ktr_music_intro_state() { return s_intro_state; }
