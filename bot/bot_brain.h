// A headless player that plays the real game through the wire: it keeps a
// picture of its zone built from what the server tells it (the map, doors
// and bales, the NPCs, zombies and items of the snapshots, its own body and
// pack), lets the autopilot decide on that picture, and answers with what a
// client sends: input commands, interactions aimed at entity ids, pack
// messages. At sea it rows and boards on its own, as the game's client does,
// and reports the rescue. No sockets here: the caller carries the messages
// (kestrune-bot over the network, tests straight into a server core).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "net/msg_control.h"
#include "net/msg_play.h"
#include "sim/autopilot.h"
#include "sim/world.h"

inline constexpr int KTR_BOT_OUTBOX = 16;
inline constexpr int KTR_BOT_ENTITIES = KTR_NPC_CAPACITY + KTR_ZOMBIE_CAPACITY + KTR_ITEM_ENTITY_CAPACITY;

// One message for the server: its type, channel (1 for INPUT_FRAME) and body.
struct ktr_bot_msg_t {
    uint8_t type;
    uint8_t channel;
    uint16_t len;
    std::array<uint8_t, 128> body;
};

// An entity of the picture: the server's id and the picture's pool handle.
struct ktr_bot_entity_t {
    uint32_t id;
    uint8_t kind;  // 2 NPC, 3 zombie, 4 item; 0 unused
    ktr_handle_t handle;
    uint32_t seen_tick;  // the last snapshot that carried it
};

enum ktr_bot_phase_t : uint8_t {
    KTR_BOT_LOBBY = 0,     // waiting for WELCOME
    KTR_BOT_PLAYING = 1,
    KTR_BOT_DEAD = 2,      // the post-game wait, then an input brings it back
    KTR_BOT_AT_SEA = 3,    // rowing on its own
    KTR_BOT_REPORTED = 4,  // the rescue is reported; waiting for the results
    KTR_BOT_FINISHED = 5,  // RUN_COMPLETE read
};

struct ktr_bot_t {
    std::string assets_dir;
    std::span<const ktr_autopilot_step_t> route;
    uint32_t seed = 1;
    std::unique_ptr<ktr_world_t> picture;  // the zone as the server tells it; slot 0 is the bot
    ktr_autopilot_t pilot;
    uint8_t phase = KTR_BOT_LOBBY;
    uint32_t self_id = 0;
    uint8_t gender = 0;
    uint32_t steps = 0;          // 50 ms steps since the start
    uint32_t phase_steps = 0;    // steps in the current phase
    uint32_t snapshot_tick = 0;  // the newest snapshot's tick
    std::array<ktr_bot_entity_t, KTR_BOT_ENTITIES> entities{};
    uint32_t talk_npc_id = 0;    // the NPC last asked to talk
    uint32_t burn_steps_left = 0;  // a fire the bot watches burn out
    uint32_t next_tick = 0;      // the next input command's number
    std::array<ktr_input_command_t, KTR_INPUT_FRAME_MAX> recent{};
    uint8_t recent_count = 0;
    // What happened, for the caller and the tests.
    uint32_t deaths = 0;
    uint32_t denials = 0;
    uint8_t last_denial = 0;  // the reason of the last refusal
    uint32_t zone_changes = 0;
    bool run_complete = false;
    int32_t score = 0;
    uint8_t self_listed = 0;
    // Messages for the server since the last time the caller took them.
    std::array<ktr_bot_msg_t, KTR_BOT_OUTBOX> outbox{};
    int out_count = 0;
};

// A bot that will follow `route` with the compiled assets under
// `assets_dir`. 0 or -1.
int ktr_bot_init(ktr_bot_t* bot, const char* assets_dir, std::span<const ktr_autopilot_step_t> route, uint32_t seed);
// The connection's WELCOME: the zone and place the run starts in. 0 or -1
// (the zone's map does not load).
int ktr_bot_welcome(ktr_bot_t* bot, const ktr_msg_welcome_t* welcome);
// One message the server sent (those the game's inbox receives).
void ktr_bot_receive(ktr_bot_t* bot, uint8_t type, std::span<const uint8_t> payload);
// One 50 ms step: decides and appends its messages to the outbox.
void ktr_bot_step(ktr_bot_t* bot);
// The bot in its picture, or null before WELCOME and while dead.
ktr_world_player_t* ktr_bot_player(ktr_bot_t* bot);
