// The framebuffer primitives and both presenters, on a real display (a private
// Xvfb with Mesa's OpenGL).
#include "render/render.h"

#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/asset_path.h"
#include "xvfb.h"

namespace {

struct DisplayDeleter {
    void operator()(ALLEGRO_DISPLAY* d) const { al_destroy_display(d); }
};

// One display for the whole program; the renderer is started per test in the
// mode the test asks for, over the real compiled asset tree.
class RenderTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_FALSE(ktr_test::xvfb_display().empty()) << "Xvfb did not start";
        ASSERT_TRUE(al_init());
        ktr_asset_path_set_root(KTR_BUILD_DIR "/assets");
        al_set_new_display_flags(ALLEGRO_WINDOWED | ALLEGRO_OPENGL | ALLEGRO_PROGRAMMABLE_PIPELINE);
        display_.reset(al_create_display(960, 540));
        ASSERT_NE(display_, nullptr);
    }
    static void TearDownTestSuite() { display_.reset(); }
    void TearDown() override { ktr_render_shutdown(); }

    void start(int mode) {
        ASSERT_EQ(ktr_render_init(display_.get(), mode == KTR_RENDER_MODE_SOFTWARE ? 1 : 0), 0);
        ASSERT_EQ(ktr_render_active_mode(), mode);
        ktr_render_set_palette(ktr_palette_day());
    }

    // The framebuffer's bytes, row by row.
    static std::vector<uint8_t> framebuffer() { return ktr_render_framebuffer()->pixels; }
    static uint8_t at(const std::vector<uint8_t>& fb, int x, int y) {
        return fb[static_cast<size_t>(y) * KTR_INTERNAL_W + x];
    }

    // What the presenter puts in the window: RGBA of the whole back buffer.
    static std::vector<uint32_t> presented() {
        ktr_render_compose(display_.get());
        ALLEGRO_BITMAP* bb = al_get_backbuffer(display_.get());
        const int w = al_get_bitmap_width(bb), h = al_get_bitmap_height(bb);
        std::vector<uint32_t> out(static_cast<size_t>(w) * h);
        ALLEGRO_LOCKED_REGION* lr = al_lock_bitmap(bb, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
        if (!lr) return {};
        for (int y = 0; y < h; ++y)
            std::memcpy(&out[static_cast<size_t>(y) * w], static_cast<uint8_t*>(lr->data) + y * lr->pitch,
                        static_cast<size_t>(w) * 4);
        al_unlock_bitmap(bb);
        al_flip_display();
        return out;
    }

    static std::unique_ptr<ALLEGRO_DISPLAY, DisplayDeleter> display_;
};

std::unique_ptr<ALLEGRO_DISPLAY, DisplayDeleter> RenderTest::display_;

TEST_F(RenderTest, PaletteUploadsOnlyWhenColoursChange) {
    start(KTR_RENDER_MODE_SHADER);
    const unsigned after_first = ktr_render_lut_upload_count();
    ktr_palette_t p = *ktr_palette_day();
    ktr_render_set_palette(&p);
    ktr_render_set_palette(&p);
    EXPECT_EQ(ktr_render_lut_upload_count(), after_first);
    p.working[300] ^= 1;
    ktr_render_set_palette(&p);
    EXPECT_EQ(ktr_render_lut_upload_count(), after_first + 1);
    EXPECT_EQ(ktr_palette_current(), &p);
    ktr_render_set_palette(nullptr);
    EXPECT_EQ(ktr_palette_current(), &p);
}

TEST_F(RenderTest, FirstPaletteAfterInitIsUploaded) {
    ASSERT_EQ(ktr_render_init(display_.get(), 0), 0);
    const unsigned seeded = ktr_render_lut_upload_count();  // the texture is seeded at init
    ktr_render_set_palette(ktr_palette_day());
    EXPECT_EQ(ktr_render_lut_upload_count(), seeded + 1);
}

// Every palette index, a sprite with transparent holes, and a fill: drawn
// once, presented through each presenter.
void draw_test_card() {
    ktr_render_clear(0);
    for (int i = 0; i < 256; ++i)
        ktr_render_fill_rect((i % 16) * 30, 7 + (i / 16) * 16, 30, 16, static_cast<uint8_t>(i));
    ktr_image_t sprite = ktr_image_make(16, 16, 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) sprite.pixels[static_cast<size_t>(y * 16 + x)] = ((x ^ y) & 4) ? 0 : 14;
    for (int i = 0; i < 10; ++i) ktr_render_blit_indexed_rect_masked(&sprite, 0, 0, 16, 16, 20 + i * 45, 120 + i, 0);
}

TEST_F(RenderTest, ShaderAndSoftwarePresentersGiveTheSamePicture) {
    start(KTR_RENDER_MODE_SHADER);
    draw_test_card();
    const auto shader = presented();
    ktr_render_shutdown();

    start(KTR_RENDER_MODE_SOFTWARE);
    draw_test_card();
    const auto software = presented();

    ASSERT_EQ(shader.size(), static_cast<size_t>(960 * 540));
    ASSERT_EQ(software.size(), shader.size());
    size_t differing = 0;
    for (size_t i = 0; i < shader.size(); ++i) differing += shader[i] != software[i];
    EXPECT_EQ(differing, 0u);

    // And the picture is the palette's: entry 12 fills the cell at (12, 0),
    // which is window pixels (720..779, 14..45) at 2x.
    const ktr_palette_t* day = ktr_palette_day();
    const uint32_t expect = day->working[36] | (day->working[37] << 8) | (day->working[38] << 16) | (0xFFu << 24);
    EXPECT_EQ(software[static_cast<size_t>(20) * 960 + 750], expect);
}

TEST_F(RenderTest, ResizedWindowStretchesAtTheNextPresent) {
    start(KTR_RENDER_MODE_SOFTWARE);
    ktr_render_clear(0);
    ktr_render_fill_rect(240, 0, 240, 270, 14);  // right half red
    ASSERT_TRUE(al_resize_display(display_.get(), 480, 270));
    const auto small = presented();
    ASSERT_EQ(small.size(), static_cast<size_t>(480 * 270));
    EXPECT_EQ(small[239] & 0xFFFFFF, 0u);
    EXPECT_NE(small[240] & 0xFFFFFF, 0u);
    ASSERT_TRUE(al_resize_display(display_.get(), 960, 540));
}

}  // namespace
