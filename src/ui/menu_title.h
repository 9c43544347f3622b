// The title menu: the title picture and the logo (whose fire colours glow),
// four buttons (new game, join a server, settings, quit) chosen with the
// arrows or the mouse, the version and a key hint. Taking a choice fades the
// screen out; the choice is reported in the step the fade ends, and a fade-in
// starts for the screen that follows. Escape (or Q) chooses Quit.
//
// The palette test card (every palette entry as a colour cell) can be shown
// in place of the menu for display checks; any key or click leaves it.
#pragma once

#include <cstdint>

enum ktr_title_choice_t {
    KTR_TITLE_NEW_GAME = 0,
    KTR_TITLE_JOIN = 1,
    KTR_TITLE_SETTINGS = 2,
    KTR_TITLE_QUIT = 3,
    KTR_TITLE_CHOICES = 4,
};

inline constexpr float KTR_TITLE_FADE_OUT_SECONDS = 0.35f;
inline constexpr float KTR_TITLE_FADE_IN_SECONDS = 0.25f;

int ktr_ui_menu_title_init();
void ktr_ui_menu_title_enter();
void ktr_ui_menu_title_shutdown();
// True in the step where a new game was chosen.
bool ktr_ui_menu_title_tick();
bool ktr_ui_menu_title_join_requested();
bool ktr_ui_menu_title_settings_requested();
bool ktr_ui_menu_title_quit_requested();
void ktr_ui_menu_title_set_join_target(const char* host, uint16_t port);
const char* ktr_ui_menu_title_join_host();
uint16_t ktr_ui_menu_title_join_port();
void ktr_ui_menu_title_render();
// A line under the logo saying why the last join came back to the title
// (the server's reason), cut to 58 characters; shown until the next choice
// is taken. Null or "" clears it.
void ktr_ui_menu_title_set_notice(const char* text);
const char* ktr_ui_menu_title_notice();  // "" when none
// The button under keyboard focus (0..3).
int ktr_ui_menu_title_selection();

void ktr_ui_menu_title_show_test_card();
bool ktr_ui_menu_title_test_card_shown();
void ktr_ui_menu_title_render_test_card();

// The join screen while player profiles are not in the game: says so, names
// the server, and tells how to go back.
void ktr_ui_menu_title_render_join_pending(const char* host, uint16_t port);
