// A player that plays by itself through the world step: it follows a route
// (a readable list of what to do in which zone), finds its way on the map
// (doors opened, keys minded), fights what comes at it, eats, cures an
// infection when it can, and answers with the command and the panel
// operation a human would give. Headless runs, bots and balance reports use
// it; nothing in the game's own step depends on it.
//
// Two hands on the controls. The careful one holds an analog stick, lines up
// to the pixel and acts in the very step it decides. The new player knows the
// route as well but plays as a person does: eight directions from the
// movement keys, a reaction time before each new thing it does, key holds a
// little off, strikes at the pointer with the aim off by some degrees, and
// some strikes with Space the way it faces. Its draws come from its own
// generator, never the world's, so a seed plays the same run every time.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "sim/command.h"
#include "sim/rng.h"
#include "sim/world.h"

enum ktr_autopilot_action : uint8_t {
    KTR_AUTO_PICK_UP = 1,  // the nearest ground item of `item`
    KTR_AUTO_TRADE,        // talk to the nearest NPC of type `npc`, take its offer `offer`
    KTR_AUTO_CLIMB,        // over the wall at the climb point (a rope in the pack)
    KTR_AUTO_BURN,         // set the bales alight and wait for the road
    KTR_AUTO_EXIT,         // walk out through the zone's exit
    KTR_AUTO_LAUNCH,       // push a dinghy off the beach (oars in the pack)
    KTR_AUTO_BOARD,        // row to the ship and climb aboard
    KTR_AUTO_ENTER,        // go in through the zone's building door
};

struct ktr_autopilot_step_t {
    int zone;              // the step is for this zone
    uint8_t action;        // ktr_autopilot_action
    const char* item;      // KTR_AUTO_PICK_UP: the item's key
    uint16_t npc;          // KTR_AUTO_TRADE: the NPC type
    uint8_t offer;         // KTR_AUTO_TRADE: the offer's index
};

// How the game is won: from the prison cell through every zone to the ship.
extern const std::array<ktr_autopilot_step_t, 17> k_winning_route;
// A careful first run in the prison: a weapon, the key, what a cure needs
// from the infirmary, bedding for a rope, and out over the wall.
extern const std::array<ktr_autopilot_step_t, 8> k_careful_prison_route;

enum ktr_autopilot_hand : uint8_t {
    KTR_AUTOPILOT_CAREFUL = 0,     // an analog stick, to the pixel, at once
    KTR_AUTOPILOT_NEW_PLAYER = 1,  // the keys and the mouse of a person playing the first time
};

// How a person at the keys plays: times in seconds of the pilot's own clock.
inline constexpr float KTR_PERSON_REACTION_MIN_S = 0.20f;  // before each new decision
inline constexpr float KTR_PERSON_REACTION_MAX_S = 0.45f;
inline constexpr float KTR_PERSON_HOLD_MIN_S = 0.01f;      // a key let go or pressed this late
inline constexpr float KTR_PERSON_HOLD_MAX_S = 0.07f;
inline constexpr float KTR_PERSON_AIM_ERROR = 0.2617994f;  // the pointer off by up to 15 degrees
inline constexpr float KTR_PERSON_SPACE_SHARE = 0.3f;      // strikes made with Space, not the pointer

// The new player's side of the pilot.
struct ktr_autopilot_person_t {
    ktr_rng_t rng{};               // reaction times, holds, aim: the person's own draws
    float now_s = 0.0f;            // the person's clock
    uint32_t focus = 0;            // what the person attends to (a goal, a zombie, a talk)
    float acts_at = 0.0f;          // when the person acts on it: a reaction after it came up
    int8_t key_x = 0, key_y = 0;   // the movement keys held: -1, 0 or 1 each way
    float keys_at = -1.0f;         // when the held keys change to what is meant (below 0: no change coming)
    float press_at = -1.0f;        // when the press (E, a strike, C, a panel's choice) lands
    int8_t tap_x = 0, tap_y = 0;   // a key tapped to turn before a strike with Space
    uint8_t tap_steps = 0;         // steps of that tap left
    bool space_after_tap = false;  // Space comes when the tap ends
    float turn_px = 4.0f;          // how near a turn of the way the person turns (drawn per turn)
    int turn_tile = -1;            // the turn that was drawn for
    float wiggle_s = 0.0f;         // trying a way out of a corner: how long still
    int8_t wiggle_x = 0, wiggle_y = 0;
    uint16_t wiggles = 0;
    bool wrong_talk = false;       // the last talk was with someone else than the step wants
};

struct ktr_autopilot_t {
    std::span<const ktr_autopilot_step_t> route;
    uint8_t hand = KTR_AUTOPILOT_CAREFUL;  // ktr_autopilot_hand
    ktr_autopilot_person_t person;         // the new player's state
    size_t next = 0;         // the step being done
    bool fight = true;       // strike back at zombies close by
    // The way being walked: tile indices of the map, next first.
    std::vector<int> path;
    int path_goal = -1;
    int path_zone = -1;
    float stuck_s = 0.0f;
    ktr_vec2_t last_pos{};
    uint32_t ticks = 0;
    uint32_t seed = 1;
    uint32_t press_phase = 0;  // offsets the interact presses (several pilots in one world)
    float wait_s = 0.0f;     // standing still (a burn, a talk)
    bool talked = false;
    bool done = false;       // the route is finished
    int blocked_steps = 0;   // a step that could not be done for a while
};

void ktr_autopilot_init(ktr_autopilot_t* pilot, std::span<const ktr_autopilot_step_t> route, uint32_t seed,
                        uint8_t hand = KTR_AUTOPILOT_CAREFUL);
// This step's command for the player in `slot`; *out_op (optional) gets an
// operation to apply first (a use, a trade, the end of a talk), else
// KTR_OP_NONE.
ktr_player_command_t ktr_autopilot_decide(ktr_autopilot_t* pilot, ktr_world_t* world, int slot, float dt,
                                          ktr_world_op_t* out_op);
// What the pilot is doing, for reports: "pick up rope in zone 0".
const char* ktr_autopilot_describe(const ktr_autopilot_t* pilot);
