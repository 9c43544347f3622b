/*
 * Checks the per-tick hunger step that drains food, moves stamina by gait, counts down the attack
 * cooldown and turns low food into health loss, plus the eating calls. fresh_player gives each
 * test the same starting player and run repeats the tick with a fixed dt, so each expectation
 * reads as seconds of play: steps times dt. Starvation damage is whole health points, and the
 * fraction left over between ticks is kept in starve_carry. That carry is why the damage comes out
 * the same at every step rate.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "sim/hunger.h"
#include "sim/player.h"

namespace {

// The table's comment gives the starting state as food 80. Cases overwrite only the fields they
// test.
ktr_player_t fresh_player() {
    ktr_player_t p;
    ktr_player_init(&p, {0, 0});
    return p;
}

// Simulated time is steps * dt. For example, 600 steps of 1/60 s is 10 s.
void run(ktr_player_t* p, int moving, int sprinting, float dt, int steps) {
    for (int i = 0; i < steps; ++i) ktr_sim_hunger_tick(p, moving, sprinting, dt);
}

TEST(Hunger, FoodAndStaminaByGait) {
    // Ten seconds at 60 Hz from food 80, stamina 50.
    struct Case { const char* gait; int moving, sprinting; float stamina; } cases[] = {
        {"resting", 0, 0, 100.0f},   // +15/s, capped
        {"walking", 1, 0, 100.0f},   // +10/s
        {"sprinting", 1, 1, 0.0f},   // -20/s, floored
        {"sprint flag alone", 0, 1, 0.0f},
    };
    // Food goes from 80 to 75 in 10 s, which is 0.5 per second in every gait. Stamina from 50:
    // resting +15/s would reach 200 and walking +10/s would reach 150, and both are capped at 100.
    // Sprinting at -20/s would reach -150 and is floored at 0. A sprint flag without movement
    // still drains to 0.
    for (const Case& c : cases) {
        ktr_player_t p = fresh_player();
        p.stamina = 50.0f;
        run(&p, c.moving, c.sprinting, 1.0f / 60, 600);
        EXPECT_NEAR(p.food, 75.0f, 1e-2f) << c.gait;  // food drains alike whatever the gait
        EXPECT_NEAR(p.stamina, c.stamina, 1e-3f) << c.gait;
        EXPECT_EQ(p.health, 100) << c.gait;
    }
    // Over one second each, sprinting takes 50 to 30 and walking brings 30 back to 40. Neither cap
    // is reached, so the raw rates show.
    ktr_player_t p = fresh_player();
    p.stamina = 50.0f;
    run(&p, 1, 1, 1.0f / 60, 60);
    EXPECT_NEAR(p.stamina, 30.0f, 1e-3f);
    run(&p, 1, 0, 1.0f / 60, 60);
    EXPECT_NEAR(p.stamina, 40.0f, 1e-3f);
}

TEST(Hunger, StaminaNeverGoesNegative) {
    ktr_player_t p = fresh_player();
    p.stamina = 5.0f;
    // The floor is checked after every tick, not only at the end. At -20/s, 5 stamina runs out
    // after 0.25 s, and the remaining 45 ticks must hold at exactly 0.
    for (int i = 0; i < 60; ++i) {
        ktr_sim_hunger_tick(&p, 1, 1, 1.0f / 60);
        ASSERT_GE(p.stamina, 0.0f);
    }
    EXPECT_EQ(p.stamina, 0.0f);
}

TEST(Hunger, FoodStaysWithinItsRange) {
    ktr_player_t p = fresh_player();
    // A 1 s step drains 0.5, so 0.2 would become -0.3. The expected result is clamped to 0.
    p.food = 0.2f;
    run(&p, 0, 0, 1.0f, 1);
    EXPECT_EQ(p.food, 0.0f);
    p.food = 150.0f;  // too much (from the wire, say) comes back to 100
    run(&p, 0, 0, 1.0f / 60, 1);
    EXPECT_LE(p.food, 100.0f);
}

// Starvation takes half a health point a second, whatever the step rate.
TEST(Hunger, StarvationCostsHalfAPointPerSecondAtAnyRate) {
    // Starting food 24.99 keeps the player starving for the whole test. At 0.5 points a second,
    // the first point falls at 2 s, and hz*2-1 steps stop one step short of it. By 20 s the loss
    // is 10 points and by 60 s it is 30 points, at which point health has reached 50. From there
    // hunger takes no more.
    struct Case { int hz; } cases[] = {{60}, {20}, {30}, {144}};
    for (const Case& c : cases) {
        ktr_player_t p = fresh_player();
        p.food = 24.99f;
        p.health = 80;
        const float dt = 1.0f / static_cast<float>(c.hz);
        run(&p, 0, 0, dt, c.hz * 2 - 1);
        EXPECT_EQ(p.health, 80) << c.hz << " Hz, just under 2 s";
        run(&p, 0, 0, dt, 1);
        EXPECT_EQ(p.health, 79) << c.hz << " Hz, 2 s";
        run(&p, 0, 0, dt, c.hz * 18);
        EXPECT_EQ(p.health, 70) << c.hz << " Hz, 20 s";
        run(&p, 0, 0, dt, c.hz * 40);
        EXPECT_EQ(p.health, 50) << c.hz << " Hz, 60 s";
        run(&p, 0, 0, dt, c.hz * 30);
        EXPECT_EQ(p.health, 50) << c.hz << " Hz: hunger alone never goes below 50";
    }
}

TEST(Hunger, StarvationLeavesLowHealthAloneAndForgetsItsFractionWhenFed) {
    ktr_player_t p = fresh_player();
    p.food = 10.0f;
    p.health = 30;
    // Health already below 50 is left alone, even after 10 s of starving.
    run(&p, 0, 0, 1.0f / 60, 600);
    EXPECT_EQ(p.health, 30);

    // Half a point taken, then a meal: the half point is forgiven.
    p.health = 90;
    // One second of starving banks half a point in starve_carry without touching health. The meal
    // then lifts food to about 44.5, and the next tick drops the carry.
    run(&p, 0, 0, 1.0f / 60, 60);
    EXPECT_EQ(p.health, 90);
    EXPECT_GT(p.starve_carry, 0.0f);
    EXPECT_EQ(ktr_sim_hunger_eat(&p, 40.0f, 0), 1);
    run(&p, 0, 0, 1.0f / 60, 1);
    EXPECT_EQ(p.starve_carry, 0.0f);

    // One long step takes its whole share at once.
    p.food = 0.0f;
    // A single 10 s step at 0.5 points a second takes 5 points at once.
    p.health = 90;
    run(&p, 0, 0, 10.0f, 1);
    EXPECT_EQ(p.health, 85);
}

TEST(Hunger, AttackCooldownCountsDown) {
    ktr_player_t p = fresh_player();
    p.attack_cooldown = 0.4f;
    // 12 steps of 1/60 s is 0.2 s, so the cooldown goes from 0.4 to 0.2. The next 30 steps would
    // push it to -0.3, so it is clamped to 0.
    run(&p, 0, 0, 1.0f / 60, 12);
    EXPECT_NEAR(p.attack_cooldown, 0.2f, 1e-4f);
    run(&p, 0, 0, 1.0f / 60, 30);
    EXPECT_EQ(p.attack_cooldown, 0.0f);
    // The step without a cooldown or a carry still drains food.
    float food = 50, stamina = 50;
    uint8_t health = 100;
    // The lower-level step takes each value by pointer, and the cooldown and carry pointers may be
    // null. One second at rest drains 0.5 food.
    ktr_sim_hunger_step(&food, &stamina, &health, nullptr, nullptr, 0, 0, 1.0f);
    EXPECT_FLOAT_EQ(food, 49.5f);
    // With stamina null the whole step does nothing, including the food drain.
    ktr_sim_hunger_step(&food, nullptr, &health, nullptr, nullptr, 0, 0, 1.0f);
    EXPECT_FLOAT_EQ(food, 49.5f);  // a missing value: nothing happens
    // A NaN dt is ignored as well.
    ktr_sim_hunger_step(&food, &stamina, &health, nullptr, nullptr, 0, 0, NAN);
    EXPECT_FLOAT_EQ(food, 49.5f);
}

// Food and health both cap at 100. The call returns 1 when the item gives anything and 0 when both
// gains are zero, in which case nothing changes. Health of 255 plus 25 yields 100 rather than the
// uint8_t wrap to 24.
TEST(Hunger, Eating) {
    struct Case { float food; uint8_t health; float food_gain; int health_gain; int result; float food_after;
                  uint8_t health_after; } cases[] = {
        {90, 98, 25, 5, 1, 100, 100},  // bread at nearly full
        {40, 60, 25, 5, 1, 65, 65},
        {40, 60, 0, 0, 0, 40, 60},     // nothing in it
        {40, 60, 0, 25, 1, 40, 85},    // a bandage
        {40, 255, 0, 25, 1, 40, 100},
    };
    for (const Case& c : cases) {
        float food = c.food;
        uint8_t health = c.health;
        EXPECT_EQ(ktr_sim_hunger_eat_item(&food, &health, c.food_gain, c.health_gain), c.result);
        EXPECT_FLOAT_EQ(food, c.food_after);
        EXPECT_EQ(health, c.health_after);
    }
    // A null player is refused with 0.
    EXPECT_EQ(ktr_sim_hunger_eat(nullptr, 10, 10), 0);
}

}  // namespace
