// The player's 6 x 4 grid inventory. An item covers a rectangle of cells
// (its footprint); the top-left cell, the anchor, holds the stack count.
// Sizes and footprints travel as one 16-bit value: low byte width, high byte
// height (0x0406 is the 6 x 4 grid).
#pragma once

#include <array>
#include <cstdint>
#include <span>

inline constexpr int KTR_INV_COLUMNS = 6;
inline constexpr int KTR_INV_ROWS = 4;
inline constexpr int KTR_INV_CELLS = KTR_INV_COLUMNS * KTR_INV_ROWS;
inline constexpr uint16_t KTR_INV_GRID_SIZE = KTR_INV_COLUMNS | (KTR_INV_ROWS << 8);
inline constexpr uint32_t KTR_INV_ENCUMBRANCE_G = 12000;

struct ktr_inv_t {
    uint8_t width;
    uint8_t height;
    uint64_t occupancy;  // bit row * width + column
    std::array<uint16_t, KTR_INV_CELLS> definitions;
    std::array<uint16_t, KTR_INV_CELLS> counts;  // non-zero only at anchors
};

void ktr_inv_init(ktr_inv_t* inv);
uint64_t ktr_inv_placement_mask(uint16_t grid_size, uint16_t footprint, int column, int row);
int ktr_inv_can_place(uint16_t grid_size, uint16_t footprint, int column, int row, uint64_t occupancy);
int ktr_inv_place(ktr_inv_t* inv, uint16_t footprint, int column, int row, uint16_t definition,
                  uint16_t count);
int ktr_inv_find_first_fit(const ktr_inv_t* inv, uint16_t footprint, int* out_column, int* out_row);
int ktr_inv_find_stack(const ktr_inv_t* inv, uint16_t definition, int* out_column, int* out_row);
int ktr_inv_stack_add(ktr_inv_t* inv, int column, int row, uint32_t amount);
int ktr_inv_add(ktr_inv_t* inv, uint16_t footprint, uint16_t definition, uint16_t count,
                int* out_column, int* out_row);
int ktr_inv_remove_at(ktr_inv_t* inv, int column, int row, uint16_t* out_definition,
                      uint16_t* out_count);
uint16_t ktr_inv_get_def_at(const ktr_inv_t* inv, int column, int row);
int ktr_inv_has_name(const ktr_inv_t* inv, const char* key);
int ktr_inv_has_def(const ktr_inv_t* inv, uint16_t definition);
int ktr_inv_consume_by_name(ktr_inv_t* inv, const char* key);
int ktr_inv_consume_by_def_id(ktr_inv_t* inv, uint16_t definition);
int ktr_inv_split_anchor(ktr_inv_t* inv, int column, int row, uint16_t amount,
                         uint16_t* out_definition);
// Moves `count` units (0: the whole stack) of the stack anchored at the from
// cell to the to cell: onto an empty place, onto the same item (merged), or,
// for a whole stack, in exchange with another item (swapped). All or
// nothing: 1 when the grid changed, 0 (grid untouched) when it cannot.
int ktr_inv_move(ktr_inv_t* inv, int from_column, int from_row, int to_column, int to_row, uint16_t count);
void ktr_inv_normalize_to_1x1(ktr_inv_t* inv);

// One stack a trader gives: the anchor's cell, what the giver says lies
// there, and how many (0: the whole stack).
struct ktr_inv_give_t {
    uint8_t column;
    uint8_t row;
    uint16_t definition;
    uint16_t count;
};
enum ktr_inv_trade_result : uint8_t {
    KTR_INV_TRADE_DONE = 0,
    KTR_INV_TRADE_ITEM_GONE = 1,  // a given stack is not there (or not that many)
    KTR_INV_TRADE_FULL = 2,       // what one side receives does not fit
    KTR_INV_TRADE_INVALID = 5,    // the same stack given twice, a cell off the grid
};
// Two packs exchange what each gives, all or nothing: both change, or
// neither does.
int ktr_inv_trade(ktr_inv_t* a, std::span<const ktr_inv_give_t> a_gives, ktr_inv_t* b,
                  std::span<const ktr_inv_give_t> b_gives);
uint32_t ktr_inventory_total_weight_g(const ktr_inv_t* inv);
int ktr_inventory_is_encumbered(const ktr_inv_t* inv);
