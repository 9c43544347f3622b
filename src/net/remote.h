// What a multiplayer client knows of everyone else, from snapshots only: the
// other players, drawn 100 ms in the past between the two samples around
// that moment (the interpolation table), and the NPCs, zombies and ground
// items at their latest reported state (three remote tables). Entries that
// stop appearing in snapshots leave the remote tables after 4 ticks; players
// leave the interpolation table only when told (a PLAYER_LEAVE, a removed
// record, a zone change) or when it is cleared. Fixed-size tables, linear
// scans, no allocation.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "sim/vec2.h"

inline constexpr int KTR_INTERP_SLOTS = 25;
inline constexpr int KTR_INTERP_SAMPLES = 8;
inline constexpr uint32_t KTR_INTERP_DELAY_MS = 100;
inline constexpr int KTR_INTERP_NAME_MAX = 24;
inline constexpr int KTR_REMOTE_NPCS = 128;
inline constexpr int KTR_REMOTE_ZOMBIES = 64;
inline constexpr int KTR_REMOTE_ITEMS = 256;
inline constexpr int KTR_REMOTE_NAME_MAX = 23;
inline constexpr int32_t KTR_REMOTE_MAX_AGE_TICKS = 4;

struct ktr_interp_sample_t {
    uint32_t time_ms;  // snapshot tick x 50
    float x, y;        // world pixels
    uint16_t facing;   // direction index x 8192
    uint8_t anim;      // 1 walking
    uint8_t valid;
};

struct ktr_interp_slot_t {
    uint32_t entity_id;
    std::array<ktr_interp_sample_t, KTR_INTERP_SAMPLES> samples;
    uint8_t write;  // ring position of the next sample
    uint8_t used;
    char name[KTR_INTERP_NAME_MAX + 1];
    uint8_t name_len;  // 0 until a name arrives
    uint8_t health;    // 100 when the slot is made
    uint8_t gender;    // 0..2
};

struct ktr_interp_t {
    std::array<ktr_interp_slot_t, KTR_INTERP_SLOTS> slots;
};

// One sampled player, as it is drawn.
struct ktr_interp_pose_t {
    ktr_vec2_t pos;
    uint16_t facing;
    uint8_t anim;
};

void ktr_interp_init(ktr_interp_t* interp);
// Adds a sample to the player's slot; a new player takes the first free slot
// (health 100). With all 25 slots taken the sample is dropped.
void ktr_interp_ingest(ktr_interp_t* interp, uint32_t entity_id, uint32_t time_ms, uint16_t facing, uint8_t anim,
                       ktr_vec2_t position);
// The player as it stood at render_ms - 100 (0 when render_ms < 100): between
// the newest sample at or before that time and the oldest at or after it
// (facing from the later one past the half-way point), or the newest sample
// once time has run past them all. 0 when the player cannot be drawn yet
// (unknown, or every sample is later than that time).
int ktr_interp_sample(const ktr_interp_t* interp, uint32_t entity_id, uint32_t render_ms, ktr_interp_pose_t* out);
// Frees the player's slot (0 ignored).
void ktr_interp_remove(ktr_interp_t* interp, uint32_t entity_id);
// Copies at most 24 bytes, bytes below 32 and 127 becoming '_'. Unknown ids
// are ignored, as by the two setters below.
void ktr_interp_set_name(ktr_interp_t* interp, uint32_t entity_id, const char* bytes, size_t len);
void ktr_interp_set_health(ktr_interp_t* interp, uint32_t entity_id, uint8_t health);
void ktr_interp_set_gender(ktr_interp_t* interp, uint32_t entity_id, uint8_t gender);
const ktr_interp_slot_t* ktr_interp_find(const ktr_interp_t* interp, uint32_t entity_id);
// The player whose newest sample lies strictly closer than `radius` to
// `position` (the nearest one), or 0.
uint32_t ktr_interp_closest_entity_within(const ktr_interp_t* interp, ktr_vec2_t position, float radius);
int ktr_interp_count(const ktr_interp_t* interp);

// ---- NPCs, zombies and ground items -------------------------------------------

enum ktr_remote_kind_t : uint8_t {
    KTR_REMOTE_NPC = 2,
    KTR_REMOTE_ZOMBIE = 3,
    KTR_REMOTE_ITEM = 4,
};

struct ktr_remote_entity_t {
    uint32_t entity_id;
    uint8_t used;
    uint8_t kind;  // ktr_remote_kind_t
    float x, y;
    uint16_t facing;
    uint8_t anim;
    uint8_t health;
    uint8_t state;     // the snapshot's state byte (down, variant, ...)
    int16_t item_def;  // ground items: the item definition; 0 otherwise
    uint32_t last_seen_tick;
    uint8_t name_len;  // NPCs: 0..23
    char name[KTR_REMOTE_NAME_MAX + 1];
    uint8_t searched;  // zombies: a CORPSE_SEARCHED named this corpse
};

struct ktr_remote_npcs_t {
    std::array<ktr_remote_entity_t, KTR_REMOTE_NPCS> records;
};
struct ktr_remote_zombies_t {
    std::array<ktr_remote_entity_t, KTR_REMOTE_ZOMBIES> records;
};
struct ktr_remote_items_t {
    std::array<ktr_remote_entity_t, KTR_REMOTE_ITEMS> records;
};

// Upsert: the record with the same id is overwritten, except that an NPC
// update without a name keeps the stored name and a searched zombie stays
// searched; a new id takes the first free record (dropped when full).
// Reap: every record with current_tick - last_seen_tick > max_age (signed)
// is freed. Mark dead: the record with that id (non-zero) is freed.
void ktr_remote_npc_init(ktr_remote_npcs_t* table);
void ktr_remote_npc_upsert(ktr_remote_npcs_t* table, const ktr_remote_entity_t* record);
void ktr_remote_npc_reap(ktr_remote_npcs_t* table, uint32_t current_tick, int32_t max_age);
void ktr_remote_npc_mark_dead(ktr_remote_npcs_t* table, uint32_t entity_id);
void ktr_remote_zombie_init(ktr_remote_zombies_t* table);
void ktr_remote_zombie_upsert(ktr_remote_zombies_t* table, const ktr_remote_entity_t* record);
void ktr_remote_zombie_reap(ktr_remote_zombies_t* table, uint32_t current_tick, int32_t max_age);
void ktr_remote_zombie_mark_dead(ktr_remote_zombies_t* table, uint32_t entity_id);
// A corpse someone searched is no longer offered for searching. 0, or -1
// when no zombie has that id.
int ktr_remote_zombie_mark_searched(ktr_remote_zombies_t* table, uint32_t entity_id);
void ktr_remote_item_init(ktr_remote_items_t* table);
void ktr_remote_item_upsert(ktr_remote_items_t* table, const ktr_remote_entity_t* record);
void ktr_remote_item_reap(ktr_remote_items_t* table, uint32_t current_tick, int32_t max_age);
void ktr_remote_item_mark_dead(ktr_remote_items_t* table, uint32_t entity_id);

// The used record with that id in any of the tables, or null.
const ktr_remote_entity_t* ktr_remote_find(std::span<const ktr_remote_entity_t> records, uint32_t entity_id);
int ktr_remote_count(std::span<const ktr_remote_entity_t> records);
