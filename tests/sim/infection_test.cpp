/*
 * Checks the infection tracker, which runs clean, exposed, incubating, turned. Incubation advances
 * an integer progress to KTR_INFECTION_FULL (2400) over 120 s, which is 20 units a second,
 * whatever the step size. Resume rebuilds progress from seconds left, and the cure clears
 * infection by using up inventory stacks. The NPC variant keeps its own state and progress fields
 * and carries sub-unit steps between calls. The NPC warm-up picks a state from population
 * fractions using a draw from a seeded random generator.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "sim/entity_pool.h"
#include "sim/infection.h"
#include "sim/inventory.h"
#include "sim/items.h"

namespace {

// Steps an exposed tracker until it turns; returns the number of steps taken.
int steps_until_turned(ktr_infection_tracker_t* t, float dt, int limit) {
    // Returns the 1-based index of the step that turned the tracker, or -1 if limit steps pass
    // without it.
    for (int i = 1; i <= limit; ++i) {
        ktr_infection_step(t, dt);
        if (t->state == KTR_INFECTION_TURNED) return i;
    }
    return -1;
}

TEST(InfectionTimeline, TurnsAfter120SecondsAtAnyStepRate) {
    struct Case { float dt; int steps; } cases[] = {
        {1.0f / 60, 7200}, {1.0f / 20, 2400}, {1.0f / 30, 3600}, {1.0f / 144, 17280}, {0.5f, 240},
    };
    for (const Case& c : cases) {
        // The tracker comes back as an owning pointer, and the calls take the raw pointer.
        auto t = ktr_infection_tracker_create();
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(ktr_infection_state_get(t.get()), KTR_INFECTION_CLEAN);
        ktr_infection_expose(t.get());
        EXPECT_EQ(t->state, KTR_INFECTION_EXPOSED);
        EXPECT_FLOAT_EQ(ktr_infection_seconds_remaining(t.get()), 120.0f);
        // The first step after exposure moves the tracker to incubating, and that step's time
        // already counts toward the 120 s.
        ktr_infection_step(t.get(), c.dt);
        EXPECT_EQ(t->state, KTR_INFECTION_INCUBATING) << c.dt;
        // Together with that first step, turning takes exactly 120 / dt steps. For example, at 0.5
        // s a step that is 240 steps. The limit of twice the expected count lets a late turn show
        // up as a wrong count instead of -1.
        EXPECT_EQ(steps_until_turned(t.get(), c.dt, c.steps * 2), c.steps - 1) << "dt " << c.dt;
        EXPECT_EQ(t->progress, KTR_INFECTION_FULL);
        EXPECT_EQ(ktr_infection_seconds_remaining(t.get()), 0.0f);
    }
}

TEST(InfectionTimeline, HalfwayAndOddSteps) {
    auto t = ktr_infection_tracker_create();
    ktr_infection_expose(t.get());
    // 3600 steps of 1/60 s is 60 s, which is 1200 of the 2400 units. That leaves 60 s.
    for (int i = 0; i < 3600; ++i) ktr_infection_step(t.get(), 1.0f / 60);
    EXPECT_EQ(t->progress, 1200u);
    EXPECT_FLOAT_EQ(ktr_infection_seconds_remaining(t.get()), 60.0f);
    // Zero, negative and NaN steps change nothing.
    for (float dt : {0.0f, -1.0f, NAN}) ktr_infection_step(t.get(), dt);
    EXPECT_EQ(t->progress, 1200u);
    // One enormous step finishes the incubation instead of overflowing.
    ktr_infection_step(t.get(), 1e30f);
    // The remaining 60 s are far exceeded, so progress clamps at FULL.
    EXPECT_EQ(t->state, KTR_INFECTION_TURNED);
    EXPECT_EQ(t->progress, KTR_INFECTION_FULL);
}

TEST(InfectionTimeline, ExposeResetAndNames) {
    auto t = ktr_infection_tracker_create();
    ktr_infection_expose(t.get());
    // After 10 s the tracker is incubating. A second expose must not restart it.
    ktr_infection_step(t.get(), 10.0f);
    const uint32_t progress = t->progress;
    ktr_infection_expose(t.get());  // already incubating: nothing changes
    EXPECT_EQ(t->state, KTR_INFECTION_INCUBATING);
    EXPECT_EQ(t->progress, progress);
    // 200 s more is well past the 120 s needed.
    ktr_infection_step(t.get(), 200.0f);
    ktr_infection_step(t.get(), 1.0f);  // turned stays turned
    EXPECT_EQ(t->state, KTR_INFECTION_TURNED);
    ktr_infection_reset(t.get());
    EXPECT_EQ(t->state, KTR_INFECTION_CLEAN);
    EXPECT_EQ(t->progress, 0u);

    // Names are indexed by state number, and any number past 3 gives "unknown".
    EXPECT_STREQ(ktr_infection_state_name(0), "clean");
    EXPECT_STREQ(ktr_infection_state_name(1), "exposed");
    EXPECT_STREQ(ktr_infection_state_name(2), "incubating");
    EXPECT_STREQ(ktr_infection_state_name(3), "turned");
    EXPECT_STREQ(ktr_infection_state_name(4), "unknown");
    // Climbing is allowed only in the clean and exposed states. State 4 is treated as not allowed.
    const int climb[] = {1, 1, 0, 0, 0};
    for (uint32_t s = 0; s < 5; ++s) EXPECT_EQ(ktr_infection_can_climb(s), climb[s]) << s;

    // A null tracker is harmless everywhere.
    ktr_infection_expose(nullptr);
    ktr_infection_step(nullptr, 1.0f);
    EXPECT_EQ(ktr_infection_state_get(nullptr), 0u);
    EXPECT_EQ(ktr_infection_seconds_remaining(nullptr), 0.0f);
    // destroy takes the owning pointer and leaves it null.
    ktr_infection_tracker_destroy(t);
    EXPECT_EQ(t, nullptr);
}

TEST(InfectionResume, ProgressFromSecondsLeft) {
    // Progress is (120 - seconds) * 20, rounded to the nearest unit and clamped. For example, 30 s
    // gives 1800, and 150 s, 120 s or infinity give 0. Zero or negative seconds give 2400. 0.02 s
    // is 0.4 of a unit, which rounds to 2400, while 0.03 s is 0.6 and rounds to 2399. A clean
    // state keeps progress 0, and exposed and turned states still take the computed progress. An
    // unknown state or NaN seconds returns -1.
    struct Case { uint32_t state; float seconds; int result; uint32_t want_state, want_progress; } cases[] = {
        {2, 30.0f, 0, 2, 1800},  {2, 150.0f, 0, 2, 0},   {2, 120.0f, 0, 2, 0},    {1, 0.0f, 0, 1, 2400},
        {2, -5.0f, 0, 2, 2400},  {2, 0.02f, 0, 2, 2400}, {2, 0.03f, 0, 2, 2399},  {3, 0.0f, 0, 3, 2400},
        {0, 30.0f, 0, 0, 0},     {4, 30.0f, -1, 2, 7},   {2, NAN, -1, 2, 7},      {2, INFINITY, 0, 2, 0},
    };
    for (const Case& c : cases) {
        // The tracker is preloaded with incubating and progress 7, so a rejected resume can be
        // seen to leave it untouched.
        ktr_infection_tracker_t t{KTR_INFECTION_INCUBATING, 7, 0.0f};
        EXPECT_EQ(ktr_infection_resume(&t, c.state, c.seconds), c.result) << c.state << " " << c.seconds;
        EXPECT_EQ(t.state, c.want_state) << c.state << " " << c.seconds;
        EXPECT_EQ(t.progress, c.want_progress) << c.state << " " << c.seconds;
    }
}

// An inventory holding the given items, one of each, in order.
ktr_inv_t inventory_with(std::initializer_list<const char*> keys) {
    ktr_inv_t inv;
    ktr_inv_init(&inv);
    // Every item goes in with a 1x1 footprint, so a second of the same item stacks onto the first.
    for (const char* k : keys) ktr_inv_add(&inv, 0x0101, ktr_item_lookup_id_by_name(k), 1, nullptr, nullptr);
    return inv;
}

TEST(InfectionCure, WorksOnlyWhileExposedOrIncubatingWithAllThree) {
    // The cure needs antiseptic, bandage and antibiotic, and it works only from exposed or
    // incubating. Without the bandage it fails even while incubating.
    struct Case { uint32_t state; bool bandage; int cured; uint32_t state_after; } cases[] = {
        {KTR_INFECTION_CLEAN, true, 0, KTR_INFECTION_CLEAN},
        {KTR_INFECTION_EXPOSED, true, 1, KTR_INFECTION_CLEAN},
        {KTR_INFECTION_INCUBATING, true, 1, KTR_INFECTION_CLEAN},
        {KTR_INFECTION_TURNED, true, 0, KTR_INFECTION_TURNED},
        {KTR_INFECTION_INCUBATING, false, 0, KTR_INFECTION_INCUBATING},
    };
    for (const Case& c : cases) {
        ktr_inv_t inv = c.bandage ? inventory_with({"bread", "antiseptic", "bandage", "antibiotic", "antibiotic"})
                                  : inventory_with({"bread", "antiseptic", "antibiotic"});
        // The occupancy mask is kept so a failed cure can be shown to have taken nothing.
        const uint64_t before = inv.occupancy;
        // Progress starts at 600 so the reset to 0 on success is visible.
        ktr_infection_tracker_t t{c.state, 600, 0.0f};
        EXPECT_EQ(ktr_infection_apply_cure(&t, &inv), c.cured) << c.state;
        EXPECT_EQ(t.state, c.state_after);
        if (c.cured) {
            EXPECT_EQ(t.progress, 0u);
            // One stack of each went, whole (the two antibiotics with it);
            // the bread stays.
            EXPECT_TRUE(ktr_inv_has_name(&inv, "bread"));
            EXPECT_FALSE(ktr_inv_has_name(&inv, "antiseptic"));
            EXPECT_FALSE(ktr_inv_has_name(&inv, "antibiotic"));
            EXPECT_FALSE(ktr_inv_has_name(&inv, "bandage"));
        } else {
            EXPECT_EQ(inv.occupancy, before);
        }
    }
    ktr_infection_tracker_t t{KTR_INFECTION_EXPOSED, 0, 0.0f};
    // A null inventory is refused.
    EXPECT_EQ(ktr_infection_apply_cure(&t, nullptr), 0);
}

TEST(InfectionNpc, CountsAtSixtyHertzLikeThePlayer) {
    auto npcs = std::make_unique<ktr_npc_arena_t>();
    ktr_npc_arena_init(npcs.get());
    // The test depends on the spawned NPC starting clean.
    ktr_npc_t* n = ktr_npc_get(npcs.get(), ktr_npc_spawn(npcs.get(), 1, {0, 0}));
    ktr_infection_npc_expose(n);
    EXPECT_EQ(n->infection_state, KTR_INFECTION_EXPOSED);
    // A third of a twentieth per step must not be lost to truncation.
    for (int i = 0; i < 7199; ++i) ktr_infection_npc_step(n, 1.0f / 60);
    // At 60 Hz a step is a third of a unit. After 7199 steps the carried thirds add up to 2399
    // whole units, and step 7200 completes 2400.
    EXPECT_EQ(n->infection_state, KTR_INFECTION_INCUBATING);
    EXPECT_EQ(n->infection_progress, 2399);
    ktr_infection_npc_step(n, 1.0f / 60);
    EXPECT_EQ(n->infection_state, KTR_INFECTION_TURNED);
    EXPECT_EQ(n->infection_progress, 2400);
    ktr_infection_npc_expose(n);  // only a clean NPC can be exposed
    EXPECT_EQ(n->infection_state, KTR_INFECTION_TURNED);
}

TEST(InfectionNpc, WarmupFollowsTheDrawAndTheShares) {
    auto npcs = std::make_unique<ktr_npc_arena_t>();
    ktr_npc_arena_init(npcs.get());
    ktr_npc_t* n = ktr_npc_get(npcs.get(), ktr_npc_spawn(npcs.get(), 1, {0, 0}));
    // The draw the warm-up will make for this NPC.
    ktr_rng_t rng;
    // The seed is 11 ^ 22 ^ handle*2, with the same 11 and 22 later passed to the warm-up. The
    // first unit draw u is what the warm-up is expected to compare against the fractions.
    ktr_rng_seed(&rng, 11u ^ 22u ^ (uint64_t{n->header.handle} * 2));
    const float u = ktr_rng_next_unit(&rng);
    // The turned band runs from 0 up to the turned fraction, and the incubating band comes next. A
    // u inside the turned band turns the NPC. A u in the incubating band sets progress to its
    // position within that band scaled to 2400. All-clean fractions or NaN fractions leave the NPC
    // clean.
    struct Case { ktr_infection_fractions_t f; uint8_t state; int progress; } cases[] = {
        {{0, 0, u + 0.01f}, KTR_INFECTION_TURNED, 2400},
        {{0, 0.5f, u - 0.25f < 0 ? 0 : u - 0.25f}, KTR_INFECTION_INCUBATING, -1},
        {{1, 0, 0}, KTR_INFECTION_CLEAN, 0},
        {{0, NAN, NAN}, KTR_INFECTION_CLEAN, 0},
    };
    for (const Case& c : cases) {
        // The warm-up runs on the same NPC in every case. Each expectation assumes it sets the
        // state from the draw alone, whatever the previous case left.
        ktr_infection_warmup_from_sir(n, &c.f, 11, 22);
        EXPECT_EQ(n->infection_state, c.state);
        if (c.progress >= 0) {
            EXPECT_EQ(n->infection_progress, c.progress);
        } else {
            // In the second case u - turned is 0.25 when u is at least 0.25, and u itself
            // otherwise. Either way it lies inside the 0.5 incubating band, and the result is cut
            // to uint16_t as the code under test is expected to do.
            const float want = (u - c.f.turned) / c.f.incubating * 2400.0f;
            EXPECT_EQ(n->infection_progress, static_cast<uint16_t>(want));
        }
    }
}

}  // namespace
