// What the client does with each message the server sends during play, one
// by one in arrival order: a snapshot updates the local player (its health,
// needs, what it holds, its infection, and its position reconciled with the
// commands the server has not applied yet) and the remote tables; each world
// event becomes sounds, toasts, scenes, zone loads and door or bale changes;
// chat and notices reach the chat box, trade messages the player-trade
// mirror and its window, statistics and results the records the screens
// show; KICKED ends the game. A body that does not decode is skipped.
#pragma once

#include <cstdint>
#include <span>

#include "net/msg_inventory.h"
#include "net/net_client.h"
#include "sim/vec2.h"

enum ktr_mp_dispatch_result_t {
    KTR_MP_HANDLED = 0,
    KTR_MP_SKIPPED = 1,  // a body that does not decode, or a kind the client ignores
    KTR_MP_ENDED = 2,    // KICKED: the game is over; nothing after it may be read
};

// One message of the multiplayer step.
int ktr_mp_dispatch(const ktr_net_msg_t& msg);

// The pieces the lobby, open water and the results screen share.
// The pack replaced whole; the firearm armed from the held item and the
// rounds, capacity and reload the server reports (cleared for capacity 0).
void ktr_mp_apply_inv_sync(const ktr_msg_inv_sync_t& sync);
// The results of a rescue: the run's statistics and the leaderboard.
int ktr_mp_apply_run_complete(std::span<const uint8_t> payload);
// A zone change: the map loads (a zone above 9, or one that fails to load,
// changes nothing: -1), the local player stands at `pos`, the remote tables
// and the scenes of the old zone are gone; into open water the boat is
// launched (from the beach, the shove-off plays).
int ktr_mp_zone_change(int zone, ktr_vec2_t pos);
// Whether the zone's map can be read (a zone that cannot load must leave
// the world as it is).
bool ktr_mp_zone_loadable(int zone);
// The bales are gone (the world's state, as the server tells it): hidden
// and passable at once when `at_once`, else when the burn's stack falls in.
void ktr_mp_bales_burned(bool at_once);
// The chat box's label of a sender: "player#<id>", or "[server]" for 0.
void ktr_mp_sender_label(uint32_t sender_id, std::span<char> out);
