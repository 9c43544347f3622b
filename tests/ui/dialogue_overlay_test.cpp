// Conversations and the trader: what they show and what they ask the world
// to do; the trade itself is the world's (tests/sim).
#include <gtest/gtest.h>

#include <allegro5/allegro.h>

#include <string>

#include "drawn_text.h"
#include "input/input.h"
#include "sim/dialogue.h"
#include "sim/items.h"
#include "sim/npc.h"
#include "ui/dialogue_overlay.h"

namespace {

uint16_t id(const char* key) { return ktr_item_lookup_id_by_name(key); }

class Dialogue : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ktr_item_registry_init(), 0);
        ktr_inv_init(&inv_);
        ktr_input_menu_key_flush();
    }
    void TearDown() override {
        ktr_ui_dialogue_close();
        ktr_ui_trade_overlay_close();
    }
    // Presses a menu key and runs one conversation step.
    int press(int key) {
        ktr_input_menu_key_post(key);
        return idle();
    }
    int idle() {
        uint32_t action = 0;
        return ktr_ui_dialogue_tick(&inv_, &action);
    }
    int trade(ktr_world_op_t* op, int key = 0) {
        if (key) ktr_input_menu_key_post(key);
        return ktr_ui_trade_overlay_tick(op);
    }
    ktr_inv_t inv_;
};

TEST_F(Dialogue, NoDialogueNoConversation) {
    EXPECT_EQ(ktr_ui_dialogue_open(999, &inv_), 0);
    EXPECT_FALSE(ktr_ui_dialogue_is_open());
}

TEST_F(Dialogue, ChoosingALineAndEndingTheTalk) {
    ASSERT_EQ(ktr_ui_dialogue_open(1, &inv_), 1);
    EXPECT_EQ(ktr_ui_dialogue_current_line(), 100);
    EXPECT_EQ(press(ALLEGRO_KEY_ENTER), 0) << "the key that opened the talk does not answer it";
    EXPECT_EQ(press(ALLEGRO_KEY_ENTER), 0);  // "What do you know?"
    EXPECT_EQ(ktr_ui_dialogue_current_line(), 101);
    EXPECT_EQ(idle(), 0);
    EXPECT_EQ(press(ALLEGRO_KEY_SPACE), 1);  // line 101 has no choices: the talk ends
    EXPECT_FALSE(ktr_ui_dialogue_is_open());
}

TEST_F(Dialogue, EscapeEndsAtOnce) {
    ASSERT_EQ(ktr_ui_dialogue_open(1, &inv_), 1);
    EXPECT_EQ(press(ALLEGRO_KEY_ESCAPE), 1);
    EXPECT_FALSE(ktr_ui_dialogue_is_open());
}

// The trade choice is the last one of an opening line.
int trade_choice_steps(uint16_t type) {
    const ktr_dialogue_line_t* line = ktr_dialogue_line_by_id(ktr_dialogue_npc_by_id(type)->start_line);
    for (int i = 0; i < line->choice_count; ++i)
        if (line->choices[static_cast<size_t>(i)].action == KTR_DIALOGUE_ACTION_TRADE) return i;
    return -1;
}

TEST_F(Dialogue, TradingWithNothingToOfferIsRefused) {
    ASSERT_EQ(ktr_ui_dialogue_open(1, &inv_), 1);
    idle();
    const int downs = trade_choice_steps(1);
    ASSERT_GE(downs, 0);
    for (int i = 0; i < downs; ++i) EXPECT_EQ(press(ALLEGRO_KEY_DOWN), 0);
    EXPECT_EQ(press(ALLEGRO_KEY_ENTER), 0);
    EXPECT_EQ(ktr_ui_dialogue_current_line(), -1);
    EXPECT_FALSE(ktr_ui_trade_overlay_is_open());
    idle();
    EXPECT_EQ(press(ALLEGRO_KEY_ENTER), 1);
}

// Frank's offer: the row names both items; choosing it asks the world for
// that trade; "No deal" asks for nothing.
TEST_F(Dialogue, TheTraderListsWhatCanBePaidForAndAsksForTheChoice) {
    ktr_inv_add(&inv_, 0x0101, id("shank"), 2, nullptr, nullptr);
    ASSERT_EQ(ktr_ui_trade_overlay_open(33, &inv_), 1);
    ASSERT_EQ(ktr_ui_trade_overlay_row_count(), 2);
    EXPECT_STREQ(ktr_ui_trade_overlay_row(0), "Trade Prison Shank for Guard Pistol");
    EXPECT_STREQ(ktr_ui_trade_overlay_row(1), "No deal");
    ktr_world_op_t op{};
    EXPECT_EQ(trade(&op), 0);
    EXPECT_EQ(trade(&op, ALLEGRO_KEY_ENTER), 1);
    EXPECT_FALSE(ktr_ui_trade_overlay_is_open());
    EXPECT_EQ(op.kind, KTR_OP_NPC_TRADE);
    EXPECT_EQ(op.a, 0);

    ASSERT_EQ(ktr_ui_trade_overlay_open(33, &inv_), 1);
    trade(&op);
    trade(&op, ALLEGRO_KEY_DOWN);
    EXPECT_EQ(trade(&op, ALLEGRO_KEY_ENTER), 1);
    EXPECT_EQ(op.kind, KTR_OP_NONE);

    // Without a shank there is nothing to offer.
    ktr_inv_init(&inv_);
    EXPECT_EQ(ktr_ui_trade_overlay_open(33, &inv_), 0);
}

// The offers as the player sees them: drawn into the framebuffer and read
// back, after the box has finished sliding in.
TEST_F(Dialogue, CutterOffersARopeForBeddingOnScreen) {
    ASSERT_FALSE(ktr_test::ui_glyphs().sheet.empty());
    ktr_inv_add(&inv_, 0x0101, id("bedding"), 1, nullptr, nullptr);
    ASSERT_EQ(ktr_ui_trade_overlay_open(31, &inv_), 1);
    ktr_world_op_t op{};
    for (int i = 0; i < 30; ++i) ASSERT_EQ(trade(&op), 0);
    ktr_render_clear(0);
    ktr_ui_trade_overlay_render();
    EXPECT_TRUE(ktr_test::drawn("> Trade Bedding for Rope", 228)) << ktr_test::drawn_lines(228);
    EXPECT_TRUE(ktr_test::drawn("No deal", 2)) << ktr_test::drawn_lines(2);
    EXPECT_TRUE(ktr_test::drawn("What would you like?", 2)) << ktr_test::drawn_lines(2);
    EXPECT_TRUE(ktr_test::drawn("Cutter", 228)) << ktr_test::drawn_lines(228);
}

}  // namespace
