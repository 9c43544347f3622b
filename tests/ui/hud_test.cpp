// The HUD as the player reads it: drawn into the framebuffer over the world
// and read back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "drawn_text.h"
#include "sim/player.h"
#include "sim/world_time.h"
#include "ui/hud.h"

namespace {

// Push-to-talk's indicator reads whole inside the frame, its level square
// beside the label and not on it.
TEST(Hud, TheMicrophoneIndicatorFitsTheFrame) {
    ASSERT_FALSE(ktr_test::ui_glyphs().sheet.empty());
    ktr_player_t player;
    ktr_player_init(&player, {100, 100});
    for (const float level : {0.0f, 0.5f}) {
        SCOPED_TRACE(level);
        const uint8_t colour = level >= 0.2f ? 14 : 10;
        ktr_render_clear(9);
        ktr_ui_hud_set_voice_tx(true, level);
        ktr_ui_hud_render(&player, 0, 0, {0, 120.0f});
        int x = 0, y = 0;
        ASSERT_TRUE(ktr_test::find_text(ktr_test::framebuffer_picture(), ktr_test::ui_glyphs(), "MIC", colour, &x, &y))
            << ktr_test::drawn_lines(colour);
        EXPECT_GE(x, 0);
        EXPECT_LE(x + 24, KTR_INTERNAL_W) << "the label ends inside the frame";
        // The square: ink of the same colour right of the label, all of it in the frame.
        const std::vector<uint8_t>& px = ktr_render_framebuffer()->pixels;
        int square = 0;
        for (int sy = y; sy < y + 8; ++sy)
            for (int sx = x + 24; sx < KTR_INTERNAL_W; ++sx) square += px[static_cast<size_t>(sy * KTR_INTERNAL_W + sx)] == colour;
        EXPECT_EQ(square, 16) << "a 4 x 4 level square beside the label";
    }
    ktr_ui_hud_set_voice_tx(false, 0.0f);
}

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

// Every HUD text casts a dark shadow one pixel down and right, so it reads
// over pale ground too: each ink pixel's lower-right neighbour is ink or the
// shadow, and the shadow is there at all.
TEST(Hud, EveryTextCastsAShadow) {
    ASSERT_FALSE(ktr_test::ui_glyphs().sheet.empty());
    ktr_player_t player;
    ktr_player_init(&player, {100, 100});
    constexpr uint8_t kGround = 136;
    ktr_render_clear(kGround);
    ktr_ui_hud_set_toast("Found rope");
    ktr_ui_hud_render(&player, 3, 7, {1, 60.0f});
    ktr_world_time_t clock{};
    ktr_ui_hud_render_clock(&clock);
    const std::vector<uint8_t>& px = ktr_render_framebuffer()->pixels;
    const int w = ktr_render_framebuffer()->w;
    const struct {
        const char* text;
        uint8_t colour;
    } texts[] = {{"HP", 2}, {"NPC:3 ITEM:7", 12}, {"EQUIP: fists", 2}, {"Day 1 00:00", 2}, {"Found rope", 11}};
    for (const auto& t : texts) {
        SCOPED_TRACE(t.text);
        int x = 0, y = 0;
        ASSERT_TRUE(ktr_test::find_text(ktr_test::framebuffer_picture(), ktr_test::ui_glyphs(), t.text, t.colour, &x, &y))
            << ktr_test::drawn_lines(t.colour);
        int shadowed = 0;
        for (int py = y; py < y + 8; ++py)
            for (int qx = x; qx < x + 8 * static_cast<int>(std::strlen(t.text)); ++qx) {
                if (px[static_cast<size_t>(py * w + qx)] != t.colour) continue;
                const uint8_t below = px[static_cast<size_t>((py + 1) * w + qx + 1)];
                EXPECT_TRUE(below == t.colour || below == KTR_HUD_SHADOW) << "at " << qx + 1 << "," << py + 1;
                shadowed += below == KTR_HUD_SHADOW;
            }
        EXPECT_GT(shadowed, 10);
    }
}

}  // namespace
