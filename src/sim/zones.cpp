/*
 * Looks up a zone's map path, tilesheet and label in tables indexed by zone id; each accessor
 * returns null for an id outside [0, KTR_ZONE_COUNT).
 */
#include "sim/zones.h"

#include <cstdio>
#include <string_view>

int ktr_zone_is_valid(int id) { return id >= 0 && id < KTR_ZONE_COUNT; }

const char* ktr_zone_map_path(int id) { return ktr_zone_is_valid(id) ? s_map_paths[id] : nullptr; }

// Joins root to the map path after dropping a leading "assets/": "data" with "assets/a.map" gives
// "data/a.map". Returns -1 for a bad id, a null root, an empty buffer or a truncated result.
int ktr_zone_map_file(const char* root, int id, std::span<char> out) {
    const char* rel = ktr_zone_map_path(id);
    if (!rel || !root || out.empty()) return -1;
    constexpr std::string_view prefix = "assets/";
    std::string_view tail = rel;
    if (tail.substr(0, prefix.size()) == prefix) tail.remove_prefix(prefix.size());
    const int n = std::snprintf(out.data(), out.size(), "%s/%.*s", root, static_cast<int>(tail.size()), tail.data());
    return n > 0 && static_cast<size_t>(n) < out.size() ? 0 : -1;
}

const char* ktr_zone_tilesheet_path(int id) { return ktr_zone_is_valid(id) ? s_tilesheet_paths[id] : nullptr; }

const char* ktr_zone_short_label(int id) { return ktr_zone_is_valid(id) ? s_short_labels[id] : nullptr; }
