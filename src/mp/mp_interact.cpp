// What the player's presses ask of the server: E on the first thing in
// reach, the emotes, the cure, the aim and the melee swing shown at once.
#include <cmath>

#include "app/app_state.h"
#include "app/solo_run.h"
#include "audio/audio.h"
#include "input/input.h"
#include "mp/mp_internal.h"
#include "mp/mp_session.h"
#include "sim/combat.h"
#include "sim/infection.h"
#include "sim/items.h"
#include "sim/move.h"
#include "ui/dialogue_overlay.h"
#include "ui/hud.h"
#include "ui/inventory_screen.h"
#include "ui/trade_window.h"

// Kept across steps and changed only while a firearm is held or aim mode is on, and only when the
// cursor is more than one unit from the player, so a cursor resting on the body keeps the previous
// angle.
float s_aim_angle = 0.0f;  // the last mouse aim, radians

namespace {

// Recipe index for the cure, used both for the local craft check and as the column byte of the
// craft INV_USE message.
constexpr uint8_t kRecipeCure = 2;

// Returns the entity id of the closest used record with a nonzero id that passes `wanted`, or 0;
// `start` is a squared reach compared strictly, so with start 4 and records at squared distances 3
// and 2 the second wins, and on a tie the earlier record stays.
template <typename Table>
uint32_t nearest_remote(const Table& table, ktr_vec2_t at, float start, bool (*wanted)(const ktr_remote_entity_t&)) {
    uint32_t best = 0;
    float limit = start;
    for (const ktr_remote_entity_t& r : table.records) {
        if (!r.used || r.entity_id == 0 || !wanted(r)) continue;
        const float d2 = ktr_vec2_dist2(at, {r.x, r.y});
        if (d2 < limit) {
            limit = d2;
            best = r.entity_id;
        }
    }
    return best;
}

// Filters for nearest_remote: any record, one not marked down, or a down one not yet searched.
bool any_remote(const ktr_remote_entity_t&) { return true; }
bool standing(const ktr_remote_entity_t& r) { return !(r.state & KTR_ENTITY_STATE_DOWN); }
bool unsearched_corpse(const ktr_remote_entity_t& r) { return (r.state & KTR_ENTITY_STATE_DOWN) && !r.searched; }

// Only these three states block the dinghy; any other infection state counts as clean.
bool infected(const ktr_player_t& body) {
    const uint32_t s = ktr_infection_state_get(body.infection.get());
    return s == KTR_INFECTION_EXPOSED || s == KTR_INFECTION_INCUBATING || s == KTR_INFECTION_TURNED;
}

// E: the first thing in reach that the server may act on.
void interaction_chain(ktr_world_player_t* p) {
    const ktr_vec2_t at = p->body.pos;
    const uint32_t self = ktr_app_state_mp_self_id();
    if (const uint32_t item = nearest_remote(g_remote_items, at, KTR_MP_PICKUP_ASK_REACH2, any_remote))
        if (ktr_app_state_mp_send_interact(item, KTR_INTERACT_PICK_UP)) return;
    if (const uint32_t npc = nearest_remote(g_remote_npcs, at, KTR_MP_TALK_REACH2, standing)) {
        // Recorded before the send, and left set even when the send fails and the chain moves on.
        g_pending_talk_npc_eid = npc;
        if (ktr_app_state_mp_send_interact(npc, KTR_INTERACT_TALK)) return;
    }
    if (const uint32_t corpse = nearest_remote(g_remote_zombies, at, KTR_MP_TALK_REACH2, unsearched_corpse))
        if (ktr_app_state_mp_send_interact(corpse, KTR_INTERACT_SEARCH)) return;
    // Another player right beside this one: a trade (the server opens the
    // window on both sides, or says no).
    if (const uint32_t other = ktr_interp_closest_entity_within(&g_interp, at, KTR_MP_TRADE_REACH)) {
        const ktr_msg_trade_open_t m{other};
        std::array<uint8_t, 4> body{};
        (void)ktr_mp_send_inv(KTR_MSG_TRADE_OPEN, body, ktr_msg_trade_open_encode(body, &m));
        return;
    }
    int bx = 0, by = 0;
    // Missing fuel or matches ends the press here, so a climb or door beside a bale is not
    // reached.
    if (ktr_world_nearest_bale(&g_world, KTR_SOLO_SLOT, &bx, &by)) {
        if (!ktr_inv_has_name(&p->body.inventory, "fuel_can") || !ktr_inv_has_name(&p->body.inventory, "matches")) {
            ktr_ui_hud_set_toast("Need fuel + matches to burn.");
            return;
        }
        // The bale's tile packs into one id as x times 65536 plus y: x 3, y 5 gives 196613.
        if (ktr_app_state_mp_send_interact(static_cast<uint32_t>(bx) * 65536u + static_cast<uint32_t>(by),
                                           KTR_INTERACT_BURN))
            return;
    }
    // Inclusive reach here, while the dinghy search below uses a strict one.
    if (g_world.climb_known && ktr_vec2_dist2(at, g_world.climb_pos) <= static_cast<float>(KTR_REACH_SQ)) {
        if (!ktr_inv_has_def(&p->body.inventory, KTR_ITEM_ID_ROPE)) {
            ktr_ui_hud_set_toast("You need a rope.");
            return;
        }
        if (ktr_app_state_mp_send_interact(self, KTR_INTERACT_CLIMB)) return;
    }
    const uint32_t escape = p->escape.state;
    // The dinghy is offered only before an escape starts or after one finishes.
    if (g_world.dinghy_count > 0 && (escape == KTR_ESCAPE_NOT_STARTED || escape == KTR_ESCAPE_FINISHED)) {
        if (infected(p->body)) {
            ktr_ui_hud_set_toast("You cannot launch the dinghy while infected - craft and use a cure first.");
        } else {
            float best = static_cast<float>(KTR_REACH_SQ);
            bool found = false;
            for (int i = 0; i < g_world.dinghy_count; ++i) {
                const ktr_dinghy_t& d = g_world.dinghies[static_cast<size_t>(i)];
                const float d2 = ktr_vec2_dist2(at, d.pos);
                // Only dinghies with param 0 count, and only strictly inside reach.
                if (d.param == 0 && d2 < best) {
                    best = d2;
                    found = true;
                }
            }
            // The launch names the local player, so it is skipped while the self id is 0.
            if (found && self != 0 && ktr_app_state_mp_send_interact(self, KTR_INTERACT_LAUNCH_DINGHY)) return;
        }
    }
    ktr_vec2_t door{};
    int zone = 0;
    // A map door is tried first, then an enterable world door; door and zone serve only as
    // outputs, and the server gets target 0.
    if ((g_world.map_loaded && ktr_door_locate_nearest(&g_world.map, &door, nullptr, at)) ||
        ktr_world_enterable_door(&g_world, KTR_SOLO_SLOT, &door, &zone))
        (void)ktr_app_state_mp_send_interact(0, KTR_INTERACT_DOOR);
}

}  // namespace

// An unknown equipped id gives a null lookup and counts as no firearm.
bool ktr_mp_firearm_in_hand(const ktr_player_t& body) {
    const ktr_item_def_t* held = ktr_item_lookup(body.equipped);
    return held && held->category == KTR_ITEM_FIREARM;
}

// The player's actions of this step (the keys as the solo game reads them).
void ktr_mp_gameplay_actions(ktr_world_player_t* p, const ktr_player_command_t& cmd) {
    // Checked before the panel test, so the key can close an open pack, but not while a
    // conversation or trade is up.
    if (ktr_input_action_pressed_edge(KTR_ACTION_INVENTORY) && !ktr_ui_dialogue_is_open() &&
        !ktr_ui_trade_overlay_is_open() && !ktr_ui_trade_is_open())
        ktr_ui_inventory_toggle();
    // With a panel open, emotes, E, the cure, aiming and the swing all wait.
    if (ktr_app_state_panel_open()) return;
    for (int i = 0; i < 4; ++i) {
        // Keys 1 to 4 send emotes 1 to 4, and several pressed in one step each go out.
        if (!ktr_input_action_pressed_edge(KTR_ACTION_EMOTE_1 + i)) continue;
        const ktr_msg_emote_c2s_t m{static_cast<uint8_t>(1 + i)};
        std::array<uint8_t, 1> body{};
        (void)ktr_mp_send_inv(KTR_MSG_EMOTE, body, ktr_msg_emote_c2s_encode(body, &m));
    }
    if (cmd.buttons & KTR_CMD_INTERACT) interaction_chain(p);
    if ((cmd.buttons & KTR_CMD_CRAFT_CURE) && ktr_craft_can(&p->body.inventory, kRecipeCure)) {
        // Made here at once, as the server will; its INV_SYNC has the last word.
        (void)ktr_craft_try(&p->body.inventory, kRecipeCure);
        (void)ktr_mp_send_inv_use(kRecipeCure, 0, KTR_INV_USE_CRAFT);
        ktr_ui_hud_set_toast("Cure crafted. Use it from your inventory.");
    }
    g_aim_mode_active = (cmd.buttons & KTR_CMD_AIM) ? 1 : 0;
    if (ktr_mp_firearm_in_hand(p->body) || g_aim_mode_active) {
        const ktr_vec2_t m = ktr_input_mouse_internal_pos(g_display_w, g_display_h);
        // The camera position is the view's centre in world units: mouse x 200 in a 320-wide view
        // with camera x 100 and player x 90 gives dx 50.
        const float dx = m.x - static_cast<float>(g_camera.view_w) / 2.0f + g_camera.x - p->body.pos.x;
        const float dy = m.y - static_cast<float>(g_camera.view_h) / 2.0f + g_camera.y - p->body.pos.y;
        if (dx * dx + dy * dy > 1.0f) s_aim_angle = std::atan2(dy, dx);
    }
    if ((cmd.buttons & KTR_CMD_ATTACK) && !ktr_mp_firearm_in_hand(p->body)) {
        // The swing shows at once; the server decides what it hits.
        p->body.attack_cooldown = KTR_ATTACK_COOLDOWN;
        p->body.anim_state = KTR_ANIM_ATTACKING;
        p->body.anim_time = 0.0f;
        ktr_audio_play_sfx(KTR_SFX_MELEE_HIT, 0.45f);
    }
}
