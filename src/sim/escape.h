// The scripted sequences that leave a zone or end a run: climbing a wall,
// burning the bales, rowing out and boarding the rescue ship; and the
// dinghy's rowing model. The machines only count time; their callers decide
// where they may start and what finishing means.
#pragma once

#include <cstdint>

#include "sim/vec2.h"

struct ktr_inv_t;

enum ktr_sequence_state : uint32_t {
    KTR_SEQUENCE_INACTIVE = 0,
    KTR_SEQUENCE_RUNNING = 1,
    KTR_SEQUENCE_FINISHED = 2,
};

struct ktr_sequence_t {
    uint32_t state;
    float time;
};
using ktr_burn_t = ktr_sequence_t;
using ktr_climb_t = ktr_sequence_t;

inline constexpr float KTR_BURN_SECONDS = 5.0f;
inline constexpr float KTR_CLIMB_SECONDS = 4.0f;

void ktr_burn_begin(ktr_burn_t* b);
void ktr_burn_tick(ktr_burn_t* b, float dt);
void ktr_burn_reset(ktr_burn_t* b);
// Needs a clean or exposed climber and takes one rope stack.
int ktr_climb_begin(ktr_climb_t* c, ktr_inv_t* inventory, uint32_t infection_state);
void ktr_climb_tick(ktr_climb_t* c, float dt);
void ktr_climb_reset(ktr_climb_t* c);

enum ktr_escape_state : uint32_t {
    KTR_ESCAPE_NOT_STARTED = 0,
    KTR_ESCAPE_SHOVE_OFF = 1,
    KTR_ESCAPE_ROW_OUT = 2,
    KTR_ESCAPE_BOARDING = 3,
    KTR_ESCAPE_FLARE = 4,
    KTR_ESCAPE_FINISHED = 5,
};

// How long the timed states of the escape last.
inline constexpr float KTR_ESCAPE_SHOVE_OFF_SECONDS = 2.2f;
inline constexpr float KTR_ESCAPE_BOARDING_SECONDS = 4.0f;
inline constexpr float KTR_ESCAPE_FLARE_SECONDS = 2.2f;

struct ktr_escape_t {
    uint32_t state;
    float state_time;
    float total_time;
};

void ktr_escape_begin_shove_off(ktr_escape_t* e);
void ktr_escape_tick_shove_off(ktr_escape_t* e, float dt);
void ktr_escape_enter_row_out(ktr_escape_t* e);
void ktr_escape_tick_row_out(ktr_escape_t* e, float dt);
void ktr_escape_begin_boarding(ktr_escape_t* e);
void ktr_escape_tick_boarding(ktr_escape_t* e, float dt);
void ktr_escape_tick_flare(ktr_escape_t* e, float dt);
void ktr_escape_reset(ktr_escape_t* e);

struct ktr_boat_t {
    ktr_vec2_t position;
    ktr_vec2_t velocity;
};

void ktr_boat_init(ktr_boat_t* boat, ktr_vec2_t position);
void ktr_boat_tick(ktr_boat_t* boat, float* stamina, ktr_vec2_t row_input, float dt);
