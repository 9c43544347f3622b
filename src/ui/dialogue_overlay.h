// Conversations with NPCs, one line at a time with its choices, and the
// trader overlay that lists the offers the player can afford. Solo acts on
// the NPC pool and the inventory directly.
#pragma once

#include <cstdint>

#include "sim/entity_pool.h"
#include "sim/inventory.h"

int ktr_ui_dialogue_open(ktr_npc_arena_t* npcs, ktr_handle_t handle, const ktr_inv_t* inventory);
// 1 on the step the conversation ends; *out_action gets a choice's action
// other than trade.
int ktr_ui_dialogue_tick(ktr_inv_t* inventory, uint32_t* out_action, int32_t* out_token);
void ktr_ui_dialogue_close();
bool ktr_ui_dialogue_is_open();
void ktr_ui_dialogue_render();
// The id of the line on show (0 closed, -1 the trade refusal).
int ktr_ui_dialogue_current_line();

int ktr_ui_trade_overlay_open_solo(ktr_npc_arena_t* npcs, ktr_handle_t handle, const ktr_inv_t* inventory_for_offers,
                                   ktr_inv_t* inventory_to_trade);
int ktr_ui_trade_overlay_tick(int32_t* out_token, int* out_offer);
void ktr_ui_trade_overlay_close();
bool ktr_ui_trade_overlay_is_open();
void ktr_ui_trade_overlay_render();
// Rows on show, for tests.
int ktr_ui_trade_overlay_row_count();
const char* ktr_ui_trade_overlay_row(int index);
