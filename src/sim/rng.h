// PCG32 (XSH-RR, 64-bit state to 32-bit output): the one random generator of
// the simulation. Every stream is a value of this record (a world's own, and
// whatever its owner keeps); the order of draws is part of each rule that
// uses one, so the same seed always gives the same world.
#pragma once

#include <cstdint>

struct ktr_rng_t {
    uint64_t state;
    uint64_t inc;
};

inline constexpr uint64_t KTR_RNG_MULTIPLIER = 6364136223846793005ULL;

// state 0, increment 2*seed+1, step, add seed, step.
void ktr_rng_seed(ktr_rng_t* rng, uint64_t seed);
// XSH-RR output of the old state, then advance.
uint32_t ktr_rng_next_u32(ktr_rng_t* rng);
// (next_u32 >> 8) * 2^-24: a float in [0, 1).
float ktr_rng_next_unit(ktr_rng_t* rng);
