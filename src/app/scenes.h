// The scripted moments of a run as the player sees them: the burning bales,
// the climb down the wall, the escape by dinghy (shove-off, open water, the
// ship's horn and searchlight, boarding, the flares), and bullet traces and
// impacts. The world decides what happens and when; these only read its
// state and events and turn them into particles, shakes, overlays and
// captions. Every time below is a named part of its machine's length.
#pragma once

#include <array>
#include <cstdint>

#include "render/camera.h"
#include "sim/world.h"

// ---- the burning bales ---------------------------------------------------------

// Captions: the first tenth of the burn, and its last.
inline constexpr float KTR_BURN_CAPTION_START = 0.1f * KTR_BURN_SECONDS;
inline constexpr float KTR_BURN_CAPTION_END = 0.9f * KTR_BURN_SECONDS;

void ktr_scene_burn_reset();
// Particles and shakes of the burn, from the world's burn machine.
void ktr_scene_burn_tick(const ktr_world_t* world, float dt);
// Tongues of flame over every burning bale, drawn with the world.
void ktr_scene_burn_draw_fire(const ktr_world_t* world, const ktr_camera_t& camera, uint32_t tick);
// "It catches fast." / "The road clears."
void ktr_scene_burn_draw_caption(const ktr_world_t* world);

// ---- the climb -------------------------------------------------------------------

// Darkening lines, the caption and the progress bar while the player climbs.
void ktr_scene_climb_draw(const ktr_world_player_t* player);

// ---- the escape -------------------------------------------------------------------

inline constexpr int KTR_LETTERBOX_H = 18;
// The letterbox closes in over the first 70 % of the shove-off; the horizon
// fades out over its last quarter and in again over the first 1.5 s of open
// water.
inline constexpr float KTR_LETTERBOX_CLOSED_AT = 0.7f * KTR_ESCAPE_SHOVE_OFF_SECONDS;
inline constexpr float KTR_HORIZON_FADE_FROM = 0.75f * KTR_ESCAPE_SHOVE_OFF_SECONDS;
inline constexpr float KTR_HORIZON_FADE_IN_SECONDS = 1.5f;
inline constexpr float KTR_OPEN_WATER_CAPTION_SECONDS = 2.0f;

void ktr_scene_escape_reset();
// An escape event of the world (shove-off, a moment, boarding): its bursts
// and shakes.
void ktr_scene_escape_event(const ktr_world_event_t& event);
// The continuous effects: the wake behind the boat, the flames of boarding.
void ktr_scene_escape_tick(const ktr_world_player_t* player, float dt);
// The overlays over the world: letterbox, horizon fade, flare flash, caption.
void ktr_scene_escape_draw_overlay(const ktr_world_player_t* player, uint32_t tick);
// 1 with the bar height when the letterbox shows.
int ktr_escape_cinematic_show_letterbox(const ktr_world_player_t* player, int* out_height);
float ktr_escape_cinematic_horizon_fade_t(const ktr_world_player_t* player);
bool ktr_escape_cinematic_show_searchlight(const ktr_world_player_t* player);
float ktr_escape_cinematic_flare_t(const ktr_world_player_t* player);
// The line under the scene, or null.
const char* ktr_escape_cinematic_caption(const ktr_world_player_t* player);

// Every k-th row of the screen for a scene at fraction t (8 early, then 4, 2, 1).
int ktr_cine_row_step(float t);

// ---- bullets ------------------------------------------------------------------------

inline constexpr int KTR_BULLET_FX_SLOTS = 32;
inline constexpr float KTR_BULLET_TRACE_SECONDS = 0.12f;
inline constexpr float KTR_BULLET_IMPACT_SECONDS = 0.15f;

struct ktr_bullet_trace_t {
    float start_x, start_y;
    float end_x, end_y;
    float age;
    uint8_t active;
};

struct ktr_bullet_impact_t {
    float x, y;
    uint8_t hit;
    float age;
    uint8_t active;
    std::array<float, 6> spark_x;
    std::array<float, 6> spark_y;
};

extern std::array<ktr_bullet_trace_t, KTR_BULLET_FX_SLOTS> g_bullet_traces;
extern std::array<ktr_bullet_impact_t, KTR_BULLET_FX_SLOTS> g_bullet_impacts;

// The oldest is replaced when all 32 slots are alive.
void ktr_bullet_fx_push_trace(ktr_vec2_t start, ktr_vec2_t end);
void ktr_bullet_fx_push_impact(bool hit, ktr_vec2_t position);
void ktr_bullet_fx_tick(float dt);
void ktr_bullet_fx_clear();
void ktr_bullet_fx_render(const ktr_camera_t& camera);

// ---- drawing helpers shared by the scenes -----------------------------------------

// A caption centred on the screen's middle row, with a shadow.
void ktr_scene_caption(const char* text, int y);
void ktr_scene_darken_rows(float t, uint8_t colour);
