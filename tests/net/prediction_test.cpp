// Prediction and reconciliation of the own player: the ring, acknowledged
// commands, snap or blend, and moves that stop at walls the way the
// server's do.
#include <gtest/gtest.h>

#include <cmath>

#include "net/prediction.h"

namespace {

// An open floor with a wall at tile column 10.
int wall_at_ten(const void*, int tx, int) { return tx >= 10 ? 1 : 0; }
int open_floor(const void*, int, int) { return 0; }

ktr_input_command_t cmd(uint32_t tick, int8_t mx, int8_t my, uint8_t flags = 0) {
    return {tick, mx, my, 0, 0, flags, 0};
}

TEST(Prediction, MovesAsTheServerDoes) {
    struct Case {
        const char* name;
        ktr_input_command_t command;
        float stamina;
        ktr_vec2_t expect;
    } cases[] = {
        {"full right", cmd(0, 127, 0), 0.0f, {103.2f, 100.0f}},
        {"half down", cmd(0, 0, 64), 0.0f, {100.0f, 100.0f + 64.0f / 127.0f * 3.2f}},
        {"sprinting with stamina", cmd(0, 127, 0, KTR_INPUT_FLAG_SPRINT), 50.0f, {104.8f, 100.0f}},
        {"sprinting out of breath", cmd(0, 127, 0, KTR_INPUT_FLAG_SPRINT), 0.0f, {103.2f, 100.0f}},
        {"beyond the unit circle", cmd(0, 127, 127), 0.0f, {100.0f + 3.2f / std::sqrt(2.0f), 100.0f + 3.2f / std::sqrt(2.0f)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ktr_vec2_t p = ktr_prediction_move(c.command, open_floor, nullptr, {100, 100}, 0.05f, c.stamina);
        EXPECT_NEAR(p.x, c.expect.x, 1e-4f);
        EXPECT_NEAR(p.y, c.expect.y, 1e-4f);
    }
    // Into a wall: stopped short of it.
    ktr_vec2_t p{150, 100};
    for (int i = 0; i < 20; ++i) p = ktr_prediction_move(cmd(0, 127, 0), wall_at_ten, nullptr, p, 0.05f, 0);
    EXPECT_LE(p.x + 5.0f, 160.0f);
}

TEST(Prediction, TheRingKeepsTheNewestSixtyFour) {
    ktr_prediction_t pred;
    ktr_prediction_init(&pred);
    ktr_vec2_t p{100, 100};
    for (uint32_t t = 0; t < 65; ++t) p = ktr_prediction_apply(&pred, cmd(t, 1, 0), open_floor, nullptr, p, 0.05f);
    EXPECT_EQ(ktr_prediction_count(&pred), 64u);
    ASSERT_NE(ktr_prediction_at(&pred, 0), nullptr);
    EXPECT_EQ(ktr_prediction_at(&pred, 0)->command.tick, 1u) << "the oldest went";
    EXPECT_EQ(ktr_prediction_at(&pred, 64), nullptr);

    ktr_prediction_drop_acked(&pred, 0);
    EXPECT_EQ(ktr_prediction_count(&pred), 64u) << "an acknowledgement older than everything drops nothing";
    ktr_prediction_drop_acked(&pred, 10);
    EXPECT_EQ(ktr_prediction_count(&pred), 54u);
    EXPECT_EQ(ktr_prediction_at(&pred, 0)->command.tick, 11u);
}

TEST(Reconcile, SnapsBeyondSixteenPixelsAndBlendsWithin) {
    struct Case {
        const char* name;
        float server_dx;
        bool snaps;
    } cases[] = {{"exactly 16 px blends", 16.0f, false}, {"16.01 px snaps", 16.01f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ktr_prediction_t pred;
        ktr_prediction_init(&pred);
        ktr_reconcile_t rec;
        ktr_reconcile_init(&rec);
        ktr_vec2_t pos{100, 100};
        ktr_reconcile_apply(&rec, &pos, &pred, 0, open_floor, nullptr, {100 + c.server_dx, 100}, 0.05f);
        if (c.snaps) {
            EXPECT_FLOAT_EQ(pos.x, 100 + c.server_dx);
            EXPECT_EQ(rec.blending, 0);
        } else {
            EXPECT_FLOAT_EQ(pos.x, 100);
            EXPECT_EQ(rec.blending, 1);
        }
    }
    // The blend: a quarter of the rest each frame, landing within 0.25 px.
    ktr_reconcile_t rec{{101, 100}, 1};
    ktr_vec2_t pos{100, 100};
    const float left[] = {0.75f, 0.5625f, 0.421875f, 0.31640625f, 0.2373047f};
    for (float l : left) {
        ktr_reconcile_step_blend(&rec, &pos);
        EXPECT_NEAR(101.0f - pos.x, l, 1e-5f);
    }
    ktr_reconcile_step_blend(&rec, &pos);
    EXPECT_FLOAT_EQ(pos.x, 101.0f);
    EXPECT_EQ(rec.blending, 0);
}

// A command given during a blend moves its target as it moves the player,
// walls included; with no blend under way the target is left alone.
TEST(Reconcile, ABlendsTargetFollowsNewCommands) {
    ktr_reconcile_t rec{{150, 100}, 1};
    ktr_reconcile_follow_command(&rec, cmd(1, 127, 0), wall_at_ten, nullptr, 0.05f, 100.0f);
    EXPECT_EQ(rec.target.x, ktr_prediction_move(cmd(1, 127, 0), wall_at_ten, nullptr, {150, 100}, 0.05f, 100.0f).x);
    EXPECT_GT(rec.target.x, 150.0f);
    rec = {{158, 100}, 1};  // the wall at x 160 stops it
    for (int i = 0; i < 20; ++i) ktr_reconcile_follow_command(&rec, cmd(2, 127, 0), wall_at_ten, nullptr, 0.05f, 100.0f);
    EXPECT_LT(rec.target.x, 160.0f);
    rec = {{150, 100}, 0};
    ktr_reconcile_follow_command(&rec, cmd(3, 127, 0), wall_at_ten, nullptr, 0.05f, 100.0f);
    EXPECT_EQ(rec.target.x, 150.0f);
}

// What the server has not acknowledged is replayed from its position (and
// its stamina), and the remembered predictions with it.
TEST(Reconcile, ReplaysTheUnacknowledgedCommands) {
    ktr_prediction_t pred;
    ktr_prediction_init(&pred);
    ktr_reconcile_t rec;
    ktr_reconcile_init(&rec);
    ktr_vec2_t pos{100, 100};
    for (uint32_t t = 1; t <= 5; ++t)
        pos = ktr_prediction_apply(&pred, cmd(t, 127, 0, KTR_INPUT_FLAG_SPRINT), open_floor, nullptr, pos, 0.05f, 100.0f);
    EXPECT_NEAR(pos.x, 100 + 5 * 4.8f, 1e-3f) << "sprinting on its own stamina";
    // The server applied ticks 1..3 and has the player 2 px further on.
    const ktr_vec2_t server{100 + 3 * 4.8f + 2.0f, 100};
    EXPECT_EQ(ktr_reconcile_apply(&rec, &pos, &pred, 3, open_floor, nullptr, server, 0.05f, 97.0f),
              KTR_RECONCILE_BLENDING);
    EXPECT_EQ(ktr_prediction_count(&pred), 2u);
    EXPECT_EQ(rec.blending, 1);
    EXPECT_NEAR(rec.target.x, server.x + 2 * 4.8f, 1e-3f);
    EXPECT_NEAR(ktr_prediction_at(&pred, 1)->position.x, server.x + 2 * 4.8f, 1e-3f) << "the replay is remembered";
    EXPECT_FLOAT_EQ(pred.stamina, 95.0f) << "two more sprinting commands from the server's 97";
}

// A prediction the server confirms to the wire's whole pixel and whole point
// of stamina is left alone, also when the same acknowledgement comes again;
// a disagreement in either is corrected.
TEST(Reconcile, AgreementToTheWiresPrecisionCorrectsNothing) {
    struct Case {
        const char* name;
        float dx;       // the server's word against the prediction, px
        float stamina;  // the server's stamina
        int result;
    } cases[] = {
        {"the same pixel and point", 0.0f, 97.0f, KTR_RECONCILE_AGREED},
        {"a pixel off", 1.0f, 97.0f, KTR_RECONCILE_BLENDING},
        {"out of breath by the server's word", 0.0f, 40.0f, KTR_RECONCILE_BLENDING},
        {"far off", 40.0f, 97.0f, KTR_RECONCILE_SNAPPED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ktr_prediction_t pred;
        ktr_prediction_init(&pred);
        ktr_reconcile_t rec;
        ktr_reconcile_init(&rec);
        ktr_vec2_t pos{100.4f, 100};
        for (uint32_t t = 1; t <= 5; ++t)
            pos = ktr_prediction_apply(&pred, cmd(t, 127, 0, KTR_INPUT_FLAG_SPRINT), open_floor, nullptr, pos, 0.05f, 100.0f);
        const ktr_vec2_t shown = pos;
        // After three sprinting commands: x 114.8 (115 on the wire), stamina 97.
        const ktr_vec2_t server{std::round(100.4f + 3 * 4.8f) + c.dx, 100};
        EXPECT_EQ(ktr_reconcile_apply(&rec, &pos, &pred, 3, open_floor, nullptr, server, 0.05f, c.stamina), c.result);
        if (c.result == KTR_RECONCILE_AGREED) {
            EXPECT_EQ(pos.x, shown.x);
            EXPECT_EQ(rec.blending, 0);
            EXPECT_EQ(ktr_reconcile_apply(&rec, &pos, &pred, 3, open_floor, nullptr, server, 0.05f, c.stamina),
                      KTR_RECONCILE_AGREED)
                << "the same acknowledgement again";
        }
    }
}

}  // namespace
