// The framebuffer primitives and both presenters, on a real display (a private
// Xvfb with Mesa's OpenGL).
#include "render/render.h"

#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/asset_path.h"
#include "render/bitmap.h"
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
        ktr_render_begin_frame();
    }

    // The framebuffer's bytes, row by row.
    static std::vector<uint8_t> framebuffer() {
        std::vector<uint8_t> out(static_cast<size_t>(KTR_INTERNAL_W) * KTR_INTERNAL_H);
        ALLEGRO_BITMAP* fb = ktr_render_framebuffer();
        ALLEGRO_LOCKED_REGION* lr = al_lock_bitmap(fb, ALLEGRO_PIXEL_FORMAT_SINGLE_CHANNEL_8, ALLEGRO_LOCK_READONLY);
        for (int y = 0; y < KTR_INTERNAL_H; ++y)
            std::memcpy(&out[static_cast<size_t>(y) * KTR_INTERNAL_W], static_cast<uint8_t*>(lr->data) + y * lr->pitch,
                        KTR_INTERNAL_W);
        al_unlock_bitmap(fb);
        return out;
    }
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

    // A 20 x 12 indexed source bitmap whose pixel (x, y) is 100 + x, with a
    // column of zeros and a column of ones.
    static ktr_bitmap_ptr make_source() {
        ktr_bitmap_ptr src = ktr_bitmap_create(20, 12, ALLEGRO_PIXEL_FORMAT_SINGLE_CHANNEL_8, ALLEGRO_MEMORY_BITMAP);
        ALLEGRO_LOCKED_REGION* lr =
            al_lock_bitmap(src.get(), ALLEGRO_PIXEL_FORMAT_SINGLE_CHANNEL_8, ALLEGRO_LOCK_WRITEONLY);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 20; ++x)
                static_cast<uint8_t*>(lr->data)[y * lr->pitch + x] = x == 3 ? 0 : (x == 4 ? 1 : 100 + x);
        al_unlock_bitmap(src.get());
        return src;
    }

    static std::unique_ptr<ALLEGRO_DISPLAY, DisplayDeleter> display_;
};

std::unique_ptr<ALLEGRO_DISPLAY, DisplayDeleter> RenderTest::display_;

TEST_F(RenderTest, FillClipsToThePicture) {
    start(KTR_RENDER_MODE_SOFTWARE);
    ktr_render_clear(7);
    ktr_render_fill_rect(470, 260, 20, 20, 9);
    ktr_render_fill_rect(-5, -5, 10, 10, 11);
    ktr_render_fill_rect(100, 100, 0, 50, 12);
    ktr_render_fill_rect(100, 100, 50, 0, 12);
    ktr_render_fill_rect(100, 100, -3, 5, 12);
    ktr_render_fill_rect(2147483000, 5, 2147483000, 5, 12);
    const auto fb = framebuffer();
    int nines = 0, twelves = 0;
    for (uint8_t v : fb) {
        nines += v == 9;
        twelves += v == 12;
    }
    EXPECT_EQ(nines, 100);  // exactly the 10 x 10 corner
    EXPECT_EQ(at(fb, 470, 260), 9);
    EXPECT_EQ(at(fb, 469, 260), 7);
    EXPECT_EQ(at(fb, 0, 0), 11);
    EXPECT_EQ(at(fb, 4, 4), 11);
    EXPECT_EQ(at(fb, 5, 5), 7);
    EXPECT_EQ(twelves, 0);
}

struct BlitCase {
    const char* name;
    int sx, sy, w, h, dx, dy;
    int first_x, last_x;  // framebuffer columns written on row dy (or 0 when dy < 0)
    int first_source_x;   // source column landing at first_x
};

class BlitClipping : public RenderTest, public testing::WithParamInterface<BlitCase> {};

TEST_P(BlitClipping, WritesOnlyTheVisiblePart) {
    const BlitCase& c = GetParam();
    start(KTR_RENDER_MODE_SOFTWARE);
    ktr_bitmap_ptr src = make_source();
    ktr_render_clear(2);
    ktr_render_blit_indexed_rect(src.get(), c.sx, c.sy, c.w, c.h, c.dx, c.dy);
    const auto fb = framebuffer();
    const int row = c.dy < 0 ? 0 : c.dy;
    int written = 0;
    for (int x = 0; x < KTR_INTERNAL_W; ++x) {
        const bool inside = c.first_x >= 0 && x >= c.first_x && x <= c.last_x;
        if (inside) {
            const int sx = c.first_source_x + (x - c.first_x);
            const uint8_t expect = sx == 3 ? 0 : (sx == 4 ? 1 : static_cast<uint8_t>(100 + sx));
            EXPECT_EQ(at(fb, x, row), expect) << "x=" << x;
        } else {
            EXPECT_EQ(at(fb, x, row), 2) << "x=" << x;
        }
        written += at(fb, x, row) != 2;
    }
    EXPECT_EQ(written, c.first_x < 0 ? 0 : c.last_x - c.first_x + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BlitClipping,
    testing::Values(
        BlitCase{"Inside", 0, 0, 16, 16, 10, 10, 10, 25, 0},
        // dx = -5, w = 16: the 11 rightmost source columns land at x 0..10.
        BlitCase{"LeftEdge", 0, 0, 16, 12, -5, 0, 0, 10, 5},
        BlitCase{"RightEdge", 0, 0, 16, 12, 470, 3, 470, 479, 0},
        BlitCase{"SourcePastItsRightEdge", 10, 0, 16, 12, 100, 0, 100, 109, 10},
        BlitCase{"NegativeSource", -4, 0, 10, 12, 50, 0, 54, 59, 0},
        BlitCase{"SourceStartBeyondWidth", 20, 0, 16, 12, 50, 0, -1, -1, 0},
        BlitCase{"SourceStartBeyondHeight", 0, 12, 16, 12, 50, 0, -1, -1, 0},
        BlitCase{"WhollyOffScreen", 0, 0, 16, 12, 480, 0, -1, -1, 0},
        BlitCase{"ZeroWidth", 0, 0, 0, 12, 50, 0, -1, -1, 0},
        // Extreme sizes and offsets clip without overflowing.
        BlitCase{"HugeSize", 0, 0, 2147483647, 2147483647, 0, 0, 0, 19, 0},
        BlitCase{"HugeNegativeOffset", 0, 0, 2147483647, 2147483647, -2147483647, 0, -1, -1, 0},
        BlitCase{"HugePositiveOffset", 0, 0, 16, 12, 2147483647, 0, -1, -1, 0}),
    [](const testing::TestParamInfo<BlitCase>& p) { return std::string(p.param.name); });

TEST_F(RenderTest, BottomEdgeIsCut) {
    start(KTR_RENDER_MODE_SOFTWARE);
    ktr_bitmap_ptr src = make_source();
    ktr_render_clear(2);
    ktr_render_blit_indexed_rect(src.get(), 0, 0, 20, 12, 0, 265);
    const auto fb = framebuffer();
    EXPECT_EQ(at(fb, 0, 264), 2);
    EXPECT_EQ(at(fb, 0, 265), 100);
    EXPECT_EQ(at(fb, 0, 269), 100);
}

TEST_F(RenderTest, MaskedCopySkipsOnlyTheKey) {
    start(KTR_RENDER_MODE_SOFTWARE);
    ktr_bitmap_ptr src = make_source();
    ktr_render_clear(2);
    ktr_render_blit_indexed_rect_masked(src.get(), 0, 0, 20, 12, 0, 0, 0);
    ktr_render_blit_indexed_rect_masked(src.get(), 0, 0, 20, 12, 0, 20, 1);
    const auto fb = framebuffer();
    EXPECT_EQ(at(fb, 3, 0), 2);    // source 0 under key 0: untouched
    EXPECT_EQ(at(fb, 4, 0), 1);    // source 1 copied
    EXPECT_EQ(at(fb, 3, 20), 0);   // with key 1, index 0 is copied
    EXPECT_EQ(at(fb, 4, 20), 2);   // and index 1 is the hole
    EXPECT_EQ(at(fb, 5, 20), 105);
}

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
    ktr_bitmap_ptr sprite = ktr_bitmap_create(16, 16, ALLEGRO_PIXEL_FORMAT_SINGLE_CHANNEL_8, ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_LOCKED_REGION* lr = al_lock_bitmap(sprite.get(), ALLEGRO_PIXEL_FORMAT_SINGLE_CHANNEL_8, ALLEGRO_LOCK_WRITEONLY);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) static_cast<uint8_t*>(lr->data)[y * lr->pitch + x] = ((x ^ y) & 4) ? 0 : 14;
    al_unlock_bitmap(sprite.get());
    for (int i = 0; i < 10; ++i) ktr_render_blit_indexed_rect_masked(sprite.get(), 0, 0, 16, 16, 20 + i * 45, 120 + i, 0);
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
