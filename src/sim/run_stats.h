// Run statistics, the score and the name pool.
//
// Every run keeps fifteen counters (`ktr_run_stats_t`); the game calls one
// counting function per event below, and a won solo run is scored by
// ktr_run_stats_score and stored by the solo leaderboard. The same record
// travels in the run-complete and stats-response messages as 60 bytes, the
// counters in field order, each a little-endian u32. Every new run's player
// takes a name from a pool of sixteen. Depends on base (the wire cursor) and the player
// record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/wire_io.h"
#include "sim/player.h"
#include "sim/rng.h"

// Fifteen counters in their fixed order; the names are the leaderboard's
// column names. Every addition saturates at 0xFFFFFFFF.
struct ktr_run_stats_t {
    uint32_t shots_fired;                // +1 for every shot that used a round
    uint32_t shots_hit;                  // + the bodies a shot hit
    uint32_t melee_kills;                // + the bodies a melee swing hit
    uint32_t zombies_killed;             // +1 for every zombie the player's blow or shot killed
    uint32_t damage_taken;               // +10 per zombie bite
    uint32_t food_eaten;                 // +1 per item eaten that restores food
    uint32_t items_picked_up;            // + the quantity of every ground item picked up
    uint32_t items_dropped;              // + the quantity of every stack dropped (at least 1)
    uint32_t conversations;              // +1 per conversation opened with an NPC
    uint32_t quests_unlocked;            // counted by the server only
    uint32_t npcs_killed;                // +1 for every NPC the player's blow or shot killed
    uint32_t players_killed;             // multiplayer only
    uint32_t damage_taken_from_players;  // multiplayer only
    uint32_t damage_dealt_to_players;    // multiplayer only
    uint32_t total_play_time_sec;        // whole seconds the run has been played
};

inline constexpr size_t KTR_RUN_STATS_COUNTERS = 15;
inline constexpr size_t KTR_RUN_STATS_BYTES = 60;
inline constexpr uint32_t KTR_RUN_STATS_BITE_DAMAGE = 10;
static_assert(std::is_standard_layout_v<ktr_run_stats_t> &&
              sizeof(ktr_run_stats_t) == KTR_RUN_STATS_COUNTERS * sizeof(uint32_t));

// The counters in record (and wire, and column) order.
struct ktr_run_stats_field_t {
    const char* name;
    uint32_t ktr_run_stats_t::*member;
};
inline constexpr std::array<ktr_run_stats_field_t, KTR_RUN_STATS_COUNTERS> k_run_stats_fields = {{
    {"shots_fired", &ktr_run_stats_t::shots_fired},
    {"shots_hit", &ktr_run_stats_t::shots_hit},
    {"melee_kills", &ktr_run_stats_t::melee_kills},
    {"zombies_killed", &ktr_run_stats_t::zombies_killed},
    {"damage_taken", &ktr_run_stats_t::damage_taken},
    {"food_eaten", &ktr_run_stats_t::food_eaten},
    {"items_picked_up", &ktr_run_stats_t::items_picked_up},
    {"items_dropped", &ktr_run_stats_t::items_dropped},
    {"conversations", &ktr_run_stats_t::conversations},
    {"quests_unlocked", &ktr_run_stats_t::quests_unlocked},
    {"npcs_killed", &ktr_run_stats_t::npcs_killed},
    {"players_killed", &ktr_run_stats_t::players_killed},
    {"damage_taken_from_players", &ktr_run_stats_t::damage_taken_from_players},
    {"damage_dealt_to_players", &ktr_run_stats_t::damage_dealt_to_players},
    {"total_play_time_sec", &ktr_run_stats_t::total_play_time_sec},
}};

// ---- counting, one function per event (null records are ignored) ----------

// counter += amount, stopping at 0xFFFFFFFF.
void ktr_run_stats_add(uint32_t* counter, uint64_t amount);
// A shot that used a round.
void ktr_run_stats_count_shot(ktr_run_stats_t* stats);
// The bodies one shot hit.
void ktr_run_stats_count_shot_hits(ktr_run_stats_t* stats, uint32_t bodies);
// The bodies one melee swing hit.
void ktr_run_stats_count_melee_hits(ktr_run_stats_t* stats, uint32_t bodies);
// A zombie bite: damage_taken grows by KTR_RUN_STATS_BITE_DAMAGE.
void ktr_run_stats_count_bite(ktr_run_stats_t* stats);
// Zombies and NPCs killed by the player's blows and shots.
void ktr_run_stats_count_zombie_kills(ktr_run_stats_t* stats, uint32_t bodies);
void ktr_run_stats_count_npc_kills(ktr_run_stats_t* stats, uint32_t bodies);
// An item eaten that restores food.
void ktr_run_stats_count_food_eaten(ktr_run_stats_t* stats);
// A ground item of this quantity picked up.
void ktr_run_stats_count_pick_up(ktr_run_stats_t* stats, uint32_t quantity);
// A stack of this quantity dropped; counts at least 1.
void ktr_run_stats_count_drop(ktr_run_stats_t* stats, uint32_t quantity);
// A conversation opened with an NPC.
void ktr_run_stats_count_conversation(ktr_run_stats_t* stats);
// Whole seconds of play, added when the run is finalised.
void ktr_run_stats_add_play_time(ktr_run_stats_t* stats, uint64_t seconds);

// ---- score and wire form ---------------------------------------------------

// The final score, 0 .. 2,147,483,647; 0 for null.
//   + 25 melee_kills + 10 zombies_killed + 50 players_killed + 20 conversations
//   + 100 quests_unlocked + 2 damage_dealt_to_players
//   + 5 (items_picked_up - items_dropped) when more were picked up than dropped
//   + accuracy bonus when a shot was fired: 5 per whole percent of hits, 500 at most
//   - damage_taken - 3 damage_taken_from_players - shots_fired - 2 food_eaten
//   - 30 npcs_killed - total_play_time_sec / 10
[[nodiscard]] int32_t ktr_run_stats_score(const ktr_run_stats_t* stats);

// The 60-byte form at a moving cursor. Encoding fails (writing nothing) when
// fewer than 60 bytes of room remain; decoding fails, consuming nothing, when
// fewer than 60 bytes remain. 0 or -1 (also for null arguments).
[[nodiscard]] int ktr_run_stats_encode(ktr_wire_writer_t* cursor, const ktr_run_stats_t* stats);
[[nodiscard]] int ktr_run_stats_decode(ktr_wire_reader_t* cursor, ktr_run_stats_t* out);

// ---- the result of a finished run -------------------------------------------

inline constexpr uint8_t KTR_RUN_RESULT_ROWS = 5;
inline constexpr uint8_t KTR_RUN_RESULT_NAME_MAX = 32;

struct ktr_run_result_row_t {
    uint8_t name_len;                        // 0..32
    char name[KTR_RUN_RESULT_NAME_MAX + 1];  // NUL-terminated
    int32_t score;
    uint32_t play_time_sec;
    uint8_t is_self;  // 1 on the row of the run that just ended
};

// What the survival screen shows: the run, its score and the leaderboard.
struct ktr_run_result_t {
    ktr_run_stats_t stats;
    int32_t score;
    uint8_t made_board;  // 1 when one of the rows is this run
    uint8_t row_count;   // 0..5
    std::array<ktr_run_result_row_t, KTR_RUN_RESULT_ROWS> rows;  // best first
    ktr_run_result_row_t own;  // this run, is_self set
};

// Fills a row: the name cut to 32 bytes, score, play time and flag.
void ktr_run_result_row_set(ktr_run_result_row_t* row, const char* name, int32_t score, uint32_t play_time_sec,
                            uint8_t is_self);

// ---- names ---------------------------------------------------------------------

inline constexpr int KTR_SURVIVOR_NAME_LEN = 24;  // 23 bytes and a NUL
inline constexpr int KTR_NAME_POOL_SIZE = 16;

// The name pool: "Cole", "Mira", ... sixteen names, picked by value mod 16.
inline constexpr std::array<const char*, KTR_NAME_POOL_SIZE> k_name_pool = {
    "Cole", "Mira", "Tarn", "Joss", "Elin", "Pell", "Bey", "Lior",
    "Suri", "Knox", "Avia", "Drey", "Tess", "Roan", "Hale", "Jora",
};
[[nodiscard]] const char* ktr_survivors_pick_name(uint32_t value);
// Names a new run's player with one draw of the generator (cut to 23 bytes).
void ktr_survivors_name_player(ktr_player_t* player, ktr_rng_t* rng);
