// The end of a run in the real game under a private Xvfb: a won run, made
// by the autopilot and recorded here, is watched in the window up to the
// survival screen and its place on the leaderboard, which is still there
// after a restart; Enter starts a new run. In play, the chat box's "/stats"
// shows the statistics overlay; a new player reads the story and the first
// hint. Every screen is left as a picture to look at.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/asset_path.h"
#include "game.h"
#include "process.h"
#include "screen_read.h"
#include "screens.h"
#include "sim/autopilot.h"
#include "sim/dialogue.h"
#include "sim/items.h"
#include "sim/replay.h"
#include "sim/solo.h"
#include "sim/zones.h"
#include "xvfb.h"

namespace {

const std::string kGame = KTR_GAME_BINARY;
constexpr float kStep = 1.0f / 60.0f;

using ktr_test::GameSession;
using ktr_test::Image;
using ktr_test::screen_lines;
using ktr_test::screen_shows_text;

// The careful start in the prison, then the way out.
const std::vector<ktr_autopilot_step_t> kRoute = [] {
    std::vector<ktr_autopilot_step_t> r(k_careful_prison_route.begin(), k_careful_prison_route.end());
    for (const ktr_autopilot_step_t& s : k_winning_route)
        if (s.zone != KTR_ZONE_PRISON) r.push_back(s);
    return r;
}();

struct WonRun {
    std::string name;  // the survivor's name
    int32_t score = 0;
    uint32_t steps = 0;
};

// Plays the whole game with the autopilot (the careful start in the prison,
// then the way out), zombies and hunger included, and records it; tries seeds
// until one is won. The run's name and score, or an empty name when no seed
// won.
WonRun record_won_run(const std::string& path) {
    ktr_asset_path_set_root(KTR_BUILD_DIR "/assets");
    if (ktr_item_registry_init() != 0 || ktr_dialogue_init() != 0) return {};
    for (uint64_t seed = 1; seed <= 30; ++seed) {
        auto world = std::make_unique<ktr_world_t>();
        ktr_world_init(world.get(), seed);
        ktr_replay_writer_t rec;
        if (ktr_replay_writer_open(&rec, path.c_str(), seed, kStep, world->clock, world->clock_accum) != 0) return {};
        if (ktr_solo_new_run(world.get(), seed) != 0) return {};
        ktr_world_clear_events(world.get());
        ktr_autopilot_t pilot;
        ktr_autopilot_init(&pilot, kRoute, static_cast<uint32_t>(seed));
        pilot.fight = false;  // it lives longer walking past the zombies than fighting them
        ktr_world_player_t* me = ktr_solo_player(world.get());
        uint32_t steps = 0;
        for (; steps < 60u * 60u * 20u && me->ended == KTR_PLAYER_PLAYING; ++steps) {
            ktr_world_op_t op{};
            const ktr_player_command_t cmd = ktr_autopilot_decide(&pilot, world.get(), KTR_SOLO_SLOT, kStep, &op);
            if (op.kind != KTR_OP_NONE) {
                ktr_replay_write_op(&rec, op);
                ktr_world_apply_op(world.get(), KTR_SOLO_SLOT, &op);
            }
            ktr_replay_write_step(&rec, cmd);
            ktr_solo_step(world.get(), cmd, kStep);
            ktr_world_clear_events(world.get());
            me = ktr_solo_player(world.get());
        }
        const bool won = me->ended == KTR_PLAYER_RESCUED;
        WonRun run{me->body.name.data(), ktr_run_stats_score(&me->stats), steps};
        const int finished = ktr_replay_writer_finish(&rec, ktr_world_checksum(world.get()));
        ktr_world_unload(world.get());
        if (finished != 0) return {};
        if (won) {
            std::printf("seed %llu won in %u steps: %s, score %d\n", static_cast<unsigned long long>(seed), steps,
                        run.name.c_str(), run.score);
            return run;
        }
    }
    return {};
}

// A board row as drawn: rank, name, score.
std::string board_row(int rank, const std::string& name, int32_t score) {
    char line[64];
    std::snprintf(line, sizeof line, "%-3s %-14.14s %6d", (std::to_string(rank) + ".").c_str(), name.c_str(), score);
    return line;
}

bool on_survival_screen(const Image& i) { return screen_shows_text(i, "LEADERBOARD", 11); }

// Watches the recording to its end on the survival screen; the picture.
Image watch_to_the_end(GameSession& game, const std::string& shot) {
    return game.screenshot_until(shot, on_survival_screen, 120000);
}

TEST(EndOfRun, AWatchedWinReachesTheBoardWhichOutlivesARestart) {
    const std::string dir = ktr_test::make_temp_dir("endrun");
    const std::string file = dir + "/won.ktrreplay";
    const WonRun run = record_won_run(file);
    ASSERT_FALSE(run.name.empty()) << "the autopilot won no run";
    const std::vector<std::string> env = {"XDG_DATA_HOME=" + dir + "/data"};
    const std::vector<std::string> args = {"--windowed=960x540", "--replay=" + file, "--watch=32"};
    const std::string own = board_row(1, run.name, run.score);
    {
        GameSession game(kGame, args, env);
        ASSERT_TRUE(game.wait_for_window()) << game.stop();
        const Image first = watch_to_the_end(game, "endrun_survived_first");
        ASSERT_TRUE(on_survival_screen(first)) << game.stop();
        EXPECT_TRUE(screen_shows_text(first, own, 14)) << own << " in " << screen_lines(first, 14);
        // The figures come one a second; Escape shows the rest.
        ASSERT_TRUE(game.key("Escape"));
        const Image all = game.screenshot_until("endrun_survived_all", [](const Image& i) {
            return screen_shows_text(i, "Play Again [Enter]", 14);
        });
        EXPECT_TRUE(screen_shows_text(all, "Final Score", 14)) << screen_lines(all, 14);
        EXPECT_TRUE(screen_shows_text(all, "Your Score: " + std::to_string(run.score), 14));
        // G: the gallery, with the survivor; Enter: back to the title.
        ASSERT_TRUE(game.key("g"));
        const Image gallery = game.screenshot_until("endrun_gallery", [&](const Image& i) {
            return screen_shows_text(i, "  " + run.name + " - OPEN WATER - ", 11);
        });
        EXPECT_TRUE(screen_shows_text(gallery, "[ENTER] return to title", 11)) << screen_lines(gallery, 11);
        ASSERT_TRUE(game.key("Return"));
        EXPECT_TRUE(ktr_test::is_title_menu(game.screenshot_until("endrun_gallery_left", [](const Image& i) {
            return ktr_test::is_title_menu(i);
        })));
        const std::string err = game.stop();
        EXPECT_NE(err.find("[app_state] the watched run ended on checksum"), std::string::npos) << err;
        EXPECT_NE(err.find("(as recorded)"), std::string::npos) << err;
        EXPECT_EQ(err.find("[solo_stats]"), std::string::npos) << err;
    }
    {
        // After a restart the board still holds the first run; the same run
        // again scores the same and ranks after it, marked as this one.
        GameSession game(kGame, args, env);
        ASSERT_TRUE(game.wait_for_window()) << game.stop();
        const Image again = watch_to_the_end(game, "endrun_survived_again");
        ASSERT_TRUE(on_survival_screen(again)) << game.stop();
        EXPECT_TRUE(screen_shows_text(again, board_row(1, run.name, run.score), 11)) << screen_lines(again, 11);
        EXPECT_TRUE(screen_shows_text(again, board_row(2, run.name, run.score), 14)) << screen_lines(again, 14);
        // Enter, once the figures show, starts a new run.
        ASSERT_TRUE(game.key("Escape"));
        game.screenshot_until("endrun_again_all", [](const Image& i) {
            return screen_shows_text(i, "Play Again [Enter]", 14);
        });
        ASSERT_TRUE(game.key("Return"));
        const Image play =
            game.screenshot_until("endrun_new_run", [](const Image& i) { return ktr_test::shows_run(i); });
        EXPECT_TRUE(ktr_test::shows_run(play));
        EXPECT_TRUE(game.running());
        game.stop();
    }
    ktr_test::remove_tree(dir);
}

// T opens the chat box, "/stats" and Enter show the statistics overlay over
// the game; Escape closes it and the run goes on.
TEST(EndOfRun, SlashStatsInTheChatBoxShowsTheStatistics) {
    GameSession game(kGame, {"--windowed=960x540"}, {}, "", ktr_test::kVeteranSettings);
    ASSERT_TRUE(game.wait_for_window()) << game.stop();
    game.screenshot_until("chat_title", [](const Image& i) { return ktr_test::is_title_menu(i); });
    ASSERT_TRUE(game.key("Return"));
    game.screenshot_until("chat_run", [](const Image& i) { return ktr_test::shows_run(i); });
    ASSERT_TRUE(game.key("t"));
    for (const char* k : {"slash", "s", "t", "a", "t", "s"}) ASSERT_TRUE(game.key(k));
    const Image typing = game.screenshot_until("chat_box", [](const Image& i) {
        return screen_shows_text(i, "> /stats_", 2);
    });
    EXPECT_TRUE(screen_shows_text(typing, "> /stats_", 2)) << screen_lines(typing, 2);
    ASSERT_TRUE(game.key("Return"));
    // (Its title and hint are in the highlight colour, which the night
    // darkens; the lines are in the interface's own white.)
    const Image overlay = game.screenshot_until("stats_overlay", [](const Image& i) {
        return screen_shows_text(i, "Final Score       0", 2);
    });
    EXPECT_TRUE(screen_shows_text(overlay, "Conversations     0", 2)) << screen_lines(overlay, 2);
    EXPECT_TRUE(screen_shows_text(overlay, "Accuracy          0%", 2)) << screen_lines(overlay, 2);
    ASSERT_TRUE(game.key("Escape"));
    const Image closed = game.screenshot_until("stats_overlay_closed", [](const Image& i) {
        return !screen_shows_text(i, "Final Score", 2) && ktr_test::shows_run(i);
    });
    EXPECT_TRUE(ktr_test::shows_run(closed)) << "the run goes on";
    EXPECT_FALSE(ktr_test::is_title_menu(closed));
    // Any other line stays in the box's history under the player's name.
    ASSERT_TRUE(game.key("t"));
    for (const char* k : {"h", "i", "space", "a", "l", "l", "Return"}) ASSERT_TRUE(game.key(k));
    const Image said = game.screenshot_until("chat_history", [](const Image& i) {
        return screen_shows_text(i, ": hi all", 2);
    });
    EXPECT_TRUE(screen_shows_text(said, ": hi all", 2)) << screen_lines(said, 2);
    EXPECT_TRUE(ktr_test::shows_run(said));
    game.stop();
}

// A new player: the story's first page, Escape, and the first hint.
TEST(EndOfRun, ANewPlayerReadsTheStoryAndTheFirstHint) {
    GameSession game(kGame, {"--windowed=960x540"});
    ASSERT_TRUE(game.wait_for_window()) << game.stop();
    game.screenshot_until("intro_title", [](const Image& i) { return ktr_test::is_title_menu(i); });
    ASSERT_TRUE(game.key("Return"));
    const Image story = game.screenshot_until("intro_page", [](const Image& i) {
        return screen_shows_text(i, "A microbe rode home in the soil.", 2);
    });
    EXPECT_TRUE(screen_shows_text(story, "[ENTER] continue   [ESC] skip", 2)) << screen_lines(story, 2);
    ASSERT_TRUE(game.key("Escape"));
    const Image hint = game.screenshot_until("tutorial_hint", [](const Image& i) {
        return ktr_test::shows_run(i) && screen_shows_text(i, "Move with WASD", 14);
    });
    EXPECT_TRUE(screen_shows_text(hint, "[ENTER] skip", 5)) << screen_lines(hint, 5);
    game.stop();
}

}  // namespace
