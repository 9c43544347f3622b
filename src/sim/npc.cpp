/*
 * Runs the per-step behaviour of NPCs. ktr_npc_ai_tick walks the arena and sends each NPC of one
 * zone to the idle, walk or flee helper that matches its state. ktr_npc_guard_attack_tick moves
 * pursuing guards and counts their strikes. Every move tests the next point with solid_at, and a
 * blocked point either ends the move or leaves the NPC standing. The AI tick only counts a
 * pursuing guard's cooldown down and the guard tick only resets it after a strike, so both must
 * run each step for a guard to strike again. The shared generator is drawn in arena order, so
 * results depend on that order.
 */
#include "sim/npc.h"

#include <algorithm>
#include <cmath>

namespace {

// Tiles are found by truncation, as everywhere goals are tested.
bool solid_at(ktr_is_solid_fn is_solid, const void* context, int tile, ktr_vec2_t p) {
    const float t = static_cast<float>(tile);
    // A pixel point becomes a tile by dividing by the tile size and truncating; with tile 16, x =
    // 40 gives 2.5, so column 2.
    const float qx = p.x / t, qy = p.y / t;
    // A point off any sane map is as good as a wall.
    if (!(qx > -1e9f && qx < 1e9f && qy > -1e9f && qy < 1e9f)) return true;
    return is_solid(context, static_cast<int>(qx), static_cast<int>(qy)) != 0;
}

// Waits 1 s plus twice one draw before the next wander attempt; a draw of 0.5 gives 2 s.
void go_idle(ktr_npc_t* n, ktr_rng_t* rng) {
    n->state = KTR_NPC_IDLE;
    n->state_timer = 1.0f + 2.0f * ktr_rng_next_unit(rng);
}

void face_along(ktr_npc_t* n, float dx, float dy) { n->facing = static_cast<uint8_t>(ktr_facing_from_vec(dx, dy)); }

// Counts the idle wait down; once it runs out, tries up to KTR_NPC_WANDER_ATTEMPTS goals around
// home and walks to the first one on open ground, else waits KTR_NPC_BLOCKED_WAIT and tries again.
void think_idle(ktr_npc_t* n, ktr_rng_t* rng, ktr_is_solid_fn is_solid, const void* context, int tile, float dt,
                int map_width, int map_height) {
    n->state_timer -= dt;
    if (n->state_timer > 0.0f) return;
    const float t = static_cast<float>(tile);
    const float radius = KTR_NPC_WANDER_TILES * t;
    // Goals stay one tile inside the map edge; the max keeps the upper bound at least t so
    // std::clamp never gets hi below lo, e.g. a map 1 tile wide with tile 16 gives the range
    // 16..16.
    const float max_x = std::max(t, static_cast<float>(map_width) * t - t);
    const float max_y = std::max(t, static_cast<float>(map_height) * t - t);
    for (int attempt = 0; attempt < KTR_NPC_WANDER_ATTEMPTS; ++attempt) {
        // A point in the unit square; one outside the unit circle is pulled onto it, so with tile
        // 16 the offset never exceeds 96 px.
        float x = 2.0f * ktr_rng_next_unit(rng) - 1.0f;
        float y = 2.0f * ktr_rng_next_unit(rng) - 1.0f;
        const float len2 = x * x + y * y;
        if (len2 > 1.0f) {
            const float len = std::sqrt(len2);
            x /= len;
            y /= len;
        }
        const ktr_vec2_t goal{std::clamp(n->home.x + radius * x, t, max_x),
                              std::clamp(n->home.y + radius * y, t, max_y)};
        // Without is_solid no goal is accepted, but the draws above are still made.
        if (is_solid && !solid_at(is_solid, context, tile, goal)) {
            n->state = KTR_NPC_WALKING;
            n->state_timer = KTR_NPC_WALK_LIMIT;
            n->goal = goal;
            return;
        }
    }
    n->state_timer = KTR_NPC_BLOCKED_WAIT;
}

// Moves toward the goal at walk speed; arriving within 4 px, a solid next point, the walk time
// limit running out or a null is_solid each end in go_idle.
void walk(ktr_npc_t* n, ktr_rng_t* rng, ktr_is_solid_fn is_solid, const void* context, int tile, float dt) {
    const float d2 = ktr_vec2_dist2(n->header.position, n->goal);
    if (d2 <= KTR_NPC_ARRIVED2 || !is_solid) {
        go_idle(n, rng);
        return;
    }
    const float dist = std::sqrt(d2);
    // Capped at the remaining distance so the NPC never overshoots; at dt 1/60 a step is about
    // 0.53 px. dist is above 4 here, so it is never zero below.
    const float step = std::min(dist, KTR_NPC_WALK_SPEED * dt);
    const float dx = (n->goal.x - n->header.position.x) / dist;
    const float dy = (n->goal.y - n->header.position.y) / dist;
    const ktr_vec2_t next{n->header.position.x + dx * step, n->header.position.y + dy * step};
    // A blocked step drops the goal rather than sliding along the wall.
    if (solid_at(is_solid, context, tile, next)) {
        go_idle(n, rng);
        return;
    }
    n->header.position = next;
    face_along(n, dx, dy);
    n->state_timer -= dt;
    n->anim_clock += dt;
    if (n->state_timer <= 0.0f) go_idle(n, rng);
}

// Runs straight away from the threat until the flee time runs out or the NPC is within 1 px of it,
// which also keeps dist from being zero.
void flee(ktr_npc_t* n, ktr_rng_t* rng, ktr_is_solid_fn is_solid, const void* context, int tile, float dt) {
    // The timer falls before any test, so fleeing ends on time even when the NPC is stuck or
    // is_solid is null.
    n->state_timer -= dt;
    const float d2 = ktr_vec2_dist2(n->header.position, n->threat);
    if (n->state_timer <= 0.0f || d2 <= 1.0f) {
        go_idle(n, rng);
        return;
    }
    if (!is_solid) return;
    const float dist = std::sqrt(d2);
    const float dx = (n->header.position.x - n->threat.x) / dist;
    const float dy = (n->header.position.y - n->threat.y) / dist;
    const float step = KTR_NPC_FLEE_SPEED * dt;
    const ktr_vec2_t next{n->header.position.x + dx * step, n->header.position.y + dy * step};
    // A blocked step leaves the NPC in place but still fleeing; it tries again next step.
    if (solid_at(is_solid, context, tile, next)) return;
    n->header.position = next;
    face_along(n, dx, dy);
    n->anim_clock += dt;
}

bool eligible(const ktr_npc_guard_player_t& p) { return p.alive != 0 && p.targetable != 0; }

}  // namespace

void ktr_npc_ai_tick(ktr_npc_arena_t* npcs, int zone, ktr_rng_t* rng, ktr_is_solid_fn is_solid,
                     const void* context, int tile, float dt, int map_width, int map_height) {
    if (!npcs || !rng || tile < 1 || !(dt >= 0.0f) || !std::isfinite(dt)) return;
    ktr_npc_iter_t it;
    ktr_npc_iter_init(&it, npcs);
    while (ktr_npc_t* n = ktr_npc_iter_next(&it)) {
        if (n->zone != zone) continue;
        switch (n->state) {
        case KTR_NPC_IDLE:
            think_idle(n, rng, is_solid, context, tile, dt, map_width, map_height);
            break;
        case KTR_NPC_WALKING:
            walk(n, rng, is_solid, context, tile, dt);
            break;
        case KTR_NPC_FLEEING:
            flee(n, rng, is_solid, context, tile, dt);
            break;
        // Pursuing guards are moved by ktr_npc_guard_attack_tick; here only their strike cooldown
        // falls, floored at 0, and their animation runs.
        case KTR_NPC_GUARD_PURSUIT:
            n->attack_cooldown = std::max(0.0f, n->attack_cooldown - dt);
            n->anim_clock += dt;
            break;
        default:  // talking, dead
            break;
        }
    }
}

// Talking overrides every state but dead, including fleeing and guard pursuit; turning talk off
// changes only an NPC that is talking.
ktr_npc_t* ktr_npc_set_talking(ktr_npc_arena_t* npcs, ktr_handle_t handle, int on) {
    ktr_npc_t* n = ktr_npc_get(npcs, handle);
    if (!n || n->state == KTR_NPC_DEAD) return n;
    if (on) {
        n->state = KTR_NPC_TALKING;
        n->state_timer = 0.0f;
    } else if (n->state == KTR_NPC_TALKING) {
        n->state = KTR_NPC_IDLE;
        n->state_timer = KTR_NPC_AFTER_TALK;
    }
    return n;
}

// Each call restarts the flee timer and replaces the threat, so repeated scares keep the NPC
// running.
ktr_npc_t* ktr_npc_set_fleeing(ktr_npc_arena_t* npcs, ktr_handle_t handle, ktr_vec2_t threat) {
    ktr_npc_t* n = ktr_npc_get(npcs, handle);
    if (!n) return nullptr;
    if (n->state == KTR_NPC_TALKING || n->state == KTR_NPC_DEAD || n->state == KTR_NPC_GUARD_PURSUIT)
        return n;
    n->state = KTR_NPC_FLEEING;
    n->threat = threat;
    n->state_timer = KTR_NPC_FLEE_SECONDS;
    return n;
}

int ktr_npc_guard_attack_tick(ktr_npc_arena_t* npcs, int zone, const ktr_npc_guard_player_t* players,
                              int player_count, ktr_is_solid_fn is_solid, const void* context, float aggro_range,
                              float dt, int tile, int hostile, uint32_t* out_hits) {
    if (!npcs) return 0;
    if (!players || player_count < 0) player_count = 0;
    // A non-positive or NaN aggro range gives 0, which stops any new pursuit from starting.
    const float aggro2 = aggro_range > 0.0f ? aggro_range * aggro_range : 0.0f;
    int strikes = 0;
    ktr_npc_iter_t it;
    ktr_npc_iter_init(&it, npcs);
    while (ktr_npc_t* n = ktr_npc_iter_next(&it)) {
        if (n->zone != zone || n->guard != 1 || n->state == KTR_NPC_DEAD) continue;
        const ktr_vec2_t pos = n->header.position;

        if (n->state == KTR_NPC_GUARD_PURSUIT) {
            int target = -1;
            // Starts at twice the aggro range, squared: aggro 100 gives 40000, a 200 px limit. The
            // strict test keeps the lower index on ties.
            float best = 4.0f * aggro2;
            for (int i = 0; i < player_count; ++i) {
                if (!eligible(players[i])) continue;
                const float d2 = ktr_vec2_dist2(pos, players[i].position);
                if (d2 < best) {
                    best = d2;
                    target = i;
                }
            }
            if (target < 0) {
                n->state = KTR_NPC_IDLE;
                n->state_timer = 1.0f;
                continue;
            }
            n->guard_target = players[target].position;
            if (best <= KTR_GUARD_REACH2) {
                // The cooldown is only reset here and counted down by ktr_npc_ai_tick. out_hits is
                // indexed by player, so it needs player_count entries.
                if (n->attack_cooldown <= 0.0f) {
                    n->attack_cooldown = KTR_GUARD_STRIKE_INTERVAL;
                    if (out_hits) ++out_hits[target];
                    ++strikes;
                }
                continue;
            }
            const float dist = std::sqrt(best);
            // Without is_solid, a valid tile or a finite positive dt the guard still tracks and
            // strikes but stands still.
            if (dist <= 0.001f || !is_solid || tile < 1 || !(dt > 0.0f) || !std::isfinite(dt)) continue;
            const float dx = (n->guard_target.x - pos.x) / dist;
            const float dy = (n->guard_target.y - pos.y) / dist;
            const float step = std::min(dist, KTR_GUARD_CHASE_SPEED * dt);
            const ktr_vec2_t next{pos.x + dx * step, pos.y + dy * step};
            if (solid_at(is_solid, context, tile, next)) continue;
            n->header.position = next;
            face_along(n, dx, dy);
            n->anim_clock += dt;
        } else if (hostile && n->state != KTR_NPC_TALKING && aggro2 > 0.0f) {
            for (int i = 0; i < player_count; ++i) {
                if (!eligible(players[i]) || ktr_vec2_dist2(pos, players[i].position) > aggro2) continue;
                n->state = KTR_NPC_GUARD_PURSUIT;
                n->attack_cooldown = 0.0f;
                n->guard_target = players[i].position;
                n->anim_clock = 0.0f;
                break;
            }
        }
    }
    return strikes;
}

// Output pointers are written only on a match; the names are string literals that last for the
// whole program.
int ktr_npc_named_lookup(uint16_t type_id, uint8_t* out_named, const char** out_name) {
    const char* name = type_id == 33 ? "Frank" : type_id == 15 ? "Stanley" : nullptr;
    if (!name) return 0;
    if (out_named) *out_named = 1;
    if (out_name) *out_name = name;
    return 1;
}
