/*
 * Checks the 6x4 grid inventory. Cell index is row*6+col, and a 64-bit occupancy mask marks filled
 * cells. Each stack lives at an anchor cell in definitions and counts. Footprints and grid sizes
 * are packed as height in the high byte and width in the low byte, so 0x0406 is 6 wide and 4 tall,
 * and 0x0102 is 2 wide and 1 tall. Adding stacks onto a matching stack or takes the first free
 * cell in reading order. Removing, splitting, consuming, weighing, normalising and trading all act
 * on whole anchored stacks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/inventory.h"
#include "sim/items.h"

namespace {

uint16_t id(const char* key) { return ktr_item_lookup_id_by_name(key); }

ktr_inv_t fresh() {
    ktr_inv_t inv;
    ktr_inv_init(&inv);
    return inv;
}

TEST(Inventory, FreshGridIsEmptyAndSixByFour) {
    const ktr_inv_t inv = fresh();
    EXPECT_EQ(inv.width, 6);
    EXPECT_EQ(inv.height, 4);
    EXPECT_EQ(inv.occupancy, 0u);
    EXPECT_EQ(ktr_inventory_total_weight_g(&inv), 0u);
}

TEST(Inventory, PlacementMaskTable) {
    // A 2x2 at column 1, row 1 covers cells 7, 8, 13 and 14, giving 0x3<<7 | 0x3<<13. A 2x1 at
    // column 4 covers bits 4 and 5, which is 0x30. 0x0909 has 81 cells, too many for 64 bits, so
    // the result is 0. 0x0808 has exactly 64 cells, and its last cell is bit 63. Zero sizes or a
    // negative column give 0.
    struct Case { uint16_t grid, foot; int col, row; uint64_t mask; } cases[] = {
        {0x0406, 0x0101, 0, 0, 0x1},
        {0x0406, 0x0101, 5, 3, uint64_t{1} << 23},
        {0x0406, 0x0102, 5, 0, 0},          // 2x1 at column 5 of 6 sticks out
        {0x0406, 0x0102, 4, 0, 0x30},
        {0x0406, 0x0201, 0, 3, 0},          // 1x2 off the bottom
        {0x0406, 0x0202, 1, 1, (uint64_t{0x3} << 7) | (uint64_t{0x3} << 13)},
        {0x0406, 0x0100, 0, 0, 0},          // zero width
        {0x0406, 0x0001, 0, 0, 0},          // zero height
        {0x0000, 0x0101, 0, 0, 0},
        {0x0909, 0x0101, 0, 0, 0},          // 81 cells: too many for the mask
        {0x0808, 0x0101, 7, 7, uint64_t{1} << 63},
        {0x0406, 0x0101, -1, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ktr_inv_placement_mask(c.grid, c.foot, c.col, c.row), c.mask)
            << std::hex << c.grid << " " << c.foot << " @" << std::dec << c.col << "," << c.row;
}

struct Pos { int col, row; };

// All items are added with 1x1 footprints. Bread stacks at 0,0 three times. Each new item takes
// the next free cell, so arrow wraps to row 1. The last bread joins the first stack, which ends at
// 4.
TEST(Inventory, AddStacksThenFillsInReadingOrder) {
    ktr_inv_t inv = fresh();
    std::vector<Pos> got;
    const char* sequence[] = {"bread", "bread", "bread", "knife", "rope", "cloth", "note", "matches",
                              "arrow", "bread"};
    for (const char* key : sequence) {
        Pos p{-1, -1};
        ASSERT_EQ(ktr_inv_add(&inv, 0x0101, id(key), 1, &p.col, &p.row), 1) << key;
        got.push_back(p);
    }
    const std::vector<std::pair<int, int>> want = {{0, 0}, {0, 0}, {0, 0}, {1, 0}, {2, 0},
                                                   {3, 0}, {4, 0}, {5, 0}, {0, 1}, {0, 0}};
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].col, want[i].first) << i;
        EXPECT_EQ(got[i].row, want[i].second) << i;
    }
    EXPECT_EQ(inv.counts[0], 4);
}

TEST(Inventory, TwentyFifthDistinctItemDoesNotFit) {
    ktr_inv_t inv = fresh();
    // Item ids 1 through 24 fill all 24 cells one each.
    for (uint16_t d = 1; d <= 24; ++d) ASSERT_EQ(ktr_inv_add(&inv, 0x0101, d, 1, nullptr, nullptr), 1);
    // The whole inventory is copied so the refused add can be checked against it.
    const ktr_inv_t before = inv;
    EXPECT_EQ(ktr_inv_add(&inv, 0x0101, 25, 1, nullptr, nullptr), 0);
    EXPECT_EQ(inv.occupancy, before.occupancy);
    // ...but more of something already carried still stacks.
    EXPECT_EQ(ktr_inv_add(&inv, 0x0101, 3, 2, nullptr, nullptr), 1);
    EXPECT_EQ(ktr_inv_add(&inv, 0x0101, 0, 1, nullptr, nullptr), 0);
}

TEST(Inventory, StackCountSaturates) {
    ktr_inv_t inv = fresh();
    // place puts a stack at an exact cell with an exact count.
    ASSERT_EQ(ktr_inv_place(&inv, 0x0101, 0, 0, id("arrow"), 65530), 1);
    // 65530 + 100 saturates at the uint16_t limit of 65535 instead of wrapping, and the call still
    // reports success.
    EXPECT_EQ(ktr_inv_stack_add(&inv, 0, 0, 100), 1);
    EXPECT_EQ(inv.counts[0], 65535);
    // add also reports success on a saturated stack, though the count cannot rise.
    EXPECT_EQ(ktr_inv_add(&inv, 0x0101, id("arrow"), 1, nullptr, nullptr), 1);
    EXPECT_EQ(inv.counts[0], 65535);
    EXPECT_EQ(ktr_inv_stack_add(&inv, 1, 0, 1), 0);  // not an anchor
    EXPECT_EQ(ktr_inv_stack_add(&inv, 6, 0, 1), 0);  // out of range
}

TEST(Inventory, RemoveTakesTheWholeStackUnderTheCell) {
    ktr_inv_t inv = fresh();
    // Two separate stacks of the same item side by side.
    ASSERT_EQ(ktr_inv_place(&inv, 0x0101, 0, 0, id("bread"), 2), 1);
    ASSERT_EQ(ktr_inv_place(&inv, 0x0101, 1, 0, id("bread"), 5), 1);
    uint16_t d = 0, c = 0;
    // Cell 1,0 is the anchor of the 5-bread stack. Only that stack goes, and the 2-bread stack at
    // cell 0 stays.
    ASSERT_EQ(ktr_inv_remove_at(&inv, 1, 0, &d, &c), 1);
    EXPECT_EQ(d, id("bread"));
    EXPECT_EQ(c, 5);
    EXPECT_EQ(inv.counts[0], 2);
    EXPECT_EQ(inv.occupancy, 1u);
    EXPECT_EQ(ktr_inv_remove_at(&inv, 1, 0, &d, &c), 0);  // empty now

    // A 2x2 item removed through its bottom-right cell.
    ASSERT_EQ(ktr_inv_place(&inv, 0x0202, 2, 1, id("fuel_can"), 1), 1);
    // Placed at column 2, row 1, the 2x2 covers cells 8, 9, 14 and 15. Removing through cell 15
    // (column 3, row 2) takes the whole item.
    ASSERT_EQ(ktr_inv_remove_at(&inv, 3, 2, &d, &c), 1);
    EXPECT_EQ(d, id("fuel_can"));
    EXPECT_EQ(c, 1);
    EXPECT_EQ(inv.occupancy, 1u);
    // After that only cell 0's bread keeps a definition.
    for (int cell = 1; cell < 24; ++cell) EXPECT_EQ(inv.definitions[cell], 0) << cell;
}

TEST(Inventory, SplitTable) {
    // A split must leave at least one behind, so the amount must be from 1 to stack-1. Splitting 2
    // by 2, 0 or 3 is refused and the stack keeps 2. 65535 minus 65534 leaves 1.
    struct Case { uint16_t stack, amount; int ok; uint16_t left; } cases[] = {
        {2, 2, 0, 2}, {2, 1, 1, 1}, {2, 0, 0, 2}, {2, 3, 0, 2}, {65535, 65534, 1, 1},
    };
    for (const Case& c : cases) {
        ktr_inv_t inv = fresh();
        ktr_inv_place(&inv, 0x0101, 0, 0, id("jerky"), c.stack);
        uint16_t d = 0;
        EXPECT_EQ(ktr_inv_split_anchor(&inv, 0, 0, c.amount, &d), c.ok) << c.stack << "-" << c.amount;
        EXPECT_EQ(inv.counts[0], c.left);
        if (c.ok) {
            EXPECT_EQ(d, id("jerky"));
        }
    }
    ktr_inv_t inv = fresh();
    EXPECT_EQ(ktr_inv_split_anchor(&inv, 0, 0, 1, nullptr), 0);   // empty cell
    // Column 9 and row 9 lie outside the 6x4 grid.
    EXPECT_EQ(ktr_inv_split_anchor(&inv, 9, 9, 1, nullptr), 0);   // out of range
}

TEST(Inventory, ConsumeAndHas) {
    ktr_inv_t inv = fresh();
    ktr_inv_add(&inv, 0x0101, id("bread"), 3, nullptr, nullptr);
    ktr_inv_add(&inv, 0x0101, id("rope"), 1, nullptr, nullptr);
    EXPECT_EQ(ktr_inv_has_name(&inv, "rope"), 1);
    EXPECT_EQ(ktr_inv_has_def(&inv, id("bread")), 1);
    // Names must match the item key exactly, and "Rope" is not "rope".
    EXPECT_EQ(ktr_inv_has_name(&inv, "Rope"), 0);
    // Consuming takes the whole stack, not one item.
    EXPECT_EQ(ktr_inv_consume_by_name(&inv, "bread"), 1);  // the whole stack of 3
    EXPECT_EQ(ktr_inv_has_def(&inv, id("bread")), 0);
    EXPECT_EQ(ktr_inv_consume_by_def_id(&inv, id("bread")), 0);
    EXPECT_EQ(ktr_inv_consume_by_name(&inv, nullptr), 0);
}

TEST(Inventory, WeightAndEncumbrance) {
    // Three fuel cans weigh 12000 g, so one is 4000 g, and 12000 g is also the limit. Only a total
    // above it counts as encumbered. Adding bedding to 11200 g gives 12700 g, which is over.
    struct Case { std::vector<std::pair<const char*, uint16_t>> items; uint32_t grams; int encumbered; } cases[] = {
        {{{"fuel_can", 1}, {"shotgun", 2}, {"rifle", 1}}, 11200, 0},
        {{{"fuel_can", 1}, {"shotgun", 2}, {"rifle", 1}, {"bedding", 1}}, 12700, 1},
        {{{"fuel_can", 3}}, 12000, 0},  // exactly the limit is not over it
        {{{"bread", 2}, {"note", 1}}, 310, 0},
    };
    for (const Case& c : cases) {
        ktr_inv_t inv = fresh();
        for (const auto& [key, n] : c.items) ktr_inv_add(&inv, 0x0101, id(key), n, nullptr, nullptr);
        EXPECT_EQ(ktr_inventory_total_weight_g(&inv), c.grams);
        EXPECT_EQ(ktr_inventory_is_encumbered(&inv), c.encumbered);
    }
    // Absurd stacks do not wrap the total round to something light.
    ktr_inv_t heavy = fresh();
    // 24 stacks of 65535 fuel cans at 4000 g each total about 6.3e9 g, which is past uint32_t. The
    // total saturates at 0xFFFFFFFF rather than wrapping.
    for (int col = 0; col < 6; ++col)
        for (int row = 0; row < 4; ++row) ktr_inv_place(&heavy, 0x0101, col, row, id("fuel_can"), 65535);
    EXPECT_EQ(ktr_inventory_total_weight_g(&heavy), 0xFFFFFFFFu);
    EXPECT_EQ(ktr_inventory_is_encumbered(&heavy), 1);
}

TEST(Inventory, NormalizeKeepsOnlyAnchors) {
    ktr_inv_t inv = fresh();
    // As received: a 2x1 item and a stray covered cell without an anchor.
    inv.definitions[0] = id("rope");
    // Only cell 0 has a count. Cells 1 and 7 carry definitions with zero counts.
    inv.counts[0] = 2;
    inv.definitions[1] = id("rope");
    inv.definitions[7] = id("bread");
    // 0x83 sets bits 0, 1 and 7.
    inv.occupancy = 0x83;
    // Afterwards only cell 0 stays occupied, keeping its rope definition and count 2.
    ktr_inv_normalize_to_1x1(&inv);
    EXPECT_EQ(inv.occupancy, 1u);
    EXPECT_EQ(inv.definitions[1], 0);
    EXPECT_EQ(inv.definitions[7], 0);
    EXPECT_EQ(inv.counts[0], 2);
}

// Two packs exchange what each gives, all or nothing.
TEST(Inventory, TradeIsAllOrNothing) {
    // Adds with the item's real footprint and returns the anchor cell where the stack landed,
    // which is the cell a give must name.
    auto add = [](ktr_inv_t* inv, const char* key, uint16_t n) {
        int c = 0, r = 0;
        EXPECT_TRUE(ktr_inv_add(inv, ktr_item_footprint(ktr_item_lookup(id(key))), id(key), n, &c, &r)) << key;
        return std::pair<uint8_t, uint8_t>{static_cast<uint8_t>(c), static_cast<uint8_t>(r)};
    };
    // Rope and bread are left out, so a's full pack has no stack the incoming rope could join.
    auto full = [&](ktr_inv_t* inv) {
        for (const ktr_item_def_t& d : ktr_item_table)
            if (d.id != id("rope") && d.id != id("bread"))
                (void)ktr_inv_add(inv, ktr_item_footprint(&d), d.id, 1, nullptr, nullptr);
    };
    struct Case {
        const char* name;
        bool a_full;
        uint16_t a_count;  // of a's 3 bread given (0: the stack)
        bool twice;        // a gives its bread stack twice
        bool wrong_def;    // a says the cell holds rope
        int result;
    } cases[] = {
        {"a stack each way", false, 0, false, false, KTR_INV_TRADE_DONE},
        {"part of a stack", false, 2, false, false, KTR_INV_TRADE_DONE},
        {"more than there is", false, 5, false, false, KTR_INV_TRADE_ITEM_GONE},
        {"a cell that holds something else", false, 0, false, true, KTR_INV_TRADE_ITEM_GONE},
        {"the same stack twice", false, 0, true, false, KTR_INV_TRADE_INVALID},
        {"no room on one side", true, 2, false, false, KTR_INV_TRADE_FULL},
    };
    // a starts with 3 bread and b with 1 rope, each at its own anchor.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ktr_inv_t a = fresh(), b = fresh();
        const auto bread = add(&a, "bread", 3);
        const auto rope = add(&b, "rope", 1);
        if (c.a_full) full(&a);
        const ktr_inv_t a0 = a, b0 = b;
        // A give names an anchor column and row, the definition expected there, and a count. A
        // count of 0 means the whole stack.
        std::vector<ktr_inv_give_t> a_gives{{bread.first, bread.second, c.wrong_def ? id("rope") : id("bread"), c.a_count}};
        if (c.twice) a_gives.push_back(a_gives[0]);
        const std::vector<ktr_inv_give_t> b_gives{{rope.first, rope.second, id("rope"), 0}};
        // Giving more than the stack holds, or naming the wrong definition, gives ITEM_GONE.
        // Naming one stack twice is INVALID. No room on a receiving side is FULL.
        EXPECT_EQ(ktr_inv_trade(&a, a_gives, &b, b_gives), c.result);
        // On any failure neither pack's counts may change.
        if (c.result != KTR_INV_TRADE_DONE) {
            EXPECT_EQ(a.counts, a0.counts) << "nothing changed";
            EXPECT_EQ(b.counts, b0.counts);
            continue;
        }
        // A count of 0 moved the whole stack of 3.
        const uint16_t moved = c.a_count == 0 ? 3 : c.a_count;
        EXPECT_TRUE(ktr_inv_has_name(&a, "rope"));
        EXPECT_FALSE(ktr_inv_has_name(&b, "rope"));
        int bc = 0, br = 0;
        ASSERT_TRUE(ktr_inv_find_stack(&b, id("bread"), &bc, &br));
        // b's bread count is read at its anchor, found by find_stack, using row*6+col.
        EXPECT_EQ(b.counts[static_cast<size_t>(br * 6 + bc)], moved);
        // a keeps bread only when it gave part of its stack.
        EXPECT_EQ(ktr_inv_has_name(&a, "bread") != 0, moved < 3);
    }
}

}  // namespace
