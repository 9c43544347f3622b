#include "sim/zones.h"

int ktr_zone_is_valid(int id) { return id >= 0 && id < KTR_ZONE_COUNT; }

const char* ktr_zone_map_path(int id) { return ktr_zone_is_valid(id) ? s_map_paths[id] : nullptr; }

const char* ktr_zone_tilesheet_path(int id) { return ktr_zone_is_valid(id) ? s_tilesheet_paths[id] : nullptr; }

const char* ktr_zone_short_label(int id) { return ktr_zone_is_valid(id) ? s_short_labels[id] : nullptr; }
