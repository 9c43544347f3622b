// Zone tile maps: the .kmap file format, its loader and writer, the solidity
// rule, and the queries over a map's placed objects (player spawns, arrivals,
// the exit, the climb point, dinghies, the rescue ship and the doors).
//
// A .kmap file (little-endian, packed):
//
//   0   u32  magic 0x4B4D4150 (bytes "PAMK")
//   4   u32  version, 1 or 2
//   8   u16  width in tiles          10  u16  height in tiles
//   12  u16  reserved (kept)         14  u16  must be 0
//   16  u16  name length L <= 255    18  L bytes of name, no terminator
//   18+L  u8 marker, must be 1       19+L  u8 not interpreted
//   20+L  W*H u16 tile ids, row-major (0 = empty, t = sheet tile t-1)
//   then  W*H bytes of solidity, non-zero blocks movement and sight
//   version 2: u32 object count N <= 0x100000, then N 16-byte object records
//
// Bytes after the last structure are ignored. The queries keep no state: the
// same map serves the solo game, the tools and the tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "sim/rng.h"
#include "sim/vec2.h"

inline constexpr uint32_t KTR_KMAP_MAGIC = 0x4B4D4150u;
inline constexpr uint32_t KTR_KMAP_MAX_NAME = 255;
inline constexpr uint32_t KTR_KMAP_MAX_CELLS = 0x1000000u;     // width * height
inline constexpr uint32_t KTR_KMAP_MAX_OBJECTS = 0x100000u;
inline constexpr uint32_t KTR_KMAP_HEADER_BYTES = 18;          // up to the name
inline constexpr uint32_t KTR_KMAP_OBJECT_BYTES = 16;
// The largest image any valid map needs: header, longest name, marker pair,
// both layers at the largest size, the object count and the most objects.
inline constexpr uint64_t KTR_KMAP_MAX_FILE_BYTES =
    KTR_KMAP_HEADER_BYTES + KTR_KMAP_MAX_NAME + 2 + 3ull * KTR_KMAP_MAX_CELLS + 4 +
    uint64_t{KTR_KMAP_OBJECT_BYTES} * KTR_KMAP_MAX_OBJECTS;

inline constexpr int KTR_TILE_SIZE = 16;
inline constexpr int KTR_REACH_SQ = 1024;  // 32 px

enum ktr_mapobj_kind : uint16_t {
    KTR_MAPOBJ_PLAYER_SPAWN = 1,   // parameter not read
    KTR_MAPOBJ_NPC = 2,            // NPC type id
    KTR_MAPOBJ_ITEM = 3,           // item definition id, 0 = none
    KTR_MAPOBJ_ZOMBIE = 4,         // parameter not read
    KTR_MAPOBJ_CLIMB_POINT = 5,    // low byte: target zone
    KTR_MAPOBJ_ZONE_EXIT = 6,      // zone the exit leads to
    KTR_MAPOBJ_DINGHY = 7,         // handed to the caller; 0 = launchable
    KTR_MAPOBJ_RESCUE_SHIP = 8,    // parameter not read
    KTR_MAPOBJ_BUILDING_DOOR = 9,  // low byte: the interior zone it enters
    KTR_MAPOBJ_ARRIVAL = 10,       // the zone the player arrives from
    KTR_MAPOBJ_LOCKED_DOOR = 11,   // low and high byte handed to the caller
    KTR_MAPOBJ_DOOR = 12,          // key item id, 0 = no key needed
};

// One placed object, 16 bytes in the file and in memory alike.
struct ktr_kmap_object_t {
    uint16_t kind;
    uint16_t param;
    int32_t x;  // world pixels
    int32_t y;
    uint32_t reserved;
};
static_assert(sizeof(ktr_kmap_object_t) == 16);


// Heap blocks owned by a loaded map (malloc'd so a failed allocation is a
// plain null, released by free through the owner).
struct ktr_kmap_heap_free {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using ktr_kmap_block = std::unique_ptr<T[], ktr_kmap_heap_free>;

// A loaded map. Empty (all zero) or loaded; it owns its four blocks, so a
// record that goes out of scope or is loaded over releases them.
struct ktr_kmap_t {
    uint32_t magic = 0;
    uint32_t version = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t reserved = 0;
    uint16_t zero = 0;
    ktr_kmap_block<char> name;                  // L bytes and a NUL
    ktr_kmap_block<uint16_t> tiles;             // W*H, null when W*H is 0
    ktr_kmap_block<uint8_t> solid;              // W*H, null when W*H is 0
    ktr_kmap_block<ktr_kmap_object_t> objects;  // N, null when N is 0
    uint32_t object_count = 0;
};

// --- loading ----------------------------------------------------------------

// Parses a whole file image. 0 with `out` filled (the input may be freed
// afterwards); -1 on any rejection with `out` untouched. Never reads outside
// data[0, length).
[[nodiscard]] int ktr_kmap_load_alloc(const uint8_t* data, size_t length, ktr_kmap_t* out);
// Reads a file whole (no symbolic links, close-on-exec, at most
// KTR_KMAP_MAX_FILE_BYTES) and parses it. 0 or -1, silently.
[[nodiscard]] int ktr_kmap_load_file(const char* path, ktr_kmap_t* out);
// ktr_kmap_load_file for the holder of the zone's map: a failure is reported
// as "[tile] failed to load kmap: <path>".
[[nodiscard]] int ktr_kmap_load_reported(const char* path, ktr_kmap_t* out);
// Frees the owned blocks and zeroes the record; null is ignored.
void ktr_kmap_free(ktr_kmap_t* map);

// Serialises a map in the layout the loader reads: version 2 when it has
// objects or `version` says 2, else version 1. -1 for a map the loader would
// refuse (too large, long name, too many objects, missing layers).
[[nodiscard]] int ktr_kmap_encode(const ktr_kmap_t* map, std::vector<uint8_t>* out);
// Builds an empty map of the given size (tiles 0, open) named `name`. 0 or -1.
[[nodiscard]] int ktr_kmap_create(ktr_kmap_t* out, uint16_t width, uint16_t height, const char* name);
// Replaces the objects of a map with a copy of `objects`. 0 or -1.
[[nodiscard]] int ktr_kmap_set_objects(ktr_kmap_t* map, std::span<const ktr_kmap_object_t> objects);

std::span<const ktr_kmap_object_t> ktr_kmap_objects(const ktr_kmap_t* map);

// --- tiles ------------------------------------------------------------------

// The solidity rule: solid when there is no map or no solidity layer, when
// the tile lies outside the map, or when its solidity byte is non-zero.
int ktr_kmap_is_solid(const ktr_kmap_t* map, int tile_x, int tile_y);
// The same rule shaped as the collision and sight callback (context = map).
int ktr_kmap_is_solid_cb(const void* context, int tile_x, int tile_y);
// Tile id at (x, y), 0 outside the map or without a tile layer.
uint16_t ktr_kmap_tile_at(const ktr_kmap_t* map, int tile_x, int tile_y);
// Changes one tile's id and solidity (a door opening or closing). Ignored
// outside the map. 0 or -1.
int ktr_kmap_set_tile(ktr_kmap_t* map, int tile_x, int tile_y, uint16_t tile_id, int solid);
// Clears the solidity of every tile with `tile_id`: burned hay bales must stop
// blocking once they stop being drawn. Returns how many tiles changed.
int ktr_kmap_clear_solid_by_tile(ktr_kmap_t* map, uint16_t tile_id);

// --- spawns and arrivals ----------------------------------------------------

// A random player spawn: v = next_u32, the (v mod count)-th spawn in file
// order. 1, or 0 (drawing nothing) without spawns.
int ktr_player_spawn_pick(const ktr_kmap_t* map, ktr_rng_t* rng, ktr_vec2_t* out);
// The first arrival object whose parameter is from_zone. from_zone 0 never
// matches (nobody arrives from the prison).
int ktr_arrival_spawn_for(const ktr_kmap_t* map, uint8_t from_zone, ktr_vec2_t* out);
// The arrival from from_zone, else a random spawn (with rng), else the first
// spawn in file order. 1 or 0.
int ktr_player_spawn_pick_from(const ktr_kmap_t* map, ktr_rng_t* rng, uint8_t from_zone, ktr_vec2_t* out);

// --- locators (1 when found, 0 otherwise) -------------------------------------

int ktr_climb_point_locate(const ktr_kmap_t* map, ktr_vec2_t* out_pos);
int ktr_climb_point_locate_target(const ktr_kmap_t* map, ktr_vec2_t* out_pos, uint8_t* out_zone);
int ktr_zone_transition_locate(const ktr_kmap_t* map, ktr_vec2_t* out_pos, int32_t* out_zone);
int ktr_rescue_ship_locate(const ktr_kmap_t* map, ktr_vec2_t* out_pos);
// Every dinghy in file order, at most max; returns how many.
int ktr_dinghy_locate_all(const ktr_kmap_t* map, ktr_vec2_t* out_pos, uint16_t* out_param, int max);
// Nearest object of the kind within 32 px of `at` (squared distance <= 1024),
// the earlier one winning a tie. Null outputs are skipped.
int ktr_building_door_locate_nearest(const ktr_kmap_t* map, ktr_vec2_t* out_pos, uint8_t* out_zone, ktr_vec2_t at);
int ktr_locked_door_locate_nearest(const ktr_kmap_t* map, ktr_vec2_t* out_pos, uint8_t* out_high,
                                   uint8_t* out_low, ktr_vec2_t at);
int ktr_door_locate_nearest(const ktr_kmap_t* map, ktr_vec2_t* out_pos, uint16_t* out_key, ktr_vec2_t at);
// The rank among the map's doors (kind 12) of the door exactly at `at`
// (truncated to whole pixels), or -1.
int ktr_door_object_index(const ktr_kmap_t* map, ktr_vec2_t at);
// The place in the whole object array of the locked door exactly at `at`, or -1.
int ktr_locked_door_object_index(const ktr_kmap_t* map, ktr_vec2_t at);
