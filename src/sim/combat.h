// Melee swings, firearms and the cone test that zombie sight shares.
#pragma once

#include "sim/vec2.h"

// True when target (a body of target_radius) lies inside the cone at apex
// opening half_angle either side of facing_angle, out to range.
int ktr_combat_cone_hits(ktr_vec2_t apex, float facing_angle, float half_angle, float range,
                         ktr_vec2_t target, float target_radius);
