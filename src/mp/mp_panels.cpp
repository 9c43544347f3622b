// The panels over the multiplayer game: the pack, the conversation, the
// trader and a trade with another player. What they ask for goes to the
// server.
#include <array>

#include "app/app_state.h"
#include "app/solo_run.h"
#include "input/input.h"
#include "mp/mp_internal.h"
#include "mp/mp_session.h"
#include "net/trade_client.h"
#include "sim/items.h"
#include "ui/dialogue_overlay.h"
#include "ui/hud.h"
#include "ui/inventory_screen.h"
#include "ui/trade_window.h"

namespace {

// The trade with another player: what the window asks for goes to the
// server, which answers both sides.
void tick_player_trade(const ktr_world_player_t* p) {
    if (!ktr_ui_trade_is_open()) return;
    const ktr_vec2_t mouse = ktr_input_mouse_internal_pos(g_display_w, g_display_h);
    ktr_ui_trade_input_t in{};
    ktr_ui_trade_tick(&p->body.inventory, static_cast<int>(mouse.x), static_cast<int>(mouse.y), &in);
    if (in.cancel) {
        // The window closes when the server says the session is over.
        const ktr_msg_trade_cancel_t m{KTR_TRADE_CANCEL_USER};
        std::array<uint8_t, 1> body{};
        (void)ktr_mp_send_inv(KTR_MSG_TRADE_CANCEL, body, ktr_msg_trade_cancel_encode(body, &m));
    } else if (in.confirm) {
        g_trade.self_confirmed = g_trade.self_confirmed ? 0 : 1;
        const ktr_msg_trade_confirm_t m{g_trade.self_confirmed};
        std::array<uint8_t, 1> body{};
        (void)ktr_mp_send_inv(KTR_MSG_TRADE_CONFIRM, body, ktr_msg_trade_confirm_encode(body, &m));
    } else if (in.toggle) {
        ktr_msg_trade_offer_t offer{};
        if (ktr_trade_client_toggle_cell(&g_trade, in.column, in.row, &offer) != 0) {
            ktr_ui_hud_set_toast("A trade holds at most 8 stacks.");
            return;
        }
        std::array<uint8_t, 1 + 2 * KTR_TRADE_ITEMS_MAX> body{};
        (void)ktr_mp_send_inv(KTR_MSG_TRADE_OFFER, body, ktr_msg_trade_offer_encode(body, &offer));
    }
}

}  // namespace

// The panels over the game: the pack, the conversation, the trader. The
// step goes on under them; what they ask for goes to the server.
void ktr_mp_tick_panels(ktr_world_player_t* p, float dt) {
    tick_player_trade(p);
    if (ktr_ui_inventory_is_open()) {
        const ktr_vec2_t mouse = ktr_input_mouse_internal_pos(g_display_w, g_display_h);
        ktr_world_op_t op{};
        ktr_ui_inventory_tick(&p->body, static_cast<int>(mouse.x), static_cast<int>(mouse.y), dt, &op);
        if (op.kind == KTR_OP_INV_USE) {
            // Used here at once by the world's own rules, as the server will;
            // its INV_SYNC has the last word.
            const ktr_item_def_t* item = ktr_item_lookup(ktr_inv_get_def_at(&p->body.inventory, op.a, op.b));
            const uint32_t category = item ? item->category : 0;
            const bool equip = category == KTR_ITEM_MELEE || category == KTR_ITEM_FIREARM;
            const bool consume = category == KTR_ITEM_FOOD || category == KTR_ITEM_MEDICAL;
            if (equip || consume) {
                (void)ktr_app_state_solo_op(op);
                // A hand that was full puts back what it held, onto the floor
                // when the pack is full: the server's floor, not ours.
                ktr_item_entity_arena_init(&g_world.items);
                (void)ktr_mp_send_inv_use(op.a, op.b, equip ? KTR_INV_USE_EQUIP : KTR_INV_USE_CONSUME);
            }
        } else if (op.kind == KTR_OP_INV_DROP) {
            const ktr_msg_inv_drop_t m{0, op.a, op.b};
            std::array<uint8_t, 3> body{};
            if (ktr_inv_get_def_at(&p->body.inventory, op.a, op.b) != 0) {
                // Out of the pack at once; the item appears on the floor when
                // the server's snapshot shows it.
                (void)ktr_inv_remove_at(&p->body.inventory, op.a, op.b, nullptr, nullptr);
                (void)ktr_mp_send_inv(KTR_MSG_INV_DROP, body, ktr_msg_inv_drop_encode(body, &m));
            }
        } else if (op.kind == KTR_OP_INV_MOVE) {
            const ktr_msg_inv_move_t m{op.a, op.b, op.c, op.d, op.count};
            std::array<uint8_t, 6> body{};
            (void)ktr_app_state_solo_op(op);
            (void)ktr_mp_send_inv(KTR_MSG_INV_MOVE, body, ktr_msg_inv_move_encode(body, &m));
        }
    }
    if (ktr_ui_dialogue_is_open()) {
        uint32_t action = 0;
        ktr_ui_dialogue_tick(&p->body.inventory, &action);
        if (action != 0 && action <= 10)
            (void)ktr_app_state_mp_send_interact(g_dialogue_npc_eid, static_cast<uint8_t>(action));
    } else if (ktr_ui_trade_overlay_is_open()) {
        ktr_world_op_t op{};
        ktr_ui_trade_overlay_tick(&op);
        if (op.kind == KTR_OP_NPC_TRADE && g_dialogue_npc_eid != 0) {
            const ktr_msg_npc_trade_exec_t m{g_dialogue_npc_eid, op.a};
            std::array<uint8_t, 5> body{};
            (void)ktr_mp_send_inv(KTR_MSG_NPC_TRADE_EXEC, body, ktr_msg_npc_trade_exec_encode(body, &m));
        }
    }
}
