// The timed machines of the climb, the burn and the escape, and the rowing
// model, step by step.
#include <gtest/gtest.h>

#include <cmath>

#include "sim/escape.h"
#include "sim/infection.h"
#include "sim/inventory.h"
#include "sim/items.h"

namespace {

// Each sequence runs for its length, then reports finished until reset.
TEST(EscapeMachines, SequencesRunForTheirLength) {
    // Each machine is described by its begin, tick and reset calls and its length, so a single
    // loop checks both with the same timing.
    struct Case {
        const char* name;
        void (*begin)(ktr_sequence_t*);
        void (*tick)(ktr_sequence_t*, float);
        void (*reset)(ktr_sequence_t*);
        float length;
    } cases[] = {
        {"burn", [](ktr_sequence_t* s) { ktr_burn_begin(s); }, ktr_burn_tick, ktr_burn_reset, KTR_BURN_SECONDS},
        {"climb",
         [](ktr_sequence_t* s) {
             // The climb's begin needs an inventory holding a rope and a clean climber; the item
             // registry is initialised before the rope is added.
             ktr_inv_t inv;
             ktr_inv_init(&inv);
             ASSERT_EQ(ktr_item_registry_init(), 0);
             ASSERT_TRUE(ktr_inv_add(&inv, 0x0101, KTR_ITEM_ID_ROPE, 1, nullptr, nullptr));
             ASSERT_EQ(ktr_climb_begin(s, &inv, KTR_INFECTION_CLEAN), 1);
             EXPECT_FALSE(ktr_inv_has_name(&inv, "rope")) << "the rope stays on the wall";
         },
         ktr_climb_tick, ktr_climb_reset, KTR_CLIMB_SECONDS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A zero-initialised sequence is inactive with time 0.
        ktr_sequence_t s{};
        c.tick(&s, 1.0f);
        EXPECT_EQ(s.state, KTR_SEQUENCE_INACTIVE) << "an idle machine does not run";
        c.begin(&s);
        ASSERT_EQ(s.state, KTR_SEQUENCE_RUNNING);
        // Stopping 0.01 s short of the length and then crossing it by 0.01 s pins the finish to
        // the length within that margin.
        c.tick(&s, c.length - 0.01f);
        EXPECT_EQ(s.state, KTR_SEQUENCE_RUNNING);
        c.tick(&s, 0.02f);
        EXPECT_EQ(s.state, KTR_SEQUENCE_FINISHED);
        c.tick(&s, 1.0f);
        EXPECT_EQ(s.state, KTR_SEQUENCE_FINISHED);
        c.reset(&s);
        EXPECT_EQ(s.state, KTR_SEQUENCE_INACTIVE);
        EXPECT_EQ(s.time, 0.0f);
    }
}

// The climb needs a rope and a climber whose infection has not taken hold
// (an exposure can still climb; incubation cannot).
TEST(EscapeMachines, TheClimbRefusesWithoutARopeOrWhileInfected) {
    ASSERT_EQ(ktr_item_registry_init(), 0);
    // Each row gives rope, infection stage and the result begin is expected to report.
    struct Case {
        bool rope;
        uint32_t infection;
        int begun;
    } cases[] = {{false, KTR_INFECTION_CLEAN, 0},
                 {true, KTR_INFECTION_EXPOSED, 1},
                 {true, KTR_INFECTION_INCUBATING, 0},
                 {true, KTR_INFECTION_CLEAN, 1}};
    for (const Case& c : cases) {
        ktr_inv_t inv;
        ktr_inv_init(&inv);
        if (c.rope) ktr_inv_add(&inv, 0x0101, KTR_ITEM_ID_ROPE, 1, nullptr, nullptr);
        ktr_climb_t climb{};
        EXPECT_EQ(ktr_climb_begin(&climb, &inv, c.infection), c.begun) << c.rope << " " << c.infection;
        // A refused climb keeps the rope and a begun climb consumes it; without a rope there is
        // nothing to keep.
        EXPECT_EQ(ktr_inv_has_name(&inv, "rope") != 0, c.rope && !c.begun) << "refused: the rope is kept";
    }
}

// The escape: shove-off, row-out (open-ended), boarding, flares, finished.
TEST(EscapeMachines, TheEscapeWalksItsStates) {
    ktr_escape_t e{};
    // Ticking before begin does nothing.
    ktr_escape_tick_shove_off(&e, 1.0f);
    EXPECT_EQ(e.state, KTR_ESCAPE_NOT_STARTED);
    ktr_escape_begin_shove_off(&e);
    ASSERT_EQ(e.state, KTR_ESCAPE_SHOVE_OFF);
    // Shove-off ends once its seconds pass, moving to row-out with state_time restarted at 0.
    ktr_escape_tick_shove_off(&e, KTR_ESCAPE_SHOVE_OFF_SECONDS - 0.01f);
    EXPECT_EQ(e.state, KTR_ESCAPE_SHOVE_OFF);
    ktr_escape_tick_shove_off(&e, 0.02f);
    ASSERT_EQ(e.state, KTR_ESCAPE_ROW_OUT);
    EXPECT_EQ(e.state_time, 0.0f);
    // Row-out has no timer, so even 600 s leaves the escape rowing until boarding is begun.
    ktr_escape_tick_row_out(&e, 600.0f);
    EXPECT_EQ(e.state, KTR_ESCAPE_ROW_OUT) << "rowing lasts as long as it takes";
    ktr_escape_begin_shove_off(&e);
    EXPECT_EQ(e.state, KTR_ESCAPE_ROW_OUT) << "no second shove-off at sea";
    ktr_escape_begin_boarding(&e);
    ASSERT_EQ(e.state, KTR_ESCAPE_BOARDING);
    // A tick of exactly the boarding length advances to flare, and a tick of the flare length
    // advances to finished.
    ktr_escape_tick_boarding(&e, KTR_ESCAPE_BOARDING_SECONDS);
    ASSERT_EQ(e.state, KTR_ESCAPE_FLARE);
    ktr_escape_tick_flare(&e, KTR_ESCAPE_FLARE_SECONDS);
    EXPECT_EQ(e.state, KTR_ESCAPE_FINISHED);
    // total_time sums every ticked second across states: 600 s of rowing plus the three timed
    // phases, with 0.05 covering the 0.01 s shove-off overshoot and float rounding.
    EXPECT_NEAR(e.total_time, 600.0f + KTR_ESCAPE_SHOVE_OFF_SECONDS + KTR_ESCAPE_BOARDING_SECONDS +
                                  KTR_ESCAPE_FLARE_SECONDS,
                0.05f);
    ktr_escape_begin_shove_off(&e);
    EXPECT_EQ(e.state, KTR_ESCAPE_SHOVE_OFF) << "a finished escape can start again";
    ktr_escape_reset(&e);
    EXPECT_EQ(e.state, KTR_ESCAPE_NOT_STARTED);
    // enter_row_out jumps straight into row-out from a reset escape, skipping the shove-off.
    ktr_escape_enter_row_out(&e);
    EXPECT_EQ(e.state, KTR_ESCAPE_ROW_OUT);
}

// The boat: oars pull it towards 48 px/s, at most 56 (28 without stamina),
// rowing costs stamina, and it drifts to a stop.
TEST(EscapeMachines, TheBoatRowsDriftsAndTires) {
    ktr_boat_t boat;
    ktr_boat_init(&boat, {10.0f, 20.0f});
    EXPECT_EQ(boat.position.x, 10.0f);
    float stamina = 100.0f;
    // 600 ticks of 1/60 s make 10 s of rowing; losing about 80 stamina means rowing costs about 8
    // stamina per second.
    for (int i = 0; i < 600; ++i) ktr_boat_tick(&boat, &stamina, {1.0f, 0.0f}, 1.0f / 60);
    EXPECT_GT(boat.velocity.x, 20.0f);
    EXPECT_LE(std::hypot(boat.velocity.x, boat.velocity.y), 56.0f);
    EXPECT_NEAR(stamina, 100.0f - 80.0f, 0.5f);
    stamina = 0.0f;
    // With stamina at 0, the speed cap halves to 28.
    for (int i = 0; i < 600; ++i) ktr_boat_tick(&boat, &stamina, {1.0f, 0.0f}, 1.0f / 60);
    EXPECT_LE(std::hypot(boat.velocity.x, boat.velocity.y), 28.0f);
    // Twenty seconds with no oar input let the boat drift almost to a stop.
    for (int i = 0; i < 1200; ++i) ktr_boat_tick(&boat, &stamina, {0.0f, 0.0f}, 1.0f / 60);
    EXPECT_LT(std::hypot(boat.velocity.x, boat.velocity.y), 0.5f);
    const ktr_vec2_t at = boat.position;
    // A zero time step and a null boat must both leave the position unchanged.
    ktr_boat_tick(&boat, &stamina, {1.0f, 0.0f}, 0.0f);
    ktr_boat_tick(nullptr, &stamina, {1.0f, 0.0f}, 1.0f);
    EXPECT_EQ(boat.position.x, at.x) << "no time, no movement";
}

}  // namespace
