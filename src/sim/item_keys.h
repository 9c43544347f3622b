// The key names of the forty item definitions, by id (id 1 is "shank",
// id 40 the "cure"). Map sources, recipes and trade tables name items by key;
// 0 means no item everywhere.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

inline constexpr std::array<std::string_view, 40> k_item_keys = {
    "shank",        "bread",          "water_bottle", "bandage",     "knife",        "cell_key",     "note",
    "cloth",        "can_of_beans",   "glass_bottle", "antiseptic",  "antibiotic",   "bedding",      "rope",
    "pistol",       "shotgun",        "rifle",        "pistol_ammo", "shotgun_shells", "rifle_ammo", "matches",
    "fuel_can",     "jerky",          "mushroom",     "fishing_hook", "hunting_bow", "arrow",        "rabbit_pelt",
    "oars",         "flare",          "whistle",      "cooked_meat", "scrap_metal",  "painkillers",  "glass_shard",
    "warden_key",   "satellite_phone", "guard_pistol", "field_radio", "cure",
};

// The id of the item with this exact key, or 0.
constexpr uint16_t ktr_item_key_to_id(std::string_view key) {
    for (size_t i = 0; i < k_item_keys.size(); ++i)
        if (k_item_keys[i] == key) return static_cast<uint16_t>(i + 1);
    return 0;
}

// The key of an item id, or an empty view for 0 and unknown ids.
constexpr std::string_view ktr_item_id_to_key(uint16_t id) {
    return (id >= 1 && id <= k_item_keys.size()) ? k_item_keys[id - 1] : std::string_view{};
}

static_assert(ktr_item_key_to_id("rope") == 14 && ktr_item_key_to_id("cure") == 40);
static_assert(ktr_item_key_to_id("oars") == 29 && ktr_item_key_to_id("fuel_can") == 22);
