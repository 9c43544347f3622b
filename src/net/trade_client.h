// The client's mirror of a trade between two players. The server runs the
// exchange; the client only knows whether a session is open, with whom, what
// each side offers as the server last said, and whether its own player has
// confirmed. Any change of either offer withdraws that confirmation, as the
// server withdraws both. The client keeps its one session record
// (mp/mp_session.h).
#pragma once

#include <cstdint>

#include "net/msg_inventory.h"

// Why a session ended, as TRADE_CANCEL says.
enum ktr_trade_cancel_reason_t : uint8_t {
    KTR_TRADE_CANCEL_USER = 1,
    KTR_TRADE_CANCEL_PARTNER_LEFT = 2,
    KTR_TRADE_CANCEL_APART = 3,
    KTR_TRADE_CANCEL_TIMEOUT = 4,
};

struct ktr_trade_client_t {
    int32_t open;
    uint32_t partner_id;
    ktr_msg_trade_offer_update_t their_offer;
    ktr_msg_trade_offer_update_t own_offer;  // the server's word on what this player offers
    uint8_t self_confirmed;
};

void ktr_trade_client_init(ktr_trade_client_t* trade);
void ktr_trade_client_handle_open(ktr_trade_client_t* trade, uint32_t partner_id);
// An offer of either side (`self_id` tells which is whose); an update for a
// player who is neither is ignored (-1).
int ktr_trade_client_handle_offer_update(ktr_trade_client_t* trade, const ktr_msg_trade_offer_update_t* update,
                                         uint32_t self_id);
void ktr_trade_client_handle_cancel(ktr_trade_client_t* trade, uint8_t reason);
void ktr_trade_client_handle_result(ktr_trade_client_t* trade, uint8_t code);
// Whether the own offer holds the stack at (column, row).
bool ktr_trade_client_offers_cell(const ktr_trade_client_t* trade, uint8_t column, uint8_t row);
// The own offer with the stack at (column, row) put in (whole) or taken out:
// the TRADE_OFFER body to send. -1 when the offer would pass 8 stacks.
int ktr_trade_client_toggle_cell(const ktr_trade_client_t* trade, uint8_t column, uint8_t row,
                                 ktr_msg_trade_offer_t* out);
// What the player reads when a session ends.
const char* ktr_trade_client_cancel_text(uint8_t reason);
const char* ktr_trade_client_result_text(uint8_t code);
