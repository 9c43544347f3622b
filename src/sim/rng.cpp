/*
 * Implements the PCG32 stream: seeding mixes the seed into both the state and an odd increment,
 * and each draw builds its output from the state as it was before the draw advances it.
 */
#include "sim/rng.h"

namespace {

void step(ktr_rng_t* rng) { rng->state = rng->state * KTR_RNG_MULTIPLIER + rng->inc; }

}  // namespace

void ktr_rng_seed(ktr_rng_t* rng, uint64_t seed) {
    if (!rng) return;
    rng->state = 0;
    rng->inc = (seed << 1u) | 1u;
    step(rng);
    rng->state += seed;
    step(rng);
}

uint32_t ktr_rng_next_u32(ktr_rng_t* rng) {
    if (!rng) return 0;
    const uint64_t old = rng->state;
    step(rng);
    const auto xorshifted = static_cast<uint32_t>(((old >> 18u) ^ old) >> 27u);
    const auto rot = static_cast<uint32_t>(old >> 59u);
    // Rotates right by rot; the & 31 keeps the left shift below 32 when rot is 0.
    return (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
}

float ktr_rng_next_unit(ktr_rng_t* rng) {
    return static_cast<float>(ktr_rng_next_u32(rng) >> 8) * (1.0f / 16777216.0f);
}
