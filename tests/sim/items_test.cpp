/*
 * Checks the item registry, the loot rolls and crafting through their C interfaces. The table test
 * walks the registry by index and checks each entry against the lookups by id and by name. The
 * loot tests control the roll by searching seeds until the generator's next output has chosen low
 * 16 bits. The craft tests fill an inventory grid with ktr_inv_add and check what ktr_craft_try
 * removes and places. ktr_item_registry_init is called only in the first test, and the later tests
 * use the lookups without calling it again.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "sim/inventory.h"
#include "sim/items.h"

namespace {

// Ids must be dense and start at 1: the entry at index i has id i + 1. Keys must be unique, and
// both lookups must return that same entry. Each firearm's ammo_id must resolve to an ammunition
// entry.
TEST(Items, TableIsWellFormed) {
    EXPECT_EQ(ktr_item_registry_init(), 0);
    std::set<std::string> keys;
    for (int i = 0; i < ktr_item_count(); ++i) {
        const ktr_item_def_t* d = ktr_item_at_index(i);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->id, i + 1);
        EXPECT_TRUE(keys.insert(d->key).second) << d->key;
        EXPECT_EQ(ktr_item_lookup(d->id), d);
        EXPECT_EQ(ktr_item_lookup_id_by_name(d->key), d->id);
        EXPECT_LT(d->icon, 39) << d->key;  // the item sheet has 39 cells
        if (d->category == KTR_ITEM_FIREARM) {
            const ktr_item_def_t* ammo = ktr_item_lookup(d->ammo_id);
            ASSERT_NE(ammo, nullptr) << d->key;
            EXPECT_EQ(ammo->category, KTR_ITEM_AMMUNITION) << d->key;
        }
    }
    // The last entry has id 40 (the name "cure" resolves to 40 and id 41 does not exist), so index
    // 40 is one past the end.
    EXPECT_EQ(ktr_item_at_index(40), nullptr);
    EXPECT_EQ(ktr_item_at_index(-1), nullptr);
}

TEST(Items, Lookups) {
    // Id 0 is never an item, and name lookups return 0 for "not found". Name matching is
    // case-sensitive: "Cure" misses and "cure" hits. Null and empty names also give 0.
    EXPECT_EQ(ktr_item_lookup(0), nullptr);
    EXPECT_EQ(ktr_item_lookup(41), nullptr);
    EXPECT_EQ(ktr_item_lookup_id_by_name("Cure"), 0);
    EXPECT_EQ(ktr_item_lookup_id_by_name("cure"), 40);
    EXPECT_EQ(ktr_item_lookup_id_by_name(nullptr), 0);
    EXPECT_EQ(ktr_item_lookup_id_by_name(""), 0);
    EXPECT_EQ(ktr_item_lookup(39)->icon, 38);  // the radio sits in the last cell
}

// A generator whose next output has the wanted low 16 bits: search seeds.
ktr_rng_t rng_with_low16(uint32_t want) {
    // Returns the state before the matching draw, so the code under test makes that draw itself.
    // Only the copy in probe is advanced. The loop has no bound and stops at the first seed that
    // matches.
    for (uint64_t seed = 0;; ++seed) {
        ktr_rng_t r;
        ktr_rng_seed(&r, seed);
        ktr_rng_t probe = r;
        if ((ktr_rng_next_u32(&probe) & 0xFFFF) == want) return r;
    }
}

TEST(Loot, ChanceThresholdIsStrict) {
    // The cases sit on both sides of table 0's threshold. A low half of 26213 drops item 6 and
    // 26214 drops nothing, so the roll is a strict less-than against 26214. 0 and 65535 are the
    // two ends of the range.
    struct Case { uint32_t low16; uint16_t item; } cases[] = {{26213, 6}, {26214, 0}, {0, 6}, {65535, 0}};
    for (const Case& c : cases) {
        ktr_rng_t r = rng_with_low16(c.low16);
        EXPECT_EQ(ktr_loot_roll(0, &r), c.item) << c.low16;
    }
    ktr_rng_t r;
    ktr_rng_seed(&r, 1);
    // Table 1 does not exist, so the roll gives 0, and a null generator also gives 0.
    EXPECT_EQ(ktr_loot_roll(1, &r), 0);
    EXPECT_EQ(ktr_loot_roll(0, nullptr), 0);
    EXPECT_EQ(ktr_loot_table_get(1), nullptr);
    EXPECT_STREQ(ktr_loot_table_get(0)->name, "zombie_kill_prison_yard");
}

TEST(Loot, OnlyPrisonZombiesDrawFromTheGenerator) {
    // Every zone starts from the same seed, and the test compares the state before and after. Only
    // zone 0 may advance the generator, so a kill in another zone never shifts later draws.
    for (int zone = 0; zone < 10; ++zone) {
        ktr_rng_t r, before;
        ktr_rng_seed(&r, 99);
        before = r;
        ktr_loot_roll_for_zombie_in_zone(zone, &r);
        const bool drew = r.state != before.state;
        EXPECT_EQ(drew, zone == 0) << zone;
    }
}

// Resolves a key to its id, or to 0 if the key is unknown.
uint16_t id(const char* key) { return ktr_item_lookup_id_by_name(key); }

// Compares the record field by field, so the tests can prove that a failed call changed nothing.
bool same(const ktr_inv_t& a, const ktr_inv_t& b) {
    return a.width == b.width && a.height == b.height && a.occupancy == b.occupancy &&
           a.definitions == b.definitions && a.counts == b.counts;
}

// The recipe uses antiseptic, antibiotic and bandage. Each of their stacks is removed whole, even
// the 3 bandages, while the bread stays. Rope needs bedding, which is absent here.
TEST(Craft, CureTakesOneWholeStackOfEach) {
    ktr_inv_t inv;
    ktr_inv_init(&inv);
    ktr_inv_add(&inv, 0x0101, id("antiseptic"), 1, nullptr, nullptr);
    ktr_inv_add(&inv, 0x0101, id("bread"), 2, nullptr, nullptr);
    ktr_inv_add(&inv, 0x0101, id("antibiotic"), 1, nullptr, nullptr);
    ktr_inv_add(&inv, 0x0101, id("bandage"), 3, nullptr, nullptr);
    EXPECT_EQ(ktr_craft_can(&inv, KTR_RECIPE_CURE), 1);
    EXPECT_EQ(ktr_craft_can(&inv, KTR_RECIPE_ROPE), 0);
    ASSERT_EQ(ktr_craft_try(&inv, KTR_RECIPE_CURE), 1);
    EXPECT_FALSE(ktr_inv_has_name(&inv, "antiseptic"));
    EXPECT_FALSE(ktr_inv_has_name(&inv, "antibiotic"));
    EXPECT_FALSE(ktr_inv_has_name(&inv, "bandage"));
    EXPECT_TRUE(ktr_inv_has_name(&inv, "bread"));
    // The cure takes the first free cell, the one the antiseptic left.
    EXPECT_EQ(ktr_inv_get_def_at(&inv, 0, 0), id("cure"));
}

TEST(Craft, FullGridStillCraftsBecauseIngredientsFreeCells) {
    ktr_inv_t inv;
    ktr_inv_init(&inv);
    ktr_inv_add(&inv, 0x0101, id("bedding"), 1, nullptr, nullptr);
    // Adds one of each other id, skipping bedding and rope, until all 24 low occupancy bits are
    // set.
    for (uint16_t d = 1; inv.occupancy != (uint64_t{1} << 24) - 1; ++d)
        if (d != id("bedding") && d != id("rope")) ktr_inv_add(&inv, 0x0101, d, 1, nullptr, nullptr);
    // Rope still fits because the bedding's cell is freed before the rope is placed, and the rope
    // lands in (0, 0), where the bedding was.
    ASSERT_EQ(ktr_craft_try(&inv, KTR_RECIPE_ROPE), 1);
    EXPECT_EQ(ktr_inv_get_def_at(&inv, 0, 0), id("rope"));
}

TEST(Craft, FailuresLeaveTheGridExactlyAsItWas) {
    ktr_inv_t inv;
    ktr_inv_init(&inv);
    ktr_inv_add(&inv, 0x0101, id("bread"), 4, nullptr, nullptr);
    const ktr_inv_t before = inv;
    // Three refusals: a missing ingredient, the unknown recipe 3 and a null inventory. Each
    // returns 0 and leaves the record equal to the snapshot.
    EXPECT_EQ(ktr_craft_try(&inv, KTR_RECIPE_ROPE), 0);  // no bedding
    EXPECT_EQ(ktr_craft_try(&inv, 3), 0);
    EXPECT_EQ(ktr_craft_try(nullptr, KTR_RECIPE_ROPE), 0);
    EXPECT_TRUE(same(inv, before));

    // A record whose sides claim more cells than it holds (as one read off
    // the wire might) is refused whole rather than indexed past its arrays.
    ktr_inv_t bogus = before;
    bogus.width = 8;
    bogus.height = 8;
    const ktr_inv_t bogus_before = bogus;
    // Crafting and adding must both refuse the oversized record, and same() then shows that
    // neither of them wrote anything.
    EXPECT_EQ(ktr_craft_try(&bogus, KTR_RECIPE_CURE), 0);
    EXPECT_EQ(ktr_inv_add(&bogus, 0x0101, id("rope"), 1, nullptr, nullptr), 0);
    EXPECT_TRUE(same(bogus, bogus_before));
}

}  // namespace
