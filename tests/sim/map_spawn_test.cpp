/*
 * Checks that the spawn helpers turn a map's object list into NPC, item and zombie records. Each
 * test builds an 8x8 map with ktr_kmap_create and ktr_kmap_set_objects, then initialises a
 * heap-allocated arena before spawning into it. Zombie spawning also takes a zone and a generator.
 * In zone 0 each zombie makes one draw in spawn order, and the test replays those draws with a
 * copy of the generator.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "sim/map_spawn.h"

namespace {

// Uses EXPECT rather than ASSERT because gtest's ASSERT cannot appear in a function that returns a
// value. A failure is reported, but the map is still returned.
ktr_kmap_t fixture(const std::vector<ktr_kmap_object_t>& objects) {
    ktr_kmap_t map;
    EXPECT_EQ(ktr_kmap_create(&map, 8, 8, "spawns"), 0);
    EXPECT_EQ(ktr_kmap_set_objects(&map, objects), 0);
    return map;
}

TEST(MapSpawn, FillsEachPoolFromItsObjects) {
    const ktr_kmap_t map = fixture({
        {KTR_MAPOBJ_NPC, 1, 10, 20, 0},
        {KTR_MAPOBJ_NPC, 33, 30, 20, 0},     // Frank, a named NPC
        {KTR_MAPOBJ_ITEM, 14, 40, 40, 0},    // rope
        {KTR_MAPOBJ_ITEM, 0, 50, 40, 0},     // an empty item slot spawns nothing
        {KTR_MAPOBJ_ZOMBIE, 0, 60, 60, 0},
        {KTR_MAPOBJ_ZOMBIE, 0, 70, 60, 0},
        {KTR_MAPOBJ_PLAYER_SPAWN, 0, 5, 5, 0},
    });
    auto npcs = std::make_unique<ktr_npc_arena_t>();
    auto items = std::make_unique<ktr_item_entity_arena_t>();
    auto zombies = std::make_unique<ktr_zombie_arena_t>();
    ktr_npc_arena_init(npcs.get());
    ktr_item_entity_arena_init(items.get());
    ktr_zombie_arena_init(zombies.get());

    // Both NPC objects count. The item with param 0 is skipped. The player spawn belongs to none
    // of the three pools.
    EXPECT_EQ(ktr_npc_spawn_from_map(npcs.get(), &map), 2);
    EXPECT_EQ(ktr_item_entity_spawn_from_map(items.get(), &map), 1);
    ktr_rng_t rng;
    ktr_rng_seed(&rng, 3);
    EXPECT_EQ(ktr_zombie_spawn_from_map(zombies.get(), &map, 5, &rng), 2);

    // Records are filled in object order. Param 33 gives a named NPC carrying its name and its
    // position as a float, while param 1 gives an unnamed NPC with an empty name.
    const ktr_npc_t* plain = &npcs->records[0];
    const ktr_npc_t* frank = &npcs->records[1];
    EXPECT_EQ(plain->named, 0);
    EXPECT_STREQ(plain->name.data(), "");
    EXPECT_EQ(frank->named, 1);
    EXPECT_STREQ(frank->name.data(), "Frank");
    EXPECT_EQ(frank->header.position.x, 30.0f);
    EXPECT_EQ(items->records[0].definition_id, 14);
    // The zone is stored on each zombie, and zone 5 gives no loot.
    EXPECT_EQ(zombies->records[1].zone, 5);
    EXPECT_EQ(zombies->records[1].loot_item, 0);  // only prison zombies carry loot
}

TEST(MapSpawn, PrisonZombiesRollForTheCellKey) {
    std::vector<ktr_kmap_object_t> objects;
    // Forty zombies spaced along one row, all spawned in zone 0.
    for (int i = 0; i < 40; ++i) objects.push_back({KTR_MAPOBJ_ZOMBIE, 0, i * 16, 8, 0});
    const ktr_kmap_t map = fixture(objects);
    auto zombies = std::make_unique<ktr_zombie_arena_t>();
    ktr_zombie_arena_init(zombies.get());
    ktr_rng_t rng;
    ktr_rng_seed(&rng, 11);
    // A copy taken before spawning, so the expected draws can be replayed.
    ktr_rng_t replay = rng;
    EXPECT_EQ(ktr_zombie_spawn_from_map(zombies.get(), &map, 0, &rng), 40);
    int keys = 0;
    for (int i = 0; i < 40; ++i) {
        // One draw per zombie, in spawn order.
        const uint16_t want = (ktr_rng_next_u32(&replay) & 0xFFFF) < 26214 ? 6 : 0;
        EXPECT_EQ(zombies->records[static_cast<size_t>(i)].loot_item, want) << i;
        keys += want != 0;
    }
    // Seed 11 yields at least one key. The matching final states prove that spawning made exactly
    // one draw per zombie.
    EXPECT_GT(keys, 0);
    EXPECT_EQ(rng.state, replay.state);
}

TEST(MapSpawn, FullPoolsStopCounting) {
    std::vector<ktr_kmap_object_t> objects;
    for (int i = 0; i < 70; ++i) objects.push_back({KTR_MAPOBJ_ZOMBIE, 0, i, i, 0});
    const ktr_kmap_t map = fixture(objects);
    auto zombies = std::make_unique<ktr_zombie_arena_t>();
    ktr_zombie_arena_init(zombies.get());
    // Seventy objects fill only KTR_ZOMBIE_CAPACITY records, and the extras are dropped. A null
    // generator is accepted outside zone 0, and a null arena returns 0.
    EXPECT_EQ(ktr_zombie_spawn_from_map(zombies.get(), &map, 3, nullptr), KTR_ZOMBIE_CAPACITY);
    EXPECT_EQ(ktr_zombie_spawn_from_map(nullptr, &map, 3, nullptr), 0);
}

}  // namespace
