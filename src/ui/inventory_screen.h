// The inventory screen: the 6 x 4 grid over the world with a cell cursor,
// drag and drop (Shift takes half a stack, Control one unit), a details panel
// and a controls legend. The screen never changes the grid itself: using (E),
// dropping (X) and every drag come back as world operations for the game to
// apply.
#pragma once

#include <cstdint>

#include "render/sprite.h"
#include "sim/command.h"
#include "sim/player.h"

// `items`: the game's item sheet, drawn from and not owned (null: no icons).
int ktr_ui_inventory_init(const ktr_sprite_sheet_t* items);
void ktr_ui_inventory_shutdown();
bool ktr_ui_inventory_is_open();
void ktr_ui_inventory_toggle();
// Closes at once (no animation), dropping a drag in progress.
void ktr_ui_inventory_close_now();
// Mouse position in framebuffer pixels. *out_op: the operation asked for in
// this step (KTR_OP_INV_USE, _DROP, _MOVE) or KTR_OP_NONE.
void ktr_ui_inventory_tick(const ktr_player_t* player, int mouse_x, int mouse_y, float dt, ktr_world_op_t* out_op);
void ktr_ui_inventory_render(const ktr_player_t* player, int mouse_x, int mouse_y);

// For tests: the cursor and the drag in progress.
void ktr_ui_inventory_cursor(int* column, int* row);
bool ktr_ui_inventory_dragging(uint16_t* definition, uint16_t* count);
