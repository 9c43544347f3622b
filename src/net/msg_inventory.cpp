// Inventory, trade, chat and statistics codecs: see msg_inventory.h.
#include "net/msg_inventory.h"

#include <cstring>

namespace {

// Zero-based coordinates. Being u8, they cannot be negative, so only the upper bounds matter.
bool cell_in_grid(uint8_t column, uint8_t row) { return column < KTR_INV_COLUMNS && row < KTR_INV_ROWS; }

// Whisper has its own cap. Every other channel number maps to KTR_CHAT_TEXT_MAX, but channels
// above KTR_CHAT_WHISPER are refused by the combined check in both helpers.
size_t chat_limit(uint8_t channel) { return channel == KTR_CHAT_WHISPER ? KTR_CHAT_WHISPER_MAX : KTR_CHAT_TEXT_MAX; }

void put_chat_text(ktr_wire_writer_t* w, uint8_t channel, std::string_view text) {
    // The channel and the length are checked together. An unknown channel fails the encode even
    // with an empty text.
    ktr_wire_require(w, channel <= KTR_CHAT_WHISPER && text.size() <= chat_limit(channel));
    ktr_wire_put_u16(w, static_cast<uint16_t>(text.size()));
    ktr_wire_put_text(w, text);
}

uint16_t get_chat_text(ktr_wire_reader_t* r, uint8_t channel, std::span<char> text) {
    const uint16_t n = ktr_wire_get_u16(r);
    // The limit depends on the channel byte already read, so the channel must be decoded before
    // calling this.
    ktr_wire_require(r, channel <= KTR_CHAT_WHISPER && n <= chat_limit(channel));
    const std::span<const uint8_t> body = ktr_wire_take(r, n);
    ktr_wire_copy_text(r, body, text);
    // n is returned even when reading failed. The callers still return -1 through the reader's
    // result.
    return n;
}

void put_row(ktr_wire_writer_t* w, const ktr_leaderboard_row_t* row) {
    // Row layout: the identity key, a u8 name length, the name, two i32 values, then the is_self
    // byte.
    ktr_wire_put_bytes(w, row->identity_pk);
    // is_self must be 0 or 1 when sending. The decoder accepts any byte and folds a nonzero one to
    // 1.
    ktr_wire_require(w, row->name_len <= KTR_LEADERBOARD_NAME_MAX && row->is_self <= 1);
    ktr_wire_put_u8(w, row->name_len);
    // The guard keeps a too-long name_len from reading past row->name.
    if (!w->failed) ktr_wire_put_bytes(w, {reinterpret_cast<const uint8_t*>(row->name), row->name_len});
    ktr_wire_put_i32(w, row->score);
    ktr_wire_put_i32(w, row->opaque_i);
    ktr_wire_put_u8(w, row->is_self);
}

void get_row(ktr_wire_reader_t* r, ktr_leaderboard_row_t* row) {
    ktr_wire_get_bytes(r, row->identity_pk);
    row->name_len = ktr_wire_get_u8(r);
    ktr_wire_require(r, row->name_len <= KTR_LEADERBOARD_NAME_MAX);
    const std::span<const uint8_t> name = ktr_wire_take(r, row->name_len);
    // The whole name buffer is zeroed first. The copied bytes are then followed by zeros, and a
    // failed read leaves an empty name.
    std::memset(row->name, 0, sizeof row->name);
    if (!r->failed) std::memcpy(row->name, name.data(), name.size());
    row->score = ktr_wire_get_i32(r);
    row->opaque_i = ktr_wire_get_i32(r);
    row->is_self = ktr_wire_get_u8(r) ? 1 : 0;
}

}  // namespace

int ktr_msg_inv_drop_encode(std::span<uint8_t> out, const ktr_msg_inv_drop_t* msg) {
    if (!msg) return -1;
    ktr_wire_writer_t w = ktr_wire_writer(out);
    // Only container 0 is accepted, in both directions.
    ktr_wire_require(&w, msg->container == 0 && cell_in_grid(msg->column, msg->row));
    ktr_wire_put_u8(&w, msg->container);
    ktr_wire_put_u8(&w, msg->column);
    ktr_wire_put_u8(&w, msg->row);
    return ktr_wire_writer_result(&w);
}

int ktr_msg_inv_drop_decode(std::span<const uint8_t> in, ktr_msg_inv_drop_t* out) {
    if (!out) return -1;
    ktr_wire_reader_t r = ktr_wire_reader(in);
    out->container = ktr_wire_get_u8(&r);
    out->column = ktr_wire_get_u8(&r);
    out->row = ktr_wire_get_u8(&r);
    ktr_wire_require(&r, out->container == 0 && cell_in_grid(out->column, out->row));
    return ktr_wire_reader_result(&r);
}

namespace {
// Crafting puts the recipe id in `column`; every other mode names a cell.
bool inv_use_valid(const ktr_msg_inv_use_t* m) {
    // Crafting skips the grid check and never looks at row. A column of 200 is valid for
    // KTR_INV_USE_CRAFT but fails in every other mode.
    return m->container == 0 && m->use_mode <= KTR_INV_USE_MODE_MAX &&
           (m->use_mode == KTR_INV_USE_CRAFT || cell_in_grid(m->column, m->row));
}
}  // namespace

int ktr_msg_inv_use_encode(std::span<uint8_t> out, const ktr_msg_inv_use_t* msg) {
    if (!msg) return -1;
    ktr_wire_writer_t w = ktr_wire_writer(out);
    ktr_wire_require(&w, inv_use_valid(msg));
    ktr_wire_put_u8(&w, msg->container);
    ktr_wire_put_u8(&w, msg->column);
    ktr_wire_put_u8(&w, msg->row);
    ktr_wire_put_u8(&w, msg->use_mode);
    return ktr_wire_writer_result(&w);
}

int ktr_msg_inv_use_decode(std::span<const uint8_t> in, ktr_msg_inv_use_t* out) {
    if (!out) return -1;
    ktr_wire_reader_t r = ktr_wire_reader(in);
    out->container = ktr_wire_get_u8(&r);
    out->column = ktr_wire_get_u8(&r);
    out->row = ktr_wire_get_u8(&r);
    out->use_mode = ktr_wire_get_u8(&r);
    ktr_wire_require(&r, inv_use_valid(out));
    return ktr_wire_reader_result(&r);
}

int ktr_msg_inv_move_encode(std::span<uint8_t> out, const ktr_msg_inv_move_t* msg) {
    if (!msg) return -1;
    ktr_wire_writer_t w = ktr_wire_writer(out);
    // Only the two cells are validated. count is sent as it is, and from and to may be the same
    // cell.
    ktr_wire_require(&w, cell_in_grid(msg->from_column, msg->from_row) && cell_in_grid(msg->to_column, msg->to_row));
    ktr_wire_put_u8(&w, msg->from_column);
    ktr_wire_put_u8(&w, msg->from_row);
    ktr_wire_put_u8(&w, msg->to_column);
    ktr_wire_put_u8(&w, msg->to_row);
    ktr_wire_put_u16(&w, msg->count);
    return ktr_wire_writer_result(&w);
}

int ktr_msg_inv_move_decode(std::span<const uint8_t> in, ktr_msg_inv_move_t* out) {
    if (!out) return -1;
    ktr_wire_reader_t r = ktr_wire_reader(in);
    out->from_column = ktr_wire_get_u8(&r);
    out->from_row = ktr_wire_get_u8(&r);
    out->to_column = ktr_wire_get_u8(&r);
    out->to_row = ktr_wire_get_u8(&r);
    out->count = ktr_wire_get_u16(&r);
    ktr_wire_require(&r, cell_in_grid(out->from_column, out->from_row) && cell_in_grid(out->to_column, out->to_row));
    return ktr_wire_reader_result(&r);
}

int ktr_msg_inv_sync_encode(std::span<uint8_t> out, const ktr_msg_inv_sync_t* msg) {
    if (!msg) return -1;
    ktr_wire_writer_t w = ktr_wire_writer(out);
    // width and height must equal the grid constants exactly, not merely fit inside them.
    ktr_wire_require(&w, msg->width == KTR_INV_COLUMNS && msg->height == KTR_INV_ROWS);
    ktr_wire_put_u8(&w, msg->width);
    ktr_wire_put_u8(&w, msg->height);
    ktr_wire_put_u64(&w, msg->occupancy);
    // definitions then counts, each as a u16 per cell in array order, after the 64-bit occupancy
    // mask.
    for (uint16_t d : msg->definitions) ktr_wire_put_u16(&w, d);
    for (uint16_t c : msg->counts) ktr_wire_put_u16(&w, c);
    ktr_wire_put_u8(&w, msg->rounds);
    ktr_wire_put_u8(&w, msg->capacity);
    ktr_wire_put_u16(&w, msg->reload_ms);
    return ktr_wire_writer_result(&w);
}

int ktr_msg_inv_sync_decode(std::span<const uint8_t> in, ktr_msg_inv_sync_t* out) {
    if (!out) return -1;
    ktr_wire_reader_t r = ktr_wire_reader(in);
    out->width = ktr_wire_get_u8(&r);
    out->height = ktr_wire_get_u8(&r);
    // The dimensions are checked before the arrays are read. Any later failure stops the decode at
    // the failed check that follows.
    ktr_wire_require(&r, out->width == KTR_INV_COLUMNS && out->height == KTR_INV_ROWS);
    out->occupancy = ktr_wire_get_u64(&r);
    for (uint16_t& d : out->definitions) d = ktr_wire_get_u16(&r);
    for (uint16_t& c : out->counts) c = ktr_wire_get_u16(&r);
    out->rounds = ktr_wire_get_u8(&r);
    out->capacity = ktr_wire_get_u8(&r);
    out->reload_ms = ktr_wire_get_u16(&r);
    if (r.failed) return -1;
    // The decode rebuilds occupancy from counts, so the mask that arrived on the wire is
    // discarded.
    ktr_msg_inv_sync_normalize(out);
    return 0;
}

void ktr_msg_inv_sync_normalize(ktr_msg_inv_sync_t* msg) {
    // Zero or oversized dimensions return with msg left unchanged.
    if (!msg || msg->width == 0 || msg->height == 0 || msg->width * msg->height > static_cast<int>(KTR_INV_CELLS))
        return;
    // Bit i ends up set only when counts[i] is nonzero. With counts {0, 3, 0, …} occupancy becomes
    // 0b10, and definitions[0] and definitions[2] are forced to 0.
    msg->occupancy = 0;
    // This walks all KTR_INV_CELLS, whatever width * height is.
    for (size_t i = 0; i < KTR_INV_CELLS; ++i) {
        if (msg->counts[i] != 0) msg->occupancy |= uint64_t{1} << i;
        else msg->definitions[i] = 0;
    }
}

int ktr_msg_npc_trade_exec_encode(std::span<uint8_t> out, const ktr_msg_npc_trade_exec_t* msg) {
    if (!msg) return -1;
    ktr_wire_writer_t w = ktr_wire_writer(out);
    // pair_index 0..3, the same bound on both sides.
    ktr_wire_require(&w, msg->pair_index <= 3);
    ktr_wire_put_u32(&w, msg->npc_entity_id);
    ktr_wire_put_u8(&w, msg->pair_index);
    return ktr_wire_writer_result(&w);
}

int ktr_msg_npc_trade_exec_decode(std::span<const uint8_t> in, ktr_msg_npc_trade_exec_t* out) {
    if (!out) return -1;
    ktr_wire_reader_t r = ktr_wire_reader(in);
    out->npc_entity_id = ktr_wire_get_u32(&r);
    out->pair_index = ktr_wire_get_u8(&r);
    ktr_wire_require(&r, out->pair_index <= 3);
    return ktr_wire_reader_result(&r);
}

int ktr_msg_trade_open_encode(std::span<uint8_t> out, const ktr_msg_trade_open_t* msg) {
    if (!msg) return -1;
    ktr_wire_writer_t w = ktr_wire_writer(out);
    ktr_wire_put_u32(&w, msg->entity_id);
    return ktr_wire_writer_result(&w);
}

int ktr_msg_trade_open_decode(std::span<const uint8_t> in, ktr_msg_trade_open_t* out) {
    if (!out) return -1;
    ktr_wire_reader_t r = ktr_wire_reader(in);
    out->entity_id = ktr_wire_get_u32(&r);
    return ktr_wire_reader_result(&r);
}

int ktr_msg_trade_offer_encode(std::span<uint8_t> out, const ktr_msg_trade_offer_t* msg) {
    if (!msg) return -1;
    ktr_wire_writer_t w = ktr_wire_writer(out);
    ktr_wire_require(&w, msg->count <= KTR_TRADE_ITEMS_MAX);
    ktr_wire_put_u8(&w, msg->count);
    // The loop stops at the first failure. Each entry is two bytes, so a count of 0 gives a 1-byte
    // body.
    for (uint8_t i = 0; i < msg->count && !w.failed; ++i) {
        // The encoder checks only the cell range. Duplicate cells are rejected by the decoder
        // alone, so such a list encodes but fails to decode.
        ktr_wire_require(&w, msg->entries[i].cell < KTR_INV_CELLS);
        ktr_wire_put_u8(&w, msg->entries[i].cell);
        ktr_wire_put_u8(&w, msg->entries[i].count);
    }
    return ktr_wire_writer_result(&w);
}

int ktr_msg_trade_offer_decode(std::span<const uint8_t> in, ktr_msg_trade_offer_t* out) {
    if (!out) return -1;
    ktr_wire_reader_t r = ktr_wire_reader(in);
    out->count = ktr_wire_get_u8(&r);
    ktr_wire_require(&r, out->count <= KTR_TRADE_ITEMS_MAX);
    // Bitmask of the cells already seen in this offer.
    uint32_t seen = 0;
    for (uint8_t i = 0; i < out->count && !r.failed; ++i) {
        ktr_trade_offer_entry_t& e = out->entries[i];
        e.cell = ktr_wire_get_u8(&r);
        e.count = ktr_wire_get_u8(&r);
        // A cell off the grid, or one stack offered twice, is not an offer.
        ktr_wire_require(&r, e.cell < KTR_INV_CELLS && !((seen >> e.cell) & 1u));
        // The mask keeps the shift below 32 even for an entry whose cell has just failed the
        // check.
        seen |= 1u << (e.cell & 31u);
    }
    return ktr_wire_reader_result(&r);
}

int ktr_msg_trade_offer_update_encode(std::span<uint8_t> out, const ktr_msg_trade_offer_update_t* msg) {
    if (!msg) return -1;
    ktr_wire_writer_t w = ktr_wire_writer(out);
    ktr_wire_require(&w, msg->count <= KTR_TRADE_ITEMS_MAX);
    ktr_wire_put_u32(&w, msg->entity_id);
    ktr_wire_put_u8(&w, msg->count);
    for (uint8_t i = 0; i < msg->count && !w.failed; ++i) {
        const ktr_trade_item_t& it = msg->items[i];
        // Item fields are sent without range checks. Only the item count is bounded.
        ktr_wire_put_u16(&w, it.item_def);
        ktr_wire_put_u16(&w, it.item_count);
        ktr_wire_put_u8(&w, it.opaque_a);
        ktr_wire_put_u8(&w, it.opaque_b);
    }
    return ktr_wire_writer_result(&w);
}

int ktr_msg_trade_offer_update_decode(std::span<const uint8_t> in, ktr_msg_trade_offer_update_t* out) {
    if (!out) return -1;
    ktr_wire_reader_t r = ktr_wire_reader(in);
    out->entity_id = ktr_wire_get_u32(&r);
    out->count = ktr_wire_get_u8(&r);
    ktr_wire_require(&r, out->count <= KTR_TRADE_ITEMS_MAX);
    for (uint8_t i = 0; i < out->count && !r.failed; ++i) {
        ktr_trade_item_t& it = out->items[i];
        it.item_def = ktr_wire_get_u16(&r);
        it.item_count = ktr_wire_get_u16(&r);
        it.opaque_a = ktr_wire_get_u8(&r);
        it.opaque_b = ktr_wire_get_u8(&r);
    }
    return ktr_wire_reader_result(&r);
}

int ktr_msg_trade_confirm_encode(std::span<uint8_t> out, const ktr_msg_trade_confirm_t* msg) {
    if (!msg) return -1;
    ktr_wire_writer_t w = ktr_wire_writer(out);
    // Any nonzero value is sent as 1, and the decoder folds any nonzero byte to 1 as well.
    ktr_wire_put_u8(&w, msg->confirmed ? 1 : 0);
    return ktr_wire_writer_result(&w);
}

int ktr_msg_trade_confirm_decode(std::span<const uint8_t> in, ktr_msg_trade_confirm_t* out) {
    if (!out) return -1;
    ktr_wire_reader_t r = ktr_wire_reader(in);
    out->confirmed = ktr_wire_get_u8(&r) ? 1 : 0;
    return ktr_wire_reader_result(&r);
}

int ktr_msg_trade_cancel_encode(std::span<uint8_t> out, const ktr_msg_trade_cancel_t* msg) {
    if (!msg) return -1;
    ktr_wire_writer_t w = ktr_wire_writer(out);
    // Reason 0 is invalid here, while the trade result below accepts 0.
    ktr_wire_require(&w, msg->reason >= 1 && msg->reason <= 4);
    ktr_wire_put_u8(&w, msg->reason);
    return ktr_wire_writer_result(&w);
}

int ktr_msg_trade_cancel_decode(std::span<const uint8_t> in, ktr_msg_trade_cancel_t* out) {
    if (!out) return -1;
    ktr_wire_reader_t r = ktr_wire_reader(in);
    out->reason = ktr_wire_get_u8(&r);
    ktr_wire_require(&r, out->reason >= 1 && out->reason <= 4);
    return ktr_wire_reader_result(&r);
}

int ktr_msg_trade_result_encode(std::span<uint8_t> out, const ktr_msg_trade_result_t* msg) {
    if (!msg) return -1;
    ktr_wire_writer_t w = ktr_wire_writer(out);
    // Results 0..5 are accepted.
    ktr_wire_require(&w, msg->result <= 5);
    ktr_wire_put_u8(&w, msg->result);
    return ktr_wire_writer_result(&w);
}

int ktr_msg_trade_result_decode(std::span<const uint8_t> in, ktr_msg_trade_result_t* out) {
    if (!out) return -1;
    ktr_wire_reader_t r = ktr_wire_reader(in);
    out->result = ktr_wire_get_u8(&r);
    ktr_wire_require(&r, out->result <= 5);
    return ktr_wire_reader_result(&r);
}

int ktr_msg_chat_send_encode(std::span<uint8_t> out, uint8_t channel, std::string_view text) {
    ktr_wire_writer_t w = ktr_wire_writer(out);
    // The channel byte is written before put_chat_text validates it. A bad channel still makes the
    // whole encode return -1.
    ktr_wire_put_u8(&w, channel);
    put_chat_text(&w, channel, text);
    return ktr_wire_writer_result(&w);
}

int ktr_msg_chat_send_decode(std::span<const uint8_t> in, ktr_msg_chat_send_t* out, std::span<char> text) {
    if (!out) return -1;
    ktr_wire_reader_t r = ktr_wire_reader(in);
    out->channel = ktr_wire_get_u8(&r);
    // out->channel must be set before this call, because the length limit depends on it.
    out->text_len = get_chat_text(&r, out->channel, text);
    return ktr_wire_reader_result(&r);
}

int ktr_msg_chat_recv_encode(std::span<uint8_t> out, uint8_t channel, uint32_t sender_id, std::string_view text) {
    ktr_wire_writer_t w = ktr_wire_writer(out);
    ktr_wire_put_u8(&w, channel);
    // The receive form adds the sender id between the channel and the text.
    ktr_wire_put_u32(&w, sender_id);
    put_chat_text(&w, channel, text);
    return ktr_wire_writer_result(&w);
}

int ktr_msg_chat_recv_decode(std::span<const uint8_t> in, ktr_msg_chat_recv_t* out, std::span<char> text) {
    if (!out) return -1;
    ktr_wire_reader_t r = ktr_wire_reader(in);
    out->channel = ktr_wire_get_u8(&r);
    out->sender_id = ktr_wire_get_u32(&r);
    out->text_len = get_chat_text(&r, out->channel, text);
    return ktr_wire_reader_result(&r);
}

int ktr_msg_emote_c2s_encode(std::span<uint8_t> out, const ktr_msg_emote_c2s_t* msg) {
    if (!msg) return -1;
    ktr_wire_writer_t w = ktr_wire_writer(out);
    // Emote 1..6, where 0 is invalid. The same bound applies in both directions.
    ktr_wire_require(&w, msg->emote >= 1 && msg->emote <= 6);
    ktr_wire_put_u8(&w, msg->emote);
    return ktr_wire_writer_result(&w);
}

int ktr_msg_emote_c2s_decode(std::span<const uint8_t> in, ktr_msg_emote_c2s_t* out) {
    if (!out) return -1;
    ktr_wire_reader_t r = ktr_wire_reader(in);
    out->emote = ktr_wire_get_u8(&r);
    ktr_wire_require(&r, out->emote >= 1 && out->emote <= 6);
    return ktr_wire_reader_result(&r);
}

int ktr_msg_emote_s2c_encode(std::span<uint8_t> out, const ktr_msg_emote_s2c_t* msg) {
    if (!msg) return -1;
    ktr_wire_writer_t w = ktr_wire_writer(out);
    ktr_wire_require(&w, msg->emote >= 1 && msg->emote <= 6);
    // The server-to-client form puts the entity id before the emote byte.
    ktr_wire_put_u32(&w, msg->entity_id);
    ktr_wire_put_u8(&w, msg->emote);
    return ktr_wire_writer_result(&w);
}

int ktr_msg_emote_s2c_decode(std::span<const uint8_t> in, ktr_msg_emote_s2c_t* out) {
    if (!out) return -1;
    ktr_wire_reader_t r = ktr_wire_reader(in);
    out->entity_id = ktr_wire_get_u32(&r);
    out->emote = ktr_wire_get_u8(&r);
    ktr_wire_require(&r, out->emote >= 1 && out->emote <= 6);
    return ktr_wire_reader_result(&r);
}

int ktr_msg_stats_response_encode(std::span<uint8_t> out, const ktr_msg_stats_response_t* msg) {
    if (!msg) return -1;
    ktr_wire_writer_t w = ktr_wire_writer(out);
    (void)ktr_run_stats_encode(&w, &msg->stats);
    ktr_wire_put_i32(&w, msg->score);
    return ktr_wire_writer_result(&w);
}

int ktr_msg_stats_response_decode(std::span<const uint8_t> in, ktr_msg_stats_response_t* out) {
    if (!out) return -1;
    ktr_wire_reader_t r = ktr_wire_reader(in);
    (void)ktr_run_stats_decode(&r, &out->stats);
    out->score = ktr_wire_get_i32(&r);
    return ktr_wire_reader_result(&r);
}

int ktr_msg_run_complete_encode(std::span<uint8_t> out, const ktr_msg_run_complete_t* msg) {
    if (!msg) return -1;
    ktr_wire_writer_t w = ktr_wire_writer(out);
    // Both limits are checked before any bytes go out.
    ktr_wire_require(&w, msg->self_listed <= 1 && msg->row_count <= KTR_LEADERBOARD_ROWS_MAX);
    (void)ktr_run_stats_encode(&w, &msg->stats);
    ktr_wire_put_i32(&w, msg->score);
    ktr_wire_put_u8(&w, msg->self_listed);
    ktr_wire_put_u8(&w, msg->row_count);
    // The rows come first, then player_row, which is always written whatever self_listed says.
    // Three rows give four row records.
    for (uint8_t i = 0; i < msg->row_count && !w.failed; ++i) put_row(&w, &msg->rows[i]);
    put_row(&w, &msg->player_row);
    return ktr_wire_writer_result(&w);
}

int ktr_msg_run_complete_decode(std::span<const uint8_t> in, ktr_msg_run_complete_t* out) {
    if (!out) return -1;
    ktr_wire_reader_t r = ktr_wire_reader(in);
    (void)ktr_run_stats_decode(&r, &out->stats);
    out->score = ktr_wire_get_i32(&r);
    // Any nonzero byte becomes 1, although the encoder allows only 0 or 1.
    out->self_listed = ktr_wire_get_u8(&r) ? 1 : 0;
    out->row_count = ktr_wire_get_u8(&r);
    ktr_wire_require(&r, out->row_count <= KTR_LEADERBOARD_ROWS_MAX);
    for (uint8_t i = 0; i < out->row_count && !r.failed; ++i) get_row(&r, &out->rows[i]);
    // player_row is read unconditionally, mirroring the encoder.
    get_row(&r, &out->player_row);
    return ktr_wire_reader_result(&r);
}

int ktr_msg_players_list_encode(std::span<uint8_t> out, const ktr_msg_players_list_t* msg) {
    if (!msg) return -1;
    ktr_wire_writer_t w = ktr_wire_writer(out);
    ktr_wire_require(&w, msg->count <= KTR_PLAYERS_LIST_MAX);
    ktr_wire_put_u16(&w, msg->count);
    for (uint16_t i = 0; i < msg->count && !w.failed; ++i) {
        const ktr_player_entry_t& e = msg->entries[i];
        // The name cap here is a literal 24.
        ktr_wire_require(&w, e.name_len <= 24 && e.online <= 1);
        ktr_wire_put_u8(&w, e.name_len);
        if (!w.failed) ktr_wire_put_bytes(&w, {reinterpret_cast<const uint8_t*>(e.name), e.name_len});
        ktr_wire_put_u8(&w, e.online);
        ktr_wire_put_u32(&w, e.seconds);
    }
    return ktr_wire_writer_result(&w);
}

int ktr_msg_players_list_decode(std::span<const uint8_t> in, ktr_msg_players_list_t* out) {
    if (!out) return -1;
    ktr_wire_reader_t r = ktr_wire_reader(in);
    out->count = ktr_wire_get_u16(&r);
    ktr_wire_require(&r, out->count <= KTR_PLAYERS_LIST_MAX);
    for (uint16_t i = 0; i < out->count && !r.failed; ++i) {
        ktr_player_entry_t& e = out->entries[i];
        e.name_len = ktr_wire_get_u8(&r);
        ktr_wire_require(&r, e.name_len <= 24);
        const std::span<const uint8_t> name = ktr_wire_take(&r, e.name_len);
        // The name is copied and NUL-terminated only on success, so e.name needs name_len + 1
        // bytes.
        if (!r.failed) {
            std::memcpy(e.name, name.data(), name.size());
            e.name[name.size()] = '\0';
        }
        // Any nonzero online byte becomes 1.
        e.online = ktr_wire_get_u8(&r) ? 1 : 0;
        e.seconds = ktr_wire_get_u32(&r);
    }
    return ktr_wire_reader_result(&r);
}

void ktr_chat_sanitize_text(std::span<char> text) {
    // Control bytes become a space, not '_'. The span is changed in place, and every byte is
    // checked, including any NUL inside the span.
    for (char& c : text) {
        const auto b = static_cast<uint8_t>(c);
        if (b < 32 || b == 127) c = ' ';
    }
}
