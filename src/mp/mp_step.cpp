// One step of multiplayer play on land: the connection pumped and watched,
// the local scenes and clocks, what the player does and the panels, the
// server's messages, the input commands, the sound, the camera.
#include <algorithm>
#include <array>

#include "app/app_state.h"
#include "app/commands.h"
#include "app/scenes.h"
#include "app/solo_run.h"
#include "audio/audio.h"
#include "audio/music.h"
#include "input/input.h"
#include "mp/mp_dispatch.h"
#include "mp/mp_internal.h"
#include "mp/mp_session.h"
#include "render/palette.h"
#include "render/particles.h"
#include "sim/combat.h"
#include "sim/infection.h"
#include "ui/chat.h"
#include "ui/hud.h"
#include "ui/players_overlay.h"
#include "ui/stats_view.h"
#include "voice/voice_session.h"

namespace {

constexpr float kTile = 16.0f;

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

void follow_with_camera(const ktr_world_player_t* p, float dt) {
    ktr_camera_set_target(&g_camera, p->body.pos);
    ktr_camera_update(&g_camera, dt);
    ktr_camera_clamp_to_map(&g_camera);
}

}  // namespace

// ---- the multiplayer step --------------------------------------------------------------

void ktr_app_state_tick_in_game_mp(float dt) {
    if (!g_net_client) return;
    ktr_net_client_pump(g_net_client.get(), dt);
    if (ktr_mp_gone(ktr_net_client_state(g_net_client.get()))) {
        ktr_app_state_mp_end_game(KTR_MP_END_DISCONNECTED);
        return;
    }
    ktr_world_player_t* p = ktr_mp_me();
    if (!p) return;
    g_play_time_seconds += dt;
    ++g_tick_counter;

    ktr_voice_session_tick(dt, ktr_input_ptt_held() && !ktr_ui_chat_input_active(&g_chat));
    // The scripted scenes the server started: the climb, the burn.
    if (p->climb.state == KTR_SEQUENCE_RUNNING) ktr_climb_tick(&p->climb, dt);
    ktr_mp_tick_burn(dt);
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
    ktr_mp_gameplay_actions(p, keys);
    ktr_mp_tick_panels(p, dt);
    tick_info_overlays(dt);

    for (size_t i = 0; i < n; ++i) {
        if (ktr_mp_dispatch(msgs[i]) == KTR_MP_ENDED) return;  // kicked: nothing more of this game
        if (!g_net_client) return;
    }
    // A death in the messages above: the post-game screen stands and nothing
    // more is sent until the next run.
    p = ktr_mp_me();
    if (g_screen != KTR_SCREEN_IN_GAME || !p) return;

    ktr_mp_input_commands(p, keys, dt);
    ktr_reconcile_step_blend(&g_reconcile, &p->body.pos);
    mute_by_click();
    ktr_ui_chat_tick(&g_chat, dt);
    ktr_ui_hud_tick_toast(dt);
    follow_with_camera(p, dt);
}
