// The window of a trade between two players, drawn from the client's mirror
// of the session (net/trade_client.h). The left half is the player's own
// pack: the stacks it offers are marked, and a stack is put in or taken out
// with Space or E (the arrow keys pick it) or a click. The right half lists
// what the other player offers, by name and icon. T or Enter confirms (or
// withdraws the confirmation), Escape asks to cancel; the window closes when
// the server ends the session.
#pragma once

#include <cstdint>

#include "net/trade_client.h"
#include "render/sprite.h"
#include "sim/inventory.h"

// What the player asked for in one step.
struct ktr_ui_trade_input_t {
    uint8_t toggle;  // 1: put in or take out the stack at (column, row)
    uint8_t column;
    uint8_t row;
    uint8_t confirm;
    uint8_t cancel;
};

// `items`: the game's item sheet, drawn from and not owned (null: no icons).
int ktr_ui_trade_init(const ktr_sprite_sheet_t* items);
void ktr_ui_trade_shutdown();
// The session the window shows (null: none).
void ktr_ui_trade_set_state(const ktr_trade_client_t* trade);
bool ktr_ui_trade_is_open();
// Keys and the mouse (framebuffer pixels) of one step, while a session is open.
void ktr_ui_trade_tick(const ktr_inv_t* pack, int mouse_x, int mouse_y, ktr_ui_trade_input_t* out);
// `partner_name` may be null or empty (the partner is then "player#<id>").
void ktr_ui_trade_render(const ktr_inv_t* pack, const char* partner_name);

// Where the window draws (framebuffer pixels), for the tests and the mouse.
inline constexpr int KTR_TRADE_WIN_X = 40;
inline constexpr int KTR_TRADE_WIN_Y = 22;
inline constexpr int KTR_TRADE_WIN_W = 400;
inline constexpr int KTR_TRADE_WIN_H = 152;
inline constexpr int KTR_TRADE_GRID_X = 52;
inline constexpr int KTR_TRADE_GRID_Y = 70;
inline constexpr int KTR_TRADE_CELL = 18;
inline constexpr int KTR_TRADE_THEIR_ROWS = 4;  // lines of the other's offer; "..." for more
