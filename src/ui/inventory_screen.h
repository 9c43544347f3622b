// The inventory screen: the 6 x 4 grid over the world with a cell cursor,
// drag and drop (Shift takes half a stack, Control one unit), a details panel
// and a controls legend. Using (E) and dropping (X) are reported to the game,
// which performs them.
#pragma once

#include <cstdint>

#include "sim/player.h"

enum ktr_inventory_action : int {
    KTR_INVENTORY_NONE = 0,
    KTR_INVENTORY_USE = 85,   // 'U'
    KTR_INVENTORY_DROP = 68,  // 'D'
};

int ktr_ui_inventory_init();
void ktr_ui_inventory_shutdown();
bool ktr_ui_inventory_is_open();
void ktr_ui_inventory_toggle();
// Closes at once (no animation), putting back a stack in the air.
void ktr_ui_inventory_close_now(ktr_player_t* player);
// Mouse position in framebuffer pixels.
void ktr_ui_inventory_tick(ktr_player_t* player, int mouse_x, int mouse_y, int* out_action, uint16_t* out_definition,
                           int* out_column, int* out_row, float dt);
void ktr_ui_inventory_render(const ktr_player_t* player, int mouse_x, int mouse_y);

// For tests: the cursor and the drag in progress.
void ktr_ui_inventory_cursor(int* column, int* row);
bool ktr_ui_inventory_dragging(uint16_t* definition, uint16_t* count);
