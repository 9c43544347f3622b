// The line that tells a player what to do next: chosen from the zone and
// what the player holds, worded by the string table. A hint, not a rule:
// nothing in the game waits on it.
#pragma once

#include "sim/world.h"

// The objective of player `slot` in `world`; "" when there is none. Each
// fits the picture's width in the 8 x 8 font (56 letters).
const char* ktr_app_objective(const ktr_world_t* world, int slot);
