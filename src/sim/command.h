// What one player wants in one step, built from the key bindings by the
// input layer (or by a bot, a replay, the network): the world never sees a
// key. Shaped like the wire's input command, plus the presses that the wire
// carries as INTERACT and INV_USE messages.
#pragma once

#include <cstdint>

enum ktr_command_button : uint8_t {
    KTR_CMD_SPRINT = 1 << 0,      // sprint held
    KTR_CMD_INTERACT = 1 << 1,    // interact pressed in this step
    KTR_CMD_ATTACK = 1 << 2,      // attack pressed in this step
    KTR_CMD_AIM = 1 << 3,         // aim held: `aim` is the angle to shoot along
    KTR_CMD_CRAFT_CURE = 1 << 4,  // craft the cure pressed in this step
    KTR_CMD_FLIP_TIME = 1 << 5,   // jump between day and night (solo only)
    KTR_CMD_AIM_STRIKE = 1 << 6,  // the attack was made at the pointer: turn to `aim` first, shoot along it
};

struct ktr_player_command_t {
    float move_x;  // the movement vector, each component -1..1, length at most 1
    float move_y;
    float aim;     // radians, screen space (y down), read while aiming or for an aimed strike
    uint8_t buttons;
};

// Operations a player asks for outside the step, from a panel over the game
// (the pack, a conversation, a trader): the solo world is paused while a
// panel is open, so these act at once.
enum ktr_world_op_kind : uint8_t {
    KTR_OP_NONE = 0,
    KTR_OP_INV_USE = 1,     // a = column, b = row
    KTR_OP_INV_DROP = 2,    // a = column, b = row
    KTR_OP_INV_MOVE = 3,    // a, b from; c, d to; count units (0: the whole stack)
    KTR_OP_NPC_TRADE = 4,   // a = the trade offer's index with the NPC being talked to
    KTR_OP_TALK_END = 5,    // the conversation is over
    KTR_OP_CRAFT = 6,       // a = the recipe
};

struct ktr_world_op_t {
    uint8_t kind;  // ktr_world_op_kind
    uint8_t a, b, c, d;
    uint16_t count;
};

// What a remote player asks of the world by naming its target (the network
// carries these as INTERACT; the solo interact press picks the nearest
// itself). Other codes 1..10 are dialogue choices.
enum ktr_interact_action : uint8_t {
    KTR_INTERACT_PICK_UP = 1,          // target: the ground item
    KTR_INTERACT_TALK = 2,             // target: the NPC
    KTR_INTERACT_CLIMB = 4,            // the zone's climb point
    KTR_INTERACT_LAUNCH_DINGHY = 5,    // a dinghy in reach
    KTR_INTERACT_DOOR = 8,             // the nearest door, or a building door
    KTR_INTERACT_BURN = 9,             // param: tile column << 16 | row
    KTR_INTERACT_SEARCH = 10,          // target: the corpse
};
