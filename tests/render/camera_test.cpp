/*
 * Checks the camera module through its C interface: which tiles the view covers, clamping the view
 * to the map, smoothing toward a target at any frame rate, screen shake that saturates and decays,
 * and which animation frame to show. Each test makes its own camera or shake value with the init
 * calls before touching fields, so no test depends on another.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "render/camera.h"

namespace {

// The numbers fit x and y marking the view's centre, a 480 x 270 view and 16-pixel tiles: the left
// edge 0 gives tile 0, less 2 is -2; 480 / 16 = 30, plus 2 is 32; 270 / 16 floors to 16, plus 2 is
// 18.
TEST(Camera, VisibleRangeHasATwoTileMargin) {
    ktr_camera_t c;
    ktr_camera_init(&c, 100, 100);
    c.x = 240;
    c.y = 135;
    int x0, y0, x1, y1;
    ktr_camera_visible_tile_range(&c, &x0, &y0, &x1, &y1);
    EXPECT_EQ(x0, -2);
    EXPECT_EQ(y0, -2);
    EXPECT_EQ(x1, 32);
    EXPECT_EQ(y1, 18);
}

TEST(Camera, ClampTable) {
    // With x as the centre, a 100-tile map (1600 px) keeps x in 240..1360, half a view from each
    // edge; a 20-tile map (320 px) is centred at 160 whatever x was.
    struct Case { int map_w_tiles; float x; float want; } cases[] = {
        {20, 0.0f, 160.0f},     {20, 5000.0f, 160.0f},  // narrower than the view: centred
        {100, 10.0f, 240.0f},   {100, 1590.0f, 1360.0f}, {100, 700.0f, 700.0f},
        {30, 100.0f, 240.0f},   {30, 300.0f, 240.0f},   // exactly the view's width
    };
    for (const Case& k : cases) {
        ktr_camera_t c;
        ktr_camera_init(&c, k.map_w_tiles, 100);
        c.x = k.x;
        ktr_camera_clamp_to_map(&c);
        EXPECT_EQ(c.x, k.want) << k.map_w_tiles << " tiles, x " << k.x;
    }
}

TEST(Camera, SmoothingClosesAboutTenPercentPerStep) {
    ktr_camera_t c;
    ktr_camera_init(&c, 100, 100);
    const float start = c.x;
    ktr_camera_set_target(&c, {start + 1000.0f, c.y});
    ktr_camera_update(&c, 1.0f / 60);
    // 0.0952 is 1 − e^(−0.1), which an exponential approach gives for 1/60 s; under that form two
    // half steps give the same factor as one whole step.
    EXPECT_NEAR((c.x - start) / 1000.0f, 0.0952f, 0.0005f);
    // Frame-rate independent: two half steps land where one whole step does.
    ktr_camera_t a, b;
    ktr_camera_init(&a, 100, 100);
    b = a;
    ktr_camera_set_target(&a, {0, 0});
    ktr_camera_set_target(&b, {0, 0});
    ktr_camera_update(&a, 0.1f);
    ktr_camera_update(&b, 0.05f);
    ktr_camera_update(&b, 0.05f);
    EXPECT_NEAR(a.x, b.x, 0.01f);
}

TEST(CameraShake, ImpactsSaturateAndDieOut) {
    ktr_camera_shake_t s;
    ktr_camera_shake_init(&s, 0);
    // Three impacts of 0.5 stop at 1.0, and the negative impact below leaves intensity unchanged.
    for (int i = 0; i < 3; ++i) ktr_camera_shake_add(&s, 0.5f);
    EXPECT_EQ(s.intensity, 1.0f);
    ktr_camera_shake_add(&s, -1.0f);
    EXPECT_EQ(s.intensity, 1.0f);
    int steps = 0;
    int max_abs = 0;
    // The 1000-step cap ends the loop if intensity never reaches zero.
    while (s.intensity > 0.0f && steps < 1000) {
        ktr_camera_shake_step(&s, 1.0f / 60);
        max_abs = std::max({max_abs, std::abs(s.offset_x), std::abs(s.offset_y)});
        ++steps;
    }
    EXPECT_NEAR(steps, 40, 1);  // 2/3 s
    EXPECT_LE(max_abs, 3);      // strictly inside 4 px
    EXPECT_GT(max_abs, 0);
    // At rest the generator still advances, with no offset.
    const uint64_t state = s.rng.state;
    ktr_camera_shake_step(&s, 1.0f / 60);
    EXPECT_NE(s.rng.state, state);
    EXPECT_EQ(s.offset_x, 0);
    EXPECT_EQ(s.offset_y, 0);
}

TEST(Animation, FrameTable) {
    struct Case { int frames; float t, fps; int want; } cases[] = {
        {4, 1.3f, 8.0f, 2}, {4, 0.0f, 8.0f, 0}, {0, 1.0f, 8.0f, 0}, {4, 1.0f, 0.0f, 0},
        {4, -1.0f, 8.0f, 0}, {4, 1e12f, 8.0f, 0}, {1, 5.0f, 8.0f, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ktr_anim_frame(c.frames, c.t, c.fps), c.want) << c.frames << " " << c.t << " " << c.fps;
}

}  // namespace
