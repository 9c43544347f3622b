#include "sim/hunger.h"

#include <algorithm>
#include <cmath>

#include "sim/player.h"

namespace {
// A whole point is taken once the carry is within this of it, so that sums of
// float steps (120 x 1/240 s) that land a hair under 1.0 still count.
constexpr float kCarrySlack = 1e-4f;
}  // namespace

void ktr_sim_hunger_step(float* food, float* stamina, uint8_t* health, float* starve_carry, float* attack_cooldown,
                         int moving, int sprinting, float dt) {
    if (!food || !stamina || !health) return;
    if (!(dt > 0.0f) || !std::isfinite(dt)) return;

    // 1. Food drains.
    float f = std::isfinite(*food) ? *food : 0.0f;
    f = std::clamp(f - KTR_HUNGER_DRAIN_PER_S * dt, 0.0f, 100.0f);
    *food = f;

    // 2. Starvation wears health toward the floor, half a point a second.
    const bool starving = f < KTR_HUNGER_STARVING_BELOW;
    if (starving && *health > KTR_HUNGER_STARVE_FLOOR) {
        float carry = starve_carry && std::isfinite(*starve_carry) && *starve_carry > 0.0f ? *starve_carry : 0.0f;
        carry += KTR_HUNGER_STARVE_PER_S * dt;
        const float whole = std::floor(carry + kCarrySlack);
        const int room = *health - KTR_HUNGER_STARVE_FLOOR;
        const int loss = whole >= static_cast<float>(room) ? room : static_cast<int>(whole);
        *health = static_cast<uint8_t>(*health - loss);
        carry = std::max(0.0f, carry - whole);
        if (*health <= KTR_HUNGER_STARVE_FLOOR) carry = 0.0f;
        if (starve_carry) *starve_carry = carry;
    } else if (starve_carry) {
        *starve_carry = 0.0f;  // a fed (or already worn) body starts afresh
    }

    // 3. Stamina.
    *stamina = ktr_sim_stamina_after(*stamina, moving, sprinting, dt);

    // 4. The attack cooldown.
    if (attack_cooldown && *attack_cooldown > 0.0f) *attack_cooldown = std::max(0.0f, *attack_cooldown - dt);
}

float ktr_sim_stamina_after(float stamina, int moving, int sprinting, float dt) {
    const float rate = sprinting ? KTR_STAMINA_SPRINT_PER_S
                       : moving  ? KTR_STAMINA_WALK_PER_S
                                 : KTR_STAMINA_REST_PER_S;
    const float s = std::isfinite(stamina) ? stamina : 0.0f;
    return std::clamp(s + rate * dt, 0.0f, 100.0f);
}

void ktr_sim_hunger_tick(ktr_player_t* p, int moving, int sprinting, float dt) {
    if (!p) return;
    ktr_sim_hunger_step(&p->food, &p->stamina, &p->health, &p->starve_carry, &p->attack_cooldown, moving, sprinting,
                        dt);
}

int ktr_sim_hunger_eat_item(float* food, uint8_t* health, float food_gain, int health_gain) {
    if (!food || !health) return 0;
    if (food_gain == 0.0f && health_gain == 0) return 0;
    if (std::isfinite(food_gain)) *food = std::clamp(*food + food_gain, 0.0f, 100.0f);
    const int h = *health + health_gain;
    *health = static_cast<uint8_t>(std::clamp(h, 0, 100));
    return 1;
}

int ktr_sim_hunger_eat(ktr_player_t* p, float food_gain, int health_gain) {
    if (!p) return 0;
    return ktr_sim_hunger_eat_item(&p->food, &p->health, food_gain, health_gain);
}
