// The compiled images as the game loads them: through Allegro with
// KEEP_INDEX into single-channel memory bitmaps, whose bytes must be the
// palette indices the art was drawn in.
#include "render/bitmap.h"

#include <allegro5/allegro_image.h>
#include <gtest/gtest.h>

#include <string>

namespace {

class IndexedAssets : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_image_addon());
    }
    // The index at (x, y) of an asset loaded the game's way; -1 when it did not load.
    static int index_at(const ktr_bitmap_ptr& bmp, int x, int y) {
        ALLEGRO_LOCKED_REGION* r =
            al_lock_bitmap(bmp.get(), ALLEGRO_PIXEL_FORMAT_SINGLE_CHANNEL_8, ALLEGRO_LOCK_READONLY);
        if (!r) return -1;
        const int v = static_cast<const uint8_t*>(r->data)[y * r->pitch + x];
        al_unlock_bitmap(bmp.get());
        return v;
    }
};

TEST_F(IndexedAssets, LoadWithTheirIndices) {
    const struct {
        const char* path;
        int w, h;
        int x, y, index;  // a pixel whose index the game relies on
    } cases[] = {
        {"ui/font_8x8.png", 128, 48, 0, 0, 0},            // glyph background
        {"ui/font_16x16.png", 256, 96, 0, 0, 0},
        {"ui/panel_9slice.png", 24, 24, 0, 0, 1},         // corner key
        {"ui/panel_9slice.png", 24, 24, 12, 7, 240},      // top edge meets the fill
        {"sprites/player_male.png", 128, 48, 0, 0, 0},    // around the figure
        {"sprites/items.png", 624, 16, 0, 0, 0},
        {"sprites/rescue_ship.png", 48, 32, 0, 0, 0},
        {"sprites/boat.png", 64, 32, 0, 0, 0},
        {"tiles/open_water.png", 128, 16, 0, 0, -2},       // -2: any of the water cycle
        {"tiles/forest.png", 128, 64, 0, 0, -3},           // -3: not a character colour
        {"ui/title-image-8bit.png", 480, 270, 0, 269, -3},
        {"ui/kestrune_logo.png", 256, 64, 0, 63, 0},
    };
    for (const auto& c : cases) {
        const std::string path = std::string(KTR_BUILD_DIR "/assets/") + c.path;
        ktr_bitmap_ptr bmp = ktr_bitmap_load_indexed(path.c_str());
        ASSERT_NE(bmp, nullptr) << c.path;
        EXPECT_EQ(al_get_bitmap_width(bmp.get()), c.w) << c.path;
        EXPECT_EQ(al_get_bitmap_height(bmp.get()), c.h) << c.path;
        EXPECT_EQ(al_get_bitmap_format(bmp.get()), ALLEGRO_PIXEL_FORMAT_SINGLE_CHANNEL_8) << c.path;
        const int v = index_at(bmp, c.x, c.y);
        if (c.index == -2) EXPECT_TRUE(v >= 240 && v <= 247) << c.path << " " << v;
        else if (c.index == -3) EXPECT_TRUE(v >= 0 && (v < 16 || v > 47)) << c.path << " " << v;
        else EXPECT_EQ(v, c.index) << c.path;
    }
}

// The '?' the fonts draw for bytes they have no glyph for is really there, in
// the ink index, for both fonts.
TEST_F(IndexedAssets, FontsHaveTheQuestionMarkCell) {
    for (const auto& [path, cell] : {std::pair{"ui/font_8x8.png", 8}, std::pair{"ui/font_16x16.png", 16}}) {
        ktr_bitmap_ptr bmp = ktr_bitmap_load_indexed((std::string(KTR_BUILD_DIR "/assets/") + path).c_str());
        ASSERT_NE(bmp, nullptr) << path;
        int ink = 0;
        for (int y = 0; y < cell; ++y)
            for (int x = 0; x < cell; ++x) {
                const int v = index_at(bmp, 15 * cell + x, 1 * cell + y);
                EXPECT_TRUE(v == 0 || v == 2) << path << " " << v;
                ink += v != 0;
            }
        EXPECT_GT(ink, 4) << path;
    }
}

}  // namespace
