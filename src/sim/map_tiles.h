// The tile ids the zone maps store, sheet by sheet. Id t is cell t-1 of the
// zone's tile sheet (left to right, top to bottom); the three sheets (prison,
// forest, open water) each have their own plan, drawn by the asset tool's
// tile stage and never renumbered once maps use them. Three ids carry rules in
// every sheet: 4 is a closed door (solid), 17 the same door open, 19 the hay
// bales that burn (placed only on the river map). Solidity is not the tile's:
// each map's legend decides it per character.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

inline constexpr uint16_t KTR_TILE_DOOR = 4;
inline constexpr uint16_t KTR_TILE_DOOR_OPEN = 17;
inline constexpr uint16_t KTR_TILE_HAY_BALES = 19;

enum ktr_tile_sheet : int {
    KTR_SHEET_PRISON = 0,      // the prison and the watchtower interior
    KTR_SHEET_FOREST = 1,      // zones 1 to 7
    KTR_SHEET_OPEN_WATER = 2,  // zone 8
};

// Names by which map legends refer to a sheet's tiles, in id order from 1.
inline constexpr std::array<std::string_view, 34> k_prison_tile_names = {
    "floor",      "wall",      "cell_floor", "door_closed", "cell_bars", "grass",       "dirt",    "asphalt",
    "fence",      "bed",       "table",      "toilet",      "brick_wall", "wood_floor", "locker",  "shelf",
    "door_open",  "window",    "hay_bale",   "ladder",      "road_line", "rubble",      "blood_floor", "crate",
    "plank_wall", "bush",      "pine",       "rock",        "flowers",   "car_wreck",   "gravel",  "floor_grate",
    "car_back",   "car_front",
};

inline constexpr std::array<std::string_view, 50> k_forest_tile_names = {
    "grass",       "flowers",  "bush",      "door_closed", "pine",      "oak",       "dirt_path", "road",
    "road_line",   "sand",     "river",     "river_bank",  "wood_floor", "log_wall", "rock",      "fence",
    "door_open",   "bridge",   "hay_bale",  "campfire",    "tent",      "gas_pump",  "concrete",  "car_wreck",
    "mushrooms",   "reeds",    "stump",     "sign",        "boulders",  "sea",       "beach_shore", "crate",
    "car_back",    "car_front", "car_back_road", "car_front_road",
    "truck_0_0",   "truck_1_0", "truck_2_0", "truck_3_0", "truck_4_0", "truck_5_0",
    "truck_0_1",   "truck_1_1", "truck_2_1", "truck_3_1", "truck_4_1", "truck_5_1",
    "pump_island", "forecourt_paint",
};

inline constexpr std::array<std::string_view, 8> k_open_water_tile_names = {
    "sea", "sea_swell", "sea_foam", "buoy", "sea_rock", "flotsam", "sea_chop", "sandbar",
};

// The sheet a zone's map is drawn with (prison for 0 and 9, open water for 8,
// forest otherwise).
constexpr ktr_tile_sheet ktr_tile_sheet_of_zone(int zone) {
    if (zone == 0 || zone == 9) return KTR_SHEET_PRISON;
    if (zone == 8) return KTR_SHEET_OPEN_WATER;
    return KTR_SHEET_FOREST;
}

constexpr std::span<const std::string_view> ktr_tile_names(ktr_tile_sheet sheet) {
    switch (sheet) {
    case KTR_SHEET_PRISON: return k_prison_tile_names;
    case KTR_SHEET_FOREST: return k_forest_tile_names;
    case KTR_SHEET_OPEN_WATER: return k_open_water_tile_names;
    }
    return {};
}

// The id of a tile name in a sheet, or -1.
constexpr int ktr_tile_id_by_name(ktr_tile_sheet sheet, std::string_view name) {
    const auto names = ktr_tile_names(sheet);
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<int>(i + 1);
    return -1;
}

static_assert(ktr_tile_id_by_name(KTR_SHEET_PRISON, "door_closed") == KTR_TILE_DOOR);
static_assert(ktr_tile_id_by_name(KTR_SHEET_FOREST, "door_closed") == KTR_TILE_DOOR);
static_assert(ktr_tile_id_by_name(KTR_SHEET_PRISON, "door_open") == KTR_TILE_DOOR_OPEN);
static_assert(ktr_tile_id_by_name(KTR_SHEET_FOREST, "door_open") == KTR_TILE_DOOR_OPEN);
static_assert(ktr_tile_id_by_name(KTR_SHEET_FOREST, "hay_bale") == KTR_TILE_HAY_BALES);
static_assert(ktr_tile_id_by_name(KTR_SHEET_PRISON, "hay_bale") == KTR_TILE_HAY_BALES);
