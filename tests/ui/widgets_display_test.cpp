// The drawing widgets read back from the framebuffer: the 9-slice panel from
// the compiled panel sheet, its flat fallback, and the scrollbar.
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/asset_path.h"
#include "render/render.h"
#include "ui/widgets.h"
#include "xvfb.h"

namespace {

// Deleter for the static display pointer below, so that resetting it in TearDownTestSuite destroys
// the display, and does so only after ktr_render_shutdown has run.
struct DisplayDeleter {
    void operator()(ALLEGRO_DISPLAY* d) const { al_destroy_display(d); }
};

class Widgets : public testing::Test {
protected:
    // Order matters here: Allegro and its image addon come up before any display is made, the
    // asset root is set before ktr_asset_path resolves the panel sheet, and the renderer is bound
    // to the 480x270 display before the panel sheet is loaded into it.
    static void SetUpTestSuite() {
        ASSERT_FALSE(ktr_test::xvfb_display().empty());
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_image_addon());
        ASSERT_EQ(ktr_asset_path_set_root(KTR_BUILD_DIR "/assets"), 0);
        al_set_new_display_flags(ALLEGRO_WINDOWED | ALLEGRO_OPENGL | ALLEGRO_PROGRAMMABLE_PIPELINE);
        display_.reset(al_create_display(480, 270));
        ASSERT_NE(display_, nullptr);
        ASSERT_EQ(ktr_render_init(display_.get(), 1), 0);
        ASSERT_EQ(ktr_ui_panel_init(ktr_asset_path("ui/panel_9slice.png")), 0);
    }
    static void TearDownTestSuite() {
        ktr_ui_panel_shutdown();
        ktr_render_shutdown();
        display_.reset();
    }
    // Every test starts from a frame filled with index 77, so any 77 read back means a pixel that
    // nothing drew on.
    void SetUp() override {
        ktr_render_begin_frame();
        ktr_render_clear(77);
    }
    // Copies the framebuffer row by row because the locked region's pitch need not equal
    // KTR_INTERNAL_W; the 8-bit single-channel read-only lock yields one palette index per byte,
    // and the lock is released before returning.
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
    // No bounds check: callers keep x and y inside the internal resolution.
    static uint8_t at(const std::vector<uint8_t>& fb, int x, int y) {
        return fb[static_cast<size_t>(y) * KTR_INTERNAL_W + x];
    }
    static inline std::unique_ptr<ALLEGRO_DISPLAY, DisplayDeleter> display_;
};

// The sheet's outer ring: backdrop (9), then text_dim (3), grey (5) and
// backdrop again, then the inside (240).
TEST_F(Widgets, PanelFromTheSheetAtAnySize) {
    // Odd sizes make w/2 and h/2 round down, e.g. 37x29 probes the middle at x=118, y=64.
    for (const auto& [w, h] : {std::pair{16, 16}, {24, 24}, {37, 29}, {192, 96}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        ktr_render_clear(77);
        ktr_ui_panel_draw(100, 50, w, h, 12, 13);
        const auto fb = framebuffer();
        // The ring along the middle of each side.
        EXPECT_EQ(at(fb, 100, 50 + h / 2), 9);
        // On the left edge each layer of the ring is one pixel wide: x=100 backdrop, 101 text_dim,
        // 102 grey.
        EXPECT_EQ(at(fb, 101, 50 + h / 2), 3);
        EXPECT_EQ(at(fb, 102, 50 + h / 2), 5);
        EXPECT_EQ(at(fb, 100 + w / 2, 50), 9);
        EXPECT_EQ(at(fb, 100 + w - 1, 50 + h / 2), 9);
        EXPECT_EQ(at(fb, 100 + w / 2, 50 + h - 1), 9);
        // Inside, and nothing outside.
        EXPECT_EQ(at(fb, 100 + w / 2, 50 + h / 2), KTR_PANEL_FILL_INDEX);
        // One pixel past each edge is still 77, so the panel covers exactly w by h from (100,50).
        EXPECT_EQ(at(fb, 99, 50 + h / 2), 77);
        EXPECT_EQ(at(fb, 100 + w, 50 + h / 2), 77);
        EXPECT_EQ(at(fb, 100 + w / 2, 50 + h), 77);
        EXPECT_EQ(at(fb, 100 + w / 2, 49), 77);
    }
}

TEST_F(Widgets, PanelTooSmallForTheSheetIsAFlatBox) {
    // At width 15 the flat box has border 13 at its corners (10,10) and (24,49) and fill 12
    // inside; x=25 is just past it.
    ktr_ui_panel_draw(10, 10, 15, 40, 12, 13);
    ktr_ui_panel_draw(40, 10, 0, 40, 12, 13);  // nothing at all
    const auto fb = framebuffer();
    EXPECT_EQ(at(fb, 10, 10), 13);
    EXPECT_EQ(at(fb, 24, 49), 13);
    EXPECT_EQ(at(fb, 17, 30), 12);
    EXPECT_EQ(at(fb, 25, 30), 77);
    EXPECT_EQ(at(fb, 40, 30), 77);
}

TEST_F(Widgets, ScrollbarThumbLengthAndPlace) {
    // 20 rows, 14 on a page, 140 pixels: a 98-pixel thumb, 42 down at row 6.
    ktr_scroll_list_render_scrollbar(300, 20, 140, 20, 6, 14, 8, 228);
    // The arguments read x, y, height, total, first, page, track index, thumb index; 10 rows with
    // a page of 14 draw nothing.
    ktr_scroll_list_render_scrollbar(310, 20, 140, 10, 0, 14, 8, 228);  // all rows fit: none
    const auto fb = framebuffer();
    // The track spans y=20 to 61, and the thumb spans 20+42=62 through 62+98-1=159, which ends
    // flush with the track because 6+14=20 rows; it is one pixel wide, so x=301 stays 77.
    EXPECT_EQ(at(fb, 300, 20), 8);
    EXPECT_EQ(at(fb, 300, 61), 8);
    EXPECT_EQ(at(fb, 300, 62), 228);
    EXPECT_EQ(at(fb, 300, 159), 228);
    EXPECT_EQ(at(fb, 300, 160), 77);
    EXPECT_EQ(at(fb, 301, 100), 77);
    EXPECT_EQ(at(fb, 310, 20), 77);
}

}  // namespace
