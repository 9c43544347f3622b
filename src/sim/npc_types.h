// The NPC types the world knows: every type id a map may place has a speaker
// and an opening line in the dialogue table, which is the one list of types.
#pragma once

#include <cstdint>

#include "sim/dialogue.h"

using ktr_npc_type_t = ktr_dialogue_npc_t;

// The type's entry, or null for a type nobody can talk to.
inline const ktr_npc_type_t* ktr_npc_type_lookup(uint16_t type_id) { return ktr_dialogue_npc_by_id(type_id); }
