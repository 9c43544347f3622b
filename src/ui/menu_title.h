// The title screen. Until the full menu arrives it shows a test card (every
// palette entry as a colour bar) and starts a new solo run on Enter.
#pragma once

#include <cstdint>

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
