/*
 * Keeps a grid of item stacks in three parallel forms: a 64-bit occupancy mask, a definition for
 * every covered cell, and a count held only at each stack's top-left anchor, with the stack's
 * other cells holding its definition and a count of 0. Placement builds a bit mask for a footprint
 * and refuses overlap. Adding first merges into an existing stack of the same item, otherwise it
 * takes the first free spot in row-major order. Removal starts from any covered cell and walks
 * back to the anchor to find the whole rectangle. Move and trade work on a snapshot or copies and
 * write back only on success.
 */
#include "sim/inventory.h"

#include <cstddef>

#include "sim/items.h"

namespace {

// Footprints and grid sizes pack width in the low byte and height in the high byte: 0x0201 is one
// wide and two high.
int size_w(uint16_t v) { return v & 0xFF; }
int size_h(uint16_t v) { return v >> 8; }

uint16_t grid_size_of(const ktr_inv_t* inv) {
    return static_cast<uint16_t>(inv->width | (inv->height << 8));
}

// The grid arrays hold 24 cells; a record whose sides claim more (it may have
// come off the wire) is treated as unusable rather than indexed past its end.
bool grid_ok(const ktr_inv_t* inv) {
    return inv && inv->width > 0 && inv->height > 0 && inv->width * inv->height <= KTR_INV_CELLS;
}

bool in_range(const ktr_inv_t* inv, int column, int row) {
    return grid_ok(inv) && column >= 0 && row >= 0 && column < inv->width && row < inv->height;
}

// Row-major index, which is also the occupancy bit: column 2, row 1 on a 6-wide grid is 8.
int cell(const ktr_inv_t* inv, int column, int row) { return row * inv->width + column; }

}  // namespace

void ktr_inv_init(ktr_inv_t* inv) {
    if (!inv) return;
    *inv = ktr_inv_t{};
    inv->width = KTR_INV_COLUMNS;
    inv->height = KTR_INV_ROWS;
}

uint64_t ktr_inv_placement_mask(uint16_t grid_size, uint16_t footprint, int column, int row) {
    const int fw = size_w(footprint), fh = size_h(footprint);
    const int gw = size_w(grid_size), gh = size_h(grid_size);
    // A zero side, or a grid of more than 64 cells that the mask cannot hold, gives 0, the refusal
    // value, since no valid placement has an empty mask.
    if (fw == 0 || fh == 0 || gw == 0 || gh == 0 || gw * gh > 64) return 0;
    if (column < 0 || row < 0 || column + fw > gw || row + fh > gh) return 0;
    uint64_t mask = 0;
    for (int i = 0; i < fh; ++i)
        for (int j = 0; j < fw; ++j) mask |= uint64_t{1} << ((row + i) * gw + column + j);
    return mask;
}

int ktr_inv_can_place(uint16_t grid_size, uint16_t footprint, int column, int row, uint64_t occupancy) {
    const uint64_t mask = ktr_inv_placement_mask(grid_size, footprint, column, row);
    return mask != 0 && (mask & occupancy) == 0 ? 1 : 0;
}

int ktr_inv_place(ktr_inv_t* inv, uint16_t footprint, int column, int row, uint16_t definition,
                  uint16_t count) {
    if (!grid_ok(inv) || definition == 0) return 0;
    const uint64_t mask = ktr_inv_placement_mask(grid_size_of(inv), footprint, column, row);
    if (mask == 0 || (mask & inv->occupancy) != 0) return 0;
    for (int i = 0; i < size_h(footprint); ++i) {
        for (int j = 0; j < size_w(footprint); ++j) {
            const int c = cell(inv, column + j, row + i);
            // Every covered cell gets the definition with a count of 0, so only the anchor, set
            // below, reads as a stack; a count of 0 is stored as 1.
            inv->definitions[static_cast<size_t>(c)] = definition;
            inv->counts[static_cast<size_t>(c)] = 0;
        }
    }
    inv->counts[static_cast<size_t>(cell(inv, column, row))] = count == 0 ? 1 : count;
    inv->occupancy |= mask;
    return 1;
}

int ktr_inv_find_first_fit(const ktr_inv_t* inv, uint16_t footprint, int* out_column, int* out_row) {
    if (!grid_ok(inv)) return 0;
    const int fw = size_w(footprint), fh = size_h(footprint);
    if (fw == 0 || fh == 0 || fh > inv->height) return 0;
    // The first top-left corner whose rectangle is free wins, so new items fill the top rows
    // first.
    for (int row = 0; row + fh <= inv->height; ++row) {
        for (int col = 0; col + fw <= inv->width; ++col) {
            if (ktr_inv_can_place(grid_size_of(inv), footprint, col, row, inv->occupancy)) {
                if (out_column) *out_column = col;
                if (out_row) *out_row = row;
                return 1;
            }
        }
    }
    return 0;
}

int ktr_inv_find_stack(const ktr_inv_t* inv, uint16_t definition, int* out_column, int* out_row) {
    if (!grid_ok(inv) || definition == 0) return 0;
    for (int row = 0; row < inv->height; ++row) {
        for (int col = 0; col < inv->width; ++col) {
            const size_t c = static_cast<size_t>(cell(inv, col, row));
            // Only anchors have a non-zero count, so each stack is found once, at its top-left
            // cell.
            if (inv->counts[c] != 0 && inv->definitions[c] == definition) {
                if (out_column) *out_column = col;
                if (out_row) *out_row = row;
                return 1;
            }
        }
    }
    return 0;
}

int ktr_inv_stack_add(ktr_inv_t* inv, int column, int row, uint32_t amount) {
    if (!in_range(inv, column, row)) return 0;
    uint16_t& count = inv->counts[static_cast<size_t>(cell(inv, column, row))];
    // An empty cell or a covered non-anchor cell is not a stack and takes nothing.
    if (count == 0) return 0;
    const uint32_t sum = uint32_t{count} + amount;
    // Saturates: 65,000 plus 1,000 leaves 65,535.
    count = static_cast<uint16_t>(sum > 0xFFFF ? 0xFFFF : sum);
    return 1;
}

int ktr_inv_add(ktr_inv_t* inv, uint16_t footprint, uint16_t definition, uint16_t count,
                int* out_column, int* out_row) {
    if (!grid_ok(inv) || definition == 0) return 0;
    if (count == 0) count = 1;
    int col = 0, row = 0;
    // An existing stack of the item takes the units whatever footprint is passed, and the out cell
    // is its anchor; a new place is sought only when there is no such stack.
    if (ktr_inv_find_stack(inv, definition, &col, &row)) {
        ktr_inv_stack_add(inv, col, row, count);
    } else if (!ktr_inv_find_first_fit(inv, footprint, &col, &row) ||
               !ktr_inv_place(inv, footprint, col, row, definition, count)) {
        return 0;
    }
    if (out_column) *out_column = col;
    if (out_row) *out_row = row;
    return 1;
}

int ktr_inv_remove_at(ktr_inv_t* inv, int column, int row, uint16_t* out_definition,
                      uint16_t* out_count) {
    if (!in_range(inv, column, row)) return 0;
    // An empty cell removes nothing.
    if ((inv->occupancy & (uint64_t{1} << cell(inv, column, row))) == 0) return 0;
    auto def_at = [&](int c, int r) { return inv->definitions[static_cast<size_t>(cell(inv, c, r))]; };
    auto count_at = [&](int c, int r) { return inv->counts[static_cast<size_t>(cell(inv, c, r))]; };
    const uint16_t definition = def_at(column, row);

    // Walk to the anchor: left, then up, through cells of the same item.
    int ac = column, ar = row;
    while (count_at(ac, ar) == 0 && ac > 0 && def_at(ac - 1, ar) == definition) --ac;
    while (count_at(ac, ar) == 0 && ar > 0 && def_at(ac, ar - 1) == definition) --ar;

    // The rectangle is measured from the anchor along its row and down its column through
    // same-item cells with a count of 0, stopping at any cell that is itself an anchor.
    int w = 1, h = 1;
    while (ac + w < inv->width && def_at(ac + w, ar) == definition && count_at(ac + w, ar) == 0) ++w;
    while (ar + h < inv->height && def_at(ac, ar + h) == definition && count_at(ac, ar + h) == 0) ++h;

    // The whole stack goes, whatever covered cell was named; the count reported is the anchor's,
    // with 0 reported as 1.
    const uint16_t count = count_at(ac, ar);
    for (int i = 0; i < h; ++i) {
        for (int j = 0; j < w; ++j) {
            const int c = cell(inv, ac + j, ar + i);
            inv->definitions[static_cast<size_t>(c)] = 0;
            inv->counts[static_cast<size_t>(c)] = 0;
            inv->occupancy &= ~(uint64_t{1} << c);
        }
    }
    if (out_definition) *out_definition = definition;
    if (out_count) *out_count = count == 0 ? 1 : count;
    return 1;
}

uint16_t ktr_inv_get_def_at(const ktr_inv_t* inv, int column, int row) {
    // Any covered cell answers, not only anchors; off the grid or an unusable record gives 0.
    if (!in_range(inv, column, row)) return 0;
    return inv->definitions[static_cast<size_t>(cell(inv, column, row))];
}

int ktr_inv_has_def(const ktr_inv_t* inv, uint16_t definition) {
    return ktr_inv_find_stack(inv, definition, nullptr, nullptr);
}

// An unknown key looks up as 0, which ktr_inv_find_stack refuses, so the answer is 0.
int ktr_inv_has_name(const ktr_inv_t* inv, const char* key) {
    return ktr_inv_has_def(inv, ktr_item_lookup_id_by_name(key));
}

int ktr_inv_consume_by_def_id(ktr_inv_t* inv, uint16_t definition) {
    if (!grid_ok(inv) || definition == 0) return 0;
    // The first covered cell in row-major order, anchor or not, picks the stack, and all of its
    // units go, not one.
    for (int row = 0; row < inv->height; ++row)
        for (int col = 0; col < inv->width; ++col)
            if (inv->definitions[static_cast<size_t>(cell(inv, col, row))] == definition)
                return ktr_inv_remove_at(inv, col, row, nullptr, nullptr);
    return 0;
}

int ktr_inv_consume_by_name(ktr_inv_t* inv, const char* key) {
    return ktr_inv_consume_by_def_id(inv, ktr_item_lookup_id_by_name(key));
}

int ktr_inv_split_anchor(ktr_inv_t* inv, int column, int row, uint16_t amount,
                         uint16_t* out_definition) {
    if (!in_range(inv, column, row) || amount == 0) return 0;
    const size_t c = static_cast<size_t>(cell(inv, column, row));
    // The stack must keep at least one unit, so a count of 5 splits by at most 4; an anchor at 0
    // would stop being a stack, and whole stacks go through ktr_inv_remove_at instead.
    if (inv->counts[c] <= amount) return 0;
    inv->counts[c] = static_cast<uint16_t>(inv->counts[c] - amount);
    if (out_definition) *out_definition = inv->definitions[c];
    return 1;
}

int ktr_inv_move(ktr_inv_t* inv, int from_column, int from_row, int to_column, int to_row, uint16_t count) {
    if (!in_range(inv, from_column, from_row) || !in_range(inv, to_column, to_row)) return 0;
    const size_t from = static_cast<size_t>(cell(inv, from_column, from_row));
    const uint16_t have = inv->counts[from];
    const uint16_t def = inv->definitions[from];
    if (have == 0 || def == 0) return 0;  // only an item's own cell moves it
    // A count of 0, or one at least the stack's size, moves everything; 3 out of 5 carries 3 and
    // leaves 2 behind.
    const uint16_t moving = count == 0 || count >= have ? have : count;
    const bool whole = moving == have;
    // Checked before anything is lifted, so nothing has to be undone.
    if (from_column == to_column && from_row == to_row) return 0;
    const ktr_inv_t before = *inv;
    // The footprint comes from the item table, not from the cells; an unknown definition places as
    // 1 x 1.
    const uint16_t footprint = ktr_item_footprint(ktr_item_lookup(def));
    auto fail = [&] {
        *inv = before;
        return 0;
    };
    // Lift the units off the grid.
    if (whole) {
        if (!ktr_inv_remove_at(inv, from_column, from_row, nullptr, nullptr)) return fail();
    } else if (!ktr_inv_split_anchor(inv, from_column, from_row, moving, nullptr)) {
        return fail();
    }
    // Read after lifting, so a whole stack moving within its own old rectangle finds those cells
    // empty.
    const uint16_t target = ktr_inv_get_def_at(inv, to_column, to_row);
    if (target == 0) {
        if (!ktr_inv_place(inv, footprint, to_column, to_row, def, moving)) return fail();
        return 1;
    }
    if (target == def) {
        // The to cell must be the other stack's anchor: a covered cell with count 0 fails the
        // check below.
        const size_t to = static_cast<size_t>(cell(inv, to_column, to_row));
        // A full stack takes no more: nothing is lost to saturation.
        if (inv->counts[to] == 0 || uint32_t{inv->counts[to]} + moving > 0xFFFF ||
            !ktr_inv_stack_add(inv, to_column, to_row, moving))
            return fail();
        return 1;
    }
    // Another item: only a whole stack trades places with it.
    if (!whole) return fail();
    uint16_t other = 0, other_count = 0;
    // The other stack leaves first so ours can take the to cell, then it is placed at our old
    // anchor with its own footprint; if either no longer fits, the snapshot comes back.
    if (!ktr_inv_remove_at(inv, to_column, to_row, &other, &other_count)) return fail();
    if (!ktr_inv_place(inv, footprint, to_column, to_row, def, moving)) return fail();
    if (!ktr_inv_place(inv, ktr_item_footprint(ktr_item_lookup(other)), from_column, from_row, other, other_count))
        return fail();
    return 1;
}

void ktr_inv_normalize_to_1x1(ktr_inv_t* inv) {
    if (!grid_ok(inv)) return;
    inv->occupancy = 0;
    // Only anchors remain: each stack shrinks to its anchor cell, and the cells it covered lose
    // their definition.
    for (int c = 0; c < inv->width * inv->height; ++c) {
        const size_t i = static_cast<size_t>(c);
        if (inv->counts[i] != 0) {
            inv->occupancy |= uint64_t{1} << c;
        } else {
            inv->definitions[i] = 0;
        }
    }
}

uint32_t ktr_inventory_total_weight_g(const ktr_inv_t* inv) {
    if (!grid_ok(inv)) return 0;
    // 24 stacks of 65,535 fuel cans overflow 32 bits: sum wide, then clamp.
    uint64_t total = 0;
    for (int c = 0; c < inv->width * inv->height; ++c) {
        const size_t i = static_cast<size_t>(c);
        // Counts sit only at anchors, so each stack is weighed once, and an id the table lacks
        // adds nothing; 3 cans of beans weigh 1,200 g.
        if (inv->counts[i] == 0) continue;
        if (const ktr_item_def_t* d = ktr_item_lookup(inv->definitions[i]))
            total += uint64_t{d->weight} * inv->counts[i];
    }
    return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
}

int ktr_inventory_is_encumbered(const ktr_inv_t* inv) {
    // Strictly above 12,000 g, so exactly 12,000 is not encumbered.
    return ktr_inventory_total_weight_g(inv) > KTR_INV_ENCUMBRANCE_G ? 1 : 0;
}

namespace {

struct taken_t {
    uint16_t definition;
    uint16_t count;
};

// Takes what one side gives off its pack; the units taken, or the reason not.
int take_gives(ktr_inv_t* inv, std::span<const ktr_inv_give_t> gives, std::array<taken_t, KTR_INV_CELLS>* taken,
               size_t* n) {
    *n = 0;
    // Two gives naming one cell are refused before anything is taken; because gives must name
    // anchors, distinct cells mean distinct stacks.
    for (size_t i = 0; i < gives.size(); ++i)
        for (size_t j = i + 1; j < gives.size(); ++j)
            if (gives[i].column == gives[j].column && gives[i].row == gives[j].row) return KTR_INV_TRADE_INVALID;
    // More gives than the grid has cells cannot all be real stacks.
    if (gives.size() > taken->size()) return KTR_INV_TRADE_INVALID;
    for (const ktr_inv_give_t& g : gives) {
        if (!in_range(inv, g.column, g.row)) return KTR_INV_TRADE_INVALID;
        const size_t c = static_cast<size_t>(cell(inv, g.column, g.row));
        const uint16_t have = inv->counts[c];
        // A give must name an anchor holding the stated item and at least the stated count.
        if (have == 0 || inv->definitions[c] != g.definition || g.count > have) return KTR_INV_TRADE_ITEM_GONE;
        const uint16_t units = g.count == 0 ? have : g.count;
        if (units == have) {
            if (!ktr_inv_remove_at(inv, g.column, g.row, nullptr, nullptr)) return KTR_INV_TRADE_ITEM_GONE;
        } else if (!ktr_inv_split_anchor(inv, g.column, g.row, units, nullptr)) {
            return KTR_INV_TRADE_ITEM_GONE;
        }
        (*taken)[(*n)++] = {g.definition, units};
    }
    return KTR_INV_TRADE_DONE;
}

// Each stack goes through ktr_inv_add, merging into an existing stack of its item (saturating at
// 65,535) or taking the first free fit; the first that does not fit fails the whole lot.
bool receive(ktr_inv_t* inv, const std::array<taken_t, KTR_INV_CELLS>& taken, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!ktr_inv_add(inv, ktr_item_footprint(ktr_item_lookup(taken[i].definition)), taken[i].definition,
                         taken[i].count, nullptr, nullptr))
            return false;
    return true;
}

}  // namespace

int ktr_inv_trade(ktr_inv_t* a, std::span<const ktr_inv_give_t> a_gives, ktr_inv_t* b,
                  std::span<const ktr_inv_give_t> b_gives) {
    // A pack cannot trade with itself.
    if (!grid_ok(a) || !grid_ok(b) || a == b) return KTR_INV_TRADE_INVALID;
    // Both sides work on copies and give before either receives, so space freed by what a side
    // gives can hold what it gets; the originals change only at the end.
    ktr_inv_t na = *a, nb = *b;
    std::array<taken_t, KTR_INV_CELLS> from_a{}, from_b{};
    size_t na_n = 0, nb_n = 0;
    int r = take_gives(&na, a_gives, &from_a, &na_n);
    // b's gives are taken only when all of a's succeeded; the first failure's reason becomes the
    // result.
    if (r == KTR_INV_TRADE_DONE) r = take_gives(&nb, b_gives, &from_b, &nb_n);
    if (r != KTR_INV_TRADE_DONE) return r;
    if (!receive(&na, from_b, nb_n) || !receive(&nb, from_a, na_n)) return KTR_INV_TRADE_FULL;
    *a = na;
    *b = nb;
    return KTR_INV_TRADE_DONE;
}
