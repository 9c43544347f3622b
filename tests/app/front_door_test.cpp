// The screen flow around the title and the settings screen, with no display:
// settings read at start-up (bindings, colour-vision palette), the title's
// choices after their fade, and the settings saved, or not, when the screen is
// left. Keys go in as the frame loop delivers them.
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>

#include "app/app_state.h"
#include "base/asset_path.h"
#include "base/data_dir.h"
#include "input/input.h"
#include "persist/settings.h"
#include "process.h"
#include "render/palette.h"
#include "render/tile.h"
#include "ui/settings_screen.h"

namespace {

constexpr float kDt = 1.0f / 60.0f;

class FrontDoor : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_image_addon());
        ASSERT_EQ(ktr_asset_path_set_root(KTR_BUILD_DIR "/assets"), 0);
        ASSERT_EQ(ktr_render_palette_init(), 0);
    }
    void SetUp() override {
        const char* old = std::getenv("XDG_DATA_HOME");
        old_xdg_ = old ? old : "";
        had_xdg_ = old != nullptr;
        dir_ = ktr_test::make_temp_dir("frontdoor");
        setenv("XDG_DATA_HOME", dir_.c_str(), 1);
        path_ = ktr_platform_settings_path();
    }
    void TearDown() override {
        ktr_app_state_shutdown();
        ktr_palette_set_variant_from_name("none");
        ktr_input_action_load_defaults();
        ktr_input_action_set_binding(KTR_ACTION_CHAT, 0);
        if (had_xdg_)
            setenv("XDG_DATA_HOME", old_xdg_.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        ktr_test::remove_tree(dir_);
    }
    void start() {
        ktr_input_action_load_defaults();
        ASSERT_EQ(ktr_app_state_init(nullptr), 0);
        ASSERT_EQ(g_screen, KTR_SCREEN_TITLE);
    }
    void write_settings(const std::string& text) {
        ASSERT_EQ(ktr_platform_ensure_data_dir(), 0);
        std::ofstream(path_) << text;
    }
    // Types the keys (as key-character events) and runs one step.
    static void step(std::initializer_list<int> keys = {}) {
        for (int k : keys) {
            ALLEGRO_EVENT e{};
            e.type = ALLEGRO_EVENT_KEY_CHAR;
            e.keyboard.keycode = k;
            ktr_app_state_handle_event(&e);
            ktr_input_handle_event(&e);
        }
        ktr_input_poll_states(ktr_keyset_t{}, ALLEGRO_MOUSE_STATE{});
        ktr_app_state_tick(kDt);
    }
    static void press_down(int key) {
        ALLEGRO_EVENT e{};
        e.type = ALLEGRO_EVENT_KEY_DOWN;
        e.keyboard.keycode = key;
        ktr_app_state_handle_event(&e);
        ktr_input_handle_event(&e);
        e.type = ALLEGRO_EVENT_KEY_CHAR;  // the same press, as a character
        ktr_app_state_handle_event(&e);
        ktr_input_handle_event(&e);
    }
    static bool run_until_screen(int screen, int steps = 60) {
        for (int i = 0; i < steps && g_screen != screen; ++i) step();
        return g_screen == screen;
    }
    void open_settings() {
        step({ALLEGRO_KEY_DOWN});
        step({ALLEGRO_KEY_DOWN});
        step({ALLEGRO_KEY_ENTER});
        ASSERT_TRUE(run_until_screen(KTR_SCREEN_SETTINGS));
        step();  // the first step of a screen flushes what was typed before
    }

    std::string dir_, path_, old_xdg_;
    bool had_xdg_ = false;
};

TEST_F(FrontDoor, SavedBindingsAndPaletteApplyAtStartUp) {
    write_settings(
        "[display]\ncolorblind = \"protanopia\"\n[controls]\nmove_up = \"I\"\nsprint = \"E\"\n"
        "[future]\nkept = yes\n");
    start();
    EXPECT_EQ(ktr_input_action_get_binding(KTR_ACTION_MOVE_UP), ALLEGRO_KEY_I);
    EXPECT_EQ(ktr_input_action_get_binding(KTR_ACTION_SPRINT), ALLEGRO_KEY_E);
    EXPECT_EQ(ktr_input_action_get_binding(KTR_ACTION_INTERACT), 0) << "E drives one action only";
    EXPECT_EQ(ktr_palette_active_variant(), KTR_PALETTE_VARIANT_PROTANOPIA);
    EXPECT_EQ(ktr_palette_blended_buffer()->base, ktr_palette_day()->base) << "the variant is what shows";
    EXPECT_EQ(g_app_settings.extra_count, 1);
}

TEST_F(FrontDoor, LeavingSettingsUnchangedWritesNothing) {
    start();
    open_settings();
    step({ALLEGRO_KEY_TAB});
    step({ALLEGRO_KEY_ESCAPE});
    EXPECT_EQ(g_screen, KTR_SCREEN_TITLE);
    EXPECT_EQ(ktr_test::read_text_file(path_), "");

    // An existing file is not rewritten either (its comments stay).
    write_settings("# mine\n[audio]\nmusic = 0.30\n");
    ktr_app_state_shutdown();
    start();
    open_settings();
    step({ALLEGRO_KEY_ESCAPE});
    EXPECT_EQ(ktr_test::read_text_file(path_), "# mine\n[audio]\nmusic = 0.30\n");
}

TEST_F(FrontDoor, ARebindAndAColourVisionChoiceAreSavedOnLeaving) {
    start();
    open_settings();
    // Video tab, Colorblind row: one to the right.
    for (int i = 0; i < 3; ++i) step({ALLEGRO_KEY_DOWN});
    step({ALLEGRO_KEY_RIGHT});
    EXPECT_EQ(ktr_palette_active_variant(), KTR_PALETTE_VARIANT_DEUTERANOPIA) << "shown while choosing";
    // Controls tab: Move Up to I, through the picker and a real key-down.
    step({ALLEGRO_KEY_TAB});
    step({ALLEGRO_KEY_TAB});
    step({ALLEGRO_KEY_ENTER});
    ASSERT_TRUE(ktr_keybind_picker_is_active());
    press_down(ALLEGRO_KEY_I);
    EXPECT_FALSE(ktr_keybind_picker_is_active());
    step();
    step();
    step({ALLEGRO_KEY_ESCAPE});
    EXPECT_EQ(g_screen, KTR_SCREEN_TITLE);
    EXPECT_EQ(ktr_palette_active_variant(), KTR_PALETTE_VARIANT_DEUTERANOPIA);
    EXPECT_EQ(ktr_input_action_get_binding(KTR_ACTION_MOVE_UP), ALLEGRO_KEY_I);
    const std::string saved = ktr_test::read_text_file(path_);
    EXPECT_NE(saved.find("colorblind = \"deuteranopia\"\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("move_up = \"I\"\n"), std::string::npos) << saved;

    // The title's Escape chooses Quit once its fade has run.
    step();
    step({ALLEGRO_KEY_ESCAPE});
    for (int i = 0; i < 30 && !ktr_app_state_quit_requested(); ++i) step();
    EXPECT_TRUE(ktr_app_state_quit_requested());
}

TEST_F(FrontDoor, EscapeWhilePickingClosesOnlyThePicker) {
    start();
    open_settings();
    step({ALLEGRO_KEY_TAB});
    step({ALLEGRO_KEY_TAB});
    step({ALLEGRO_KEY_ENTER});
    ASSERT_TRUE(ktr_keybind_picker_is_active());
    press_down(ALLEGRO_KEY_ESCAPE);
    step();
    step();
    EXPECT_FALSE(ktr_keybind_picker_is_active());
    EXPECT_EQ(g_screen, KTR_SCREEN_SETTINGS);
    EXPECT_EQ(ktr_input_action_get_binding(KTR_ACTION_MOVE_UP), ALLEGRO_KEY_W);
}

}  // namespace
