// NPC behaviour: wandering, fleeing, guards, dialogue and trades.
#pragma once

#include "sim/entity_pool.h"

// Sends an NPC running from threat for 3 s. Talking, dead and pursuing NPCs
// ignore it. Returns the NPC, or null for a stale handle.
ktr_npc_t* ktr_npc_set_fleeing(ktr_npc_arena_t* npcs, ktr_handle_t handle, ktr_vec2_t threat);
