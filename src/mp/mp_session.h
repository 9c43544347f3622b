// Multiplayer in the client, from the join to the end of the game: the
// connection and the identity it proves (a player profile, made on first
// use), the lobby that waits for WELCOME, the multiplayer step (what the
// player does becomes input commands, 20 a second, sent as INPUT_FRAME every
// second step with the last four; INTERACT, INV_USE, INV_DROP, INV_MOVE and
// NPC_TRADE_EXEC for the actions and panels), open water and the results
// screen with their keep-alives, and the end of a game on a kick or a lost
// connection. The client does not run the world's rules: the local world
// record keeps the zone's map, doors and bales and the local player, whose
// position, health and needs come from the server's snapshots; everyone
// else lives in the remote tables (net/remote.h). What each server message
// does is mp_dispatch.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "net/msg_inventory.h"
#include "net/net_client.h"
#include "net/prediction.h"
#include "net/remote.h"
#include "net/trade_client.h"
#include "persist/profile.h"

inline constexpr float KTR_MP_COMMAND_SECONDS = 0.05f;   // one input command per server tick
inline constexpr float KTR_MP_INPUT_BACKLOG_MAX = 0.2f;  // input time kept after a step
inline constexpr int KTR_MP_COMMANDS_PER_STEP_MAX = 4;
inline constexpr float KTR_MP_KEEPALIVE_SECONDS = 0.5f;  // open water and the results screen
inline constexpr float KTR_MP_POST_GAME_SECONDS = 3.0f;
inline constexpr size_t KTR_MP_DRAIN_IN_GAME = 32;
inline constexpr size_t KTR_MP_DRAIN_QUIET = 16;  // open water, the results screen
inline constexpr float KTR_MP_TALK_REACH2 = 1024.0f;
inline constexpr float KTR_MP_PICKUP_ASK_REACH2 = 1536.0f;  // the server decides what is in reach
inline constexpr float KTR_MP_TRADE_REACH = 32.0f;  // E opens a trade with a player closer than this
inline constexpr uint8_t KTR_MP_GENDER_DEFAULT = 0;

// The connection, the identity it proves and the profile it belongs to;
// all three exist only while a multiplayer game is joining or running.
extern ktr_net_client_ptr g_net_client;
extern ktr_client_identity_t g_client_identity;
extern ktr_profile_t g_active_profile;
extern uint8_t g_active_profile_valid;

// Input commands.
extern uint32_t g_client_tick;  // number of the next command; 0 at every connection
extern float g_input_accum_s;
extern std::array<ktr_input_command_t, KTR_INPUT_FRAME_MAX> g_input_buf;  // newest last
extern int g_input_buf_count;
extern int g_send_frame;
extern uint32_t g_pending_talk_npc_eid;  // the NPC last asked to talk
extern uint32_t g_dialogue_npc_eid;      // the NPC of the open conversation
extern char g_player_display_name[KTR_NAME_MAX + 1];

// The own player moves at once for each of its commands; each snapshot's
// own record replays the commands the server has not yet applied from the
// server's position and blends (or snaps) the shown position there.
extern ktr_prediction_t g_prediction;
extern ktr_reconcile_t g_reconcile;

// Everyone else.
extern ktr_interp_t g_interp;
extern ktr_remote_npcs_t g_remote_npcs;
extern ktr_remote_zombies_t g_remote_zombies;
extern ktr_remote_items_t g_remote_items;
// A trade with another player, as the server last told it.
extern ktr_trade_client_t g_trade;

// What the server reported last, for the screens that show it.
extern ktr_msg_run_complete_t g_mp_results;
extern uint8_t g_mp_results_valid;
extern ktr_msg_stats_response_t g_mp_stats;
extern uint8_t g_mp_stats_valid;

// ---- joining ------------------------------------------------------------------

// The profile multiplayer plays as: --profile's name, else $USER, else
// "player"; null or "" restores that default.
void ktr_app_state_mp_set_profile_name(const char* name);
// Makes the profile of that name the active one with its identity loaded,
// creating both in the profiles directory when they do not exist yet. 0, or
// -1 with a line on standard error and a short reason in `why`.
int ktr_app_state_mp_use_default_profile(std::span<char> why);
// The clock the next connections run on (tests drive it by hand); null: the
// monotonic clock.
void ktr_app_state_mp_set_clock(ktr_clock_fn clock, void* context);
// Starts a connection for the active profile: the lobby on success (0);
// otherwise the screen stays where it was (-1).
int ktr_app_state_mp_join_internal(const char* host, uint16_t port);
// The command line's and the title's join: the default profile, then the
// connection. A failure comes back to the title with its reason on screen.
void ktr_app_state_mp_join(const char* host, uint16_t port);

// ---- the screens ------------------------------------------------------------------

// "Connecting to ..." until WELCOME; then the world is set up and play
// begins. A failure (or Escape) returns to the title.
void ktr_app_state_tick_lobby(float dt);
// One step of play on land.
void ktr_app_state_tick_in_game_mp(float dt);
// Open water: the connection is kept alive and watched while the client
// rows, boards and signals the ship on its own; then the solo step runs.
void ktr_app_state_tick_open_water_mp(float dt);
// The survival screen: keep-alives, the results, and a kick, a BYE or a lost
// connection, which end the game as anywhere else. Before the screen's own
// keys are read.
void ktr_app_state_tick_outro_mp(float dt);
// The rescue: RESCUE_REPORT, answered by RUN_COMPLETE.
void ktr_app_state_mp_report_rescue();

// ---- endings and new runs --------------------------------------------------------

enum ktr_mp_end_cause_t {
    KTR_MP_END_DISCONNECTED = 1,
    KTR_MP_END_KICKED = 2,
};
// A kick or a lost connection: the connection and identity go, solo mode,
// the post-game screen with the cause for 3 s, then a solo run.
void ktr_app_state_mp_end_game(int cause);
// Leaving on purpose (Escape, the results screen): BYE, then nothing of the
// session is left.
void ktr_app_state_mp_leave();
// After a death: a fresh local run on the same connection (the server
// respawns the player and says where).
void ktr_app_state_mp_start_run();
// Empties the remote tables and the input state (a new connection).
void ktr_app_state_mp_reset_tables();
// Forgets the commands waiting for the server and any blend in progress (a
// new run, a zone change: the server places the player afresh).
void ktr_app_state_mp_reset_prediction();

// ---- sending ----------------------------------------------------------------------

// INTERACT: nothing (false) without a connection, for action 0, or for
// target 0 with any action but the door's (8); else sent reliably (true,
// whether or not the send went out).
bool ktr_app_state_mp_send_interact(uint32_t target, uint8_t action);
// Any message the client sends on channel 0, reliably. 0 or -1.
int ktr_app_state_mp_send(uint8_t type, std::span<const uint8_t> payload);
// CHAT_SEND of a committed chat line on its channel (0, 1 "/me", 2 "/w"),
// cut to the 256 characters a line carries. A whisper ("name words") over
// its 64 is refused (-1) with a line in the chat box saying so.
int ktr_app_state_mp_send_chat(uint8_t channel, const char* text);
// MUTE_TALKER: `audible` 0 mutes the talker's voice for this client.
int ktr_app_state_mp_send_mute(uint8_t audible, uint32_t talker_entity_id);
// Told every message sent through the two calls above (tests watch what the
// player's actions ask of the server); null: nobody.
using ktr_mp_send_observer_fn = void (*)(void* context, uint8_t type, std::span<const uint8_t> payload);
void ktr_app_state_mp_set_send_observer(ktr_mp_send_observer_fn observer, void* context);

// ---- what the rest of the client asks ---------------------------------------------

uint32_t ktr_app_state_mp_self_id();
// The server's time now as the client estimates it (its clock plus the time
// sync offset), in ms; 0 without a connection.
uint32_t ktr_app_state_mp_server_ms();
int ktr_app_state_mp_npc_count();
// The player-trade window over the game, with the own pack and the
// partner's name as this client knows it.
void ktr_app_state_mp_render_trade();
int ktr_app_state_mp_item_count();
