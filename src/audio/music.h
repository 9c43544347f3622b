// Music: tracks streamed from the Ogg files named in "audio/music/tracks.json"
// (music_rules.h reads it), addressed by id. A change of track cross-fades
// from the old stream to the new one over 1.5 s; zones choose their track
// through ktr_music_set_zone, and open water plays its intro twice before its
// loop. A track whose file is absent stays silent; without a sound device
// (ktr_audio_available false) nothing streams at all.
//
// For the game loop: every frame ktr_music_set_zone(zone, night) (or
// ktr_music_set_zone_blend with the clock's day-to-night blend) and
// ktr_music_tick(dt); "outro" on the rescue screen, ktr_music_stop on the title.
#pragma once

// Clears the state and reads the track list. Always 0.
int ktr_music_init();
void ktr_music_shutdown();

// The music gain, 0..1 (clamped), applied at once to both streams.
void ktr_music_set_gain(float gain);
// Cross-fades to the track, or to silence for a null, unknown or missing id.
// Asking again for the track already asked for changes nothing.
void ktr_music_set_track(const char* id);
// Stops and frees both streams at once; no track, no intro.
void ktr_music_stop();
// Advances the cross-fade and the intro; once per frame.
void ktr_music_tick(float dt);
// Plays `intro_id` `repeats` times (at least once, never looping), then
// `loop_id`. 0, or (state - 1) when that same pair is already playing: 0
// during the intro, 1 once the loop plays. When the intro cannot play, the
// loop starts at once.
int ktr_music_set_zone_with_intro(const char* intro_id, int repeats, const char* loop_id);
// The zone's music (music_rules.h): the prison by day or night, the forest,
// open water's intro and loop, or silence.
void ktr_music_set_zone(int zone, int night);
// The same with the world clock's day-to-night blend (night past 0.5).
void ktr_music_set_zone_blend(int zone, float blend);

// What plays: the current track id ("" for silence), and the intro state
// (0 none, 1 intro playing, 2 loop playing).
const char* ktr_music_current_track();
int ktr_music_intro_state();
