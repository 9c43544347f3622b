#include "sim/npc.h"

ktr_npc_t* ktr_npc_set_fleeing(ktr_npc_arena_t* npcs, ktr_handle_t handle, ktr_vec2_t threat) {
    ktr_npc_t* n = ktr_npc_get(npcs, handle);
    if (!n) return nullptr;
    if (n->state == KTR_NPC_TALKING || n->state == KTR_NPC_DEAD || n->state == KTR_NPC_GUARD_PURSUIT)
        return n;
    n->state = KTR_NPC_FLEEING;
    n->threat = threat;
    n->state_timer = 3.0f;
    return n;
}

int ktr_npc_named_lookup(uint16_t type_id, uint8_t* out_named, const char** out_name) {
    const char* name = type_id == 33 ? "Frank" : type_id == 15 ? "Stanley" : nullptr;
    if (!name) return 0;
    if (out_named) *out_named = 1;
    if (out_name) *out_name = name;
    return 1;
}
