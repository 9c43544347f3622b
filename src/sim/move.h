// Geometry shared by everything that moves or looks across a tile map: boxes
// moved one axis at a time, grid ray walks, segment sight tests, the eight
// facings, and doors that open, close and stay locked without their key.
// Solidity arrives through a callback with its context, so the solo game,
// prediction and the NPC and zombie code all use the same rules.
#pragma once

#include <cstdint>
#include <span>

#include "sim/map.h"
#include "sim/map_tiles.h"

// Non-zero when the tile blocks.
using ktr_is_solid_fn = int (*)(const void* context, int tile_x, int tile_y);

enum ktr_facing : int {
    KTR_FACING_N = 0,
    KTR_FACING_NE = 1,
    KTR_FACING_E = 2,
    KTR_FACING_SE = 3,
    KTR_FACING_S = 4,  // the default
    KTR_FACING_SW = 5,
    KTR_FACING_W = 6,
    KTR_FACING_NW = 7,
};

inline constexpr int KTR_BODY_HITBOX = 10;
inline constexpr int KTR_MAX_OPERABLE_DOORS = 64;

// Moves a box of `hitbox` pixels (tested at its four corners, half-size
// hitbox/2 - 1) by delta: x first, then y with the x just decided. A blocked
// axis keeps its old value for this step; the other still moves.
ktr_vec2_t ktr_collision_resolve_axes(int hitbox, int tile_size, ktr_is_solid_fn is_solid, const void* context,
                                      ktr_vec2_t position, ktr_vec2_t delta);

// How far sideways a walking body is eased round the corner of a wall it
// clips. A doorway is a tile wide and the box nine pixels: a body whose
// sprite looks centred in the gap may still clip the frame by a few pixels.
inline constexpr int KTR_CORNER_SLIDE_PX = 6;

// Moves a walking body as ktr_collision_resolve_axes does, with one help: a
// body pushed straight along one axis (no movement across it) that is
// blocked there, but would pass if it stood up to KTR_CORNER_SLIDE_PX pixels
// to one side, slides toward that side by up to the blocked step's length
// instead, so it slips round the corner into the opening at walking speed.
// The nearer opening wins; a body midway between two stays where it is.
// Walls without an opening that near still stop it, and the body never
// enters a solid tile.
ktr_vec2_t ktr_collision_move_body(int hitbox, int tile_size, ktr_is_solid_fn is_solid, const void* context,
                                   ktr_vec2_t position, ktr_vec2_t delta);

// Walks the grid from origin along direction; 1 when a solid tile is met
// within max_distance (out_hit: the entry point, or the origin when it starts
// inside one), 0 when not (out_hit: the ray's end). out_hit is optional.
int ktr_raycast_first_solid(ktr_is_solid_fn is_solid, const void* context, int tile_size, ktr_vec2_t* out_hit,
                            ktr_vec2_t origin, ktr_vec2_t direction, float max_distance);

// 1 when the straight segment from..to touches a solid tile, its end tiles
// included.
int ktr_raycast_segment_blocked(ktr_is_solid_fn is_solid, const void* context, int tile_size, ktr_vec2_t from,
                                ktr_vec2_t to);

// One of eight facings for a vector (y down); south for a vector too short to
// have a direction.
int ktr_facing_from_vec(float dx, float dy);
// The screen-space angle of a facing (direction (cos a, sin a), y down); 0 for
// a value outside 0..7.
float ktr_facing_to_radians(int facing);

// Whether whoever operates a door holds an item of this definition.
using ktr_has_item_fn = int (*)(const void* holder, uint16_t item_def);
// Changes one tile of the live map: id and solidity.
using ktr_set_tile_fn = void (*)(void* context, int tile_x, int tile_y, uint16_t tile_id, int solid);

enum ktr_door_result : int {
    KTR_DOOR_OPENED = 0,
    KTR_DOOR_CLOSED = 1,
    KTR_DOOR_LOCKED = 2,   // the key is missing; nothing changed
    KTR_DOOR_NONE = 3,     // no operable door in reach
    KTR_DOOR_BLOCKED = 4,  // an open door with a body in its doorway; it stays open
};

// Whether a body (KTR_BODY_HITBOX square) at `pos` reaches into the tile.
bool ktr_body_in_tile(ktr_vec2_t pos, int tile_x, int tile_y, int tile_size);

// Operates the nearest door within 32 px of `at`: an open one closes (no key
// needed) unless one of `bodies` stands in its doorway, a closed one opens
// when its key (if any) is held, and stays shut otherwise. Bit i of
// *open_mask is the i-th door of the map; only the first 64 doors can be
// operated. The key is not consumed. has_item null means the operator holds
// nothing.
int ktr_door_action_try(const ktr_kmap_t* map, ktr_has_item_fn has_item, const void* holder, uint64_t* open_mask,
                        ktr_set_tile_fn set_tile, void* set_tile_context, int* out_door_index, ktr_vec2_t at,
                        std::span<const ktr_vec2_t> bodies = {});

// The set_tile hook for a map the caller owns (context = ktr_kmap_t*).
void ktr_kmap_set_tile_cb(void* context, int tile_x, int tile_y, uint16_t tile_id, int solid);
