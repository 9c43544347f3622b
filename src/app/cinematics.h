// The scripted scenes of a run made to look like scenes: the burning bales,
// the climb down the wall and the escape by dinghy (particles, shake,
// letterbox bars, darkening lines, flare flashes, captions), all keyed to the
// timers of the sequences in sim/escape.h. Also the open-water step that rows
// the boat out to the rescue ship, and the short-lived bullet traces and
// impact sparks.
#pragma once

#include <array>
#include <cstdint>

#include "sim/escape.h"
#include "sim/vec2.h"

inline constexpr int KTR_BURN_MAX_BALES = 32;
// The bales fall in when the fire peaks; until then they burn where they stand.
inline constexpr float KTR_BURN_COLLAPSE_AT = 3.5f;

struct ktr_burn_cine_t {
    float x, y;        // the middle of the burning bales
    uint32_t entity;   // who lit it (0 in solo)
    uint32_t active;
    uint32_t stage;    // 0..4: the next stage to fire
    int bale_count;    // the bale tiles on fire
    std::array<std::array<int16_t, 2>, KTR_BURN_MAX_BALES> bales;  // tile column, row
};

enum ktr_escape_cine_flag : uint16_t {
    KTR_ESCAPE_CINE_SHOVE_OFF = 0x1,
    KTR_ESCAPE_CINE_SURF = 0x2,
    KTR_ESCAPE_CINE_HORN = 0x4,
    KTR_ESCAPE_CINE_SEEN = 0x8,
    KTR_ESCAPE_CINE_BOARDING = 0x10,
    KTR_ESCAPE_CINE_CLIMAX = 0x20,
    KTR_ESCAPE_CINE_FLARE_1 = 0x40,
    KTR_ESCAPE_CINE_FLARE_2 = 0x80,
    KTR_ESCAPE_CINE_FLARE_3 = 0x100,
};

struct ktr_escape_cine_t {
    float x, y;       // the dinghy at shove-off, the ship from boarding on
    float wake_s;     // time towards the next wake spark
    uint16_t flags;   // ktr_escape_cine_flag, each fired once
    uint8_t sighted;  // the horn has answered
};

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

extern ktr_burn_cine_t g_burn_cine;
extern ktr_escape_cine_t g_escape_cine;
extern ktr_boat_t g_boat;
extern ktr_boarding_t g_boarding;
extern float g_boat_anim_timer;
extern int g_boat_anim_row;
extern std::array<ktr_bullet_trace_t, KTR_BULLET_FX_SLOTS> g_bullet_traces;
extern std::array<ktr_bullet_impact_t, KTR_BULLET_FX_SLOTS> g_bullet_impacts;

// Burn: starts the burn sequence (unless it runs) and sets every bale of the
// loaded map on fire (position: where it was lit, used when the map has no
// bales). The bales stand and block while they burn and fall in at
// KTR_BURN_COLLAPSE_AT, when the road opens.
void ktr_burn_cinematic_begin(uint32_t entity, ktr_vec2_t position);
// The flames over each burning bale, drawn with the world.
void ktr_app_state_render_burn_fire();
void ktr_burn_cinematic_tick(float dt);
void ktr_burn_cinematic_reset();
void ktr_app_state_render_burn_cinematic();

// Climb: the darkening lines, caption and progress bar while it runs.
void ktr_app_state_render_climb_cinematic();

// Escape.
void ktr_escape_cinematic_reset();
void ktr_escape_cinematic_begin_shove_off(ktr_vec2_t dinghy_position);
void ktr_escape_cinematic_begin_boarding(ktr_vec2_t ship_position);
// Called every open-water step with the player's squared distance to the ship.
void ktr_escape_cinematic_proximity(float distance_squared);
void ktr_escape_cinematic_tick(float dt);
// 1 with the bar height when the letterbox shows.
int ktr_escape_cinematic_show_letterbox(int* out_height);
float ktr_escape_cinematic_horizon_fade_t();
bool ktr_escape_cinematic_show_searchlight();
float ktr_escape_cinematic_flare_t();
// The line under the scene, or null.
const char* ktr_escape_cinematic_caption();
void ktr_app_state_render_escape_cinematic();

// The open-water step (zone 8): rowing, the ship, boarding, the flares, and
// the rescue at the end. The boat starts where the player arrives.
void ktr_app_state_tick_open_water(float dt);
void ktr_open_water_enter();
void ktr_app_state_render_open_water();
// The run is won: off to the survival screen.
void ktr_app_state_signal_victory();

// Bullet effects: the oldest is replaced when all 32 slots are alive.
void ktr_bullet_fx_push_trace(ktr_vec2_t start, ktr_vec2_t end);
void ktr_bullet_fx_push_impact(bool hit, ktr_vec2_t position);
void ktr_bullet_fx_tick(float dt);
void ktr_bullet_fx_clear();
void ktr_bullet_fx_render();
const ktr_bullet_trace_t* ktr_bullet_fx_traces(int* out_count);
const ktr_bullet_impact_t* ktr_bullet_fx_impacts(int* out_count);

// The darkening step for a fade value: every k-th row (8, 4, 2 or 1).
int ktr_cine_row_step(float t);
