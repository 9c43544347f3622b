// The front door with real key presses: the title menu, the settings screens
// and their key binding, a binding that survives a restart, quitting, the
// palette test card, and pictures of every screen at 960 x 540 and 1920 x 1080.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "game.h"
#include "process.h"
#include "screens.h"
#include "xvfb.h"

namespace {

using ktr_test::GameSession;
using ktr_test::Image;
using ktr_test::is_title_menu;
using ktr_test::screen_shows_text;
using ktr_test::shows_index;

const std::string kGame = KTR_GAME_BINARY;

// Settings screen layout: tab labels from x 8 at y 14, the current one on a
// bar of entry 8; the content panel at (4, 27, 472, 230) filled with 240.
constexpr int kTabX[4] = {8, 72, 136, 224};

bool settings_tab_shown(const Image& img, int scale, int tab) {
    return shows_index(img, scale, kTabX[tab] - 1, 12, 8) && shows_index(img, scale, 300, 240, 240) &&
           shows_index(img, scale, 1, 100, 0);
}

// The key-binding picker's panel at (80, 104): its left edge reads 9, 3, 5.
bool picker_shown(const Image& img, int scale) {
    return shows_index(img, scale, 80, 130, 9) && shows_index(img, scale, 81, 130, 3) &&
           shows_index(img, scale, 82, 130, 5);
}

// Whole-number scaling: every scale x scale block of the window is one colour.
int blurred_blocks(const Image& img, int scale) {
    int bad = 0;
    for (int by = 0; by + scale <= img.height; by += scale)
        for (int bx = 0; bx + scale <= img.width; bx += scale) {
            const auto c = img.at(bx, by);
            bool same = true;
            for (int y = by; y < by + scale && same; ++y)
                for (int x = bx; x < bx + scale && same; ++x) same = img.at(x, y) == c;
            bad += !same;
        }
    return bad;
}

// The player is the one figure in the orange jumpsuit: the centre of the
// orange pixels above the HUD, in internal pixels, or (-1, -1) when none
// shows. Orange is told by hue, since the time of day moves the palette.
struct Point {
    double x, y;
};
Point jumpsuit_centre(const Image& img, int scale) {
    double sx = 0, sy = 0;
    int n = 0;
    if (img.width < 480 * scale || img.height < 270 * scale) return {-1, -1};
    for (int y = 12; y < 240; ++y)
        for (int x = 0; x < 480; ++x) {
            const auto c = ktr_test::internal_at(img, scale, x, y);
            if (c.r >= 130 && c.r - c.g >= 60 && c.g - c.b >= 40) {
                sx += x;
                sy += y;
                ++n;
            }
        }
    if (n < 8) return {-1, -1};
    return {sx / n, sy / n};
}

// Walks through every screen of the front door at one window size, leaving a
// picture of each: title, the four tabs and the picker.
void tour_the_menus(GameSession& game, int scale, const std::string& tag) {
    const auto title = game.screenshot_until("menu_title_" + tag, [&](const Image& i) { return is_title_menu(i, scale); });
    const auto check = ktr_test::check_title(title, scale);
    EXPECT_GT(check.art, 0.97) << "the title picture";
    EXPECT_GT(check.logo, 0.97) << "the logo";
    for (int b = 0; b < 4; ++b) EXPECT_GE(check.button_ink[static_cast<size_t>(b)], 12) << "button " << b;
    EXPECT_EQ(blurred_blocks(title, scale), 0);

    ASSERT_TRUE(game.key("Down"));
    ASSERT_TRUE(game.key("Down"));
    ASSERT_TRUE(game.key("Return"));
    const char* names[4] = {"video", "audio", "controls", "voice"};
    for (int tab = 0; tab < 4; ++tab) {
        if (tab > 0) {
            ASSERT_TRUE(game.key("Tab"));
        }
        const auto shot = game.screenshot_until("menu_settings_" + std::string(names[tab]) + "_" + tag,
                                                [&](const Image& i) { return settings_tab_shown(i, scale, tab); });
        EXPECT_TRUE(settings_tab_shown(shot, scale, tab)) << names[tab];
        EXPECT_EQ(blurred_blocks(shot, scale), 0) << names[tab];
    }
    // Back round to Controls and open the picker on "Move Up".
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(game.key("Tab"));
    game.screenshot_until("menu_settings_controls_again_" + tag,
                          [&](const Image& i) { return settings_tab_shown(i, scale, 2); });
    ASSERT_TRUE(game.key("Return"));
    const auto picker = game.screenshot_until("menu_picker_" + tag, [&](const Image& i) { return picker_shown(i, scale); });
    EXPECT_TRUE(picker_shown(picker, scale));
    // Escape closes only the picker; a second Escape leaves the screen.
    ASSERT_TRUE(game.key("Escape"));
    const auto closed = game.screenshot_until("menu_picker_closed_" + tag, [&](const Image& i) {
        return !picker_shown(i, scale) && settings_tab_shown(i, scale, 2);
    });
    EXPECT_TRUE(settings_tab_shown(closed, scale, 2));
    ASSERT_TRUE(game.key("Escape"));
    game.screenshot_until("menu_title_again_" + tag, [&](const Image& i) { return is_title_menu(i, scale); });
}

TEST(FrontDoor, EveryScreenAt960x540) {
    GameSession game(kGame, {"--windowed=960x540"});
    ASSERT_TRUE(game.wait_for_window()) << game.stop();
    tour_the_menus(game, 2, "960");
    // Leaving without a change writes no settings file.
    EXPECT_EQ(ktr_test::read_text_file(game.data_dir() + "/data/kestrune/settings.toml"), "");
    EXPECT_TRUE(game.running());
    game.stop();
}

TEST(FrontDoor, EveryScreenAt1920x1080) {
    const std::string display = ktr_test::xvfb_display_sized(1920, 1080);
    ASSERT_FALSE(display.empty());
    GameSession game(kGame, {"--windowed=1920x1080"}, {}, display);
    ASSERT_TRUE(game.wait_for_window()) << game.stop();
    tour_the_menus(game, 4, "1920");
    game.stop();
}

// Arrows and Enter reach the settings; Move Up goes to I in the Controls tab;
// the screen is left and the game quit with Escape; the next start walks the
// player up on I, and no longer on W.
TEST(FrontDoor, ABindingChangedInSettingsWalksThePlayerAfterARestart) {
    const std::string dir = ktr_test::make_temp_dir("bindings");
    const std::string data = dir + "/data";
    ASSERT_EQ(ktr_test::run({"mkdir", "-p", data + "/kestrune"}).exit_code, 0);
    {
        std::FILE* f = std::fopen((data + "/kestrune/settings.toml").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(ktr_test::kVeteranSettings, f);  // past the story and the hints
        std::fclose(f);
    }
    {
        GameSession game(kGame, {"--windowed=960x540"}, {"XDG_DATA_HOME=" + data});
        ASSERT_TRUE(game.wait_for_window()) << game.stop();
        game.screenshot_until("rebind_title", [](const Image& i) { return is_title_menu(i); });
        for (const char* k : {"Down", "Down", "Return"}) ASSERT_TRUE(game.key(k));
        game.screenshot_until("rebind_video", [](const Image& i) { return settings_tab_shown(i, 2, 0); });
        for (const char* k : {"Tab", "Tab"}) ASSERT_TRUE(game.key(k));
        game.screenshot_until("rebind_controls", [](const Image& i) { return settings_tab_shown(i, 2, 2); });
        ASSERT_TRUE(game.key("Return"));
        game.screenshot_until("rebind_picker", [](const Image& i) { return picker_shown(i, 2); });
        ASSERT_TRUE(game.key("i"));
        const auto bound = game.screenshot_until("rebind_bound", [](const Image& i) { return !picker_shown(i, 2); });
        ASSERT_FALSE(picker_shown(bound, 2));
        ASSERT_TRUE(game.key("Escape"));
        game.screenshot_until("rebind_back", [](const Image& i) { return is_title_menu(i); });
        const std::string saved = ktr_test::read_text_file(data + "/kestrune/settings.toml");
        EXPECT_NE(saved.find("move_up = \"I\"\n"), std::string::npos) << saved;
        // Escape on the title chooses Quit: the game ends by itself, with status 0.
        ASSERT_TRUE(game.key("Escape"));
        EXPECT_EQ(game.wait_exit(), 0);
    }
    {
        GameSession game(kGame, {"--windowed=960x540"}, {"XDG_DATA_HOME=" + data});
        ASSERT_TRUE(game.wait_for_window()) << game.stop();
        game.screenshot_until("rebind_title2", [](const Image& i) { return is_title_menu(i); });
        ASSERT_TRUE(game.key("Return"));
        game.screenshot_until("rebind_run", [](const Image& i) { return ktr_test::shows_run(i); });
        usleep(800 * 1000);  // the fade-in and the camera settle
        const Point start = jumpsuit_centre(game.screenshot("rebind_walk_0"), 2);
        ASSERT_GE(start.x, 0) << "the player is not on screen";
        ASSERT_TRUE(game.hold_key("w", 500));
        usleep(300 * 1000);
        const Point after_w = jumpsuit_centre(game.screenshot("rebind_walk_w"), 2);
        ASSERT_TRUE(game.hold_key("i", 500));
        usleep(300 * 1000);
        const Point after_i = jumpsuit_centre(game.screenshot("rebind_walk_i"), 2);
        std::printf("player centre: start (%.1f, %.1f), after W (%.1f, %.1f), after I (%.1f, %.1f)\n", start.x, start.y,
                    after_w.x, after_w.y, after_i.x, after_i.y);
        EXPECT_LT(std::fabs(after_w.y - start.y), 1.5) << "W no longer walks";
        EXPECT_LT(after_i.y, after_w.y - 4) << "I walks the player up";
        const std::string err = game.stop();
        EXPECT_EQ(err.find("[settings]"), std::string::npos) << err;
    }
    ktr_test::remove_tree(dir);
}

// The window and presenter saved in the settings apply at the next start; a
// command-line option wins over them.
TEST(FrontDoor, SavedWindowAndPresenterApplyAtTheNextStart) {
    const std::string dir = ktr_test::make_temp_dir("window");
    ASSERT_EQ(ktr_test::run({"mkdir", "-p", dir + "/data/kestrune"}).exit_code, 0);
    {
        std::FILE* f = std::fopen((dir + "/data/kestrune/settings.toml").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("[display]\nresolution = \"960x540\"\nfullscreen = false\nrenderer = \"software\"\n", f);
        std::fclose(f);
    }
    const std::vector<std::string> env = {"XDG_DATA_HOME=" + dir + "/data"};
    {
        GameSession game(kGame, {"--test-card"}, env);
        ASSERT_TRUE(game.wait_for_window()) << game.stop();
        const std::string err = game.stop();
        EXPECT_NE(err.find("[main] windowed mode: 960x540 (internal 480x270)\n"), std::string::npos) << err;
        EXPECT_NE(err.find("[render] active mode: software\n"), std::string::npos) << err;
    }
    {
        GameSession game(kGame, {"--test-card", "--renderer=shader", "--windowed=480x270"}, env);
        ASSERT_TRUE(game.wait_for_window()) << game.stop();
        const std::string err = game.stop();
        EXPECT_NE(err.find("[main] windowed mode: 480x270 (internal 480x270)\n"), std::string::npos) << err;
        EXPECT_NE(err.find("[render] active mode: shader\n"), std::string::npos) << err;
    }
    ktr_test::remove_tree(dir);
}

TEST(FrontDoor, QuitOnTheTitleEndsWithStatus0) {
    GameSession game(kGame, {"--windowed=960x540"});
    ASSERT_TRUE(game.wait_for_window()) << game.stop();
    game.screenshot_until("quit_title", [](const Image& i) { return is_title_menu(i); });
    // Up from the first button wraps round to Quit.
    ASSERT_TRUE(game.key("Up"));
    ASSERT_TRUE(game.key("Return"));
    EXPECT_EQ(game.wait_exit(), 0);
}

TEST(FrontDoor, TestCardOnRequestAndAnyKeyLeavesIt) {
    GameSession game(kGame, {"--windowed=960x540", "--test-card"});
    ASSERT_TRUE(game.wait_for_window()) << game.stop();
    const auto card = game.screenshot_until("test_card", [](const Image& i) { return shows_index(i, 2, 15, 15, 0) &&
                                                                                      shows_index(i, 2, 465, 231, 239); });
    EXPECT_TRUE(shows_index(card, 2, 45, 15, 1));
    EXPECT_FALSE(is_title_menu(card));
    ASSERT_TRUE(game.key("space"));
    const auto title = game.screenshot_until("test_card_left", [](const Image& i) { return is_title_menu(i); });
    EXPECT_TRUE(is_title_menu(title));
    EXPECT_TRUE(game.running());
    game.stop();
}

// Join asks for a profile first (made here by its name), then offers the
// command line's server: "Connecting to ..." while nothing answers; Escape
// comes back to the title.
TEST(FrontDoor, JoinConnectsAndEscapeInTheLobbyReturns) {
    const std::string target = "127.0.0.1:" + std::to_string(ktr_test::free_udp_port());
    GameSession game(kGame, {"--windowed=960x540", "--host=" + target});
    ASSERT_TRUE(game.wait_for_window()) << game.stop();
    game.screenshot_until("join_title", [](const Image& i) { return is_title_menu(i); });
    ASSERT_TRUE(game.key("Down"));
    ASSERT_TRUE(game.key("Return"));
    game.screenshot_until("join_profiles", [](const Image& i) { return screen_shows_text(i, 2, "> [NEW PROFILE]", 228); });
    for (const char* k : {"Return", "z", "o", "e", "Return"}) ASSERT_TRUE(game.key(k));
    game.screenshot_until("join_gender", [](const Image& i) { return screen_shows_text(i, 2, "Name: zoe", 7); });
    ASSERT_TRUE(game.key("Return"));
    const auto address = game.screenshot_until(
        "join_address", [&](const Image& i) { return screen_shows_text(i, 2, target + "_", 228); });
    ASSERT_TRUE(screen_shows_text(address, 2, target + "_", 228)) << game.stop();
    ASSERT_TRUE(game.key("Return"));
    const std::string line = "Connecting to " + target + "...";
    const auto lobby =
        game.screenshot_until("join_lobby", [&](const Image& i) { return screen_shows_text(i, 2, line, 14); });
    EXPECT_TRUE(screen_shows_text(lobby, 2, line, 14));
    EXPECT_TRUE(screen_shows_text(lobby, 2, "[ESC] cancel", 2));
    ASSERT_TRUE(game.key("Escape"));
    game.screenshot_until("join_back", [](const Image& i) { return is_title_menu(i); });
    EXPECT_TRUE(game.running());
    game.stop();
}

}  // namespace
