// The chat rows as the player reads them: drawn into the framebuffer with the
// real font and read back.
#include <gtest/gtest.h>

#include <string>

#include "drawn_text.h"
#include "ui/chat.h"

namespace {

// A line longer than the picture is wide wraps onto a further row under its
// start, every word of it on screen; the newer line above moves up a row;
// nothing is drawn past the right edge.
TEST(ChatDrawn, ALongLineWrapsAndStaysReadable) {
    ASSERT_FALSE(ktr_test::ui_glyphs().sheet.empty());
    ktr_ui_chat_t chat;
    ktr_ui_chat_init(&chat);
    const std::string long_text =
        "meet me by the gas station pumps after dark and bring the fuel can and the matches, I have the map";
    ktr_ui_chat_on_recv(&chat, KTR_CHAT_NORMAL, "Ann", long_text.c_str());
    ktr_ui_chat_on_recv(&chat, KTR_CHAT_NORMAL, "Bob", "on my way");
    ktr_render_clear(9);
    ktr_ui_chat_render(&chat);
    int x = 0, first_y = 0, last_y = 0, bob_y = 0;
    ASSERT_TRUE(ktr_test::find_text(ktr_test::framebuffer_picture(), ktr_test::ui_glyphs(), "Ann: meet me by", 2, &x,
                                    &first_y))
        << ktr_test::drawn_lines(2);
    ASSERT_TRUE(ktr_test::find_text(ktr_test::framebuffer_picture(), ktr_test::ui_glyphs(), "I have the map", 2, &x,
                                    &last_y))
        << "the end of the line is read: " << ktr_test::drawn_lines(2);
    EXPECT_EQ(last_y, KTR_CHAT_BOTTOM_ROW_Y) << "the wrapped line keeps the bottom row";
    EXPECT_EQ(first_y, KTR_CHAT_BOTTOM_ROW_Y - KTR_CHAT_ROW_H) << "its start a row above";
    ASSERT_TRUE(ktr_test::find_text(ktr_test::framebuffer_picture(), ktr_test::ui_glyphs(), "Bob: on my way", 2, &x,
                                    &bob_y));
    EXPECT_EQ(bob_y, first_y - KTR_CHAT_ROW_H) << "the newer line moved up";
    // Nothing of the text in the last columns: the wrap keeps a margin.
    const std::vector<uint8_t>& px = ktr_render_framebuffer()->pixels;
    for (int yy = 0; yy < KTR_INTERNAL_H; ++yy)
        for (int xx = KTR_INTERNAL_W - 3; xx < KTR_INTERNAL_W; ++xx)
            ASSERT_NE(px[static_cast<size_t>(yy * KTR_INTERNAL_W + xx)], 2) << xx << "," << yy;
}

// Six long lines cannot climb over the top of the picture's play area.
TEST(ChatDrawn, WrappedRowsStopBelowTheHud) {
    ktr_ui_chat_t chat;
    ktr_ui_chat_init(&chat);
    const std::string words(KTR_CHAT_TEXT_MAX, 'w');
    for (int i = 0; i < KTR_CHAT_ROWS; ++i) ktr_ui_chat_on_recv(&chat, KTR_CHAT_NORMAL, "Eve", words.c_str());
    ktr_render_clear(9);
    ktr_ui_chat_render(&chat);
    const std::vector<uint8_t>& px = ktr_render_framebuffer()->pixels;
    for (int yy = 0; yy < KTR_CHAT_TOP_Y; ++yy)
        for (int xx = 0; xx < KTR_INTERNAL_W; ++xx)
            ASSERT_EQ(px[static_cast<size_t>(yy * KTR_INTERNAL_W + xx)], 9) << xx << "," << yy;
}

}  // namespace
