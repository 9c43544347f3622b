// Run statistics, score and names: see run_stats.h.
#include "sim/run_stats.h"

#include <algorithm>
#include <cstring>
#include <span>

// ktr_survivors_name_player cuts names to KTR_SURVIVOR_NAME_LEN - 1 bytes into the player record,
// so this check keeps the pool's length equal to KTR_PLAYER_NAME_LEN.
static_assert(KTR_SURVIVOR_NAME_LEN == KTR_PLAYER_NAME_LEN);

namespace {

constexpr uint32_t kCounterMax = 0xFFFFFFFFu;
constexpr int64_t kScoreMax = 2147483647;

// Copies at most max bytes of text into out (out.size() > max) and terminates it.
size_t copy_cut(std::span<char> out, const char* text, size_t max) {
    size_t n = 0;
    // The copy stops at max, at the last byte of out (kept for the NUL), or at the end of text. A
    // 40-byte name going into a 33-byte row with max 32 copies 32 bytes.
    if (text) {
        while (n < max && n + 1 < out.size() && text[n] != '\0') ++n;
        std::memcpy(out.data(), text, n);
    }
    // Null text gives an empty string; out must hold at least one byte.
    out[n] = '\0';
    return n;
}

}  // namespace

void ktr_run_stats_add(uint32_t* counter, uint64_t amount) {
    if (!counter) return;
    // amount is clamped first so the 64-bit sum cannot wrap. Counter 0xFFFFFFF0 plus 0x20 sums to
    // 0x100000010, which is stored as 0xFFFFFFFF.
    const uint64_t sum = uint64_t{*counter} + std::min<uint64_t>(amount, kCounterMax);
    *counter = static_cast<uint32_t>(std::min<uint64_t>(sum, kCounterMax));
}

void ktr_run_stats_count_shot(ktr_run_stats_t* stats) {
    if (stats) ktr_run_stats_add(&stats->shots_fired, 1);
}

void ktr_run_stats_count_shot_hits(ktr_run_stats_t* stats, uint32_t bodies) {
    if (stats) ktr_run_stats_add(&stats->shots_hit, bodies);
}

void ktr_run_stats_count_melee_hits(ktr_run_stats_t* stats, uint32_t bodies) {
    if (stats) ktr_run_stats_add(&stats->melee_kills, bodies);
}

void ktr_run_stats_count_bite(ktr_run_stats_t* stats) {
    if (stats) ktr_run_stats_add(&stats->damage_taken, KTR_RUN_STATS_BITE_DAMAGE);
}

void ktr_run_stats_count_zombie_kills(ktr_run_stats_t* stats, uint32_t bodies) {
    if (stats) ktr_run_stats_add(&stats->zombies_killed, bodies);
}

void ktr_run_stats_count_npc_kills(ktr_run_stats_t* stats, uint32_t bodies) {
    if (stats) ktr_run_stats_add(&stats->npcs_killed, bodies);
}

void ktr_run_stats_count_food_eaten(ktr_run_stats_t* stats) {
    if (stats) ktr_run_stats_add(&stats->food_eaten, 1);
}

void ktr_run_stats_count_pick_up(ktr_run_stats_t* stats, uint32_t quantity) {
    if (stats) ktr_run_stats_add(&stats->items_picked_up, quantity);
}

void ktr_run_stats_count_drop(ktr_run_stats_t* stats, uint32_t quantity) {
    // A drop of quantity 0 still counts as one item.
    if (stats) ktr_run_stats_add(&stats->items_dropped, std::max<uint32_t>(quantity, 1));
}

void ktr_run_stats_count_conversation(ktr_run_stats_t* stats) {
    if (stats) ktr_run_stats_add(&stats->conversations, 1);
}

void ktr_run_stats_add_play_time(ktr_run_stats_t* stats, uint64_t seconds) {
    if (stats) ktr_run_stats_add(&stats->total_play_time_sec, seconds);
}

int32_t ktr_run_stats_score(const ktr_run_stats_t* stats) {
    if (!stats) return 0;
    const ktr_run_stats_t& s = *stats;
    // Every term fits easily: the largest is 100 x 0xFFFFFFFF.
    int64_t score = 25 * int64_t{s.melee_kills} + 10 * int64_t{s.zombies_killed} + 50 * int64_t{s.players_killed} +
                    20 * int64_t{s.conversations} + 100 * int64_t{s.quests_unlocked} +
                    2 * int64_t{s.damage_dealt_to_players};
    // Only a net gain of items scores; dropping more than was picked up costs nothing here.
    if (s.items_picked_up > s.items_dropped) score += 5 * (int64_t{s.items_picked_up} - s.items_dropped);
    if (s.shots_fired > 0) {
        // 37 hits from 50 shots gives 7400, so 5 x 74 = 370 points. Hits can exceed shots because
        // one shot counts every body it hits; any such ratio is capped at 500.
        const int64_t ratio = int64_t{s.shots_hit} * 10000 / s.shots_fired;  // hits per ten thousand shots
        score += ratio > 10000 ? 500 : 5 * (ratio / 100);
    }
    // Penalties are summed the same way; play time costs one point per ten seconds.
    score -= int64_t{s.damage_taken} + 3 * int64_t{s.damage_taken_from_players} + int64_t{s.shots_fired} +
             2 * int64_t{s.food_eaten} + 30 * int64_t{s.npcs_killed} + int64_t{s.total_play_time_sec} / 10;
    // A negative total becomes 0.
    return static_cast<int32_t>(std::clamp<int64_t>(score, 0, kScoreMax));
}

int ktr_run_stats_encode(ktr_wire_writer_t* cursor, const ktr_run_stats_t* stats) {
    if (!cursor || !stats) return -1;
    // The room is checked up front so that a short buffer never gets a partial record; the failed
    // flag marks the cursor for the caller.
    if (ktr_wire_space(cursor) < KTR_RUN_STATS_BYTES) {
        cursor->failed = true;
        return -1;
    }
    // Walks the field table, so the wire order is the table's order, one u32 per counter.
    for (const ktr_run_stats_field_t& f : k_run_stats_fields) ktr_wire_put_u32(cursor, stats->*f.member);
    return 0;
}

int ktr_run_stats_decode(ktr_wire_reader_t* cursor, ktr_run_stats_t* out) {
    if (!cursor || !out) return -1;
    if (ktr_wire_remaining(cursor) < KTR_RUN_STATS_BYTES) {
        cursor->failed = true;
        return -1;
    }
    // Reads back in the same table order that encoding writes.
    for (const ktr_run_stats_field_t& f : k_run_stats_fields) out->*f.member = ktr_wire_get_u32(cursor);
    return 0;
}

void ktr_run_result_row_set(ktr_run_result_row_t* row, const char* name, int32_t score, uint32_t play_time_sec,
                            uint8_t is_self) {
    if (!row) return;
    *row = {};
    // The row is zeroed first so that no bytes from an earlier name survive; copy_cut returns at
    // most 32, which fits name_len.
    row->name_len = static_cast<uint8_t>(copy_cut(row->name, name, KTR_RUN_RESULT_NAME_MAX));
    row->score = score;
    row->play_time_sec = play_time_sec;
    row->is_self = is_self ? 1 : 0;
}

// Uses the value modulo 16, so any 32-bit draw maps to a pool entry.
const char* ktr_survivors_pick_name(uint32_t value) { return k_name_pool[value % KTR_NAME_POOL_SIZE]; }

void ktr_survivors_name_player(ktr_player_t* player, ktr_rng_t* rng) {
    if (!player || !rng) return;
    // Takes exactly one draw from the given generator, which moves that stream for every later
    // draw; the name is cut to 23 bytes plus a NUL.
    copy_cut(player->name, ktr_survivors_pick_name(ktr_rng_next_u32(rng)), KTR_SURVIVOR_NAME_LEN - 1);
}
