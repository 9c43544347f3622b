/*
 * Exercises the generational slot pools for NPCs, zombies and ground items through their spawn,
 * despawn, get and iterator calls. A handle packs the slot index into its low 16 bits and the
 * slot's generation into its high 16 bits. As traced below, a fresh spawn carries generation 2,
 * and a despawn followed by a respawn advances the slot by two, so a stale handle stops matching
 * its slot. Each test heap-allocates a fresh arena and runs that pool's init before any spawn.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sim/entity_pool.h"

namespace {

// make_unique with no arguments value-initialises the arena; the tests still follow it with the
// pool's own init call.
template <typename Arena>
std::unique_ptr<Arena> make_arena() {
    return std::make_unique<Arena>();
}

TEST(EntityPool, HandlesCarrySlotAndGeneration) {
    auto npcs = make_arena<ktr_npc_arena_t>();
    ktr_npc_arena_init(npcs.get());
    // Spawns fill slots from 0 upwards at generation 2, so a is slot 0 and b is slot 1.
    const ktr_handle_t a = ktr_npc_spawn(npcs.get(), 7, {10, 20});
    const ktr_handle_t b = ktr_npc_spawn(npcs.get(), 8, {30, 40});
    EXPECT_EQ(a, 0x00020000u);
    EXPECT_EQ(b, 0x00020001u);
    const ktr_npc_t* n = ktr_npc_get_const(npcs.get(), a);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->header.kind, KTR_ENTITY_NPC);
    // A new NPC starts at health 100 and facing 4, with its home and goal both set to the spawn
    // point.
    EXPECT_EQ(n->header.health, 100);
    EXPECT_EQ(n->facing, 4);
    EXPECT_EQ(n->type_id, 7);
    EXPECT_EQ(n->home.x, 10.0f);
    EXPECT_EQ(n->goal.y, 20.0f);
    EXPECT_EQ(npcs->live_count, 2);

    // The freed slot is reused first, under a new generation; the old handle
    // must not reach the new occupant.
    ktr_npc_despawn(npcs.get(), a);
    // c reuses slot 0 at generation 4, one despawn and one spawn past a's generation 2.
    const ktr_handle_t c = ktr_npc_spawn(npcs.get(), 9, {0, 0});
    EXPECT_EQ(c, 0x00040000u);
    EXPECT_EQ(ktr_npc_get(npcs.get(), a), nullptr);
    EXPECT_NE(ktr_npc_get(npcs.get(), c), nullptr);
}

TEST(EntityPool, DoubleDespawnAndForeignHandlesChangeNothing) {
    auto zombies = make_arena<ktr_zombie_arena_t>();
    ktr_zombie_arena_init(zombies.get());
    const ktr_handle_t h = ktr_zombie_spawn(zombies.get(), {1, 1});
    ktr_zombie_despawn(zombies.get(), h);
    EXPECT_EQ(zombies->live_count, 0);
    EXPECT_EQ(zombies->free_count, KTR_ZOMBIE_CAPACITY);
    // Despawning the now stale handle again leaves both counts untouched.
    ktr_zombie_despawn(zombies.get(), h);
    EXPECT_EQ(zombies->live_count, 0);
    EXPECT_EQ(zombies->free_count, KTR_ZOMBIE_CAPACITY);
    // None of these handles resolves: no handle, slot 64, generation 1 on slot 0, and the all-zero
    // handle; despawning them must not free or disturb anything.
    for (ktr_handle_t bad : {KTR_HANDLE_NONE, 0x00020040u /* slot 64 */, 0x00010000u /* odd */, 0u}) {
        ktr_zombie_despawn(zombies.get(), bad);
        EXPECT_EQ(ktr_zombie_get(zombies.get(), bad), nullptr) << std::hex << bad;
    }
    EXPECT_EQ(zombies->free_count, KTR_ZOMBIE_CAPACITY);
    // A null arena yields no handle on spawn and is ignored on despawn.
    EXPECT_EQ(ktr_zombie_spawn(nullptr, {0, 0}), KTR_HANDLE_NONE);
    ktr_zombie_despawn(nullptr, h);
}

TEST(EntityPool, FullPoolRefusesWithoutChanges) {
    auto zombies = make_arena<ktr_zombie_arena_t>();
    ktr_zombie_arena_init(zombies.get());
    for (int i = 0; i < KTR_ZOMBIE_CAPACITY; ++i)
        ASSERT_NE(ktr_zombie_spawn(zombies.get(), {float(i), 0}), KTR_HANDLE_NONE);
    // Snapshot of the full arena, so the test can show that the refused spawn changes neither the
    // count nor any slot's generation.
    const auto before = *zombies;
    EXPECT_EQ(ktr_zombie_spawn(zombies.get(), {0, 0}), KTR_HANDLE_NONE);
    EXPECT_EQ(zombies->live_count, before.live_count);
    EXPECT_EQ(zombies->generations, before.generations);
}

TEST(EntityPool, GenerationWrapSkipsZero) {
    auto items = make_arena<ktr_item_entity_arena_t>();
    ktr_item_entity_arena_init(items.get());
    ktr_handle_t h = KTR_HANDLE_NONE;
    // Each cycle advances slot 0 by two: cycle k spawns at 2k + 2 and frees at 2k + 3, so after
    // 32767 cycles the slot sits at 65535.
    for (int i = 0; i < 32767; ++i) {
        h = ktr_item_entity_spawn(items.get(), 2, 1, {0, 0});
        ktr_item_entity_despawn(items.get(), h);
    }
    EXPECT_EQ(items->generations[0], 0xFFFF);
    const ktr_handle_t next = ktr_item_entity_spawn(items.get(), 2, 1, {0, 0});
    // The next spawn wraps the 16-bit generation past zero and lands on 2, giving 0x00020000
    // rather than a handle with generation 0.
    EXPECT_EQ(next, 0x00020000u);
    // The handle from just before the wrap stays dead.
    EXPECT_EQ(ktr_item_entity_get(items.get(), h), nullptr);
    EXPECT_NE(ktr_item_entity_get(items.get(), next), nullptr);
}

TEST(EntityPool, GroundItemsNeedADefinitionAndHoldAtLeastOne) {
    auto items = make_arena<ktr_item_entity_arena_t>();
    ktr_item_entity_arena_init(items.get());
    // Definition 0 is refused, with no handle returned and no slot taken.
    EXPECT_EQ(ktr_item_entity_spawn(items.get(), 0, 5, {0, 0}), KTR_HANDLE_NONE);
    EXPECT_EQ(items->live_count, 0);
    // A quantity of 0 is stored as 1.
    const ktr_handle_t h = ktr_item_entity_spawn(items.get(), 14, 0, {3, 4});
    const ktr_item_entity_t* e = ktr_item_entity_get_const(items.get(), h);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->quantity, 1);
    EXPECT_EQ(e->definition_id, 14);
    EXPECT_EQ(e->header.kind, KTR_ENTITY_ITEM);
}

TEST(EntityPool, IteratorWalksLiveSlotsAndSurvivesDespawn) {
    auto npcs = make_arena<ktr_npc_arena_t>();
    ktr_npc_arena_init(npcs.get());
    std::vector<ktr_handle_t> hs;
    // Slots 0 to 7 are filled, then all but 3 and 7 are freed, so the walk should meet exactly
    // those two.
    for (int i = 0; i < 8; ++i) hs.push_back(ktr_npc_spawn(npcs.get(), 1, {float(i), 0}));
    for (int i = 0; i < 8; ++i)
        if (i != 3 && i != 7) ktr_npc_despawn(npcs.get(), hs[i]);
    ktr_npc_iter_t it;
    ktr_npc_iter_init(&it, npcs.get());
    ktr_npc_t* a = ktr_npc_iter_next(&it);
    ASSERT_NE(a, nullptr);
    // The low 16 bits of a handle are its slot index.
    EXPECT_EQ(a->header.handle & 0xFFFF, 3u);
    // Despawning the current record mid-walk does not derail the walk.
    ktr_npc_despawn(npcs.get(), a->header.handle);
    ktr_npc_t* b = ktr_npc_iter_next(&it);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->header.handle & 0xFFFF, 7u);
    // Once exhausted, the iterator keeps returning null.
    EXPECT_EQ(ktr_npc_iter_next(&it), nullptr);
    EXPECT_EQ(ktr_npc_iter_next(&it), nullptr);
}

}  // namespace
