// NPC behaviour: wandering, fleeing, guards, dialogue and trades.
#pragma once

#include "sim/entity_pool.h"

// Sends an NPC running from threat for 3 s. Talking, dead and pursuing NPCs
// ignore it. Returns the NPC, or null for a stale handle.
ktr_npc_t* ktr_npc_set_fleeing(ktr_npc_arena_t* npcs, ktr_handle_t handle, ktr_vec2_t threat);

// The two NPCs with proper names. 1 with *out_named = 1 and the name for
// them, 0 for every other type.
int ktr_npc_named_lookup(uint16_t type_id, uint8_t* out_named, const char** out_name);
