// The real game, started as a player starts it, under a private Xvfb: keys are
// pressed with xdotool and the picture is read back from screenshots.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>
#include <string>

#include "base/asset_path.h"
#include "game.h"
#include "process.h"
#include "render/palette.h"
#include "screens.h"
#include "xvfb.h"

namespace {

const std::string kGame = KTR_GAME_BINARY;

using ktr_test::is_title_menu;
using ktr_test::palette_colour;

// The palette test card (--test-card) at a given window scale: every palette entry in a
// 16 x 16 grid of 30 x 16 cells starting at internal y 7.
int test_card_mismatches(const ktr_test::Image& img, int scale) {
    if (img.width < 480 * scale || img.height < 270 * scale) return 256;
    int bad = 0;
    // Entries 248..255 are the title glow, which pulses: not a fixed colour.
    for (int i = 0; i < 248; ++i) {
        const int x = ((i % 16) * 30 + 15) * scale;
        const int y = (7 + (i / 16) * 16 + 8) * scale;
        bad += !(img.at(x, y) == palette_colour(i));
    }
    return bad;
}

bool is_test_card(const ktr_test::Image& img) { return test_card_mismatches(img, 2) == 0; }

using ktr_test::screen_shows_text;

bool shows_pause(const ktr_test::Image& img) { return screen_shows_text(img, 2, "PAUSED", 10); }

// Escape opens the pause menu; its last row asks once more; Y leaves.
void leave_run(ktr_test::GameSession& game, const std::string& name) {
    ASSERT_TRUE(game.key("Escape"));
    ASSERT_TRUE(shows_pause(game.screenshot_until(name + "_pause", shows_pause))) << "no pause menu";
    ASSERT_TRUE(game.key("Up"));
    ASSERT_TRUE(game.key("Return"));
    game.screenshot_until(name + "_question",
                          [](const ktr_test::Image& i) { return screen_shows_text(i, 2, "Leave this run?", 4); });
    ASSERT_TRUE(game.key("y"));
}

TEST(GameCommandLine, HelpBogusAndMalformedWindowSize) {
    const auto help = ktr_test::run({kGame, "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.err.find("Usage: "), 0u) << help.err;
    const auto bogus = ktr_test::run({kGame, "--bogus"});
    EXPECT_EQ(bogus.exit_code, 2);
    EXPECT_EQ(bogus.err, help.err);
    const auto zero = ktr_test::run({kGame, "--windowed=0x540"});
    EXPECT_EQ(zero.exit_code, 2);
    EXPECT_EQ(zero.err, "[main] invalid --windowed= value '0x540' (expected WxH)\n");
}

TEST(GameStartup, MissingAssetTreeEndsWithStatus1) {
    // The game looks for "assets" beside its executable: run a copy that has none.
    const std::string dir = ktr_test::make_temp_dir("noassets");
    const std::string copy = dir + "/kestrune";
    ASSERT_EQ(ktr_test::run({"cp", kGame, copy}).exit_code, 0);
    // It then tries to download them; nothing answers at this address.
    const std::string manifest = "https://127.0.0.1:1/manifest.json";
    const auto r = ktr_test::run({copy, "--windowed=960x540", "--asset-manifest=" + manifest},
                                 {ktr_test::xvfb_display_env(), "XDG_DATA_HOME=" + dir + "/data"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("[bootstrap] no asset tree at " + dir + "/assets"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[bootstrap] cannot reach " + manifest), std::string::npos) << r.err;
    ktr_test::remove_tree(dir);
}

// A tree that lost a zone's map is caught before any window opens, not when
// a run first needs it.
TEST(GameStartup, AMissingZoneMapEndsWithStatus1) {
    const std::string dir = ktr_test::make_temp_dir("nomap");
    const std::string copy = dir + "/kestrune";
    ASSERT_EQ(ktr_test::run({"cp", kGame, copy}).exit_code, 0);
    ASSERT_EQ(ktr_test::run({"cp", "-r", KTR_BUILD_DIR "/assets", dir + "/assets"}).exit_code, 0);
    ASSERT_EQ(::unlink((dir + "/assets/maps/prison.kmap").c_str()), 0);
    const auto r = ktr_test::run({copy, "--windowed=960x540"},
                                 {ktr_test::xvfb_display_env(), "XDG_DATA_HOME=" + dir + "/data"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("[bootstrap] the asset tree at " + dir + "/assets has no readable maps/prison.kmap"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("[main] windowed mode"), std::string::npos) << "no window opened";
    ktr_test::remove_tree(dir);
}

TEST(GameWindow, TitleEnterEscapeWithRealKeys) {
    ktr_test::GameSession game(kGame, {"--windowed=960x540"}, {}, "", ktr_test::kVeteranSettings);
    ASSERT_TRUE(game.wait_for_window()) << game.stop();

    const auto title = game.screenshot_until("title", [](const ktr_test::Image& i) { return is_title_menu(i); });
    EXPECT_TRUE(is_title_menu(title)) << "the game opens on the title menu";

    // Enter on "New Game" starts a run: the title goes away.
    ASSERT_TRUE(game.key("Return"));
    const auto in_game = game.screenshot_until("in_game", [](const ktr_test::Image& i) { return ktr_test::shows_run(i); });
    EXPECT_TRUE(ktr_test::shows_run(in_game));
    EXPECT_FALSE(is_title_menu(in_game));

    // Escape pauses; the pause menu leaves the run for the title.
    leave_run(game, "title");
    const auto back = game.screenshot_until("title_again", [](const ktr_test::Image& i) { return is_title_menu(i); });
    EXPECT_TRUE(is_title_menu(back));
    EXPECT_TRUE(game.running());

    const std::string err = game.stop();
    EXPECT_NE(err.find("[main] windowed mode: 960x540 (internal 480x270)\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[render] active mode: shader\n"), std::string::npos) << err;
}

// A run played with real keys and recorded plays back, without a window, to
// the same world; a damaged recording is refused.
TEST(GameReplay, ARecordedRunPlaysBackToTheSameWorld) {
    const std::string dir = ktr_test::make_temp_dir("replay");
    const std::string file = dir + "/run.ktrreplay";
    {
        ktr_test::GameSession game(kGame, {"--windowed=960x540", "--record=" + file}, {}, "",
                                   ktr_test::kVeteranSettings);
        ASSERT_TRUE(game.wait_for_window()) << game.stop();
        game.screenshot_until("replay_title", is_test_card);
        ASSERT_TRUE(game.key("Return"));
        game.screenshot_until("replay_in_game", [](const ktr_test::Image& i) { return !is_test_card(i); });
        game.hold_key("s", 700);
        game.key("e");
        game.hold_keys({"Shift_L", "d"}, 600);
        game.key("space");
        game.hold_key("a", 400);
        leave_run(game, "replay");
        game.screenshot_until("replay_title_again", is_test_card);
        const std::string err = game.stop();
        EXPECT_NE(err.find("[app_state] recording this run to " + file), std::string::npos) << err;
        EXPECT_NE(err.find("steps; the world ended on checksum"), std::string::npos) << err;
    }
    const auto played = ktr_test::run({kGame, "--replay=" + file});
    EXPECT_EQ(played.exit_code, 0) << played.out << played.err;
    EXPECT_NE(played.out.find("(as recorded)"), std::string::npos) << played.out;

    // The same file with its last byte changed no longer ends as recorded.
    std::FILE* f = std::fopen(file.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, -1, SEEK_END);
    const int last = std::fgetc(f);
    std::fseek(f, -1, SEEK_END);
    std::fputc(last ^ 0xFF, f);
    std::fclose(f);
    const auto changed = ktr_test::run({kGame, "--replay=" + file});
    EXPECT_EQ(changed.exit_code, 1);
    EXPECT_NE(changed.out.find("DIFFERS"), std::string::npos) << changed.out;
    // And a file that is not a recording at all is refused in one line.
    const auto refused = ktr_test::run({kGame, "--replay=" + kGame});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("[replay] " + kGame + ": "), std::string::npos) << refused.err;
    ktr_test::remove_tree(dir);
}

TEST(GameWindow, ShaderAndSoftwarePresentersShowTheSamePicture) {
    ktr_test::Image pictures[2];
    const char* renderers[2] = {"--renderer=shader", "--renderer=software"};
    for (int i = 0; i < 2; ++i) {
        ktr_test::GameSession game(kGame, {"--windowed=960x540", "--test-card", renderers[i]});
        ASSERT_TRUE(game.wait_for_window()) << game.stop();
        pictures[i] = game.screenshot_until(std::string("presenter_") + (i ? "software" : "shader"), is_test_card);
        const std::string err = game.stop();
        EXPECT_NE(err.find(i ? "[render] active mode: software" : "[render] active mode: shader"), std::string::npos);
    }
    ASSERT_EQ(pictures[0].width, pictures[1].width);
    ASSERT_EQ(pictures[0].height, pictures[1].height);
    int differing = 0;
    // Everything but the glowing cells of entries 248..255 (bottom right).
    for (int y = 0; y < 540; ++y)
        for (int x = 0; x < 960; ++x)
            if (!(x >= 480 && y >= (7 + 15 * 16) * 2 && y < (7 + 16 * 16) * 2))
                differing += !(pictures[0].at(x, y) == pictures[1].at(x, y));
    EXPECT_EQ(differing, 0);
}

TEST(GameWindow, FullScreenStartsOnAStockAllegro) {
    // No --windowed: the full-screen window takes the whole 1280 x 720 screen.
    ktr_test::GameSession game(kGame, {"--test-card"});
    ASSERT_TRUE(game.wait_for_window()) << game.stop();
    // 1280 x 720 is not a whole multiple of 480 x 270; sample cell centres at
    // the stretched positions instead.
    const auto shot = game.screenshot_until("fullscreen", [](const ktr_test::Image& img) {
        if (img.width != 1280 || img.height != 720) return false;
        for (int i : {2, 14, 128, 239, 240}) {  // not 248..255: the title glow moves them
            const int x = ((i % 16) * 30 + 15) * 1280 / 480;
            const int y = (7 + (i / 16) * 16 + 8) * 720 / 270;
            if (!(img.at(x, y) == palette_colour(i))) return false;
        }
        return true;
    });
    EXPECT_EQ(shot.width, 1280);
    const std::string err = game.stop();
    EXPECT_EQ(err.find("al_create_display failed"), std::string::npos) << err;
    // Stock Allegro refuses 0 x 0; the game then asks for the monitor's size.
    EXPECT_NE(err.find("[main] full-screen window of 0x0 refused; asking for the monitor's 1280x720\n"),
              std::string::npos)
        << err;
}

TEST(GameWindow, PlainWindowedFitsTheDesktop) {
    // On the 1280 x 720 test screen, 90 % fits 2 x 480 x 270.
    ktr_test::GameSession game(kGame, {"--windowed", "--test-card"});
    ASSERT_TRUE(game.wait_for_window()) << game.stop();
    game.screenshot_until("windowed_auto", is_test_card);
    const std::string err = game.stop();
    EXPECT_NE(err.find("[main] windowed mode: 960x540 (internal 480x270)\n"), std::string::npos) << err;
}

}  // namespace

// How far the picture scrolled between two screenshots: the (dx, dy) in window
// pixels for which the picture after, shifted back, lines up with the one
// before over most of a band around the middle (the player, who stays near
// the centre, is left out). Pixels are compared by their edges (whether a
// pixel differs from its neighbour two pixels right and down), because the
// day-night palette may have moved every colour in between.
bool find_scroll(const ktr_test::Image& before, const ktr_test::Image& after, int* out_dx, int* out_dy) {
    auto edge = [](const ktr_test::Image& img, int x, int y) {
        return (img.at(x, y) == img.at(x + 2, y) ? 0 : 1) | (img.at(x, y) == img.at(x, y + 2) ? 0 : 2);
    };
    int best = 0, best_dx = 0, best_dy = 0, samples = 0;
    for (int dy = -160; dy <= 160; dy += 2) {
        for (int dx = -320; dx <= 320; dx += 2) {
            int same = 0, n = 0, edges = 0;
            for (int y = 100; y < 440; y += 6) {
                for (int x = 300; x < 660; x += 6) {
                    if (x > 430 && x < 530 && y > 220 && y < 320) continue;  // the player
                    const int sx = x + dx, sy = y + dy;
                    if (sx < 0 || sy < 0 || sx + 2 >= 960 || sy + 2 >= 540) continue;
                    const int e = edge(after, x, y);
                    ++n;
                    edges += e != 0;
                    same += e == edge(before, sx, sy);
                }
            }
            if (n > 200 && edges > n / 10 && same * 1000 / n > best) {
                best = same * 1000 / n;
                best_dx = dx;
                best_dy = dy;
                samples = n;
            }
        }
    }
    *out_dx = best_dx;
    *out_dy = best_dy;
    return samples > 0 && best >= 850;
}

TEST(GameWorld, WalkingThroughThePrisonMovesTheCamera) {
    ktr_test::GameSession game(kGame, {"--windowed=960x540"}, {}, "", ktr_test::kVeteranSettings);
    ASSERT_TRUE(game.wait_for_window()) << game.stop();
    game.screenshot_until("prison_title", [](const ktr_test::Image& i) { return is_title_menu(i); });
    ASSERT_TRUE(game.key("Return"));
    // Let the title fade out, the run fade in and the camera settle on the spawn.
    game.screenshot_until("prison_start_wait", [](const ktr_test::Image& i) { return ktr_test::shows_run(i); });
    usleep(700 * 1000);
    const auto start = game.screenshot("prison_start");

    // Every run starts locked in a cell: step to the cell door, open it with
    // E, walk out into the corridor and along it.
    ASSERT_TRUE(game.hold_key("s", 300));
    ASSERT_TRUE(game.key("e"));
    int dx = 0, dy = 0;
    bool scrolled = false;
    ktr_test::Image moved;
    // Walk down out of the cell, then sprint (Shift) along the corridor.
    const std::vector<std::vector<std::string>> walk = {
        {"s"}, {"shift", "d"}, {"shift", "d"}, {"shift", "a"}, {"shift", "a"}, {"shift", "a"}};
    int attempt = 0;
    for (const auto& keys : walk) {
        ASSERT_TRUE(game.hold_keys(keys, 1000));
        usleep(900 * 1000);
        moved = game.screenshot("prison_walk_" + std::to_string(attempt++));
        if (find_scroll(start, moved, &dx, &dy) && (dx != 0 || dy != 0)) {
            scrolled = true;
            break;
        }
    }
    EXPECT_TRUE(scrolled) << "the view never scrolled: the camera did not follow the player";
    std::printf("view scrolled by (%d, %d) window pixels\n", dx, dy);
    // The world is drawn: many colours across the frame, not a flat fill.
    std::vector<ktr_test::Rgba> seen;
    for (int y = 40; y < 500; y += 23)
        for (int x = 0; x < 960; x += 29)
            if (std::find(seen.begin(), seen.end(), moved.at(x, y)) == seen.end()) seen.push_back(moved.at(x, y));
    EXPECT_GT(seen.size(), 12u);
    EXPECT_TRUE(game.running());
    const std::string err = game.stop();
    EXPECT_EQ(err.find("failed to load"), std::string::npos) << err;
}

double mean_brightness(const ktr_test::Image& img) {
    double sum = 0;
    int n = 0;
    for (int y = 60; y < 460; y += 4)
        for (int x = 0; x < 960; x += 4) {
            const auto p = img.at(x, y);
            sum += 0.3 * p.r + 0.59 * p.g + 0.11 * p.b;
            ++n;
        }
    return sum / n;
}

TEST(GameWorld, NightFallsAndLiftsWithN) {
    ktr_test::GameSession game(kGame, {"--windowed=960x540"}, {}, "", ktr_test::kVeteranSettings);
    ASSERT_TRUE(game.wait_for_window()) << game.stop();
    game.screenshot_until("daynight_title", [](const ktr_test::Image& i) { return is_title_menu(i); });
    ASSERT_TRUE(game.key("Return"));
    game.screenshot_until("daynight_wait", [](const ktr_test::Image& i) { return ktr_test::shows_run(i); });
    usleep(500 * 1000);  // the rest of the run's fade-in
    // The run begins at the turn of the day; N jumps to the evening, then to
    // the next morning.
    ASSERT_TRUE(game.key("n"));
    usleep(500 * 1000);
    const auto night = game.screenshot("prison_night");
    ASSERT_TRUE(game.key("n"));
    usleep(500 * 1000);
    const auto day = game.screenshot("prison_day");
    const double dark = mean_brightness(night), light = mean_brightness(day);
    std::printf("mean brightness: night %.1f, day %.1f\n", dark, light);
    EXPECT_LT(dark, light * 0.75);
    // The same scene, only recoloured: the picture's edges stay where they were.
    int dx = 0, dy = 0;
    EXPECT_TRUE(find_scroll(day, night, &dx, &dy));
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
    game.stop();
}

namespace {

// The internal pixels of two screenshots that differ, outside a rectangle.
int differences_outside(const ktr_test::Image& a, const ktr_test::Image& b, int x0, int y0, int w, int h) {
    int n = 0;
    for (int y = 0; y < 270; ++y)
        for (int x = 0; x < 480; ++x) {
            if (x >= x0 && x < x0 + w && y >= y0 && y < y0 + h) continue;
            n += !(ktr_test::internal_at(a, 2, x, y) == ktr_test::internal_at(b, 2, x, y));
        }
    return n;
}

// Internal pixels of palette entry `index` in a rectangle.
int count_index(const ktr_test::Image& img, int index, int x0, int y0, int w, int h) {
    int n = 0;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) n += ktr_test::shows_index(img, 2, x, y, index);
    return n;
}

}  // namespace

// M shows the zone map: the part of the prison seen so far with its named
// places, the player's blinking marker, the unseen rest dark; the pause menu
// holds the world still (a second later the picture is the same but for the
// menu), and its last row leaves after asking.
TEST(GameWorld, TheMapAndThePauseMenuWithRealKeys) {
    ktr_test::GameSession game(kGame, {"--windowed=960x540"}, {}, "", ktr_test::kVeteranSettings);
    ASSERT_TRUE(game.wait_for_window()) << game.stop();
    game.screenshot_until("map_title", [](const ktr_test::Image& i) { return is_title_menu(i); });
    ASSERT_TRUE(game.key("Return"));
    game.screenshot_until("map_run", [](const ktr_test::Image& i) { return ktr_test::shows_run(i); });

    ASSERT_TRUE(game.key("m"));
    // The map fills the frame between the title row and the key row.
    auto shows_map = [](const ktr_test::Image& i) {
        return screen_shows_text(i, 2, "Kestrune State Penitentiary", 10) &&
               screen_shows_text(i, 2, "Cell block", 3) && count_index(i, 15, 8, 28, 464, 226) >= 9;
    };
    const auto map = game.screenshot_until("zone_map", shows_map);
    EXPECT_TRUE(screen_shows_text(map, 2, "Cell block", 3)) << "a place the player has seen is named";
    EXPECT_FALSE(screen_shows_text(map, 2, "Service yard", 3)) << "the far side of the prison is not seen yet";
    EXPECT_GE(count_index(map, 15, 8, 28, 464, 226), 9) << "the player's marker";
    EXPECT_TRUE(screen_shows_text(map, 2, "[M] Close", 3));
    // The unseen bottom of the map is the backdrop; the seen cell block is not.
    EXPECT_GT(count_index(map, 9, 100, 180, 280, 40), 280 * 40 * 9 / 10);
    ASSERT_TRUE(game.key("m"));
    game.screenshot_until("zone_map_closed", [](const ktr_test::Image& i) {
        return ktr_test::shows_run(i) && !screen_shows_text(i, 2, "[M] Close", 3);
    });

    ASSERT_TRUE(game.key("Escape"));
    const auto first = game.screenshot_until("pause_first", shows_pause);
    ASSERT_TRUE(shows_pause(first));
    usleep(1000 * 1000);
    const auto second = game.screenshot("pause_second");
    // The pause panel: 200 x 88 in the middle of the frame; only it may change.
    EXPECT_EQ(differences_outside(first, second, 140, 91, 200, 88), 0) << "the world moved while paused";
    EXPECT_TRUE(screen_shows_text(second, 2, "Resume", 15) || screen_shows_text(second, 2, "Resume", 3));

    ASSERT_TRUE(game.key("Up"));
    ASSERT_TRUE(game.key("Return"));
    game.screenshot_until("pause_question",
                          [](const ktr_test::Image& i) { return screen_shows_text(i, 2, "Leave this run?", 4); });
    ASSERT_TRUE(game.key("n"));
    game.screenshot_until("pause_kept", [](const ktr_test::Image& i) {
        return shows_pause(i) && !screen_shows_text(i, 2, "Leave this run?", 4);
    });
    // "Leave run" is still chosen: Enter asks again, Y leaves.
    ASSERT_TRUE(game.key("Return"));
    game.screenshot_until("pause_question_again",
                          [](const ktr_test::Image& i) { return screen_shows_text(i, 2, "Leave this run?", 4); });
    ASSERT_TRUE(game.key("y"));
    game.screenshot_until("map_title_again", [](const ktr_test::Image& i) { return is_title_menu(i); });
    EXPECT_TRUE(game.running());
    game.stop();
}
