// Hunger and stamina: food drains while the player lives, an empty stomach
// wears health down toward 50, stamina falls while sprinting and recovers
// otherwise, and the attack cooldown counts down. Eating restores food and
// health.
#pragma once

#include <cstdint>

struct ktr_player_t;

inline constexpr float KTR_HUNGER_DRAIN_PER_S = 0.5f;      // a full 100 lasts 200 s
inline constexpr float KTR_HUNGER_STARVING_BELOW = 25.0f;  // food under this wears health
inline constexpr float KTR_HUNGER_STARVE_PER_S = 0.5f;     // health per second while starving
inline constexpr uint8_t KTR_HUNGER_STARVE_FLOOR = 50;     // hunger alone never takes health below
inline constexpr float KTR_STAMINA_SPRINT_PER_S = -20.0f;
inline constexpr float KTR_STAMINA_WALK_PER_S = 10.0f;
inline constexpr float KTR_STAMINA_REST_PER_S = 15.0f;

// One step for the player record: its food, stamina, health, starvation carry
// and attack cooldown.
void ktr_sim_hunger_tick(ktr_player_t* player, int moving, int sprinting, float dt);

// One step over the separate values. food, stamina and health are required
// (nothing happens without any of them); starve_carry holds the part of a
// health point that starvation has taken but not yet removed, so the loss is
// 0.5 per second whatever the step rate (null: every step rounds down to a
// whole point, and short steps take nothing). attack_cooldown is optional.
// Nothing happens for a dt that is not positive.
void ktr_sim_hunger_step(float* food, float* stamina, uint8_t* health, float* starve_carry, float* attack_cooldown,
                         int moving, int sprinting, float dt);

// Stamina after `dt` seconds of sprinting, moving or resting (the stamina
// part of the step above, alone): a client predicting its own player's steps
// carries it from command to command with this. Not finite counts as 0.
float ktr_sim_stamina_after(float stamina, int moving, int sprinting, float dt);

// Eats something worth food_gain food and health_gain health: food up to 100,
// health up to 100. 0 when both gains are 0 (nothing eaten), else 1.
int ktr_sim_hunger_eat(ktr_player_t* player, float food_gain, int health_gain);
int ktr_sim_hunger_eat_item(float* food, uint8_t* health, float food_gain, int health_gain);
