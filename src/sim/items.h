// The forty item definitions, the loot tables and the crafting recipes.
// Everything refers to an item by its 16-bit definition id (1..40, 0 means
// no item); text files and recipes refer to it by its key.
#pragma once

#include <array>
#include <cstdint>

#include "sim/rng.h"

struct ktr_inv_t;

enum ktr_item_rarity : uint8_t {
    KTR_RARITY_COMMON = 0,
    KTR_RARITY_UNCOMMON = 1,
    KTR_RARITY_RARE = 2,
    KTR_RARITY_UNIQUE = 3,
};

enum ktr_item_category : uint32_t {
    KTR_ITEM_FOOD = 1,
    KTR_ITEM_MEDICAL = 2,
    KTR_ITEM_MELEE = 3,
    KTR_ITEM_KEY = 4,
    KTR_ITEM_NOTE = 5,
    KTR_ITEM_JUNK = 6,
    KTR_ITEM_FIREARM = 7,
    KTR_ITEM_AMMUNITION = 8,
    KTR_ITEM_CRAFTING = 9,
};

enum ktr_firearm_kind : uint8_t {
    KTR_FIREARM_NONE = 0,
    KTR_FIREARM_PISTOL = 1,
    KTR_FIREARM_SHOTGUN = 2,
    KTR_FIREARM_RIFLE = 3,
};

struct ktr_item_def_t {
    uint16_t id;
    const char* key;
    const char* name;
    uint8_t width;
    uint8_t height;
    uint16_t weight;  // grams per unit
    uint8_t rarity;
    uint32_t category;
    uint8_t health;
    uint8_t hunger;
    uint8_t melee_damage;  // 0: the default
    uint8_t icon;          // cell of the item sheet
    uint8_t firearm_kind;
    uint8_t firearm_damage;
    uint8_t magazine;
    uint16_t ammo_id;
    float loot_weight;  // carried for the loot tools; the game does not read it
};

inline constexpr int KTR_ITEM_COUNT = 40;
extern const std::array<ktr_item_def_t, KTR_ITEM_COUNT> ktr_item_table;
inline constexpr int ktr_item_table_count = KTR_ITEM_COUNT;

// Well-known definition ids the game logic names directly.
enum ktr_item_id : uint16_t {
    KTR_ITEM_ID_CELL_KEY = 6,
    KTR_ITEM_ID_CLOTH = 8,  // what a dead NPC leaves when it carried nothing
    KTR_ITEM_ID_BEDDING = 13,
    KTR_ITEM_ID_ROPE = 14,
    KTR_ITEM_ID_MATCHES = 21,
    KTR_ITEM_ID_FUEL_CAN = 22,
    KTR_ITEM_ID_OARS = 29,
    KTR_ITEM_ID_FIELD_RADIO = 39,
    KTR_ITEM_ID_CURE = 40,
};

int ktr_item_registry_init();
const ktr_item_def_t* ktr_item_lookup(uint16_t id);
int ktr_item_count();
const ktr_item_def_t* ktr_item_at_index(int index);
uint16_t ktr_item_lookup_id_by_name(const char* key);
// Footprint as one 16-bit value: low byte width, high byte height.
uint16_t ktr_item_footprint(const ktr_item_def_t* def);

struct ktr_loot_entry_t {
    uint16_t item_id;
    uint16_t chance;  // out of 65,536
};

struct ktr_loot_table_t {
    const char* name;
    const ktr_loot_entry_t* entries;
    int entry_count;
};

extern const std::array<ktr_loot_table_t, 1> ktr_loot_table_registry;
inline constexpr int ktr_loot_table_registry_count = 1;

const ktr_loot_table_t* ktr_loot_table_get(int index);
uint16_t ktr_loot_roll(int index, ktr_rng_t* rng);
uint16_t ktr_loot_roll_for_zombie_in_zone(int zone, ktr_rng_t* rng);

enum ktr_recipe_type : uint32_t {
    KTR_RECIPE_ROPE = 1,
    KTR_RECIPE_CURE = 2,
};

struct ktr_recipe_t {
    uint32_t type;
    std::array<const char*, 4> ingredients;  // a shorter list ends with nullptr
    const char* result;
};

extern const std::array<ktr_recipe_t, 2> k_recipes;

int ktr_craft_can(const ktr_inv_t* inv, uint32_t type);
int ktr_craft_try(ktr_inv_t* inv, uint32_t type);
