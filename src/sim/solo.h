// A solo game: one world and one player in slot 0, who takes the world along
// whenever it leaves the zone. The solo client, replays and the headless
// runs all play through these two calls.
#pragma once

#include <cstdint>

#include "sim/world.h"

inline constexpr int KTR_SOLO_SLOT = 0;
inline constexpr uint32_t KTR_SOLO_PLAYER_ID = 1;

// A new run in the prison, the player at one of its spawns. 0, or -1 when
// the prison cannot load (a world without a map, the player at the fallback
// spawn).
int ktr_solo_new_run(ktr_world_t* world, uint64_t seed);
// One step with the player's command; a zone the player leaves for is loaded
// at once (the step's events stay in the list).
void ktr_solo_step(ktr_world_t* world, const ktr_player_command_t& command, float dt);
// The solo player, or null.
ktr_world_player_t* ktr_solo_player(ktr_world_t* world);
