// The drawing widgets read back from the framebuffer: the 9-slice panel from
// the compiled panel sheet, its flat fallback, and the scrollbar. No display:
// Allegro runs only to load the sheet.
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include <utility>

#include "base/asset_path.h"
#include "render/framebuffer.h"
#include "ui/widgets.h"

namespace {

class Panel : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_image_addon());
        ASSERT_EQ(ktr_asset_path_set_root(KTR_BUILD_DIR "/assets"), 0);
        ASSERT_EQ(ktr_ui_panel_init(ktr_asset_path("ui/panel_9slice.png")), 0);
    }
    static void TearDownTestSuite() { ktr_ui_panel_shutdown(); }
    void SetUp() override { ktr_render_clear(77); }
    static uint8_t at(int x, int y) { return ktr_image_at(ktr_render_framebuffer(), x, y); }
};

// The sheet's outer ring: backdrop (9), then text_dim (3), grey (5) and
// backdrop again, then the inside (240); the corners' outermost pixels are
// the see-through key.
TEST_F(Panel, FromTheSheetAtAnySize) {
    for (const auto& [w, h] : {std::pair{16, 16}, {24, 24}, {37, 29}, {192, 96}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        ktr_render_clear(77);
        ktr_ui_panel_draw(100, 50, w, h, 12, 13);
        // The ring along the middle of each side.
        EXPECT_EQ(at(100, 50 + h / 2), 9);
        EXPECT_EQ(at(101, 50 + h / 2), 3);
        EXPECT_EQ(at(102, 50 + h / 2), 5);
        EXPECT_EQ(at(100 + w / 2, 50), 9);
        EXPECT_EQ(at(100 + w - 1, 50 + h / 2), 9);
        EXPECT_EQ(at(100 + w / 2, 50 + h - 1), 9);
        // Inside, and nothing outside.
        EXPECT_EQ(at(100 + w / 2, 50 + h / 2), KTR_PANEL_FILL_INDEX);
        EXPECT_EQ(at(99, 50 + h / 2), 77);
        EXPECT_EQ(at(100 + w, 50 + h / 2), 77);
        EXPECT_EQ(at(100 + w / 2, 50 + h), 77);
        EXPECT_EQ(at(100 + w / 2, 49), 77);
        // Rounded corners: what was behind shows through the key pixels.
        EXPECT_EQ(at(100, 50), 77);
        EXPECT_EQ(at(100 + w - 1, 50 + h - 1), 77);
        EXPECT_EQ(at(102, 50), 9);
    }
}

TEST_F(Panel, TooSmallForTheSheetIsAFlatBox) {
    ktr_ui_panel_draw(10, 10, 15, 40, 12, 13);
    ktr_ui_panel_draw(40, 10, 0, 40, 12, 13);  // nothing at all
    EXPECT_EQ(at(10, 10), 13);
    EXPECT_EQ(at(24, 49), 13);
    EXPECT_EQ(at(17, 30), 12);
    EXPECT_EQ(at(25, 30), 77);
    EXPECT_EQ(at(40, 30), 77);
}

TEST_F(Panel, ScrollbarThumbLengthAndPlace) {
    // 20 rows, 14 on a page, 140 pixels: a 98-pixel thumb, 42 down at row 6.
    ktr_scroll_list_render_scrollbar(300, 20, 140, 20, 6, 14, 8, 228);
    ktr_scroll_list_render_scrollbar(310, 20, 140, 10, 0, 14, 8, 228);  // all rows fit: none
    EXPECT_EQ(at(300, 20), 8);
    EXPECT_EQ(at(300, 61), 8);
    EXPECT_EQ(at(300, 62), 228);
    EXPECT_EQ(at(300, 159), 228);
    EXPECT_EQ(at(300, 160), 77);
    EXPECT_EQ(at(301, 100), 77);
    EXPECT_EQ(at(310, 20), 77);
}

}  // namespace
