// Sound effects: every effect of the table (sfx_rules.h) is loaded once after
// start-up, up to 4 recordings per effect and voice, and played on Allegro's
// default mixer, 16 at once at most. Positional effects fade with distance
// from the listener's tile and pan left or right (radius 40 tiles); the
// zombies' ambient groans come at random from up to 32 sources, no more than
// 3 in any 20 seconds. Without a sound device the game runs silent: start-up
// says so once and every call here does nothing.
//
// The world's sounds map onto these calls (volumes as the game plays them):
//   effect with no place (menus, the player's own actions)  ktr_audio_play_sfx
//   effect at a place in the world (tiles)                   ktr_audio_play_sfx_at
//   a zombie's own voice at its place                        ktr_audio_play_sfx_actor
//   the player's tile, every frame                           ktr_audio_set_listener_tile
//   live zombies, every frame, then the groans               ktr_audio_ambient_sync, ktr_audio_ambient_tick
//   food, infection                                          ktr_audio_hunger_tick, ktr_audio_heartbeat_tick
//   the settings' volumes                                    ktr_audio_apply_gains
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "audio/sfx_rules.h"

// 0, or -1 when there is no sound: "[audio] al_install_audio failed; audio
// disabled" (or the codec or voice line), once. 0 at once when already
// started. The recordings are not decoded here: the frame loop loads a few
// after each frame (ktr_audio_load_pending), and the first call that plays
// or counts them loads all that are left. Effects whose files are missing
// are reported one by one as they come ("[audio] missing sample: <path>")
// and stay silent; the rest play.
int ktr_audio_init();
// Loads up to `at_most` of the recordings still waiting, in table order;
// how many are still waiting then (0 without sound).
size_t ktr_audio_load_pending(size_t at_most);
// Frees every sample and stops the device (stop the music first).
void ktr_audio_shutdown();
// True between a successful start-up and shutdown.
bool ktr_audio_available();

// The effects' gain, 0..1 (clamped).
void ktr_audio_set_master_gain(float gain);
float ktr_audio_master_gain();
// The player's volumes: effects get master × effects, music master × music.
void ktr_audio_apply_gains(const ktr_audio_gains_t& gains);

void ktr_audio_set_listener_tile(float x, float y);

// Plays effect `id` (0..24) once, centred, at volume 0..1.
void ktr_audio_play_sfx(uint32_t id, float volume);
// Plays it at a tile position: quieter with distance, panned, silent from 40
// tiles on.
void ktr_audio_play_sfx_at(uint32_t id, float x, float y, float volume);
// The same, in the recordings of `voice` (1 male, 2 female) when it has any.
void ktr_audio_play_sfx_actor(uint32_t id, uint32_t voice, float x, float y, float volume);

// Ambient groans. A source keeps its countdown while it stays registered.
// More than 32 sources: "[audio] ambient actor table full; id <n> dropped",
// reported once until the table is cleared.
void ktr_audio_ambient_register(uint16_t source_id, uint32_t voice);
void ktr_audio_ambient_unregister(uint16_t source_id);
void ktr_audio_ambient_set_pos(uint16_t source_id, float x, float y);
// Forgets every source and the groans already counted (a zone change).
void ktr_audio_ambient_clear();
// Once per frame: groans whose time has come, within the rate limit.
void ktr_audio_ambient_tick(float dt);

// One zombie that may groan: an id of its own (its slot + 1), its voice and
// its tile position.
struct ktr_audio_ambient_actor_t {
    uint16_t source_id;
    uint32_t voice;
    float x, y;
};
// Makes the sources exactly these actors: new ones are registered, all are
// placed, the others unregistered.
void ktr_audio_ambient_sync(std::span<const ktr_audio_ambient_actor_t> actors);

// Plays "player_hungry" when food falls to 20 or below (once, until food is
// back at 30).
void ktr_audio_hunger_tick(float food);
// Plays the heartbeat ("infection_alarm") while the infection state is
// exposed (1) or incubating (2), faster and louder as its tint t goes 0..1.
void ktr_audio_heartbeat_tick(int infection_state, float t, float dt);
// Arms the hunger warning and stops the heartbeat's count (a new run).
void ktr_audio_warnings_reset();

// Recordings loaded for an effect and voice (0 when none or not started).
int ktr_audio_recordings(uint32_t id, uint32_t voice);
