// Prediction and reconciliation of the own player in multiplayer. Each input
// command moves the player at once, exactly as the server will move it (the
// world's own walk, and the world's own stamina carried from command to
// command), and is remembered with the position it gave. A snapshot says
// where the server has the player after its newest acknowledged command:
// when the prediction for that command agrees with it to the wire's whole
// pixel (and its stamina to the wire's whole point), nothing is corrected.
// Otherwise the commands it has not yet acknowledged are replayed from
// there: a result far from where the player stands (more than 16 px) is
// snapped to, a near one is blended towards a quarter of the way each frame.
#pragma once

#include <array>
#include <cstdint>

#include "net/msg_play.h"
#include "sim/move.h"
#include "sim/vec2.h"

inline constexpr uint32_t KTR_PREDICTION_CAPACITY = 64;  // 3.2 s of commands
inline constexpr float KTR_PREDICTION_STEP_S = 0.05f;    // one command
inline constexpr float KTR_RECONCILE_SNAP_PX = 16.0f;
inline constexpr float KTR_RECONCILE_BLEND = 0.25f;
inline constexpr float KTR_RECONCILE_STOP2 = 0.0625f;  // 0.25 px

struct ktr_prediction_entry_t {
    ktr_input_command_t command;
    ktr_vec2_t position;  // after the command
    float stamina;        // after the command
};

struct ktr_prediction_t {
    std::array<ktr_prediction_entry_t, KTR_PREDICTION_CAPACITY> entries;  // oldest first
    uint32_t count;
    float stamina;          // after the newest command
    int32_t stamina_known;  // 0 until the first command (or a correction) sets it
    ktr_prediction_entry_t acked;  // the newest command the server has acknowledged
    int32_t acked_known;
};

struct ktr_reconcile_t {
    ktr_vec2_t target;
    int32_t blending;  // 0 or 1
};

// What a snapshot did to the shown position.
enum ktr_reconcile_result : int {
    KTR_RECONCILE_AGREED = 0,    // the prediction was right: nothing changed
    KTR_RECONCILE_BLENDING = 1,  // a correction under 16 px, blended in
    KTR_RECONCILE_SNAPPED = 2,   // a correction beyond 16 px, taken at once
};

// One command's movement from `from`: the world's own walk of a player
// (ktr_player_walk) at the walking speed, with `stamina` deciding a sprint,
// for the command as the server's world reads it (ktr_wire_command_to_world).
ktr_vec2_t ktr_prediction_move(const ktr_input_command_t& command, ktr_is_solid_fn is_solid, const void* map,
                               ktr_vec2_t from, float dt, float stamina);

void ktr_prediction_init(ktr_prediction_t* pred);
// Moves for the command, remembers it (the oldest goes when 64 are kept),
// and returns the new position. The sprint is decided by the prediction's
// own stamina, stepped by the world's rule after every command; `stamina`
// (the server's last word) stands in until the prediction has its own.
ktr_vec2_t ktr_prediction_apply(ktr_prediction_t* pred, const ktr_input_command_t& command, ktr_is_solid_fn is_solid,
                                const void* map, ktr_vec2_t position, float dt, float stamina = 0.0f);
// Forgets the leading commands with a tick at or below ack_tick (the newest
// of them is kept as the acknowledged one).
void ktr_prediction_drop_acked(ktr_prediction_t* pred, uint32_t ack_tick);
uint32_t ktr_prediction_count(const ktr_prediction_t* pred);
const ktr_prediction_entry_t* ktr_prediction_at(const ktr_prediction_t* pred, uint32_t i);

void ktr_reconcile_init(ktr_reconcile_t* rec);
// A snapshot's own record: the server's position and stamina after the
// command `ack_tick`. Agreement leaves everything as it is; otherwise the
// unacknowledged commands are replayed from the server's word (their
// remembered positions with them), and *position snaps there (beyond 16 px)
// or starts blending towards it. Returns a ktr_reconcile_result.
int ktr_reconcile_apply(ktr_reconcile_t* rec, ktr_vec2_t* position, ktr_prediction_t* pred, uint32_t ack_tick,
                        ktr_is_solid_fn is_solid, const void* map, ktr_vec2_t server_position, float dt,
                        float stamina = 0.0f);
// Once a frame: a quarter of the way to the target, landing on it within 0.25 px.
void ktr_reconcile_step_blend(ktr_reconcile_t* rec, ktr_vec2_t* position);
// A new command while a blend is under way moves its target by the same
// command: otherwise the blend would pull the player back to where the last
// snapshot had it, and the walk would stutter between snapshots.
void ktr_reconcile_follow_command(ktr_reconcile_t* rec, const ktr_input_command_t& command, ktr_is_solid_fn is_solid,
                                  const void* map, float dt, float stamina);
