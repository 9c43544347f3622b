// What the game itself puts on screen in play: the world layer by layer (the
// land, or open water with the boat and the ship), the prompts for what the
// interact press would do, and the game's own HUD lines; and the sprite
// sheets they are drawn with. Drawing takes the camera it is given (already
// shaken) and never moves the game's own.
#pragma once

#include <cstdint>

#include "mp/mp_view.h"
#include "render/camera.h"
#include "render/sprite.h"
#include "sim/world.h"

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

// The world as player `slot` sees it through `camera`: tiles, the fire,
// dinghies, ground items, NPCs, zombies and corpses, players, bullets,
// particles, then one prompt (none while `prompts` is false). In multiplayer
// (`remote` given) the things and the other players come from the remote
// tables, and the local player's name shows over it.
void ktr_world_view_draw(const ktr_world_t* world, int slot, const ktr_camera_t& camera, uint32_t tick,
                         bool prompts, const ktr_world_view_remote_t* remote = nullptr);
// The game's own lines over the HUD: infection timer, TURNED, MARK,
// ammunition and the climb prompt.
void ktr_world_view_draw_hud_lines(const ktr_world_t* world, int slot, const ktr_camera_t& camera, bool prompts);
// One "E" prompt box about a world position.
void ktr_world_view_prompt_at(const ktr_camera_t& camera, const char* text, ktr_vec2_t pos);

// The game's world through its camera, shaken (in multiplayer with the
// remote tables).
void ktr_app_state_render_world();
void ktr_app_state_render_hud_overlay();
