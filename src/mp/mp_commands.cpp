// Input commands: 20 a second of game time, each moving the own player at
// once as the server will; INPUT_FRAME every second step with the last
// four; the keep-alives of the quiet screens.
#include <algorithm>
#include <cmath>

#include "app/app_state.h"
#include "app/solo_run.h"
#include "input/input.h"
#include "mp/mp_internal.h"
#include "mp/mp_session.h"
#include "sim/move.h"

uint8_t s_pending_btn_press = 0;  // attack presses not yet in a command

namespace {

bool connected() { return ktr_net_client_state(g_net_client.get()) == KTR_NET_CONNECTED; }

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

}  // namespace

// Commands at 20 a second of game time; INPUT_FRAME every second step with
// the last four, so that a lost datagram costs nothing.
void ktr_mp_input_commands(ktr_world_player_t* p, const ktr_player_command_t& keys, float dt) {
    ktr_vec2_t move{};
    uint8_t flags = 0;
    const bool held_back = ktr_app_state_panel_open() || p->climb.state == KTR_SEQUENCE_RUNNING;
    if (held_back) {
        s_pending_btn_press = 0;
    } else {
        move = {keys.move_x, keys.move_y};
        const bool firearm = ktr_mp_firearm_in_hand(p->body);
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
void ktr_mp_send_keepalive(float* timer, float dt, uint16_t aim) {
    *timer += dt;
    if (*timer < KTR_MP_KEEPALIVE_SECONDS || !connected()) return;
    *timer = 0.0f;
    ktr_input_command_t cmd{};
    cmd.tick = g_client_tick++;
    cmd.aim = aim;
    (void)ktr_net_client_send_input(g_net_client.get(), std::span(&cmd, 1));
}
