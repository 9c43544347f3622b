// The zone table: the ten zones of a run, each a map file and a tile sheet
// (asset-relative names beginning "assets/", resolved by the asset-path
// resolver before opening) and the short label shown on the HUD.
#pragma once

#include <array>
#include <cstdint>
#include <span>

inline constexpr int KTR_ZONE_COUNT = 10;

enum ktr_zone_id : int {
    KTR_ZONE_PRISON = 0,
    KTR_ZONE_TREELINE = 1,
    KTR_ZONE_LOGGING_ROAD = 2,
    KTR_ZONE_CAMP = 3,
    KTR_ZONE_RIVER = 4,
    KTR_ZONE_GAS_STATION = 5,
    KTR_ZONE_COASTAL_PINES = 6,
    KTR_ZONE_BEACH = 7,
    KTR_ZONE_OPEN_WATER = 8,
    KTR_ZONE_WATCHTOWER = 9,
};

inline constexpr std::array<const char*, KTR_ZONE_COUNT> s_map_paths = {
    "assets/maps/prison.kmap",       "assets/maps/forest_zone1.kmap", "assets/maps/forest_zone2.kmap",
    "assets/maps/forest_zone3.kmap", "assets/maps/forest_zone4.kmap", "assets/maps/forest_zone5.kmap",
    "assets/maps/forest_zone6.kmap", "assets/maps/forest_zone7.kmap", "assets/maps/open_water.kmap",
    "assets/maps/watchtower_interior.kmap",
};

inline constexpr std::array<const char*, KTR_ZONE_COUNT> s_tilesheet_paths = {
    "assets/tiles/prison.png", "assets/tiles/forest.png", "assets/tiles/forest.png", "assets/tiles/forest.png",
    "assets/tiles/forest.png", "assets/tiles/forest.png", "assets/tiles/forest.png", "assets/tiles/forest.png",
    "assets/tiles/open_water.png", "assets/tiles/prison.png",
};

inline constexpr std::array<const char*, KTR_ZONE_COUNT> s_short_labels = {
    "PRISON", "TREELINE", "LOGGING ROAD", "CAMP", "RIVER", "GAS STATION", "COASTAL PINES", "BEACH", "OPEN WATER",
    "WATCHTOWER",
};

// Zone ids 0 to 9 are valid.
int ktr_zone_is_valid(int id);
// The three lookups return null for an invalid id.
const char* ktr_zone_map_path(int id);
// The zone's map file under an asset tree `root` (the directory the
// "assets/" of the paths above names): 0, or -1 for an invalid zone or a
// path that does not fit.
int ktr_zone_map_file(const char* root, int id, std::span<char> out);
const char* ktr_zone_tilesheet_path(int id);
const char* ktr_zone_short_label(int id);
