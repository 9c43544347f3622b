// The settings in force: read once, the key bindings handed to the input
// layer, the colour-vision palette, the settings screen, saving the file.
#include <cstdio>
#include <cstring>

#include "app/app_state_internal.h"
#include "app/solo_run.h"
#include "base/data_dir.h"
#include "input/input.h"
#include "persist/settings.h"
#include "render/palette.h"
#include "ui/hud.h"
#include "ui/menu_title.h"
#include "ui/settings_screen.h"
#include "ui/strings.h"

bool s_settings_loaded = false;

namespace {

char s_shown_variant[16] = "none";

}  // namespace

// The record's bindings into the input layer; the record then keeps what the
// input layer holds (one key drives at most one action).
void ktr_app_state_apply_bindings() {
    for (int slot = 0; slot < KTR_ACTION_COUNT; ++slot)
        ktr_input_action_set_binding(slot, g_app_settings.bindings[static_cast<size_t>(slot)]);
    for (int slot = 0; slot < KTR_ACTION_COUNT; ++slot)
        g_app_settings.bindings[static_cast<size_t>(slot)] = ktr_input_action_get_binding(slot);
}

// Picks the palettes of a colour-vision variant ("none" and unknown names:
// the master palette) and shows them from the next frame.
void ktr_app_state_apply_colour_vision(const char* name) {
    std::snprintf(s_shown_variant, sizeof s_shown_variant, "%s", name);
    ktr_palette_set_variant_from_name(name);
    if (const ktr_palette_t* day = ktr_palette_day()) *ktr_palette_blended_buffer() = *day;
    g_last_blend = -1.0f;
}

void ktr_app_state_save_settings() {
    // A first start has no data directory yet; without it the save would fail.
    ktr_platform_ensure_data_dir();
    if (ktr_settings_save(ktr_platform_settings_path(), &g_app_settings) != 0) {
        std::fprintf(stderr, "[app_state] settings not saved; they stay in force until the game ends\n");
        // Said where the player looks: over the game, and on the title.
        const char* text = ktr_strings_get("settings.not_saved", "Settings could not be saved");
        ktr_ui_hud_set_toast(text);
        ktr_ui_menu_title_set_notice(text);
    }
}

// Leaving the settings screen stores its copy, applies it and saves the file;
// leaving without a change does not touch the file.
void ktr_app_state_tick_settings() {
    const ktr_settings_t* edited = ktr_ui_settings_screen_get();
    if (ktr_ui_settings_screen_tick() == 0) {
        // The colour-vision choice shows while it is being made.
        if (std::strcmp(edited->colorblind, s_shown_variant) != 0)
            ktr_app_state_apply_colour_vision(edited->colorblind);
        return;
    }
    const bool changed = !ktr_settings_same(edited, &g_app_settings);
    g_app_settings = *edited;
    ktr_app_state_apply_colour_vision(g_app_settings.colorblind);
    if (changed) ktr_app_state_save_settings();
    if (s_settings_from_game) {
        // Back to the game, paused as it was left.
        s_settings_from_game = false;
        g_screen = KTR_SCREEN_IN_GAME;
        return;
    }
    ktr_app_state_go_to_title();
}

void ktr_app_state_open_settings(bool from_game) {
    ktr_ui_settings_screen_init(&g_app_settings);
    s_settings_from_game = from_game;
    g_screen = KTR_SCREEN_SETTINGS;
}

void ktr_app_state_load_settings() {
    if (s_settings_loaded) return;
    ktr_settings_load(ktr_platform_settings_path(), &g_app_settings);
    s_settings_loaded = true;
}
