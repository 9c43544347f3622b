// What the world's files share and nobody else calls: the books
// (srv_world), the tick (srv_tick), the snapshots (srv_snapshot) and the
// players' requests (srv_requests).
#pragma once

#include <algorithm>
#include <cmath>

#include "net/wire_command.h"
#include "server/srv_internal.h"

// Each zone's entity slots: its NPCs, then its zombies, then its items.
inline constexpr int k_npc_base = 0;
inline constexpr int k_zombie_base = KTR_NPC_CAPACITY;
inline constexpr int k_item_base = KTR_NPC_CAPACITY + KTR_ZOMBIE_CAPACITY;

inline int16_t ktr_srv_wire_coord(float v) { return ktr_wire_coord(v); }

inline ktr_world_t* ktr_srv_world_of(ktr_srv_t* srv, uint8_t zone) {
    return zone < KTR_ZONE_COUNT ? srv->zones[zone].world.get() : nullptr;
}

inline bool ktr_srv_in_world(const ktr_srv_session_t& s) {
    return s.state == KTR_SRV_PLAYING && s.player.phase == KTR_SRV_IN_WORLD && s.player.slot >= 0;
}

template <typename Arena>
bool ktr_srv_slot_live(const Arena& arena, size_t i) {
    return !(arena.generations[i] & 1u);
}

// ---- the books (srv_world.cpp) ---------------------------------------------------

// Gives every live entity of the zone its id and notes which changed on the wire.
void ktr_srv_sync_ids(ktr_srv_t* srv, uint8_t zone);
// The pool handle an entity id stands for in the zone (none when gone).
ktr_handle_t ktr_srv_handle_of(const ktr_srv_zone_t& z, int base, int count, uint32_t id);
// The entity id of a pool handle in the zone, or 0.
uint32_t ktr_srv_entity_id_of(const ktr_srv_zone_t& z, int base, int count, ktr_handle_t handle);
// The player arrives in its zone: its client forgets what it knew and
// learns the zone's state (when told).
void ktr_srv_arrive(ktr_srv_t* srv, ktr_srv_session_t* s, bool tell_client);
// A zone left empty for a long while is rebuilt before anybody walks in.
void ktr_srv_wake_zone(ktr_srv_t* srv, uint8_t zone);
// Moves a player into another zone's world. false when that world is full.
bool ktr_srv_cross(ktr_srv_t* srv, ktr_srv_session_t* s, uint8_t to_zone);
// Notes since when each zone has stood empty.
void ktr_srv_mark_empty_zones(ktr_srv_t* srv);
// The player is out of the world (dead, at sea): its figures are kept.
void ktr_srv_take_out(ktr_srv_t* srv, ktr_srv_session_t* s, uint8_t phase);

// ---- the tick (srv_tick.cpp) -------------------------------------------------------

// What the zone's world reported, told to whom it concerns; then the
// players who left it move on.
void ktr_srv_settle(ktr_srv_t* srv, uint8_t zone);

// ---- the snapshots (srv_snapshot.cpp) ---------------------------------------------

// One client's view of its zone for this tick.
void ktr_srv_snapshot_for(ktr_srv_t* srv, ktr_srv_session_t* s, uint16_t players_in_zone);
