// What players ask of the world: INTERACT, the pack's operations (use,
// drop, move, craft) and trades with NPCs; the rest of the game's messages
// go on to srv_play.cpp.
#include "net/msg_inventory.h"
#include "server/srv_world_internal.h"

namespace {

void send_deny(ktr_srv_t* srv, ktr_srv_session_t* s, uint8_t reason) {
    const ktr_event_interact_deny_t deny{reason};
    (void)ktr_srv_send_event_of(srv, s, KTR_EVENT_INTERACT_DENY, deny, ktr_event_interact_deny_encode);
}

void interact(ktr_srv_t* srv, ktr_srv_session_t* s, std::span<const uint8_t> payload) {
    ktr_msg_interact_t m{};
    if (ktr_msg_interact_decode(payload, &m) != 0) return;
    ktr_world_t* w = ktr_srv_world_of(srv, s->player.zone);
    if (!w || !ktr_srv_world_player(srv, s)) return send_deny(srv, s, KTR_DENY_OTHER);
    const ktr_srv_zone_t& z = srv->zones[s->player.zone];
    ktr_handle_t target = KTR_HANDLE_NONE;
    switch (m.action) {
        case KTR_INTERACT_PICK_UP: target = ktr_srv_handle_of(z, k_item_base, KTR_ITEM_ENTITY_CAPACITY, m.target); break;
        case KTR_INTERACT_TALK: target = ktr_srv_handle_of(z, k_npc_base, KTR_NPC_CAPACITY, m.target); break;
        case KTR_INTERACT_SEARCH: target = ktr_srv_handle_of(z, k_zombie_base, KTR_ZOMBIE_CAPACITY, m.target); break;
        default: break;
    }
    ktr_srv_audit_before(srv, s->player.zone);
    const int r = ktr_world_interact(w, s->player.slot, m.action, target, m.target, KTR_SRV_REACH_SLACK);
    if (r != KTR_INTERACT_DONE) {
        send_deny(srv, s, static_cast<uint8_t>(r));
        if (r == KTR_DENY_INVENTORY_FULL || r == KTR_DENY_MISSING_ITEMS) (void)ktr_srv_send_inv_sync(srv, s);
    }
    ktr_srv_settle(srv, s->player.zone);
}

// An operation on the pack; the client has already shown it, so the pack
// is sent back whatever the world made of it, and a refusal says why.
void pack_op(ktr_srv_t* srv, ktr_srv_session_t* s, const ktr_world_op_t& op, bool tell_refusal) {
    ktr_world_t* w = ktr_srv_world_of(srv, s->player.zone);
    int r = KTR_DENY_OTHER;
    if (w && ktr_srv_world_player(srv, s)) {
        ktr_srv_audit_before(srv, s->player.zone);
        r = ktr_world_perform_op(w, s->player.slot, &op);
    }
    if (tell_refusal && r != KTR_INTERACT_DONE) send_deny(srv, s, static_cast<uint8_t>(r));
    if (w) ktr_srv_settle(srv, s->player.zone);
    (void)ktr_srv_send_inv_sync(srv, s);
}

// What using a stack does (eat, cure, equip, read) is the world's to say;
// the mode the client names only tells a recipe from a cell.
void inv_use(ktr_srv_t* srv, ktr_srv_session_t* s, std::span<const uint8_t> payload) {
    ktr_msg_inv_use_t m{};
    if (ktr_msg_inv_use_decode(payload, &m) != 0 || !ktr_srv_world_player(srv, s)) return;
    switch (m.use_mode) {
        case KTR_INV_USE_CRAFT: return pack_op(srv, s, {KTR_OP_CRAFT, m.column, 0, 0, 0, 0}, true);
        case KTR_INV_USE_CONSUME:
        case KTR_INV_USE_EQUIP: return pack_op(srv, s, {KTR_OP_INV_USE, m.column, m.row, 0, 0, 0}, true);
        default:  // no request the wire defines
            send_deny(srv, s, KTR_DENY_OTHER);
            (void)ktr_srv_send_inv_sync(srv, s);
            return;
    }
}

void npc_trade(ktr_srv_t* srv, ktr_srv_session_t* s, std::span<const uint8_t> payload) {
    ktr_msg_npc_trade_exec_t m{};
    if (ktr_msg_npc_trade_exec_decode(payload, &m) != 0) return;
    ktr_world_t* w = ktr_srv_world_of(srv, s->player.zone);
    if (!w || !ktr_srv_world_player(srv, s)) return;
    const ktr_handle_t npc = ktr_srv_handle_of(srv->zones[s->player.zone], k_npc_base, KTR_NPC_CAPACITY, m.npc_entity_id);
    ktr_srv_audit_before(srv, s->player.zone);
    const int r = ktr_world_npc_trade(w, s->player.slot, npc, m.pair_index, KTR_SRV_REACH_SLACK);
    if (r != KTR_INTERACT_DONE) send_deny(srv, s, static_cast<uint8_t>(r));
    ktr_srv_settle(srv, s->player.zone);
    (void)ktr_srv_send_inv_sync(srv, s);
}

}  // namespace

void ktr_srv_world_message(ktr_srv_t* srv, ktr_srv_session_t* s, uint8_t type, std::span<const uint8_t> payload) {
    switch (type) {
        case KTR_MSG_INTERACT: return interact(srv, s, payload);
        case KTR_MSG_INV_USE: return inv_use(srv, s, payload);
        case KTR_MSG_INV_DROP: {
            ktr_msg_inv_drop_t m{};
            if (ktr_msg_inv_drop_decode(payload, &m) == 0) pack_op(srv, s, {KTR_OP_INV_DROP, m.column, m.row, 0, 0, 0}, false);
            return;
        }
        case KTR_MSG_INV_MOVE: {
            ktr_msg_inv_move_t m{};
            if (ktr_msg_inv_move_decode(payload, &m) == 0)
                pack_op(srv, s, {KTR_OP_INV_MOVE, m.from_column, m.from_row, m.to_column, m.to_row, m.count}, false);
            return;
        }
        case KTR_MSG_NPC_TRADE_EXEC: return npc_trade(srv, s, payload);
        default: return ktr_srv_world_play_message(srv, s, type, payload);
    }
}
