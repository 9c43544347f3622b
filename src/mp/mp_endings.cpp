// The end of a multiplayer game (a kick, a lost connection, leaving on
// purpose) and the fresh starts within one (a new run after a death, a new
// connection).
#include <cstdio>

#include "app/app_state.h"
#include "app/scenes.h"
#include "app/solo_run.h"
#include "audio/audio.h"
#include "mp/mp_internal.h"
#include "mp/mp_session.h"
#include "net/trade_client.h"
#include "sim/zones.h"
#include "ui/dialogue_overlay.h"
#include "ui/inventory_screen.h"
#include "voice/voice_session.h"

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
    ktr_mp_set_up_world(KTR_ZONE_PRISON, nullptr, g_world.bales_burned != 0, self, 0, clock.day);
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
