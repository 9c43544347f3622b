// Solo play in the client: the solo world (one world record, the player in
// slot 0), the commands built from the keys each step, what the client makes
// of the world's events (toasts, the hit flash, scenes, the conversation,
// death, the rescue), the palette's tick layer, the camera, and recording a
// run for replay.
#pragma once

#include <cstdint>

#include "render/camera.h"
#include "render/particles.h"
#include "sim/replay.h"
#include "sim/rng.h"
#include "sim/solo.h"
#include "sim/world.h"
#include "ui/gallery.h"

extern ktr_world_t g_world;
// The run generator: each new solo run's seed. Seeded from the system's
// secure random source at start-up.
extern ktr_rng_t g_rng;
// The survivors of this process's runs, for the gallery; empty at start.
extern ktr_survivors_t g_survivors;
extern uint32_t g_tick_counter;  // client steps in play; drives the colour cycles
extern float g_play_time_seconds;
extern float g_last_blend;
extern float g_last_infection_t;
extern int g_last_palette_zone;
extern ktr_camera_t g_camera;
extern ktr_camera_shake_t g_camera_shake;
extern ktr_particle_system_ptr g_particles;
extern int g_aim_mode_active;  // the aim was held in the last step (the reticle shows)

// The solo player, or null between runs.
ktr_world_player_t* ktr_app_state_solo_player();
// The local player's record for the HUD and the panels; never null.
ktr_player_t* ktr_app_state_local_player();
// The toast that says a trade with an NPC went through.
void ktr_app_state_toast_trade(int given_def, int received_def);

// A new run in the prison (the seed drawn from the run generator).
void ktr_app_state_start_new_run();
// A new run from this seed, the world clock first set to `clock` (a recorded
// run played back on screen).
void ktr_app_state_start_run_from(uint64_t seed, const ktr_world_time_t& clock, float clock_accum);
// Moves the solo world to another zone as the game would (tests, tools).
void ktr_app_state_change_zone(int id);
// One solo step: the panels over the game take the whole step; otherwise the
// command from the keys goes to the world, and its events are played out.
// With hands_off (a chat line is being typed) the keys do nothing and the
// world goes on without the player.
void ktr_app_state_tick_in_game(float dt, bool hands_off = false);
// Where the solo step's input comes from instead of the keys and panels (a
// recorded run being watched): it applies any operations due through
// ktr_app_state_solo_op, fills the step's command and returns true, or
// returns false when it has nothing more. Null gives the keys back.
using ktr_solo_input_source_fn = bool (*)(ktr_player_command_t* out);
void ktr_app_state_set_input_source(ktr_solo_input_source_fn source);
// The world's step with a given command, and what the client makes of it
// (for tests and tools that drive the game without keys).
void ktr_app_state_solo_step(const ktr_player_command_t& command, float dt);
// An operation from a panel (pack, conversation, trader), recorded when
// recording.
int ktr_app_state_solo_op(const ktr_world_op_t& op);

// Recording the next run for replay (`--record FILE`): the run from its start
// to its end (death, rescue, the title). 0, or -1 when the file cannot be
// written.
int ktr_app_state_record_next_run(const char* path);
// Ends a recording in progress with the world's checksum.
void ktr_app_state_finish_recording();

// The client's side of arriving in the world's current zone: its tile
// sheet, the camera on the player, no bullets, fire or groans left behind,
// the palette rebuilt.
void ktr_app_state_arrive_in_zone();
// The client's side of a new run, solo or multiplayer: play time and the
// tick counter from zero, no particles or escape scene left over, the sound
// cues fresh, then arriving in the world's zone.
void ktr_app_state_begin_run_view();
// The palette's tick layer from the world's light, the local player's fever
// and the zone: rebuilt only when one of them moved visibly.
void ktr_app_state_update_palette();

// Aims the camera at the player and places it there without smoothing.
void ktr_app_state_snap_camera();
int ktr_app_state_npc_live_count();
int ktr_app_state_item_live_count();
