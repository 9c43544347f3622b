// NPC behaviour: standing near home and wandering a little, fleeing from
// zombies, talking, and guards that chase and strike players. Also the trade
// offers each NPC type makes. The conversations are in dialogue.h.
#pragma once

#include <array>
#include <cstdint>

#include "sim/entity_pool.h"
#include "sim/move.h"
#include "sim/rng.h"

inline constexpr float KTR_NPC_WANDER_TILES = 6.0f;    // wander radius around home, in tiles
inline constexpr int KTR_NPC_WANDER_ATTEMPTS = 3;
inline constexpr float KTR_NPC_BLOCKED_WAIT = 1.0f;    // after three solid goals
inline constexpr float KTR_NPC_WALK_SPEED = 32.0f;     // px/s
inline constexpr float KTR_NPC_WALK_LIMIT = 6.0f;      // s
inline constexpr float KTR_NPC_ARRIVED2 = 16.0f;       // within 4 px
inline constexpr float KTR_NPC_FLEE_SPEED = 48.0f;     // px/s
inline constexpr float KTR_NPC_FLEE_SECONDS = 3.0f;
inline constexpr float KTR_NPC_AFTER_TALK = 0.5f;
inline constexpr float KTR_GUARD_REACH2 = 576.0f;      // 24 px
inline constexpr float KTR_GUARD_STRIKE_INTERVAL = 0.4f;
inline constexpr float KTR_GUARD_CHASE_SPEED = 32.0f;

// One step for every live NPC whose zone is `zone`: idle NPCs pick wander
// goals, walkers walk, the frightened run, guards in pursuit count their
// strike cooldown down. Nothing happens without a pool or a generator, or
// with tile < 1. Without is_solid nobody moves (timers and draws still run).
void ktr_npc_ai_tick(ktr_npc_arena_t* npcs, int zone, ktr_rng_t* rng, ktr_is_solid_fn is_solid,
                     const void* context, int tile, float dt, int map_width, int map_height);

// on: the NPC stops to talk (timer 0). off: a talking NPC stands 0.5 s before
// it wanders again. A dead NPC stays dead. Returns the NPC, or null for a
// stale handle.
ktr_npc_t* ktr_npc_set_talking(ktr_npc_arena_t* npcs, ktr_handle_t handle, int on);

// Sends an NPC running from threat for 3 s. Talking, dead and pursuing NPCs
// ignore it. Returns the NPC, or null for a stale handle.
ktr_npc_t* ktr_npc_set_fleeing(ktr_npc_arena_t* npcs, ktr_handle_t handle, ktr_vec2_t threat);

// A player as guards see it. Only entries with both flags set count.
struct ktr_npc_guard_player_t {
    uint32_t id;
    ktr_vec2_t position;
    uint32_t alive;
    uint32_t targetable;
};
static_assert(sizeof(ktr_npc_guard_player_t) == 20);

// Guards of the zone: a hostile guard starts chasing the first eligible player
// within aggro_range; a pursuing guard closes in at 32 px/s, strikes at most
// every 0.4 s within 24 px, and gives up once nobody is within twice the
// aggro range. Returns the strikes of this step; out_hits (optional, parallel
// to players) counts them per player.
int ktr_npc_guard_attack_tick(ktr_npc_arena_t* npcs, int zone, const ktr_npc_guard_player_t* players,
                              int player_count, ktr_is_solid_fn is_solid, const void* context, float aggro_range,
                              float dt, int tile, int hostile, uint32_t* out_hits);

// The two NPCs with proper names. 1 with *out_named = 1 and the name for
// them, 0 for every other type.
int ktr_npc_named_lookup(uint16_t type_id, uint8_t* out_named, const char** out_name);

// One offer: the player gives one item and receives another (definition ids).
struct ktr_npc_trade_offer_t {
    uint16_t give;
    uint16_t receive;
};

struct ktr_npc_trades_t {
    uint16_t type_id;
    uint8_t offer_count;  // 1..4
    std::array<ktr_npc_trade_offer_t, 4> offers;
};

inline constexpr int KTR_NPC_TRADES_COUNT = 28;
extern const std::array<ktr_npc_trades_t, KTR_NPC_TRADES_COUNT> ktr_npc_trades_table;

// The offers of an NPC type, or null when it has none.
const ktr_npc_trades_t* ktr_npc_trades_for(uint16_t type_id);
