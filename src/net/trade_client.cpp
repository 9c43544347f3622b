/*
 * Mirrors the server's trade session on the client. Opening resets the record and stores the
 * partner, and each offer update replaces one side's offer and withdraws the own confirmation. A
 * cancel or a result logs and then resets everything. Cell queries read only the own offer.
 * Toggling builds the next TRADE_OFFER body from that offer without touching the record, so the
 * stored own offer changes only when the server sends it back. Cancel and result codes map to
 * player-facing text, with unknown codes getting a generic line, and every step is logged to
 * stderr.
 */
#include "net/trade_client.h"

#include <cstdio>

#include "sim/inventory.h"

void ktr_trade_client_init(ktr_trade_client_t* trade) {
    if (trade) *trade = ktr_trade_client_t{};
}

void ktr_trade_client_handle_open(ktr_trade_client_t* trade, uint32_t partner_id) {
    if (!trade) return;
    *trade = ktr_trade_client_t{};
    trade->open = 1;
    trade->partner_id = partner_id;
    // Their offer carries the partner's id even before their first update arrives.
    trade->their_offer.entity_id = partner_id;
    std::fprintf(stderr, "[trade] session opened with entity %u\n", partner_id);
}

int ktr_trade_client_handle_offer_update(ktr_trade_client_t* trade, const ktr_msg_trade_offer_update_t* update,
                                         uint32_t self_id) {
    if (!trade || !update || !trade->open) return -1;
    if (update->entity_id == trade->partner_id) {
        trade->their_offer = *update;
    } else if (update->entity_id == self_id && self_id != 0) {
        trade->own_offer = *update;
    } else {
        return -1;
    }
    // Any accepted update, from either side, clears the own confirmation.
    trade->self_confirmed = 0;
    std::fprintf(stderr, "[trade] remote offer updated: %u item(s) from entity %u\n", update->count,
                 update->entity_id);
    return 0;
}

void ktr_trade_client_handle_cancel(ktr_trade_client_t* trade, uint8_t reason) {
    std::fprintf(stderr, "[trade] cancelled (reason %u)\n", reason);
    // The record is reset after logging; a null record only gets the log line.
    ktr_trade_client_init(trade);
}

void ktr_trade_client_handle_result(ktr_trade_client_t* trade, uint8_t code) {
    if (code != 0) std::fprintf(stderr, "[trade] failed (code %u)\n", code);
    else std::fprintf(stderr, "[trade] success — swap complete\n");
    ktr_trade_client_init(trade);
}

bool ktr_trade_client_offers_cell(const ktr_trade_client_t* trade, uint8_t column, uint8_t row) {
    if (!trade || !trade->open) return false;
    const ktr_msg_trade_offer_update_t& own = trade->own_offer;
    // The loop stops at both count and KTR_TRADE_ITEMS_MAX, so an oversized count from the server
    // is not read past the limit. opaque_a is compared as the column and opaque_b as the row.
    for (uint8_t i = 0; i < own.count && i < KTR_TRADE_ITEMS_MAX; ++i)
        if (own.items[i].opaque_a == column && own.items[i].opaque_b == row) return true;
    return false;
}

int ktr_trade_client_toggle_cell(const ktr_trade_client_t* trade, uint8_t column, uint8_t row,
                                 ktr_msg_trade_offer_t* out) {
    if (!trade || !out || column >= KTR_INV_COLUMNS || row >= KTR_INV_ROWS) return -1;
    ktr_msg_trade_offer_t next{};
    bool removed = false;
    const ktr_msg_trade_offer_update_t& own = trade->own_offer;
    for (uint8_t i = 0; i < own.count && i < KTR_TRADE_ITEMS_MAX; ++i) {
        const ktr_trade_item_t& it = own.items[i];
        if (it.opaque_a == column && it.opaque_b == row) {
            removed = true;
            continue;
        }
        // The server says how many units each stack gives; the whole stack
        // is what the window offers.
        next.entries[next.count++] = {static_cast<uint8_t>(it.opaque_b * KTR_INV_COLUMNS + it.opaque_a), 0};
    }
    if (!removed) {
        // Adding one more stack to a full offer fails and leaves out untouched.
        if (next.count >= KTR_TRADE_ITEMS_MAX) return -1;
        next.entries[next.count++] = {static_cast<uint8_t>(row * KTR_INV_COLUMNS + column), 0};
    }
    *out = next;
    return 0;
}

const char* ktr_trade_client_cancel_text(uint8_t reason) {
    switch (reason) {
        case KTR_TRADE_CANCEL_USER: return "Trade cancelled.";
        case KTR_TRADE_CANCEL_PARTNER_LEFT: return "Trade cancelled: the other player left.";
        case KTR_TRADE_CANCEL_APART: return "Trade cancelled: too far apart.";
        case KTR_TRADE_CANCEL_TIMEOUT: return "Trade cancelled: it took too long.";
        default: return "Trade cancelled.";
    }
}

const char* ktr_trade_client_result_text(uint8_t code) {
    switch (code) {
        case 0: return "Trade complete.";
        case 1: return "Trade failed: an offered item is gone.";
        case 2: return "Trade failed: no room in a pack.";
        case 3: return "Trade failed: the other player is gone.";
        default: return "Trade failed.";
    }
}
