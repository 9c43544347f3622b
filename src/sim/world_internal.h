// What the world's own files share and nobody else calls.
#pragma once

#include <span>

#include "sim/world.h"

// Appends an event for player `slot` (-1: the zone); null when the list is full.
ktr_world_event_t* ktr_world_emit(ktr_world_t* world, uint8_t kind, int slot);
void ktr_world_toast(ktr_world_t* world, int slot, const char* text);
// One player's presses of this step: interact, craft, aim, attack.
void ktr_world_player_actions(ktr_world_t* world, int slot, const ktr_player_command_t& command);
// The step of open water (zone 8).
void ktr_world_step_sea(ktr_world_t* world, std::span<const ktr_player_command_t> commands, float dt);
