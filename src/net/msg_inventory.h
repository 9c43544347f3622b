// Bodies of the inventory, trade, chat and statistics messages: INV_DROP,
// INV_USE, INV_MOVE, INV_SYNC, NPC_TRADE_EXEC, TRADE_OPEN, TRADE_OFFER,
// TRADE_OFFER_UPDATE, TRADE_CONFIRM, TRADE_CANCEL, TRADE_RESULT, CHAT_SEND,
// CHAT_RECV, EMOTE (both directions), STATS_RESPONSE, RUN_COMPLETE and
// PLAYERS_LIST. The 60-byte run statistics block they share is the
// simulation's own record and codec (sim/run_stats.h). Same conventions as
// msg_control.h.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/wire_io.h"
#include "sim/inventory.h"
#include "sim/run_stats.h"

inline constexpr uint8_t KTR_TRADE_ITEMS_MAX = 8;
inline constexpr uint16_t KTR_CHAT_TEXT_MAX = 256;
inline constexpr uint16_t KTR_CHAT_WHISPER_MAX = 64;
inline constexpr uint8_t KTR_LEADERBOARD_ROWS_MAX = 5;
inline constexpr uint8_t KTR_LEADERBOARD_NAME_MAX = 32;
inline constexpr uint16_t KTR_PLAYERS_LIST_MAX = 200;

enum ktr_inv_use_mode_t : uint8_t {
    KTR_INV_USE_CONSUME = 0,
    KTR_INV_USE_EQUIP = 1,
    KTR_INV_USE_CRAFT = 4,  // column carries the recipe id, row 0
    KTR_INV_USE_MODE_MAX = 4,
};

enum ktr_chat_channel_t : uint8_t {
    KTR_CHAT_NORMAL = 0,
    KTR_CHAT_ACTION = 1,
    KTR_CHAT_WHISPER = 2,
};

struct ktr_msg_inv_drop_t {
    uint8_t container;  // always 0
    uint8_t column;     // 0..5
    uint8_t row;        // 0..3
};

struct ktr_msg_inv_use_t {
    uint8_t container;  // always 0
    uint8_t column;
    uint8_t row;
    uint8_t use_mode;  // 0..4
};

// A drag in the pack: the units of the stack at `from` go to `to` (merge,
// swap or split as the grid itself does); count 0 moves the whole stack.
struct ktr_msg_inv_move_t {
    uint8_t from_column;
    uint8_t from_row;
    uint8_t to_column;
    uint8_t to_row;
    uint16_t count;
};

// The inventory grid as it travels (6 x 4, row-major cells) and the equipped
// firearm's state. The decoder leaves it normalised: every stack one cell.
struct ktr_msg_inv_sync_t {
    uint8_t width;   // 6
    uint8_t height;  // 4
    uint64_t occupancy;
    std::array<uint16_t, KTR_INV_CELLS> definitions;
    std::array<uint16_t, KTR_INV_CELLS> counts;
    uint8_t rounds;
    uint8_t capacity;  // 0: no firearm equipped
    uint16_t reload_ms;
};

struct ktr_msg_npc_trade_exec_t {
    uint32_t npc_entity_id;
    uint8_t pair_index;  // 0..3
};

struct ktr_msg_trade_open_t {
    uint32_t entity_id;
};

// What a player puts in its half of the trade window: stacks of its pack by
// their anchor cell (row * 6 + column) and how many (0: the whole stack).
struct ktr_trade_offer_entry_t {
    uint8_t cell;   // 0..23, each at most once
    uint8_t count;
};
struct ktr_msg_trade_offer_t {
    uint8_t count;  // 0..8
    std::array<ktr_trade_offer_entry_t, KTR_TRADE_ITEMS_MAX> entries;
};

struct ktr_trade_item_t {
    uint16_t item_def;
    uint16_t item_count;
    uint8_t opaque_a;
    uint8_t opaque_b;
};

struct ktr_msg_trade_offer_update_t {
    uint32_t entity_id;
    uint8_t count;  // 0..8
    std::array<ktr_trade_item_t, KTR_TRADE_ITEMS_MAX> items;
};

struct ktr_msg_trade_confirm_t {
    uint8_t confirmed;  // 0 or 1
};

struct ktr_msg_trade_cancel_t {
    uint8_t reason;  // 1..4; 1 when the user cancels
};

struct ktr_msg_trade_result_t {
    uint8_t result;  // 0 success, 1..5 failures
};

struct ktr_msg_chat_send_t {
    uint8_t channel;
    uint16_t text_len;
};

struct ktr_msg_chat_recv_t {
    uint8_t channel;
    uint32_t sender_id;  // 0: the server
    uint16_t text_len;
};

struct ktr_msg_emote_c2s_t {
    uint8_t emote;  // 1..6
};

struct ktr_msg_emote_s2c_t {
    uint32_t entity_id;
    uint8_t emote;  // 1..6
};

struct ktr_msg_stats_response_t {
    ktr_run_stats_t stats;
    int32_t score;
};

struct ktr_leaderboard_row_t {
    std::array<uint8_t, 32> identity_pk;
    uint8_t name_len;  // 0..32
    char name[KTR_LEADERBOARD_NAME_MAX + 1];  // NUL-padded
    int32_t score;
    int32_t opaque_i;
    uint8_t is_self;  // 0 or 1
};

struct ktr_msg_run_complete_t {
    ktr_run_stats_t stats;
    int32_t score;
    uint8_t self_listed;  // 0 or 1
    uint8_t row_count;    // 0..5
    std::array<ktr_leaderboard_row_t, KTR_LEADERBOARD_ROWS_MAX> rows;
    ktr_leaderboard_row_t player_row;  // always present, after the rows
};

struct ktr_player_entry_t {
    uint8_t name_len;  // 0..24
    char name[25];
    uint8_t online;    // 0 or 1
    uint32_t seconds;  // connected (online) or since last seen
};

struct ktr_msg_players_list_t {
    uint16_t count;  // 0..200
    std::array<ktr_player_entry_t, KTR_PLAYERS_LIST_MAX> entries;
};

[[nodiscard]] int ktr_msg_inv_drop_encode(std::span<uint8_t> out, const ktr_msg_inv_drop_t* msg);
[[nodiscard]] int ktr_msg_inv_drop_decode(std::span<const uint8_t> in, ktr_msg_inv_drop_t* out);
[[nodiscard]] int ktr_msg_inv_use_encode(std::span<uint8_t> out, const ktr_msg_inv_use_t* msg);
[[nodiscard]] int ktr_msg_inv_use_decode(std::span<const uint8_t> in, ktr_msg_inv_use_t* out);
[[nodiscard]] int ktr_msg_inv_move_encode(std::span<uint8_t> out, const ktr_msg_inv_move_t* msg);
[[nodiscard]] int ktr_msg_inv_move_decode(std::span<const uint8_t> in, ktr_msg_inv_move_t* out);
[[nodiscard]] int ktr_msg_inv_sync_encode(std::span<uint8_t> out, const ktr_msg_inv_sync_t* msg);
[[nodiscard]] int ktr_msg_inv_sync_decode(std::span<const uint8_t> in, ktr_msg_inv_sync_t* out);
// Rebuilds the occupancy from the anchors (cells with a count); cells without
// a count are cleared.
void ktr_msg_inv_sync_normalize(ktr_msg_inv_sync_t* msg);
[[nodiscard]] int ktr_msg_npc_trade_exec_encode(std::span<uint8_t> out, const ktr_msg_npc_trade_exec_t* msg);
[[nodiscard]] int ktr_msg_npc_trade_exec_decode(std::span<const uint8_t> in, ktr_msg_npc_trade_exec_t* out);
[[nodiscard]] int ktr_msg_trade_open_encode(std::span<uint8_t> out, const ktr_msg_trade_open_t* msg);
[[nodiscard]] int ktr_msg_trade_open_decode(std::span<const uint8_t> in, ktr_msg_trade_open_t* out);
[[nodiscard]] int ktr_msg_trade_offer_encode(std::span<uint8_t> out, const ktr_msg_trade_offer_t* msg);
[[nodiscard]] int ktr_msg_trade_offer_decode(std::span<const uint8_t> in, ktr_msg_trade_offer_t* out);
[[nodiscard]] int ktr_msg_trade_offer_update_encode(std::span<uint8_t> out, const ktr_msg_trade_offer_update_t* msg);
[[nodiscard]] int ktr_msg_trade_offer_update_decode(std::span<const uint8_t> in, ktr_msg_trade_offer_update_t* out);
// Writes 1 for any non-zero `confirmed`; the decoder likewise gives 0 or 1.
[[nodiscard]] int ktr_msg_trade_confirm_encode(std::span<uint8_t> out, const ktr_msg_trade_confirm_t* msg);
[[nodiscard]] int ktr_msg_trade_confirm_decode(std::span<const uint8_t> in, ktr_msg_trade_confirm_t* out);
[[nodiscard]] int ktr_msg_trade_cancel_encode(std::span<uint8_t> out, const ktr_msg_trade_cancel_t* msg);
[[nodiscard]] int ktr_msg_trade_cancel_decode(std::span<const uint8_t> in, ktr_msg_trade_cancel_t* out);
[[nodiscard]] int ktr_msg_trade_result_encode(std::span<uint8_t> out, const ktr_msg_trade_result_t* msg);
[[nodiscard]] int ktr_msg_trade_result_decode(std::span<const uint8_t> in, ktr_msg_trade_result_t* out);
// Text of at most 256 bytes, 64 on the whisper channel.
[[nodiscard]] int ktr_msg_chat_send_encode(std::span<uint8_t> out, uint8_t channel, std::string_view text);
[[nodiscard]] int ktr_msg_chat_send_decode(std::span<const uint8_t> in, ktr_msg_chat_send_t* out, std::span<char> text);
[[nodiscard]] int ktr_msg_chat_recv_encode(std::span<uint8_t> out, uint8_t channel, uint32_t sender_id,
                                           std::string_view text);
[[nodiscard]] int ktr_msg_chat_recv_decode(std::span<const uint8_t> in, ktr_msg_chat_recv_t* out, std::span<char> text);
[[nodiscard]] int ktr_msg_emote_c2s_encode(std::span<uint8_t> out, const ktr_msg_emote_c2s_t* msg);
[[nodiscard]] int ktr_msg_emote_c2s_decode(std::span<const uint8_t> in, ktr_msg_emote_c2s_t* out);
[[nodiscard]] int ktr_msg_emote_s2c_encode(std::span<uint8_t> out, const ktr_msg_emote_s2c_t* msg);
[[nodiscard]] int ktr_msg_emote_s2c_decode(std::span<const uint8_t> in, ktr_msg_emote_s2c_t* out);
[[nodiscard]] int ktr_msg_stats_response_encode(std::span<uint8_t> out, const ktr_msg_stats_response_t* msg);
[[nodiscard]] int ktr_msg_stats_response_decode(std::span<const uint8_t> in, ktr_msg_stats_response_t* out);
[[nodiscard]] int ktr_msg_run_complete_encode(std::span<uint8_t> out, const ktr_msg_run_complete_t* msg);
[[nodiscard]] int ktr_msg_run_complete_decode(std::span<const uint8_t> in, ktr_msg_run_complete_t* out);
[[nodiscard]] int ktr_msg_players_list_encode(std::span<uint8_t> out, const ktr_msg_players_list_t* msg);
[[nodiscard]] int ktr_msg_players_list_decode(std::span<const uint8_t> in, ktr_msg_players_list_t* out);

// Every byte below 32 and 127 becomes a space.
void ktr_chat_sanitize_text(std::span<char> text);
