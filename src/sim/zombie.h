// Zombies: wandering, the three senses (sight, smell, hearing), chasing,
// investigating noises and biting. Targets are plain positions handed in by
// the caller, so the same rules drive one solo player or many.
#pragma once

#include <array>
#include <cstdint>

#include "sim/entity_pool.h"
#include "sim/move.h"
#include "sim/rng.h"
#include "sim/vec2.h"

struct ktr_zombie_target_t {
    ktr_vec2_t position;
    uint8_t scent;  // widens the smell range: infected or badly hurt
};

enum ktr_sound_kind : uint16_t {
    KTR_SOUND_GUNSHOT = 1,
    KTR_SOUND_SPRINT = 2,
};

struct ktr_sound_event_t {
    ktr_vec2_t position;
    uint16_t radius_tiles;
    uint16_t kind;
    uint32_t tick;
};

inline constexpr int KTR_SOUND_EVENT_CAPACITY = 64;

struct ktr_sound_event_ring_t {
    uint32_t head;  // events ever published
    uint32_t tail;  // oldest event still kept
    std::array<ktr_sound_event_t, KTR_SOUND_EVENT_CAPACITY> events;
};

// Radius and kind in the low 32 bits (radius low 16), the tick in the high 32.
constexpr uint64_t ktr_sound_event_pack(uint16_t radius_tiles, uint16_t kind, uint32_t tick) {
    return (uint64_t{tick} << 32) | (uint64_t{kind} << 16) | radius_tiles;
}

void ktr_sound_event_ring_init(ktr_sound_event_ring_t* ring);
int ktr_sound_event_publish(ktr_sound_event_ring_t* ring, uint64_t packed_radius_kind_tick,
                            ktr_vec2_t position);
uint32_t ktr_sound_event_count(const ktr_sound_event_ring_t* ring);
const ktr_sound_event_t* ktr_sound_event_at(const ktr_sound_event_ring_t* ring, uint32_t i);
void ktr_sound_event_age(ktr_sound_event_ring_t* ring, uint32_t now_tick, uint32_t max_age);

int ktr_sensory_can_see(ktr_is_solid_fn is_solid, const void* context, int tile, ktr_vec2_t eye,
                        float facing_angle, float half_angle, float range, ktr_vec2_t target,
                        float target_radius);
int ktr_sensory_smells(int scent_flag, ktr_vec2_t position, ktr_vec2_t target, float range);
int ktr_sensory_hears(const ktr_sound_event_t* event, int tile, ktr_vec2_t position);

// One chase step toward goal; 1 when the zombie moved.
int ktr_zombie_step_toward(ktr_zombie_t* zombie, ktr_is_solid_fn is_solid, const void* context, int tile,
                ktr_vec2_t goal, float dt);

// 2 for a female zombie, 1 for a male one: a third of them are women.
inline uint8_t ktr_zombie_gender(const ktr_zombie_t* zombie) {
    return zombie && (zombie->header.handle & 0xFFFFu) % 3u == 1u ? 2 : 1;
}

// One step of every zombie of `zone`. out_bite_target: the last target bitten
// in this step (-1: none); out_bites[i] (optional, target_count entries,
// zeroed here) counts every bite target i took, and out_biters[i] is where the
// last of its biters stood.
void ktr_zombie_ai_tick(ktr_zombie_arena_t* zombies, ktr_npc_arena_t* npcs, int zone,
                        const ktr_zombie_target_t* targets, int target_count, ktr_rng_t* rng,
                        float dt, float night, ktr_is_solid_fn is_solid, const void* context,
                        ktr_sound_event_ring_t* sound_ring, int tile, int map_width,
                        int map_height, int* out_bite_target, uint8_t* out_bites = nullptr,
                        ktr_vec2_t* out_biters = nullptr);
