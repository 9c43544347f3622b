// What helps a player find the way, drawn into the framebuffer with the real
// fonts and read back: the note's words, the pause menu and its question,
// and the zone map of what has been seen.
#include <gtest/gtest.h>

#include <allegro5/allegro.h>

#include <memory>
#include <string>

#include "drawn_text.h"
#include "input/input.h"
#include "render/tile.h"
#include "sim/items.h"
#include "sim/solo.h"
#include "sim/zones.h"
#include "ui/note_overlay.h"
#include "ui/pause_menu.h"
#include "ui/strings.h"
#include "ui/zone_map.h"
#include "world_fixture.h"

namespace {

class WayFinding : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        (void)ktr_test::ui_glyphs();
        ASSERT_EQ(ktr_strings_init(ktr_asset_path("strings/en.json")), 0);
        ASSERT_EQ(ktr_item_registry_init(), 0);
    }
    static void TearDownTestSuite() { ktr_strings_shutdown(); }
    void SetUp() override {
        ktr_input_menu_key_flush();
        ktr_render_clear(0);
    }
};

// The prison's note hints at the way out, word for word as the string
// table has it; E puts it away. An item without words opens nothing.
TEST_F(WayFinding, TheNoteShowsItsWords) {
    ASSERT_TRUE(ktr_ui_note_open(ktr_item_lookup_id_by_name("note")));
    ktr_ui_note_render();
    EXPECT_TRUE(ktr_test::drawn("Scrawled Note", 7)) << ktr_test::drawn_lines(7);
    EXPECT_TRUE(ktr_test::drawn("If you find this, I got out.", 9)) << ktr_test::drawn_lines(9);
    EXPECT_TRUE(ktr_test::drawn("[E] Put it away", 7));
    EXPECT_NE(std::string(ktr_ui_note_text()).find("east wall of the service yard"), std::string::npos);
    ktr_input_menu_key_post(ALLEGRO_KEY_E);
    EXPECT_TRUE(ktr_ui_note_tick());
    EXPECT_FALSE(ktr_ui_note_is_open());
    EXPECT_FALSE(ktr_ui_note_open(ktr_item_lookup_id_by_name("rope")));
    EXPECT_FALSE(ktr_ui_note_is_open());
}

// Keys against what the pause menu reports.
TEST_F(WayFinding, ThePauseMenuAsksBeforeLeaving) {
    struct Case {
        const char* what;
        std::vector<int> keys;
        int choice;       // what the last key reported
        bool open_after;  // the menu still open
    } cases[] = {
        {"Escape resumes", {ALLEGRO_KEY_ESCAPE}, KTR_PAUSE_RESUME, false},
        {"Enter on Resume", {ALLEGRO_KEY_ENTER}, KTR_PAUSE_RESUME, false},
        {"Settings", {ALLEGRO_KEY_DOWN, ALLEGRO_KEY_ENTER}, KTR_PAUSE_SETTINGS, true},
        {"Leave asks first", {ALLEGRO_KEY_UP, ALLEGRO_KEY_ENTER}, KTR_PAUSE_NOTHING, true},
        {"and No keeps the run", {ALLEGRO_KEY_UP, ALLEGRO_KEY_ENTER, ALLEGRO_KEY_ENTER}, KTR_PAUSE_NOTHING, true},
        {"Escape takes the question back", {ALLEGRO_KEY_UP, ALLEGRO_KEY_ENTER, ALLEGRO_KEY_ESCAPE}, KTR_PAUSE_NOTHING,
         true},
        {"Yes leaves", {ALLEGRO_KEY_UP, ALLEGRO_KEY_ENTER, ALLEGRO_KEY_LEFT, ALLEGRO_KEY_ENTER}, KTR_PAUSE_LEAVE, true},
        {"Y leaves", {ALLEGRO_KEY_DOWN, ALLEGRO_KEY_DOWN, ALLEGRO_KEY_ENTER, ALLEGRO_KEY_Y}, KTR_PAUSE_LEAVE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ktr_ui_pause_open(false);
        int choice = KTR_PAUSE_NOTHING;
        for (int key : c.keys) {
            ktr_input_menu_key_post(key);
            choice = ktr_ui_pause_tick(1.0f / 60.0f);
        }
        EXPECT_EQ(choice, c.choice);
        EXPECT_EQ(ktr_ui_pause_is_open(), c.open_after);
        ktr_ui_pause_close();
    }
    // What the player reads, solo and on a server.
    ktr_ui_pause_open(false);
    ktr_ui_pause_render();
    EXPECT_TRUE(ktr_test::drawn("PAUSED", 10));
    EXPECT_TRUE(ktr_test::drawn("Resume", 15)) << "the chosen row is lit";
    EXPECT_TRUE(ktr_test::drawn("Leave run", 3));
    ktr_input_menu_key_post(ALLEGRO_KEY_UP);
    ktr_ui_pause_tick(0.0f);
    ktr_input_menu_key_post(ALLEGRO_KEY_ENTER);
    ktr_ui_pause_tick(0.0f);
    ktr_render_clear(0);
    ktr_ui_pause_render();
    EXPECT_TRUE(ktr_test::drawn("Leave this run?", 4)) << ktr_test::drawn_lines(4);
    ktr_ui_pause_open(true);
    ktr_render_clear(0);
    ktr_ui_pause_render();
    EXPECT_TRUE(ktr_test::drawn("Leave server", 3));
    ktr_ui_pause_close();
}

class ZoneMap : public ktr_test::WorldTest {
protected:
    void SetUp() override {
        ktr_test::WorldTest::SetUp();
        (void)ktr_test::ui_glyphs();
        ASSERT_EQ(ktr_render_tile_load_sheet(ktr_asset_path(ktr_zone_tilesheet_path(KTR_ZONE_PRISON))), 0);
        ktr_ui_zone_map_reset();
        ktr_render_clear(0);
    }
};

// Only what was seen is drawn; the way out shows from the start; a place is
// named once its spot has been seen; the player is marked.
TEST_F(ZoneMap, ShowsWhatWasSeenAndTheWayOut) {
    ktr_ui_zone_map_render(w(), 0, "Find bedding", 0.0);
    EXPECT_TRUE(ktr_test::drawn("Kestrune State Penitentiary", 10));
    EXPECT_TRUE(ktr_test::drawn("Find bedding", 2));
    EXPECT_FALSE(ktr_test::drawn("Cell block", 3)) << "nothing seen, nothing named";
    const ktr_image_t* fb = ktr_render_framebuffer();
    auto count = [&](uint8_t index) {
        int n = 0;
        for (uint8_t p : fb->pixels) n += p == index;
        return n;
    };
    EXPECT_GT(count(13), 20) << "the way out (the climb) is drawn before it is seen";
    EXPECT_GE(count(15), 9) << "the player";
    const int backdrop_before = count(9);

    ktr_ui_zone_map_note_seen(KTR_ZONE_PRISON, 0, 0, 40, 20);
    EXPECT_TRUE(ktr_ui_zone_map_seen(KTR_ZONE_PRISON, 21, 8));
    EXPECT_FALSE(ktr_ui_zone_map_seen(KTR_ZONE_PRISON, 41, 8));
    EXPECT_FALSE(ktr_ui_zone_map_seen(KTR_ZONE_TREELINE, 21, 8)) << "each zone keeps its own";
    ktr_render_clear(0);
    ktr_ui_zone_map_render(w(), 0, nullptr, 0.0);
    EXPECT_TRUE(ktr_test::drawn("Cell block", 3)) << ktr_test::drawn_lines(3);
    EXPECT_FALSE(ktr_test::drawn("Service yard", 3));
    EXPECT_LT(count(9), backdrop_before - 40 * 20 * 20) << "the seen tiles are drawn";

    // Out-of-range notes and questions are ignored, and a new run forgets.
    ktr_ui_zone_map_note_seen(KTR_ZONE_PRISON, -5, -5, 100000, 100000);
    ktr_ui_zone_map_note_seen(99, 0, 0, 1, 1);
    EXPECT_FALSE(ktr_ui_zone_map_seen(KTR_ZONE_PRISON, -1, 0));
    EXPECT_FALSE(ktr_ui_zone_map_seen(KTR_ZONE_PRISON, KTR_ZONE_MAP_MAX_SIDE, 0));
    ktr_ui_zone_map_reset();
    EXPECT_FALSE(ktr_ui_zone_map_seen(KTR_ZONE_PRISON, 21, 8));
}

}  // namespace
