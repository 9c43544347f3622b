/*
 * Holds the fixed table of item definitions, one loot table and two crafting recipes, with lookups
 * from ids, positions and key names to definitions. Every definition is built as 1 x 1 by def() or
 * gun(), and lookups scan the table rather than index it by id. Loot rolls draw one 16-bit value
 * per entry from the caller's generator until one hits. Crafting resolves a recipe's ingredient
 * keys to ids and checks that each is on the grid. It then removes one stack of each and adds one
 * result, restoring the grid on any failure.
 */
#include "sim/items.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "sim/inventory.h"

namespace {

// Short names for the four rarities, keeping the table rows narrow.
constexpr uint8_t C = KTR_RARITY_COMMON, U = KTR_RARITY_UNCOMMON, R = KTR_RARITY_RARE,
                  Q = KTR_RARITY_UNIQUE;

// A plain item: always 1 x 1, with the firearm fields (kind, damage, magazine, ammo) zeroed; loot
// weight defaults to 1.
constexpr ktr_item_def_t def(uint16_t id, const char* key, const char* name, uint16_t weight,
                             uint8_t rarity, uint32_t category, uint8_t health, uint8_t hunger,
                             uint8_t melee, uint8_t icon, float loot_weight = 1.0f) {
    return ktr_item_def_t{id, key, name, 1, 1, weight, rarity, category, health, hunger,
                          melee, icon, 0, 0, 0, 0, loot_weight};
}

// A firearm: 1 x 1, in the firearm category, with no health, hunger or melee value; ammo is the id
// of its ammunition item, 18 for the 9mm pistol.
constexpr ktr_item_def_t gun(uint16_t id, const char* key, const char* name, uint16_t weight,
                             uint8_t rarity, uint8_t icon, uint8_t kind, uint8_t damage,
                             uint8_t magazine, uint16_t ammo, float loot_weight = 1.0f) {
    return ktr_item_def_t{id, key, name, 1, 1, weight, rarity, KTR_ITEM_FIREARM, 0, 0,
                          0, icon, kind, damage, magazine, ammo, loot_weight};
}

}  // namespace

// Ids run 1 to 40 in table order, and each key sits at the same position as in k_item_keys; the
// cell key, the guard pistol and the cure have a loot weight of 0.
const std::array<ktr_item_def_t, KTR_ITEM_COUNT> ktr_item_table = {{
    def(1, "shank", "Prison Shank", 200, C, KTR_ITEM_MELEE, 0, 0, 18, 0),
    def(2, "bread", "Stale Bread", 150, C, KTR_ITEM_FOOD, 5, 25, 0, 1),
    def(3, "water_bottle", "Water Bottle", 500, C, KTR_ITEM_FOOD, 0, 15, 0, 2),
    def(4, "bandage", "Cloth Bandage", 30, C, KTR_ITEM_MEDICAL, 25, 0, 0, 3),
    def(5, "knife", "Kitchen Knife", 250, U, KTR_ITEM_MELEE, 0, 0, 28, 4),
    def(6, "cell_key", "Cell Door Key", 50, U, KTR_ITEM_KEY, 0, 0, 0, 5, 0.0f),
    def(7, "note", "Scrawled Note", 10, C, KTR_ITEM_NOTE, 0, 0, 0, 6),
    def(8, "cloth", "Torn Cloth", 100, C, KTR_ITEM_JUNK, 0, 0, 0, 7),
    def(9, "can_of_beans", "Can of Beans", 400, C, KTR_ITEM_FOOD, 10, 40, 0, 8),
    def(10, "glass_bottle", "Glass Bottle", 350, C, KTR_ITEM_MELEE, 0, 0, 12, 9),
    def(11, "antiseptic", "Antiseptic", 80, C, KTR_ITEM_MEDICAL, 0, 0, 0, 10),
    def(12, "antibiotic", "Antibiotics", 60, U, KTR_ITEM_MEDICAL, 0, 0, 0, 11),
    def(13, "bedding", "Bedding", 1500, C, KTR_ITEM_CRAFTING, 0, 0, 0, 12),
    def(14, "rope", "Rope", 800, C, KTR_ITEM_JUNK, 0, 0, 0, 13),
    gun(15, "pistol", "9mm Pistol", 900, U, 14, KTR_FIREARM_PISTOL, 35, 6, 18),
    gun(16, "shotgun", "Riot Pump Shotgun", 2200, R, 15, KTR_FIREARM_SHOTGUN, 90, 2, 19),
    gun(17, "rifle", "Hunting Rifle", 2800, R, 16, KTR_FIREARM_RIFLE, 55, 5, 20),
    def(18, "pistol_ammo", "9mm Rounds", 120, C, KTR_ITEM_AMMUNITION, 0, 0, 0, 17),
    def(19, "shotgun_shells", "12 Gauge Shells", 200, U, KTR_ITEM_AMMUNITION, 0, 0, 0, 18, 0.4f),
    def(20, "rifle_ammo", ".30-06 Rounds", 180, R, KTR_ITEM_AMMUNITION, 0, 0, 0, 19, 0.15f),
    def(21, "matches", "Matches", 30, C, KTR_ITEM_JUNK, 0, 0, 0, 20),
    def(22, "fuel_can", "Fuel Can", 4000, U, KTR_ITEM_JUNK, 0, 0, 0, 21),
    def(23, "jerky", "Dried Jerky", 100, C, KTR_ITEM_FOOD, 5, 30, 0, 22),
    def(24, "mushroom", "Wild Mushroom", 50, C, KTR_ITEM_FOOD, 0, 10, 0, 23),
    def(25, "fishing_hook", "Fishing Hook", 20, C, KTR_ITEM_JUNK, 0, 0, 0, 24),
    def(26, "hunting_bow", "Hunting Bow", 1200, U, KTR_ITEM_MELEE, 0, 0, 22, 25),
    def(27, "arrow", "Arrow", 40, C, KTR_ITEM_JUNK, 0, 0, 0, 26),
    def(28, "rabbit_pelt", "Rabbit Pelt", 150, C, KTR_ITEM_JUNK, 0, 0, 0, 27),
    def(29, "oars", "Wooden Oars", 2000, C, KTR_ITEM_JUNK, 0, 0, 0, 28),
    def(30, "flare", "Signal Flare", 90, U, KTR_ITEM_JUNK, 0, 0, 0, 29),
    def(31, "whistle", "Guard Whistle", 40, C, KTR_ITEM_JUNK, 0, 0, 0, 30),
    def(32, "cooked_meat", "Cooked Meat", 200, C, KTR_ITEM_FOOD, 8, 35, 0, 31),
    def(33, "scrap_metal", "Scrap Metal", 500, C, KTR_ITEM_JUNK, 0, 0, 0, 32),
    def(34, "painkillers", "Painkillers", 50, U, KTR_ITEM_MEDICAL, 15, 0, 0, 33),
    def(35, "glass_shard", "Glass Shard", 60, C, KTR_ITEM_MELEE, 0, 0, 8, 34),
    def(36, "warden_key", "Warden's Key", 75, Q, KTR_ITEM_KEY, 0, 0, 0, 35),
    def(37, "satellite_phone", "Satellite Phone", 400, Q, KTR_ITEM_JUNK, 0, 0, 0, 36),
    gun(38, "guard_pistol", "Guard Pistol", 800, R, 37, KTR_FIREARM_PISTOL, 75, 8, 18, 0.0f),
    def(39, "field_radio", "Field Radio", 800, R, KTR_ITEM_JUNK, 0, 0, 0, 38),
    def(40, "cure", "Cure", 50, R, KTR_ITEM_MEDICAL, 0, 0, 0, 10, 0.0f),
}};

namespace {
// One entry: the roll keeps 16 bits, so 26214 of the 65,536 possible values, about 2 in 5, yield
// the cell key.
constexpr std::array<ktr_loot_entry_t, 1> k_prison_yard_loot = {{{KTR_ITEM_ID_CELL_KEY, 26214}}};
}

const std::array<ktr_loot_table_t, 1> ktr_loot_table_registry = {{
    {"zombie_kill_prison_yard", k_prison_yard_loot.data(), static_cast<int>(k_prison_yard_loot.size())},
}};

// Ingredient lists end at the first null.
const std::array<ktr_recipe_t, 2> k_recipes = {{
    {KTR_RECIPE_ROPE, {"bedding", nullptr, nullptr, nullptr}, "rope"},
    {KTR_RECIPE_CURE, {"antiseptic", "antibiotic", "bandage", nullptr}, "cure"},
}};

// Checks only for a zero id, which would clash with the no-item value; the first one found is
// reported on stderr and gives -1.
int ktr_item_registry_init() {
    for (const ktr_item_def_t& d : ktr_item_table) {
        if (d.id == 0) {
            std::fprintf(stderr, "[items] item table holds a definition with id 0 (key \"%s\")\n",
                         d.key ? d.key : "");
            return -1;
        }
    }
    return 0;
}

// Scans by the id field, so it does not rely on ids matching positions; 0 and unknown ids give
// null.
const ktr_item_def_t* ktr_item_lookup(uint16_t id) {
    if (id == 0) return nullptr;
    for (const ktr_item_def_t& d : ktr_item_table)
        if (d.id == id) return &d;
    return nullptr;
}

int ktr_item_count() { return KTR_ITEM_COUNT; }

const ktr_item_def_t* ktr_item_at_index(int index) {
    if (index < 0 || index >= KTR_ITEM_COUNT) return nullptr;
    return &ktr_item_table[static_cast<size_t>(index)];
}

// Exact, case-sensitive match; a null or unknown key gives 0, the no-item id.
uint16_t ktr_item_lookup_id_by_name(const char* key) {
    if (!key) return 0;
    for (const ktr_item_def_t& d : ktr_item_table)
        if (d.key && std::strcmp(d.key, key) == 0) return d.id;
    return 0;
}

uint16_t ktr_item_footprint(const ktr_item_def_t* def) {
    // No definition counts as 1 x 1; since every table entry is built 1 x 1, every item has that
    // footprint.
    if (!def) return 0x0101;
    return static_cast<uint16_t>(def->width | (def->height << 8));
}

const ktr_loot_table_t* ktr_loot_table_get(int index) {
    if (index < 0 || index >= ktr_loot_table_registry_count) return nullptr;
    return &ktr_loot_table_registry[static_cast<size_t>(index)];
}

uint16_t ktr_loot_roll(int index, ktr_rng_t* rng) {
    const ktr_loot_table_t* table = ktr_loot_table_get(index);
    if (!rng || !table) return 0;
    for (int i = 0; i < table->entry_count; ++i) {
        const ktr_loot_entry_t& e = table->entries[i];
        // Each entry gets its own draw, in table order, and the first hit wins; an entry with item
        // 0 uses a draw but never wins.
        const uint32_t v = ktr_rng_next_u32(rng) & 0xFFFFu;
        if (v < e.chance && e.item_id != 0) return e.item_id;
    }
    return 0;
}

// Zones other than 0 return 0 without drawing, so the generator advances only for zone 0.
uint16_t ktr_loot_roll_for_zombie_in_zone(int zone, ktr_rng_t* rng) {
    // Only the prison's zombies carry anything: some of them the cell key.
    return zone == 0 ? ktr_loot_roll(0, rng) : 0;
}

namespace {

// Maps each recipe type to its row in k_recipes; any other type has no recipe.
const ktr_recipe_t* recipe_of(uint32_t type) {
    if (type == KTR_RECIPE_ROPE) return &k_recipes[0];
    if (type == KTR_RECIPE_CURE) return &k_recipes[1];
    return nullptr;
}

// Resolves the recipe's ingredients to ids; returns their count, or -1 when a
// key is unknown.
int resolve_ingredients(const ktr_recipe_t& r, std::array<uint16_t, 4>& ids) {
    int n = 0;
    for (const char* key : r.ingredients) {
        // A null or empty key ends the list, so the count is the number of leading keys set, at
        // most four.
        if (!key || !*key) break;
        const uint16_t id = ktr_item_lookup_id_by_name(key);
        if (id == 0) return -1;
        ids[static_cast<size_t>(n++)] = id;
    }
    return n;
}

// Any covered cell counts, anchor or not, and quantity is not checked: one stack of each
// ingredient is enough.
bool present(const ktr_inv_t* inv, uint16_t id) {
    for (int row = 0; row < inv->height; ++row)
        for (int col = 0; col < inv->width; ++col)
            if (ktr_inv_get_def_at(inv, col, row) == id) return true;
    return false;
}

// First covered cell of the definition in row-major order.
bool find_cell(const ktr_inv_t* inv, uint16_t id, int* col_out, int* row_out) {
    // Returns the first covered cell in row-major order; ktr_inv_remove_at walks from it back to
    // the anchor.
    for (int row = 0; row < inv->height; ++row)
        for (int col = 0; col < inv->width; ++col)
            if (ktr_inv_get_def_at(inv, col, row) == id) {
                *col_out = col;
                *row_out = row;
                return true;
            }
    return false;
}

}  // namespace

int ktr_craft_can(const ktr_inv_t* inv, uint32_t type) {
    const ktr_recipe_t* r = recipe_of(type);
    if (!inv || !r) return 0;
    std::array<uint16_t, 4> ids{};
    const int n = resolve_ingredients(*r, ids);
    // No ingredients (0) or an unknown key (-1) means the recipe cannot be made.
    if (n <= 0) return 0;
    for (int i = 0; i < n; ++i)
        if (!present(inv, ids[static_cast<size_t>(i)])) return 0;
    return 1;
}

int ktr_craft_try(ktr_inv_t* inv, uint32_t type) {
    const ktr_recipe_t* r = recipe_of(type);
    if (!inv || !r) return 0;
    std::array<uint16_t, 4> ids{};
    const int n = resolve_ingredients(*r, ids);
    if (n <= 0) return 0;
    const uint16_t result_id = ktr_item_lookup_id_by_name(r->result);
    const ktr_item_def_t* result = ktr_item_lookup(result_id);
    // A result key missing from the table refuses the craft before anything changes.
    if (!result) return 0;
    for (int i = 0; i < n; ++i)
        if (!present(inv, ids[static_cast<size_t>(i)])) return 0;

    // All or nothing: a failure puts back the grid exactly as it was, cell for
    // cell (re-adding the removed stacks could merge them into other stacks
    // of the same item and move things around).
    const ktr_inv_t before = *inv;
    // Each ingredient's whole stack goes, not one unit, and removal comes before the add so the
    // freed cells can hold the result.
    for (int i = 0; i < n; ++i) {
        int col = 0, row = 0;
        if (!find_cell(inv, ids[static_cast<size_t>(i)], &col, &row) ||
            !ktr_inv_remove_at(inv, col, row, nullptr, nullptr)) {
            *inv = before;
            return 0;
        }
    }
    // The result is one unit, merged into an existing stack of that item if there is one.
    if (ktr_inv_add(inv, ktr_item_footprint(result), result_id, 1, nullptr, nullptr)) return 1;
    *inv = before;
    return 0;
}
