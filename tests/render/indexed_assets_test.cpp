// The compiled images as the game loads them: through Allegro with
// KEEP_INDEX, their bytes moved into plain images, which must hold the
// palette indices the art was drawn in.
#include "render/image.h"

#include <allegro5/allegro.h>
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
    static int index_at(const ktr_image_t& image, int x, int y) {
        if (ktr_image_empty(&image) || x >= image.w || y >= image.h) return -1;
        return ktr_image_at(&image, x, y);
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
        {"tiles/forest.png", 128, 112, 0, 0, -3},           // -3: not a character colour
        {"ui/title-image-8bit.png", 480, 270, 0, 269, -3},
        {"ui/kestrune_logo.png", 256, 64, 0, 63, 0},
    };
    for (const auto& c : cases) {
        const std::string path = std::string(KTR_BUILD_DIR "/assets/") + c.path;
        ktr_image_t bmp;
        ASSERT_EQ(ktr_image_load_indexed(path.c_str(), &bmp), 0) << c.path;
        EXPECT_EQ(bmp.w, c.w) << c.path;
        EXPECT_EQ(bmp.h, c.h) << c.path;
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
        ktr_image_t bmp;
        ASSERT_EQ(ktr_image_load_indexed((std::string(KTR_BUILD_DIR "/assets/") + path).c_str(), &bmp), 0) << path;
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
