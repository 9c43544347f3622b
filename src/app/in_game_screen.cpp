// The in-game screen: the multiplayer step or the solo one (as often as a
// watched run's speed asks), the statistics and players overlays that hold
// the game, the tutorial's hints, the panels over the game, and the rescue
// that ends a run on the survival screen.
#include "app/app_state_internal.h"
#include "app/replay_watch.h"
#include "app/solo_run.h"
#include "input/input.h"
#include "mp/mp_session.h"
#include "persist/settings.h"
#include "persist/solo_stats.h"
#include "render/framebuffer.h"
#include "render/palette.h"
#include "sim/zones.h"
#include "ui/chat.h"
#include "ui/dialogue_overlay.h"
#include "ui/hud.h"
#include "ui/inventory_screen.h"
#include "ui/players_overlay.h"
#include "ui/stats_view.h"
#include "ui/survived.h"
#include "ui/trade_window.h"
#include "ui/note_overlay.h"
#include "ui/pause_menu.h"
#include "ui/tutorial.h"
#include "ui/zone_map.h"

// The statistics and players overlays: modal over the game, the world waits.
bool ktr_app_state_info_overlay_open() { return ktr_ui_stats_overlay_is_open() || ktr_ui_players_overlay_is_open(); }

namespace {

// What the tutorial's hints judge: the player's actions in this step.
ktr_tutorial_actions_t tutorial_actions() {
    ktr_tutorial_actions_t a{};
    a.move_held = ktr_input_action_held(KTR_ACTION_MOVE_UP) || ktr_input_action_held(KTR_ACTION_MOVE_DOWN) ||
                  ktr_input_action_held(KTR_ACTION_MOVE_LEFT) || ktr_input_action_held(KTR_ACTION_MOVE_RIGHT);
    // The mouse back in display pixels: its place in the picture, scaled up.
    const ktr_vec2_t m = ktr_input_mouse_internal_pos(g_display_w, g_display_h);
    a.mouse_x = static_cast<int>(m.x * static_cast<float>(g_display_w) / KTR_INTERNAL_W);
    a.mouse_y = static_cast<int>(m.y * static_cast<float>(g_display_h) / KTR_INTERNAL_H);
    a.interact_pressed =
        ktr_input_action_pressed_edge(KTR_ACTION_INTERACT) || ktr_input_key_pressed_edge(ALLEGRO_KEY_E);
    a.inventory_pressed = ktr_input_action_pressed_edge(KTR_ACTION_INVENTORY);
    a.attack_held = ktr_input_action_held(KTR_ACTION_ATTACK) || ktr_input_key_pressed_edge(ALLEGRO_KEY_SPACE);
    a.skip_pressed = ktr_input_key_pressed_edge(ALLEGRO_KEY_ENTER) || ktr_input_key_pressed_edge(ALLEGRO_KEY_PAD_ENTER);
    return a;
}

// The tutorial runs while the player plays with nothing open over the game;
// the first time it ends the settings remember it.
void tick_tutorial(float dt) {
    const ktr_world_player_t* p = ktr_app_state_solo_player();
    if (ktr_tutorial_is_complete() || ktr_app_state_watching() || g_screen != KTR_SCREEN_IN_GAME ||
        ktr_app_state_panel_open() || !p || p->ended != KTR_PLAYER_PLAYING)
        return;
    const ktr_tutorial_actions_t actions = tutorial_actions();
    ktr_tutorial_tick(&actions, dt);
    if (ktr_tutorial_is_complete() && !g_app_settings.tutorial_complete) {
        g_app_settings.tutorial_complete = true;
        ktr_app_state_save_settings();
    }
}

}  // namespace

namespace {

// What the camera shows is seen: the zone map draws it.
void note_seen() {
    if (!g_world.map_loaded) return;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    ktr_camera_visible_tile_range(&g_camera, &x0, &y0, &x1, &y1);
    ktr_ui_zone_map_note_seen(g_world.zone, x0, y0, x1, y1);
}

// The panels of either mode that the screen itself keeps: the pause menu,
// the zone map and a note being read. True while one holds the game (the
// solo world then stands still; a multiplayer world goes on, the player's
// keys held back).
bool tick_own_panels(float dt) {
    if (ktr_ui_pause_is_open()) {
        switch (ktr_ui_pause_tick(dt)) {
            case KTR_PAUSE_SETTINGS:
                ktr_app_state_open_settings(true);
                return true;
            case KTR_PAUSE_LEAVE:
                ktr_ui_pause_close();
                ktr_app_state_leave_game();
                return true;
            default: return ktr_ui_pause_is_open();
        }
    }
    if (ktr_ui_note_is_open()) {
        ktr_ui_note_tick();
        return true;
    }
    const bool map_key = ktr_input_action_pressed_edge(KTR_ACTION_MAP);
    if (ktr_ui_zone_map_is_open()) {
        if (map_key || ktr_input_menu_key_consume(ALLEGRO_KEY_ESCAPE) || ktr_input_menu_key_consume(ALLEGRO_KEY_M))
            ktr_ui_zone_map_close();
        return true;
    }
    const ktr_world_player_t* p = ktr_app_state_solo_player();
    if (map_key && !ktr_app_state_panel_open() && !ktr_app_state_watching() && p && p->ended == KTR_PLAYER_PLAYING &&
        g_world.zone != KTR_ZONE_OPEN_WATER) {
        ktr_ui_zone_map_open();
        return true;
    }
    return false;
}

}  // namespace

void ktr_app_state_tick_in_game_screen(float dt) {
    const bool held = tick_own_panels(dt);
    if (g_screen != KTR_SCREEN_IN_GAME) return;
    note_seen();
    if (g_game_mode == KTR_GAME_MODE_MP) {
        if (g_world.zone == KTR_ZONE_OPEN_WATER)
            ktr_app_state_tick_open_water_mp(dt);
        else
            ktr_app_state_tick_in_game_mp(dt);
        return;
    }
    if (held) return;
    ktr_ui_chat_tick(&g_chat, dt);
    // The statistics and players overlays hold the game while they show; when
    // both show, they close together.
    if (ktr_app_state_info_overlay_open()) {
        const bool both = ktr_ui_stats_overlay_is_open() && ktr_ui_players_overlay_is_open();
        ktr_ui_hud_tick_toast(dt);
        ktr_ui_stats_overlay_tick(dt);
        ktr_ui_players_overlay_tick();
        if (both && ktr_ui_stats_overlay_is_open() != ktr_ui_players_overlay_is_open()) {
            ktr_ui_stats_overlay_handle_input();
            ktr_ui_players_overlay_handle_input();
        }
        return;
    }
    const bool typing = ktr_ui_chat_input_active(&g_chat);
    const bool watching = ktr_app_state_watching();
    for (int i = 0; i < ktr_app_state_watch_speed() && g_screen == KTR_SCREEN_IN_GAME; ++i)
        ktr_app_state_tick_in_game(dt, typing);
    if (watching && g_screen == KTR_SCREEN_IN_GAME && !ktr_app_state_watching()) {
        // The recording ended without a rescue: the watcher goes back to the title.
        ktr_app_state_go_to_title();
        return;
    }
    tick_tutorial(dt);
}

bool ktr_app_state_panel_open() {
    return ktr_ui_inventory_is_open() || ktr_ui_dialogue_is_open() || ktr_ui_trade_overlay_is_open() ||
           ktr_ui_trade_is_open() || ktr_ui_chat_input_active(&g_chat) || ktr_app_state_info_overlay_open() ||
           ktr_ui_pause_is_open() || ktr_ui_zone_map_is_open() || ktr_ui_note_is_open();
}

void ktr_app_state_signal_victory() {
    if (g_screen != KTR_SCREEN_IN_GAME) return;
    const ktr_world_player_t* p = ktr_app_state_solo_player();
    const ktr_run_stats_t stats = p ? p->stats : ktr_run_stats_t{};
    ktr_survivors_retire(&g_survivors, ktr_app_state_own_name(), g_world.zone,
                         static_cast<int32_t>(stats.total_play_time_sec));
    ktr_ui_survived_reset();
    if (g_game_mode == KTR_GAME_MODE_MP) {
        ktr_ui_survived_set_waiting();
        ktr_app_state_mp_report_rescue();
    } else {
        // Stored once, here; the screen shows the run whatever the database did.
        ktr_run_result_t result{};
        ktr_solo_stats_store_run(ktr_app_state_own_name(), &stats, &result);
        ktr_ui_survived_set_data(&result);
    }
    ktr_ui_chat_cancel_input(&g_chat);
    // The survival screen in the game's own colours, not the sea's tint.
    if (const ktr_palette_t* day = ktr_palette_day()) *ktr_palette_blended_buffer() = *day;
    g_last_blend = -1.0f;
    g_screen = KTR_SCREEN_OUTRO;
}
