// The screen flow: the client's top-level state machine. It owns the current
// screen and the game mode, starts and stops the other subsystems, routes the
// platform events that need more than the input layer, and runs the current
// screen's tick once per simulation step.
#pragma once

#include <allegro5/allegro.h>

#include <cstdint>

#include "app/solo_run.h"

enum ktr_screen_t {
    KTR_SCREEN_TITLE = 0,
    KTR_SCREEN_INTRO = 1,
    KTR_SCREEN_IN_GAME = 2,
    KTR_SCREEN_POST_GAME = 3,
    KTR_SCREEN_OUTRO = 4,
    KTR_SCREEN_GALLERY = 5,
    KTR_SCREEN_LOBBY = 6,
    KTR_SCREEN_SETTINGS = 7,
    KTR_SCREEN_PROFILE_SELECT = 8,
    KTR_SCREEN_PROFILE_CREATE = 9,
    KTR_SCREEN_COUNT = 10,
};

// Screens that use the menu mouse cursor: 0, 3, 5, 7, 8, 9.
inline constexpr unsigned KTR_MENU_CURSOR_SCREENS = 0x3A9u;

enum ktr_game_mode_t {
    KTR_GAME_MODE_SOLO = 0,
    KTR_GAME_MODE_MP = 1,
};

enum ktr_post_game_cause_t {
    KTR_POST_GAME_DIED = 0,
    KTR_POST_GAME_DISCONNECTED = 1,
    KTR_POST_GAME_KICKED = 2,
};

inline constexpr int KTR_JOIN_HOST_MAX = 127;

extern int g_screen;
extern int g_game_mode;
extern int g_inited;
extern uint8_t g_quit;
extern int g_post_game_cause;
extern float g_post_game_timer;
extern char g_join_host_pending[KTR_JOIN_HOST_MAX + 1];
extern uint16_t g_join_port_pending;
extern char g_lobby_target[KTR_JOIN_HOST_MAX + 1];
extern char g_mp_host[KTR_JOIN_HOST_MAX + 1];
extern int g_display_w;
extern int g_display_h;

int ktr_app_state_init(ALLEGRO_DISPLAY* display);
void ktr_app_state_shutdown();
void ktr_app_state_tick(float dt);
int ktr_app_state_handle_event(const ALLEGRO_EVENT* event);
bool ktr_app_state_quit_requested();
// A panel over the game that reads keys itself (and closes on Escape): the
// pack, a conversation, the trader, a trade with a player, the chat box, the
// information overlays.
bool ktr_app_state_panel_open();
void ktr_app_state_connect_mp(const char* host, uint16_t port);
void ktr_app_state_render(ALLEGRO_DISPLAY* display);
// Closes what the run had open and shows the title menu.
void ktr_app_state_go_to_title();
// The run is won: off to the survival screen.
void ktr_app_state_signal_victory();
// Reads the settings file into g_app_settings once (the entry point asks
// before it opens the window, initialisation asks again).
void ktr_app_state_load_settings();

// Chat-command matcher: the text starts with the command (ASCII case ignored)
// and ends there or continues with white space.
bool ktr_slash_match_ci(const char* text, const char* command);
