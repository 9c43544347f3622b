// The named places of a zone (the cell block, the infirmary, the service
// yard...), written by the asset tool beside each map as "<map>.places": one
// place a line, "<column> <row> <name>", with '#' comments. The zone map
// shows them; nothing in the rules reads them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

inline constexpr int KTR_MAP_PLACES_MAX = 64;
inline constexpr int KTR_MAP_PLACE_NAME_MAX = 32;  // bytes with the terminator

struct ktr_map_place_t {
    int16_t column;
    int16_t row;
    std::array<char, KTR_MAP_PLACE_NAME_MAX> name;
};

struct ktr_map_places_t {
    int count;
    std::array<ktr_map_place_t, KTR_MAP_PLACES_MAX> places;
};

// Reads the text of a places file into *out (emptied first). A line that is
// not "<column 0..4095> <row 0..4095> <name>" with a printable name that fits,
// or a place past the 64th, is reported as "[places] <label>:<line>: ..." and
// skipped. The number of places kept.
int ktr_map_places_parse(std::string_view text, const char* label, ktr_map_places_t* out);
// The places file of a zone under an asset tree `root` (the map's path with
// ".places" for ".kmap"): 0, or -1 for an invalid zone or a path that does
// not fit.
int ktr_map_places_file(const char* root, int zone, std::span<char> out);
// Reads the zone's places from the asset tree; a missing file is no places
// (0), an unreadable or oversized one is said once and gives none.
int ktr_map_places_load(const char* root, int zone, ktr_map_places_t* out);
