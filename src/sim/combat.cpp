#include "sim/combat.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 6.2831853f;
}  // namespace

int ktr_combat_cone_hits(ktr_vec2_t apex, float facing_angle, float half_angle, float range,
                         ktr_vec2_t target, float target_radius) {
    if (range <= 0.0f || half_angle <= 0.0f) return 0;
    const float dx = target.x - apex.x, dy = target.y - apex.y;
    const float d2 = dx * dx + dy * dy;
    const float reach = range + std::max(target_radius, 0.0f);
    if (d2 > reach * reach) return 0;
    if (d2 < 1e-6f) return 1;
    float diff = std::atan2(dy, dx) - facing_angle;
    if (!std::isfinite(diff)) return 0;
    diff = std::remainder(diff, kTwoPi);  // into [-pi, pi]
    if (diff > kPi) diff -= kTwoPi;
    if (diff < -kPi) diff += kTwoPi;
    const float widen = target_radius > 0.0f ? std::atan2(target_radius, std::sqrt(d2)) : 0.0f;
    return std::fabs(diff) <= half_angle + widen ? 1 : 0;
}
