// Solo play: the local player, the current zone and the order in which one
// simulation step advances input, movement, the clock, zombies and the camera;
// plus the two operations that reset the world (a new run, a zone change).
#pragma once

#include <array>
#include <cstdint>

#include "render/camera.h"
#include "render/particles.h"
#include "sim/entity_pool.h"
#include "sim/map.h"
#include "sim/player.h"
#include "sim/world_time.h"
#include "sim/zombie.h"

inline constexpr int KTR_MAX_DINGHIES = 8;

struct ktr_dinghy_t {
    ktr_vec2_t pos;
    uint16_t param;  // 0: launchable
};

extern ktr_player_t g_player;
extern int g_current_zone;
extern uint32_t g_tick_counter;
extern float g_play_time_seconds;
extern int g_was_sprinting;
extern float g_last_blend;
extern float g_last_infection_t;
extern uint8_t g_palette_fire_active;
extern int g_last_palette_zone;
extern int g_zone_transition_known;
extern ktr_vec2_t g_zone_transition_pos;
extern int g_zone_transition_target;
extern int g_climb_point_known;
extern ktr_vec2_t g_climb_point_pos;
extern int g_dinghy_count;
extern std::array<ktr_dinghy_t, KTR_MAX_DINGHIES> g_dinghies;
extern int g_rescue_ship_known;
extern ktr_vec2_t g_rescue_ship_pos;
extern uint64_t g_solo_open_doors_bits;
extern uint8_t g_zone4_bales_burned;

extern ktr_npc_arena_t g_npcs;
extern ktr_zombie_arena_t g_zombies;
extern ktr_item_entity_arena_t g_items;
extern ktr_sound_event_ring_t g_sound_ring;
extern ktr_world_time_t g_world_time;
extern float g_world_time_accum;
extern ktr_camera_t g_camera;
extern ktr_camera_shake_t g_camera_shake;
extern ktr_particle_system_ptr g_particles;

void ktr_app_state_start_new_run();
void ktr_app_state_change_zone(int id);
void ktr_app_state_tick_in_game(float dt);
// Strength of the infection's red tint, 0..1, from the incubation time left.
float ktr_app_state_apply_infection_tint(const ktr_infection_tracker_t* tracker);

// The tile test handed to collision, sight and behaviour (context: the map).
int ktr_app_state_kmap_is_solid_adapter(const void* map, int tx, int ty);
void ktr_app_state_solo_reset_open_doors();
void solo_door_set_tile(void* context, int tx, int ty, uint16_t gid, int solid);
int ktr_app_state_npc_live_count();
int ktr_app_state_item_live_count();

// Opens the road where the bales burned: passable, and drawn as the ground
// beside them.
void ktr_app_state_clear_burned_bales();

// Aims the camera at the player and places it there without smoothing.
void ktr_app_state_snap_camera();
