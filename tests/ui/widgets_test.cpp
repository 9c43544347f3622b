// Widgets without drawing: easing, tweens, the scroll list, buttons, screen
// transitions on a palette, and the menu cursor's auto-hide.
#include "ui/widgets.h"

#include <gtest/gtest.h>

#include "input/input.h"

namespace {

// Queues a menu key; the ScrollList fixture flushes the queue before and after each test so no key
// leaks into the next one.
void type(int code) { ktr_input_menu_key_post(code); }

TEST(Easing, EveryCurveAtItsEndsAndBetween) {
    struct Case {
        const char* name;
        ktr_ease_fn f;
        float quarter, half;
    };
    // The expected values fit t², 1-(1-t)², 2t² and 4t³ below the midpoint: for example
    // quad_out(0.25) = 1-0.5625 = 0.4375.
    const Case cases[] = {
        {"quad_in", ktr_ease_quad_in, 0.0625f, 0.25f},
        {"quad_out", ktr_ease_quad_out, 0.4375f, 0.75f},
        {"quad_inout", ktr_ease_quad_inout, 0.125f, 0.5f},
        {"cubic_inout", ktr_ease_cubic_inout, 0.0625f, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(c.f(0.0f), 0.0f);
        EXPECT_FLOAT_EQ(c.f(1.0f), 1.0f);
        EXPECT_FLOAT_EQ(c.f(-3.0f), 0.0f);  // t is clamped
        EXPECT_FLOAT_EQ(c.f(7.0f), 1.0f);
        EXPECT_FLOAT_EQ(c.f(0.25f), c.quarter);
        EXPECT_FLOAT_EQ(c.f(0.5f), c.half);
    }
    // Past the midpoint the in-out curves mirror: 1-4(0.25)³ = 0.9375 and 1-2(0.25)² = 0.875.
    EXPECT_FLOAT_EQ(ktr_ease_cubic_inout(0.75f), 0.9375f);
    EXPECT_FLOAT_EQ(ktr_ease_quad_inout(0.75f), 0.875f);
}

// A zero duration is done at once at its end value, 9; with quad_in from 0 to 10 over 1 s, half a
// second gives 10·0.25 = 2.5, and a 5 s tick overshoots but stops at 10.
TEST(Tween, ZeroDurationIsDoneAtItsEnd) {
    ktr_tween_t t;
    ktr_tween_start(&t, ktr_ease_quad_out, 3.0f, 9.0f, 0.0f);
    EXPECT_TRUE(ktr_tween_done(&t));
    EXPECT_FLOAT_EQ(ktr_tween_value(&t), 9.0f);
    ktr_tween_start(&t, ktr_ease_quad_in, 0.0f, 10.0f, 1.0f);
    ktr_tween_tick(&t, 0.5f);
    EXPECT_FLOAT_EQ(ktr_tween_value(&t), 2.5f);
    ktr_tween_tick(&t, 5.0f);
    EXPECT_TRUE(ktr_tween_done(&t));
    EXPECT_FLOAT_EQ(ktr_tween_value(&t), 10.0f);
}

class ScrollList : public testing::Test {
protected:
    void SetUp() override { ktr_input_menu_key_flush(); }
    void TearDown() override { ktr_input_menu_key_flush(); }
};

TEST_F(ScrollList, OpenSetTotalAndMove) {
    ktr_scroll_list_t list;
    // A page of 0 becomes 8, and an empty list has no selection (-1) until set_total gives it
    // rows, which selects row 0.
    ktr_scroll_list_open(&list, 0, 0);
    EXPECT_EQ(list.selected, -1);
    EXPECT_EQ(list.page, 8);
    type(ALLEGRO_KEY_DOWN);
    EXPECT_EQ(ktr_scroll_list_handle_input(&list), 0);  // an empty list reads nothing
    ktr_input_menu_key_flush();
    ktr_scroll_list_set_total(&list, 5);
    EXPECT_EQ(list.selected, 0);

    ktr_scroll_list_open(&list, 20, 14);
    list.selected = 19;
    // With 20 rows and a page of 14, selecting 19 scrolls so that it is the last visible row:
    // first = 19-14+1 = 6, last visible = 6+14-1 = 19.
    ktr_scroll_list_set_total(&list, 20);
    EXPECT_EQ(list.first, 6);
    EXPECT_EQ(ktr_scroll_list_last_visible(&list), 19);
    type(ALLEGRO_KEY_DOWN);
    EXPECT_EQ(ktr_scroll_list_handle_input(&list), 0);  // already on the last row
    // W moves up like the arrow key does, and S moves down; handle_input returns 1 only when the
    // selection moved.
    type(ALLEGRO_KEY_W);
    EXPECT_EQ(ktr_scroll_list_handle_input(&list), 1);
    EXPECT_EQ(list.selected, 18);

    // Down through a page scrolls so the row stays the last visible one.
    ktr_scroll_list_open(&list, 18, 15);
    for (int i = 0; i < 17; ++i) {
        type(ALLEGRO_KEY_S);
        EXPECT_EQ(ktr_scroll_list_handle_input(&list), 1);
    }
    // Seventeen downs on a 15-row page put row 17 last: first = 17-15+1 = 3; going back up, first
    // follows the selection back to 0.
    EXPECT_EQ(list.selected, 17);
    EXPECT_EQ(list.first, 3);
    for (int i = 0; i < 17; ++i) {
        type(ALLEGRO_KEY_UP);
        ktr_scroll_list_handle_input(&list);
    }
    EXPECT_EQ(list.selected, 0);
    EXPECT_EQ(list.first, 0);
    type(ALLEGRO_KEY_UP);
    EXPECT_EQ(ktr_scroll_list_handle_input(&list), 0);
}

TEST(Button, FocusBlinksClickAndEntry) {
    ktr_button_t b;
    ktr_button_init(&b, 160, 156, 160, 16, "New Game", 2, 228, 0);
    // The rectangle includes its top-left corner and excludes x+w, so 160+160 = 320 is outside.
    EXPECT_TRUE(ktr_button_contains(&b, 160, 156));
    EXPECT_FALSE(ktr_button_contains(&b, 320, 156));
    // No mouse, not focused: idle.
    EXPECT_EQ(ktr_button_tick(&b, -1, -1, true, false, true, 0.1f), 0);
    EXPECT_EQ(b.state, KTR_BUTTON_IDLE);
    // Hover, then a click on it.
    EXPECT_EQ(ktr_button_tick(&b, 200, 160, false, false, false, 0.1f), 0);
    EXPECT_EQ(b.state, KTR_BUTTON_HOVER);
    EXPECT_EQ(ktr_button_tick(&b, 200, 160, true, false, false, 0.1f), 1);
    EXPECT_EQ(b.state, KTR_BUTTON_ACTIVATED);
    // Keyboard focus without a mouse activates on the activate argument only.
    EXPECT_EQ(ktr_button_tick(&b, -1, -1, true, true, false, 0.1f), 0);
    EXPECT_EQ(b.state, KTR_BUTTON_FOCUS);
    EXPECT_EQ(ktr_button_tick(&b, -1, -1, false, true, true, 0.1f), 1);

    // Staggered entry: drawn once its delay has passed, done at the end.
    ktr_button_begin_entry(&b, 0.2f, 0.18f);
    EXPECT_EQ(b.entered, 0);
    for (int i = 0; i < 11; ++i) {
        ktr_button_tick(&b, -1, -1, false, false, false, 1.0f / 60);  // idle ticks do not disturb it
        ktr_button_tick_entry(&b, 1.0f / 60);
    }
    EXPECT_EQ(b.entered, 0) << "still inside its 0.2 s delay";
    for (int i = 0; i < 2; ++i) ktr_button_tick_entry(&b, 1.0f / 60);
    EXPECT_EQ(b.entered, 1);
    EXPECT_FALSE(ktr_button_entry_done(&b));
    for (int i = 0; i < 12; ++i) ktr_button_tick_entry(&b, 1.0f / 60);
    EXPECT_TRUE(ktr_button_entry_done(&b));
    // A zero delay enters at once, and a null button counts as done.
    ktr_button_begin_entry(&b, 0.0f, 0.0f);
    EXPECT_EQ(b.entered, 1);
    EXPECT_TRUE(ktr_button_entry_done(nullptr));
}

// Fills both copies; the transition writes only into working, so base shows what the next frame
// would start from.
ktr_palette_t grey_palette(uint8_t v) {
    ktr_palette_t p{};
    p.base.fill(v);
    p.working.fill(v);
    return p;
}

TEST(Transition, FadesThroughThePalette) {
    struct Case {
        const char* name;
        int kind;
        float duration, elapsed;
        uint8_t expect;  // entries 2..255 of a palette of 200s
        bool active;
    };
    // Halfway through a 2.5 s fade-out, 1.25/2.5 scales 200 to 100; the kind keeps being reported
    // after the fade has finished.
    const Case cases[] = {
        {"half a fade-out", KTR_TRANSITION_FADE_OUT, 2.5f, 1.25f, 100, true},
        {"finished fade-out stays black", KTR_TRANSITION_FADE_OUT, 0.35f, 1.0f, 0, false},
        {"start of a fade-in is black", KTR_TRANSITION_FADE_IN, 0.25f, 0.0f, 0, true},
        {"fade-in of duration 0", KTR_TRANSITION_FADE_IN, 0.0f, 0.0f, 200, false},
        {"fade-out of duration 0", KTR_TRANSITION_FADE_OUT, 0.0f, 0.0f, 0, false},
        {"negative duration", KTR_TRANSITION_FADE_OUT, -1.0f, 0.0f, 0, false},
        {"none", KTR_TRANSITION_NONE, 1.0f, 0.5f, 200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ktr_ui_transition_start(c.kind, c.duration);
        ktr_ui_transition_tick(-5.0f);  // time never runs backwards
        ktr_ui_transition_tick(c.elapsed);
        EXPECT_EQ(ktr_ui_transition_active(), c.active);
        EXPECT_EQ(ktr_ui_transition_kind(), c.kind);
        ktr_palette_t p = grey_palette(200);
        ktr_ui_transition_apply_to_palette(&p);
        // The palette is 768 bytes of RGB, so bytes 0 to 5 are entries 0 and 1, and byte 6 is the
        // first entry that fades.
        EXPECT_EQ(p.working[0], 200);  // entries 0 and 1 never change
        EXPECT_EQ(p.working[5], 200);
        EXPECT_EQ(p.working[6], c.expect);
        EXPECT_EQ(p.working[767], c.expect);
        EXPECT_EQ(p.base[767], 200);  // the next frame starts from unfaded colours
    }
    // A negative duration reports full progress at once, and a null palette is accepted; the
    // closing start with NONE leaves the global transition idle for other tests.
    ktr_ui_transition_start(KTR_TRANSITION_FADE_OUT, -1.0f);
    EXPECT_FLOAT_EQ(ktr_ui_transition_progress(), 1.0f);
    ktr_ui_transition_apply_to_palette(nullptr);
    ktr_ui_transition_start(KTR_TRANSITION_NONE, 0.0f);
}

TEST(MouseCursor, HidesAfterTwoStillSecondsAndShowsOnMotion) {
    // Before any motion x is -1; the argument to should_show is elapsed time, so 1.0+0.99 = 1.99 s
    // still shows and +0.02 = 2.01 s hides.
    ktr_ui_mouse_cursor_init();
    EXPECT_EQ(ktr_ui_mouse_cursor_x(), -1);
    ktr_ui_mouse_cursor_notify_motion(100, 50);
    EXPECT_FALSE(ktr_ui_mouse_cursor_moved()) << "the first position is where it rests, not a motion";
    EXPECT_TRUE(ktr_ui_mouse_cursor_should_show(1.0f));
    EXPECT_TRUE(ktr_ui_mouse_cursor_should_show(0.99f));
    EXPECT_FALSE(ktr_ui_mouse_cursor_should_show(0.02f));
    EXPECT_FALSE(ktr_ui_mouse_cursor_visible());
    ktr_ui_mouse_cursor_notify_motion(100, 50);  // the same place: still hidden
    EXPECT_FALSE(ktr_ui_mouse_cursor_should_show(0.0f));
    // Only a real change of position counts as motion; it resets the still time, so the cursor
    // shows again with no time elapsed.
    ktr_ui_mouse_cursor_notify_motion(101, 50);
    EXPECT_TRUE(ktr_ui_mouse_cursor_moved());
    EXPECT_TRUE(ktr_ui_mouse_cursor_should_show(0.0f));
    EXPECT_EQ(ktr_ui_mouse_cursor_x(), 101);
    EXPECT_EQ(ktr_ui_mouse_cursor_y(), 50);
}

}  // namespace
