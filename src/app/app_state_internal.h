// What the screen flow's own files share and nobody else calls: the flow's
// state (app_state), the settings (app_settings), start-up (app_startup),
// the screens around play (menu_screens), the join screens (join_screens),
// the in-game screen (in_game_screen), text entry (text_entry) and the
// frame on screen (frame_render).
#pragma once

#include "app/app_state.h"

extern int s_last_screen;
extern bool s_drop_typed;        // a panel opened or closed while events were read
extern bool s_settings_from_game;  // the settings screen was opened from the pause menu
extern bool s_settings_loaded;
extern bool s_intro_shown;       // the story shows once, before a new player's first run
extern bool s_join_address_step; // the profile screen shows the server address step
extern bool s_join_server_given; // the command line named the server: joined once a profile is chosen

// A host name into a KTR_JOIN_HOST_MAX buffer, cut to fit.
void ktr_app_state_copy_host(char* dst, const char* src);

// ---- settings (app_settings.cpp) ---------------------------------------------

void ktr_app_state_apply_bindings();
void ktr_app_state_apply_colour_vision(const char* name);
void ktr_app_state_save_settings();
// The settings screen; from the game (the pause menu), Escape goes back to it.
void ktr_app_state_open_settings(bool from_game);
void ktr_app_state_tick_settings();
// Leaves the game in play for the title (a multiplayer game says goodbye).
void ktr_app_state_leave_game();

// ---- the screens around play (menu_screens.cpp) -----------------------------

void ktr_app_state_tick_title();
void ktr_app_state_tick_intro();
void ktr_app_state_tick_post_game(float dt);
void ktr_app_state_tick_outro(float dt);
void ktr_app_state_tick_gallery();
void ktr_app_state_init_menus();
void ktr_app_state_shutdown_menus();

// ---- before a join (join_screens.cpp) -------------------------------------------

void ktr_app_state_enter_profile_select();
void ktr_app_state_tick_profile_select();
void ktr_app_state_tick_profile_create();

// ---- the in-game screen (in_game_screen.cpp) -----------------------------------

bool ktr_app_state_info_overlay_open();
void ktr_app_state_tick_in_game_screen(float dt);

// ---- text entry (text_entry.cpp) -------------------------------------------------

const char* ktr_app_state_own_name();

// ---- the frame (frame_render.cpp) ------------------------------------------------

bool ktr_app_state_menu_cursor_screen(int screen);
