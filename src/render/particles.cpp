/*
 * Keeps particles in a fixed-size ring that ktr_particle_emit fills in order and then overwrites
 * oldest first. Step moves and accelerates them by kind, look turns age into a palette index and
 * square size, and render draws them relative to the camera. Bursts and explosions take their
 * angles, speeds and lives from the system's own generator with a fixed seed, so the same calls
 * give the same pattern. The cinematics generator is separate, file-wide and can be reseeded from
 * libsodium's random source.
 */
#include "render/particles.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "render/render.h"

namespace {

constexpr float kTwoPi = 6.28318f;
// Palette indices picked by which quarter of its life a smoke or debris particle is in.
constexpr std::array<uint8_t, 4> k_smoke_ramp = {3, 5, 6, 7};
constexpr std::array<uint8_t, 4> k_debris_ramp = {26, 27, 28, 29};

// The scenes' own generator: their randomness is for the eye only and never
// touches the world's.
ktr_rng_t s_cine_rng = [] {
    ktr_rng_t r{};
    ktr_rng_seed(&r, 0x9E3779B9u);
    return r;
}();

float clamp_life(float v) { return std::clamp(v, 0.0f, 10.0f); }

// Zeroed slots have lifetime 0 and so count as dead.
bool alive(const ktr_particle_t& p) { return p.lifetime > 0.0f && p.age < p.lifetime; }

}  // namespace

void ktr_particle_system_deleter::operator()(ktr_particle_system_t* s) const { ktr_particle_system_free(s); }

ktr_particle_system_ptr ktr_particle_system_new(uint32_t capacity) {
    if (capacity == 0) return nullptr;
    // calloc zeroes every slot, so a new ring starts with no live particles; make_unique
    // value-initialises the struct, so both counters start at 0.
    auto* raw = static_cast<ktr_particle_t*>(std::calloc(capacity, sizeof(ktr_particle_t)));
    if (!raw) return nullptr;
    ktr_particle_system_ptr s(std::make_unique<ktr_particle_system_t>().release());
    s->particles.reset(raw);
    s->capacity = capacity;
    // A fixed seed makes each new system's bursts repeat from run to run.
    ktr_rng_seed(&s->burst_rng, 0xDEADBEEFu);
    return s;
}

void ktr_particle_system_free(ktr_particle_system_t* s) {
    // Ownership passes to a unique_ptr that deletes s, and with it the particle array, on return;
    // null does nothing.
    std::unique_ptr<ktr_particle_system_t> owned(s);
}

void ktr_particle_emit(ktr_particle_system_t* s, int kind, float x, float y, float vx, float vy, float lifetime) {
    if (!s || !s->particles || s->capacity == 0) return;
    // Once full, each emit overwrites the oldest slot: with capacity 4 the fifth emit lands in
    // slot 0. Slots fill from 0 upward, so the first live_slots entries are the only ones ever
    // written.
    ktr_particle_t& p = s->particles[s->write_index % s->capacity];
    p = ktr_particle_t{x, y, vx, vy, 0.0f, clamp_life(lifetime), kind};
    ++s->write_index;
    if (s->live_slots < s->capacity) ++s->live_slots;
}

void ktr_particle_emit_burst(ktr_particle_system_t* s, int kind, uint32_t count, float x, float y, float speed_min,
                             float speed_max, float lifetime) {
    if (!s || count == 0) return;
    // A speed_max below speed_min gives range 0, so every particle moves at speed_min.
    const float range = std::max(speed_min, speed_max) - speed_min;
    const float step = kTwoPi / static_cast<float>(count);
    for (uint32_t i = 0; i < count; ++i) {
        const float u1 = ktr_rng_next_unit(&s->burst_rng);
        const float u2 = ktr_rng_next_unit(&s->burst_rng);
        const float u3 = ktr_rng_next_unit(&s->burst_rng);
        // Particles are spread evenly round the circle, each jittered up to half a step either
        // way: with count 4, particle 1 aims at pi/2 plus or minus pi/4.
        const float angle = (u1 - 0.5f) * step + (static_cast<float>(i) / static_cast<float>(count)) * kTwoPi;
        const float speed = speed_min + u2 * range;
        // Each life is 0.75 to 1.25 times the given lifetime before the 10 s clamp; three draws
        // per particle keep the sequence fixed for a given call order.
        const float life = clamp_life((u3 * 0.5f + 0.75f) * lifetime);
        ktr_particle_emit(s, kind, x, y, std::cos(angle) * speed, std::sin(angle) * speed, life);
    }
}

void ktr_particle_emit_explosion(ktr_particle_system_t* s, float x, float y, float k) {
    // Rejects zero, negative and NaN intensity.
    if (!s || !(k > 0.0f)) return;
    struct Burst { int kind; float count, lo, hi, life; };
    const Burst bursts[] = {
        {KTR_PARTICLE_SPARK, 8 * k, 60 * k, 120 * k, 0.4f},
        {KTR_PARTICLE_FLAME, 6 * k, 20 * k, 50 * k, 1.5f},
        {KTR_PARTICLE_SMOKE, 4 * k, 5 * k, 15 * k, 3.0f},
        {KTR_PARTICLE_DEBRIS, 3 * k, 30 * k, 80 * k, 1.0f},
    };
    for (const Burst& b : bursts) {
        // More than the ring holds would only overwrite itself.
        const float n = std::min(b.count, 65536.0f);
        // Counts are truncated, so k = 0.5 gives 4 sparks, 3 flames, 2 smoke and 1 debris;
        // lifetimes do not scale with k.
        const uint32_t count = static_cast<uint32_t>(n);
        if (count) ktr_particle_emit_burst(s, b.kind, count, x, y, b.lo, b.hi, b.life);
    }
}

void ktr_particle_step(ktr_particle_system_t* s, float dt) {
    if (!s || !s->particles) return;
    for (uint32_t i = 0; i < s->live_slots; ++i) {
        ktr_particle_t& p = s->particles[i];
        if (!alive(p)) continue;
        // Position advances by the old velocity before the kind's acceleration applies. Screen y
        // grows downward, so flames and smoke accelerate up while sparks and debris fall; flames
        // and debris also lose horizontal speed and smoke sways with its age.
        p.age += dt;
        p.x += p.vx * dt;
        p.y += p.vy * dt;
        switch (p.kind) {
            case KTR_PARTICLE_FLAME:
                p.vx *= 1.0f - 0.5f * dt;
                p.vy -= 40.0f * dt;
                break;
            case KTR_PARTICLE_SMOKE:
                p.vx += std::sin(4.0f * p.age) * 8.0f * dt;
                p.vy -= 15.0f * dt;
                break;
            case KTR_PARTICLE_SPARK: p.vy += 120.0f * dt; break;
            case KTR_PARTICLE_DEBRIS:
                p.vx *= 1.0f - 0.3f * dt;
                p.vy += 200.0f * dt;
                break;
            default: break;
        }
    }
}

ktr_particle_look_t ktr_particle_look(const ktr_particle_t& p) {
    // A non-positive lifetime counts as fully aged; ramp is the life quarter, capped at 3 once age
    // reaches lifetime.
    const float f = p.lifetime > 0.0f ? p.age / p.lifetime : 1.0f;
    const int ramp = std::min(static_cast<int>(4.0f * f), 3);
    switch (p.kind) {
        case KTR_PARTICLE_FLAME:
            // Flames step from index 255 at birth down toward 248: at half life (1 - 0.5) * 7 =
            // 3.5 truncates to 3, giving 251, and the square shrinks from 2 to 1 pixel.
            return {static_cast<uint8_t>(248 + std::clamp(static_cast<int>((1.0f - f) * 7.0f), 0, 7)), f < 0.5f ? 2 : 1};
        case KTR_PARTICLE_SMOKE: return {k_smoke_ramp[static_cast<size_t>(std::max(ramp, 0))], 1};
        case KTR_PARTICLE_SPARK: return {static_cast<uint8_t>(f < 0.3f ? 2 : 254), f < 0.5f ? 2 : 1};
        case KTR_PARTICLE_DEBRIS: return {k_debris_ramp[static_cast<size_t>(std::max(ramp, 0))], 1};
        default: return {0, 1};
    }
}

void ktr_particle_render(const ktr_particle_system_t* s, const ktr_camera_t* camera) {
    if (!s || !s->particles || !camera) return;
    for (uint32_t i = 0; i < s->live_slots; ++i) {
        const ktr_particle_t& p = s->particles[i];
        if (!alive(p)) continue;
        const float fx = p.x - camera->x, fy = p.y - camera->y;
        // Offsets beyond a million pixels, infinities and NaN are skipped before the conversion to
        // int.
        if (!(std::fabs(fx) < 1e6f && std::fabs(fy) < 1e6f)) continue;
        const int sx = static_cast<int>(fx) + KTR_INTERNAL_W / 2;
        const int sy = static_cast<int>(fy) + KTR_INTERNAL_H / 2;
        // The camera position maps to the framebuffer centre; off-screen origins are skipped and
        // the square is clipped at the right and bottom edges.
        if (sx < 0 || sy < 0 || sx >= KTR_INTERNAL_W || sy >= KTR_INTERNAL_H) continue;
        const ktr_particle_look_t look = ktr_particle_look(p);
        ktr_render_fill_rect(sx, sy, std::min(look.size, KTR_INTERNAL_W - sx), std::min(look.size, KTR_INTERNAL_H - sy),
                             look.index);
    }
}

uint32_t ktr_particle_count(const ktr_particle_system_t* s) {
    if (!s || !s->particles) return 0;
    uint32_t n = 0;
    // Scans the whole written prefix, so the cost grows with live_slots, not with how many are
    // alive.
    for (uint32_t i = 0; i < s->live_slots; ++i) n += alive(s->particles[i]) ? 1 : 0;
    return n;
}

void ktr_particle_clear(ktr_particle_system_t* s) {
    if (!s || !s->particles) return;
    // Every slot is zeroed, not only the written ones; burst_rng is left as it is, so later bursts
    // continue its sequence.
    std::fill_n(s->particles.get(), s->capacity, ktr_particle_t{});
    s->write_index = 0;
    s->live_slots = 0;
}

void ktr_cine_rng_seed() {
    uint64_t v = 0;
    // libsodium fills the 8 bytes, so cinematics differ between runs once this is called; until
    // then the fixed static seed applies.
    randombytes_buf(&v, sizeof v);
    ktr_rng_seed(&s_cine_rng, v);
}

float ktr_cine_randf() { return ktr_rng_next_unit(&s_cine_rng); }

// Maps u to 2u - 1: 0 gives -1 and 0.5 gives 0.
float ktr_cine_randf_signed() { return ktr_cine_randf() * 2.0f - 1.0f; }
