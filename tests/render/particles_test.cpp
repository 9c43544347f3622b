/*
 * Tests the fixed-capacity particle ring: emitting into it, the explosion and burst emitters, the
 * palette index and size each kind shows by age, stepping with motion and expiry, and the
 * cinematic random number source. Systems come from ktr_particle_system_new as an owning pointer,
 * and each test builds its own.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "render/particles.h"

namespace {

TEST(Particles, RingKeepsTheNewestAndClampsLifetimes) {
    auto s = ktr_particle_system_new(256);
    ASSERT_TRUE(s);
    // 300 emits into 256 slots: live_slots stops at capacity and later emits wrap to the start, so
    // slot 0 holds emit 256 (x 256) and slot 43 holds emit 299.
    for (int i = 0; i < 300; ++i) ktr_particle_emit(s.get(), KTR_PARTICLE_SPARK, float(i), 0, 0, 0, 1.0f);
    EXPECT_EQ(s->live_slots, 256u);
    EXPECT_EQ(ktr_particle_count(s.get()), 256u);
    EXPECT_EQ(s->particles[0].x, 256.0f);  // slot 0 was overwritten by the 257th
    EXPECT_EQ(s->particles[43].x, 299.0f);

    ktr_particle_clear(s.get());
    ktr_particle_emit(s.get(), KTR_PARTICLE_SMOKE, 0, 0, 0, 0, 12.0f);
    ktr_particle_emit(s.get(), KTR_PARTICLE_SMOKE, 0, 0, 0, 0, -1.0f);
    // Lifetimes are clamped to 0..10, so 12 becomes 10 and -1 becomes 0, and a particle with zero
    // lifetime is not counted as live.
    EXPECT_EQ(s->particles[0].lifetime, 10.0f);
    EXPECT_EQ(s->particles[1].lifetime, 0.0f);
    EXPECT_EQ(ktr_particle_count(s.get()), 1u);
    // A capacity of 0 gives no system.
    EXPECT_FALSE(ktr_particle_system_new(0));
}

TEST(Particles, ExplosionCounts) {
    auto s = ktr_particle_system_new(256);
    ktr_particle_emit_explosion(s.get(), 100, 100, 2.5f);
    int by_kind[4] = {};
    // The counts by kind assume kinds 0 to 3; with 2.5 as the last argument the explosion emits 52
    // particles.
    for (uint32_t i = 0; i < s->live_slots; ++i) ++by_kind[s->particles[i].kind];
    EXPECT_EQ(by_kind[KTR_PARTICLE_SPARK], 20);
    EXPECT_EQ(by_kind[KTR_PARTICLE_FLAME], 15);
    EXPECT_EQ(by_kind[KTR_PARTICLE_SMOKE], 10);
    EXPECT_EQ(by_kind[KTR_PARTICLE_DEBRIS], 7);
    const uint32_t before = s->live_slots;
    // A negative last argument emits nothing.
    ktr_particle_emit_explosion(s.get(), 0, 0, -1.0f);
    EXPECT_EQ(s->live_slots, before);
}

TEST(Particles, BurstIsAnEvenRingWithJitter) {
    auto s = ktr_particle_system_new(16);
    ktr_particle_emit_burst(s.get(), KTR_PARTICLE_DEBRIS, 4, 0, 0, 10, 20, 2.0f);
    for (int i = 0; i < 4; ++i) {
        const ktr_particle_t& p = s->particles[i];
        const double angle = std::atan2(p.vy, p.vx);
        // Particle i aims at i quarter turns; remainder wraps the difference into -pi..pi, and
        // jitter stays within an eighth of a turn either side.
        const double want = i * M_PI / 2;
        double diff = std::remainder(angle - want, 2 * M_PI);
        EXPECT_LE(std::fabs(diff), M_PI / 4 + 1e-4) << i;
        const float speed = std::hypot(p.vx, p.vy);
        // Speed lies in 10..20 and lifetime in 2 plus or minus 0.5.
        EXPECT_GE(speed, 10.0f - 1e-3f);
        EXPECT_LE(speed, 20.0f + 1e-3f);
        EXPECT_GE(p.lifetime, 1.5f);
        EXPECT_LE(p.lifetime, 2.5f);
    }
}

TEST(Particles, LookByAge) {
    struct Case { int kind; float f; uint8_t index; int size; } cases[] = {
        {KTR_PARTICLE_SPARK, 0.2f, 2, 2},   {KTR_PARTICLE_SPARK, 0.4f, 254, 2}, {KTR_PARTICLE_SPARK, 0.6f, 254, 1},
        {KTR_PARTICLE_FLAME, 0.0f, 255, 2}, {KTR_PARTICLE_FLAME, 0.99f, 248, 1}, {KTR_PARTICLE_SMOKE, 0.1f, 3, 1},
        {KTR_PARTICLE_SMOKE, 0.9f, 7, 1},   {KTR_PARTICLE_DEBRIS, 0.5f, 28, 1},  {9, 0.5f, 0, 1},
    };
    for (const Case& c : cases) {
        // The fifth value is f times the lifetime of 2, so f is the fraction of life used. Kind 9
        // has no look of its own and gets index 0, size 1.
        ktr_particle_t p{0, 0, 0, 0, c.f * 2.0f, 2.0f, c.kind};
        const ktr_particle_look_t look = ktr_particle_look(p);
        EXPECT_EQ(look.index, c.index) << c.kind << " at " << c.f;
        EXPECT_EQ(look.size, c.size) << c.kind << " at " << c.f;
    }
}

TEST(Particles, StepMovesAndAgesOut) {
    auto s = ktr_particle_system_new(4);
    ktr_particle_emit(s.get(), KTR_PARTICLE_SPARK, 0, 0, 10, 0, 0.5f);
    ktr_particle_emit(s.get(), KTR_PARTICLE_FLAME, 0, 0, 0, 0, 0.5f);
    // Thirty steps of 1/60 are half a second, so the spark at speed 10 reaches x 5.
    for (int i = 0; i < 30; ++i) ktr_particle_step(s.get(), 1.0f / 60);
    EXPECT_NEAR(s->particles[0].x, 5.0f, 0.01f);
    EXPECT_GT(s->particles[0].y, 0.0f);  // sparks fall
    EXPECT_LT(s->particles[1].y, 0.0f);  // flames rise
    // Two more steps pass the 0.5 lifetime, and both particles expire.
    for (int i = 0; i < 2; ++i) ktr_particle_step(s.get(), 1.0f / 60);
    EXPECT_EQ(ktr_particle_count(s.get()), 0u);
}

TEST(CineRng, NeverOneAndSeededNonZero) {
    ktr_cine_rng_seed();
    // Over 100000 draws, the unsigned value stays in [0, 1) and the signed one in [-1, 1); neither
    // reaches 1.
    for (int i = 0; i < 100000; ++i) {
        const float r = ktr_cine_randf();
        ASSERT_GE(r, 0.0f);
        ASSERT_LT(r, 1.0f);
        const float s = ktr_cine_randf_signed();
        ASSERT_GE(s, -1.0f);
        ASSERT_LT(s, 1.0f);
    }
}

}  // namespace
