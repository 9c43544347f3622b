// The screen flow driven through its own tick with scripted keys, no display:
// what a key typed on one screen or panel may do on the next.
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include <initializer_list>

#include "app/app_state.h"
#include "base/asset_path.h"
#include "input/input.h"
#include "render/palette.h"
#include "app/solo_run.h"
#include "sim/items.h"
#include "sim/npc.h"
#include "ui/dialogue_overlay.h"
#include "ui/inventory_screen.h"

namespace {

constexpr float kDt = 1.0f / 60.0f;

class ScreenFlow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_image_addon());
        ASSERT_EQ(ktr_asset_path_set_root(KTR_BUILD_DIR "/assets"), 0);
        ASSERT_EQ(ktr_render_palette_init(), 0);
        ktr_input_action_load_defaults();
        ASSERT_EQ(ktr_app_state_init(nullptr), 0);
    }
    static void TearDownTestSuite() { ktr_app_state_shutdown(); }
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
};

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
// Escape, with nothing open, leaves for the title.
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
        tick({}, {ALLEGRO_KEY_ESCAPE});
        EXPECT_EQ(g_screen, KTR_SCREEN_TITLE);
    }
}

}  // namespace
