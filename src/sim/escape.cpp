/*
 * Times the exit sequences and moves the rowing boat. Burn and climb share a timer that stops once
 * it reaches its length. The escape runs shove-off for 2.2 s, then row-out with no limit until
 * boarding begins, then boarding for 4 s, flare for 2.2 s, then finished. Each tick function
 * advances only its own state.
 */
#include "sim/escape.h"

#include <algorithm>
#include <cmath>

#include "sim/infection.h"
#include "sim/inventory.h"

namespace {

void sequence_tick(ktr_sequence_t* s, float dt, float length) {
    if (!s || s->state != KTR_SEQUENCE_RUNNING) return;
    s->time += dt;
    // The overshoot past length is kept; once finished, further ticks do nothing until the
    // sequence is begun or reset again.
    if (s->time >= length) s->state = KTR_SEQUENCE_FINISHED;
}

void sequence_reset(ktr_sequence_t* s) {
    if (s) *s = ktr_sequence_t{KTR_SEQUENCE_INACTIVE, 0.0f};
}

void enter(ktr_escape_t* e, uint32_t state) {
    e->state = state;
    // Only the per-state clock restarts; total_time runs on across states.
    e->state_time = 0.0f;
}

// Advances the machine while it is in `state`; moves on after `length`.
void escape_tick(ktr_escape_t* e, float dt, uint32_t state, float length, uint32_t next) {
    if (!e || e->state != state) return;
    e->state_time += dt;
    e->total_time += dt;
    // A length of 0 marks an untimed state: row-out never ends on its own and leaves only when
    // boarding is begun.
    if (length > 0.0f && e->state_time >= length) enter(e, next);
}

}  // namespace

void ktr_burn_begin(ktr_burn_t* b) {
    if (b) *b = ktr_sequence_t{KTR_SEQUENCE_RUNNING, 0.0f};
}
void ktr_burn_tick(ktr_burn_t* b, float dt) { sequence_tick(b, dt, KTR_BURN_SECONDS); }
void ktr_burn_reset(ktr_burn_t* b) { sequence_reset(b); }

int ktr_climb_begin(ktr_climb_t* c, ktr_inv_t* inventory, uint32_t infection_state) {
    // Infection is checked before the rope is taken, so a refused climber keeps the rope; on
    // either refusal the sequence is left untouched.
    if (!c || !ktr_infection_can_climb(infection_state)) return 0;
    if (!ktr_inv_consume_by_name(inventory, "rope")) return 0;
    *c = ktr_sequence_t{KTR_SEQUENCE_RUNNING, 0.0f};
    return 1;
}
void ktr_climb_tick(ktr_climb_t* c, float dt) { sequence_tick(c, dt, KTR_CLIMB_SECONDS); }
void ktr_climb_reset(ktr_climb_t* c) { sequence_reset(c); }

void ktr_escape_begin_shove_off(ktr_escape_t* e) {
    // A call made mid-escape does nothing. Otherwise the whole struct is reset, total_time
    // included.
    if (!e || (e->state != KTR_ESCAPE_NOT_STARTED && e->state != KTR_ESCAPE_FINISHED)) return;
    *e = ktr_escape_t{KTR_ESCAPE_SHOVE_OFF, 0.0f, 0.0f};
}
void ktr_escape_tick_shove_off(ktr_escape_t* e, float dt) {
    escape_tick(e, dt, KTR_ESCAPE_SHOVE_OFF, KTR_ESCAPE_SHOVE_OFF_SECONDS, KTR_ESCAPE_ROW_OUT);
}
void ktr_escape_enter_row_out(ktr_escape_t* e) {
    if (e) enter(e, KTR_ESCAPE_ROW_OUT);
}
void ktr_escape_tick_row_out(ktr_escape_t* e, float dt) { escape_tick(e, dt, KTR_ESCAPE_ROW_OUT, 0.0f, 0); }
void ktr_escape_begin_boarding(ktr_escape_t* e) {
    // The guard keeps repeated calls from restarting the boarding clock.
    if (e && e->state != KTR_ESCAPE_BOARDING) enter(e, KTR_ESCAPE_BOARDING);
}
void ktr_escape_tick_boarding(ktr_escape_t* e, float dt) {
    escape_tick(e, dt, KTR_ESCAPE_BOARDING, KTR_ESCAPE_BOARDING_SECONDS, KTR_ESCAPE_FLARE);
}
void ktr_escape_tick_flare(ktr_escape_t* e, float dt) { escape_tick(e, dt, KTR_ESCAPE_FLARE, KTR_ESCAPE_FLARE_SECONDS, KTR_ESCAPE_FINISHED); }
void ktr_escape_reset(ktr_escape_t* e) {
    if (e) *e = ktr_escape_t{};
}

void ktr_boat_init(ktr_boat_t* boat, ktr_vec2_t position) {
    if (boat) *boat = ktr_boat_t{position, {0.0f, 0.0f}};
}

void ktr_boat_tick(ktr_boat_t* boat, float* stamina, ktr_vec2_t in, float dt) {
    if (!boat || !stamina || !(dt > 0.0f)) return;
    ktr_vec2_t target{0.0f, 0.0f};
    // Input shorter than 0.01 is not rowing: no stamina is spent, and a zero target lets the boat
    // slow to a stop.
    if (in.x * in.x + in.y * in.y > 0.0001f) {
        *stamina = std::max(0.0f, *stamina - 8.0f * dt);
        target = {48.0f * in.x, 48.0f * in.y};
    }
    const float limit = *stamina > 0.0f ? 56.0f : 28.0f;
    // Capped at 1 so a long frame lands on the target instead of overshooting. Example: input
    // (1,0), stamina 50 and dt 0.1 give stamina 49.2, target 48 and k about 0.143. Velocity goes
    // from 0 to 6.86, drag of 0.887 leaves 6.08, and the boat moves 0.61.
    const float k = std::min(1.0f, dt * 1.4285715f);
    boat->velocity.x += (target.x - boat->velocity.x) * k;
    boat->velocity.y += (target.y - boat->velocity.y) * k;
    const float speed = std::sqrt(boat->velocity.x * boat->velocity.x + boat->velocity.y * boat->velocity.y);
    // The input is not normalised, so a long input can aim past the cap; scaling keeps the
    // direction and brings speed down to the limit.
    if (speed > limit) {
        boat->velocity.x *= limit / speed;
        boat->velocity.y *= limit / speed;
    }
    const float drag = std::exp(-1.2f * dt);
    boat->velocity.x *= drag;
    boat->velocity.y *= drag;
    boat->position.x += boat->velocity.x * dt;
    boat->position.y += boat->velocity.y * dt;
}
