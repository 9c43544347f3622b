// One zone's world: the map and its solidity, the NPC, zombie and ground-item
// pools, the noises, the clock, the doors, the bales, the generator and the
// players in the zone. One step takes every player's command and appends what
// happened to the world's event list. The solo game, the reference server,
// replays and bots all run this same step; the client turns the events into
// sound, pictures and text, the server into wire events.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "sim/combat.h"
#include "sim/command.h"
#include "sim/entity_pool.h"
#include "sim/escape.h"
#include "sim/map.h"
#include "sim/player.h"
#include "sim/rng.h"
#include "sim/run_stats.h"
#include "sim/world_time.h"
#include "sim/zombie.h"

inline constexpr int KTR_WORLD_MAX_PLAYERS = 25;
inline constexpr int KTR_WORLD_MAX_DINGHIES = 8;
inline constexpr int KTR_WORLD_EVENT_CAPACITY = 256;
inline constexpr int KTR_WORLD_MAX_BALES = 32;
inline constexpr int KTR_WORLD_TEXT_MAX = 80;
// The bales fall in this far into the burn; until then they burn where
// they stand and block the road.
inline constexpr float KTR_BURN_COLLAPSE_AT = 0.7f * KTR_BURN_SECONDS;
// Reaches, as squared pixel distances.
inline constexpr float KTR_PICKUP_REACH2 = 384.0f;
inline constexpr float KTR_TALK_REACH2 = 1024.0f;
inline constexpr float KTR_BOARD_REACH2 = 1024.0f;
inline constexpr float KTR_HORN_REACH2 = 16384.0f;  // 128 px
inline constexpr float KTR_SEEN_REACH2 = 4096.0f;   // 64 px
inline constexpr int KTR_BITE_DAMAGE = 10;
inline constexpr float KTR_BITE_EXPOSURE_CHANCE = 0.15f;

// How a player leaves the zone.
enum ktr_leave_way : uint8_t {
    KTR_LEAVE_NONE = 0,
    KTR_LEAVE_EXIT = 1,           // walked into the zone's exit
    KTR_LEAVE_CLIMB = 2,          // climbed down the wall
    KTR_LEAVE_BUILDING_DOOR = 3,  // went through a building door
    KTR_LEAVE_ROW_OUT = 4,        // rowed out to open water
};

// Moments of the escape that its scene shows, each once per escape.
enum ktr_escape_moment : uint16_t {
    KTR_ESCAPE_MOMENT_SURF = 0x1,     // the hull breaks the surf
    KTR_ESCAPE_MOMENT_HORN = 0x2,     // the ship's horn answers (within 128 px)
    KTR_ESCAPE_MOMENT_SEEN = 0x4,     // the ship has seen the boat (within 64 px)
    KTR_ESCAPE_MOMENT_CLIMAX = 0x8,   // half way up the ropes
    KTR_ESCAPE_MOMENT_FLARE_1 = 0x10,
    KTR_ESCAPE_MOMENT_FLARE_2 = 0x20,
    KTR_ESCAPE_MOMENT_FLARE_3 = 0x40,
};

// The three flares go up at the start, a third and two thirds of the way
// through the flare state; the hull breaks the surf just past half way
// through the shove-off.
inline constexpr std::array<float, 3> KTR_FLARE_AT = {0.0f, KTR_ESCAPE_FLARE_SECONDS / 3.0f,
                                                      2.0f * KTR_ESCAPE_FLARE_SECONDS / 3.0f};
inline constexpr float KTR_SURF_AT = 0.55f * KTR_ESCAPE_SHOVE_OFF_SECONDS;

enum ktr_player_end : uint8_t {
    KTR_PLAYER_PLAYING = 0,
    KTR_PLAYER_DIED = 1,     // dead or turned: out of the game until its owner respawns it
    KTR_PLAYER_RESCUED = 2,  // aboard the ship: the run is won
};

struct ktr_world_player_t {
    uint8_t active;
    uint8_t ended;         // ktr_player_end
    uint32_t id;           // the player's entity id (1 in solo)
    ktr_player_t body;     // position, health, needs, pack, infection
    ktr_firearm_t firearm;
    float aim_angle;       // the last aim, radians
    uint8_t aiming;        // the aim is held in this step
    uint8_t was_sprinting;
    ktr_climb_t climb;
    ktr_escape_t escape;   // the dinghy: shove-off, row-out, boarding, flares
    ktr_vec2_t escape_at;  // the dinghy at shove-off, the ship from boarding on
    uint16_t escape_moments;  // ktr_escape_moment, each fired once
    ktr_boat_t boat;
    ktr_handle_t talking_to;  // the NPC in conversation, or none
    ktr_run_stats_t stats;    // this run's counters, kept by the step
    double play_time_s;       // the run's own time; its whole seconds are stats.total_play_time_sec
    int8_t leaving_to;        // the zone this player leaves for, or -1
    uint8_t leave_way;        // ktr_leave_way
};

enum ktr_world_event_kind : uint8_t {
    KTR_EV_TOAST = 1,            // text: a short message for the player
    KTR_EV_BITE,                 // a zombie bit the player: value 1 when it exposed the infection; pos the zombie
    KTR_EV_PLAYER_DIED,          // value 1 when the player turned
    KTR_EV_PICKED_UP,            // def, count; handle: the ground item, gone now
    KTR_EV_DROPPED,              // def, count
    KTR_EV_USED,                 // def: eaten, drunk or applied
    KTR_EV_EQUIPPED,             // def
    KTR_EV_CURED,
    KTR_EV_CRAFTED,              // def: what was made
    KTR_EV_DOOR_OPENED,          // pos: the door; value: its index on the map
    KTR_EV_DOOR_CLOSED,
    KTR_EV_TALK,                 // handle: the NPC now in conversation with the player
    KTR_EV_TRADED,               // def: received; value: the def given
    KTR_EV_SEARCHED,             // def: what the corpse held (0: nothing); handle: the corpse
    KTR_EV_MELEE_SWING,          // value: hits
    KTR_EV_SHOT,                 // value: hits; pos start, end; def: the firearm kind
    KTR_EV_RELOAD_STARTED,       // value: the firearm kind
    KTR_EV_RELOADED,             // value: the firearm kind; def 1 when rounds just picked up loaded it
    KTR_EV_KILLED,               // value: 1 zombie, 2 NPC; def: 1 when the NPC was named; handle, pos: the body
    KTR_EV_INFECTION_EXPOSED,
    KTR_EV_INFECTION_INCUBATING,
    KTR_EV_LEAVING,              // value: the zone; def: the way (ktr_leave_way)
    KTR_EV_CLIMB_BEGIN,
    KTR_EV_BURN_BEGIN,           // pos: the middle of the stack
    KTR_EV_BALES_COLLAPSED,      // the road is open
    KTR_EV_SHOVE_OFF,            // pos: the dinghy
    KTR_EV_ESCAPE_MOMENT,        // value: ktr_escape_moment; pos: where it shows
    KTR_EV_BOARDING_BEGIN,       // pos: the ship
    KTR_EV_RESCUED,              // the player is aboard and the run is won
    KTR_EV_SPRINT_NOISE,
    KTR_EV_READ,                 // def: the note the player reads (it stays in the pack)
};

struct ktr_world_event_t {
    uint8_t kind;   // ktr_world_event_kind
    int8_t player;  // the player's slot, or -1 for the zone
    uint16_t def;
    int32_t value;
    uint32_t count;
    ktr_handle_t handle;
    ktr_vec2_t pos;
    ktr_vec2_t end;
    std::array<char, KTR_WORLD_TEXT_MAX> text;
};

struct ktr_dinghy_t {
    ktr_vec2_t pos;
    uint16_t param;  // 0: launchable
};

struct ktr_world_t {
    int zone;         // -1 until a zone loads
    ktr_kmap_t map;   // owned; empty when nothing loaded
    uint8_t map_loaded;
    ktr_npc_arena_t npcs;
    ktr_zombie_arena_t zombies;
    ktr_item_entity_arena_t items;
    ktr_sound_event_ring_t sounds;
    ktr_world_time_t clock;
    float clock_accum;
    ktr_rng_t rng;
    uint32_t tick;                 // steps since the run began; stamps noises
    uint64_t open_doors;           // bit i: the map's i-th door stands open
    std::array<uint8_t, 32> hidden_tiles;  // tile ids the map no longer shows
    // The river's bales: lit, burning (the burn machine), fallen in.
    uint8_t bales_burned;
    ktr_burn_t burn;
    int8_t burn_by;                // the player who lit them, or -1
    int bale_count;
    std::array<std::array<int16_t, 2>, KTR_WORLD_MAX_BALES> bales;  // tile column, row
    ktr_vec2_t bales_centre;
    // What the map holds, located when it loads.
    uint8_t exit_known;
    ktr_vec2_t exit_pos;
    int exit_target;
    uint8_t climb_known;
    ktr_vec2_t climb_pos;
    int dinghy_count;
    std::array<ktr_dinghy_t, KTR_WORLD_MAX_DINGHIES> dinghies;
    uint8_t ship_known;
    ktr_vec2_t ship_pos;
    std::array<ktr_world_player_t, KTR_WORLD_MAX_PLAYERS> players;
    int event_count;
    uint32_t events_dropped;       // appended past the capacity since the last clear
    std::array<ktr_world_event_t, KTR_WORLD_EVENT_CAPACITY> events;
};

// ---- lifecycle ---------------------------------------------------------------

// An empty world: no zone, no players, the clock at its start, seeded.
void ktr_world_init(ktr_world_t* world, uint64_t seed);
// A new run: the generator reseeded, the clock kept, the bales standing, no
// players; then the prison loads (`map_root`-relative names resolved with the
// asset paths). 0, or -1 when the prison cannot load (an empty world stays).
int ktr_world_new_run(ktr_world_t* world, uint64_t seed);
// Replaces the loaded zone with `zone`: pools emptied and refilled from the
// map, objects located, doors shut, bales cleared when they have burned.
// Players already in the world move to where a player from `from_zone`
// arrives. 0, or -1 ("[world] ..." printed) leaving the world without a map
// and the zone unchanged.
int ktr_world_load_zone(ktr_world_t* world, int zone, int from_zone);
// Loads the map from a file path instead of the zone table (tests, tools).
int ktr_world_load_map_file(ktr_world_t* world, int zone, const char* path, int from_zone);
void ktr_world_unload(ktr_world_t* world);
// A fresh player in the first free slot, at a random spawn of the map (or at
// `at` when given). The slot, or -1 when the world is full.
int ktr_world_add_player(ktr_world_t* world, uint32_t id, const ktr_vec2_t* at);
void ktr_world_remove_player(ktr_world_t* world, int slot);
ktr_world_player_t* ktr_world_player(ktr_world_t* world, int slot);

// Moves the player record of `from` slot `from_slot` into a free slot of
// `to`, arriving as a player from `from_zone` does; the old slot is freed.
// Conversations and a climb in progress end. The new slot, or -1 when `to`
// is full (the player stays where it was).
int ktr_world_take_player(ktr_world_t* to, ktr_world_t* from, int from_slot, int from_zone);

// Puts a player record back into a free slot of `world` where it stood (a
// player resuming after a lost connection); `record` is left empty. The
// slot, or -1 when the world is full (the record is kept).
int ktr_world_insert_player(ktr_world_t* world, ktr_world_player_t* record);

// ---- what a remote world is told ------------------------------------------------

// The map's door `index` (in the order of the map's door objects) stands
// open or shut: its tile and the open-door mask. false for no such door.
bool ktr_world_set_door(ktr_world_t* world, uint32_t index, bool open);
// The bales have burned: flagged, hidden and passable, with no fire.
void ktr_world_set_bales_burned(ktr_world_t* world);

// ---- the step ------------------------------------------------------------------

// One step of `dt` seconds: commands[i] is the command of player slot i
// (missing entries mean no input). Events are appended, never cleared here.
void ktr_world_step(ktr_world_t* world, std::span<const ktr_player_command_t> commands, float dt);
// An operation from a panel over the game, for the player in `slot`.
// 1 when it did something, 0 when not.
int ktr_world_apply_op(ktr_world_t* world, int slot, const ktr_world_op_t* op);
void ktr_world_clear_events(ktr_world_t* world);

// Why the world said no (the numbers the wire's refusals use).
enum ktr_interact_result : uint8_t {
    KTR_INTERACT_DONE = 0,
    KTR_DENY_MARKED = 1,          // a marked player: NPCs refuse
    KTR_DENY_ITEM_LOCKED = 2,
    KTR_DENY_INFECTED = 3,        // cure yourself first
    KTR_DENY_MISSING_ITEMS = 4,   // rope, oars, fuel and matches, ingredients
    KTR_DENY_NO_BED = 5,
    KTR_DENY_INVENTORY_FULL = 6,
    KTR_DENY_DOOR_LOCKED = 7,
    KTR_DENY_OTHER = 9,           // out of reach, gone, not there
};
// The same operation as ktr_world_apply_op, answered with KTR_INTERACT_DONE
// or why the world refused it: a use of nothing usable, a drop of an empty
// cell or a move the grid cannot make (KTR_DENY_OTHER), a recipe without its
// ingredients (KTR_DENY_MISSING_ITEMS) or without room for what it makes
// (KTR_DENY_INVENTORY_FULL), a trade as ktr_world_npc_trade answers.
int ktr_world_perform_op(ktr_world_t* world, int slot, const ktr_world_op_t* op);
// A trade with the NPC `npc` (the one being talked to, or another, which then
// stops to talk): offer `offer` of its table, one unit of what it asks for
// for one of what it gives. Refused when the NPC is gone or further than a
// talk's reach widened by `slack` pixels (KTR_DENY_OTHER), the player is
// marked (KTR_DENY_MARKED), the offer does not exist (KTR_DENY_OTHER), the
// pack lacks what it asks for (KTR_DENY_MISSING_ITEMS), or what it gives does
// not fit (KTR_DENY_INVENTORY_FULL, the pack unchanged).
int ktr_world_npc_trade(ktr_world_t* world, int slot, ktr_handle_t npc, int offer, float slack);

// A remote player reaches up to this far for an item (squared pixels).
inline constexpr float KTR_REMOTE_PICKUP_REACH2 = 1536.0f;
// Two players open a trade between them within this distance (px), and it
// ends once they stand further apart than KTR_PLAYER_TRADE_APART.
inline constexpr float KTR_PLAYER_TRADE_REACH = 48.0f;
inline constexpr float KTR_PLAYER_TRADE_APART = 96.0f;
// One interaction, reaches widened by `slack` pixels for the player's lag.
// KTR_INTERACT_DONE or the refusal.
int ktr_world_interact(ktr_world_t* world, int slot, uint8_t action, ktr_handle_t target, uint32_t param,
                       float slack);
// A hash of everything the step reads and writes: two worlds with the same
// checksum played the same game.
uint64_t ktr_world_checksum(const ktr_world_t* world);

// ---- the tile rules --------------------------------------------------------------

// The loaded map's solidity (off-map and no map: solid), as the callback
// collision, sight and behaviour take.
int ktr_world_is_solid(const void* world, int tile_x, int tile_y);
bool ktr_world_tile_hidden(const ktr_world_t* world, int tile_id);
// The bales have burned: hidden, passable, the ground showing where they
// stood. The step calls it when the stack falls in; a multiplayer client
// calls it when the server says the bales are gone.
void ktr_world_collapse_bales(ktr_world_t* world);
// Whether the straight line between two points is clear of solid tiles.
bool ktr_world_clear_line(const ktr_world_t* world, ktr_vec2_t from, ktr_vec2_t to);

// ---- what E would act on (shared with the prompts) -----------------------------

// What a door step of the interaction chain would do.
enum ktr_plan_door : uint8_t {
    KTR_PLAN_DOOR_OPEN = 1,
    KTR_PLAN_DOOR_CLOSE = 2,
    KTR_PLAN_DOOR_LOCKED = 3,  // the press only says so: the key is missing
    KTR_PLAN_DOOR_ENTER = 4,   // a building door: the player goes in
};

// The step of the interaction chain an interact press would carry out now:
// the same decision the press itself makes, so a prompt made from it names
// what the press will do. A multiplayer client sends it to the server as its
// INTERACT (action, the target's id, param).
struct ktr_interact_plan_t {
    uint8_t action;       // ktr_interact_action
    uint8_t door;         // for KTR_INTERACT_DOOR: ktr_plan_door
    uint16_t def;         // pick-up: the item's definition; talk: the NPC's type
    ktr_handle_t target;  // the ground item, the NPC or the corpse
    uint32_t param;       // burn: column << 16 | row; a door: its index; a building door: its zone
    ktr_vec2_t at;        // where the thing stands
    uint8_t refused;      // the step acts by saying no (no fuel, no rope, a locked door, infected)
};
// Fills *out and returns true when the press would do something here; false
// (and *out zeroed) when it would do nothing.
bool ktr_world_plan_interact(const ktr_world_t* world, int slot, ktr_interact_plan_t* out);
// The words for a plan's prompt, without the key: "Pick up Prison Shank",
// "Talk to Cutter", "Search the body", "Burn the bales", "Climb the wall",
// "Launch the dinghy", "Open the door", "Close the door", "Locked door",
// "Enter the building". Empty for an empty plan.
void ktr_world_plan_label(const ktr_world_t* world, const ktr_interact_plan_t& plan, std::span<char> out);

const ktr_item_entity_t* ktr_world_nearest_pickup(const ktr_world_t* world, int slot);
const ktr_npc_t* ktr_world_nearest_talk_npc(const ktr_world_t* world, int slot);
const ktr_zombie_t* ktr_world_nearest_corpse(const ktr_world_t* world, int slot);
// The nearest bale tile within 32 px, before the burn (river only).
bool ktr_world_nearest_bale(const ktr_world_t* world, int slot, int* out_x, int* out_y);
// The nearest building door in reach that leads to a valid zone.
bool ktr_world_enterable_door(const ktr_world_t* world, int slot, ktr_vec2_t* out_pos, int* out_zone);
// The strength of the infection's tint, 0..1, from the incubation time left.
float ktr_world_infection_tint(const ktr_player_t* player);
