// The multiplayer session flow: see mp_session.h.
#include "mp/mp_session.h"

#include <allegro5/allegro.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/app_state.h"
#include "app/commands.h"
#include "app/scenes.h"
#include "app/solo_run.h"
#include "app/sound_cues.h"
#include "audio/audio.h"
#include "audio/music.h"
#include "mp/mp_dispatch.h"
#include "net/trade_client.h"
#include "input/input.h"
#include "render/palette.h"
#include "render/particles.h"
#include "sim/combat.h"
#include "sim/infection.h"
#include "sim/items.h"
#include "sim/move.h"
#include "sim/zones.h"
#include "ui/chat.h"
#include "ui/dialogue_overlay.h"
#include "ui/hud.h"
#include "ui/inventory_screen.h"
#include "ui/menu_title.h"
#include "ui/players_overlay.h"
#include "ui/stats_view.h"
#include "ui/trade_window.h"
#include "voice/voice_session.h"

ktr_net_client_ptr g_net_client;
ktr_client_identity_t g_client_identity;
ktr_profile_t g_active_profile;
uint8_t g_active_profile_valid = 0;

uint32_t g_client_tick = 0;
float g_input_accum_s = 0.0f;
std::array<ktr_input_command_t, KTR_INPUT_FRAME_MAX> g_input_buf{};
int g_input_buf_count = 0;
int g_send_frame = 0;
uint32_t g_pending_talk_npc_eid = 0;
uint32_t g_dialogue_npc_eid = 0;
char g_player_display_name[KTR_NAME_MAX + 1] = "";

ktr_prediction_t g_prediction;
ktr_reconcile_t g_reconcile;

ktr_interp_t g_interp;
ktr_remote_npcs_t g_remote_npcs;
ktr_remote_zombies_t g_remote_zombies;
ktr_remote_items_t g_remote_items;

ktr_msg_run_complete_t g_mp_results;
uint8_t g_mp_results_valid = 0;
ktr_msg_stats_response_t g_mp_stats;
uint8_t g_mp_stats_valid = 0;

namespace {

constexpr float kTile = 16.0f;
constexpr float kAimScale = 10430.21875f;  // 65535 / 2 pi, as the wire's aim
constexpr uint8_t kRecipeCure = 2;

char s_profile_name[KTR_PROFILE_NAME_MAX + 1] = "";
ktr_clock_fn s_clock = nullptr;  // null: the network client's own (monotonic)
void* s_clock_context = nullptr;
uint8_t s_pending_btn_press = 0;  // attack presses not yet in a command
float s_aim_angle = 0.0f;          // the last mouse aim, radians
float s_outro_heartbeat_s = 0.0f;
float s_sea_heartbeat_s = 0.0f;
ktr_mp_send_observer_fn s_observer = nullptr;
void* s_observer_context = nullptr;

// ---- small helpers ------------------------------------------------------------

ktr_world_player_t* me() { return ktr_world_player(&g_world, KTR_SOLO_SLOT); }

bool connected() { return ktr_net_client_state(g_net_client.get()) == KTR_NET_CONNECTED; }

bool gone(int32_t state) { return state == KTR_NET_IDLE || state == KTR_NET_FAILED; }

const char* reason_text(uint8_t reason) {
    switch (reason) {
        case KTR_BYE_NORMAL: return "closed by the server";
        case KTR_BYE_WRONG_VERSION: return "wrong protocol version";
        case KTR_BYE_HANDSHAKE_FAILED: return "handshake failed";
        case KTR_BYE_QUEUE_FULL: return "server full";
        case KTR_BYE_REFUSED: return "refused";
        case KTR_BYE_REPLACED: return "signed in elsewhere";
        case KTR_BYE_CONNECTION_LOST: return "no answer";
        case KTR_BYE_SHUTDOWN: return "server shutting down";
        case KTR_BYE_IDLE: return "idle too long";
        case KTR_BYE_VIOLATION: return "protocol violation";
        default: return "refused";
    }
}

void back_to_title(const char* notice) {
    g_game_mode = KTR_GAME_MODE_SOLO;
    ktr_app_state_go_to_title();
    ktr_ui_menu_title_set_notice(notice);
}

void set_tile_hidden(ktr_world_t* w, int id, bool hidden) {
    const uint8_t bit = static_cast<uint8_t>(1u << (id % 8));
    uint8_t& byte = w->hidden_tiles[static_cast<size_t>(id / 8)];
    byte = hidden ? static_cast<uint8_t>(byte | bit) : static_cast<uint8_t>(byte & ~bit);
}

// The local world for a new stretch of play: the zone loaded afresh (doors
// shut; the server replays the open ones), none of its own NPCs, zombies or
// items (the server's come in snapshots), the local player at the spawn
// (null: one of the map's, until the server says where).
void set_up_world(int zone, const ktr_vec2_t* spawn, bool bales_burned, uint32_t self_id, int infection_stage,
                  uint32_t days) {
    ktr_world_t* w = &g_world;
    ktr_world_clear_events(w);
    for (ktr_world_player_t& p : w->players) p = ktr_world_player_t{};
    ktr_burn_reset(&w->burn);
    w->burn_by = -1;
    w->bales_burned = bales_burned ? 1 : 0;
    set_tile_hidden(w, KTR_TILE_HAY_BALES, bales_burned);
    if (!ktr_mp_zone_loadable(zone) || ktr_world_load_zone(w, zone, zone) != 0)
        std::fprintf(stderr, "[app_state] WELCOME zone load failed (zone=%d) — staying on previous tilemap\n", zone);
    ktr_npc_arena_init(&w->npcs);
    ktr_zombie_arena_init(&w->zombies);
    ktr_item_entity_arena_init(&w->items);
    const int slot = ktr_world_add_player(w, self_id, spawn);
    if (ktr_world_player_t* p = ktr_world_player(w, slot)) {
        // Open water places a new player by its own rules; the server's spawn wins.
        if (spawn) {
            p->body.pos = *spawn;
            if (p->body.on_boat) ktr_boat_init(&p->boat, *spawn);
        }
        p->body.gender = static_cast<uint8_t>(g_active_profile_valid ? g_active_profile.gender : 0);
        std::snprintf(p->body.name.data(), p->body.name.size(), "%.*s", static_cast<int>(p->body.name.size() - 1),
                      g_player_display_name);
        if (infection_stage >= 1 && infection_stage <= 3)
            (void)ktr_infection_resume(p->body.infection.get(), static_cast<uint32_t>(infection_stage), 120.0f);
    }
    ktr_world_time_init(&w->clock);
    w->clock.day = days;
    w->clock.ticks = days * KTR_WORLD_TICKS_PER_DAY;
    w->clock_accum = 0.0f;
    ktr_app_state_begin_run_view();
}

void copy_welcome_name() {
    g_player_display_name[0] = '\0';
    (void)ktr_net_client_welcome_name(g_net_client.get(), g_player_display_name);
}

// Everything waiting in the inbox, through the dispatcher; false once the
// game has ended on a message.
bool dispatch_all(size_t max) {
    std::array<ktr_net_msg_t, KTR_INBOX_SLOTS> msgs{};
    const size_t n = ktr_net_client_drain(g_net_client.get(), std::span(msgs).first(std::min(max, msgs.size())));
    for (size_t i = 0; i < n; ++i)
        if (ktr_mp_dispatch(msgs[i]) == KTR_MP_ENDED) return false;
    return true;
}

// ---- the player's actions ------------------------------------------------------

int send_inv(uint8_t type, std::span<const uint8_t> body, int encoded) {
    if (encoded < 0) return -1;
    return ktr_app_state_mp_send(type, body.first(static_cast<size_t>(encoded)));
}

int send_inv_use(uint8_t column, uint8_t row, uint8_t mode) {
    const ktr_msg_inv_use_t m{0, column, row, mode};
    std::array<uint8_t, 4> body{};
    return send_inv(KTR_MSG_INV_USE, body, ktr_msg_inv_use_encode(body, &m));
}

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

bool any_remote(const ktr_remote_entity_t&) { return true; }
bool standing(const ktr_remote_entity_t& r) { return !(r.state & KTR_ENTITY_STATE_DOWN); }
bool unsearched_corpse(const ktr_remote_entity_t& r) { return (r.state & KTR_ENTITY_STATE_DOWN) && !r.searched; }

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
        (void)send_inv(KTR_MSG_TRADE_OPEN, body, ktr_msg_trade_open_encode(body, &m));
        return;
    }
    int bx = 0, by = 0;
    if (ktr_world_nearest_bale(&g_world, KTR_SOLO_SLOT, &bx, &by)) {
        if (!ktr_inv_has_name(&p->body.inventory, "fuel_can") || !ktr_inv_has_name(&p->body.inventory, "matches")) {
            ktr_ui_hud_set_toast("Need fuel + matches to burn.");
            return;
        }
        if (ktr_app_state_mp_send_interact(static_cast<uint32_t>(bx) * 65536u + static_cast<uint32_t>(by),
                                           KTR_INTERACT_BURN))
            return;
    }
    if (g_world.climb_known && ktr_vec2_dist2(at, g_world.climb_pos) <= static_cast<float>(KTR_REACH_SQ)) {
        if (!ktr_inv_has_def(&p->body.inventory, KTR_ITEM_ID_ROPE)) {
            ktr_ui_hud_set_toast("You need a rope.");
            return;
        }
        if (ktr_app_state_mp_send_interact(self, KTR_INTERACT_CLIMB)) return;
    }
    const uint32_t escape = p->escape.state;
    if (g_world.dinghy_count > 0 && (escape == KTR_ESCAPE_NOT_STARTED || escape == KTR_ESCAPE_FINISHED)) {
        if (infected(p->body)) {
            ktr_ui_hud_set_toast("You cannot launch the dinghy while infected - craft and use a cure first.");
        } else {
            float best = static_cast<float>(KTR_REACH_SQ);
            bool found = false;
            for (int i = 0; i < g_world.dinghy_count; ++i) {
                const ktr_dinghy_t& d = g_world.dinghies[static_cast<size_t>(i)];
                const float d2 = ktr_vec2_dist2(at, d.pos);
                if (d.param == 0 && d2 < best) {
                    best = d2;
                    found = true;
                }
            }
            if (found && self != 0 && ktr_app_state_mp_send_interact(self, KTR_INTERACT_LAUNCH_DINGHY)) return;
        }
    }
    ktr_vec2_t door{};
    int zone = 0;
    if ((g_world.map_loaded && ktr_door_locate_nearest(&g_world.map, &door, nullptr, at)) ||
        ktr_world_enterable_door(&g_world, KTR_SOLO_SLOT, &door, &zone))
        (void)ktr_app_state_mp_send_interact(0, KTR_INTERACT_DOOR);
}

bool firearm_in_hand(const ktr_player_t& body) {
    const ktr_item_def_t* held = ktr_item_lookup(body.equipped);
    return held && held->category == KTR_ITEM_FIREARM;
}

// The player's actions of this step (the keys as the solo game reads them).
void gameplay_actions(ktr_world_player_t* p, const ktr_player_command_t& cmd) {
    if (ktr_input_action_pressed_edge(KTR_ACTION_INVENTORY) && !ktr_ui_dialogue_is_open() &&
        !ktr_ui_trade_overlay_is_open() && !ktr_ui_trade_is_open())
        ktr_ui_inventory_toggle();
    if (ktr_app_state_panel_open()) return;
    for (int i = 0; i < 4; ++i) {
        if (!ktr_input_action_pressed_edge(KTR_ACTION_EMOTE_1 + i)) continue;
        const ktr_msg_emote_c2s_t m{static_cast<uint8_t>(1 + i)};
        std::array<uint8_t, 1> body{};
        (void)send_inv(KTR_MSG_EMOTE, body, ktr_msg_emote_c2s_encode(body, &m));
    }
    if (cmd.buttons & KTR_CMD_INTERACT) interaction_chain(p);
    if ((cmd.buttons & KTR_CMD_CRAFT_CURE) && ktr_craft_can(&p->body.inventory, kRecipeCure)) {
        // Made here at once, as the server will; its INV_SYNC has the last word.
        (void)ktr_craft_try(&p->body.inventory, kRecipeCure);
        (void)send_inv_use(kRecipeCure, 0, KTR_INV_USE_CRAFT);
        ktr_ui_hud_set_toast("Cure crafted. Use it from your inventory.");
    }
    g_aim_mode_active = (cmd.buttons & KTR_CMD_AIM) ? 1 : 0;
    if (firearm_in_hand(p->body) || g_aim_mode_active) {
        const ktr_vec2_t m = ktr_input_mouse_internal_pos(g_display_w, g_display_h);
        const float dx = m.x - static_cast<float>(g_camera.view_w) / 2.0f + g_camera.x - p->body.pos.x;
        const float dy = m.y - static_cast<float>(g_camera.view_h) / 2.0f + g_camera.y - p->body.pos.y;
        if (dx * dx + dy * dy > 1.0f) s_aim_angle = std::atan2(dy, dx);
    }
    if ((cmd.buttons & KTR_CMD_ATTACK) && !firearm_in_hand(p->body)) {
        // The swing shows at once; the server decides what it hits.
        p->body.attack_cooldown = KTR_ATTACK_COOLDOWN;
        p->body.anim_state = KTR_ANIM_ATTACKING;
        p->body.anim_time = 0.0f;
        ktr_audio_play_sfx(KTR_SFX_MELEE_HIT, 0.45f);
    }
}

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
        (void)send_inv(KTR_MSG_TRADE_CANCEL, body, ktr_msg_trade_cancel_encode(body, &m));
    } else if (in.confirm) {
        g_trade.self_confirmed = g_trade.self_confirmed ? 0 : 1;
        const ktr_msg_trade_confirm_t m{g_trade.self_confirmed};
        std::array<uint8_t, 1> body{};
        (void)send_inv(KTR_MSG_TRADE_CONFIRM, body, ktr_msg_trade_confirm_encode(body, &m));
    } else if (in.toggle) {
        ktr_msg_trade_offer_t offer{};
        if (ktr_trade_client_toggle_cell(&g_trade, in.column, in.row, &offer) != 0) {
            ktr_ui_hud_set_toast("A trade holds at most 8 stacks.");
            return;
        }
        std::array<uint8_t, 1 + 2 * KTR_TRADE_ITEMS_MAX> body{};
        (void)send_inv(KTR_MSG_TRADE_OFFER, body, ktr_msg_trade_offer_encode(body, &offer));
    }
}

// The panels over the game: the pack, the conversation, the trader. The
// step goes on under them; what they ask for goes to the server.
void tick_panels(ktr_world_player_t* p, float dt) {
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
                (void)send_inv_use(op.a, op.b, equip ? KTR_INV_USE_EQUIP : KTR_INV_USE_CONSUME);
            }
        } else if (op.kind == KTR_OP_INV_DROP) {
            const ktr_msg_inv_drop_t m{0, op.a, op.b};
            std::array<uint8_t, 3> body{};
            if (ktr_inv_get_def_at(&p->body.inventory, op.a, op.b) != 0) {
                // Out of the pack at once; the item appears on the floor when
                // the server's snapshot shows it.
                (void)ktr_inv_remove_at(&p->body.inventory, op.a, op.b, nullptr, nullptr);
                (void)send_inv(KTR_MSG_INV_DROP, body, ktr_msg_inv_drop_encode(body, &m));
            }
        } else if (op.kind == KTR_OP_INV_MOVE) {
            const ktr_msg_inv_move_t m{op.a, op.b, op.c, op.d, op.count};
            std::array<uint8_t, 6> body{};
            (void)ktr_app_state_solo_op(op);
            (void)send_inv(KTR_MSG_INV_MOVE, body, ktr_msg_inv_move_encode(body, &m));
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
            (void)send_inv(KTR_MSG_NPC_TRADE_EXEC, body, ktr_msg_npc_trade_exec_encode(body, &m));
        }
    }
}

// The statistics and players overlays (the game goes on under them); shown
// together, they close together.
void tick_info_overlays(float dt) {
    const bool both = ktr_ui_stats_overlay_is_open() && ktr_ui_players_overlay_is_open();
    if (ktr_ui_stats_overlay_is_open()) ktr_ui_stats_overlay_tick(dt);
    if (ktr_ui_players_overlay_is_open()) ktr_ui_players_overlay_tick();
    if (both && ktr_ui_stats_overlay_is_open() != ktr_ui_players_overlay_is_open()) {
        ktr_ui_stats_overlay_handle_input();
        ktr_ui_players_overlay_handle_input();
    }
}

// ---- input commands ------------------------------------------------------------

uint16_t wire_aim(float angle) {
    if (angle < 0.0f) angle += 6.2831855f;
    return static_cast<uint16_t>(static_cast<uint32_t>(angle * kAimScale));
}

int8_t wire_axis(float v) { return static_cast<int8_t>(std::clamp(v, -1.0f, 1.0f) * 127.0f); }

void push_command(const ktr_input_command_t& cmd) {
    if (g_input_buf_count == KTR_INPUT_FRAME_MAX) {
        std::rotate(g_input_buf.begin(), g_input_buf.begin() + 1, g_input_buf.end());
        g_input_buf[KTR_INPUT_FRAME_MAX - 1] = cmd;
    } else {
        g_input_buf[static_cast<size_t>(g_input_buf_count++)] = cmd;
    }
}

// Commands at 20 a second of game time; INPUT_FRAME every second step with
// the last four, so that a lost datagram costs nothing.
void input_commands(ktr_world_player_t* p, const ktr_player_command_t& keys, float dt) {
    ktr_vec2_t move{};
    uint8_t flags = 0;
    const bool held_back = ktr_app_state_panel_open() || p->climb.state == KTR_SEQUENCE_RUNNING;
    if (held_back) {
        s_pending_btn_press = 0;
    } else {
        move = {keys.move_x, keys.move_y};
        const bool firearm = firearm_in_hand(p->body);
        if (keys.buttons & KTR_CMD_ATTACK) s_pending_btn_press |= firearm ? KTR_BUTTON_FIRE : KTR_BUTTON_MELEE;
        if (firearm && ktr_input_mouse_button_edge(1)) s_pending_btn_press |= KTR_BUTTON_FIRE;
        if ((keys.buttons & KTR_CMD_SPRINT) && p->body.stamina > 0.0f) flags |= KTR_INPUT_FLAG_SPRINT;
    }
    const float aim = (s_pending_btn_press != 0 || g_aim_mode_active) ? s_aim_angle
                                                                      : ktr_facing_to_radians(p->body.facing);
    g_input_accum_s += dt;
    for (int n = 0; g_input_accum_s >= KTR_MP_COMMAND_SECONDS && n < KTR_MP_COMMANDS_PER_STEP_MAX; ++n) {
        ktr_input_command_t cmd{};
        cmd.tick = g_client_tick++;
        cmd.move_x = wire_axis(move.x);
        cmd.move_y = wire_axis(move.y);
        cmd.aim = wire_aim(aim);
        cmd.flags = flags;
        if (n == 0) {
            cmd.buttons = s_pending_btn_press;
            s_pending_btn_press = 0;
        }
        g_input_accum_s -= KTR_MP_COMMAND_SECONDS;
        // The command moves the player here at once, as the server will
        // move it, and a blend under way with it.
        const float stamina = p->body.stamina;
        p->body.pos = ktr_prediction_apply(&g_prediction, cmd, ktr_world_is_solid, &g_world, p->body.pos,
                                           KTR_PREDICTION_STEP_S, stamina);
        ktr_reconcile_follow_command(&g_reconcile, cmd, ktr_world_is_solid, &g_world, KTR_PREDICTION_STEP_S, stamina);
        push_command(cmd);
    }
    g_input_accum_s = std::min(g_input_accum_s, KTR_MP_INPUT_BACKLOG_MAX);
    if (++g_send_frame >= 2) {
        g_send_frame = 0;
        if (g_input_buf_count > 0)
            (void)ktr_net_client_send_input(g_net_client.get(),
                                            std::span(g_input_buf).first(static_cast<size_t>(g_input_buf_count)));
    }
    // Facing and the walk follow the stick at once, whatever the server says.
    if (move.x * move.x + move.y * move.y > 0.01f) {
        ktr_player_update_facing_from_vec(&p->body, move);
        if (p->body.anim_state != KTR_ANIM_ATTACKING || p->body.attack_cooldown <= 0.0f)
            p->body.anim_state = KTR_ANIM_WALKING;
        p->body.anim_time += dt;
    } else if (p->body.anim_state != KTR_ANIM_ATTACKING || p->body.attack_cooldown <= 0.0f) {
        p->body.anim_state = KTR_ANIM_IDLE;
    }
}

// One zero command as INPUT_FRAME: the server hears from a client that has
// nothing to say (open water, the results screen).
void send_keepalive(float* timer, float dt, uint16_t aim) {
    *timer += dt;
    if (*timer < KTR_MP_KEEPALIVE_SECONDS || !connected()) return;
    *timer = 0.0f;
    ktr_input_command_t cmd{};
    cmd.tick = g_client_tick++;
    cmd.aim = aim;
    (void)ktr_net_client_send_input(g_net_client.get(), std::span(&cmd, 1));
}

// The burn as the local world shows it: the fire, and the stack falling in
// when it has burned long enough (as the world's own step does).
void tick_burn(float dt) {
    ktr_world_t* w = &g_world;
    if (w->burn.state != KTR_SEQUENCE_RUNNING) return;
    const float a = w->burn.time;
    ktr_burn_tick(&w->burn, dt);
    if (a < KTR_BURN_COLLAPSE_AT && w->burn.time >= KTR_BURN_COLLAPSE_AT) ktr_world_collapse_bales(w);
    if (w->burn.state == KTR_SEQUENCE_FINISHED) {
        if (w->burn.time < KTR_BURN_COLLAPSE_AT) ktr_world_collapse_bales(w);
        ktr_burn_reset(&w->burn);
        w->burn_by = -1;
    }
}

// The shove-off plays on open water in multiplayer (the server moves the
// player there at once): its clock, and the hull breaking the surf.
void tick_shove_off(ktr_world_player_t* p, float dt) {
    if (p->escape.state != KTR_ESCAPE_SHOVE_OFF) return;
    ktr_escape_tick_shove_off(&p->escape, dt);
    const bool left = p->escape.state != KTR_ESCAPE_SHOVE_OFF;
    if (!(p->escape_moments & KTR_ESCAPE_MOMENT_SURF) && (left || p->escape.state_time >= KTR_SURF_AT)) {
        p->escape_moments |= KTR_ESCAPE_MOMENT_SURF;
        ktr_world_event_t e{};
        e.kind = KTR_EV_ESCAPE_MOMENT;
        e.player = KTR_SOLO_SLOT;
        e.value = KTR_ESCAPE_MOMENT_SURF;
        e.pos = p->escape_at;
        ktr_scene_escape_event(e);
        ktr_sound_cue_event(&g_world, KTR_SOLO_SLOT, e);
    }
}

// What the player hears: the listener, the warnings, the groans the
// snapshots registered, the zone's music by the clock.
void tick_sound(const ktr_world_player_t* p, float dt) {
    const ktr_player_t& body = p->body;
    ktr_audio_set_listener_tile(body.pos.x / kTile, body.pos.y / kTile);
    ktr_audio_hunger_tick(body.food);
    const int state = body.infection ? static_cast<int>(ktr_infection_state_get(body.infection.get())) : 0;
    ktr_audio_heartbeat_tick(state, ktr_world_infection_tint(&body), dt);
    ktr_audio_ambient_tick(dt);
    ktr_music_set_zone_blend(g_world.zone, ktr_world_time_blend(&g_world.clock));
}

// Right click on another player's voice marker toggles its mute.
void mute_by_click() {
    if (!ktr_input_mouse_button_edge(2)) return;
    const ktr_vec2_t m = ktr_input_mouse_internal_pos(g_display_w, g_display_h);
    const uint32_t now = ktr_app_state_mp_server_ms();
    const uint32_t self = ktr_app_state_mp_self_id();
    std::array<ktr_voice_remote_t, KTR_INTERP_SLOTS> drawn{};
    size_t n = 0;
    for (const ktr_interp_slot_t& s : g_interp.slots) {
        ktr_interp_pose_t pose{};
        if (!s.used || s.entity_id == self || !ktr_interp_sample(&g_interp, s.entity_id, now, &pose)) continue;
        drawn[n++] = {s.entity_id, static_cast<int>(pose.pos.x - g_camera.x) + g_camera.view_w / 2,
                      static_cast<int>(pose.pos.y - g_camera.y) + g_camera.view_h / 2};
    }
    (void)ktr_voice_session_mute_click(g_net_client.get(), static_cast<int>(m.x), static_cast<int>(m.y),
                                       std::span(drawn).first(n), &g_app_settings);
}

// The voice session's MUTE_TALKER goes out as every other message does.
int send_mute(ktr_net_client_t*, uint8_t audible, uint32_t talker) {
    return ktr_app_state_mp_send_mute(audible, talker);
}

void follow_with_camera(const ktr_world_player_t* p, float dt) {
    ktr_camera_set_target(&g_camera, p->body.pos);
    ktr_camera_update(&g_camera, dt);
    ktr_camera_clamp_to_map(&g_camera);
}

// Checks that end a quiet screen's session: a lost connection, or KICKED
// among the messages (which are handled; world state the screen does not
// show is dropped). Returns the cause, or 0 while the session goes on.
int watch_quiet_session() {
    if (gone(ktr_net_client_state(g_net_client.get()))) return KTR_MP_END_DISCONNECTED;
    std::array<ktr_net_msg_t, KTR_MP_DRAIN_QUIET> msgs{};
    const size_t n = ktr_net_client_drain(g_net_client.get(), msgs);
    for (size_t i = 0; i < n; ++i) {
        const ktr_net_msg_t& m = msgs[i];
        if (g_screen == KTR_SCREEN_OUTRO)
            std::fprintf(stderr, "[mp.rescue] tick_outro: inbox[%zu] type=0x%02x len=%zu\n", i, m.type,
                         m.payload.size());
        switch (m.type) {
            case KTR_MSG_SNAPSHOT:
            case KTR_MSG_EVENT: break;  // the world this screen does not show
            case KTR_MSG_RUN_COMPLETE: (void)ktr_mp_apply_run_complete(m.payload); break;
            case KTR_MSG_KICKED:
                (void)ktr_mp_dispatch(m);  // logs the reason
                return KTR_MP_END_KICKED;
            default: (void)ktr_mp_dispatch(m); break;
        }
    }
    return 0;
}

}  // namespace

// ---- joining ----------------------------------------------------------------------

void ktr_app_state_mp_set_profile_name(const char* name) {
    std::snprintf(s_profile_name, sizeof s_profile_name, "%s", name ? name : "");
}

void ktr_app_state_mp_set_clock(ktr_clock_fn clock, void* context) {
    s_clock = clock;
    s_clock_context = context;
}

int ktr_app_state_mp_use_default_profile(std::span<char> why) {
    auto say = [&](const char* text) {
        if (!why.empty()) std::snprintf(why.data(), why.size(), "%s", text);
    };
    ktr_client_identity_free(&g_client_identity);
    g_active_profile_valid = 0;
    const char* user = std::getenv("USER");
    const char* wanted = s_profile_name[0] ? s_profile_name : (user && user[0] ? user : "player");
    auto list = std::make_unique<ktr_profile_list_t>();
    if (ktr_profile_list_load(list.get()) != 0) {
        std::fprintf(stderr, "[app_state] the profiles directory cannot be read\n");
        say("no profiles directory");
        return -1;
    }
    // The named profile, or a new one; a name that cannot be a profile's
    // (a double quote, nothing printable) falls back to "player".
    for (const char* name : {wanted, "player"}) {
        char slug[KTR_PROFILE_SLUG_MAX + 1] = "";
        ktr_profile_slug_from_name(name, slug, sizeof slug);
        for (int i = 0; i < list->count; ++i) {
            const ktr_profile_t& p = list->profiles[static_cast<size_t>(i)];
            if (std::strcmp(p.slug, slug) != 0) continue;
            if (ktr_profile_load_identity(&p, &g_client_identity) != 0) {
                std::fprintf(stderr, "[app_state] ktr_profile_load_identity failed\n");
                say("the profile's key is unusable");
                return -1;
            }
            g_active_profile = p;
            g_active_profile_valid = 1;
            return 0;
        }
        if (ktr_profile_create(&g_active_profile, &g_client_identity, name, KTR_MP_GENDER_DEFAULT) == 0) {
            std::fprintf(stderr, "[app_state] new player profile \"%s\"\n", g_active_profile.display_name);
            g_active_profile_valid = 1;
            return 0;
        }
    }
    std::fprintf(stderr, "[app_state] no player profile could be made\n");
    say("no player profile");
    return -1;
}

int ktr_app_state_mp_join_internal(const char* host, uint16_t port) {
    if (!g_inited) return -1;
    if (!g_active_profile_valid) {
        std::fprintf(stderr, "[app_state] app_state_mp_join_internal: no active profile\n");
        return -1;
    }
    if (port == 0) port = KTR_DEFAULT_PORT;
    std::snprintf(g_lobby_target, sizeof g_lobby_target, "%.*s:%u", KTR_JOIN_HOST_MAX - 6, host ? host : "",
                  static_cast<unsigned>(port));
    std::snprintf(g_mp_host, sizeof g_mp_host, "%s", host ? host : "");
    ktr_net_client_destroy(&g_net_client);
    if (ktr_net_client_create(&g_net_client, &g_client_identity) != 0) {
        std::fprintf(stderr, "[app_state] ktr_net_client_create failed\n");
        return -1;
    }
    if (s_clock) ktr_net_client_set_clock(g_net_client.get(), s_clock, s_clock_context);
    ktr_net_client_set_display_name(g_net_client.get(), g_active_profile.display_name);
    ktr_net_client_set_gender(g_net_client.get(), g_active_profile.gender);
    (void)ktr_profile_touch_last_seen(&g_active_profile);
    if (ktr_net_client_connect(g_net_client.get(), host, port) != 0) {
        std::fprintf(stderr, "[app_state] ktr_net_client_connect failed\n");
        ktr_net_client_destroy(&g_net_client);
        return -1;
    }
    g_game_mode = KTR_GAME_MODE_MP;
    g_screen = KTR_SCREEN_LOBBY;
    return 0;
}

void ktr_app_state_mp_join(const char* host, uint16_t port) {
    if (!g_inited) return;
    char why[48] = "";
    char notice[96];
    if (ktr_app_state_mp_use_default_profile(why) != 0) {
        std::snprintf(notice, sizeof notice, "Cannot join: %s", why);
        back_to_title(notice);
        return;
    }
    if (ktr_app_state_mp_join_internal(host, port) != 0) {
        ktr_client_identity_free(&g_client_identity);
        g_active_profile_valid = 0;
        std::snprintf(notice, sizeof notice, "Cannot reach %.40s", host ? host : "");
        back_to_title(notice);
    }
}

// ---- the lobby ------------------------------------------------------------------------

void ktr_app_state_tick_lobby(float dt) {
    if (!g_net_client) {
        back_to_title(nullptr);
        return;
    }
    if (ktr_input_menu_key_consume(ALLEGRO_KEY_ESCAPE)) {
        ktr_app_state_mp_leave();
        back_to_title(nullptr);
        return;
    }
    ktr_net_client_pump(g_net_client.get(), dt);
    const int32_t state = ktr_net_client_state(g_net_client.get());
    if (gone(state)) {
        const uint8_t reason = ktr_net_client_disconnect_reason(g_net_client.get());
        char notice[96];
        std::snprintf(notice, sizeof notice, "Could not join %.24s: %s", g_lobby_target, reason_text(reason));
        std::fprintf(stderr, "[app_state] joining %s failed: reason %u (%s)\n", g_lobby_target, reason,
                     reason_text(reason));
        ktr_app_state_mp_leave();
        back_to_title(notice);
        return;
    }
    if (state != KTR_NET_CONNECTED) return;  // "Connecting to ..." stays up

    const ktr_msg_welcome_t* w = ktr_net_client_welcome(g_net_client.get());
    if (!w) return;
    ktr_app_state_mp_reset_tables();
    copy_welcome_name();
    const int zone = w->zone > 9 ? 0 : w->zone;
    const ktr_vec2_t spawn{static_cast<float>(w->spawn_x), static_cast<float>(w->spawn_y)};
    set_up_world(zone, &spawn, (w->flags & 1u) != 0, w->self_entity_id, w->infection_stage, w->opaque0);
    // Voice, when WELCOME offers it: to the relay beside the game server.
    ktr_voice_session_set_mute_sender(send_mute);
    (void)ktr_voice_session_start(g_net_client.get(), g_mp_host, KTR_DEFAULT_VOICE_PORT, &g_app_settings);
    std::fprintf(stderr, "[app_state] joined %s as \"%s\" (entity %u, zone %d)\n", g_lobby_target,
                 g_player_display_name, w->self_entity_id, zone);
    g_screen = KTR_SCREEN_IN_GAME;
    // What came with WELCOME (the pack first) is handled now, not dropped.
    (void)dispatch_all(KTR_MP_DRAIN_IN_GAME);
}

// ---- the multiplayer step --------------------------------------------------------------

void ktr_app_state_tick_in_game_mp(float dt) {
    if (!g_net_client) return;
    ktr_net_client_pump(g_net_client.get(), dt);
    if (gone(ktr_net_client_state(g_net_client.get()))) {
        ktr_app_state_mp_end_game(KTR_MP_END_DISCONNECTED);
        return;
    }
    ktr_world_player_t* p = me();
    if (!p) return;
    g_play_time_seconds += dt;
    ++g_tick_counter;

    ktr_voice_session_tick(dt, ktr_input_ptt_held() && !ktr_ui_chat_input_active(&g_chat));
    // The scripted scenes the server started: the climb, the burn.
    if (p->climb.state == KTR_SEQUENCE_RUNNING) ktr_climb_tick(&p->climb, dt);
    tick_burn(dt);
    ktr_scene_burn_tick(&g_world, dt);

    // The clock runs on between snapshots, which set it.
    ktr_world_time_tick(&g_world.clock, &g_world.clock_accum, dt);
    ktr_bullet_fx_tick(dt);
    ktr_particle_step(g_particles.get(), dt);
    ktr_camera_shake_step(&g_camera_shake, dt);
    (void)ktr_firearm_tick(&p->firearm, dt);
    if (p->body.attack_cooldown > 0.0f) p->body.attack_cooldown = std::max(0.0f, p->body.attack_cooldown - dt);
    if (p->body.infection) ktr_infection_step(p->body.infection.get(), dt);
    tick_sound(p, dt);
    ktr_app_state_update_palette();

    std::array<ktr_net_msg_t, KTR_MP_DRAIN_IN_GAME> msgs{};
    const size_t n = ktr_net_client_drain(g_net_client.get(), msgs);

    const ktr_player_command_t keys = ktr_app_state_build_command(&g_camera, p->body.pos, g_display_w, g_display_h);
    gameplay_actions(p, keys);
    tick_panels(p, dt);
    tick_info_overlays(dt);

    for (size_t i = 0; i < n; ++i) {
        if (ktr_mp_dispatch(msgs[i]) == KTR_MP_ENDED) return;  // kicked: nothing more of this game
        if (!g_net_client) return;
    }
    // A death in the messages above: the post-game screen stands and nothing
    // more is sent until the next run.
    p = me();
    if (g_screen != KTR_SCREEN_IN_GAME || !p) return;

    input_commands(p, keys, dt);
    ktr_reconcile_step_blend(&g_reconcile, &p->body.pos);
    mute_by_click();
    ktr_ui_chat_tick(&g_chat, dt);
    ktr_ui_hud_tick_toast(dt);
    follow_with_camera(p, dt);
}

// ---- open water and the results screen ------------------------------------------------

void ktr_app_state_tick_open_water_mp(float dt) {
    if (!g_net_client) return;
    ktr_net_client_pump(g_net_client.get(), dt);
    const int cause = watch_quiet_session();
    if (cause != 0) {
        ktr_app_state_mp_end_game(cause);
        return;
    }
    ktr_world_player_t* p = me();
    const uint16_t aim = p ? static_cast<uint16_t>(static_cast<int32_t>(ktr_facing_to_radians(p->body.facing) *
                                                                          kAimScale))
                           : 0;
    send_keepalive(&s_sea_heartbeat_s, dt, aim);
    if (p) tick_shove_off(p, dt);
    // Open water is the client's own: the boat, the ship, boarding and the
    // flares run in the local world; the rescue reports itself.
    ktr_app_state_tick_in_game(dt);
}

void ktr_app_state_tick_outro_mp(float dt) {
    if (!g_net_client) return;
    ktr_net_client_pump(g_net_client.get(), dt);
    send_keepalive(&s_outro_heartbeat_s, dt, 0);
    const size_t pending = ktr_net_client_pending(g_net_client.get());
    if (pending > 0)
        std::fprintf(stderr, "[mp.rescue] tick_outro: drained %zu inbox msgs (net_state=%d, waiting=%d)\n",
                     std::min(pending, KTR_MP_DRAIN_QUIET), ktr_net_client_state(g_net_client.get()),
                     g_mp_results_valid ? 0 : 1);
    const int cause = watch_quiet_session();
    if (cause != 0) ktr_app_state_mp_end_game(cause);
}

void ktr_app_state_mp_report_rescue() {
    if (!g_net_client) {
        std::fprintf(stderr, "[mp.rescue] signal_victory: g_net_client is NULL — RESCUE_REPORT not sent\n");
        return;
    }
    g_mp_results_valid = 0;
    s_outro_heartbeat_s = 0.0f;
    const int rc = ktr_app_state_mp_send(KTR_MSG_RESCUE_REPORT, {});
    std::fprintf(stderr, "[mp.rescue] signal_victory: sent RESCUE_REPORT rc=%d net_state=%d\n", rc,
                 ktr_net_client_state(g_net_client.get()));
}

// ---- endings and new runs ---------------------------------------------------------------

void ktr_app_state_mp_end_game(int cause) {
    const uint8_t reason = ktr_net_client_disconnect_reason(g_net_client.get());
    std::fprintf(stderr, "[app_state] the multiplayer game ended: %s (reason %u)\n",
                 cause == KTR_MP_END_KICKED ? "kicked" : "disconnected", reason);
    ktr_app_state_mp_leave();
    g_game_mode = KTR_GAME_MODE_SOLO;
    ktr_scene_escape_reset();
    ktr_ui_dialogue_close();
    ktr_ui_trade_overlay_close();
    ktr_ui_inventory_close_now();
    g_screen = KTR_SCREEN_POST_GAME;
    g_post_game_cause = cause;
    g_post_game_timer = KTR_MP_POST_GAME_SECONDS;
}

void ktr_app_state_mp_leave() {
    ktr_voice_session_stop(g_net_client.get());
    // Destroying a connected client says BYE and flushes it.
    ktr_net_client_destroy(&g_net_client);
    ktr_client_identity_free(&g_client_identity);
    ktr_app_state_mp_reset_tables();
}

void ktr_app_state_mp_start_run() {
    const uint32_t self = ktr_app_state_mp_self_id();
    // The remote tables, but not the command count: the server takes only
    // commands newer than the last it applied.
    ktr_interp_init(&g_interp);
    ktr_remote_npc_init(&g_remote_npcs);
    ktr_remote_zombie_init(&g_remote_zombies);
    ktr_remote_item_init(&g_remote_items);
    ktr_audio_ambient_clear();
    ktr_app_state_mp_reset_prediction();
    const ktr_world_time_t clock = g_world.clock;
    // A spawn of the prison's own; the server's ZONE_CHANGE says which.
    set_up_world(KTR_ZONE_PRISON, nullptr, g_world.bales_burned != 0, self, 0, clock.day);
    g_world.clock = clock;
    g_screen = KTR_SCREEN_IN_GAME;
}

void ktr_app_state_mp_reset_tables() {
    ktr_interp_init(&g_interp);
    ktr_remote_npc_init(&g_remote_npcs);
    ktr_remote_zombie_init(&g_remote_zombies);
    ktr_remote_item_init(&g_remote_items);
    g_client_tick = 0;
    g_input_accum_s = 0.0f;
    g_input_buf = {};
    g_input_buf_count = 0;
    g_send_frame = 0;
    s_pending_btn_press = 0;
    g_pending_talk_npc_eid = 0;
    g_dialogue_npc_eid = 0;
    s_outro_heartbeat_s = 0.0f;
    s_sea_heartbeat_s = 0.0f;
    g_mp_results_valid = 0;
    g_mp_stats_valid = 0;
    ktr_app_state_mp_reset_prediction();
    ktr_trade_client_init(&g_trade);
}

void ktr_app_state_mp_reset_prediction() {
    ktr_prediction_init(&g_prediction);
    ktr_reconcile_init(&g_reconcile);
}

// ---- sending ------------------------------------------------------------------------------

bool ktr_app_state_mp_send_interact(uint32_t target, uint8_t action) {
    if (!g_net_client || action == 0 || (target == 0 && action != KTR_INTERACT_DOOR)) return false;
    const ktr_msg_interact_t m{target, action};
    std::array<uint8_t, 5> body{};
    if (ktr_msg_interact_encode(body, &m) == 5) (void)ktr_app_state_mp_send(KTR_MSG_INTERACT, body);
    return true;
}

int ktr_app_state_mp_send(uint8_t type, std::span<const uint8_t> payload) {
    if (s_observer) s_observer(s_observer_context, type, payload);
    return ktr_net_client_send_post_handshake(g_net_client.get(), type, 0, true, payload);
}

int ktr_app_state_mp_send_chat(uint8_t channel, const char* text) {
    if (!text || channel > KTR_CHAT_WHISPER) return -1;
    const size_t limit = channel == KTR_CHAT_WHISPER ? KTR_CHAT_WHISPER_MAX : KTR_CHAT_TEXT_MAX;
    // A whisper carries the name and the words in 64 characters; a longer
    // one is not sent cut short (its end, or the name itself, would be
    // lost): the player is told and may say it in shorter pieces.
    if (channel == KTR_CHAT_WHISPER && strnlen(text, limit + 1) > limit) {
        ktr_ui_chat_push_system(&g_chat, "[system] Too long for a whisper (64 characters with the name).");
        return -1;
    }
    const std::string_view line(text, strnlen(text, limit));
    std::array<uint8_t, 3 + KTR_CHAT_TEXT_MAX> body{};
    const int n = ktr_msg_chat_send_encode(body, channel, line);
    if (n < 0) return -1;
    return ktr_app_state_mp_send(KTR_MSG_CHAT_SEND, std::span(body).first(static_cast<size_t>(n)));
}

int ktr_app_state_mp_send_mute(uint8_t audible, uint32_t talker_entity_id) {
    const ktr_msg_mute_talker_t m{audible, talker_entity_id};
    std::array<uint8_t, 5> body{};
    if (ktr_msg_mute_talker_encode(body, &m) != 5) return -1;
    return ktr_app_state_mp_send(KTR_MSG_MUTE_TALKER, body);
}

void ktr_app_state_mp_set_send_observer(ktr_mp_send_observer_fn observer, void* context) {
    s_observer = observer;
    s_observer_context = context;
}

// ---- queries --------------------------------------------------------------------------------

uint32_t ktr_app_state_mp_self_id() { return ktr_net_client_self_entity_id(g_net_client.get()); }

uint32_t ktr_app_state_mp_server_ms() {
    const ktr_net_client_t* c = g_net_client.get();
    if (!c) return 0;
    return static_cast<uint32_t>(c->clock(c->clock_context) + ktr_net_client_server_offset_ms(c));
}

int ktr_app_state_mp_npc_count() { return ktr_remote_count(g_remote_npcs.records); }
int ktr_app_state_mp_item_count() { return ktr_remote_count(g_remote_items.records); }

void ktr_app_state_mp_render_trade() {
    if (!ktr_ui_trade_is_open()) return;
    const ktr_world_player_t* p = me();
    const ktr_interp_slot_t* partner = ktr_interp_find(&g_interp, g_trade.partner_id);
    ktr_ui_trade_render(p ? &p->body.inventory : nullptr, partner && partner->name_len > 0 ? partner->name : nullptr);
}
