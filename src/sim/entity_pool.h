// The three entity pools of the current zone: 128 NPCs, 64 zombies and 256
// items lying on the ground. Pools never grow. A handle is the slot in its low
// 16 bits and the slot's generation in its high 16 bits; a generation is odd
// while the slot is free and even while it is live, so a handle kept past its
// entity's despawn never resolves again.
#pragma once

#include <array>
#include <cstdint>

#include "sim/vec2.h"

using ktr_handle_t = uint32_t;
inline constexpr ktr_handle_t KTR_HANDLE_NONE = 0xFFFF;

inline constexpr int KTR_NPC_CAPACITY = 128;
inline constexpr int KTR_ZOMBIE_CAPACITY = 64;
inline constexpr int KTR_ITEM_ENTITY_CAPACITY = 256;
inline constexpr int KTR_NPC_NAME_LEN = 24;

enum ktr_entity_kind : uint32_t {
    KTR_ENTITY_PLAYER = 1,
    KTR_ENTITY_NPC = 2,
    KTR_ENTITY_ZOMBIE = 3,
    KTR_ENTITY_ITEM = 4,
};

enum ktr_npc_state : uint8_t {
    KTR_NPC_IDLE = 0,
    KTR_NPC_WALKING = 1,
    KTR_NPC_TALKING = 2,
    KTR_NPC_FLEEING = 3,
    KTR_NPC_DEAD = 4,
    KTR_NPC_GUARD_PURSUIT = 5,
};

enum ktr_zombie_state : uint8_t {
    KTR_ZOMBIE_IDLE = 0,
    KTR_ZOMBIE_INVESTIGATING = 1,
    KTR_ZOMBIE_CHASING = 2,
    KTR_ZOMBIE_ATTACKING = 3,
    KTR_ZOMBIE_DEAD = 4,
};

// Common head of every entity record.
struct ktr_entity_header_t {
    ktr_handle_t handle;
    uint32_t kind;
    ktr_vec2_t position;
    uint8_t health;  // 100 at spawn, 0 dead
};

struct ktr_npc_t {
    ktr_entity_header_t header;
    uint8_t zone;
    uint8_t named;
    uint8_t facing;
    uint8_t state;  // ktr_npc_state
    uint16_t type_id;
    ktr_vec2_t goal;
    ktr_vec2_t home;
    ktr_vec2_t threat;
    float state_timer;
    float anim_clock;
    uint16_t drop_item;
    uint8_t infection_state;
    uint16_t infection_progress;
    float infection_carry;  // part of a twentieth of incubation not yet counted (infection.h)
    uint8_t guard;
    ktr_vec2_t guard_target;
    float attack_cooldown;
    std::array<char, KTR_NPC_NAME_LEN> name;
};

struct ktr_zombie_t {
    ktr_entity_header_t header;
    uint8_t zone;
    uint8_t facing;
    uint8_t state;  // ktr_zombie_state
    uint8_t target_index;
    ktr_vec2_t goal;
    ktr_vec2_t last_seen;
    float state_timer;
    float anim_clock;
    float attack_timer;
    uint16_t loot_item;
};

struct ktr_item_entity_t {
    ktr_entity_header_t header;
    uint16_t definition_id;
    uint16_t quantity;
};

// One pool: records first, then the generation, the free-slot stack and the
// two counts.
template <typename Record, int N>
struct ktr_arena_t {
    std::array<Record, N> records;
    std::array<uint16_t, N> generations;
    std::array<uint16_t, N> free_stack;
    uint16_t free_count;
    uint16_t live_count;
};

using ktr_npc_arena_t = ktr_arena_t<ktr_npc_t, KTR_NPC_CAPACITY>;
using ktr_zombie_arena_t = ktr_arena_t<ktr_zombie_t, KTR_ZOMBIE_CAPACITY>;
using ktr_item_entity_arena_t = ktr_arena_t<ktr_item_entity_t, KTR_ITEM_ENTITY_CAPACITY>;

// Walks the live records of a pool in slot order; despawning during the walk
// is allowed.
template <typename Arena>
struct ktr_arena_iter_t {
    Arena* arena;
    int next_slot;
};
using ktr_npc_iter_t = ktr_arena_iter_t<ktr_npc_arena_t>;
using ktr_zombie_iter_t = ktr_arena_iter_t<ktr_zombie_arena_t>;
using ktr_item_entity_iter_t = ktr_arena_iter_t<ktr_item_entity_arena_t>;

void ktr_npc_arena_init(ktr_npc_arena_t* arena);
ktr_handle_t ktr_npc_spawn(ktr_npc_arena_t* arena, uint16_t type_id, ktr_vec2_t position);
void ktr_npc_despawn(ktr_npc_arena_t* arena, ktr_handle_t handle);
ktr_npc_t* ktr_npc_get(ktr_npc_arena_t* arena, ktr_handle_t handle);
const ktr_npc_t* ktr_npc_get_const(const ktr_npc_arena_t* arena, ktr_handle_t handle);
void ktr_npc_iter_init(ktr_npc_iter_t* it, ktr_npc_arena_t* arena);
ktr_npc_t* ktr_npc_iter_next(ktr_npc_iter_t* it);

void ktr_zombie_arena_init(ktr_zombie_arena_t* arena);
ktr_handle_t ktr_zombie_spawn(ktr_zombie_arena_t* arena, ktr_vec2_t position);
void ktr_zombie_despawn(ktr_zombie_arena_t* arena, ktr_handle_t handle);
ktr_zombie_t* ktr_zombie_get(ktr_zombie_arena_t* arena, ktr_handle_t handle);
void ktr_zombie_iter_init(ktr_zombie_iter_t* it, ktr_zombie_arena_t* arena);
ktr_zombie_t* ktr_zombie_iter_next(ktr_zombie_iter_t* it);

void ktr_item_entity_arena_init(ktr_item_entity_arena_t* arena);
ktr_handle_t ktr_item_entity_spawn(ktr_item_entity_arena_t* arena, uint16_t definition_id,
                                   uint16_t quantity, ktr_vec2_t position);
void ktr_item_entity_despawn(ktr_item_entity_arena_t* arena, ktr_handle_t handle);
ktr_item_entity_t* ktr_item_entity_get(ktr_item_entity_arena_t* arena, ktr_handle_t handle);
const ktr_item_entity_t* ktr_item_entity_get_const(const ktr_item_entity_arena_t* arena,
                                                   ktr_handle_t handle);
void ktr_item_entity_iter_init(ktr_item_entity_iter_t* it, ktr_item_entity_arena_t* arena);
ktr_item_entity_t* ktr_item_entity_iter_next(ktr_item_entity_iter_t* it);
