// The autopilot's two hands: the careful one acts at once and to the pixel;
// the new player plays as a person at the keys does (eight directions, a
// reaction before it strikes, a mouse a few degrees off, its own draws).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sim/autopilot.h"
#include "sim/combat.h"
#include "sim/move.h"
#include "world_fixture.h"

namespace {

using ktr_test::kStep;

constexpr float kDiagonal = 0.70710677f;

class Autopilot : public ktr_test::WorldTest {
public:
    // A new run in a fresh world.
    void restart() {
        TearDown();
        SetUp();
    }
    // A zombie of this zone standing `dx` pixels east of the player.
    void zombie_east(float dx) {
        const ktr_vec2_t at{body().pos.x + dx, body().pos.y};
        ASSERT_FALSE(ktr_world_is_solid(w(), static_cast<int>(at.x) / 16, static_cast<int>(at.y) / 16));
        ktr_zombie_t* z = ktr_zombie_get(&w()->zombies, ktr_zombie_spawn(&w()->zombies, at));
        ASSERT_NE(z, nullptr);
        z->zone = static_cast<uint8_t>(w()->zone);
    }
    const ktr_zombie_t* nearest_zombie() {
        const ktr_zombie_t* best = nullptr;
        for (size_t i = 0; i < w()->zombies.records.size(); ++i) {
            const ktr_zombie_t& z = w()->zombies.records[i];
            if ((w()->zombies.generations[i] & 1u) || z.state == KTR_ZOMBIE_DEAD) continue;
            const ktr_vec2_t at = body().pos;
            if (!best || ktr_vec2_dist2(z.header.position, at) < ktr_vec2_dist2(best->header.position, at)) best = &z;
        }
        return best;
    }
    // One decision and one step; the command the pilot gave.
    ktr_player_command_t play(ktr_autopilot_t* pilot) {
        ktr_world_op_t op{};
        const ktr_player_command_t cmd = ktr_autopilot_decide(pilot, w(), 0, kStep, &op);
        if (op.kind != KTR_OP_NONE) ktr_world_apply_op(w(), 0, &op);
        ktr_solo_step(w(), cmd, kStep);
        ktr_world_clear_events(w());
        return cmd;
    }
};

bool is_key_vector(float x, float y) {
    auto axis = [](float v, float unit) { return v == 0.0f || std::fabs(std::fabs(v) - unit) < 1e-6f; };
    if (x != 0.0f && y != 0.0f) return axis(x, kDiagonal) && axis(y, kDiagonal);
    return axis(x, 1.0f) && axis(y, 1.0f);
}

float angle_between(float a, float b) {
    float d = std::fmod(a - b, 6.2831855f);
    if (d > 3.1415927f) d -= 6.2831855f;
    if (d < -3.1415927f) d += 6.2831855f;
    return std::fabs(d);
}

// A zombie steps into reach of a player standing in its cell: the careful
// pilot strikes in its first step, a person only after a reaction time (and,
// striking with Space while turned away, a tap of a key).
TEST_F(Autopilot, APersonStrikesAReactionTimeAfterTheZombieComesIntoReach) {
    struct Case {
        uint8_t hand;
        float earliest_s, latest_s;
    };
    const float person_latest = KTR_PERSON_REACTION_MAX_S + KTR_PERSON_HOLD_MAX_S + 2.0f * kStep;
    for (const Case& c : {Case{KTR_AUTOPILOT_CAREFUL, 0.0f, 0.0f},
                          Case{KTR_AUTOPILOT_NEW_PLAYER, KTR_PERSON_REACTION_MIN_S, person_latest}}) {
        restart();
        clear_actors();
        zombie_east(20.0f);
        ktr_autopilot_t pilot;
        ktr_autopilot_init(&pilot, k_careful_prison_route, 5, c.hand);
        int strike_step = -1;
        for (int s = 0; s < 120 && strike_step < 0; ++s)
            if (play(&pilot).buttons & KTR_CMD_ATTACK) strike_step = s;
        ASSERT_GE(strike_step, 0) << "hand " << int(c.hand);
        EXPECT_GE(strike_step * kStep, c.earliest_s - kStep) << "hand " << int(c.hand);
        EXPECT_LE(strike_step * kStep, c.latest_s + kStep) << "hand " << int(c.hand);
    }
}

// A person's first minute in the prison, fights included: only the nine
// vectors the movement keys give; every strike after the last swing has
// ended (a press during a swing hits nothing); a strike at the pointer aimed
// within 15 degrees of the zombie, or one with Space; and the world's own
// generator never drawn from by the pilot.
TEST_F(Autopilot, ANewPlayerHoldsKeysStrikesWhenTheSwingIsOverAndAimsRoughly) {
    ktr_autopilot_t pilot;
    ktr_autopilot_init(&pilot, k_careful_prison_route, 3, KTR_AUTOPILOT_NEW_PLAYER);
    int pointer_strikes = 0, space_strikes = 0, moving_steps = 0;
    for (int s = 0; s < 60 * 60 && me().ended == KTR_PLAYER_PLAYING; ++s) {
        const ktr_rng_t world_rng = w()->rng;
        const float cooldown = body().attack_cooldown;
        const ktr_zombie_t* z = nearest_zombie();
        const ktr_vec2_t zpos = z ? z->header.position : ktr_vec2_t{};
        ktr_world_op_t op{};
        const ktr_player_command_t cmd = ktr_autopilot_decide(&pilot, w(), 0, kStep, &op);
        ASSERT_EQ(w()->rng.state, world_rng.state) << "step " << s;
        ASSERT_TRUE(is_key_vector(cmd.move_x, cmd.move_y)) << cmd.move_x << ", " << cmd.move_y << " at step " << s;
        moving_steps += cmd.move_x != 0.0f || cmd.move_y != 0.0f;
        if (cmd.buttons & KTR_CMD_ATTACK) {
            EXPECT_LE(cooldown, 0.0f) << "a strike during the swing, step " << s;
            if (cmd.buttons & KTR_CMD_AIM_STRIKE) {
                ASSERT_NE(z, nullptr);
                ++pointer_strikes;
                const float bearing = std::atan2(zpos.y - body().pos.y, zpos.x - body().pos.x);
                EXPECT_LE(angle_between(cmd.aim, bearing), KTR_PERSON_AIM_ERROR + 1e-4f) << "step " << s;
            } else {
                ++space_strikes;
            }
        }
        if (op.kind != KTR_OP_NONE) ktr_world_apply_op(w(), 0, &op);
        ktr_solo_step(w(), cmd, kStep);
        ktr_world_clear_events(w());
    }
    EXPECT_GT(moving_steps, 60 * 20);
    EXPECT_GT(pointer_strikes, 0);
    EXPECT_GT(space_strikes, 0);
}

// The same seed plays the same run; another seed another one.
TEST_F(Autopilot, ANewPlayerPlaysTheSameRunForTheSameSeed) {
    auto run = [this](uint32_t pilot_seed) {
        restart();
        ktr_autopilot_t pilot;
        ktr_autopilot_init(&pilot, k_careful_prison_route, pilot_seed, KTR_AUTOPILOT_NEW_PLAYER);
        std::vector<float> trail;
        for (int s = 0; s < 60 * 30; ++s) {
            (void)play(&pilot);
            trail.push_back(body().pos.x);
            trail.push_back(body().pos.y);
        }
        return trail;
    };
    const std::vector<float> first = run(11);
    EXPECT_EQ(run(11), first);
    EXPECT_NE(run(12), first);
}

}  // namespace
