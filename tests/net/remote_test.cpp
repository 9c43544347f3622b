// The others as a multiplayer client knows them: players drawn 100 ms in the
// past between two snapshot samples, and the NPC, zombie and item tables
// with their updates, reaping and removals.
#include "net/remote.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// ---- interpolation ------------------------------------------------------------

struct SampleCase {
    const char* what;
    // The clock handed to the sampler; the pose expected is the one 100 ms before it.
    uint32_t render_ms;
    // 1 when a pose is expected and 0 when nothing can be drawn yet; in that case the remaining
    // fields are not checked.
    int drawn;
    float x;
    // Facing is not blended: it is the first sample's value below half way and the second sample's
    // from half way on.
    uint16_t facing;
};

// Runs the one test body once for each row of the table below.
class InterpSamples : public testing::TestWithParam<SampleCase> {};

// Two samples, 50 ms apart as the server's ticks are: (0, 0) facing north at
// 1000 ms, (10, 20) facing east at 1050 ms.
TEST_P(InterpSamples, DrawsThePlayerAHundredMillisecondsBehind) {
    ktr_interp_t interp;
    ktr_interp_init(&interp);
    ktr_interp_ingest(&interp, 7, 1000, 0 * 8192, 0, {0.0f, 0.0f});
    ktr_interp_ingest(&interp, 7, 1050, 2 * 8192, 1, {10.0f, 20.0f});
    const SampleCase& c = GetParam();
    ktr_interp_pose_t pose{};
    ASSERT_EQ(ktr_interp_sample(&interp, 7, c.render_ms, &pose), c.drawn) << c.what;
    if (!c.drawn) return;
    EXPECT_FLOAT_EQ(pose.pos.x, c.x) << c.what;
    // Both samples lie on y = 2x, so any straight blend between them does too; at a fifth of the
    // way, x is 2 and y is 4.
    EXPECT_FLOAT_EQ(pose.pos.y, 2.0f * c.x) << c.what;
    EXPECT_EQ(pose.facing, c.facing) << c.what;
}

// Rows are named At<render_ms>, so the clocks must stay distinct for gtest's unique names. Each
// row draws its clock minus 100 ms: 1110 gives 1010, which is 10 of the 50 ms between samples, so
// x is 10 * 0.2 = 2; 1124 gives 0.48 of the way, so x is 4.8.
INSTANTIATE_TEST_SUITE_P(
    Table, InterpSamples,
    testing::Values(SampleCase{"before every sample: nothing yet", 1050, 0, 0, 0},
                    SampleCase{"exactly on the first sample", 1100, 1, 0.0f, 0},
                    SampleCase{"a fifth of the way", 1110, 1, 2.0f, 0},
                    SampleCase{"just short of half way keeps the first facing", 1124, 1, 4.8f, 0},
                    SampleCase{"half way takes the second facing", 1125, 1, 5.0f, 2 * 8192},
                    SampleCase{"exactly on the second sample", 1150, 1, 10.0f, 2 * 8192},
                    SampleCase{"past the newest sample holds it", 1200, 1, 10.0f, 2 * 8192},
                    SampleCase{"a clock below the delay samples time 0", 50, 0, 0, 0}),
    [](const testing::TestParamInfo<SampleCase>& p) { return "At" + std::to_string(p.param.render_ms); });

// Nine samples 50 ms apart, from 1000 to 1400 ms, each with x equal to its index. A ring of eight
// drops the sample at 1000, so time 1000 (clock 1100) falls before the oldest kept sample, while
// time 1050 lands on the sample with x 1.
TEST(Interp, TheRingKeepsTheEightNewestSamples) {
    ktr_interp_t interp;
    ktr_interp_init(&interp);
    for (uint32_t i = 0; i < 9; ++i) ktr_interp_ingest(&interp, 3, 1000 + 50 * i, 0, 0, {static_cast<float>(i), 0});
    ktr_interp_pose_t pose{};
    // The ninth sample took the first one's place: 1000 ms is gone.
    EXPECT_EQ(ktr_interp_sample(&interp, 3, 1100, &pose), 0);
    ASSERT_EQ(ktr_interp_sample(&interp, 3, 1150, &pose), 1);
    EXPECT_FLOAT_EQ(pose.pos.x, 1.0f);
}

// Ids 1 to 26 each ask for a slot; the 26th finds the table full and is dropped rather than
// replacing anyone. Removing id 4 frees one slot, which the next ingest of 26 takes, starting at
// health 100.
TEST(Interp, TwentyFivePlayersFillTheTableUntilOneLeaves) {
    ktr_interp_t interp;
    ktr_interp_init(&interp);
    for (uint32_t id = 1; id <= 26; ++id) ktr_interp_ingest(&interp, id, 1000, 0, 0, {0, 0});
    EXPECT_EQ(ktr_interp_count(&interp), 25);
    EXPECT_EQ(ktr_interp_find(&interp, 26), nullptr);
    ktr_interp_remove(&interp, 4);
    ktr_interp_ingest(&interp, 26, 1050, 0, 0, {0, 0});
    ASSERT_NE(ktr_interp_find(&interp, 26), nullptr);
    EXPECT_EQ(ktr_interp_find(&interp, 26)->health, 100);
    EXPECT_EQ(ktr_interp_find(&interp, 4), nullptr);
}

TEST(Interp, NamesAreCutAndControlBytesReplaced) {
    ktr_interp_t interp;
    ktr_interp_init(&interp);
    ktr_interp_ingest(&interp, 5, 1000, 0, 0, {0, 0});
    // 34 bytes: a, 0x01, b, 0x7F and thirty z. The literal is split so the hex escape ends after
    // 01 and does not swallow the b.
    const std::string name = std::string("a\x01" "b\x7f") + std::string(30, 'z');
    ktr_interp_set_name(&interp, 5, name.data(), name.size());
    const ktr_interp_slot_t* s = ktr_interp_find(&interp, 5);
    ASSERT_NE(s, nullptr);
    // Cut to 24 bytes, with each control byte turned into an underscore: a_b_ followed by 20 z.
    EXPECT_EQ(s->name_len, 24);
    EXPECT_EQ(std::string(s->name), "a_b_" + std::string(20, 'z'));
    // Unknown players are not made by a name, a health or a gender.
    ktr_interp_set_name(&interp, 6, "x", 1);
    ktr_interp_set_health(&interp, 6, 10);
    ktr_interp_set_gender(&interp, 6, 2);
    EXPECT_EQ(ktr_interp_find(&interp, 6), nullptr);
}

TEST(Interp, TheClosestPlayerMustBeStrictlyWithinTheRadius) {
    ktr_interp_t interp;
    ktr_interp_init(&interp);
    // Player 1 sits exactly 32 px away, on the radius itself, so the strict test leaves it out.
    ktr_interp_ingest(&interp, 1, 1000, 0, 0, {32.0f, 0.0f});
    ktr_interp_ingest(&interp, 2, 1000, 0, 0, {0.0f, 31.0f});
    ktr_interp_ingest(&interp, 2, 900, 0, 0, {0.0f, 1.0f});  // older: not where player 2 is now
    // Player 2's newest sample, (0, 31), is 31 px away and wins; the older sample at 900 ms does
    // not replace it.
    EXPECT_EQ(ktr_interp_closest_entity_within(&interp, {0, 0}, 32.0f), 2u);
    ktr_interp_remove(&interp, 2);
    // With player 2 gone, only the player on the boundary remains, so 0 comes back to mean that no
    // entity qualified.
    EXPECT_EQ(ktr_interp_closest_entity_within(&interp, {0, 0}, 32.0f), 0u);
}

// ---- the remote tables --------------------------------------------------------------

ktr_remote_entity_t record(uint32_t id, uint8_t kind, uint32_t tick, const char* name = "") {
    // Value-initialised, so every field not set here is zero. That zero also ends the name: the
    // copy below writes no terminator, and the tests read names with EXPECT_STREQ.
    ktr_remote_entity_t r{};
    r.entity_id = id;
    r.used = 1;
    r.kind = kind;
    r.last_seen_tick = tick;
    r.name_len = static_cast<uint8_t>(std::char_traits<char>::length(name));
    std::char_traits<char>::copy(r.name, name, r.name_len);
    return r;
}

// An upsert with an empty name updates the rest of that id's record but keeps the stored name; a
// non-empty name replaces it, and the id still holds one record.
TEST(RemoteTables, AnUpdateWithoutANameKeepsTheNpcsName) {
    ktr_remote_npcs_t npcs;
    ktr_remote_npc_init(&npcs);
    ktr_remote_entity_t r = record(9, KTR_REMOTE_NPC, 100, "Rera");
    ktr_remote_npc_upsert(&npcs, &r);
    r = record(9, KTR_REMOTE_NPC, 101);
    r.x = 5.0f;
    ktr_remote_npc_upsert(&npcs, &r);
    const ktr_remote_entity_t* n = ktr_remote_find(npcs.records, 9);
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n->name, "Rera");
    EXPECT_FLOAT_EQ(n->x, 5.0f);
    r = record(9, KTR_REMOTE_NPC, 102, "Oska");
    ktr_remote_npc_upsert(&npcs, &r);
    EXPECT_STREQ(ktr_remote_find(npcs.records, 9)->name, "Oska");
    EXPECT_EQ(ktr_remote_count(npcs.records), 1);
}

// Marking returns 0 for a known id and -1 for an unknown one. The later upsert carries searched 0
// from record(), yet the stored flag stays 1.
TEST(RemoteTables, ASearchedCorpseStaysSearched) {
    ktr_remote_zombies_t zombies;
    ktr_remote_zombie_init(&zombies);
    ktr_remote_entity_t r = record(4, KTR_REMOTE_ZOMBIE, 100);
    ktr_remote_zombie_upsert(&zombies, &r);
    EXPECT_EQ(ktr_remote_zombie_mark_searched(&zombies, 4), 0);
    EXPECT_EQ(ktr_remote_zombie_mark_searched(&zombies, 5), -1);
    r = record(4, KTR_REMOTE_ZOMBIE, 101);
    ktr_remote_zombie_upsert(&zombies, &r);
    EXPECT_EQ(ktr_remote_find(zombies.records, 4)->searched, 1);
}

// With the given max age, item 1 (last seen at 100) survives a reap at 104, at age 4, and is
// removed at 105, at age 5; item 2, seen at 103, is then only 2 ticks old.
TEST(RemoteTables, RecordsUnseenForMoreThanFourTicksAreReaped) {
    ktr_remote_items_t items;
    ktr_remote_item_init(&items);
    ktr_remote_entity_t r = record(1, KTR_REMOTE_ITEM, 100);
    ktr_remote_item_upsert(&items, &r);
    r = record(2, KTR_REMOTE_ITEM, 103);
    ktr_remote_item_upsert(&items, &r);
    ktr_remote_item_reap(&items, 104, KTR_REMOTE_MAX_AGE_TICKS);
    EXPECT_NE(ktr_remote_find(items.records, 1), nullptr);
    ktr_remote_item_reap(&items, 105, KTR_REMOTE_MAX_AGE_TICKS);
    EXPECT_EQ(ktr_remote_find(items.records, 1), nullptr);
    EXPECT_NE(ktr_remote_find(items.records, 2), nullptr);
    // The tick counter wraps: a record seen just before the wrap is young.
    r = record(3, KTR_REMOTE_ITEM, 0xFFFFFFFEu);
    ktr_remote_item_upsert(&items, &r);
    // Age is an unsigned 32-bit difference: 1 - 0xFFFFFFFE wraps to 3, which is within the limit,
    // so record 3 stays.
    ktr_remote_item_reap(&items, 1, KTR_REMOTE_MAX_AGE_TICKS);
    EXPECT_NE(ktr_remote_find(items.records, 3), nullptr);
}

TEST(RemoteTables, AFullTableDropsNewcomersAndMarkDeadFreesASlot) {
    ktr_remote_zombies_t zombies;
    ktr_remote_zombie_init(&zombies);
    // One more record than the table has slots; the last one, with the highest id, is dropped.
    for (uint32_t id = 1; id <= KTR_REMOTE_ZOMBIES + 1; ++id) {
        const ktr_remote_entity_t r = record(id, KTR_REMOTE_ZOMBIE, 100);
        ktr_remote_zombie_upsert(&zombies, &r);
    }
    EXPECT_EQ(ktr_remote_count(zombies.records), KTR_REMOTE_ZOMBIES);
    EXPECT_EQ(ktr_remote_find(zombies.records, KTR_REMOTE_ZOMBIES + 1), nullptr);
    // Ids here start at 1, so marking id 0 must free nothing.
    ktr_remote_zombie_mark_dead(&zombies, 0);  // no entity has id 0
    EXPECT_EQ(ktr_remote_count(zombies.records), KTR_REMOTE_ZOMBIES);
    // Marking a known zombie dead removes its record, and that freed slot is what lets the late
    // newcomer in.
    ktr_remote_zombie_mark_dead(&zombies, 10);
    const ktr_remote_entity_t late = record(KTR_REMOTE_ZOMBIES + 1, KTR_REMOTE_ZOMBIE, 101);
    ktr_remote_zombie_upsert(&zombies, &late);
    EXPECT_NE(ktr_remote_find(zombies.records, KTR_REMOTE_ZOMBIES + 1), nullptr);
    EXPECT_EQ(ktr_remote_find(zombies.records, 10), nullptr);
}

}  // namespace
