// What the multiplayer client's own files share and nobody else calls: the
// session (mp_session), joining (mp_join), the lobby (mp_lobby), the step
// (mp_step), the presses (mp_interact), the panels (mp_panels), the input
// commands (mp_commands), the local scenes (mp_scenes), open water and the
// results (mp_rescue), the endings (mp_endings).
#pragma once

#include <cstdint>
#include <span>

#include "sim/command.h"
#include "sim/world.h"

inline constexpr float kAimScale = 10430.21875f;  // 65535 / 2 pi, as the wire's aim

extern uint8_t s_pending_btn_press;  // attack presses not yet in a command
extern float s_aim_angle;            // the last mouse aim, radians
extern float s_outro_heartbeat_s;
extern float s_sea_heartbeat_s;

// ---- the session (mp_session.cpp) ----------------------------------------------

// The local player, or null.
ktr_world_player_t* ktr_mp_me();
// The connection is over (idle or failed).
bool ktr_mp_gone(int32_t state);
// A message of the pack or a trade: the first `encoded` bytes of `body`
// (nothing when the encoder failed, -1).
int ktr_mp_send_inv(uint8_t type, std::span<const uint8_t> body, int encoded);
int ktr_mp_send_inv_use(uint8_t column, uint8_t row, uint8_t mode);

// ---- joining and the lobby (mp_join.cpp, mp_lobby.cpp) ------------------------

// Solo mode, the title, and the notice on it (null: none).
void ktr_mp_back_to_title(const char* notice);
// The local world for a new stretch of play (see mp_lobby.cpp).
void ktr_mp_set_up_world(int zone, const ktr_vec2_t* spawn, bool bales_burned, uint32_t self_id,
                         int infection_stage, uint32_t days);

// ---- the step's parts ------------------------------------------------------------------

// The presses of this step (mp_interact.cpp).
bool ktr_mp_firearm_in_hand(const ktr_player_t& body);
void ktr_mp_gameplay_actions(ktr_world_player_t* p, const ktr_player_command_t& cmd);
// The panels over the game (mp_panels.cpp).
void ktr_mp_tick_panels(ktr_world_player_t* p, float dt);
// The input commands of this step, and a quiet screen's keep-alive (mp_commands.cpp).
void ktr_mp_input_commands(ktr_world_player_t* p, const ktr_player_command_t& keys, float dt);
void ktr_mp_send_keepalive(float* timer, float dt, uint16_t aim);
// The burn and the shove-off in the local world (mp_scenes.cpp).
void ktr_mp_tick_burn(float dt);
void ktr_mp_tick_shove_off(ktr_world_player_t* p, float dt);
