// A player that plays by itself through the world step: it follows a route
// (a readable list of what to do in which zone), finds its way on the map
// (doors opened, keys minded), fights what comes at it, eats, cures an
// infection when it can, and answers with the command and the panel
// operation a human would give. Headless runs, bots and balance reports use
// it; nothing in the game's own step depends on it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "sim/command.h"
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

struct ktr_autopilot_t {
    std::span<const ktr_autopilot_step_t> route;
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

void ktr_autopilot_init(ktr_autopilot_t* pilot, std::span<const ktr_autopilot_step_t> route, uint32_t seed);
// This step's command for the player in `slot`; *out_op (optional) gets an
// operation to apply first (a use, a trade, the end of a talk), else
// KTR_OP_NONE.
ktr_player_command_t ktr_autopilot_decide(ktr_autopilot_t* pilot, ktr_world_t* world, int slot, float dt,
                                          ktr_world_op_t* out_op);
// What the pilot is doing, for reports: "pick up rope in zone 0".
const char* ktr_autopilot_describe(const ktr_autopilot_t* pilot);
