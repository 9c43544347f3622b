// The screen flow: the current screen, its tick and the way back to the
// title. The screens and the rest of the flow live in the files named in
// app_state_internal.h.
#include "app/app_state.h"

#include <cstdio>

#include "app/app_state_internal.h"
#include "app/replay_watch.h"
#include "app/solo_run.h"
#include "audio/music.h"
#include "input/input.h"
#include "mp/mp_session.h"
#include "render/palette.h"
#include "ui/chat.h"
#include "ui/dialogue_overlay.h"
#include "ui/inventory_screen.h"
#include "ui/menu_title.h"
#include "ui/note_overlay.h"
#include "ui/pause_menu.h"
#include "ui/players_overlay.h"
#include "ui/stats_view.h"
#include "ui/widgets.h"
#include "ui/zone_map.h"

int g_screen = KTR_SCREEN_TITLE;
int g_game_mode = KTR_GAME_MODE_SOLO;
int g_inited = 0;
uint8_t g_quit = 0;
int g_post_game_cause = KTR_POST_GAME_DIED;
float g_post_game_timer = 0.0f;
char g_join_host_pending[KTR_JOIN_HOST_MAX + 1] = "127.0.0.1";
uint16_t g_join_port_pending = 0;
char g_lobby_target[KTR_JOIN_HOST_MAX + 1] = "127.0.0.1:7777";
char g_mp_host[KTR_JOIN_HOST_MAX + 1] = "127.0.0.1";
int g_display_w = 960;
int g_display_h = 540;

int s_last_screen = KTR_SCREEN_TITLE;
bool s_drop_typed = false;   // a panel opened or closed while events were read
bool s_settings_from_game = false;  // the settings screen was opened from the pause menu

void ktr_app_state_copy_host(char* dst, const char* src) {
    std::snprintf(dst, KTR_JOIN_HOST_MAX + 1, "%.*s", KTR_JOIN_HOST_MAX, src ? src : "");
}

namespace {

void go_to_title() {
    // The title shows its art in its own colours, not the run's dusk or tint;
    // the next run rebuilds its palette from scratch.
    if (const ktr_palette_t* day = ktr_palette_day()) *ktr_palette_blended_buffer() = *day;
    // Nothing of the run stays open over the title or the next run.
    ktr_app_state_finish_recording();
    ktr_app_state_watch_stop();
    ktr_ui_chat_cancel_input(&g_chat);
    ktr_ui_stats_overlay_handle_input();
    ktr_ui_players_overlay_handle_input();
    ktr_ui_dialogue_close();
    ktr_ui_trade_overlay_close();
    ktr_ui_inventory_close_now();
    ktr_ui_pause_close();
    ktr_ui_zone_map_close();
    ktr_ui_note_close();
    s_settings_from_game = false;
    g_last_blend = -1.0f;
    g_screen = KTR_SCREEN_TITLE;
    ktr_ui_menu_title_enter();
}

}  // namespace

void ktr_app_state_tick(float dt) {
    if (!g_inited) return;
    // Keys read with a panel that has since opened or closed go with it.
    if (s_drop_typed) {
        ktr_input_discard_typed();
        s_drop_typed = false;
    }
    if (g_screen != s_last_screen) {
        ktr_input_menu_key_flush();
        s_last_screen = g_screen;
    }
    ktr_ui_transition_tick(dt);
    const int screen = g_screen;
    const bool panel_before = screen == KTR_SCREEN_IN_GAME && ktr_app_state_panel_open();
    // Escape (or the pause key) in play opens the pause menu, unless a panel
    // is open: then the panel takes it and closes, and the run goes on.
    if (screen == KTR_SCREEN_IN_GAME && !panel_before &&
        (ktr_input_menu_key_consume(ALLEGRO_KEY_ESCAPE) || ktr_input_action_pressed_edge(KTR_ACTION_PAUSE)))
        ktr_ui_pause_open(g_game_mode == KTR_GAME_MODE_MP);
    if (ktr_app_state_menu_cursor_screen(g_screen)) ktr_ui_mouse_cursor_poll(g_display_w, g_display_h);
    // A screen left above runs no tick of the new one in the same step.
    if (g_screen == screen) switch (g_screen) {
        case KTR_SCREEN_TITLE: ktr_app_state_tick_title(); break;
        case KTR_SCREEN_INTRO: ktr_app_state_tick_intro(); break;
        case KTR_SCREEN_IN_GAME: ktr_app_state_tick_in_game_screen(dt); break;
        case KTR_SCREEN_POST_GAME: ktr_app_state_tick_post_game(dt); break;
        case KTR_SCREEN_OUTRO: ktr_app_state_tick_outro(dt); break;
        case KTR_SCREEN_SETTINGS:
            ktr_app_state_tick_settings();
            // A multiplayer game paused for its settings goes on meanwhile.
            if (g_screen == KTR_SCREEN_SETTINGS && s_settings_from_game && g_game_mode == KTR_GAME_MODE_MP)
                ktr_app_state_tick_in_game_mp(dt);
            break;
        case KTR_SCREEN_GALLERY: ktr_app_state_tick_gallery(); break;
        case KTR_SCREEN_LOBBY: ktr_app_state_tick_lobby(dt); break;
        case KTR_SCREEN_PROFILE_SELECT: ktr_app_state_tick_profile_select(); break;
        case KTR_SCREEN_PROFILE_CREATE: ktr_app_state_tick_profile_create(); break;
        default: break;
    }
    ktr_music_tick(dt);
    // A watched run ends where the watcher leaves its play.
    if (g_screen != KTR_SCREEN_IN_GAME) ktr_app_state_watch_stop();
    // No key typed for one screen or panel reaches the next one. Keys typed
    // in play with no panel open are not menu keys at all.
    if (g_screen != screen) {
        ktr_input_discard_typed();
        s_last_screen = g_screen;
    } else if (g_screen == KTR_SCREEN_IN_GAME) {
        if (ktr_app_state_panel_open() != panel_before)
            ktr_input_discard_typed();
        else if (!panel_before)
            ktr_input_menu_key_flush();
    }
}

bool ktr_app_state_quit_requested() { return g_quit != 0; }

void ktr_app_state_go_to_title() { go_to_title(); }

void ktr_app_state_leave_game() {
    if (g_net_client) ktr_app_state_mp_leave();  // BYE, then nothing of the session is left
    g_game_mode = KTR_GAME_MODE_SOLO;
    go_to_title();
}
