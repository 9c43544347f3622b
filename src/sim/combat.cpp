/*
 * Resolves melee swings and firearm shots at once against the NPC and zombie pools, all through
 * ktr_combat_cone_hits, and takes damage off each body's one-byte health through
 * ktr_combat_apply_damage. A swing tests every live body in a short cone in front of the player. A
 * shot with spread tests a cone and also needs a wall-free line to each body. A shot without
 * spread casts one ray to the first wall and keeps the nearest body on it. Firearm state runs its
 * own timers: the caller ticks it each step, reloads when the tick reports a finished reload
 * timer, and a shot goes off only while cooldown and reload timer are both 0 and a round is
 * loaded.
 */
#include "sim/combat.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "sim/inventory.h"
#include "sim/items.h"
#include "sim/player.h"

namespace {
// Bearings are folded by a full turn so that a target just across the -pi/pi seam still counts as
// straight ahead.
constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 6.2831853f;
// Recoil is multiplied by exp(-dt / 0.4) each tick: a 0.1 s step keeps about 78 %, so 0.1 becomes
// about 0.078. Below 0.0001 it is set to 0, so it never lingers as a tiny nonzero value.
constexpr float kRecoilTau = 0.4f;
constexpr float kRecoilFloor = 0.0001f;

// Range, spread, cooldown, recoil and pellets by firearm kind. A spread above
// 0 fires a cone; pellets are carried for the effects and read by nobody here.
constexpr std::array<ktr_firearm_params_t, 4> k_params = {{
    {0.0f, 0.0f, 0.0f, 0.0f, 0},     // none
    {192.0f, 0.0f, 0.3f, 0.05f, 1},  // pistol
    {96.0f, 0.1f, 0.8f, 0.1f, 6},    // shotgun
    {480.0f, 0.0f, 1.2f, 0.02f, 1},  // rifle
}};

// A killed NPC falls to the ground; what it carried lies beside it.
void drop_npc_item(const ktr_npc_t& n, ktr_item_entity_arena_t* ground_items) {
    // Without a ground arena no item is dropped, but the NPC is still dead.
    if (!ground_items) return;
    // A drop id that ktr_item_lookup does not know falls back to cloth, so a killed NPC always
    // asks for one unit of something at its position.
    const uint16_t item = ktr_item_lookup(n.drop_item) ? n.drop_item : uint16_t{KTR_ITEM_ID_CLOTH};
    ktr_item_entity_spawn(ground_items, item, 1, n.header.position);
}

// Damages one NPC; 1 when the blow killed it (it is then dead).
int hurt_npc(ktr_npc_t* n, int damage) {
    // Only the killing blow changes state. A hit that leaves health above 0, or one that lands on
    // a body already at 0, returns 0 and keeps the NPC's state.
    if (!ktr_combat_apply_damage(&n->header.health, damage)) return 0;
    n->state = KTR_NPC_DEAD;
    return 1;
}

void hurt_zombie(ktr_zombie_t* z, int damage) {
    if (ktr_combat_apply_damage(&z->header.health, damage)) z->state = KTR_ZOMBIE_DEAD;
}

}  // namespace

int ktr_combat_cone_hits(ktr_vec2_t apex, float facing_angle, float half_angle, float range,
                         ktr_vec2_t target, float target_radius) {
    // A zero or negative range or half angle hits nothing, and that covers the all-zero row of
    // firearm kind 0.
    if (range <= 0.0f || half_angle <= 0.0f) return 0;
    const float dx = target.x - apex.x, dy = target.y - apex.y;
    const float d2 = dx * dx + dy * dy;
    // The body's radius extends the reach, so a body whose centre is 30 px away is still inside
    // the 24 px swing with its 6 px radius.
    const float reach = range + std::max(target_radius, 0.0f);
    if (d2 > reach * reach) return 0;
    // A target on the apex has no defined bearing, so it counts as hit whatever the facing.
    if (d2 < 1e-6f) return 1;
    float diff = std::atan2(dy, dx) - facing_angle;
    // A non-finite facing or position gives no hit instead of a comparison against NaN.
    if (!std::isfinite(diff)) return 0;
    diff = std::remainder(diff, kTwoPi);  // into [-pi, pi]
    if (diff > kPi) diff -= kTwoPi;
    if (diff < -kPi) diff += kTwoPi;
    // The cone widens by the angle the body's radius subtends at its distance. Example: with the
    // swing's 30 degree half angle, a body 20 px away and 40 degrees off gives atan2(6, 20), about
    // 16.7 degrees, so the limit is about 46.7 degrees and the body is hit.
    const float widen = target_radius > 0.0f ? std::atan2(target_radius, std::sqrt(d2)) : 0.0f;
    return std::fabs(diff) <= half_angle + widen ? 1 : 0;
}

int ktr_combat_apply_damage(uint8_t* health, int amount) {
    // Null health, a body already at 0, and an amount of zero or less change nothing and report no
    // kill.
    if (!health || *health == 0 || amount <= 0) return 0;
    // The health is clamped rather than subtracted, so the byte can't wrap. Health 25 hit for 30
    // becomes 0 and counts as a kill; hit for 10 it becomes 15 and does not.
    if (amount >= *health) {
        *health = 0;
        return 1;
    }
    *health = static_cast<uint8_t>(*health - amount);
    return 0;
}

int ktr_sim_combat_player_attack(ktr_player_t* player, ktr_npc_arena_t* npcs, ktr_zombie_arena_t* zombies,
                                 ktr_item_entity_arena_t* ground_items) {
    // The NPC arena is required, while zombies and ground items are optional. A running cooldown
    // refuses the swing without touching anything.
    if (!player || !npcs || player->attack_cooldown > 0.0f) return 0;

    // Only a melee item with nonzero damage replaces the default, so a held firearm or any other
    // item swings for 10.
    int damage = KTR_MELEE_DEFAULT_DAMAGE;
    if (const ktr_item_def_t* held = ktr_item_lookup(player->equipped))
        if (held->category == KTR_ITEM_MELEE && held->melee_damage != 0) damage = held->melee_damage;

    const float angle = ktr_facing_to_radians(player->facing);
    const ktr_vec2_t apex = player->pos;
    int hits = 0;

    ktr_npc_iter_t nit;
    ktr_npc_iter_init(&nit, npcs);
    while (ktr_npc_t* n = ktr_npc_iter_next(&nit)) {
        if (n->state == KTR_NPC_DEAD) continue;
        if (!ktr_combat_cone_hits(apex, angle, KTR_MELEE_HALF_ANGLE, KTR_MELEE_RANGE, n->header.position,
                                  KTR_BODY_RADIUS))
            continue;
        ++hits;
        if (hurt_npc(n, damage)) {
            // Only an NPC that this very blow killed marks the player or drops an item. Its corpse
            // is skipped by the dead check on later swings, so it can't drop twice.
            if (n->named) player->marked = 1;
            drop_npc_item(*n, ground_items);
        }
    }
    if (zombies) {
        ktr_zombie_iter_t zit;
        ktr_zombie_iter_init(&zit, zombies);
        while (ktr_zombie_t* z = ktr_zombie_iter_next(&zit)) {
            if (z->state == KTR_ZOMBIE_DEAD) continue;
            if (!ktr_combat_cone_hits(apex, angle, KTR_MELEE_HALF_ANGLE, KTR_MELEE_RANGE, z->header.position,
                                      KTR_BODY_RADIUS))
                continue;
            ++hits;
            hurt_zombie(z, damage);
        }
    }

    // The cooldown and the animation start even when nothing was hit, so a miss costs as much time
    // as a hit.
    player->attack_cooldown = KTR_ATTACK_COOLDOWN;
    player->anim_state = KTR_ANIM_ATTACKING;
    player->anim_time = 0.0f;
    return hits;
}

const ktr_firearm_params_t* ktr_firearm_params_get(uint8_t kind) {
    // Kinds 0 to 3 index the table directly; any larger kind yields null, which both callers here
    // treat as no usable firearm.
    return kind < k_params.size() ? &k_params[kind] : nullptr;
}

void ktr_firearm_init_from_def(ktr_firearm_t* f, const ktr_item_def_t* def) {
    if (!f) return;
    // A definition whose kind has no parameter row counts as not a firearm, so the state never
    // holds a kind that the fire function could not look up.
    if (!def || def->category != KTR_ITEM_FIREARM || !ktr_firearm_params_get(def->firearm_kind)) {
        *f = ktr_firearm_t{};
        return;
    }
    f->kind = def->firearm_kind;
    f->damage = def->firearm_damage;
    f->rounds = def->magazine;
    f->capacity = def->magazine;
    f->ammo_id = def->ammo_id;
    f->cooldown = 0.0f;
    f->recoil = 0.0f;
}

int ktr_firearm_tick(ktr_firearm_t* f, float dt) {
    // A zero, negative or NaN dt leaves every timer as it is.
    if (!f || !(dt > 0.0f)) return 0;
    f->cooldown = std::max(0.0f, f->cooldown - dt);
    f->recoil *= std::exp(-dt / kRecoilTau);
    if (f->recoil < kRecoilFloor) f->recoil = 0.0f;
    if (f->reload_timer > 0.0f) {
        f->reload_timer = std::max(0.0f, f->reload_timer - dt);
        // This returns 1 only in the step the timer reaches 0. In later steps the timer is already
        // 0, so the branch is skipped and the reload is reported once.
        return f->reload_timer == 0.0f ? 1 : 0;
    }
    return 0;
}

int ktr_firearm_reload(ktr_firearm_t* f, ktr_inv_t* inventory) {
    // A full magazine, a null pack or an ammo id of 0 loads nothing and reports that no stack was
    // found.
    if (!f || !inventory || f->rounds >= f->capacity || f->ammo_id == 0) return 0;
    int found = 0;
    int column = 0, row = 0;
    // Each pass either empties one stack or fills the magazine. Example: capacity 6 holding 2,
    // with stacks of 3 then 5. The first pass removes the whole 3 stack (rounds 5); the second
    // splits 1 off the 5 stack (rounds 6), and the loop ends.
    while (f->rounds < f->capacity && ktr_inv_find_stack(inventory, f->ammo_id, &column, &row)) {
        found = 1;
        const size_t anchor = static_cast<size_t>(row * inventory->width + column);
        const int in_stack = inventory->counts[anchor];
        const int wanted = f->capacity - f->rounds;
        const int moved = std::min(in_stack, wanted);
        // A whole stack is removed from its cell, while part of a stack is split off and the rest
        // stays where it is.
        const int taken = moved < in_stack
                              ? ktr_inv_split_anchor(inventory, column, row, static_cast<uint16_t>(moved), nullptr)
                              : ktr_inv_remove_at(inventory, column, row, nullptr, nullptr);
        if (!taken) break;  // never load rounds the grid did not give up
        f->rounds = static_cast<uint8_t>(f->rounds + moved);
    }
    return found;
}

int ktr_firearm_fire(ktr_firearm_t* f, ktr_npc_arena_t* npcs, ktr_zombie_arena_t* zombies,
                     ktr_sound_event_ring_t* sound_ring, ktr_is_solid_fn is_solid, const void* context,
                     ktr_vec2_t origin, float angle, int tile, uint32_t tick, ktr_shot_trace_t* out_trace) {
    // The trace is reset before any check, so a refused shot still leaves a zero-hit trace that
    // starts and ends at origin.
    if (out_trace) {
        out_trace->hit_count = 0;
        out_trace->start = origin;
        out_trace->end = origin;
        out_trace->named_kills = 0;
    }
    if (!f || f->kind == KTR_FIREARM_NONE || f->cooldown > 0.0f || f->reload_timer > 0.0f || f->rounds == 0)
        return 0;
    const ktr_firearm_params_t* params = ktr_firearm_params_get(f->kind);
    // A tile below 1 refuses the shot, still before any round is spent.
    if (!params || tile < 1) return 0;

    // From here the shot is committed: one round is spent, the kind's cooldown starts, and its
    // recoil is added to whatever has not decayed yet.
    --f->rounds;
    f->cooldown = params->cooldown;
    f->recoil += params->recoil;

    uint32_t hits = 0, named_kills = 0;
    ktr_vec2_t end = origin;

    if (params->spread > 0.0f) {
        // A cone: everything inside it with a clear line takes the blast.
        auto in_blast = [&](ktr_vec2_t p) {
            return ktr_combat_cone_hits(origin, angle, params->spread, params->range, p, KTR_BODY_RADIUS) &&
                   !ktr_raycast_segment_blocked(is_solid, context, tile, origin, p);
        };
        if (npcs) {
            ktr_npc_iter_t nit;
            ktr_npc_iter_init(&nit, npcs);
            while (ktr_npc_t* n = ktr_npc_iter_next(&nit)) {
                // Every live body in the blast takes full damage; there is no falloff with
                // distance and no limit on how many are hit.
                if (n->state == KTR_NPC_DEAD || !in_blast(n->header.position)) continue;
                ++hits;
                // end follows the last body hit in iteration order, with zombies after NPCs. It is
                // not the nearest or the farthest body.
                end = n->header.position;
                if (hurt_npc(n, f->damage) && n->named) ++named_kills;
            }
        }
        if (zombies) {
            ktr_zombie_iter_t zit;
            ktr_zombie_iter_init(&zit, zombies);
            while (ktr_zombie_t* z = ktr_zombie_iter_next(&zit)) {
                if (z->state == KTR_ZOMBIE_DEAD || !in_blast(z->header.position)) continue;
                ++hits;
                end = z->header.position;
                hurt_zombie(z, f->damage);
            }
        }
    } else {
        // A ray: the nearest body before the first wall.
        const ktr_vec2_t dir{std::cos(angle), std::sin(angle)};
        ktr_vec2_t wall{};
        // The reach is cut at the first solid tile, so a body behind a wall lies beyond reach and
        // can't be hit.
        const bool walled =
            ktr_raycast_first_solid(is_solid, context, tile, &wall, origin, dir, params->range) != 0;
        const float reach = walled ? std::sqrt(ktr_vec2_dist2(origin, wall)) : params->range;
        float best = reach;
        ktr_npc_t* npc_hit = nullptr;
        ktr_zombie_t* zombie_hit = nullptr;
        // A 0.05 rad cone stands in for the ray, so a body is on the line when its disc comes that
        // close to it; -1 marks a miss.
        auto on_line = [&](ktr_vec2_t p) {
            if (!ktr_combat_cone_hits(origin, angle, KTR_FIREARM_RAY_HALF_ANGLE, reach, p, KTR_BODY_RADIUS))
                return -1.0f;
            return std::sqrt(ktr_vec2_dist2(origin, p));
        };
        if (npcs) {
            ktr_npc_iter_t nit;
            ktr_npc_iter_init(&nit, npcs);
            while (ktr_npc_t* n = ktr_npc_iter_next(&nit)) {
                if (n->state == KTR_NPC_DEAD) continue;
                const float d = on_line(n->header.position);
                if (d >= 0.0f && d < best) {
                    best = d;
                    npc_hit = n;
                }
            }
        }
        if (zombies) {
            ktr_zombie_iter_t zit;
            ktr_zombie_iter_init(&zit, zombies);
            while (ktr_zombie_t* z = ktr_zombie_iter_next(&zit)) {
                if (z->state == KTR_ZOMBIE_DEAD) continue;
                const float d = on_line(z->header.position);
                if (d >= 0.0f && d < best) {
                    best = d;
                    zombie_hit = z;
                }
            }
        }
        // A zombie is recorded only when it is nearer than every NPC seen before it, so preferring
        // it still takes the nearest body. Only that one body is hurt.
        if (zombie_hit) {
            hits = 1;
            end = zombie_hit->header.position;
            hurt_zombie(zombie_hit, f->damage);
        } else if (npc_hit) {
            hits = 1;
            end = npc_hit->header.position;
            if (hurt_npc(npc_hit, f->damage) && npc_hit->named) ++named_kills;
        } else if (walled) {
            end = wall;
        } else {
            end = {origin.x + dir.x * params->range, origin.y + dir.y * params->range};
        }
    }

    // The noise goes out for every round fired, hit or miss, once the damage is done.
    if (sound_ring)
        ktr_sound_event_publish(sound_ring, ktr_sound_event_pack(KTR_GUNSHOT_RADIUS_TILES, KTR_SOUND_GUNSHOT, tick),
                                origin);
    if (out_trace) {
        out_trace->hit_count = hits;
        out_trace->end = end;
        out_trace->named_kills = named_kills;
    }
    return static_cast<int>(hits);
}
