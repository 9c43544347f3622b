// Short-lived one- and two-pixel particles in world space (flames, smoke,
// sparks, debris) in a fixed ring, and the tiny generator the cinematics
// scatter them with.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "render/camera.h"
#include "sim/rng.h"

enum ktr_particle_kind : int32_t {
    KTR_PARTICLE_FLAME = 0,
    KTR_PARTICLE_SMOKE = 1,
    KTR_PARTICLE_SPARK = 2,
    KTR_PARTICLE_DEBRIS = 3,
};

struct ktr_particle_t {
    float x, y;
    float vx, vy;
    float age;
    float lifetime;  // 0..10 s
    int32_t kind;
};

struct ktr_free_deleter {
    void operator()(void* p) const { std::free(p); }
};

struct ktr_particle_system_t {
    std::unique_ptr<ktr_particle_t[], ktr_free_deleter> particles;
    uint32_t capacity;
    uint32_t write_index;  // counts up; the slot is write_index mod capacity
    uint32_t live_slots;   // grows to the capacity and stays there
    ktr_rng_t burst_rng;  // the bursts' angles, speeds and lives
};

struct ktr_particle_system_deleter {
    void operator()(ktr_particle_system_t* s) const;
};
using ktr_particle_system_ptr = std::unique_ptr<ktr_particle_system_t, ktr_particle_system_deleter>;

// Null for capacity 0 or when memory runs out.
ktr_particle_system_ptr ktr_particle_system_new(uint32_t capacity);
void ktr_particle_system_free(ktr_particle_system_t* system);

void ktr_particle_emit(ktr_particle_system_t* s, int kind, float x, float y, float vx, float vy, float lifetime);
void ktr_particle_emit_burst(ktr_particle_system_t* s, int kind, uint32_t count, float x, float y, float speed_min,
                             float speed_max, float lifetime);
void ktr_particle_emit_explosion(ktr_particle_system_t* s, float x, float y, float intensity);
void ktr_particle_step(ktr_particle_system_t* s, float dt);
void ktr_particle_render(const ktr_particle_system_t* s, const ktr_camera_t* camera);
uint32_t ktr_particle_count(const ktr_particle_system_t* s);
void ktr_particle_clear(ktr_particle_system_t* s);

// What a particle looks like at its age: palette index and square size.
struct ktr_particle_look_t {
    uint8_t index;
    int size;
};
ktr_particle_look_t ktr_particle_look(const ktr_particle_t& p);

void ktr_cine_rng_seed();
float ktr_cine_randf();
float ktr_cine_randf_signed();
