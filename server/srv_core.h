// The reference server's core: connections, the handshake, the session rules
// and the 20 Hz tick, with no sockets and no clock of its own. A transport
// (srv_host.h over ENet, or a test) reports connections and packets and is
// handed every packet to send through a two-function table; time arrives as
// the argument of ktr_srv_tick. Given the same seed, the same times and the
// same packets, the core does the same thing (only the handshake's nonces and
// ephemeral keys come from the system's secure random source).
//
// Session rules, in the order a packet meets them:
// - framing: at least 24 bytes, the payload and trailer present, version 16
//   (a wrong version is answered with BYE 1 and a disconnect), at most 1176
//   payload bytes before the session exists and 1200 after;
// - a per-connection rate limit on packets, input frames and channel-0
//   messages;
// - after WELCOME the 16-byte tag, compared in constant time, under the
//   current keys, or for a short grace after a REKEY under the previous ones;
// - channel 0: a sequence number newer than the last accepted (the client
//   numbers HELLO 0, AUTH 1 and goes on); channel 1: INPUT_FRAME only, through
//   a 64-entry replay window; channel 2: nothing is accepted.
// Packets that fail are dropped silently and change nothing.
//
// Outbound the core never uses channel 1: state changes go reliably on
// channel 0 with one counter (CHALLENGE 0, WELCOME 1, ...), snapshots
// unreliably on channel 2 with their own counter.
//
// The world: each player's session keeps an entity id, a zone, a position and
// the input commands decoded from INPUT_FRAME (each command tick applied once,
// at most one per tick plus a small burst). ktr_srv_world_tick
// (srv_tick.cpp) is the one place where a zone's world advances.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "net/crypto.h"
#include "net/handshake.h"
#include "net/msg_control.h"
#include "net/msg_inventory.h"
#include "net/msg_play.h"
#include "net/packet.h"
#include "server/srv_voice.h"
#include "sim/map.h"
#include "sim/rng.h"
#include "sim/run_stats.h"
#include "sim/vec2.h"
#include "sim/world.h"
#include "sim/zones.h"

inline constexpr int KTR_SRV_MAX_CONNECTIONS = 64;     // sessions in every state
inline constexpr int KTR_SRV_MAX_PLAYERS = 32;         // a snapshot counts at most 32 players
inline constexpr int KTR_SRV_DEFAULT_MAX_PLAYERS = 25; // the client's remote-player table
inline constexpr int KTR_SRV_QUEUE_MAX = 16;
inline constexpr int64_t KTR_SRV_TICK_MS = 50;
inline constexpr int KTR_SRV_MAX_CATCHUP_TICKS = 10;   // a longer stall skips ticks
inline constexpr int64_t KTR_SRV_HELLO_TIMEOUT_MS = 5000;
inline constexpr int64_t KTR_SRV_AUTH_TIMEOUT_MS = 5000;
inline constexpr int64_t KTR_SRV_IDLE_TIMEOUT_MS = 15000;
inline constexpr int64_t KTR_SRV_REKEY_GRACE_MS = 5000;
inline constexpr int64_t KTR_SRV_KICK_DELAY_MS = 1000;  // KICKED is read before the link drops
inline constexpr int64_t KTR_SRV_CLOSING_LIMIT_MS = 5000;
inline constexpr int64_t KTR_SRV_DEFAULT_REKEY_MS = 600000;
inline constexpr int KTR_SRV_PENDING_COMMANDS = 32;
// Every world step takes one command of each player (the client predicts
// one 50 ms step per command); commands that arrive together wait their turn.
inline constexpr int KTR_SRV_COMMAND_BURST = 1;
// Entity slots of a zone's world: NPCs, then zombies, then ground items.
inline constexpr int KTR_SRV_ENTITY_SLOTS = KTR_NPC_CAPACITY + KTR_ZOMBIE_CAPACITY + KTR_ITEM_ENTITY_CAPACITY;
inline constexpr float KTR_SRV_REACH_SLACK = 16.0f;       // px allowed beyond a reach for the player's lag
inline constexpr int64_t KTR_SRV_RESPAWN_AFTER_MS = 2500; // the first input this long after a death respawns
inline constexpr int64_t KTR_SRV_RESPAWN_LATEST_MS = 6000;
inline constexpr int64_t KTR_SRV_TALK_TIMEOUT_MS = 15000; // an NPC goes back to its business
inline constexpr int64_t KTR_SRV_ZONE_RESET_MS = 300000;  // a zone empty this long is rebuilt when entered
// The shortest believable time from rowing out to the rescue: the world's
// shove-off, boarding and flare, with no rowing at all (8.4 s today).
inline constexpr int64_t KTR_SRV_RESCUE_MIN_MS = static_cast<int64_t>(
    (KTR_ESCAPE_SHOVE_OFF_SECONDS + KTR_ESCAPE_BOARDING_SECONDS + KTR_ESCAPE_FLARE_SECONDS) * 1000.0f);
inline constexpr int KTR_SRV_LEADERBOARD_MAX = 64;
inline constexpr int KTR_SRV_ROSTER_MAX = 128;       // players remembered for the players list
inline constexpr int64_t KTR_SRV_TRADE_TIMEOUT_MS = 120000;
inline constexpr int64_t KTR_SRV_CHAT_RATE = 1000;    // lines a second, in thousandths
inline constexpr int64_t KTR_SRV_CHAT_BURST = 5;

// ---- configuration and transport --------------------------------------------

using ktr_srv_log_fn = void (*)(void* context, const char* line);

struct ktr_srv_config_t {
    int max_players = KTR_SRV_DEFAULT_MAX_PLAYERS;  // 1..32
    uint64_t seed = 0;                               // the world's generator
    int64_t rekey_interval_ms = KTR_SRV_DEFAULT_REKEY_MS;  // 0: only on demand
    const char* assets_dir = nullptr;  // the compiled asset tree; null: empty zones, spawns at (0, 0)
    bool peaceful = false;             // no zombies in any zone
    ktr_srv_log_fn log = nullptr;      // one line per event worth an operator's eye; null: silent
    void* log_context = nullptr;
};

// What the core asks of its transport. `link` is the transport's handle of a
// connection, given to ktr_srv_on_connect.
struct ktr_srv_io_t {
    void* context = nullptr;
    // One packet on a channel; 0 or -1.
    int (*send)(void* context, uint32_t link, uint8_t channel, bool reliable, std::span<const uint8_t> packet) = nullptr;
    // Ends the link with the data as its reason: now, or once what was sent
    // has been delivered. A link ended now reports no disconnect.
    void (*disconnect)(void* context, uint32_t link, uint32_t data, bool now) = nullptr;
};

// ---- sessions -----------------------------------------------------------------

enum ktr_srv_session_state_t : uint8_t {
    KTR_SRV_FREE = 0,
    KTR_SRV_CONNECTED = 1,   // linked, waiting for HELLO
    KTR_SRV_HELLO_HELD = 2,  // HELLO taken, not answered (a test holds it)
    KTR_SRV_QUEUED = 3,      // server full: waits for a slot, no time limit
    KTR_SRV_CHALLENGED = 4,  // CHALLENGE sent, waiting for AUTH
    KTR_SRV_AUTH_HELD = 5,   // AUTH accepted, keys derived, WELCOME held (a test)
    KTR_SRV_PLAYING = 6,     // WELCOME sent: the session runs
    KTR_SRV_CLOSING = 7,     // BYE or KICKED sent; the link is being ended
};

// Token bucket in thousandths of a token, refilled on the core's clock.
struct ktr_srv_bucket_t {
    int64_t milli_tokens;
    int64_t updated_ms;
};

// The inbound sequence state under one set of keys.
struct ktr_srv_inbound_t {
    int32_t last_seq0;     // channel 0, -1 before any packet
    ktr_replay_t replay1;  // channel 1
};

// Where a session's player stands in the game.
enum ktr_srv_phase_t : uint8_t {
    KTR_SRV_IN_WORLD = 0,  // in its zone's world
    KTR_SRV_DEAD = 1,      // dead: waits for its client to respawn it
    KTR_SRV_AT_SEA = 2,    // rowing out on its own client; the server waits for the rescue report
    KTR_SRV_FINISHED = 3,  // rescued and answered: only keep-alives until it leaves
};

// The player a session plays: where it is, its commands, and what its client
// has been told of the zone.
struct ktr_srv_player_t {
    uint32_t entity_id;
    uint8_t zone;
    int8_t slot;     // its player slot in the zone's world, -1 outside any
    uint8_t phase;   // ktr_srv_phase_t
    int64_t phase_ms;        // when the phase began
    int64_t run_started_ms;  // the run's start on the server's timeline
    int64_t talk_started_ms; // the conversation the client never ends, 0: none
    ktr_vec2_t pos;  // mirrored from the world after each step
    uint8_t facing;  // 0..7, clockwise from north
    uint8_t anim;    // 1 walking
    bool has_applied;          // a command has been applied
    uint32_t last_applied_tick;
    bool has_queued;
    uint32_t last_queued_tick;  // newest command tick taken from INPUT_FRAME
    std::array<ktr_input_command_t, KTR_SRV_PENDING_COMMANDS> pending;  // a ring, oldest first
    uint8_t pending_head;
    uint8_t pending_count;
    int32_t budget;  // commands that may be applied at the next tick
    std::array<ktr_input_command_t, KTR_SRV_COMMAND_BURST> due;  // this tick's commands, for the world step
    uint8_t due_count;
    uint32_t commands_applied;
    ktr_run_stats_t final_stats;  // the run's figures once it left the world (at sea, dead)
    // A trade with another player: the partner's connection (0: none), what
    // this player offers, whether it has confirmed, and since when.
    uint32_t trade_with;
    std::array<ktr_inv_give_t, KTR_TRADE_ITEMS_MAX> offer;
    uint8_t offer_count;
    bool trade_confirmed;
    int64_t trade_started_ms;
    // What the client holds: the entity id of each entity slot of the zone
    // (0: nothing), and of each other session's player.
    std::array<uint32_t, KTR_SRV_ENTITY_SLOTS> known;
    std::array<uint32_t, KTR_SRV_MAX_CONNECTIONS> known_players;
};

struct ktr_srv_session_t {
    uint8_t state;
    uint32_t conn;  // 1, 2, ... never reused while the server runs
    uint32_t link;
    int64_t connected_ms;
    int64_t state_ms;       // when the current state began
    int64_t last_valid_ms;  // last packet that passed every check
    bool held;              // a test holds this handshake where it stands

    std::array<uint8_t, 32> identity_pk;
    char hello_name[KTR_NAME_MAX + 1];
    uint8_t gender;
    char name[KTR_NAME_MAX + 1];  // the registered name, unique among players
    uint8_t name_len;

    ktr_auth_server_t auth;
    ktr_session_keys_t keys;       // 0..15 packet key, 16..31 voice key
    ktr_session_keys_t prev_keys;  // accepted until the grace ends
    int64_t prev_keys_until_ms;    // 0: no previous keys
    uint32_t key_epoch;
    int64_t next_rekey_ms;
    uint32_t seq_out0;  // channel 0, and every packet before the session
    uint32_t seq_out2;  // channel 2
    ktr_srv_inbound_t in;
    ktr_srv_inbound_t prev_in;

    uint16_t queue_position;  // last position told in QUEUED
    uint64_t queued_order;    // queue order
    bool in_play;             // the first INPUT_FRAME arrived: the client left the lobby
    int64_t close_at_ms;      // CLOSING: when the link is ended
    bool close_sent;          // the disconnect was asked for
    uint8_t close_reason;

    ktr_srv_bucket_t packets;
    ktr_srv_bucket_t inputs;
    ktr_srv_bucket_t control;
    ktr_srv_bucket_t violations;
    ktr_srv_bucket_t chat;

    uint32_t voice_session_id;
    ktr_srv_voice_peer_t voice;  // the voice relay's view of this session (srv_voice.h)
    ktr_srv_player_t player;
    uint32_t packets_accepted;
    uint32_t packets_dropped;
};

enum ktr_srv_hold_t : uint8_t {
    KTR_SRV_HOLD_NONE = 0,
    KTR_SRV_HOLD_SILENT = 1,      // HELLO is taken and never answered
    KTR_SRV_HOLD_QUEUED = 2,      // HELLO is answered QUEUED and waits
    KTR_SRV_HOLD_AFTER_AUTH = 3,  // AUTH is accepted; WELCOME waits
};

// One zone: its world record, stepped while players are in it, and the
// entity ids the wire knows its pool slots by.
struct ktr_srv_zone_t {
    std::unique_ptr<ktr_world_t> world;
    std::array<ktr_handle_t, KTR_SRV_ENTITY_SLOTS> handle;  // the handle each id was given to
    std::array<uint32_t, KTR_SRV_ENTITY_SLOTS> id;          // 0: none yet
    // What each slot looked like on the wire at the last tick, to send only
    // what changed (and everything now and then).
    std::array<uint64_t, KTR_SRV_ENTITY_SLOTS> look;
    std::array<uint8_t, KTR_SRV_ENTITY_SLOTS> changed;
    int64_t empty_since_ms;  // 0 while somebody is in it
};

// A player whose connection ended while in a world, kept for a while so
// that the same identity coming back resumes where it stood.
inline constexpr int64_t KTR_SRV_RESUME_MS = 60000;
struct ktr_srv_parked_t {
    bool used;
    std::array<uint8_t, 32> identity_pk;
    uint8_t zone;
    uint32_t entity_id;
    int64_t run_started_ms;
    int64_t until_ms;
    ktr_world_player_t record;
};

// The item audit. Every world operation (a tick's step, an interaction, a
// pack operation, an NPC trade) is counted before and after: the items of
// its zone on the ground, in packs and in hands may change only as the
// operation's events say (pick-ups, drops, uses, crafts, NPC trades,
// searched corpses, a killed NPC's belongings, the rope, fuel, matches and
// oars used up, rounds loaded into a firearm). A player trade must leave
// the two packs holding together what they held before. Units by kind:
inline constexpr int KTR_SRV_AUDIT_DEFS = 64;  // item definitions above 63 share the last entry
struct ktr_srv_audit_t {
    uint64_t operations;  // operations counted before and after
    uint64_t faults;      // operations whose items did not add up (each logged)
    uint64_t picked_up, dropped, used, crafted, npc_traded, player_traded, found, npc_drops, spent, loaded;
};
// What a zone held before the operation now under way.
struct ktr_srv_audit_zone_t {
    bool armed;
    std::array<int32_t, KTR_SRV_AUDIT_DEFS> units;
    std::array<uint8_t, KTR_WORLD_MAX_PLAYERS> rounds;  // per player slot
    std::array<uint8_t, KTR_WORLD_MAX_PLAYERS> firearm;  // the firearm kind per player slot
};

// How long the server's ticks take on the wall clock (the transport times
// them; the core itself has no clock).
struct ktr_srv_load_t {
    uint64_t timed;        // tick runs timed
    int64_t worst_us;      // the longest
    int64_t total_us;
    uint64_t over_budget;  // runs longer than one 50 ms tick
    int64_t worst_gap_us;  // the longest time between two runs (a stalled loop)
};

// A rescued run in the server's leaderboard.
struct ktr_srv_leader_t {
    std::array<uint8_t, 32> identity_pk;
    char name[KTR_NAME_MAX + 1];
    int32_t score;
    int32_t play_seconds;
    uint64_t order;  // earlier runs rank first among equal scores
};

// Somebody who has played here, for the players list.
struct ktr_srv_roster_entry_t {
    std::array<uint8_t, 32> identity_pk;
    char name[KTR_NAME_MAX + 1];
    int64_t since_ms;      // online: when the session began; offline: when it ended
    bool online;
};

struct ktr_srv_t {
    ktr_srv_t() = default;
    ~ktr_srv_t();
    ktr_srv_t(const ktr_srv_t&) = delete;
    ktr_srv_t& operator=(const ktr_srv_t&) = delete;

    ktr_srv_config_t config{};
    ktr_srv_io_t io{};
    bool crypto_ready = false;
    int64_t now_ms = 0;   // the server timeline: the tick is now_ms / 50
    bool started = false;
    uint32_t tick = 0;    // ticks run so far
    ktr_rng_t rng{};
    uint32_t next_conn = 1;
    uint32_t next_entity_id = 1;  // one counter for every entity kind
    uint32_t event_serial = 0;
    uint64_t queue_counter = 0;
    uint8_t hold = KTR_SRV_HOLD_NONE;
    int64_t shutdown_at_ms = 0;  // after SHUTDOWN_NOTICE; 0: none
    bool shutdown_due = false;
    std::array<ktr_srv_session_t, KTR_SRV_MAX_CONNECTIONS> sessions{};
    std::array<ktr_srv_zone_t, KTR_ZONE_COUNT> zones{};
    std::array<ktr_srv_parked_t, KTR_SRV_MAX_CONNECTIONS> parked{};
    bool world_loaded = false;  // the zone maps are loaded (an assets directory was given)
    std::array<ktr_srv_leader_t, KTR_SRV_LEADERBOARD_MAX> leaders{};
    int leader_count = 0;
    uint64_t leader_order = 0;
    std::array<ktr_srv_roster_entry_t, KTR_SRV_ROSTER_MAX> roster{};
    int roster_count = 0;
    ktr_srv_voice_stats_t voice{};  // the voice relay's counters
    uint64_t sessions_opened = 0;   // WELCOMEs sent
    uint64_t sessions_closed = 0;   // playing sessions that ended
    ktr_srv_audit_t audit{};
    std::array<ktr_srv_audit_zone_t, KTR_ZONE_COUNT> audit_zones{};
    ktr_srv_load_t load{};
};
using ktr_srv_ptr = std::unique_ptr<ktr_srv_t>;

// Loads the zone maps when an assets directory is given and starts the
// crypto layer. 0 or -1 (a map that is missing, refused or larger than the
// wire's -2048..2047 pixel range).
[[nodiscard]] int ktr_srv_create(ktr_srv_ptr* out, const ktr_srv_config_t* config, const ktr_srv_io_t* io);

// ---- what the transport reports -------------------------------------------------

// A new link; the connection id, or 0 when every session slot is taken.
uint32_t ktr_srv_on_connect(ktr_srv_t* srv, uint32_t link);
// One received packet; judged at the time of the last tick.
void ktr_srv_on_receive(ktr_srv_t* srv, uint32_t conn, uint8_t channel, std::span<const uint8_t> packet);
// The link went away (ENet disconnect or timeout): the session ends at once.
void ktr_srv_on_disconnect(ktr_srv_t* srv, uint32_t conn);
// Moves the clock to now_ms and runs what is due: handshake, idle and close
// deadlines, admissions from the queue, rekeys, and each 50 ms tick (world
// steps and snapshots), catching up at most 10 ticks.
void ktr_srv_tick(ktr_srv_t* srv, int64_t now_ms);

// ---- operator commands (the console; tests use them too) ------------------------

// The session of a connection id, or null.
const ktr_srv_session_t* ktr_srv_session(const ktr_srv_t* srv, uint32_t conn);
// A player by registered name (case-insensitive) or "#<entity id>"; its
// connection id, or 0.
uint32_t ktr_srv_find(const ktr_srv_t* srv, std::string_view who);
// Players in PLAYING state.
int ktr_srv_player_count(const ktr_srv_t* srv);
// KICKED (reason 4) with the text, then the link ends a second later. 0 or -1.
int ktr_srv_kick(ktr_srv_t* srv, uint32_t conn, std::string_view text);
// BYE with the reason and text (cut to 63 bytes), pre-session framing before
// the keys exist; the link ends once it is delivered. 0 or -1.
int ktr_srv_bye(ktr_srv_t* srv, uint32_t conn, uint8_t reason, std::string_view text);
// REKEY to one player, or to every player. 0 / the count, -1 for none.
int ktr_srv_rekey(ktr_srv_t* srv, uint32_t conn);
int ktr_srv_rekey_all(ktr_srv_t* srv);
// BROADCAST to every player; the count reached.
int ktr_srv_broadcast(ktr_srv_t* srv, std::string_view text);
// SHUTDOWN_NOTICE to every player; when the seconds run out every session
// gets BYE 7 and ktr_srv_shutdown_due turns true.
int ktr_srv_notice(ktr_srv_t* srv, uint32_t seconds);
// One line of the server's figures: sessions, ticks and the item audit.
std::string ktr_srv_stats_line(const ktr_srv_t* srv);
// BYE 7 to every session now.
void ktr_srv_shutdown(ktr_srv_t* srv);
bool ktr_srv_shutdown_due(const ktr_srv_t* srv);

// ---- test hooks -------------------------------------------------------------------

// How handshakes that reach HELLO or AUTH from now on are held.
void ktr_srv_test_hold(ktr_srv_t* srv, ktr_srv_hold_t hold);
// Lets a held handshake go on (CHALLENGE, or WELCOME). 0 or -1.
int ktr_srv_test_release(ktr_srv_t* srv, uint32_t conn);
// A message numbered and tagged as the session would send it (pre-session
// framing before the keys exist) on any channel, channel 1 included; the
// channel's own counter is used (channel 1 borrows channel 0's). 0 or -1.
int ktr_srv_test_send(ktr_srv_t* srv, uint32_t conn, uint8_t type, uint8_t channel, bool reliable,
                      std::span<const uint8_t> payload);

enum ktr_srv_tag_t : uint8_t {
    KTR_SRV_TAG_VALID = 0,    // under the session's current packet key
    KTR_SRV_TAG_INVALID = 1,  // a valid tag with one bit flipped
    KTR_SRV_TAG_ZERO = 2,     // 16 zero bytes
};

struct ktr_srv_raw_t {
    uint8_t version = KTR_PROTOCOL_VERSION;
    uint8_t type = 0;
    uint8_t channel = 0;
    bool reliable = true;
    uint32_t seq = 0;
    uint8_t tag = KTR_SRV_TAG_VALID;
    std::span<const uint8_t> payload;
};
// A packet built exactly as described, counters untouched. 0 or -1.
int ktr_srv_test_send_raw(ktr_srv_t* srv, uint32_t conn, const ktr_srv_raw_t* raw);
// Bytes as they stand (a truncated packet, garbage). 0 or -1.
int ktr_srv_test_send_bytes(ktr_srv_t* srv, uint32_t conn, uint8_t channel, bool reliable,
                            std::span<const uint8_t> bytes);
// Moves a player in a world into another zone's world, as if it had walked
// there (ZONE_CHANGE and the zone's state are sent). 0 or -1.
int ktr_srv_test_move_to_zone(ktr_srv_t* srv, uint32_t conn, uint8_t zone);
// Puts a linked session straight into PLAYING with the given session bytes
// and identity, as if the handshake had run (WELCOME and INV_SYNC are sent).
// For the fuzz target, which cannot sign. 0 or -1.
int ktr_srv_test_place_playing(ktr_srv_t* srv, uint32_t conn, std::span<const uint8_t, 32> keys,
                               std::span<const uint8_t, 32> identity_pk);
