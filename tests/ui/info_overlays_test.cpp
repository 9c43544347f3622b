// The end of a run and the information over the game as the player reads
// them: statistic lines, the statistics overlay, the survival screen with its
// board, the players overlay, the gallery with its ring of survivors, the
// story pages and the tutorial's hints. Drawn into the framebuffer with the
// real fonts and read back; keys come through the menu key queue.
#include <gtest/gtest.h>

#include <allegro5/allegro.h>

#include <cstring>
#include <string>
#include <vector>

#include "drawn_text.h"
#include "input/input.h"
#include "ui/chat.h"
#include "ui/gallery.h"
#include "ui/hud.h"
#include "ui/intro.h"
#include "ui/menu_audio.h"
#include "ui/players_overlay.h"
#include "ui/stats_view.h"
#include "ui/survived.h"
#include "ui/tutorial.h"

namespace {

constexpr float kDt = 1.0f / 60.0f;

std::string label(int i) {
    char out[32];
    ktr_stat_format_label(i, out, sizeof out);
    return out;
}

std::string value(int i, const ktr_run_stats_t& s, int32_t score = 0) {
    char out[32];
    ktr_stat_format_value(i, &s, score, out, sizeof out);
    return out;
}

bool drawn_at(const std::string& text, uint8_t colour, int* x = nullptr, int* y = nullptr) {
    return ktr_test::find_text(ktr_test::framebuffer_picture(), ktr_test::ui_glyphs(), text, colour, x, y);
}

TEST(StatLines, LabelsAndValues) {
    ktr_run_stats_t s{};
    s.total_play_time_sec = 3725;
    s.shots_fired = 4;
    s.shots_hit = 3;
    s.items_picked_up = 9;
    struct Case {
        int index;
        ktr_run_stats_t stats;
        const char* label;
        const char* value;
    } cases[] = {
        {0, s, "Play Time", "62:05"},
        {0, {}, "Play Time", "00:00"},
        {3, s, "Accuracy", "75%"},
        {3, {}, "Accuracy", "0%"},
        {3, [] { ktr_run_stats_t t{}; t.shots_fired = 2; t.shots_hit = 5; return t; }(), "Accuracy", "100%"},
        {8, s, "Items Collected", "9"},
        {13, s, "Final Score", "-3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(label(c.index), c.label);
        EXPECT_EQ(value(c.index, c.stats, -3), c.value);
    }
    EXPECT_EQ(label(-1), "");
    EXPECT_EQ(label(14), "");
    EXPECT_EQ(value(14, s), "");
    char out[8] = "x";
    ktr_stat_format_value(1, nullptr, 0, out, sizeof out);
    EXPECT_STREQ(out, "") << "no statistics, no text";
}

// Fourteen lines, the last without its newline; a buffer too small for all
// stops before the line that does not fit.
TEST(StatLines, AllLinesAndASmallBuffer) {
    ktr_run_stats_t s{};
    s.conversations = 2;
    char text[KTR_STATS_TEXT_MAX];
    const size_t n = ktr_stat_format_all(&s, 40, text, sizeof text);
    EXPECT_EQ(n, std::strlen(text));
    const std::string all = text;
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), KTR_STAT_LINES - 1);
    EXPECT_EQ(all.rfind("Play Time         00:00\n", 0), 0u);
    EXPECT_NE(all.find("\nConversations     2\n"), std::string::npos);
    EXPECT_EQ(all.substr(all.size() - 21), "\nFinal Score       40");
    char small[40];
    ktr_stat_format_all(&s, 40, small, sizeof small);
    EXPECT_STREQ(small, "Play Time         00:00") << "the second line would not fit";
}

class Overlays : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(ktr_test::ui_glyphs().sheet.empty());
        ktr_input_menu_key_flush();
        ktr_render_clear(0);
    }
    static void key(int k) { ktr_input_menu_key_post(k); }
};

// The overlay shows every line whole inside its box, even the widest values;
// the key that opened it is ignored, Escape or Enter close it.
TEST_F(Overlays, TheStatisticsOverlayFitsItsBoxAndCloses) {
    ktr_run_stats_t s{};
    s.total_play_time_sec = 3725;
    s.shots_fired = 0xFFFFFFFFu;
    key(ALLEGRO_KEY_ENTER);
    ktr_ui_stats_overlay_show(&s, 2147483647);
    ASSERT_TRUE(ktr_ui_stats_overlay_is_open());
    for (int i = 0; i < 20; ++i) ktr_ui_stats_overlay_tick(kDt);  // the slide, and the Enter already typed
    EXPECT_TRUE(ktr_ui_stats_overlay_is_open());
    ktr_ui_stats_overlay_render();
    int x = 0, y = 0;
    ASSERT_TRUE(drawn_at("Final Score       2147483647", 2, &x, &y)) << ktr_test::drawn_lines(2);
    EXPECT_GE(x, KTR_STATS_OVERLAY_X + 4);
    EXPECT_LE(x + 28 * 8, KTR_STATS_OVERLAY_X + KTR_STATS_OVERLAY_W - 4);
    EXPECT_TRUE(drawn_at("Shots Fired       4294967295", 2));
    EXPECT_TRUE(drawn_at("Time         62:05", 2)) << "minutes are not cut to two digits";
    EXPECT_TRUE(drawn_at("Run Statistics", 228));

    for (const int close : {ALLEGRO_KEY_ESCAPE, ALLEGRO_KEY_ENTER, ALLEGRO_KEY_SPACE}) {
        ktr_ui_stats_overlay_show(&s, 0);
        ktr_ui_stats_overlay_tick(kDt);
        key(close);
        ktr_ui_stats_overlay_tick(kDt);
        EXPECT_FALSE(ktr_ui_stats_overlay_is_open()) << close;
    }
}

ktr_run_result_t board(std::initializer_list<std::pair<const char*, int32_t>> rows, int self, const char* own,
                       int32_t score) {
    ktr_run_result_t r{};
    for (const auto& [name, points] : rows) {
        ktr_run_result_row_set(&r.rows[r.row_count], name, points, 60, r.row_count == self ? 1 : 0);
        ++r.row_count;
    }
    ktr_run_result_row_set(&r.own, own, score, 60, 1);
    r.score = score;
    r.made_board = self >= 0 ? 1 : 0;
    r.stats.conversations = 1;
    return r;
}

// One line a second, each with its tick of sound; Escape shows the rest,
// then leaves; Enter plays again only once everything shows.
TEST_F(Overlays, TheSurvivalScreenRevealsItsFiguresOneBySecond) {
    const ktr_run_result_t r = board({{"Cole", 50}}, 0, "Cole", 50);
    ktr_ui_survived_reset();
    ktr_ui_survived_set_data(&r);
    const int plays = ktr_ui_menu_audio_state()->plays;
    for (int i = 0; i < 59; ++i) ktr_ui_survived_tick(kDt);
    EXPECT_EQ(ktr_ui_survived_revealed(), 0);
    ktr_ui_survived_tick(kDt);
    ktr_ui_survived_tick(kDt);
    EXPECT_EQ(ktr_ui_survived_revealed(), 1);
    EXPECT_EQ(ktr_ui_menu_audio_state()->plays, plays + 1);
    EXPECT_EQ(ktr_ui_menu_audio_state()->last_volume, 0.5f);
    key(ALLEGRO_KEY_ENTER);
    ktr_ui_survived_tick(kDt);
    EXPECT_EQ(ktr_ui_survived_poll_action(), KTR_SURVIVED_NONE) << "Enter waits for the figures";
    ktr_input_menu_key_flush();
    key(ALLEGRO_KEY_ESCAPE);
    ktr_ui_survived_tick(kDt);
    EXPECT_EQ(ktr_ui_survived_revealed(), KTR_STAT_LINES);
    EXPECT_EQ(ktr_ui_survived_poll_action(), KTR_SURVIVED_NONE);
    struct Case {
        int key;
        int action;
    } cases[] = {{ALLEGRO_KEY_ENTER, KTR_SURVIVED_PLAY_AGAIN},
                 {ALLEGRO_KEY_PAD_ENTER, KTR_SURVIVED_PLAY_AGAIN},
                 {ALLEGRO_KEY_G, KTR_SURVIVED_GALLERY},
                 {ALLEGRO_KEY_ESCAPE, KTR_SURVIVED_EXIT}};
    for (const Case& c : cases) {
        key(c.key);
        ktr_ui_survived_tick(kDt);
        EXPECT_EQ(ktr_ui_survived_poll_action(), c.action) << c.key;
        EXPECT_EQ(ktr_ui_survived_poll_action(), KTR_SURVIVED_NONE) << "taken once";
    }
}

// What the board reads: the run's own row marked wherever it stands, the
// five best with the run below them when it is not one, names cut short of
// the statistics column, and the figures shown so far.
TEST_F(Overlays, TheBoardMarksTheRunsOwnRow) {
    struct Case {
        const char* name;
        ktr_run_result_t result;
        std::vector<std::pair<std::string, uint8_t>> lines;  // text and colour, each drawn
    } cases[] = {
        {"on the board",
         board({{"Mira", 300}, {"Cole", 120}}, 1, "Cole", 120),
         {{"1.  Mira              300", 11}, {"2.  Cole              120", 14}, {"Your Score: 120", 14}}},
        {"below the five best",
         board({{"A", 500}, {"B", 400}, {"C", 300}, {"D", 200}, {"E", 100}}, -1, "Tess", 20),
         {{"5.  E                 100", 11}, {"  ...", 8}, {"..  Tess               20", 14}, {"Your Score: 20", 14}}},
        {"a name too long for its column",
         board({{"Bartholomew Fitzgerald-Smythe", 90}}, 0, "Bartholomew Fitzgerald-Smythe", 90),
         {{"1.  Bartholomew Fi     90", 14}}},
        {"an empty board", board({}, -1, "Hale", 7), {{"..  Hale                7", 14}, {"Your Score: 7", 14}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ktr_ui_survived_reset();
        ktr_ui_survived_set_data(&c.result);
        for (int i = 0; i < 61 * 3; ++i) ktr_ui_survived_tick(kDt);  // three figures shown
        ktr_ui_survived_render();
        EXPECT_TRUE(drawn_at("LEADERBOARD", 11));
        EXPECT_TRUE(drawn_at("STATS", 11));
        for (const auto& [text, colour] : c.lines)
            EXPECT_TRUE(drawn_at(text, colour)) << text << ": " << ktr_test::drawn_lines(colour);
        EXPECT_TRUE(drawn_at("Shots Hit         0", 11)) << ktr_test::drawn_lines(11);
        EXPECT_FALSE(drawn_at("Accuracy", 11)) << "the fourth figure is still to come";
        EXPECT_FALSE(drawn_at("Play Again [Enter]", 14));
        // Nothing of the board reaches into the statistics column.
        for (int y = 40; y < 250; ++y)
            for (int x = KTR_SURVIVED_STATS_X - 8; x < KTR_SURVIVED_STATS_X; ++x)
                ASSERT_EQ(ktr_render_framebuffer()->pixels[static_cast<size_t>(y * KTR_INTERNAL_W + x)], 0)
                    << "at " << x << "," << y;
    }
    ktr_ui_survived_set_waiting();
    EXPECT_TRUE(ktr_ui_survived_is_waiting());
    ktr_ui_survived_render();
    EXPECT_TRUE(drawn_at("Waiting for server...", 11));
}

// The players overlay ignores the key that opened it; its rows read a name
// and a time that never run into each other.
TEST_F(Overlays, ThePlayersOverlayListsNamesAndTimes) {
    struct Case {
        bool online;
        uint32_t seconds;
        const char* text;
    } times[] = {{true, 59, "59s"},        {true, 61, "1m"},          {true, 7500, "2h 5m"}, {true, 90000, "1d"},
                 {false, 59, "just now"},  {false, 61, "1m ago"},     {false, 10800, "3h ago"},
                 {false, 172800, "2d ago"}};
    for (const Case& c : times) {
        ktr_player_row_t row{};
        ktr_player_row_set(&row, "x", c.online, c.seconds);
        char text[24];
        ktr_players_format_time(&row, text, sizeof text);
        EXPECT_STREQ(text, c.text);
    }

    key(ALLEGRO_KEY_ENTER);
    ktr_ui_players_overlay_open_loading();
    key(ALLEGRO_KEY_ESCAPE);  // typed with the key that opened it
    ktr_ui_players_overlay_tick();
    EXPECT_TRUE(ktr_ui_players_overlay_is_open()) << "the first tick only drops what was typed";
    ktr_ui_players_overlay_render();
    EXPECT_TRUE(drawn_at("Loading...", 2));
    std::vector<ktr_player_row_t> rows(20);
    ktr_player_row_set(&rows[0], "Knox", true, 7500);
    ktr_player_row_set(&rows[1], "An extremely long player name", false, 120);
    for (size_t i = 2; i < rows.size(); ++i) ktr_player_row_set(&rows[i], "p", true, 1);
    ktr_ui_players_overlay_set_data(rows.data(), static_cast<int>(rows.size()));
    EXPECT_EQ(rows[1].name_len, KTR_PLAYERS_NAME_MAX);
    ktr_render_clear(0);
    ktr_ui_players_overlay_render();
    EXPECT_TRUE(drawn_at("Knox", 228)) << "the selected row";
    EXPECT_TRUE(drawn_at("2h 5m", 239));
    int name_x = 0, time_x = 0, y = 0;
    ASSERT_TRUE(drawn_at("2m ago", 2, &time_x, &y));
    EXPECT_EQ(time_x + 6 * 8, 464) << "times end at the same edge";
    ASSERT_TRUE(drawn_at("An extremely long p", 2, &name_x));
    EXPECT_FALSE(drawn_at("An extremely long pl", 2));
    EXPECT_LT(name_x + 19 * 8, time_x) << "the name stops short of the time";
    for (int i = 0; i < 30; ++i) {
        key(ALLEGRO_KEY_DOWN);
        ktr_ui_players_overlay_tick();
    }
    EXPECT_EQ(ktr_ui_players_overlay_selected(), 19);
    key(ALLEGRO_KEY_ENTER);
    ktr_ui_players_overlay_tick();
    EXPECT_FALSE(ktr_ui_players_overlay_is_open());
    EXPECT_EQ(ktr_ui_players_overlay_handle_input(), 0);
}

TEST(Survivors, RingKeepsTheNewest32) {
    ktr_survivors_t ring;
    std::memset(&ring, 0x5A, sizeof ring);
    ktr_survivors_init(&ring);
    EXPECT_EQ(ktr_survivors_count(&ring), 0u);
    EXPECT_EQ(ktr_survivors_at(&ring, 0), nullptr);

    for (int i = 0; i < 33; ++i) ktr_survivors_retire(&ring, ("S" + std::to_string(i)).c_str(), i % 10, 100 + i);
    EXPECT_EQ(ktr_survivors_count(&ring), 32u);
    const ktr_survivor_t* newest = ktr_survivors_at(&ring, 0);
    ASSERT_NE(newest, nullptr);
    EXPECT_STREQ(newest->name.data(), "S32");
    EXPECT_EQ(newest->zone, 2);
    EXPECT_EQ(newest->seconds, 132);
    const ktr_survivor_t* oldest = ktr_survivors_at(&ring, 31);
    ASSERT_NE(oldest, nullptr);
    EXPECT_STREQ(oldest->name.data(), "S1") << "the first retired is gone";
    EXPECT_EQ(ktr_survivors_at(&ring, 32), nullptr);

    ktr_survivors_retire(&ring, "A name of thirty characters!!", 7, 1);
    EXPECT_EQ(std::string(ktr_survivors_at(&ring, 0)->name.data()), "A name of thirty charac");
    ktr_survivors_retire(&ring, nullptr, 7, 1);
    EXPECT_STREQ(ktr_survivors_at(&ring, 0)->name.data(), "");

    EXPECT_EQ(ktr_survivors_count(nullptr), 0u);
    EXPECT_EQ(ktr_survivors_at(nullptr, 0), nullptr);
}

// Twenty survivors scroll down four times at most; each reads its name, the
// zone it left from and its run's time.
TEST_F(Overlays, TheGalleryScrollsAndReadsEachSurvivor) {
    ktr_survivors_t ring;
    ktr_survivors_init(&ring);
    ktr_ui_gallery_open(&ring);
    ktr_ui_gallery_render();
    EXPECT_TRUE(drawn_at("(no survivors yet)", 11));
    EXPECT_TRUE(drawn_at("[ENTER] return to title", 11));
    for (int i = 0; i < 20; ++i) ktr_survivors_retire(&ring, i == 19 ? "Cole" : "Mira", 7, 275 + i);
    ktr_ui_gallery_open(&ring);
    ktr_ui_gallery_render();
    EXPECT_TRUE(drawn_at("  Cole - BEACH - 4:54", 11)) << ktr_test::drawn_lines(11);
    EXPECT_TRUE(drawn_at("v", 11));
    for (int i = 0; i < 10; ++i) {
        key(ALLEGRO_KEY_DOWN);
        EXPECT_FALSE(ktr_ui_gallery_tick());
    }
    EXPECT_EQ(ktr_ui_gallery_offset(), 4);
    key(ALLEGRO_KEY_UP);
    ktr_ui_gallery_tick();
    EXPECT_EQ(ktr_ui_gallery_offset(), 3);
    ktr_survivor_t odd{};
    std::strcpy(odd.name.data(), "Bey");
    odd.zone = 42;
    odd.seconds = 61;
    char line[64];
    ktr_ui_gallery_format(&odd, line, sizeof line);
    EXPECT_STREQ(line, "  Bey - ? - 1:01");
    for (const int leave : {ALLEGRO_KEY_ENTER, ALLEGRO_KEY_SPACE, ALLEGRO_KEY_ESCAPE}) {
        key(leave);
        EXPECT_TRUE(ktr_ui_gallery_tick()) << leave;
    }
}

TEST_F(Overlays, TheStoryTurnsPageByPage) {
    ktr_ui_intro_reset();
    ktr_ui_intro_render();
    EXPECT_TRUE(drawn_at("Mars sample-return.", 2));
    EXPECT_TRUE(drawn_at("[ENTER] continue   [ESC] skip", 2));
    ktr_ui_intro_advance();
    ktr_ui_intro_advance();
    ktr_render_clear(0);
    ktr_ui_intro_render();
    EXPECT_TRUE(drawn_at("[ENTER] begin", 2));
    EXPECT_FALSE(ktr_ui_intro_is_done());
    ktr_ui_intro_advance();
    ktr_ui_intro_advance();
    EXPECT_TRUE(ktr_ui_intro_is_done());
    EXPECT_EQ(ktr_ui_intro_page(), KTR_INTRO_PAGES);
    EXPECT_STREQ(ktr_ui_intro_line(0, 3), "");
    EXPECT_STREQ(ktr_ui_intro_line(3, 0), "");
}

// When each hint shows for a player who never touches a key.
TEST(Tutorial, HintsComeAndGoOnTheirOwn) {
    ktr_tutorial_init(false);
    const ktr_tutorial_actions_t idle{};
    std::vector<std::pair<int, int>> shown;  // (hint, first step it showed)
    int last = -1, step = 0;
    for (; step < 60 * 70 && !ktr_tutorial_is_complete(); ++step) {
        ktr_tutorial_tick(&idle, kDt);
        if (ktr_tutorial_is_showing() && ktr_tutorial_current_hint() != last) {
            last = ktr_tutorial_current_hint();
            shown.emplace_back(last, step);
        }
    }
    ASSERT_EQ(shown.size(), 5u);
    // Hint 0 from the first step, then one every eleven seconds (six shown,
    // five between).
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(shown[static_cast<size_t>(i)].first, i);
        EXPECT_NEAR(shown[static_cast<size_t>(i)].second, i * 11 * 60, 2) << "hint " << i;
    }
    EXPECT_NEAR(step, 50 * 60, 3) << "complete when the fifth hint ends";
    EXPECT_EQ(ktr_tutorial_current_hint(), 5);
}

// Each hint ends as soon as the player does what it says; Enter skips it;
// the mouse must move more than 8 pixels.
TEST(Tutorial, DoingWhatAHintSaysEndsIt) {
    struct Case {
        const char* name;
        int hint;
        ktr_tutorial_actions_t acts;
        bool ends;
    } cases[] = {
        {"W held", 0, {true, 0, 0, false, false, false, false}, true},
        {"mouse by 8 px", 1, {false, 8, 0, false, false, false, false}, false},
        {"mouse by 9 px", 1, {false, 9, 0, false, false, false, false}, true},
        {"mouse diagonally 6,6", 1, {false, 6, 6, false, false, false, false}, true},
        {"E", 2, {false, 0, 0, true, false, false, false}, true},
        {"E for the pack", 3, {false, 0, 0, true, false, false, false}, false},
        {"Tab", 3, {false, 0, 0, false, true, false, false}, true},
        {"attack held", 4, {false, 0, 0, false, false, true, false}, true},
        {"Enter skips", 4, {false, 0, 0, false, false, false, true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ktr_tutorial_init(false);
        const ktr_tutorial_actions_t idle{};
        // Up to the hint: skip the ones before it, wait for it to show.
        for (int i = 0; i < 60 * 60 && !(ktr_tutorial_is_showing() && ktr_tutorial_current_hint() == c.hint); ++i) {
            ktr_tutorial_actions_t a = idle;
            a.skip_pressed = ktr_tutorial_is_showing();
            ktr_tutorial_tick(&a, kDt);
        }
        ASSERT_TRUE(ktr_tutorial_is_showing());
        ASSERT_EQ(ktr_tutorial_current_hint(), c.hint);
        ktr_tutorial_tick(&c.acts, kDt);
        EXPECT_EQ(ktr_tutorial_current_hint() != c.hint, c.ends);
    }
    ktr_tutorial_init(true);
    EXPECT_TRUE(ktr_tutorial_is_complete()) << "a player who has seen it";
    ktr_tutorial_tick(nullptr, kDt);
    ktr_tutorial_t t{};
    const ktr_tutorial_input_t minute{60.0f, false, false};
    for (int i = 0; i < 3; ++i) ktr_tutorial_advance(&t, &minute);
    EXPECT_TRUE(t.complete) << "three minutes end it";
}

// The hint sits in its box with its skip line, clear of the HUD's top lines.
TEST_F(Overlays, AHintFitsItsBox) {
    ktr_tutorial_init(false);
    const ktr_tutorial_actions_t idle{};
    ktr_tutorial_tick(&idle, kDt);
    ktr_render_clear(100);
    ktr_tutorial_render();
    int x = 0, y = 0;
    ASSERT_TRUE(drawn_at("Move with WASD", 14, &x, &y));
    EXPECT_GE(y, KTR_TUTORIAL_BOX_Y + 2);
    int sx = 0, sy = 0;
    ASSERT_TRUE(drawn_at("[ENTER] skip", 5, &sx, &sy));
    EXPECT_LE(sy + 8, KTR_TUTORIAL_BOX_Y + KTR_TUTORIAL_BOX_H - 1);
    EXPECT_GT(sy, y + 8);
    EXPECT_EQ(ktr_render_framebuffer()->pixels[static_cast<size_t>(KTR_TUTORIAL_BOX_Y * KTR_INTERNAL_W + x - 8)], 8);
}

// The chat box keeps clear of the toast line and the HUD's bars: its rows
// end above the toast, its input line between the toast and the bars.
TEST(ChatBox, SitsClearOfTheToastAndTheBars) {
    ktr_ui_chat_t chat;
    ktr_ui_chat_init(&chat);
    for (int i = 0; i < 10; ++i) ktr_ui_chat_push_system(&chat, "line");
    int index[KTR_CHAT_ROWS], y[KTR_CHAT_ROWS];
    bool visible[KTR_CHAT_ROWS];
    const int rows = ktr_ui_chat_layout(&chat, index, y, visible);
    ASSERT_EQ(rows, KTR_CHAT_ROWS);
    constexpr int kToastY = 220;
    for (int r = 0; r < rows; ++r) EXPECT_LE(y[r] + 9, kToastY) << "row " << r;
    EXPECT_GE(KTR_CHAT_INPUT_Y, kToastY + 9);
    EXPECT_LE(KTR_CHAT_INPUT_Y + 10, KTR_HUD_ROW_HP);
}

}  // namespace
