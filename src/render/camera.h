// The camera that follows the player (smoothed, kept inside the map) and the
// shake that impacts add on top of it.
#pragma once

#include <cstdint>

#include "sim/rng.h"
#include "sim/vec2.h"

inline constexpr int KTR_TILE_PX = 16;

struct ktr_camera_t {
    float target_x, target_y;
    float x, y;  // world point shown at the centre of the screen
    int view_w, view_h;
    int map_w, map_h;  // pixels
};

struct ktr_camera_shake_t {
    float intensity;  // 0..1
    float decay;      // per second
    float max_offset;
    ktr_rng_t rng;
    int offset_x, offset_y;
};

void ktr_camera_init(ktr_camera_t* camera, int map_w_tiles, int map_h_tiles);
void ktr_camera_set_target(ktr_camera_t* camera, ktr_vec2_t position);
void ktr_camera_update(ktr_camera_t* camera, float dt);
void ktr_camera_clamp_to_map(ktr_camera_t* camera);
void ktr_camera_visible_tile_range(const ktr_camera_t* camera, int* x0, int* y0, int* x1, int* y1);

void ktr_camera_shake_init(ktr_camera_shake_t* shake, uint32_t seed);
void ktr_camera_shake_add(ktr_camera_shake_t* shake, float amount);
void ktr_camera_shake_step(ktr_camera_shake_t* shake, float dt);
void ktr_camera_shake_reset(ktr_camera_shake_t* shake);

// Frame of a looping animation.
int ktr_anim_frame(int frame_count, float elapsed_seconds, float frames_per_second);
