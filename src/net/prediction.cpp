#include "net/prediction.h"

#include "net/wire_command.h"
#include "sim/player.h"

#include <algorithm>
#include <cmath>

ktr_vec2_t ktr_prediction_move(const ktr_input_command_t& command, ktr_is_solid_fn is_solid, const void* map,
                               ktr_vec2_t from, float dt, float stamina) {
    return ktr_player_walk(from, KTR_PLAYER_WALK_SPEED, stamina, ktr_wire_command_to_world(command), dt, is_solid, map)
        .pos;
}

void ktr_prediction_init(ktr_prediction_t* pred) {
    if (pred) pred->count = 0;
}

ktr_vec2_t ktr_prediction_apply(ktr_prediction_t* pred, const ktr_input_command_t& command, ktr_is_solid_fn is_solid,
                                const void* map, ktr_vec2_t position, float dt, float stamina) {
    const ktr_vec2_t next = ktr_prediction_move(command, is_solid, map, position, dt, stamina);
    if (!pred) return next;
    if (pred->count == KTR_PREDICTION_CAPACITY) {
        std::move(pred->entries.begin() + 1, pred->entries.end(), pred->entries.begin());
        --pred->count;
    }
    pred->entries[pred->count++] = {command, next};
    return next;
}

void ktr_prediction_drop_acked(ktr_prediction_t* pred, uint32_t ack_tick) {
    if (!pred) return;
    uint32_t drop = 0;
    while (drop < pred->count && pred->entries[drop].command.tick <= ack_tick) ++drop;
    if (drop == 0) return;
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

void ktr_reconcile_apply(ktr_reconcile_t* rec, ktr_vec2_t* position, ktr_prediction_t* pred, uint32_t ack_tick,
                         ktr_is_solid_fn is_solid, const void* map, ktr_vec2_t server_position, float dt,
                         float stamina) {
    if (!rec || !position) return;
    ktr_prediction_drop_acked(pred, ack_tick);
    ktr_vec2_t replayed = server_position;
    for (uint32_t i = 0; i < ktr_prediction_count(pred); ++i)
        replayed = ktr_prediction_move(pred->entries[i].command, is_solid, map, replayed, dt, stamina);
    const float error = std::sqrt(ktr_vec2_dist2(replayed, *position));
    if (error > KTR_RECONCILE_SNAP_PX) {
        *position = replayed;
        rec->blending = 0;
    } else {
        rec->target = replayed;
        rec->blending = 1;
    }
}

void ktr_reconcile_step_blend(ktr_reconcile_t* rec, ktr_vec2_t* position) {
    if (!rec || !position || !rec->blending) return;
    const ktr_vec2_t d{rec->target.x - position->x, rec->target.y - position->y};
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
    rec->target = ktr_prediction_move(command, is_solid, map, rec->target, dt, stamina);
}
