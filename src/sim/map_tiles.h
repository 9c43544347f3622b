// The tile ids the zone maps use. All three tile sheets (prison, forest, open
// water) follow this one plan, each drawing an id in its own style: id t is
// sheet cell t-1, counted left to right and top to bottom. Ids 4 (a closed
// door), 17 (the same door open) and 19 (hay bales, burnable, only on the
// river map) carry rules of the game; the others are scenery whose solidity
// each map's legend decides.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

enum ktr_tile_id : uint16_t {
    KTR_TILE_EMPTY = 0,
    KTR_TILE_GROUND = 1,        // grass; the prison yard's packed earth
    KTR_TILE_PATH = 2,          // trodden dirt path
    KTR_TILE_FLOOR = 3,         // concrete or plank floor indoors
    KTR_TILE_DOOR = 4,          // closed door, solid
    KTR_TILE_WALL = 5,          // building wall: block, brick or logs
    KTR_TILE_FENCE = 6,         // chain-link or rail fence
    KTR_TILE_TREE = 7,          // broadleaf tree or pine trunk
    KTR_TILE_BUSH = 8,          // dense undergrowth
    KTR_TILE_ROCK = 9,          // boulders, cliff
    KTR_TILE_WATER = 10,        // river or sea water too deep to wade
    KTR_TILE_SHALLOWS = 11,     // wadeable water, ford
    KTR_TILE_SAND = 12,
    KTR_TILE_ROAD = 13,         // asphalt
    KTR_TILE_ROAD_LINE = 14,    // asphalt with a painted line
    KTR_TILE_BRIDGE = 15,       // bridge deck
    KTR_TILE_CRATE = 16,        // crates, tables, counters, desks
    KTR_TILE_DOOR_OPEN = 17,    // open door
    KTR_TILE_BED = 18,          // bunks, cots
    KTR_TILE_HAY_BALES = 19,    // hay bales across the river road
    KTR_TILE_WINDOW = 20,       // wall with a window
    KTR_TILE_SHELF = 21,        // lockers, shelves, cabinets
    KTR_TILE_TILED_FLOOR = 22,  // showers, kitchens, washrooms
    KTR_TILE_BARS = 23,         // cell bars
    KTR_TILE_WRECK = 24,        // wrecked car or truck
    KTR_TILE_PUMP = 25,         // fuel pump
    KTR_TILE_TENT = 26,
    KTR_TILE_CAMPFIRE = 27,
    KTR_TILE_LOGS = 28,         // log pile, stumps, fallen trunk
    KTR_TILE_PIER = 29,         // jetty and dock planks
    KTR_TILE_DEEP_WATER = 30,   // open sea
    KTR_TILE_STAIRS = 31,
    KTR_TILE_RUG = 32,
    KTR_TILE_TALL_GRASS = 33,
    KTR_TILE_MUD = 34,
    KTR_TILE_GRAVEL = 35,
    KTR_TILE_RAZOR_WIRE = 36,   // wire coils on the prison wall
    KTR_TILE_SURF = 37,         // breaking waves along the shore
    KTR_TILE_REEF = 38,         // rocks awash in the sea
    KTR_TILE_TOWER_DOOR = 39,   // the watchtower's entrance (a way into another zone)
    KTR_TILE_DRUMS = 40,        // oil drums, barrels
    KTR_TILE_COUNT = 41,
};

struct ktr_tile_name_t {
    uint16_t id;
    std::string_view name;
};

// Names by which map legends refer to the tiles.
inline constexpr std::array<ktr_tile_name_t, KTR_TILE_COUNT> k_tile_names = {{
    {0, "empty"},       {1, "ground"},       {2, "path"},        {3, "floor"},       {4, "door"},
    {5, "wall"},        {6, "fence"},        {7, "tree"},        {8, "bush"},        {9, "rock"},
    {10, "water"},      {11, "shallows"},    {12, "sand"},       {13, "road"},       {14, "road_line"},
    {15, "bridge"},     {16, "crate"},       {17, "door_open"},  {18, "bed"},        {19, "hay_bales"},
    {20, "window"},     {21, "shelf"},       {22, "tiled_floor"}, {23, "bars"},      {24, "wreck"},
    {25, "pump"},       {26, "tent"},        {27, "campfire"},   {28, "logs"},       {29, "pier"},
    {30, "deep_water"}, {31, "stairs"},      {32, "rug"},        {33, "tall_grass"}, {34, "mud"},
    {35, "gravel"},     {36, "razor_wire"},  {37, "surf"},       {38, "reef"},       {39, "tower_door"},
    {40, "drums"},
}};

// The id of a tile name, or -1.
constexpr int ktr_tile_id_by_name(std::string_view name) {
    for (const auto& t : k_tile_names)
        if (t.name == name) return t.id;
    return -1;
}

static_assert(ktr_tile_id_by_name("door") == 4 && ktr_tile_id_by_name("door_open") == 17);
static_assert(ktr_tile_id_by_name("hay_bales") == 19 && ktr_tile_id_by_name("drums") == 40);
