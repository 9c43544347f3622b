#include <gtest/gtest.h>

#include <allegro5/allegro.h>

#include <initializer_list>

#include "input/input.h"
#include "sim/items.h"
#include "ui/inventory_screen.h"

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
    // One step with these keys held, the left button pressed or not, the
    // mouse at (x, y). Returns the reported action.
    int frame(std::initializer_list<int> keys, bool click, int x, int y) {
        ktr_keyset_t set{};
        for (int k : keys) ktr_input_set_bit(&set, k);
        ALLEGRO_MOUSE_STATE mouse{};
        mouse.buttons = click ? 1 : 0;
        ktr_input_poll_states(set, mouse);
        int action = -1, c = -1, r = -1;
        uint16_t def = 0;
        ktr_ui_inventory_tick(&player_, x, y, &action, &def, &c, &r, 1.0f / 60);
        // Release the button so the next press is a new edge.
        ktr_input_poll_states(set, ALLEGRO_MOUSE_STATE{});
        last_def_ = def;
        return action;
    }
    int click(int c, int r, std::initializer_list<int> keys = {}) { return frame(keys, true, cell_x(c), cell_y(r)); }
    uint16_t count_at(int c, int r) const { return player_.inventory.counts[static_cast<size_t>(r * 6 + c)]; }
    uint16_t def_at(int c, int r) const { return ktr_inv_get_def_at(&player_.inventory, c, r); }

    ktr_player_t player_;
    uint16_t last_def_ = 0;
};

TEST_F(InventoryScreen, SplitsAndMoves) {
    ktr_inv_place(&player_.inventory, 0x0101, 0, 0, id("bread"), 5);
    click(0, 0, {ALLEGRO_KEY_LSHIFT});
    uint16_t d = 0, n = 0;
    ASSERT_TRUE(ktr_ui_inventory_dragging(&d, &n));
    EXPECT_EQ(n, 2);
    EXPECT_EQ(count_at(0, 0), 3);
    click(2, 1);  // an empty cell: the two units move there
    EXPECT_FALSE(ktr_ui_inventory_dragging(nullptr, nullptr));
    EXPECT_EQ(count_at(2, 1), 2);
    EXPECT_EQ(def_at(2, 1), id("bread"));

    click(2, 1, {ALLEGRO_KEY_LCTRL});  // one unit
    ktr_ui_inventory_dragging(&d, &n);
    EXPECT_EQ(n, 1);
    click(0, 0);  // the same item: merges
    EXPECT_EQ(count_at(0, 0), 4);
    EXPECT_EQ(count_at(2, 1), 1);

    click(2, 1, {ALLEGRO_KEY_LCTRL});  // Control on a stack of one takes it whole
    ktr_ui_inventory_dragging(&d, &n);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(def_at(2, 1), 0);
}

TEST_F(InventoryScreen, SwapsWithAnotherItem) {
    ktr_inv_place(&player_.inventory, 0x0101, 0, 0, id("rope"), 1);
    ktr_inv_place(&player_.inventory, 0x0101, 1, 0, id("knife"), 1);
    click(0, 0);
    click(1, 0);
    EXPECT_EQ(def_at(1, 0), id("rope"));
    EXPECT_EQ(def_at(0, 0), id("knife"));
    EXPECT_FALSE(ktr_ui_inventory_dragging(nullptr, nullptr));
}

TEST_F(InventoryScreen, ClosingMidDragPutsTheUnitsBack) {
    ktr_inv_place(&player_.inventory, 0x0101, 3, 2, id("arrow"), 9);
    click(3, 2, {ALLEGRO_KEY_LSHIFT});
    EXPECT_EQ(count_at(3, 2), 5);
    ktr_ui_inventory_toggle();
    frame({}, false, 300, 10);
    EXPECT_FALSE(ktr_ui_inventory_dragging(nullptr, nullptr));
    EXPECT_EQ(count_at(3, 2), 9);
}

TEST_F(InventoryScreen, UseAndDropReportTheCell) {
    EXPECT_EQ(click(4, 3), 0);
    EXPECT_EQ(frame({ALLEGRO_KEY_E}, false, 300, 10), 0) << "an empty cell reports nothing";
    ktr_inv_place(&player_.inventory, 0x0101, 4, 3, id("bandage"), 2);
    frame({}, false, 300, 10);
    EXPECT_EQ(frame({ALLEGRO_KEY_E}, false, 300, 10), KTR_INVENTORY_USE);
    EXPECT_EQ(last_def_, id("bandage"));
    frame({}, false, 300, 10);
    EXPECT_EQ(frame({ALLEGRO_KEY_X}, false, 300, 10), KTR_INVENTORY_DROP);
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
