#include <gtest/gtest.h>

#include <allegro5/allegro.h>

#include <memory>
#include <string>

#include "input/input.h"
#include "sim/dialogue.h"
#include "sim/items.h"
#include "sim/npc.h"
#include "ui/dialogue_overlay.h"
#include "ui/hud.h"
#include "drawn_text.h"

namespace {

uint16_t id(const char* key) { return ktr_item_lookup_id_by_name(key); }

class Dialogue : public ::testing::Test {
protected:
    void SetUp() override {
        npcs_ = std::make_unique<ktr_npc_arena_t>();
        ktr_npc_arena_init(npcs_.get());
        ktr_inv_init(&inv_);
        ktr_input_menu_key_flush();
    }
    void TearDown() override {
        ktr_ui_dialogue_close();
        ktr_ui_trade_overlay_close();
    }
    ktr_handle_t spawn(uint16_t type) { return ktr_npc_spawn(npcs_.get(), type, {50, 50}); }
    // Presses a menu key and runs one conversation step.
    int press(int key) {
        ktr_input_menu_key_post(key);
        uint32_t action = 0;
        int32_t token = 0;
        return ktr_ui_dialogue_tick(&inv_, &action, &token);
    }
    int idle() {
        uint32_t action = 0;
        int32_t token = 0;
        return ktr_ui_dialogue_tick(&inv_, &action, &token);
    }
    std::unique_ptr<ktr_npc_arena_t> npcs_;
    ktr_inv_t inv_;
};

TEST_F(Dialogue, NoDialogueNoConversation) {
    EXPECT_EQ(ktr_ui_dialogue_open(npcs_.get(), spawn(999), &inv_), 0);
    EXPECT_FALSE(ktr_ui_dialogue_is_open());
    EXPECT_EQ(ktr_ui_dialogue_open(npcs_.get(), KTR_HANDLE_NONE, &inv_), 0);
}

TEST_F(Dialogue, ChoosingALineAndEndingTheTalk) {
    const ktr_handle_t rera = spawn(1);
    ASSERT_EQ(ktr_ui_dialogue_open(npcs_.get(), rera, &inv_), 1);
    EXPECT_EQ(ktr_npc_get(npcs_.get(), rera)->state, KTR_NPC_TALKING);
    EXPECT_EQ(ktr_ui_dialogue_current_line(), 100);
    EXPECT_EQ(press(ALLEGRO_KEY_ENTER), 0) << "the key that opened the talk does not answer it";
    EXPECT_EQ(press(ALLEGRO_KEY_ENTER), 0);  // "What do you know?"
    EXPECT_EQ(ktr_ui_dialogue_current_line(), 101);
    EXPECT_EQ(idle(), 0);
    EXPECT_EQ(press(ALLEGRO_KEY_SPACE), 1);  // line 101 has no choices: the talk ends
    EXPECT_FALSE(ktr_ui_dialogue_is_open());
    EXPECT_NE(ktr_npc_get(npcs_.get(), rera)->state, KTR_NPC_TALKING);
}

TEST_F(Dialogue, EscapeEndsAtOnce) {
    const ktr_handle_t rera = spawn(1);
    ASSERT_EQ(ktr_ui_dialogue_open(npcs_.get(), rera, &inv_), 1);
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
    const ktr_handle_t rera = spawn(1);
    ASSERT_EQ(ktr_ui_dialogue_open(npcs_.get(), rera, &inv_), 1);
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

TEST_F(Dialogue, FrankTradesOneShankForHisPistol) {
    ktr_inv_add(&inv_, 0x0101, id("shank"), 2, nullptr, nullptr);
    const ktr_handle_t frank = spawn(33);
    ASSERT_EQ(ktr_ui_trade_overlay_open_solo(npcs_.get(), frank, &inv_, &inv_), 1);
    ASSERT_EQ(ktr_ui_trade_overlay_row_count(), 2);
    EXPECT_STREQ(ktr_ui_trade_overlay_row(0), "Trade Prison Shank for Guard Pistol");
    EXPECT_STREQ(ktr_ui_trade_overlay_row(1), "No deal");
    int32_t token = 0;
    int offer = 0;
    EXPECT_EQ(ktr_ui_trade_overlay_tick(&token, &offer), 0);
    ktr_input_menu_key_post(ALLEGRO_KEY_ENTER);
    EXPECT_EQ(ktr_ui_trade_overlay_tick(&token, &offer), 1);
    EXPECT_FALSE(ktr_ui_trade_overlay_is_open());
    EXPECT_TRUE(ktr_inv_has_name(&inv_, "guard_pistol"));
    int c = 0, r = 0;
    ASSERT_TRUE(ktr_inv_find_stack(&inv_, id("shank"), &c, &r));
    EXPECT_EQ(inv_.counts[static_cast<size_t>(r * 6 + c)], 1) << "one shank changed hands, not the stack";

    // Without a shank there is nothing to offer.
    ktr_inv_init(&inv_);
    EXPECT_EQ(ktr_ui_trade_overlay_open_solo(npcs_.get(), frank, &inv_, &inv_), 0);
}

// The offers as the player sees them: drawn into the framebuffer and read
// back, after the box has finished sliding in.
TEST_F(Dialogue, CutterOffersARopeForBeddingOnScreen) {
    ASSERT_FALSE(ktr_test::ui_glyphs().sheet.empty());
    ktr_inv_add(&inv_, 0x0101, id("bedding"), 1, nullptr, nullptr);
    ASSERT_EQ(ktr_ui_trade_overlay_open_solo(npcs_.get(), spawn(31), &inv_, &inv_), 1);
    int32_t token = 0;
    int offer = 0;
    for (int i = 0; i < 30; ++i) ASSERT_EQ(ktr_ui_trade_overlay_tick(&token, &offer), 0);
    ktr_render_clear(0);
    ktr_ui_trade_overlay_render();
    EXPECT_TRUE(ktr_test::drawn("> Trade Bedding for Rope", 228)) << ktr_test::drawn_lines(228);
    EXPECT_TRUE(ktr_test::drawn("No deal", 2)) << ktr_test::drawn_lines(2);
    EXPECT_TRUE(ktr_test::drawn("What would you like?", 2)) << ktr_test::drawn_lines(2);
    EXPECT_TRUE(ktr_test::drawn("Cutter", 228)) << ktr_test::drawn_lines(228);
}

TEST_F(Dialogue, AFullPackKeepsWhatItHad) {
    // 24 distinct items, one of them the shank: the pistol cannot fit once
    // the shank stack stays (two shanks, one given).
    ktr_inv_add(&inv_, 0x0101, id("shank"), 2, nullptr, nullptr);
    for (uint16_t d = 2; inv_.occupancy != (uint64_t{1} << 24) - 1; ++d)
        if (d != id("guard_pistol")) ktr_inv_add(&inv_, 0x0101, d, 1, nullptr, nullptr);
    const ktr_inv_t before = inv_;
    ASSERT_EQ(ktr_ui_trade_overlay_open_solo(npcs_.get(), spawn(33), &inv_, &inv_), 1);
    int32_t token = 0;
    int offer = 0;
    ktr_ui_trade_overlay_tick(&token, &offer);
    ktr_input_menu_key_post(ALLEGRO_KEY_ENTER);
    EXPECT_EQ(ktr_ui_trade_overlay_tick(&token, &offer), 1);
    EXPECT_STREQ(ktr_ui_hud_toast_text(), "Inventory full.");
    EXPECT_EQ(inv_.counts, before.counts);
    EXPECT_EQ(inv_.definitions, before.definitions);
}

}  // namespace
