// The HUD as the player reads it: drawn into the framebuffer over the world
// and read back.
#include <gtest/gtest.h>

#include "drawn_text.h"
#include "sim/player.h"
#include "ui/hud.h"

namespace {

// The three status labels each read whole, none touching the next or the
// bottom edge, over bright ground and dark ground alike.
TEST(Hud, StatusLabelsReadOverAnyGround) {
    ASSERT_FALSE(ktr_test::ui_glyphs().sheet.empty());
    ktr_player_t player;
    ktr_player_init(&player, {100, 100});
    for (const uint8_t ground : {uint8_t{9}, uint8_t{100}, uint8_t{136}}) {
        SCOPED_TRACE(ground);
        ktr_render_clear(ground);
        ktr_ui_hud_render(&player, 0, 0, {0, 120.0f});
        int previous_bottom = 0;
        for (const char* label : {"HP", "FD", "ST"}) {
            int x = 0, y = 0;
            ASSERT_TRUE(ktr_test::find_text(ktr_test::framebuffer_picture(), ktr_test::ui_glyphs(), label, 2, &x, &y))
                << label << ": " << ktr_test::drawn_lines(2);
            EXPECT_GT(y, previous_bottom) << label << " starts below the row above it";
            previous_bottom = y + 8;
        }
        EXPECT_LE(previous_bottom, KTR_INTERNAL_H - 2) << "a margin under the last row";
    }
}

}  // namespace
