// What the game itself puts on screen in play: the world layer by layer and
// the sprite sheets it is drawn with.
#pragma once

#include "render/sprite.h"
#include "sim/vec2.h"

enum ktr_sheet_id {
    KTR_SHEET_PLAYER_MALE,
    KTR_SHEET_PLAYER_FEMALE,
    KTR_SHEET_NPC_MALE,
    KTR_SHEET_NPC_FEMALE,
    KTR_SHEET_ZOMBIE_MALE,
    KTR_SHEET_ZOMBIE_FEMALE,
    KTR_SHEET_ITEMS,
    KTR_SHEET_BOAT,
    KTR_SHEET_SHIP,
    KTR_SHEET_COUNT,
};

// Loads every sheet; -1 only when the male player sheet is missing.
int ktr_world_view_load_sheets();
void ktr_world_view_unload_sheets();
const ktr_sprite_sheet_t* ktr_world_view_sheet(int id);

void ktr_app_state_render_world();
// The game's own lines over the HUD: infection timer, TURNED, MARK, ammunition
// and the climb prompt.
void ktr_app_state_render_hud_overlay();
// One "E" prompt box about a world position.
void render_action_prompt_at(const char* text, ktr_vec2_t pos);
