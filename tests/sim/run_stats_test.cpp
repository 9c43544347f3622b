// Run statistics: the score over a table of runs (saturation and the accuracy
// bonus at its edges), the counting functions, the 60-byte form and the
// name pool.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "sim/run_stats.h"

namespace {

// All bits set, the value at which every counter saturates.
constexpr uint32_t kMax = 0xFFFFFFFFu;

// Sets every counter listed in k_run_stats_fields to the same value through its member pointer.
ktr_run_stats_t all_counters(uint32_t value) {
    ktr_run_stats_t s{};
    for (const ktr_run_stats_field_t& f : k_run_stats_fields) s.*f.member = value;
    return s;
}

struct score_case {
    const char* what;
    ktr_run_stats_t stats;
    int32_t score;
};

TEST(RunStatsScore, TableOfRuns) {
    // Starts from a zeroed record and lets the lambda set only the counters a case needs.
    auto run = [](auto fill) {
        ktr_run_stats_t s{};
        fill(s);
        return s;
    };
    // Worked numbers: 21474836 quests at 100 give 2147483600, and two conversations at 20 bring it
    // to 2147483640; a third conversation and a melee kill would reach 2147483725, so that case
    // saturates at 2147483647. Ten items picked up and three dropped leave 7 net, times 5 is 35.
    const score_case cases[] = {
        {"nothing happened", {}, 0},
        {"10 shots, 5 hits: 50 % is 250, minus 10 rounds", run([](auto& s) { s.shots_fired = 10, s.shots_hit = 5; }), 240},
        {"3 shots, 1 hit: 33 % is 165", run([](auto& s) { s.shots_fired = 3, s.shots_hit = 1; }), 162},
        {"every shot hit: 500", run([](auto& s) { s.shots_fired = 10, s.shots_hit = 10; }), 490},
        {"more hits than shots: still 500", run([](auto& s) { s.shots_fired = 5, s.shots_hit = 6; }), 495},
        {"99.99 % counts as 99 whole percent",
         run([](auto& s) { s.shots_fired = 10000, s.shots_hit = 9999, s.melee_kills = 1000; }), 25000 + 495 - 10000},
        {"exactly 1 % earns 5", run([](auto& s) { s.shots_fired = 100, s.shots_hit = 1, s.conversations = 10; }),
         200 + 5 - 100},
        {"just under 1 % earns nothing",
         run([](auto& s) { s.shots_fired = 101, s.shots_hit = 1, s.conversations = 10; }), 200 - 101},
        {"hits without a shot earn nothing", run([](auto& s) { s.shots_hit = 5, s.conversations = 1; }), 20},
        {"2 dropped, none picked up: no item term", run([](auto& s) { s.items_dropped = 2; }), 0},
        {"10 picked up, 3 dropped", run([](auto& s) { s.items_picked_up = 10, s.items_dropped = 3; }), 35},
        {"as many dropped as picked up", run([](auto& s) { s.items_picked_up = 4, s.items_dropped = 4; }), 0},
        {"one hour alone is clamped from -359", run([](auto& s) { s.total_play_time_sec = 3599; }), 0},
        {"play time costs a point per whole 10 s",
         run([](auto& s) { s.conversations = 20, s.total_play_time_sec = 19; }), 400 - 1},
        {"each gain once",
         run([](auto& s) {
             // Six gains at one each sum to 207.
             s.melee_kills = 1, s.zombies_killed = 1, s.players_killed = 1, s.conversations = 1,
             s.quests_unlocked = 1, s.damage_dealt_to_players = 1;
         }),
         25 + 10 + 50 + 20 + 100 + 2},
        {"each cost once",
         run([](auto& s) {
             // The quest's 100 is there so that the costs, 36 in all, leave 64 rather than
             // clamping to 0.
             s.quests_unlocked = 1, s.damage_taken = 1, s.damage_taken_from_players = 1, s.food_eaten = 1,
             s.npcs_killed = 1;
         }),
         100 - 1 - 3 - 2 - 30},
        {"a bite's worth of damage", run([](auto& s) { s.conversations = 1, s.damage_taken = 10; }), 10},
        {"melee kills at the top saturate", run([](auto& s) { s.melee_kills = kMax; }), 2147483647},
        {"just below the top", run([](auto& s) { s.quests_unlocked = 21474836, s.conversations = 2; }), 2147483640},
        {"one past the top", run([](auto& s) { s.quests_unlocked = 21474836, s.conversations = 3, s.melee_kills = 1; }),
         2147483647},
        {"damage at the top clamps to 0", run([](auto& s) { s.damage_taken = kMax, s.melee_kills = 1000; }), 0},
        {"every counter at the top", all_counters(kMax), 2147483647},
    };
    for (const score_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ktr_run_stats_score(&c.stats), c.score);
    }
    // A null record scores 0.
    EXPECT_EQ(ktr_run_stats_score(nullptr), 0);
}

TEST(RunStatsCounting, EachEventMovesItsCounterAndSaturates) {
    ktr_run_stats_t s{};
    ktr_run_stats_count_shot(&s);
    ktr_run_stats_count_shot_hits(&s, 3);
    ktr_run_stats_count_melee_hits(&s, 2);
    // Each bite adds 10 to damage_taken, so two make 20.
    ktr_run_stats_count_bite(&s);
    ktr_run_stats_count_bite(&s);
    ktr_run_stats_count_food_eaten(&s);
    ktr_run_stats_count_pick_up(&s, 5);
    ktr_run_stats_count_drop(&s, 4);
    ktr_run_stats_count_drop(&s, 0);  // a drop always counts at least one
    ktr_run_stats_count_conversation(&s);
    ktr_run_stats_add_play_time(&s, 61);
    ktr_run_stats_t want{};
    want.shots_fired = 1, want.shots_hit = 3, want.melee_kills = 2, want.damage_taken = 20, want.food_eaten = 1,
    want.items_picked_up = 5, want.items_dropped = 5, want.conversations = 1, want.total_play_time_sec = 61;
    // Comparing the whole record shows that no counter beyond those set has moved; both records
    // start zeroed.
    EXPECT_EQ(std::memcmp(&s, &want, sizeof s), 0);

    // Every counter sits one below the top, so one more event reaches it and any further one must
    // not wrap.
    ktr_run_stats_t full = all_counters(kMax - 1);
    ktr_run_stats_count_shot(&full);
    ktr_run_stats_count_shot(&full);
    ktr_run_stats_count_bite(&full);
    ktr_run_stats_count_pick_up(&full, kMax);
    // 2^40 s does not fit the 32-bit counter and clamps at kMax.
    ktr_run_stats_add_play_time(&full, uint64_t{1} << 40);
    EXPECT_EQ(full.shots_fired, kMax);
    EXPECT_EQ(full.damage_taken, kMax);
    EXPECT_EQ(full.items_picked_up, kMax);
    EXPECT_EQ(full.total_play_time_sec, kMax);

    ktr_run_stats_count_shot(nullptr);  // ignored
    ktr_run_stats_add(nullptr, 1);
}

TEST(RunStatsWire, SixtyBytesInFieldOrderAndShortInputConsumesNothing) {
    ktr_run_stats_t s{};
    // Each field gets a distinct value, counting up from this one, so the bytes show where each
    // field lands.
    uint32_t v = 0x01020300;
    for (const ktr_run_stats_field_t& f : k_run_stats_fields) s.*f.member = v++;
    std::array<uint8_t, 64> buf{};
    ktr_wire_writer_t w = ktr_wire_writer(buf);
    ASSERT_EQ(ktr_run_stats_encode(&w, &s), 0);
    // buf holds 64 bytes, so pos shows the encoder wrote exactly 60 and not the whole buffer.
    EXPECT_EQ(w.pos, KTR_RUN_STATS_BYTES);
    // Little-endian, shots_fired first, total_play_time_sec last.
    EXPECT_EQ((std::array<uint8_t, 4>{buf[0], buf[1], buf[2], buf[3]}), (std::array<uint8_t, 4>{0x00, 0x03, 0x02, 0x01}));
    // 60 bytes are 15 four-byte fields; the last starts at byte 56 and holds 0x01020300 + 14,
    // whose low byte is 0x0E.
    EXPECT_EQ(buf[56], 0x0E);

    ktr_wire_reader_t r = ktr_wire_reader(std::span<const uint8_t>(buf.data(), KTR_RUN_STATS_BYTES));
    ktr_run_stats_t back{};
    ASSERT_EQ(ktr_run_stats_decode(&r, &back), 0);
    EXPECT_EQ(std::memcmp(&back, &s, sizeof s), 0);
    EXPECT_EQ(ktr_wire_remaining(&r), 0u);

    ktr_wire_reader_t short_r = ktr_wire_reader(std::span<const uint8_t>(buf.data(), 59));
    EXPECT_EQ(ktr_run_stats_decode(&short_r, &back), -1);
    // Decoding is all or nothing: with 59 of the 60 bytes it fails and the reader's position stays
    // at 0.
    EXPECT_EQ(short_r.pos, 0u);

    std::array<uint8_t, 59> small{};
    ktr_wire_writer_t short_w = ktr_wire_writer(small);
    EXPECT_EQ(ktr_run_stats_encode(&short_w, &s), -1);
    // Encoding into 59 bytes is likewise all or nothing: nothing is written and the position stays
    // at 0.
    EXPECT_EQ(short_w.pos, 0u);
    EXPECT_EQ(ktr_run_stats_encode(nullptr, &s), -1);
    EXPECT_EQ(ktr_run_stats_decode(&r, nullptr), -1);
}

TEST(RunResultRow, NamesAreCutAt32Bytes) {
    ktr_run_result_row_t row{};
    // 35 characters go in and only the first 32 are kept.
    ktr_run_result_row_set(&row, "0123456789abcdef0123456789abcdefXYZ", 12, 34, 7);
    EXPECT_EQ(row.name_len, 32);
    // Building a std::string from name reads up to a NUL, so the name is terminated after its 32
    // bytes.
    EXPECT_EQ(std::string(row.name), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(row.score, 12);
    EXPECT_EQ(row.play_time_sec, 34u);
    // is_self passed as 7 is stored as 1.
    EXPECT_EQ(row.is_self, 1);
    // A null name clears the row's name to empty.
    ktr_run_result_row_set(&row, nullptr, 0, 0, 0);
    EXPECT_EQ(row.name_len, 0);
    EXPECT_EQ(row.name[0], '\0');
}

TEST(NamePool, PicksByValueModSixteenAndNamesThePlayerWithOneDraw) {
    // The index is the value mod 16: 17 gives entry 1 and kMax gives entry 15.
    EXPECT_STREQ(ktr_survivors_pick_name(0), "Cole");
    EXPECT_STREQ(ktr_survivors_pick_name(17), "Mira");
    EXPECT_STREQ(ktr_survivors_pick_name(kMax), "Jora");

    ktr_rng_t rng{};
    ktr_rng_seed(&rng, 42);
    ktr_rng_t copy = rng;
    // A copy of the RNG predicts the single u32 draw that naming the player should use.
    const char* expected = ktr_survivors_pick_name(ktr_rng_next_u32(&copy));
    ktr_player_t player{};
    // Filling with 'x' makes the string comparison fail unless the written name ends in a NUL
    // inside the array.
    player.name.fill('x');
    ktr_survivors_name_player(&player, &rng);
    EXPECT_STREQ(player.name.data(), expected);
    EXPECT_EQ(rng.state, copy.state) << "exactly one draw";

    // Over many runs every name of the pool comes up.
    std::array<bool, KTR_NAME_POOL_SIZE> seen{};
    // The RNG carries on from seed 42, so these 400 draws, and whether every name turns up, are
    // the same on each run.
    for (int i = 0; i < 400; ++i) {
        ktr_survivors_name_player(&player, &rng);
        for (size_t k = 0; k < k_name_pool.size(); ++k) seen[k] = seen[k] || std::strcmp(player.name.data(), k_name_pool[k]) == 0;
    }
    for (size_t k = 0; k < seen.size(); ++k) EXPECT_TRUE(seen[k]) << k_name_pool[k];
}

}  // namespace
