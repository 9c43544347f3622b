/*
 * Runs one step of zombie behaviour for a single zone, together with the senses and the
 * sound-event ring it reads. ktr_zombie_ai_tick first makes NPCs flee from nearby zombies. Then,
 * for each living zombie of the zone, it picks the nearest target and tests sight and smell,
 * falling back to heard sounds. It moves the zombie through idle, investigating, chasing and
 * attacking states, and reports bites through caller-owned outputs rather than applying them. The
 * sound ring is a fixed 64-slot queue that the caller fills and ages while the tick only reads it.
 * The movement helpers move a zombie only when a solid test is given and the tile under the next
 * point is open.
 */
#include "sim/zombie.h"

#include <algorithm>
#include <cmath>

#include "sim/combat.h"
#include "sim/npc.h"

namespace {

// Half-angle of pi/4, so the sight cone spans 90 degrees in all; kTargetRadius widens the target
// into a disc for the cone test.
constexpr float kSightHalfAngle = 0.7853982f;
constexpr float kTargetRadius = 6.0f;
// Squared distances with a gap between them: attacking starts within 12 px (144) but ends only
// beyond about 14.7 px (216), so a target on the edge does not flip the zombie between states
// every step.
constexpr float kChaseToAttack2 = 144.0f;
constexpr float kAttackToChase2 = 216.0f;
// Seconds: the first bite comes one second after closing in, then one every two; chase memory is
// how long a zombie keeps heading for last_seen without a fresh sighting.
constexpr float kFirstBite = 1.0f;
constexpr float kBiteInterval = 2.0f;
constexpr float kChaseMemory = 2.5f;
constexpr float kWanderInterval = 5.0f;
constexpr float kWanderStep = 48.0f;
constexpr float kWanderSpeed = 10.56f;
// Chase speed is four times the wander speed; investigating also moves at chase speed, through
// ktr_zombie_step_toward.
constexpr float kChaseSpeed = 42.24f;

// floor rather than truncation, so -0.5 with a tile of 16 lands in tile -1, not tile 0.
int tile_of(float v, int tile) { return static_cast<int>(std::floor(v / static_cast<float>(tile))); }

bool solid_at(ktr_is_solid_fn is_solid, const void* context, int tile, ktr_vec2_t p) {
    return is_solid(context, tile_of(p.x, tile), tile_of(p.y, tile)) != 0;
}

// For each NPC of the zone that is neither talking nor dead, finds the nearest living zombie of
// the zone strictly within 6 tiles and makes the NPC flee from it. It runs before any zombie
// moves, so it sees positions from the start of the step.
void panic_pass(ktr_zombie_arena_t* zombies, ktr_npc_arena_t* npcs, int zone, int tile) {
    const float radius = 6.0f * static_cast<float>(tile);
    ktr_npc_iter_t nit;
    ktr_npc_iter_init(&nit, npcs);
    while (ktr_npc_t* n = ktr_npc_iter_next(&nit)) {
        if (n->zone != zone || n->state == KTR_NPC_TALKING || n->state == KTR_NPC_DEAD) continue;
        const ktr_zombie_t* nearest = nullptr;
        float best = radius * radius;
        ktr_zombie_iter_t zit;
        ktr_zombie_iter_init(&zit, zombies);
        while (const ktr_zombie_t* z = ktr_zombie_iter_next(&zit)) {
            if (z->zone != zone || z->state == KTR_ZOMBIE_DEAD) continue;
            const float d2 = ktr_vec2_dist2(n->header.position, z->header.position);
            if (d2 < best) {
                best = d2;
                nearest = z;
            }
        }
        if (nearest) ktr_npc_set_fleeing(npcs, n->header.handle, nearest->header.position);
    }
}

void wander(ktr_zombie_t* z, ktr_rng_t* rng, float dt, ktr_is_solid_fn is_solid, const void* context,
            int tile, int map_width, int map_height) {
    z->state_timer -= dt;
    // A new goal is drawn when the 5 s timer runs out or the zombie is within 2 px of its goal.
    if (z->state_timer <= 0.0f || ktr_vec2_dist2(z->header.position, z->goal) <= 4.0f) {
        float x = 0.0f, y = 0.0f;
        // Without an rng the offset stays zero, so the goal is the current position, clamped, and
        // the zombie stands still.
        if (rng) {
            x = 2.0f * ktr_rng_next_unit(rng) - 1.0f;
            y = 2.0f * ktr_rng_next_unit(rng) - 1.0f;
        }
        const float len2 = x * x + y * y;
        // Only offsets outside the unit circle are scaled back to length 1; shorter ones keep
        // their length, so a goal lies at most kWanderStep away.
        if (len2 > 1.0f) {
            const float len = std::sqrt(len2);
            x /= len;
            y /= len;
        }
        z->state_timer = kWanderInterval;
        const float t = static_cast<float>(tile);
        // Goals stay one tile inside the map edge; the max with t keeps the range non-empty on a
        // one-tile map, where it shrinks to [t, t].
        const float max_x = std::max(t, static_cast<float>(map_width) * t - t);
        const float max_y = std::max(t, static_cast<float>(map_height) * t - t);
        z->goal.x = std::clamp(z->header.position.x + kWanderStep * x, t, max_x);
        z->goal.y = std::clamp(z->header.position.y + kWanderStep * y, t, max_y);
    }
    const float d2 = ktr_vec2_dist2(z->header.position, z->goal);
    if (d2 > 4.0f) {
        const float dist = std::sqrt(d2);
        // The step never overshoots the goal. A blocked next point, or no solid test, leaves
        // position and facing unchanged until the timer draws a new goal.
        const float step = std::min(dist, kWanderSpeed * dt);
        const float dx = (z->goal.x - z->header.position.x) / dist;
        const float dy = (z->goal.y - z->header.position.y) / dist;
        const ktr_vec2_t next{z->header.position.x + dx * step, z->header.position.y + dy * step};
        if (is_solid && !solid_at(is_solid, context, tile, next)) {
            z->header.position = next;
            z->facing = static_cast<uint8_t>(ktr_facing_from_vec(dx, dy));
        }
    }
    z->anim_clock += dt * 0.25f;
}

}  // namespace

void ktr_sound_event_ring_init(ktr_sound_event_ring_t* ring) {
    if (ring) *ring = ktr_sound_event_ring_t{};
}

// head and tail are free-running counters, and head - tail is the number kept even after they
// wrap. Because 2^32 is a multiple of 64, the slot index stays consistent across the wrap. A full
// ring refuses the event and returns 0 instead of overwriting the oldest.
int ktr_sound_event_publish(ktr_sound_event_ring_t* ring, uint64_t packed, ktr_vec2_t position) {
    if (!ring || ring->head - ring->tail >= KTR_SOUND_EVENT_CAPACITY) return 0;
    ktr_sound_event_t& e = ring->events[ring->head % KTR_SOUND_EVENT_CAPACITY];
    e.position = position;
    e.radius_tiles = static_cast<uint16_t>(packed & 0xFFFFu);
    e.kind = static_cast<uint16_t>((packed >> 16) & 0xFFFFu);
    e.tick = static_cast<uint32_t>(packed >> 32);
    ++ring->head;
    return 1;
}

uint32_t ktr_sound_event_count(const ktr_sound_event_ring_t* ring) {
    return ring ? ring->head - ring->tail : 0;
}

// i counts from the oldest kept event, which is index 0.
const ktr_sound_event_t* ktr_sound_event_at(const ktr_sound_event_ring_t* ring, uint32_t i) {
    if (!ring || i >= ring->head - ring->tail) return nullptr;
    return &ring->events[(ring->tail + i) % KTR_SOUND_EVENT_CAPACITY];
}

// Drops events from the oldest end while they are more than max_age ticks old. For example, with
// now 100 and max_age 20, tick 79 goes and tick 80 stays. It stops at the first event kept, so an
// older event behind it waits.
void ktr_sound_event_age(ktr_sound_event_ring_t* ring, uint32_t now_tick, uint32_t max_age) {
    if (!ring) return;
    while (ring->tail != ring->head) {
        const ktr_sound_event_t& e = ring->events[ring->tail % KTR_SOUND_EVENT_CAPACITY];
        // Events never come from the future; one that claims to is kept.
        if (now_tick < e.tick || now_tick - e.tick <= max_age) break;
        ++ring->tail;
    }
}

int ktr_sensory_can_see(ktr_is_solid_fn is_solid, const void* context, int tile, ktr_vec2_t eye,
                        float facing_angle, float half_angle, float range, ktr_vec2_t target,
                        float target_radius) {
    // The cone test runs first, so the raycast through tiles is paid only for targets inside the
    // cone.
    if (!ktr_combat_cone_hits(eye, facing_angle, half_angle, range, target, target_radius)) return 0;
    return ktr_raycast_segment_blocked(is_solid, context, tile, eye, target) ? 0 : 1;
}

int ktr_sensory_smells(int scent_flag, ktr_vec2_t position, ktr_vec2_t target, float range) {
    // A zero or negative range never smells, even with scent; scent raises 3 tiles to 4.5.
    if (range <= 0.0f) return 0;
    if (scent_flag) range *= 1.5f;
    return ktr_vec2_dist2(position, target) <= range * range ? 1 : 0;
}

int ktr_sensory_hears(const ktr_sound_event_t* event, int tile, ktr_vec2_t position) {
    if (!event) return 0;
    const float radius = static_cast<float>(event->radius_tiles) * static_cast<float>(tile);
    // A zero radius is never heard; a position exactly on the radius counts as heard.
    if (radius <= 0.0f) return 0;
    return ktr_vec2_dist2(position, event->position) <= radius * radius ? 1 : 0;
}

int ktr_zombie_step_toward(ktr_zombie_t* z, ktr_is_solid_fn is_solid, const void* context, int tile,
                ktr_vec2_t goal, float dt) {
    // Returns 0 without moving in three cases: within 1 px of the goal, with no solid test, or
    // when the next point's tile is solid. The step is capped at the remaining distance.
    if (!z || tile < 1) return 0;
    const float d2 = ktr_vec2_dist2(z->header.position, goal);
    if (d2 <= 1.0f) return 0;
    const float dist = std::sqrt(d2);
    const float step = std::min(kChaseSpeed * dt, dist);
    const float dx = (goal.x - z->header.position.x) / dist;
    const float dy = (goal.y - z->header.position.y) / dist;
    const ktr_vec2_t next{z->header.position.x + dx * step, z->header.position.y + dy * step};
    if (!is_solid || solid_at(is_solid, context, tile, next)) return 0;
    z->header.position = next;
    z->facing = static_cast<uint8_t>(ktr_facing_from_vec(dx, dy));
    z->anim_clock += dt;
    return 1;
}

void ktr_zombie_ai_tick(ktr_zombie_arena_t* zombies, ktr_npc_arena_t* npcs, int zone,
                        const ktr_zombie_target_t* targets, int target_count, ktr_rng_t* rng,
                        float dt, float night, ktr_is_solid_fn is_solid, const void* context,
                        ktr_sound_event_ring_t* sound_ring, int tile, int map_width,
                        int map_height, int* out_bite_target, uint8_t* out_bites, ktr_vec2_t* out_biters) {
    // Outputs are cleared before the argument checks, so even an early return reports no bites.
    if (out_bite_target) *out_bite_target = -1;
    if (out_bites)
        for (int i = 0; i < target_count; ++i) out_bites[i] = 0;
    if (!zombies || !targets || target_count < 1 || tile < 1) return;
    map_width = std::max(map_width, 1);
    map_height = std::max(map_height, 1);
    const float t = static_cast<float>(tile);
    // Sight grows with night: 6 tiles by day and 8 at night = 1, which is 96 px and 128 px with 16
    // px tiles.
    const float sight_range = (1.0f + night / 3.0f) * 6.0f * t;
    const float smell_range = 3.0f * t;

    if (npcs) panic_pass(zombies, npcs, zone, tile);

    ktr_zombie_iter_t it;
    ktr_zombie_iter_init(&it, zombies);
    while (ktr_zombie_t* z = ktr_zombie_iter_next(&it)) {
        if (z->state == KTR_ZOMBIE_DEAD || z->zone != zone) continue;
        // A zombie at zero health is marked dead here and does nothing more this step.
        if (z->header.health == 0) {
            z->state = KTR_ZOMBIE_DEAD;
            continue;
        }
        const ktr_vec2_t pos = z->header.position;

        // On a tie the lower index wins, because only a strictly closer target replaces it.
        int nearest = 0;
        float nearest_d2 = ktr_vec2_dist2(pos, targets[0].position);
        for (int i = 1; i < target_count; ++i) {
            const float d2 = ktr_vec2_dist2(pos, targets[i].position);
            if (d2 < nearest_d2) {
                nearest_d2 = d2;
                nearest = i;
            }
        }
        const ktr_zombie_target_t& near_t = targets[nearest];

        bool seen = ktr_sensory_can_see(is_solid, context, tile, pos, ktr_facing_to_radians(z->facing),
                                        kSightHalfAngle, sight_range, near_t.position, kTargetRadius) != 0;
        // Smell also needs a clear line, so a scent does not carry through walls.
        if (!seen && ktr_sensory_smells(near_t.scent, pos, near_t.position, smell_range) &&
            !ktr_raycast_segment_blocked(is_solid, context, tile, pos, near_t.position))
            seen = true;

        if (seen) {
            // A sighting restarts chase memory. The exception is a zombie already attacking within
            // its leave distance, which keeps attacking and keeps its bite timer.
            if (!(z->state == KTR_ZOMBIE_ATTACKING && nearest_d2 <= kAttackToChase2)) {
                z->state = KTR_ZOMBIE_CHASING;
                z->state_timer = kChaseMemory;
            }
            z->last_seen = near_t.position;
            z->target_index = static_cast<uint8_t>(std::min(nearest, 255));
        } else if (sound_ring && z->state != KTR_ZOMBIE_CHASING && z->state != KTR_ZOMBIE_ATTACKING) {
            const uint32_t n = ktr_sound_event_count(sound_ring);
            for (uint32_t i = 0; i < n; ++i) {
                const ktr_sound_event_t* e = ktr_sound_event_at(sound_ring, i);
                if (ktr_sensory_hears(e, tile, pos)) {
                    z->state = KTR_ZOMBIE_INVESTIGATING;
                    z->state_timer = 0.0f;
                    z->goal = e->position;
                }
            }
        }

        // target_index can be left over from a step with more targets, and then the nearest target
        // is used instead. A zombie that sees nothing keeps its earlier target rather than the
        // nearest.
        const int ti = z->target_index < target_count ? z->target_index : nearest;
        const ktr_vec2_t target = targets[ti].position;
        const float target_d2 = ktr_vec2_dist2(z->header.position, target);

        switch (z->state) {
        case KTR_ZOMBIE_IDLE:
            wander(z, rng, dt, is_solid, context, tile, map_width, map_height);
            break;
        case KTR_ZOMBIE_INVESTIGATING: {
            const int moved = ktr_zombie_step_toward(z, is_solid, context, tile, z->goal, dt);
            // Falls back to idle on arrival, or as soon as a step is blocked.
            if (!moved || ktr_vec2_dist2(z->header.position, z->goal) <= 1.0f) z->state = KTR_ZOMBIE_IDLE;
            break;
        }
        case KTR_ZOMBIE_CHASING:
            // Movement heads for last_seen, which changes only on a sighting, but this check uses
            // the target's current position.
            if (target_d2 <= kChaseToAttack2) {
                z->state = KTR_ZOMBIE_ATTACKING;
                z->attack_timer = kFirstBite;
            } else {
                ktr_zombie_step_toward(z, is_solid, context, tile, z->last_seen, dt);
                z->state_timer -= dt;
                if (z->state_timer <= 0.0f) {
                    z->state = KTR_ZOMBIE_INVESTIGATING;
                    z->goal = z->last_seen;
                }
            }
            break;
        case KTR_ZOMBIE_ATTACKING:
            if (target_d2 > kAttackToChase2) {
                z->state = KTR_ZOMBIE_CHASING;
                z->state_timer = kChaseMemory;
            } else {
                z->attack_timer -= dt;
                if (z->attack_timer <= 0.0f) {
                    // The interval restarts even when a wall blocks the bite, so a blocked zombie
                    // waits another 2 s before trying again.
                    z->attack_timer = kBiteInterval;
                    // Teeth do not go through a wall or a shut gate.
                    if (!ktr_raycast_segment_blocked(is_solid, context, tile, z->header.position, target)) {
                        // Later zombies in arena order overwrite out_bite_target and out_biters;
                        // out_bites stops at 255.
                        if (out_bite_target) *out_bite_target = ti;
                        if (out_bites && out_bites[ti] < 255) ++out_bites[ti];
                        if (out_biters) out_biters[ti] = z->header.position;
                    }
                }
                z->anim_clock += dt;
            }
            break;
        default:
            break;
        }
    }
}
