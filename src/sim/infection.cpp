/*
 * Drives the infection state machine for the player's heap tracker and for NPC records: exposure
 * only from clean, then advance() moves an exposed or incubating victim to turned once 2400
 * twentieths have been counted. The tracker and NPC functions share advance(), so both time
 * incubation the same way; the NPC side copies its narrower fields through locals. Resume rebuilds
 * progress from a remaining time reported elsewhere, a cure or a clean resume resets the tracker,
 * and the warm-up gives an NPC its starting state from population shares with one random draw.
 */
#include "sim/infection.h"

#include <cmath>

#include "sim/entity_pool.h"
#include "sim/inventory.h"
#include "sim/items.h"
#include "sim/rng.h"

namespace {

// A twentieth is counted once the carry is within this of it, so that float
// sums of short steps landing a hair under a whole one do not lose a step.
constexpr float kCarrySlack = 1e-4f;

// One step of the state machine over plain values, shared by the player's
// tracker and the NPC record. Whole twentieths are counted and the rest is
// carried (in twentieths), so incubation lasts 120 s of play at any step rate.
void advance(uint32_t& state, uint32_t& progress, float& carry, float dt) {
    if (!(dt > 0.0f)) return;  // also refuses a dt that is not a number
    // Only exposed and incubating victims move; an exposed one counts as incubating from its first
    // positive step.
    if (state != KTR_INFECTION_EXPOSED && state != KTR_INFECTION_INCUBATING) return;
    state = KTR_INFECTION_INCUBATING;
    // A progress already at or past 2400, as a resume can leave it, turns at once without
    // counting.
    if (progress >= KTR_INFECTION_FULL) {
        state = KTR_INFECTION_TURNED;
        progress = KTR_INFECTION_FULL;
        carry = 0.0f;
        return;
    }
    // A carry that is not finite or is negative restarts at 0 rather than spoiling the sum.
    if (!std::isfinite(carry) || carry < 0.0f) carry = 0.0f;
    // Example: progress 2390, carry 0.3 and dt 0.1 give total 2.3 and whole 2, so progress becomes
    // 2392 with carry about 0.3; with dt 0.016 the total is 0.62 and nothing is counted yet.
    const float total = carry + dt / KTR_INFECTION_TICK_SECONDS;
    const uint32_t left = KTR_INFECTION_FULL - progress;
    // A huge dt (or one of many hours) simply finishes the incubation.
    const float whole = std::floor(total + kCarrySlack);
    // Also catches an infinite total, since infinity is not less than left: reaching the remaining
    // twentieths turns the victim with progress pinned at 2400.
    if (!(whole < static_cast<float>(left))) {
        state = KTR_INFECTION_TURNED;
        progress = KTR_INFECTION_FULL;
        carry = 0.0f;
        return;
    }
    const auto n = static_cast<uint32_t>(whole);
    carry = total - whole;
    if (carry < 0.0f) carry = 0.0f;
    progress += n;
    if (progress > KTR_INFECTION_FULL - 1) {
        state = KTR_INFECTION_TURNED;
        progress = KTR_INFECTION_FULL;
        carry = 0.0f;
    }
}

}  // namespace

ktr_infection_tracker_ptr ktr_infection_tracker_create() { return std::make_unique<ktr_infection_tracker_t>(); }

void ktr_infection_tracker_destroy(ktr_infection_tracker_ptr& tracker) { tracker.reset(); }

void ktr_infection_reset(ktr_infection_tracker_t* t) {
    if (t) *t = ktr_infection_tracker_t{};
}

void ktr_infection_expose(ktr_infection_tracker_t* t) {
    if (!t || t->state != KTR_INFECTION_CLEAN) return;
    t->state = KTR_INFECTION_EXPOSED;
    t->progress = 0;
    t->carry = 0.0f;
}

void ktr_infection_step(ktr_infection_tracker_t* t, float dt) {
    if (t) advance(t->state, t->progress, t->carry, dt);
}

int ktr_infection_resume(ktr_infection_tracker_t* t, uint32_t state, float seconds_left) {
    if (!t) return -1;
    if (state > KTR_INFECTION_TURNED || std::isnan(seconds_left)) return -1;
    if (state == KTR_INFECTION_CLEAN) {
        ktr_infection_reset(t);
        return 0;
    }
    uint32_t progress = 0;
    if (seconds_left <= 0.0f) {
        progress = KTR_INFECTION_FULL;
    } else if (seconds_left > 120.0f) {
        progress = 0;
    } else {
        // Example: 30 s left rounds to 600 twentieths, so progress is 1800; the state is stored as
        // given, even turned with time left.
        const long twentieths = std::lround(seconds_left * 20.0f);
        progress = twentieths >= static_cast<long>(KTR_INFECTION_FULL)
                       ? 0
                       : KTR_INFECTION_FULL - static_cast<uint32_t>(twentieths);
    }
    t->state = state;
    t->progress = progress;
    t->carry = 0.0f;
    return 0;
}

uint32_t ktr_infection_state_get(const ktr_infection_tracker_t* t) { return t ? t->state : 0; }

float ktr_infection_seconds_remaining(const ktr_infection_tracker_t* t) {
    if (!t || (t->state != KTR_INFECTION_EXPOSED && t->state != KTR_INFECTION_INCUBATING)) return 0.0f;
    if (t->progress >= KTR_INFECTION_FULL) return 0.0f;
    // The uncounted carry is not subtracted, so the result can be up to one twentieth high;
    // progress 1800 gives 30 s.
    return static_cast<float>(KTR_INFECTION_FULL - t->progress) / 20.0f;
}

const char* ktr_infection_state_name(uint32_t state) {
    switch (state) {
    case KTR_INFECTION_CLEAN: return "clean";
    case KTR_INFECTION_EXPOSED: return "exposed";
    case KTR_INFECTION_INCUBATING: return "incubating";
    case KTR_INFECTION_TURNED: return "turned";
    default: return "unknown";
    }
}

int ktr_infection_can_climb(uint32_t state) {
    return state == KTR_INFECTION_CLEAN || state == KTR_INFECTION_EXPOSED ? 1 : 0;
}

int ktr_infection_apply_cure(ktr_infection_tracker_t* t, ktr_inv_t* inventory) {
    if (!t || !inventory) return 0;
    if (t->state != KTR_INFECTION_EXPOSED && t->state != KTR_INFECTION_INCUBATING) return 0;
    // Looked up once, on the first call that gets this far; a key the table lacks gives 0, which
    // ktr_inv_find_stack never matches, so the cure then cannot succeed.
    static const uint16_t k_ingredients[3] = {
        ktr_item_lookup_id_by_name("antiseptic"),
        ktr_item_lookup_id_by_name("antibiotic"),
        ktr_item_lookup_id_by_name("bandage"),
    };
    int column[3] = {}, row[3] = {};
    // Every ingredient is located before any is removed, so a missing one leaves the inventory
    // untouched; each removal then takes the whole first stack found, not one unit.
    for (int i = 0; i < 3; ++i)
        if (!ktr_inv_find_stack(inventory, k_ingredients[i], &column[i], &row[i])) return 0;
    for (int i = 0; i < 3; ++i) ktr_inv_remove_at(inventory, column[i], row[i], nullptr, nullptr);
    ktr_infection_reset(t);
    return 1;
}

void ktr_infection_npc_expose(ktr_npc_t* npc) {
    if (!npc || npc->infection_state != KTR_INFECTION_CLEAN) return;
    npc->infection_state = KTR_INFECTION_EXPOSED;
    npc->infection_progress = 0;
    npc->infection_carry = 0.0f;
}

void ktr_infection_npc_step(ktr_npc_t* npc, float dt) {
    if (!npc) return;
    uint32_t state = npc->infection_state;
    // The record's progress is clamped to 2400 and widened into 32-bit locals for advance; both
    // results fit back into the narrower fields.
    uint32_t progress = npc->infection_progress > KTR_INFECTION_FULL ? KTR_INFECTION_FULL : npc->infection_progress;
    advance(state, progress, npc->infection_carry, dt);
    npc->infection_state = static_cast<uint8_t>(state);
    npc->infection_progress = static_cast<uint16_t>(progress);
}

void ktr_infection_warmup_from_sir(ktr_npc_t* npc, const ktr_infection_fractions_t* fractions, uint64_t seed_a,
                                   uint64_t seed_b) {
    if (!npc || !fractions) return;
    ktr_rng_t rng;
    // Mixing in the handle gives each NPC its own draw under the same seeds, and the same seeds
    // and handle always give the same start.
    ktr_rng_seed(&rng, seed_a ^ seed_b ^ (uint64_t{npc->header.handle} * 2));
    const float u = ktr_rng_next_unit(&rng);
    const float turned = fractions->turned;
    // Only a divisor guard: with a share of 0 or less, u < turned + share already implies u <
    // turned, so the middle branch is not reached.
    const float incubating = fractions->incubating > 0.0f ? fractions->incubating : 1.0f;
    npc->infection_carry = 0.0f;
    if (u < turned) {
        npc->infection_state = KTR_INFECTION_TURNED;
        npc->infection_progress = KTR_INFECTION_FULL;
    } else if (u < turned + fractions->incubating) {
        // Where the draw falls inside the incubating band sets how far along it is: turned 0.1,
        // incubating 0.2 and u 0.2 give progress 1200, half way.
        float p = (u - turned) / incubating * static_cast<float>(KTR_INFECTION_FULL);
        if (!(p >= 0.0f)) p = 0.0f;
        if (p > static_cast<float>(KTR_INFECTION_FULL)) p = static_cast<float>(KTR_INFECTION_FULL);
        npc->infection_state = KTR_INFECTION_INCUBATING;
        npc->infection_progress = static_cast<uint16_t>(p);
    } else {
        npc->infection_state = KTR_INFECTION_CLEAN;
        npc->infection_progress = 0;
    }
}
