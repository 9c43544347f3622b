// Infection: a bite exposes, exposure becomes a 120-second incubation and the
// incubation ends with the victim turning. The player's tracker is a small
// heap object owned by the player record; NPCs carry the same pair of values
// in their own record. Curing resets a tracker to clean.
#pragma once

#include <cstdint>
#include <memory>

struct ktr_inv_t;
struct ktr_npc_t;

enum ktr_infection_state : uint32_t {
    KTR_INFECTION_CLEAN = 0,
    KTR_INFECTION_EXPOSED = 1,     // bitten; incubating from the next step
    KTR_INFECTION_INCUBATING = 2,  // progress counts up to 2400
    KTR_INFECTION_TURNED = 3,
};

// Incubation is counted in twentieths of a second: 2400 is 120 s.
inline constexpr uint32_t KTR_INFECTION_FULL = 2400;
inline constexpr float KTR_INFECTION_TICK_SECONDS = 0.05f;

struct ktr_infection_tracker_t {
    uint32_t state;     // ktr_infection_state
    uint32_t progress;  // 0..2400
    float carry;        // the part of a twentieth already elapsed but not counted
};

using ktr_infection_tracker_ptr = std::unique_ptr<ktr_infection_tracker_t>;

// A clean tracker.
ktr_infection_tracker_ptr ktr_infection_tracker_create();
void ktr_infection_tracker_destroy(ktr_infection_tracker_ptr& tracker);

void ktr_infection_reset(ktr_infection_tracker_t* tracker);
// Only a clean tracker becomes exposed.
void ktr_infection_expose(ktr_infection_tracker_t* tracker);
// Advances by dt seconds; nothing for dt <= 0.
void ktr_infection_step(ktr_infection_tracker_t* tracker, float dt);
// Takes over a state reported from elsewhere (the server): 0 resets, 1..3 set
// the state with progress = 2400 - round(seconds_left * 20), clamped to
// 0..2400. -1 (tracker unchanged) for a state above 3 or a seconds value that
// is not a number.
int ktr_infection_resume(ktr_infection_tracker_t* tracker, uint32_t state, float seconds_left);
uint32_t ktr_infection_state_get(const ktr_infection_tracker_t* tracker);
// Seconds until turning while exposed or incubating, else 0.
float ktr_infection_seconds_remaining(const ktr_infection_tracker_t* tracker);
// "clean", "exposed", "incubating", "turned"; "unknown" for anything else.
const char* ktr_infection_state_name(uint32_t state);
// Climbing is refused once the infection has taken hold (incubating, turned).
int ktr_infection_can_climb(uint32_t state);
// The field cure: with an exposed or incubating tracker and antiseptic,
// antibiotics and a bandage all carried, removes the first stack of each and
// resets the tracker: 1. Otherwise nothing changes: 0.
int ktr_infection_apply_cure(ktr_infection_tracker_t* tracker, ktr_inv_t* inventory);

// The NPC variants work on the NPC record's own state, progress and carry.
void ktr_infection_npc_expose(ktr_npc_t* npc);
void ktr_infection_npc_step(ktr_npc_t* npc, float dt);

// Shares of a population: the first is not read, the second is incubating,
// the third turned.
struct ktr_infection_fractions_t {
    float susceptible;
    float incubating;
    float turned;
};

// Gives an NPC a starting infection drawn from population shares: one draw
// from a generator seeded with seed_a ^ seed_b ^ (handle * 2).
void ktr_infection_warmup_from_sir(ktr_npc_t* npc, const ktr_infection_fractions_t* fractions, uint64_t seed_a,
                                   uint64_t seed_b);
