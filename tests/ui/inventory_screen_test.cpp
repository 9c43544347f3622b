#include <gtest/gtest.h>

#include <allegro5/allegro.h>

#include <cstdio>
#include <initializer_list>

#include "input/input.h"
#include "sim/items.h"
#include "ui/inventory_screen.h"
#include "drawn_text.h"

namespace {

uint16_t id(const char* key) { return ktr_item_lookup_id_by_name(key); }

// Screen-pixel centre of a grid cell.
int cell_x(int c) { return 27 + 18 * c + 8; }
int cell_y(int r) { return 66 + 18 * r + 8; }

class InventoryScreen : public ::testing::Test {
protected:
    void SetUp() override {
        ktr_player_init(&player_, {0, 0});
        if (!ktr_ui_inventory_is_open()) ktr_ui_inventory_toggle();
        frame({}, false, 300, 10);  // park the mouse away from the grid
    }
    void TearDown() override {
        if (ktr_ui_inventory_is_open()) ktr_ui_inventory_toggle();
        frame({}, false, 300, 10);
        frame({}, false, 300, 10);
        for (int i = 0; i < 30; ++i) frame({}, false, 300, 10);
    }
    // One step with these keys held, the left button down or up, the
    // pointer at (x, y). Returns the reported action.
    int frame(std::initializer_list<int> keys, bool button, int x, int y) {
        ktr_keyset_t set{};
        for (int k : keys) ktr_input_set_bit(&set, k);
        ALLEGRO_MOUSE_STATE mouse{};
        mouse.buttons = button ? 1 : 0;
        ktr_input_poll_states(set, mouse);
        ktr_world_op_t op{};
        ktr_ui_inventory_tick(&player_, x, y, 1.0f / 60, &op);
        last_op_ = op;
        // A move is the world's to apply; here the grid does it directly.
        if (op.kind == KTR_OP_INV_MOVE) ktr_inv_move(&player_.inventory, op.a, op.b, op.c, op.d, op.count);
        last_def_ = op.kind == KTR_OP_INV_USE || op.kind == KTR_OP_INV_DROP ? ktr_inv_get_def_at(&player_.inventory, op.a, op.b) : 0;
        return op.kind;
    }
    // Press on one cell (with `keys` held), move over the grid, release on
    // another place.
    void drag_to_point(int c0, int r0, int x1, int y1, std::initializer_list<int> keys) {
        frame(keys, true, cell_x(c0), cell_y(r0));
        frame({}, true, (cell_x(c0) + x1) / 2, (cell_y(r0) + y1) / 2);
        frame({}, true, x1, y1);
        frame({}, false, x1, y1);
    }
    void drag(int c0, int r0, int c1, int r1, std::initializer_list<int> keys) {
        drag_to_point(c0, r0, cell_x(c1), cell_y(r1), keys);
    }
    int click(int c, int r) {
        frame({}, true, cell_x(c), cell_y(r));
        return frame({}, false, cell_x(c), cell_y(r));
    }
    uint16_t count_at(int c, int r) const { return player_.inventory.counts[static_cast<size_t>(r * 6 + c)]; }
    uint16_t def_at(int c, int r) const { return ktr_inv_get_def_at(&player_.inventory, c, r); }

    ktr_player_t player_;
    uint16_t last_def_ = 0;
    ktr_world_op_t last_op_{};
};

// Press, move, release: every kind of drop as a table.
TEST_F(InventoryScreen, DragsMoveSplitMergeAndSwap) {
    struct Step {
        const char* name;
        int from_c, from_r, to_c, to_r;  // to_c -1: released off the grid
        int modifier;                    // 0, or the key held at the press
        // Expected afterwards: bread at (0,0) and (2,1), what is at (1,0).
        uint16_t bread_00, bread_21;
        const char* at_10;
    } steps[] = {
        {"a split of half moves to an empty cell", 0, 0, 2, 1, ALLEGRO_KEY_LSHIFT, 3, 2, "knife"},
        {"one unit merges onto the same item", 2, 1, 0, 0, ALLEGRO_KEY_LCTRL, 4, 1, "knife"},
        {"released off the grid, it goes back", 0, 0, -1, 0, 0, 4, 1, "knife"},
        {"released where it was picked up, nothing moves", 2, 1, 2, 1, 0, 4, 1, "knife"},
        {"onto another item, the two swap", 1, 0, 2, 1, 0, 4, 0, "bread"},
        {"a whole stack moves", 0, 0, 3, 3, 0, 0, 0, "bread"},
    };
    ktr_inv_place(&player_.inventory, 0x0101, 0, 0, id("bread"), 5);
    ktr_inv_place(&player_.inventory, 0x0101, 1, 0, id("knife"), 1);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        std::initializer_list<int> none{}, shift{ALLEGRO_KEY_LSHIFT}, ctrl{ALLEGRO_KEY_LCTRL};
        const auto& keys = s.modifier == ALLEGRO_KEY_LSHIFT ? shift : s.modifier == ALLEGRO_KEY_LCTRL ? ctrl : none;
        if (s.to_c < 0)
            drag_to_point(s.from_c, s.from_r, 300, 10, keys);
        else
            drag(s.from_c, s.from_r, s.to_c, s.to_r, keys);
        EXPECT_FALSE(ktr_ui_inventory_dragging(nullptr, nullptr)) << "nothing left on the pointer";
        EXPECT_EQ(def_at(0, 0) == id("bread") ? count_at(0, 0) : 0, s.bread_00);
        EXPECT_EQ(def_at(2, 1) == id("bread") ? count_at(2, 1) : 0, s.bread_21);
        EXPECT_EQ(def_at(1, 0), id(s.at_10));
    }
    EXPECT_EQ(def_at(3, 3), id("bread"));
    EXPECT_EQ(count_at(3, 3), 4);
}

TEST_F(InventoryScreen, WhileCarriedTheItemIsStillShownAndWeighed) {
    ktr_inv_place(&player_.inventory, 0x0101, 0, 0, id("rope"), 1);
    frame({}, true, cell_x(0), cell_y(0));
    frame({}, true, cell_x(3), cell_y(2));
    ASSERT_TRUE(ktr_ui_inventory_dragging(nullptr, nullptr));
    ASSERT_FALSE(ktr_test::ui_glyphs().sheet.empty());
    ktr_render_clear(0);
    ktr_ui_inventory_render(&player_, cell_x(3), cell_y(2));
    const ktr_item_def_t* rope = ktr_item_lookup(id("rope"));
    char weight[40];
    std::snprintf(weight, sizeof weight, "Weight: %u/%u", rope->weight, KTR_INV_ENCUMBRANCE_G);
    EXPECT_TRUE(ktr_test::drawn(weight, 2)) << ktr_test::drawn_lines(2);
    EXPECT_TRUE(ktr_test::drawn(rope->name, 11)) << ktr_test::drawn_lines(11);
    EXPECT_FALSE(ktr_test::drawn("Empty slot", 5));
    frame({}, false, cell_x(3), cell_y(2));
    EXPECT_EQ(def_at(3, 2), id("rope"));
}

// A drag only lifts units in the picture: closing the pack mid-drag asks for
// nothing and the grid is as it was.
TEST_F(InventoryScreen, ClosingMidDragLeavesThePackAsItWas) {
    ktr_inv_place(&player_.inventory, 0x0101, 3, 2, id("arrow"), 9);
    frame({ALLEGRO_KEY_LSHIFT}, true, cell_x(3), cell_y(2));
    uint16_t d = 0, n = 0;
    ASSERT_TRUE(ktr_ui_inventory_dragging(&d, &n));
    EXPECT_EQ(n, 4) << "half of nine on the pointer";
    EXPECT_EQ(count_at(3, 2), 9) << "the grid is untouched while dragging";
    ktr_ui_inventory_toggle();
    EXPECT_EQ(frame({}, false, 300, 10), KTR_OP_NONE);
    EXPECT_FALSE(ktr_ui_inventory_dragging(nullptr, nullptr));
    EXPECT_EQ(count_at(3, 2), 9);
}

// A pointer resting over the grid does not hold the highlight: the arrows
// move it and E uses what they chose.
TEST_F(InventoryScreen, KeysActOnTheHighlightedCellNotTheOneUnderARestingPointer) {
    ktr_inv_place(&player_.inventory, 0x0101, 1, 1, id("bandage"), 1);
    ktr_inv_place(&player_.inventory, 0x0101, 2, 1, id("knife"), 1);
    frame({}, false, cell_x(1), cell_y(1));  // the pointer comes to rest on the bandage
    frame({}, false, cell_x(1), cell_y(1));
    frame({ALLEGRO_KEY_RIGHT}, false, cell_x(1), cell_y(1));
    frame({}, false, cell_x(1), cell_y(1));
    int c = 0, r = 0;
    ktr_ui_inventory_cursor(&c, &r);
    EXPECT_EQ(c, 2);
    EXPECT_EQ(frame({ALLEGRO_KEY_E}, false, cell_x(1), cell_y(1)), KTR_OP_INV_USE);
    EXPECT_EQ(last_def_, id("knife"));
    // Moving the pointer takes the highlight back.
    frame({}, false, cell_x(1) + 1, cell_y(1));
    ktr_ui_inventory_cursor(&c, &r);
    EXPECT_EQ(c, 1);
}

TEST_F(InventoryScreen, UseAndDropReportTheCell) {
    EXPECT_EQ(click(4, 3), 0);
    EXPECT_EQ(frame({ALLEGRO_KEY_E}, false, 300, 10), 0) << "an empty cell reports nothing";
    ktr_inv_place(&player_.inventory, 0x0101, 4, 3, id("bandage"), 2);
    frame({}, false, 300, 10);
    EXPECT_EQ(frame({ALLEGRO_KEY_E}, false, 300, 10), KTR_OP_INV_USE);
    EXPECT_EQ(last_def_, id("bandage"));
    frame({}, false, 300, 10);
    EXPECT_EQ(frame({ALLEGRO_KEY_X}, false, 300, 10), KTR_OP_INV_DROP);
    // The arrows move the cursor and stop at the edges.
    for (int i = 0; i < 8; ++i) {
        frame({ALLEGRO_KEY_RIGHT}, false, 300, 10);
        frame({}, false, 300, 10);
    }
    int c = 0, r = 0;
    ktr_ui_inventory_cursor(&c, &r);
    EXPECT_EQ(c, 5);
    EXPECT_EQ(r, 3);
}

}  // namespace
