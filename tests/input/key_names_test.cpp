// The settings file names keys by Allegro's key codes written as plain
// numbers (it has no Allegro); here each name meets Allegro's own constant.
#include <gtest/gtest.h>

#include <allegro5/allegro.h>

#include "input/input.h"
#include "persist/settings.h"

namespace {

// Names differ from Allegro's own where the table shows: RAlt is ALTGR, LBracket is OPENBRACE,
// Grave is TILDE, PageUp is PGUP. Mouse buttons are KTR_BINDING_MOUSE_BASE plus the button number.
TEST(KeyNames, MatchAllegrosKeyCodes) {
    const struct {
        const char* name;
        int code;
    } table[] = {
        {"A", ALLEGRO_KEY_A},           {"Z", ALLEGRO_KEY_Z},           {"0", ALLEGRO_KEY_0},
        {"9", ALLEGRO_KEY_9},           {"F1", ALLEGRO_KEY_F1},         {"F12", ALLEGRO_KEY_F12},
        {"Up", ALLEGRO_KEY_UP},         {"Down", ALLEGRO_KEY_DOWN},     {"Left", ALLEGRO_KEY_LEFT},
        {"Right", ALLEGRO_KEY_RIGHT},   {"Enter", ALLEGRO_KEY_ENTER},   {"Escape", ALLEGRO_KEY_ESCAPE},
        {"Space", ALLEGRO_KEY_SPACE},   {"Tab", ALLEGRO_KEY_TAB},       {"LShift", ALLEGRO_KEY_LSHIFT},
        {"RShift", ALLEGRO_KEY_RSHIFT}, {"LCtrl", ALLEGRO_KEY_LCTRL},   {"RCtrl", ALLEGRO_KEY_RCTRL},
        {"Alt", ALLEGRO_KEY_ALT},       {"RAlt", ALLEGRO_KEY_ALTGR},    {"Backspace", ALLEGRO_KEY_BACKSPACE},
        {"Delete", ALLEGRO_KEY_DELETE}, {"Insert", ALLEGRO_KEY_INSERT}, {"Home", ALLEGRO_KEY_HOME},
        {"End", ALLEGRO_KEY_END},       {"PageUp", ALLEGRO_KEY_PGUP},   {"PageDown", ALLEGRO_KEY_PGDN},
        {"Minus", ALLEGRO_KEY_MINUS},   {"Equals", ALLEGRO_KEY_EQUALS}, {"LBracket", ALLEGRO_KEY_OPENBRACE},
        {"RBracket", ALLEGRO_KEY_CLOSEBRACE}, {"Semicolon", ALLEGRO_KEY_SEMICOLON},
        {"Quote", ALLEGRO_KEY_QUOTE},   {"Comma", ALLEGRO_KEY_COMMA},   {"Period", ALLEGRO_KEY_FULLSTOP},
        {"Slash", ALLEGRO_KEY_SLASH},   {"Backslash", ALLEGRO_KEY_BACKSLASH}, {"Grave", ALLEGRO_KEY_TILDE},
        {"MouseLeft", KTR_BINDING_MOUSE_BASE + 1}, {"MouseRight", KTR_BINDING_MOUSE_BASE + 2},
        {"MouseMiddle", KTR_BINDING_MOUSE_BASE + 3},
    };
    // Streaming the name makes a failing row report which entry it was.
    for (const auto& k : table) EXPECT_EQ(ktr_settings_keyname_to_code(k.name), k.code) << k.name;
}

TEST(KeyNames, SettingsDefaultsAreTheInputLayersDefaults) {
    ktr_input_action_load_defaults();
    // Chat is cleared because load_defaults keeps the chat slot's previous value, which an earlier
    // test may have set.
    ktr_input_action_set_binding(KTR_ACTION_CHAT, 0);
    ktr_settings_t s;
    ktr_settings_defaults(&s);
    // Every slot from 0 to KTR_ACTION_COUNT - 1 must match, so the settings file and the input
    // layer start from the same bindings.
    for (int slot = 0; slot < KTR_ACTION_COUNT; ++slot)
        EXPECT_EQ(s.bindings[static_cast<size_t>(slot)], ktr_input_action_get_binding(slot)) << slot;
}

}  // namespace
