// The settings screen: a private copy of the settings record edited in four
// tabs (Video, Audio, Controls, Voice) and handed back when the player leaves
// with Escape; the screen flow then stores it, applies it and saves the file.
// Music and effect volumes, key bindings and the voice options apply at once.
// Keys come from the menu key queue: Tab switches tabs, the arrows move and
// change values, Enter or Space toggles; in the Voice tab Up and Down move the
// focus. The mouse picks a tab or a row.
//
// The key-binding picker is a modal box over the Controls tab that takes the
// next key press (key-down events, routed to it before anything else). Escape
// cancels it; modifier keys and keys the settings file cannot name are not
// taken. A key that another action holds is swapped: that action gets the
// picked action's old key, and a line under the list says so.
#pragma once

#include <allegro5/allegro.h>

#include "persist/settings.h"

enum ktr_settings_tab_t {
    KTR_SETTINGS_TAB_VIDEO = 0,
    KTR_SETTINGS_TAB_AUDIO = 1,
    KTR_SETTINGS_TAB_CONTROLS = 2,
    KTR_SETTINGS_TAB_VOICE = 3,
    KTR_SETTINGS_TABS = 4,
};

inline constexpr int KTR_SETTINGS_CONTROLS_VISIBLE = 15;

void ktr_ui_settings_screen_init(const ktr_settings_t* settings);
// 1 in the step the player leaves (Escape), else 0.
int ktr_ui_settings_screen_tick();
const ktr_settings_t* ktr_ui_settings_screen_get();
void ktr_ui_settings_screen_render();
int ktr_ui_settings_screen_tab();
int ktr_ui_settings_screen_row();
int ktr_ui_settings_screen_scroll();
// The line under the list ("" when none shows).
const char* ktr_ui_settings_screen_notice();

void ktr_keybind_picker_activate(int slot);
bool ktr_keybind_picker_is_active();
// 1 when the event was a key-down the picker took (bound, refused or cancelled).
int ktr_keybind_picker_handle_event(const ALLEGRO_EVENT* event);
void ktr_keybind_picker_render();

// Applies the saved voice options to the voice side at start-up.
void ktr_ui_menu_settings_init();
void ktr_ui_menu_settings_voice_tick();
void ktr_ui_menu_settings_voice_render();
// 0 push-to-talk toggle, 1 microphone gain, 2 output gain.
int ktr_ui_menu_settings_voice_focus();
