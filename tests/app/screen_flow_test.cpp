// The screen flow driven through its own tick with scripted keys, no display:
// what a key typed on one screen or panel may do on the next.
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "app/app_state.h"
#include "base/asset_path.h"
#include "input/input.h"
#include "mp/mp_session.h"
#include "render/palette.h"
#include "app/solo_run.h"
#include "base/data_dir.h"
#include "data_home.h"
#include "persist/settings.h"
#include "persist/solo_stats.h"
#include "sim/items.h"
#include "sim/npc.h"
#include "sim/zones.h"
#include "ui/chat.h"
#include "ui/dialogue_overlay.h"
#include "ui/gallery.h"
#include "ui/hud.h"
#include "ui/intro.h"
#include "ui/inventory_screen.h"
#include "ui/players_overlay.h"
#include "ui/stats_view.h"
#include "ui/survived.h"
#include "ui/menu_join.h"
#include "ui/menu_profile.h"
#include "ui/menu_title.h"
#include "ui/note_overlay.h"
#include "ui/pause_menu.h"
#include "ui/zone_map.h"
#include "ui/tutorial.h"

namespace {

constexpr float kDt = 1.0f / 60.0f;

class ScreenFlow : public ::testing::Test {
protected:
    // The game's files (settings, the leaderboard) in a directory of the
    // test's own, as a player who has seen the intro and the tutorial.
    static void SetUpTestSuite() {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_image_addon());
        ASSERT_EQ(ktr_asset_path_set_root(KTR_BUILD_DIR "/assets"), 0);
        ASSERT_EQ(ktr_render_palette_init(), 0);
        s_home = std::make_unique<ktr_test::DataHome>(ktr_test::kVeteranSettings);
        ktr_input_action_load_defaults();
        ASSERT_EQ(ktr_app_state_init(nullptr), 0);
    }
    static void TearDownTestSuite() {
        ktr_app_state_shutdown();
        s_home.reset();
    }
    void SetUp() override {
        ktr_rng_seed(&g_rng, 7);
        g_screen = KTR_SCREEN_TITLE;
        tick({}, {});
        ASSERT_EQ(g_screen, KTR_SCREEN_TITLE);
    }
    // One step: `held` keys down (their first step is a press), `typed`
    // characters in the menu key queue.
    static void tick(std::initializer_list<int> held, std::initializer_list<int> typed) {
        ktr_keyset_t set{};
        for (int k : held) ktr_input_set_bit(&set, k);
        for (int k : typed) ktr_input_menu_key_post(k);
        ALLEGRO_MOUSE_STATE mouse{};
        ktr_input_poll_states(set, mouse);
        ktr_app_state_tick(kDt);
    }
    // The title takes its choice, fades out, then starts the run.
    static void run_until_in_game() {
        for (int i = 0; i < 60 && g_screen != KTR_SCREEN_IN_GAME; ++i) tick({}, {});
    }
    static void start_run() {
        tick({}, {ALLEGRO_KEY_ENTER});
        run_until_in_game();
        ASSERT_EQ(g_screen, KTR_SCREEN_IN_GAME);
        tick({}, {});
    }
    // A key as the frame loop hands it over: first to the screen flow, then
    // to the input layer. A press is a key-down and its character.
    static void event(int type, int key, int unichar = 0) {
        ALLEGRO_EVENT e{};
        e.type = static_cast<ALLEGRO_EVENT_TYPE>(type);
        e.keyboard.keycode = key;
        e.keyboard.unichar = unichar;
        ktr_app_state_handle_event(&e);
        ktr_input_handle_event(&e);
    }
    static void type_key(int key, int unichar = 0) {
        event(ALLEGRO_EVENT_KEY_DOWN, key);
        event(ALLEGRO_EVENT_KEY_CHAR, key, unichar);
    }
    // Opens the chat box with T, types a line and commits it with Enter.
    static void say(const std::string& line) {
        type_key(ALLEGRO_KEY_T, 't');
        tick({}, {});
        for (char c : line) type_key(c == ' ' ? ALLEGRO_KEY_SPACE : ALLEGRO_KEY_A, c);
        type_key(ALLEGRO_KEY_ENTER, '\r');
        tick({}, {});
    }
    // Escape in play opens the pause menu; its last row asks once more, and
    // Y there leaves the run for the title.
    static void leave_run() {
        tick({}, {ALLEGRO_KEY_ESCAPE});
        ASSERT_EQ(g_screen, KTR_SCREEN_IN_GAME);
        ASSERT_TRUE(ktr_ui_pause_is_open());
        choose_leave();
    }
    static void choose_leave() {
        tick({}, {ALLEGRO_KEY_UP});
        tick({}, {ALLEGRO_KEY_ENTER});
        ASSERT_TRUE(ktr_ui_pause_is_confirming());
        ASSERT_EQ(g_screen, KTR_SCREEN_IN_GAME);
        tick({}, {ALLEGRO_KEY_Y});
    }
    static std::string last_chat_line() {
        if (g_chat.count == 0) return "";
        const int newest = (g_chat.head + KTR_CHAT_HISTORY - 1) % KTR_CHAT_HISTORY;
        const ktr_chat_line_t& l = g_chat.history[static_cast<size_t>(newest)];
        return l.sender[0] ? std::string(l.sender.data()) + ": " + l.text.data() : std::string(l.text.data());
    }
    static std::unique_ptr<ktr_test::DataHome> s_home;
};

std::unique_ptr<ktr_test::DataHome> ScreenFlow::s_home;

// Space and Enter typed while fighting, then Escape, in the same step or a
// later one: the title shows and stays, no new run starts by itself.
TEST_F(ScreenFlow, KeysTypedInPlayNeverReachTheTitle) {
    struct Case {
        const char* name;
        bool escape_with_the_keys;
    } cases[] = {{"escape in a later step", false}, {"escape in the same step", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_run();
        tick({ALLEGRO_KEY_SPACE}, {ALLEGRO_KEY_SPACE});
        tick({}, {ALLEGRO_KEY_ENTER});
        if (c.escape_with_the_keys)
            tick({ALLEGRO_KEY_SPACE}, {ALLEGRO_KEY_SPACE, ALLEGRO_KEY_ENTER, ALLEGRO_KEY_ESCAPE});
        else
            tick({}, {ALLEGRO_KEY_ESCAPE});
        // The pause menu takes Escape; the keys typed with it do not choose in it.
        EXPECT_EQ(g_screen, KTR_SCREEN_IN_GAME);
        EXPECT_TRUE(ktr_ui_pause_is_open());
        tick({}, {});
        EXPECT_TRUE(ktr_ui_pause_is_open());
        choose_leave();
        EXPECT_EQ(g_screen, KTR_SCREEN_TITLE);
        // Longer than the title's fade-out: a leaked Enter would have started a run.
        for (int i = 0; i < 40; ++i) tick({}, {});
        EXPECT_EQ(g_screen, KTR_SCREEN_TITLE);
    }
}

// The key that starts a run from the title does not act in the run.
TEST_F(ScreenFlow, TheTitlesEnterDoesNotReachThePlay) {
    tick({ALLEGRO_KEY_ENTER}, {ALLEGRO_KEY_ENTER, ALLEGRO_KEY_ENTER});
    run_until_in_game();
    ASSERT_EQ(g_screen, KTR_SCREEN_IN_GAME);
    EXPECT_EQ(ktr_input_menu_key_count(), 0);
}

// Escape with a panel open closes the panel; the run goes on. A second
// Escape, with nothing open, opens the pause menu, which can leave for the title.
TEST_F(ScreenFlow, EscapeClosesTheOpenPanelFirst) {
    struct Case {
        const char* name;
        bool (*open)();
        bool (*is_open)();
    } cases[] = {
        {"inventory",
         [] {
             ktr_ui_inventory_toggle();
             return ktr_ui_inventory_is_open();
         },
         [] { return ktr_ui_inventory_is_open(); }},
        {"conversation",
         [] { return ktr_ui_dialogue_open(1, &ktr_app_state_local_player()->inventory) == 1; },
         [] { return ktr_ui_dialogue_is_open(); }},
        {"trader",
         [] {
             ktr_player_t* me = ktr_app_state_local_player();
             ktr_inv_add(&me->inventory, 0x0101, ktr_item_lookup_id_by_name("bedding"), 1, nullptr, nullptr);
             return ktr_ui_trade_overlay_open(31, &me->inventory) == 1;
         },
         [] { return ktr_ui_trade_overlay_is_open(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_run();
        ASSERT_TRUE(c.open());
        tick({}, {});
        tick({ALLEGRO_KEY_ESCAPE}, {ALLEGRO_KEY_ESCAPE});
        EXPECT_EQ(g_screen, KTR_SCREEN_IN_GAME) << "the run goes on";
        for (int i = 0; i < 30; ++i) tick({}, {});  // let a closing panel finish its slide
        EXPECT_FALSE(c.is_open());
        EXPECT_EQ(g_screen, KTR_SCREEN_IN_GAME);
        leave_run();
        EXPECT_EQ(g_screen, KTR_SCREEN_TITLE);
    }
}

// The chat box is a panel: T opens it, what is typed goes into the line and
// not to the player (no walking, no pack), Escape closes it and the run goes
// on; afterwards the same keys play again.
TEST_F(ScreenFlow, TheChatBoxTakesTheKeysAndEscapeOnlyClosesIt) {
    start_run();
    const float y0 = ktr_app_state_local_player()->pos.y;
    type_key(ALLEGRO_KEY_T, 't');
    tick({}, {});
    ASSERT_TRUE(ktr_ui_chat_input_active(&g_chat));
    EXPECT_EQ(g_chat.input_len, 0) << "the T that opened it is not typed";
    for (int i = 0; i < 20; ++i) {
        type_key(ALLEGRO_KEY_S, 's');
        tick({ALLEGRO_KEY_S}, {});
    }
    type_key(ALLEGRO_KEY_TAB, '\t');
    tick({ALLEGRO_KEY_TAB}, {});
    EXPECT_EQ(ktr_app_state_local_player()->pos.y, y0) << "S typed into the line does not walk";
    EXPECT_FALSE(ktr_ui_inventory_is_open()) << "Tab typed into the line does not open the pack";
    EXPECT_EQ(std::string(g_chat.input.data()), std::string(20, 's'));

    type_key(ALLEGRO_KEY_ESCAPE, 27);
    tick({ALLEGRO_KEY_ESCAPE}, {});
    EXPECT_FALSE(ktr_ui_chat_input_active(&g_chat));
    for (int i = 0; i < 10; ++i) tick({}, {});
    EXPECT_EQ(g_screen, KTR_SCREEN_IN_GAME) << "Escape closed the chat box and left the run alone";
    for (int i = 0; i < 20; ++i) tick({ALLEGRO_KEY_S}, {});
    EXPECT_GT(ktr_app_state_local_player()->pos.y, y0) << "with the box closed S walks again";
    leave_run();
    EXPECT_EQ(g_screen, KTR_SCREEN_TITLE);
}

// "/stats" (any case) shows the run's statistics over the game, which waits
// meanwhile; Escape or Enter closes it and the run goes on.
TEST_F(ScreenFlow, SlashStatsShowsTheRunsStatisticsOverAWaitingGame) {
    start_run();
    ktr_app_state_solo_player()->stats.conversations = 3;
    say("/STATS");
    ASSERT_TRUE(ktr_ui_stats_overlay_is_open());
    const std::string text = ktr_ui_stats_overlay_text();
    EXPECT_NE(text.find("Conversations     3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Final Score       60"), std::string::npos) << text;
    const uint32_t steps = g_world.tick;
    for (int i = 0; i < 30; ++i) tick({ALLEGRO_KEY_S}, {});
    EXPECT_EQ(g_world.tick, steps) << "the world waits while the statistics show";
    EXPECT_TRUE(ktr_ui_stats_overlay_is_open());
    tick({ALLEGRO_KEY_ESCAPE}, {ALLEGRO_KEY_ESCAPE});
    EXPECT_FALSE(ktr_ui_stats_overlay_is_open());
    EXPECT_EQ(g_screen, KTR_SCREEN_IN_GAME);

    say("/stats");
    ASSERT_TRUE(ktr_ui_stats_overlay_is_open());
    tick({}, {ALLEGRO_KEY_ENTER});
    EXPECT_FALSE(ktr_ui_stats_overlay_is_open());
    for (int i = 0; i < 5; ++i) tick({}, {});
    EXPECT_GT(g_world.tick, steps) << "the world goes on";
    EXPECT_EQ(g_screen, KTR_SCREEN_IN_GAME);
}

// Other lines are kept in the history under the player's name; "/players"
// lists the one player; the console's command is refused in ordinary chat.
TEST_F(ScreenFlow, ChatLinesCommandsAndRefusals) {
    start_run();
    const std::string name = ktr_app_state_local_player()->name.data();
    struct Case {
        const char* typed;
        std::string history;  // the newest line afterwards
        bool players;         // the players overlay opens
    } cases[] = {
        {"hello there", name + ": hello there", false},
        {"/me waves", name + ": waves", false},
        {"/Players", name + ": waves", true},
        {"/knock twice", "[system] Use F10 to open the console for that command.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        say(c.typed);
        EXPECT_EQ(last_chat_line(), c.history);
        EXPECT_EQ(ktr_ui_players_overlay_is_open(), c.players);
        if (c.players) {
            EXPECT_EQ(ktr_ui_players_overlay_count(), 1);
            tick({}, {ALLEGRO_KEY_ESCAPE});
            EXPECT_FALSE(ktr_ui_players_overlay_is_open());
        }
        EXPECT_EQ(g_screen, KTR_SCREEN_IN_GAME);
    }
}

// A won run: the survivor is retired, the run is stored and shown on the
// board with its row marked; Enter waits for the reveal (Escape shows it at
// once), then plays again. G opens the gallery, which returns to the title.
TEST_F(ScreenFlow, AWonRunReachesTheBoardAndEnterPlaysAgain) {
    for (const bool gallery : {false, true}) {
        SCOPED_TRACE(gallery ? "to the gallery" : "play again");
        start_run();
        ktr_world_player_t* p = ktr_app_state_solo_player();
        p->stats.conversations = 5;
        const std::string name = p->body.name.data();
        const uint32_t survivors = ktr_survivors_count(&g_survivors);
        ktr_app_state_signal_victory();
        ASSERT_EQ(g_screen, KTR_SCREEN_OUTRO);
        EXPECT_EQ(ktr_survivors_count(&g_survivors), std::min<uint32_t>(survivors + 1, KTR_SURVIVORS_MAX));
        EXPECT_STREQ(ktr_survivors_at(&g_survivors, 0)->name.data(), name.c_str());
        const ktr_run_result_t* r = ktr_ui_survived_result();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->score, 100);
        EXPECT_TRUE(ktr_solo_stats_is_open()) << "the leaderboard opened at start-up";
        ASSERT_GE(r->row_count, 1);
        EXPECT_EQ(r->made_board, 1);
        int marked = -1;
        for (int i = 0; i < r->row_count; ++i)
            if (r->rows[static_cast<size_t>(i)].is_self) marked = i;
        ASSERT_GE(marked, 0);
        EXPECT_STREQ(r->rows[static_cast<size_t>(marked)].name, name.c_str());

        tick({}, {ALLEGRO_KEY_ENTER});
        EXPECT_EQ(g_screen, KTR_SCREEN_OUTRO) << "Enter waits for the figures";
        tick({}, {ALLEGRO_KEY_ESCAPE});
        EXPECT_EQ(ktr_ui_survived_revealed(), KTR_STAT_LINES);
        EXPECT_EQ(g_screen, KTR_SCREEN_OUTRO);
        if (!gallery) {
            tick({}, {ALLEGRO_KEY_ENTER});
            EXPECT_EQ(g_screen, KTR_SCREEN_IN_GAME) << "a new run";
            EXPECT_EQ(ktr_app_state_solo_player()->stats.conversations, 0u);
            leave_run();
        } else {
            tick({}, {ALLEGRO_KEY_G});
            ASSERT_EQ(g_screen, KTR_SCREEN_GALLERY);
            tick({}, {});
            tick({}, {ALLEGRO_KEY_ENTER});
        }
        EXPECT_EQ(g_screen, KTR_SCREEN_TITLE);
    }
}

// A new player reads the story before the first run (Enter turns a page,
// Escape skips the rest), then sees the hints; when they end the settings
// remember it, and the next run starts at once.
TEST_F(ScreenFlow, TheStoryAndTheHintsComeOnceForANewPlayer) {
    ktr_app_state_shutdown();
    ASSERT_TRUE(ktr_test::DataHome::write_settings(s_home->root(), "# a new player\n"));
    ASSERT_EQ(ktr_app_state_init(nullptr), 0);
    ASSERT_FALSE(g_app_settings.tutorial_complete);
    tick({}, {ALLEGRO_KEY_ENTER});
    for (int i = 0; i < 60 && g_screen == KTR_SCREEN_TITLE; ++i) tick({}, {});
    ASSERT_EQ(g_screen, KTR_SCREEN_INTRO);
    tick({}, {});
    EXPECT_EQ(ktr_ui_intro_page(), 0);
    tick({}, {ALLEGRO_KEY_ENTER});
    EXPECT_EQ(ktr_ui_intro_page(), 1);
    tick({}, {ALLEGRO_KEY_ESCAPE});
    ASSERT_EQ(g_screen, KTR_SCREEN_IN_GAME);
    tick({}, {});
    EXPECT_TRUE(ktr_tutorial_is_showing());
    EXPECT_EQ(ktr_tutorial_current_hint(), 0);
    // Untouched, the five hints come and go within a minute.
    for (int i = 0; i < 60 * 55 && !ktr_tutorial_is_complete(); ++i) tick({}, {});
    EXPECT_TRUE(ktr_tutorial_is_complete());
    EXPECT_TRUE(g_app_settings.tutorial_complete);
    ktr_settings_t saved;
    ASSERT_EQ(ktr_settings_load(ktr_platform_settings_path(), &saved), 0);
    EXPECT_TRUE(saved.tutorial_complete) << "saved when it ended";

    leave_run();
    ASSERT_EQ(g_screen, KTR_SCREEN_TITLE);
    start_run();  // no story this time
}

// The pause menu holds a solo world still: the clock, the player, the
// zombies; Resume gives the run back; Settings opens the settings screen and
// its Escape comes back to the paused game; "No" to the question keeps the run.
TEST_F(ScreenFlow, ThePauseMenuHoldsASoloRunStill) {
    start_run();
    tick({}, {ALLEGRO_KEY_ESCAPE});
    ASSERT_TRUE(ktr_ui_pause_is_open());
    const uint32_t steps = g_world.tick;
    const ktr_vec2_t at = ktr_app_state_local_player()->pos;
    const uint64_t sum = ktr_world_checksum(&g_world);
    for (int i = 0; i < 90; ++i) tick({ALLEGRO_KEY_S}, {});
    EXPECT_EQ(g_world.tick, steps);
    EXPECT_EQ(ktr_world_checksum(&g_world), sum) << "nothing in the world moved";
    EXPECT_EQ(ktr_app_state_local_player()->pos.y, at.y);

    tick({}, {ALLEGRO_KEY_DOWN});
    tick({}, {ALLEGRO_KEY_ENTER});
    ASSERT_EQ(g_screen, KTR_SCREEN_SETTINGS);
    tick({}, {});
    tick({}, {ALLEGRO_KEY_ESCAPE});
    ASSERT_EQ(g_screen, KTR_SCREEN_IN_GAME) << "back to the game";
    EXPECT_TRUE(ktr_ui_pause_is_open()) << "still paused";
    EXPECT_EQ(g_world.tick, steps);

    tick({}, {ALLEGRO_KEY_DOWN});  // from Settings, still lit, to Leave run
    tick({}, {ALLEGRO_KEY_ENTER});
    ASSERT_TRUE(ktr_ui_pause_is_confirming());
    tick({}, {ALLEGRO_KEY_N});
    EXPECT_FALSE(ktr_ui_pause_is_confirming());
    EXPECT_EQ(g_screen, KTR_SCREEN_IN_GAME) << "no: the run stays";
    tick({}, {ALLEGRO_KEY_ESCAPE});
    EXPECT_FALSE(ktr_ui_pause_is_open()) << "Escape resumes";
    for (int i = 0; i < 20; ++i) tick({ALLEGRO_KEY_S}, {});
    EXPECT_GT(g_world.tick, steps);
    leave_run();
    EXPECT_EQ(g_screen, KTR_SCREEN_TITLE);
}

// M opens the zone map over a waiting solo world and closes it again, as
// Escape does; what the camera showed is on it, the far end of the prison is not.
TEST_F(ScreenFlow, TheMapKeyShowsWhatHasBeenSeen) {
    start_run();
    const ktr_vec2_t at = ktr_app_state_local_player()->pos;
    const int column = static_cast<int>(at.x) / 16, row = static_cast<int>(at.y) / 16;
    EXPECT_TRUE(ktr_ui_zone_map_seen(KTR_ZONE_PRISON, column, row));
    EXPECT_FALSE(ktr_ui_zone_map_seen(KTR_ZONE_PRISON, g_world.map.width - 2, g_world.map.height - 2));
    tick({ALLEGRO_KEY_M}, {ALLEGRO_KEY_M});
    ASSERT_TRUE(ktr_ui_zone_map_is_open());
    const uint32_t steps = g_world.tick;
    for (int i = 0; i < 30; ++i) tick({}, {});
    EXPECT_EQ(g_world.tick, steps);
    tick({}, {});
    tick({ALLEGRO_KEY_M}, {ALLEGRO_KEY_M});
    EXPECT_FALSE(ktr_ui_zone_map_is_open());
    tick({}, {});
    tick({ALLEGRO_KEY_M}, {ALLEGRO_KEY_M});
    ASSERT_TRUE(ktr_ui_zone_map_is_open());
    tick({}, {ALLEGRO_KEY_ESCAPE});
    EXPECT_FALSE(ktr_ui_zone_map_is_open());
    EXPECT_FALSE(ktr_ui_pause_is_open()) << "Escape closed the map only";
    EXPECT_EQ(g_screen, KTR_SCREEN_IN_GAME);
    leave_run();
}

// The note by the cells, used from the pack, shows its words; E puts it away.
TEST_F(ScreenFlow, ANoteUsedFromThePackIsRead) {
    start_run();
    ktr_player_t* me = ktr_app_state_local_player();
    const uint16_t note = ktr_item_lookup_id_by_name("note");
    ASSERT_TRUE(ktr_inv_add(&me->inventory, 0x0101, note, 1, nullptr, nullptr));
    int c = 0, r = 0;
    ASSERT_TRUE(ktr_inv_find_stack(&me->inventory, note, &c, &r));
    const ktr_world_op_t use{KTR_OP_INV_USE, static_cast<uint8_t>(c), static_cast<uint8_t>(r), 0, 0, 0};
    EXPECT_EQ(ktr_app_state_solo_op(use), 1);
    ASSERT_TRUE(ktr_ui_note_is_open());
    EXPECT_NE(std::string(ktr_ui_note_text()).find("service yard"), std::string::npos) << ktr_ui_note_text();
    EXPECT_TRUE(ktr_inv_has_def(&me->inventory, note)) << "reading keeps the note";
    tick({}, {});
    tick({}, {ALLEGRO_KEY_E});
    EXPECT_FALSE(ktr_ui_note_is_open());
    EXPECT_EQ(g_screen, KTR_SCREEN_IN_GAME);
    leave_run();
}

// A solo run begins with an empty chat: a server's last lines (a shutdown
// warning, a kick) stay with the game they were said in.
TEST_F(ScreenFlow, ASoloRunStartsWithNoServerLines) {
    ktr_ui_chat_on_broadcast(&g_chat, "Server shutting down in 30 seconds");
    ktr_ui_chat_push_system(&g_chat, "You were kicked: spamming");
    ASSERT_EQ(g_chat.count, 2);
    start_run();
    EXPECT_EQ(g_chat.count, 0) << last_chat_line();
    leave_run();
}

// Settings that cannot be written are said on screen, not only on standard
// error: over the game, and on the title.
TEST_F(ScreenFlow, SettingsThatCannotBeSavedSaySo) {
    const std::string path = s_home->game_dir() + "/settings.toml";
    const std::string kept = path + ".kept";
    ASSERT_EQ(std::rename(path.c_str(), kept.c_str()), 0);
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);  // the file's place is taken: the save must fail
    start_run();
    tick({}, {ALLEGRO_KEY_ESCAPE});
    tick({}, {ALLEGRO_KEY_DOWN});
    tick({}, {ALLEGRO_KEY_ENTER});
    ASSERT_EQ(g_screen, KTR_SCREEN_SETTINGS);
    tick({}, {});
    tick({}, {ALLEGRO_KEY_RIGHT});  // a change, so that leaving saves
    tick({}, {ALLEGRO_KEY_ESCAPE});
    ASSERT_EQ(g_screen, KTR_SCREEN_IN_GAME);
    EXPECT_STREQ(ktr_ui_hud_toast_text(), "Settings could not be saved");
    EXPECT_STREQ(ktr_ui_menu_title_notice(), "Settings could not be saved");
    ASSERT_EQ(rmdir(path.c_str()), 0);
    ASSERT_EQ(std::rename(kept.c_str(), path.c_str()), 0);
    ktr_ui_menu_title_set_notice(nullptr);
    tick({}, {ALLEGRO_KEY_ESCAPE});
    leave_run();
}

// Join leads through the profile screens, and every Escape goes one step
// back: the address step to the list (the profile is let go), the form to
// the list, the list to the title. A profile whose key is gone is refused
// with a line on the title; the command line's join shows the list first.
TEST_F(ScreenFlow, JoinGoesThroughTheProfileScreensAndEscapeStepsBack) {
    auto until = [](int screen) {
        for (int i = 0; i < 60 && g_screen != screen; ++i) tick({}, {});
        return g_screen;
    };
    auto open_list = [&] {
        tick({}, {ALLEGRO_KEY_DOWN});
        tick({}, {ALLEGRO_KEY_ENTER});
        const int screen = until(KTR_SCREEN_PROFILE_SELECT);
        tick({}, {});  // keys typed before the list showed are dropped
        return screen;
    };
    auto type_text = [](const char* text) {
        for (const char* c = text; *c; ++c) type_key(*c == ' ' ? ALLEGRO_KEY_SPACE : ALLEGRO_KEY_A, *c);
    };

    ASSERT_EQ(open_list(), KTR_SCREEN_PROFILE_SELECT);
    EXPECT_EQ(ktr_ui_menu_profile_list()->count, 0);
    type_key(ALLEGRO_KEY_ENTER, '\r');  // "[NEW PROFILE]"
    tick({}, {});
    ASSERT_EQ(g_screen, KTR_SCREEN_PROFILE_CREATE);
    type_key(ALLEGRO_KEY_ESCAPE, 27);
    tick({}, {});
    EXPECT_EQ(g_screen, KTR_SCREEN_PROFILE_SELECT) << "the form backs out to the list";
    tick({}, {});
    ASSERT_EQ(g_screen, KTR_SCREEN_PROFILE_SELECT) << "and its Escape does not leave the list too";

    type_key(ALLEGRO_KEY_ENTER, '\r');
    tick({}, {});
    ASSERT_EQ(g_screen, KTR_SCREEN_PROFILE_CREATE);
    type_text("Eve");
    type_key(ALLEGRO_KEY_ENTER, '\r');
    tick({}, {});
    type_key(ALLEGRO_KEY_ENTER, '\r');  // the gender
    tick({}, {});
    ASSERT_EQ(g_screen, KTR_SCREEN_PROFILE_SELECT);
    ASSERT_TRUE(g_active_profile_valid);
    EXPECT_STREQ(g_active_profile.display_name, "Eve");
    EXPECT_EQ(g_client_identity.pk, g_active_profile.pubkey);
    EXPECT_STREQ(ktr_ui_menu_join_address(), "127.0.0.1:7777") << "the last server (the default one)";

    type_key(ALLEGRO_KEY_ESCAPE, 27);
    tick({}, {});
    tick({}, {});
    EXPECT_EQ(g_screen, KTR_SCREEN_PROFILE_SELECT);
    EXPECT_FALSE(g_active_profile_valid);
    ASSERT_EQ(ktr_ui_menu_profile_list()->count, 1) << "the list again, with the new profile";
    tick({}, {ALLEGRO_KEY_ESCAPE});
    EXPECT_EQ(g_screen, KTR_SCREEN_TITLE);

    // The profile's key goes while the list shows: refused with a line on
    // the title, never given a new identity; the next list names it unreadable.
    for (int i = 0; i < 30; ++i) tick({}, {});
    ASSERT_EQ(open_list(), KTR_SCREEN_PROFILE_SELECT);
    ASSERT_EQ(ktr_ui_menu_profile_list()->count, 1);
    ASSERT_EQ(std::remove((s_home->game_dir() + "/profiles/eve.key").c_str()), 0);
    tick({}, {ALLEGRO_KEY_ENTER});
    EXPECT_EQ(g_screen, KTR_SCREEN_TITLE);
    EXPECT_STREQ(ktr_ui_menu_title_notice(), "The key of Eve cannot be used");
    EXPECT_FALSE(g_active_profile_valid);
    EXPECT_FALSE(std::ifstream(s_home->game_dir() + "/profiles/eve.key").good());
    for (int i = 0; i < 30; ++i) tick({}, {});
    ASSERT_EQ(open_list(), KTR_SCREEN_PROFILE_SELECT);
    EXPECT_EQ(ktr_ui_menu_profile_list()->count, 0);
    EXPECT_EQ(ktr_ui_menu_profile_list()->broken_count, 1);
    std::remove((s_home->game_dir() + "/profiles/eve.profile").c_str());

    tick({}, {ALLEGRO_KEY_ESCAPE});
    ASSERT_EQ(g_screen, KTR_SCREEN_TITLE);
    ktr_app_state_connect_mp("127.0.0.1", 7777);
    EXPECT_EQ(g_screen, KTR_SCREEN_PROFILE_SELECT) << "the command line's join asks for a profile first";
    tick({}, {});
    tick({}, {ALLEGRO_KEY_ESCAPE});
    EXPECT_EQ(g_screen, KTR_SCREEN_TITLE);
}

}  // namespace
