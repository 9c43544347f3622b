/*
 * Keeps the client's predicted path of its own player as up to 64 command results and corrects it
 * from snapshots. ktr_prediction_apply steps each new command through step() and appends the
 * result. ktr_reconcile_apply drops the acknowledged entries, compares the newest of them with the
 * server at wire precision and, if they differ, replays the rest from the server's state,
 * overwriting the stored entries. Per frame, ktr_reconcile_step_blend moves the shown position,
 * and ktr_reconcile_follow_command shifts the blend target with each new command. The prediction's
 * own stamina and its acked entry carry state from one call to the next.
 */
#include "net/prediction.h"

#include <algorithm>
#include <cmath>

#include "net/wire_command.h"
#include "sim/hunger.h"
#include "sim/player.h"

namespace {

// One command from (from, stamina): the world's walk, then the world's
// stamina rule for what the walk was.
ktr_prediction_entry_t step(const ktr_input_command_t& command, ktr_is_solid_fn is_solid, const void* map,
                            ktr_vec2_t from, float dt, float stamina) {
    // The stamina passed in decides the sprint; the walk's moving and sprinting flags then step
    // the stamina by the world's rule.
    const ktr_player_walk_t walk =
        ktr_player_walk(from, KTR_PLAYER_WALK_SPEED, stamina, ktr_wire_command_to_world(command), dt, is_solid, map);
    return {command, walk.pos, ktr_sim_stamina_after(stamina, walk.moving, walk.sprinting, dt)};
}

// Whether a predicted state is what the wire said, to the wire's precision.
bool agrees(const ktr_prediction_entry_t& predicted, ktr_vec2_t server_position, float server_stamina) {
    // Positions are compared after wire rounding. Stamina is clamped to 0..100 and truncated, so
    // 55.9 and 55.1 agree (both 55), and -3 reads as 0.
    return ktr_wire_coord(predicted.position.x) == ktr_wire_coord(server_position.x) &&
           ktr_wire_coord(predicted.position.y) == ktr_wire_coord(server_position.y) &&
           static_cast<uint8_t>(std::clamp(predicted.stamina, 0.0f, 100.0f)) ==
               static_cast<uint8_t>(std::clamp(server_stamina, 0.0f, 100.0f));
}

}  // namespace

ktr_vec2_t ktr_prediction_move(const ktr_input_command_t& command, ktr_is_solid_fn is_solid, const void* map,
                               ktr_vec2_t from, float dt, float stamina) {
    // Discards the stamina result, so this path keeps no state.
    return step(command, is_solid, map, from, dt, stamina).position;
}

void ktr_prediction_init(ktr_prediction_t* pred) {
    // Zeroes count, stamina_known and acked_known.
    if (pred) *pred = ktr_prediction_t{};
}

ktr_vec2_t ktr_prediction_apply(ktr_prediction_t* pred, const ktr_input_command_t& command, ktr_is_solid_fn is_solid,
                                const void* map, ktr_vec2_t position, float dt, float stamina) {
    // With no prediction, the command still moves the player but is not remembered.
    if (!pred) return ktr_prediction_move(command, is_solid, map, position, dt, stamina);
    // Once the prediction has its own stamina, the caller's value is ignored, so a stale server
    // stamina cannot override the stepped one.
    const float own_stamina = pred->stamina_known ? pred->stamina : stamina;
    const ktr_prediction_entry_t next = step(command, is_solid, map, position, dt, own_stamina);
    // When full, shifts all entries down by one, dropping the oldest while keeping oldest-first
    // order.
    if (pred->count == KTR_PREDICTION_CAPACITY) {
        std::move(pred->entries.begin() + 1, pred->entries.end(), pred->entries.begin());
        --pred->count;
    }
    pred->entries[pred->count++] = next;
    pred->stamina = next.stamina;
    pred->stamina_known = 1;
    return next.position;
}

void ktr_prediction_drop_acked(ktr_prediction_t* pred, uint32_t ack_tick) {
    if (!pred) return;
    uint32_t drop = 0;
    while (drop < pred->count && pred->entries[drop].command.tick <= ack_tick) ++drop;
    // When nothing is acknowledged, the previous acked entry stays as it was.
    if (drop == 0) return;
    pred->acked = pred->entries[drop - 1];
    pred->acked_known = 1;
    std::move(pred->entries.begin() + drop, pred->entries.begin() + pred->count, pred->entries.begin());
    pred->count -= drop;
}

uint32_t ktr_prediction_count(const ktr_prediction_t* pred) { return pred ? pred->count : 0; }

const ktr_prediction_entry_t* ktr_prediction_at(const ktr_prediction_t* pred, uint32_t i) {
    return pred && i < pred->count ? &pred->entries[i] : nullptr;
}

void ktr_reconcile_init(ktr_reconcile_t* rec) {
    if (rec) *rec = ktr_reconcile_t{};
}

int ktr_reconcile_apply(ktr_reconcile_t* rec, ktr_vec2_t* position, ktr_prediction_t* pred, uint32_t ack_tick,
                        ktr_is_solid_fn is_solid, const void* map, ktr_vec2_t server_position, float dt,
                        float stamina) {
    // Returns without touching pred, so no acknowledged entries are dropped either.
    if (!rec || !position) return KTR_RECONCILE_AGREED;
    ktr_prediction_drop_acked(pred, ack_tick);
    // Needs the acked entry's tick to equal ack_tick exactly; an ack for a command that was never
    // kept, or was pushed out at capacity, goes to the replay.
    if (pred && pred->acked_known && pred->acked.command.tick == ack_tick &&
        agrees(pred->acked, server_position, stamina))
        return KTR_RECONCILE_AGREED;
    // The server's word, and every command it has not applied yet from there.
    ktr_prediction_entry_t at{};
    at.position = server_position;
    at.stamina = stamina;
    if (pred) {
        at.command.tick = ack_tick;
        // The server's state becomes the acked entry, with a zero command except its tick, so a
        // later snapshot for the same tick compares against it.
        pred->acked = at;
        pred->acked_known = 1;
        for (uint32_t i = 0; i < pred->count; ++i) {
            ktr_prediction_entry_t& e = pred->entries[i];
            // Each kept entry is re-stepped from the previous result, with the replayed stamina,
            // and overwritten in place.
            e = step(e.command, is_solid, map, at.position, dt, at.stamina);
            at = e;
        }
        pred->stamina = at.stamina;
        pred->stamina_known = 1;
    }
    // With no prediction, the target is the server's position itself.
    const ktr_vec2_t replayed = at.position;
    if (replayed.x == position->x && replayed.y == position->y) {
        // Where the player stands already (a first snapshot, say).
        rec->blending = 0;
        return KTR_RECONCILE_AGREED;
    }
    // Example: a replay at (100,100) with the player shown at (110,100) gives an error of 10,
    // which blends; at (120,100) it gives 20, which snaps.
    const float error = std::sqrt(ktr_vec2_dist2(replayed, *position));
    if (error > KTR_RECONCILE_SNAP_PX) {
        *position = replayed;
        rec->blending = 0;
        return KTR_RECONCILE_SNAPPED;
    }
    rec->target = replayed;
    rec->blending = 1;
    return KTR_RECONCILE_BLENDING;
}

void ktr_reconcile_step_blend(ktr_reconcile_t* rec, ktr_vec2_t* position) {
    if (!rec || !position || !rec->blending) return;
    const ktr_vec2_t d{rec->target.x - position->x, rec->target.y - position->y};
    // Example: with d = (8,0) each frame covers a quarter (2 px then 1.5 px, and so on), finishing
    // once the squared distance is at most 0.0625.
    if (d.x * d.x + d.y * d.y <= KTR_RECONCILE_STOP2) {
        *position = rec->target;
        rec->blending = 0;
        return;
    }
    position->x += KTR_RECONCILE_BLEND * d.x;
    position->y += KTR_RECONCILE_BLEND * d.y;
}

void ktr_reconcile_follow_command(ktr_reconcile_t* rec, const ktr_input_command_t& command, ktr_is_solid_fn is_solid,
                                  const void* map, float dt, float stamina) {
    if (!rec || !rec->blending) return;
    // The target moves with the stamina passed in, not the prediction's own.
    rec->target = ktr_prediction_move(command, is_solid, map, rec->target, dt, stamina);
}
