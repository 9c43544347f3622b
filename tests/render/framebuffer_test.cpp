// The framebuffer's primitives in plain memory: clipping at every edge, masks,
// and sizes that would overflow 32 bits. No display needed.
#include "render/framebuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> framebuffer() { return ktr_render_framebuffer()->pixels; }
uint8_t at(const std::vector<uint8_t>& fb, int x, int y) { return fb[static_cast<size_t>(y) * KTR_INTERNAL_W + x]; }

// A 20 x 12 indexed source whose pixel (x, y) is 100 + x, with a column of
// zeros (x 3) and a column of ones (x 4).
ktr_image_t make_source() {
    ktr_image_t src = ktr_image_make(20, 12, 0);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 20; ++x)
            src.pixels[static_cast<size_t>(y * 20 + x)] = static_cast<uint8_t>(x == 3 ? 0 : (x == 4 ? 1 : 100 + x));
    return src;
}

TEST(Framebuffer, FillClipsToThePicture) {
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

class BlitClipping : public testing::Test, public testing::WithParamInterface<BlitCase> {};

TEST_P(BlitClipping, WritesOnlyTheVisiblePart) {
    const BlitCase& c = GetParam();
    const ktr_image_t src = make_source();
    ktr_render_clear(2);
    ktr_render_blit_indexed_rect(&src, c.sx, c.sy, c.w, c.h, c.dx, c.dy);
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

TEST(Framebuffer, BottomEdgeIsCut) {
    const ktr_image_t src = make_source();
    ktr_render_clear(2);
    ktr_render_blit_indexed_rect(&src, 0, 0, 20, 12, 0, 265);
    const auto fb = framebuffer();
    EXPECT_EQ(at(fb, 0, 264), 2);
    EXPECT_EQ(at(fb, 0, 265), 100);
    EXPECT_EQ(at(fb, 0, 269), 100);
}

TEST(Framebuffer, MaskedCopySkipsOnlyTheKey) {
    const ktr_image_t src = make_source();
    ktr_render_clear(2);
    ktr_render_blit_indexed_rect_masked(&src, 0, 0, 20, 12, 0, 0, 0);
    ktr_render_blit_indexed_rect_masked(&src, 0, 0, 20, 12, 0, 20, 1);
    const auto fb = framebuffer();
    EXPECT_EQ(at(fb, 3, 0), 2);    // source 0 under key 0: untouched
    EXPECT_EQ(at(fb, 4, 0), 1);    // source 1 copied
    EXPECT_EQ(at(fb, 3, 20), 0);   // with key 1, index 0 is copied
    EXPECT_EQ(at(fb, 4, 20), 2);   // and index 1 is the hole
    EXPECT_EQ(at(fb, 5, 20), 105);
}

TEST(Framebuffer, EmptyOrMissingSourcesDrawNothing) {
    ktr_render_clear(2);
    const ktr_image_t empty;
    ktr_image_t short_pixels = ktr_image_make(4, 4, 9);
    short_pixels.pixels.resize(3);  // claims 16 pixels, holds 3
    ktr_render_blit_indexed_rect(nullptr, 0, 0, 4, 4, 0, 0);
    ktr_render_blit_indexed_rect(&empty, 0, 0, 4, 4, 0, 0);
    ktr_render_blit_indexed_rect(&short_pixels, 0, 0, 4, 4, 0, 0);
    for (uint8_t v : framebuffer()) ASSERT_EQ(v, 2);
}

}  // namespace
