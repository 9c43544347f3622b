// Conversations with NPCs, one line at a time with its choices, and the
// trader overlay that lists the offers the player can afford. The overlays
// only show and choose: a chosen trade comes back as a world operation for
// the game to apply, and the game ends the talk in the world when both
// overlays have closed.
#pragma once

#include <cstdint>

#include "sim/command.h"
#include "sim/entity_pool.h"
#include "sim/inventory.h"

// Opens the NPC type's opening line; `inventory` decides which choices show.
// 1, or 0 when the type has no conversation.
int ktr_ui_dialogue_open(uint16_t npc_type, const ktr_inv_t* inventory);
// 1 on the step the conversation ends; *out_action gets a choice's action
// other than trade. A trade choice opens the trader over it.
int ktr_ui_dialogue_tick(const ktr_inv_t* inventory, uint32_t* out_action);
void ktr_ui_dialogue_close();
bool ktr_ui_dialogue_is_open();
void ktr_ui_dialogue_render();
// The id of the line on show (0 closed, -1 the trade refusal).
int ktr_ui_dialogue_current_line();

// Opens the trader of an NPC type with the offers `inventory` can pay for.
// 1, or 0 when there is nothing to offer.
int ktr_ui_trade_overlay_open(uint16_t npc_type, const ktr_inv_t* inventory);
// 1 on the step it closes; *out_op is the chosen trade (KTR_OP_NPC_TRADE
// with the offer's index) or KTR_OP_NONE.
int ktr_ui_trade_overlay_tick(ktr_world_op_t* out_op);
void ktr_ui_trade_overlay_close();
bool ktr_ui_trade_overlay_is_open();
void ktr_ui_trade_overlay_render();
// Rows on show, for tests.
int ktr_ui_trade_overlay_row_count();
const char* ktr_ui_trade_overlay_row(int index);
