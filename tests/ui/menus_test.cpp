// The title menu and the settings screens driven step by step through the
// menu key queue, the mouse and key-down events, without a display.
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include <cstring>
#include <initializer_list>

#include "base/asset_path.h"
#include "input/input.h"
#include "ui/menu_audio.h"
#include "ui/menu_title.h"
#include "ui/settings_screen.h"
#include "ui/widgets.h"

namespace {

constexpr float kDt = 1.0f / 60.0f;

void type(std::initializer_list<int> codes) {
    for (int c : codes) ktr_input_menu_key_post(c);
}

// One step of the screen flow around a menu: the transition advances, the
// mouse (in framebuffer pixels, or none) and its left button are polled.
void poll(int mouse_x = -1, int mouse_y = -1, bool click = false) {
    ALLEGRO_MOUSE_STATE m{};
    m.x = mouse_x < 0 ? 0 : mouse_x * 2;
    m.y = mouse_y < 0 ? 0 : mouse_y * 2;
    m.buttons = click ? 1 : 0;
    ktr_input_poll_states(ktr_keyset_t{}, m);
    ktr_ui_transition_tick(kDt);
    if (mouse_x >= 0) ktr_ui_mouse_cursor_poll(960, 540);
}

class TitleMenu : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_image_addon());
        ASSERT_EQ(ktr_asset_path_set_root(KTR_BUILD_DIR "/assets"), 0);
        ASSERT_EQ(ktr_ui_menu_title_init(), 0);
    }
    static void TearDownTestSuite() { ktr_ui_menu_title_shutdown(); }
    void SetUp() override {
        ktr_input_menu_key_flush();
        ktr_ui_mouse_cursor_init();
        poll();
        poll();
        ktr_ui_transition_start(KTR_TRANSITION_NONE, 0.0f);
        ktr_ui_menu_title_enter();
    }
    // Steps until one of the choices is reported; which one (-1: none in time).
    static int run_until_choice(int steps = 60) {
        const bool quit_before = ktr_ui_menu_title_quit_requested();  // the quit flag stays set
        for (int i = 0; i < steps; ++i) {
            poll();
            const bool new_game = ktr_ui_menu_title_tick();
            if (new_game) return KTR_TITLE_NEW_GAME;
            if (ktr_ui_menu_title_join_requested()) return KTR_TITLE_JOIN;
            if (ktr_ui_menu_title_settings_requested()) return KTR_TITLE_SETTINGS;
            if (!quit_before && ktr_ui_menu_title_quit_requested()) return KTR_TITLE_QUIT;
        }
        return -1;
    }
};

TEST_F(TitleMenu, ArrowsWrapAndEnterChoosesAfterTheFadeOut) {
    const int plays = ktr_ui_menu_audio_state()->plays;
    type({ALLEGRO_KEY_UP});
    poll();
    ktr_ui_menu_title_tick();
    EXPECT_EQ(ktr_ui_menu_title_selection(), KTR_TITLE_QUIT) << "Up on the first button wraps to Quit";
    type({ALLEGRO_KEY_S});
    poll();
    ktr_ui_menu_title_tick();
    EXPECT_EQ(ktr_ui_menu_title_selection(), KTR_TITLE_NEW_GAME);
    type({ALLEGRO_KEY_DOWN});
    poll();
    ktr_ui_menu_title_tick();
    EXPECT_EQ(ktr_ui_menu_audio_state()->plays, plays + 3);
    EXPECT_EQ(ktr_ui_menu_audio_state()->last_sound, KTR_UI_SOUND_MOVE);

    type({ALLEGRO_KEY_DOWN, ALLEGRO_KEY_ENTER});
    poll();
    EXPECT_FALSE(ktr_ui_menu_title_tick());
    EXPECT_EQ(ktr_ui_menu_audio_state()->last_sound, KTR_UI_SOUND_CONFIRM);
    EXPECT_FLOAT_EQ(ktr_ui_menu_audio_state()->last_volume, 0.8f);
    EXPECT_EQ(ktr_ui_transition_kind(), KTR_TRANSITION_FADE_OUT);
    // Reported once the 0.35 s fade-out has run (21 steps), then a fade-in.
    int steps = 0;
    int choice = -1;
    while (choice < 0 && steps < 60) {
        ++steps;
        choice = run_until_choice(1);
    }
    EXPECT_EQ(choice, KTR_TITLE_SETTINGS);
    EXPECT_GE(steps, 20);
    EXPECT_LE(steps, 22);
    EXPECT_EQ(ktr_ui_transition_kind(), KTR_TRANSITION_FADE_IN);
    EXPECT_EQ(run_until_choice(30), -1) << "the choice is reported in one step only";
}

TEST_F(TitleMenu, EscapeChoosesQuit) {
    type({ALLEGRO_KEY_ESCAPE});
    EXPECT_EQ(run_until_choice(), KTR_TITLE_QUIT);
    EXPECT_EQ(ktr_ui_menu_title_selection(), KTR_TITLE_QUIT);
}

TEST_F(TitleMenu, EnterOnTheFirstButtonStartsANewGame) {
    type({ALLEGRO_KEY_PAD_ENTER});
    EXPECT_EQ(run_until_choice(), KTR_TITLE_NEW_GAME);
}

TEST_F(TitleMenu, AClickDuringTheEntryStillActivates) {
    // The pointer arrives over "Join Server" (at y 176) and clicks at once,
    // while the buttons are still sliding in.
    poll(200, 120);
    ktr_ui_menu_title_tick();
    poll(200, 180);
    ktr_ui_menu_title_tick();
    EXPECT_EQ(ktr_ui_menu_title_selection(), KTR_TITLE_JOIN) << "moving onto a button focuses it";
    poll(200, 180, true);
    ktr_ui_menu_title_tick();
    EXPECT_EQ(run_until_choice(), KTR_TITLE_JOIN);
}

TEST_F(TitleMenu, TestCardLeavesOnAnyKey) {
    ktr_ui_menu_title_show_test_card();
    EXPECT_TRUE(ktr_ui_menu_title_test_card_shown());
    type({ALLEGRO_KEY_ESCAPE});  // leaves the card; it does not quit
    EXPECT_EQ(run_until_choice(30), -1);
    EXPECT_FALSE(ktr_ui_menu_title_test_card_shown());
}

// --- settings screen ----------------------------------------------------------

ALLEGRO_EVENT key_down(int code) {
    ALLEGRO_EVENT e{};
    e.type = ALLEGRO_EVENT_KEY_DOWN;
    e.keyboard.keycode = code;
    return e;
}

class SettingsScreen : public testing::Test {
protected:
    void SetUp() override {
        ktr_input_menu_key_flush();
        ktr_input_action_load_defaults();
        ktr_input_action_set_binding(KTR_ACTION_CHAT, 0);
        ktr_settings_defaults(&start_);
        ktr_ui_settings_screen_init(&start_);
    }
    // Types the keys and runs one step; the tick's result.
    static int step(std::initializer_list<int> keys = {}) {
        type(keys);
        poll();
        return ktr_ui_settings_screen_tick();
    }
    static const ktr_settings_t& copy() { return *ktr_ui_settings_screen_get(); }
    static void go_to_tab(int tab) {
        while (ktr_ui_settings_screen_tab() != tab) step({ALLEGRO_KEY_TAB});
    }
    ktr_settings_t start_;
};

TEST_F(SettingsScreen, ResolutionCyclesThroughItsList) {
    struct Case {
        int w, h, key, want_w, want_h;
    };
    const Case cases[] = {
        {1920, 1080, ALLEGRO_KEY_RIGHT, 1280, 720}, {1920, 1080, ALLEGRO_KEY_LEFT, 3840, 2160},
        {3840, 2160, ALLEGRO_KEY_RIGHT, 1920, 1080}, {960, 540, ALLEGRO_KEY_LEFT, 1280, 720},
        {1000, 700, ALLEGRO_KEY_RIGHT, 960, 540},  // not in the list: from the last index chosen (1)
    };
    for (const Case& c : cases) {
        start_.res_w = c.w;
        start_.res_h = c.h;
        ktr_ui_settings_screen_init(&start_);
        step({c.key});
        EXPECT_EQ(copy().res_w, c.want_w) << c.w << "x" << c.h;
        EXPECT_EQ(copy().res_h, c.want_h);
    }
    // Right wins when both arrive in one step.
    step({ALLEGRO_KEY_LEFT, ALLEGRO_KEY_RIGHT});
    EXPECT_EQ(copy().res_w, 3840);
}

TEST_F(SettingsScreen, ToggleRowsAndColourVision) {
    step({ALLEGRO_KEY_DOWN, ALLEGRO_KEY_ENTER});
    EXPECT_FALSE(copy().fullscreen);
    step({ALLEGRO_KEY_DOWN, ALLEGRO_KEY_SPACE});
    EXPECT_FALSE(copy().vsync);
    step({ALLEGRO_KEY_DOWN, ALLEGRO_KEY_LEFT});
    EXPECT_STREQ(copy().colorblind, "tritanopia");  // before "none"
    step({ALLEGRO_KEY_RIGHT});
    EXPECT_STREQ(copy().colorblind, "none");  // after "tritanopia"
    step({ALLEGRO_KEY_RIGHT});
    EXPECT_STREQ(copy().colorblind, "deuteranopia");
    step({ALLEGRO_KEY_DOWN});
    EXPECT_EQ(ktr_ui_settings_screen_row(), 0) << "rows wrap";
    std::strcpy(start_.colorblind, "sepia");  // unknown names count as "none"
    ktr_ui_settings_screen_init(&start_);
    step({ALLEGRO_KEY_UP, ALLEGRO_KEY_RIGHT});
    EXPECT_STREQ(copy().colorblind, "deuteranopia");
}

TEST_F(SettingsScreen, VolumesStepAndClampAndReachTheSoundSide) {
    start_.vol_master = 1.98f;
    start_.vol_music = 0.02f;
    ktr_ui_settings_screen_init(&start_);
    go_to_tab(KTR_SETTINGS_TAB_AUDIO);
    step({ALLEGRO_KEY_RIGHT});
    EXPECT_FLOAT_EQ(copy().vol_master, 2.0f);
    step({ALLEGRO_KEY_DOWN, ALLEGRO_KEY_LEFT});
    EXPECT_FLOAT_EQ(copy().vol_music, 0.0f);
    EXPECT_FLOAT_EQ(ktr_ui_menu_audio_state()->music_gain, 0.0f);
    step({ALLEGRO_KEY_DOWN, ALLEGRO_KEY_LEFT});
    EXPECT_FLOAT_EQ(copy().vol_sfx, 0.95f);
    EXPECT_FLOAT_EQ(ktr_ui_menu_audio_state()->sfx_gain, 0.95f);
    step({ALLEGRO_KEY_LEFT, ALLEGRO_KEY_RIGHT});  // both cancel out
    EXPECT_FLOAT_EQ(copy().vol_sfx, 0.95f);
    // Twenty presses down from 1.00 land on 0.00 exactly, not on a drifted float.
    for (int i = 0; i < 20; ++i) step({ALLEGRO_KEY_LEFT});
    EXPECT_EQ(copy().vol_sfx, 0.0f);
    for (int i = 0; i < 3; ++i) step({ALLEGRO_KEY_DOWN});
    EXPECT_EQ(ktr_ui_settings_screen_row(), 5);
    step({ALLEGRO_KEY_SPACE});
    EXPECT_FALSE(copy().push_to_talk);
}

TEST_F(SettingsScreen, ControlsScrollAndTheLastRow) {
    go_to_tab(KTR_SETTINGS_TAB_CONTROLS);
    for (int i = 0; i < 16; ++i) step({ALLEGRO_KEY_DOWN});
    EXPECT_EQ(ktr_ui_settings_screen_row(), 16);
    EXPECT_EQ(ktr_ui_settings_screen_scroll(), 2);
    step({ALLEGRO_KEY_DOWN});
    EXPECT_EQ(ktr_ui_settings_screen_row(), 17);
    EXPECT_EQ(ktr_ui_settings_screen_scroll(), 3);
    step({ALLEGRO_KEY_DOWN});
    EXPECT_EQ(ktr_ui_settings_screen_row(), 17);
    step({ALLEGRO_KEY_TAB});
    EXPECT_EQ(ktr_ui_settings_screen_tab(), KTR_SETTINGS_TAB_VOICE);
    EXPECT_EQ(ktr_ui_settings_screen_row(), 0);
}

TEST_F(SettingsScreen, PickerBindsSwapsRefusesAndCancels) {
    go_to_tab(KTR_SETTINGS_TAB_CONTROLS);
    step({ALLEGRO_KEY_ENTER});
    ASSERT_TRUE(ktr_keybind_picker_is_active());
    // Keys typed while it waits go nowhere; modifiers are not taken.
    step({ALLEGRO_KEY_TAB, ALLEGRO_KEY_ESCAPE});
    EXPECT_EQ(ktr_ui_settings_screen_tab(), KTR_SETTINGS_TAB_CONTROLS);
    for (int code : {ALLEGRO_KEY_LSHIFT, ALLEGRO_KEY_CAPSLOCK, ALLEGRO_KEY_ALTGR}) {
        ALLEGRO_EVENT e = key_down(code);
        ktr_keybind_picker_handle_event(&e);
        EXPECT_TRUE(ktr_keybind_picker_is_active()) << code;
    }
    // A keypad key has no name in the settings file: refused, with a word.
    ALLEGRO_EVENT pad = key_down(ALLEGRO_KEY_PAD_5);
    ktr_keybind_picker_handle_event(&pad);
    EXPECT_TRUE(ktr_keybind_picker_is_active());
    EXPECT_NE(std::strstr(ktr_ui_settings_screen_notice(), "cannot be saved"), nullptr);
    // S belongs to Move Down: the two swap, and the screen says so.
    ALLEGRO_EVENT s = key_down(ALLEGRO_KEY_S);
    ktr_keybind_picker_handle_event(&s);
    EXPECT_FALSE(ktr_keybind_picker_is_active());
    EXPECT_EQ(ktr_input_action_get_binding(KTR_ACTION_MOVE_UP), ALLEGRO_KEY_S);
    EXPECT_EQ(ktr_input_action_get_binding(KTR_ACTION_MOVE_DOWN), ALLEGRO_KEY_W);
    EXPECT_STREQ(ktr_ui_settings_screen_notice(), "Move Down now on W (was S)");
    // The character of the key just taken arrives in the queue too: swallowed.
    EXPECT_EQ(step({ALLEGRO_KEY_S}), 0);
    step();
    EXPECT_EQ(copy().bindings[KTR_ACTION_MOVE_UP], ALLEGRO_KEY_S);
    EXPECT_EQ(copy().bindings[KTR_ACTION_MOVE_DOWN], ALLEGRO_KEY_W);

    // Escape cancels the picker only; the screen stays.
    step({ALLEGRO_KEY_DOWN});
    step({ALLEGRO_KEY_DOWN});
    step({ALLEGRO_KEY_ENTER});
    ASSERT_TRUE(ktr_keybind_picker_is_active());
    ALLEGRO_EVENT esc = key_down(ALLEGRO_KEY_ESCAPE);
    ktr_keybind_picker_handle_event(&esc);
    EXPECT_FALSE(ktr_keybind_picker_is_active());
    EXPECT_EQ(step({ALLEGRO_KEY_ESCAPE}), 0) << "the Escape that closed the picker does not leave the screen";
    EXPECT_EQ(ktr_input_action_get_binding(KTR_ACTION_MOVE_LEFT), ALLEGRO_KEY_A);
    // A key nobody holds leaves the old one free.
    step({ALLEGRO_KEY_ENTER});
    ALLEGRO_EVENT k = key_down(ALLEGRO_KEY_K);
    ktr_keybind_picker_handle_event(&k);
    step();
    step();
    EXPECT_EQ(copy().bindings[KTR_ACTION_MOVE_LEFT], ALLEGRO_KEY_K);
    for (int slot = 0; slot < KTR_ACTION_COUNT; ++slot)
        if (slot != KTR_ACTION_MOVE_LEFT) {
            EXPECT_NE(copy().bindings[static_cast<size_t>(slot)], ALLEGRO_KEY_A);
        }

    // Escape leaves with the copy; the input layer keeps its bindings.
    EXPECT_EQ(step({ALLEGRO_KEY_ESCAPE}), 1);
    EXPECT_EQ(ktr_input_action_get_binding(KTR_ACTION_MOVE_LEFT), ALLEGRO_KEY_K);
}

TEST_F(SettingsScreen, VoiceTabFocusMovesWithUpAndDownAndItsValuesAreSaved) {
    go_to_tab(KTR_SETTINGS_TAB_VOICE);
    EXPECT_EQ(ktr_ui_menu_settings_voice_focus(), 0);
    step({ALLEGRO_KEY_SPACE});
    EXPECT_TRUE(copy().voice_open_mic);
    EXPECT_TRUE(ktr_ui_menu_audio_state()->voice_open_mic);
    step({ALLEGRO_KEY_DOWN, ALLEGRO_KEY_RIGHT});
    EXPECT_EQ(ktr_ui_menu_settings_voice_focus(), 1);
    EXPECT_FLOAT_EQ(copy().voice_mic_gain, 1.05f);
    step({ALLEGRO_KEY_DOWN, ALLEGRO_KEY_LEFT});
    EXPECT_FLOAT_EQ(copy().voice_output_gain, 0.95f);
    step({ALLEGRO_KEY_DOWN});
    EXPECT_EQ(ktr_ui_menu_settings_voice_focus(), 0);
    step({ALLEGRO_KEY_UP});
    EXPECT_EQ(ktr_ui_menu_settings_voice_focus(), 2);
    EXPECT_FLOAT_EQ(ktr_ui_menu_audio_state()->voice_output_gain, 0.95f);
    EXPECT_EQ(step({ALLEGRO_KEY_ESCAPE}), 1);
    EXPECT_TRUE(copy().voice_open_mic);
    EXPECT_FALSE(ktr_settings_same(&copy(), &start_));
}

}  // namespace
