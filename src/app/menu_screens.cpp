// The screens around play: the title menu, the story before a first run,
// the pause after a death or a lost game, the survival screen, the gallery;
// and the menus' start-up and shutdown.
#include "app/app_state_internal.h"
#include "app/solo_run.h"
#include "audio/audio.h"
#include "audio/music.h"
#include "base/asset_path.h"
#include "input/input.h"
#include "mp/mp_session.h"
#include "persist/settings.h"
#include "sim/run_stats.h"
#include "ui/gallery.h"
#include "ui/intro.h"
#include "ui/menu_audio.h"
#include "ui/menu_join.h"
#include "ui/menu_profile.h"
#include "ui/menu_title.h"
#include "ui/settings_screen.h"
#include "ui/survived.h"
#include "ui/widgets.h"

bool s_intro_shown = false;  // the story shows once, before a new player's first run

namespace {

bool menu_confirm_pressed() {
    return ktr_input_menu_key_consume(ALLEGRO_KEY_ENTER) || ktr_input_menu_key_consume(ALLEGRO_KEY_PAD_ENTER) ||
           ktr_input_menu_key_consume(ALLEGRO_KEY_SPACE);
}

void start_run_in_game() {
    ktr_app_state_start_new_run();
    g_screen = KTR_SCREEN_IN_GAME;
}

}  // namespace

void ktr_app_state_tick_title() {
    if (ktr_ui_menu_title_tick()) {
        g_game_mode = KTR_GAME_MODE_SOLO;
        // A player who has not been through the tutorial reads the story first.
        if (!g_app_settings.tutorial_complete && !s_intro_shown) {
            s_intro_shown = true;
            ktr_ui_intro_reset();
            g_screen = KTR_SCREEN_INTRO;
        } else {
            start_run_in_game();
        }
    }
    if (ktr_ui_menu_title_join_requested()) {
        ktr_app_state_copy_host(g_join_host_pending, ktr_ui_menu_title_join_host());
        g_join_port_pending = ktr_ui_menu_title_join_port();
        s_join_server_given = false;
        ktr_app_state_enter_profile_select();
    }
    if (ktr_ui_menu_title_settings_requested()) ktr_app_state_open_settings(false);
    if (ktr_ui_menu_title_quit_requested()) g_quit = 1;
}

// Enter, keypad Enter or Space turns a page; Escape skips the rest.
void ktr_app_state_tick_intro() {
    if (menu_confirm_pressed()) ktr_ui_intro_advance();
    if (ktr_input_menu_key_consume(ALLEGRO_KEY_ESCAPE))
        while (!ktr_ui_intro_is_done()) ktr_ui_intro_advance();
    if (ktr_ui_intro_is_done()) start_run_in_game();
}

void ktr_app_state_tick_post_game(float dt) {
    g_post_game_timer -= dt;
    if (g_post_game_timer > 0.0f) return;
    // After a death in multiplayer the next run plays on the same connection.
    if (g_game_mode == KTR_GAME_MODE_MP && g_net_client)
        ktr_app_state_mp_start_run();
    else
        start_run_in_game();
}

void ktr_app_state_tick_outro(float dt) {
    if (g_game_mode == KTR_GAME_MODE_MP) {
        ktr_app_state_tick_outro_mp(dt);
        if (g_screen != KTR_SCREEN_OUTRO) return;
        // Escape leaves a screen that still waits for the server's answer.
        if (ktr_ui_survived_is_waiting() && ktr_input_menu_key_consume(ALLEGRO_KEY_ESCAPE)) {
            ktr_app_state_mp_leave();
            ktr_app_state_go_to_title();
            return;
        }
    }
    ktr_ui_survived_tick(dt);
    const int action = ktr_ui_survived_poll_action();
    // Leaving the results ends the multiplayer session.
    if (action != KTR_SURVIVED_NONE && g_net_client) ktr_app_state_mp_leave();
    switch (action) {
        case KTR_SURVIVED_PLAY_AGAIN:
            if (g_game_mode == KTR_GAME_MODE_MP)
                ktr_app_state_go_to_title();
            else
                start_run_in_game();
            break;
        case KTR_SURVIVED_EXIT: ktr_app_state_go_to_title(); break;
        case KTR_SURVIVED_GALLERY:
            ktr_ui_gallery_open(&g_survivors);
            g_screen = KTR_SCREEN_GALLERY;
            break;
        default: break;
    }
}

void ktr_app_state_tick_gallery() {
    if (ktr_ui_gallery_tick()) ktr_app_state_go_to_title();
}

// The front door: widgets, the title menu and the settings screens.
void ktr_app_state_init_menus() {
    ktr_ui_panel_init(ktr_asset_path("ui/panel_9slice.png"));
    ktr_ui_mouse_cursor_init();
    ktr_ui_transition_start(KTR_TRANSITION_NONE, 0.0f);
    ktr_ui_menu_title_init();
    ktr_ui_menu_profile_init();
    ktr_ui_menu_settings_init();
    // Join offers the last server joined (the command line may name another).
    char host[KTR_JOIN_ADDRESS_HOST_MAX + 1];
    uint16_t port = 0;
    if (ktr_ui_menu_join_parse_address(g_app_settings.last_server, host, sizeof host, &port) == 0)
        ktr_ui_menu_title_set_join_target(host, port);
    static constexpr ktr_ui_menu_audio_sink_t sink{
        [](int sound, float volume) { ktr_audio_play_sfx(static_cast<uint32_t>(sound), volume); },
        [] { ktr_music_stop(); },
        [](float master, float music, float sfx) { ktr_audio_apply_gains({master, sfx, music}); }};
    ktr_ui_menu_audio_set_master_gain(g_app_settings.vol_master);
    ktr_ui_menu_audio_set_sfx_gain(g_app_settings.vol_sfx);
    ktr_ui_menu_audio_set_music_gain(g_app_settings.vol_music);
    ktr_ui_menu_audio_connect(&sink);
}

void ktr_app_state_shutdown_menus() {
    ktr_ui_menu_profile_create_shutdown();
    ktr_ui_menu_profile_shutdown();
    ktr_ui_menu_title_shutdown();
    ktr_ui_panel_shutdown();
}
