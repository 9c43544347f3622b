// One world: a player with the same seed and the same commands plays the
// same game alone and through the server core. The commands come from the
// autopilot on the solo side (walking out of the cell, picking up a shank
// and the cell key, opening doors, fighting what comes at it, entering the
// watchtower and picking up there); the server gets them as a client sends
// them (input commands, INTERACT naming the target, pack requests), and the
// two worlds' checksums are compared after every 50 ms step.
//
// What differs is only how zones are hosted: a server keeps one world per
// zone, each seeded from its configuration and sharing the server's clock,
// while solo play reloads its one world. So the solo side starts from the
// prison as the server builds it (the seed the server gives the prison, and
// no name drawn for the survivor, since a server player brings its own), and
// walks into a watchtower built as the server builds it. Everything that
// happens in a zone is the world's step alone on both sides.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>

#include "base/asset_path.h"
#include "hand_core.h"
#include "net/msg_inventory.h"
#include "net/msg_play.h"
#include "net/wire_command.h"
#include "server/srv_internal.h"
#include "sim/autopilot.h"
#include "sim/dialogue.h"
#include "sim/items.h"
#include "sim/move.h"
#include "sim/run_stats.h"
#include "sim/world.h"
#include "sim/world_time.h"
#include "sim/zones.h"

namespace {

using namespace ktr_test;

constexpr uint64_t kSeed = 5;
constexpr float kStepS = static_cast<float>(KTR_SRV_TICK_MS) / 1000.0f;

const std::array<ktr_autopilot_step_t, 4> kRoute = {{
    {KTR_ZONE_PRISON, KTR_AUTO_PICK_UP, "shank", 0, 0},
    {KTR_ZONE_PRISON, KTR_AUTO_PICK_UP, "cell_key", 0, 0},
    {KTR_ZONE_PRISON, KTR_AUTO_ENTER, nullptr, 0, 0},
    {KTR_ZONE_WATCHTOWER, KTR_AUTO_PICK_UP, "bedding", 0, 0},
}};

// How a client puts a movement and an angle on the wire.
int8_t wire_axis(float v) { return static_cast<int8_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 127.0f)); }
uint16_t wire_aim(float radians) {
    float a = std::fmod(radians, 6.2831853f);
    if (a < 0.0f) a += 6.2831853f;
    return static_cast<uint16_t>(std::lround(a * (65536.0f / 6.2831853f)) & 0xFFFF);
}

class OneWorld : public HandCore {
public:
    void SetUp() override {
        ASSERT_EQ(ktr_asset_path_set_root(assets_.c_str()), 0);
        ASSERT_EQ(ktr_item_registry_init(), 0);
        ASSERT_EQ(ktr_dialogue_init(), 0);
        make(4, kSeed, false);
    }
    void TearDown() override {
        for (auto& w : solo_)
            if (w) ktr_world_unload(w.get());
    }

    ktr_srv_session_t* session() {
        for (ktr_srv_session_t& s : srv_->sessions)
            if (s.state == KTR_SRV_PLAYING) return &s;
        return nullptr;
    }
    uint8_t server_zone() { return session()->player.zone; }
    ktr_world_t* server_world() { return srv_->zones[server_zone()].world.get(); }

    // A zone's world as the server builds it.
    std::unique_ptr<ktr_world_t> zone_world(int zone) {
        auto w = std::make_unique<ktr_world_t>();
        ktr_world_init(w.get(), kSeed * 31u + static_cast<uint64_t>(zone));
        EXPECT_EQ(ktr_world_load_zone(w.get(), zone, zone), 0);
        ktr_world_clear_events(w.get());
        return w;
    }

    // The entity id the server gave a pool handle of the zone.
    uint32_t id_for(int base, ktr_handle_t h) {
        const ktr_srv_zone_t& z = srv_->zones[server_zone()];
        for (size_t i = static_cast<size_t>(base); i < z.id.size(); ++i)
            if (z.handle[i] == h) return z.id[i];
        return 0;
    }

    void input(const ktr_input_command_t& cmd) {
        ktr_msg_input_frame_t f{};
        f.count = 1;
        f.commands[0] = cmd;
        bytes body(64);
        body.resize(static_cast<size_t>(ktr_input_frame_encode(body, &f)));
        send_authed(client_, KTR_MSG_INPUT_FRAME, body, 1);
    }
    template <typename Msg, typename Encode>
    void send_msg(uint8_t type, const Msg& m, Encode encode) {
        bytes body(KTR_AUTHED_PAYLOAD_MAX);
        const int n = encode(body, &m);
        ASSERT_GE(n, 0);
        body.resize(static_cast<size_t>(n));
        send_authed(client_, type, body);
    }

    // The interact press as a client sends it: what the press would do here
    // (the world's plan), naming its target by the server's id. False when
    // the press does nothing (or would open a talk, which this run leaves out).
    bool send_interact(const ktr_world_t* w, ktr_interact_plan_t* plan) {
        if (!ktr_world_plan_interact(w, 0, plan) || plan->action == KTR_INTERACT_TALK) return false;
        uint32_t target = plan->param;
        if (plan->action == KTR_INTERACT_PICK_UP) target = id_for(KTR_NPC_CAPACITY + KTR_ZOMBIE_CAPACITY, plan->target);
        if (plan->action == KTR_INTERACT_SEARCH) target = id_for(KTR_NPC_CAPACITY, plan->target);
        send_msg(KTR_MSG_INTERACT, ktr_msg_interact_t{target, plan->action}, ktr_msg_interact_encode);
        return true;
    }

    // A pack operation the autopilot asks for, as a client requests it.
    void send_op(const ktr_world_op_t& op) {
        switch (op.kind) {
            case KTR_OP_INV_USE:
                send_msg(KTR_MSG_INV_USE, ktr_msg_inv_use_t{0, op.a, op.b, KTR_INV_USE_CONSUME}, ktr_msg_inv_use_encode);
                break;
            case KTR_OP_INV_DROP:
                send_msg(KTR_MSG_INV_DROP, ktr_msg_inv_drop_t{0, op.a, op.b}, ktr_msg_inv_drop_encode);
                break;
            default: ADD_FAILURE() << "no request for operation " << int{op.kind}; break;
        }
    }

    void tick_server() { tick(now_ + KTR_SRV_TICK_MS); }

    std::array<std::unique_ptr<ktr_world_t>, 2> solo_;  // the prison, then the watchtower
    hand_client* client_ = nullptr;
};

TEST_F(OneWorld, TheSameCommandsGiveTheSameWorldAloneAndThroughTheServer) {
    client_ = link(1);
    handshake(client_);
    ASSERT_NE(session(), nullptr);
    ASSERT_EQ(server_zone(), KTR_ZONE_PRISON);

    // The solo side: the prison and a player in it, on the server's clock.
    solo_[0] = zone_world(KTR_ZONE_PRISON);
    ktr_world_t* solo = solo_[0].get();
    ASSERT_EQ(ktr_world_add_player(solo, 1, nullptr), 0);
    ASSERT_EQ(session()->player.slot, 0);
    ASSERT_EQ(ktr_world_checksum(solo), ktr_world_checksum(server_world())) << "the same prison with its player";
    solo->clock = ktr_srv_world_clock(srv_.get());
    ktr_world_time_step(&solo->clock);  // the next tick's

    ktr_autopilot_t pilot;
    ktr_autopilot_init(&pilot, kRoute, 3);
    uint32_t tick = 0;
    int interacts = 0, uses = 0, doors = 0, crossed_at = -1;
    constexpr int kSteps = 3000;
    for (int step = 0; step < kSteps && !pilot.done; ++step) {
        ktr_world_player_t* me = ktr_world_player(solo, 0);
        ASSERT_NE(me, nullptr);
        ASSERT_EQ(me->ended, KTR_PLAYER_PLAYING) << "died at step " << step;
        const ktr_vec2_t was = me->body.pos;
        const int facing = me->body.facing;

        ktr_world_op_t op{};
        const ktr_player_command_t wanted = ktr_autopilot_decide(&pilot, solo, 0, kStepS, &op);
        if (op.kind != KTR_OP_NONE) {
            // A panel's request: the server hears it first, then the step.
            send_op(op);
            ASSERT_EQ(ktr_world_perform_op(solo, 0, &op), KTR_INTERACT_DONE);
            ktr_world_clear_events(solo);
            ++uses;
        }

        // The command as the wire carries it, read as the server reads it.
        ktr_input_command_t wire{tick, wire_axis(wanted.move_x), wire_axis(wanted.move_y), 0, 0, 0, 0};
        if (wanted.buttons & KTR_CMD_ATTACK) {
            wire.buttons = KTR_BUTTON_MELEE;
            wire.aim = wire_aim(ktr_facing_to_radians(facing));
        }
        if (wanted.buttons & KTR_CMD_SPRINT) wire.flags |= KTR_INPUT_FLAG_SPRINT;
        ktr_player_command_t cmd = ktr_wire_command_to_world(wire);

        ktr_interact_plan_t plan{};
        const bool pressed = (wanted.buttons & KTR_CMD_INTERACT) && send_interact(solo, &plan);
        if (pressed) {
            cmd.buttons |= KTR_CMD_INTERACT;
            ++interacts;
            if (plan.action == KTR_INTERACT_DOOR && plan.door != KTR_PLAN_DOOR_ENTER && !plan.refused) ++doors;
        }
        if (pressed && plan.action == KTR_INTERACT_DOOR && plan.door == KTR_PLAN_DOOR_ENTER) {
            // Going in takes no time: alone in the zone, the world's step
            // stops at the press, as the server's message comes between two
            // ticks. The server has moved the player already.
            const ktr_player_command_t press{0.0f, 0.0f, 0.0f, KTR_CMD_INTERACT};
            ktr_world_step(solo, std::span(&press, 1), kStepS);
            ASSERT_EQ(me->leaving_to, KTR_ZONE_WATCHTOWER);
            ASSERT_EQ(server_zone(), KTR_ZONE_WATCHTOWER) << "the server moved the player in at once";
            solo_[1] = zone_world(KTR_ZONE_WATCHTOWER);
            ASSERT_EQ(ktr_world_take_player(solo_[1].get(), solo, 0, KTR_ZONE_PRISON), 0);
            solo_[1]->clock = solo->clock;  // the server's one clock
            solo = solo_[1].get();
            crossed_at = step;
            continue;
        }

        input(wire);
        ++tick;
        tick_server();
        ktr_world_step(solo, std::span(&cmd, 1), kStepS);
        ktr_world_clear_events(solo);

        const ktr_world_t* theirs = server_world();
        ASSERT_EQ(theirs->zone, solo->zone) << "step " << step;
        ASSERT_EQ(ktr_world_checksum(solo), ktr_world_checksum(theirs))
            << "step " << step << " (" << ktr_autopilot_describe(&pilot) << "): solo at " << solo->players[0].body.pos.x
            << "," << solo->players[0].body.pos.y << " from " << was.x << "," << was.y << "; server at "
            << theirs->players[0].body.pos.x << "," << theirs->players[0].body.pos.y;
    }
    // The run did what this test is about.
    EXPECT_TRUE(pilot.done) << "stopped at: " << ktr_autopilot_describe(&pilot);
    EXPECT_GE(crossed_at, 0) << "went into the watchtower";
    EXPECT_EQ(solo->zone, KTR_ZONE_WATCHTOWER);
    const ktr_world_player_t* me = ktr_world_player(solo, 0);
    ASSERT_NE(me, nullptr);
    EXPECT_GE(me->stats.items_picked_up, 3u) << "the shank, the key, the bedding";
    EXPECT_GE(me->stats.melee_kills, 1u) << "fought";
    EXPECT_GE(doors, 1) << "opened a door";
    EXPECT_GE(uses, 1) << "took the shank in hand";
    EXPECT_GE(interacts, 4);
}

}  // namespace
