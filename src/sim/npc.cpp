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
