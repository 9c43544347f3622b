/*
 * Checks the input layer by feeding it Allegro events and chosen key and mouse snapshots, then
 * reading held keys, pressed edges, action bindings, the movement vector, the mouse position in
 * the internal picture and the menu key queue. Events go in through ktr_input_handle_event and
 * snapshots through ktr_input_poll_states; an edge shows on the poll after the event or
 * transition. Bindings, the queue and the quit flag live inside the input layer and outlast a
 * test, so SetUp resets them first.
 */
#include "input/input.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Drives the input layer without devices: key-down events and polls with
// chosen key and mouse states, as the frame loop would deliver them.
class Input : public testing::Test {
protected:
    // Chat is unbound after loading defaults because load_defaults keeps whatever the chat slot
    // held (DefaultsKeepTheChatSlot). The queue is flushed because earlier tests may leave typed
    // keys in it.
    void SetUp() override {
        ktr_input_action_load_defaults();
        ktr_input_action_set_binding(KTR_ACTION_CHAT, 0);
        ktr_input_menu_key_flush();
        keys_ = {};
        mouse_ = {};
        poll();
        poll();  // no stale edges from an earlier test
    }
    // A KEY_DOWN event with no hold: the next poll reports an edge, but the key is not held, since
    // keys_ lacks it.
    void press(int code) {
        ALLEGRO_EVENT e{};
        e.type = ALLEGRO_EVENT_KEY_DOWN;
        e.keyboard.keycode = code;
        ktr_input_handle_event(&e);
    }
    // KEY_CHAR events fill the menu key queue that ktr_input_menu_key_consume and
    // ktr_input_menu_key_count read.
    void type(int code) {
        ALLEGRO_EVENT e{};
        e.type = ALLEGRO_EVENT_KEY_CHAR;
        e.keyboard.keycode = code;
        ktr_input_handle_event(&e);
    }
    // hold and release only change the fixture's snapshot; the input layer sees the change at the
    // next poll().
    void hold(int code) { ktr_input_set_bit(&keys_, code); }
    void release(int code) { ktr_input_clear_bit(&keys_, code); }
    void poll() { ktr_input_poll_states(keys_, mouse_); }

    ktr_keyset_t keys_{};
    ALLEGRO_MOUSE_STATE mouse_{};
};

TEST_F(Input, TapBetweenTwoPollsIsOnePressedEdge) {
    press(ALLEGRO_KEY_E);  // down and up again before the poll
    poll();
    EXPECT_TRUE(ktr_input_key_pressed_edge(ALLEGRO_KEY_E));
    EXPECT_FALSE(ktr_input_key_held(ALLEGRO_KEY_E));
    poll();
    EXPECT_FALSE(ktr_input_key_pressed_edge(ALLEGRO_KEY_E));
    EXPECT_FALSE(ktr_input_key_held(ALLEGRO_KEY_E));
}

// W arrives both as an event and as a held bit. Thirty polls must give exactly one edge, so the
// event and the poll's own up-to-down change are not counted twice.
TEST_F(Input, HoldingAKeyGivesOneEdge) {
    press(ALLEGRO_KEY_W);
    hold(ALLEGRO_KEY_W);
    int edges = 0;
    for (int i = 0; i < 30; ++i) {
        poll();
        edges += ktr_input_action_pressed_edge(KTR_ACTION_MOVE_UP) ? 1 : 0;
        EXPECT_TRUE(ktr_input_action_held(KTR_ACTION_MOVE_UP));
    }
    EXPECT_EQ(edges, 1);
    release(ALLEGRO_KEY_W);
    poll();
    EXPECT_FALSE(ktr_input_action_held(KTR_ACTION_MOVE_UP));
}

TEST_F(Input, KeyDownSeenOnlyByPollingStillCountsAsAnEdge) {
    hold(ALLEGRO_KEY_TAB);  // no event, the poll sees it go down
    poll();
    // Tab drives the inventory action under the defaults loaded in SetUp.
    EXPECT_TRUE(ktr_input_action_pressed_edge(KTR_ACTION_INVENTORY));
}

TEST_F(Input, MovementVector) {
    struct Case {
        std::vector<int> held;
        float x, y;
    };
    // d is 1/sqrt(2) as a float, so diagonals come out with length 1. W+S and A+D cancel to zero,
    // and W+S+D leaves only D, giving (1, 0).
    const float d = 0.70710677f;
    for (const Case& c : {Case{{}, 0, 0}, Case{{ALLEGRO_KEY_W}, 0, -1}, Case{{ALLEGRO_KEY_S}, 0, 1},
                          Case{{ALLEGRO_KEY_A}, -1, 0}, Case{{ALLEGRO_KEY_D}, 1, 0},
                          Case{{ALLEGRO_KEY_W, ALLEGRO_KEY_D}, d, -d}, Case{{ALLEGRO_KEY_S, ALLEGRO_KEY_A}, -d, d},
                          Case{{ALLEGRO_KEY_W, ALLEGRO_KEY_S}, 0, 0}, Case{{ALLEGRO_KEY_A, ALLEGRO_KEY_D}, 0, 0},
                          Case{{ALLEGRO_KEY_W, ALLEGRO_KEY_S, ALLEGRO_KEY_D}, 1, 0}}) {
        // Each case starts from no keys held, so keys from the previous case do not leak into its
        // vector.
        keys_ = {};
        for (int k : c.held) hold(k);
        poll();
        const ktr_vec2_t v = ktr_input_move_vector();
        EXPECT_FLOAT_EQ(v.x, c.x);
        EXPECT_FLOAT_EQ(v.y, c.y);
    }
}

TEST_F(Input, UnboundSlotNeverReadsAsHeld) {
    // Binding 0 unbinds the slot: holding A then moves nothing, and x stays 0.
    ktr_input_action_set_binding(KTR_ACTION_MOVE_LEFT, 0);
    hold(ALLEGRO_KEY_A);
    poll();
    EXPECT_FALSE(ktr_input_action_held(KTR_ACTION_MOVE_LEFT));
    EXPECT_FLOAT_EQ(ktr_input_move_vector().x, 0.0f);
}

TEST_F(Input, OneKeyDrivesAtMostOneAction) {
    // Giving E to sprint leaves interact at 0, so one key never drives two actions.
    ktr_input_action_set_binding(KTR_ACTION_SPRINT, ALLEGRO_KEY_E);
    EXPECT_EQ(ktr_input_action_get_binding(KTR_ACTION_SPRINT), ALLEGRO_KEY_E);
    EXPECT_EQ(ktr_input_action_get_binding(KTR_ACTION_INTERACT), 0);
    // Binding 0 clears only that slot.
    ktr_input_action_set_binding(KTR_ACTION_MAP, 0);
    EXPECT_EQ(ktr_input_action_get_binding(KTR_ACTION_MAP), 0);
    EXPECT_EQ(ktr_input_action_get_binding(KTR_ACTION_SPRINT), ALLEGRO_KEY_E);
    EXPECT_EQ(ktr_input_action_get_binding(KTR_ACTION_MOVE_UP), ALLEGRO_KEY_W);
    // Out-of-range slots are ignored.
    ktr_input_action_set_binding(18, ALLEGRO_KEY_W);
    EXPECT_EQ(ktr_input_action_get_binding(18), 0);
    EXPECT_EQ(ktr_input_action_get_binding(KTR_ACTION_MOVE_UP), ALLEGRO_KEY_W);
    // A negative slot reads as not held.
    EXPECT_FALSE(ktr_input_action_held(-1));
}

TEST_F(Input, DefaultsKeepTheChatSlot) {
    ktr_input_action_set_binding(KTR_ACTION_CHAT, ALLEGRO_KEY_C);
    ktr_input_action_set_binding(KTR_ACTION_MOVE_UP, ALLEGRO_KEY_UP);
    // Every slot returns to its default except chat: C survives, while move up goes back from Up
    // to W.
    ktr_input_action_load_defaults();
    EXPECT_EQ(ktr_input_action_get_binding(KTR_ACTION_CHAT), ALLEGRO_KEY_C);
    EXPECT_EQ(ktr_input_action_get_binding(KTR_ACTION_MOVE_UP), ALLEGRO_KEY_W);
    // 257 is a mouse binding: KTR_BINDING_MOUSE_BASE + 1, the left button, in key_names_test.
    EXPECT_EQ(ktr_input_action_get_binding(KTR_ACTION_ATTACK), 257);
    EXPECT_EQ(ktr_input_action_get_binding(KTR_ACTION_RESERVED_17), ALLEGRO_KEY_F3);
    EXPECT_STREQ(s_action_names[KTR_ACTION_PUSH_TO_TALK], "push_to_talk");
    EXPECT_STREQ(s_action_labels[KTR_ACTION_AIM_RANGED], "Aim (ranged)");
    // The names table ends with a null entry at KTR_ACTION_NAMED_COUNT.
    EXPECT_EQ(s_action_names[KTR_ACTION_NAMED_COUNT], nullptr);
}

TEST_F(Input, MouseBindings) {
    mouse_.buttons = 1 << 1;  // right button (2) down
    poll();
    EXPECT_TRUE(ktr_input_action_held(KTR_ACTION_AIM_RANGED));
    EXPECT_TRUE(ktr_input_action_pressed_edge(KTR_ACTION_AIM_RANGED));
    // Attack is button 1, bit 0, which is clear here.
    EXPECT_FALSE(ktr_input_action_held(KTR_ACTION_ATTACK));
    poll();
    EXPECT_TRUE(ktr_input_action_held(KTR_ACTION_AIM_RANGED));
    EXPECT_FALSE(ktr_input_action_pressed_edge(KTR_ACTION_AIM_RANGED));
    // Code 264 (button 8) and 256 never read as held.
    mouse_.buttons = 0xFF;
    poll();
    // Bindings are read when queried, so rebinding after the poll changes the answer with no new
    // poll.
    ktr_input_action_set_binding(KTR_ACTION_MAP, 264);
    EXPECT_FALSE(ktr_input_action_held(KTR_ACTION_MAP));
    ktr_input_action_set_binding(KTR_ACTION_MAP, 256);
    EXPECT_FALSE(ktr_input_action_held(KTR_ACTION_MAP));
    ktr_input_action_set_binding(KTR_ACTION_MAP, 263);
    EXPECT_TRUE(ktr_input_action_held(KTR_ACTION_MAP));
}

TEST_F(Input, MouseClickBetweenPollsIsAnEdge) {
    ALLEGRO_EVENT e{};
    e.type = ALLEGRO_EVENT_MOUSE_BUTTON_DOWN;
    // Button 8 gives a click edge even though a binding to it (264) never reads as held.
    e.mouse.button = 8;
    ktr_input_handle_event(&e);
    e.mouse.button = 9;  // out of range: ignored
    ktr_input_handle_event(&e);
    poll();
    EXPECT_TRUE(ktr_input_mouse_button_edge(8));
    EXPECT_FALSE(ktr_input_mouse_button_edge(9));
    EXPECT_FALSE(ktr_input_mouse_button_edge(0));
    poll();
    EXPECT_FALSE(ktr_input_mouse_button_edge(8));
}

TEST_F(Input, MouseMapsOntoTheInternalPicture) {
    struct Case {
        int mx, my, dw, dh;
        float x, y;
    };
    // A 960x540 display halves the position: 480,270 → 240,135; -20 clamps to 0. 5000 clamps to
    // 479,269. A 0x0 display leaves 100,50 unscaled. 1440x810 divides by 3: 1439 → 479.67.
    for (const Case& c : {Case{959, 539, 960, 540, 479.5f, 269.5f}, Case{480, 270, 960, 540, 240, 135},
                          Case{-20, 5, 960, 540, 0, 2.5f}, Case{5000, 5000, 960, 540, 479, 269},
                          Case{100, 50, 0, 0, 100, 50}, Case{1439, 809, 1440, 810, 479.666667f, 269.666667f}}) {
        mouse_.x = c.mx;
        mouse_.y = c.my;
        poll();
        const ktr_vec2_t p = ktr_input_mouse_internal_pos(c.dw, c.dh);
        // Expected values above 479 or 269 are capped, so 959/2 = 479.5 and 1439/3 ≈ 479.67 both
        // expect 479, the last internal column.
        EXPECT_NEAR(p.x, c.x > 479 ? 479 : c.x, 1e-3) << c.mx;
        EXPECT_NEAR(p.y, c.y > 269 ? 269 : c.y, 1e-3) << c.my;
    }
}

TEST_F(Input, MenuQueueKeepsTheLatestSixteen) {
    // Twenty chars go into a 16-entry queue: the oldest four (1..4) are dropped and 5..20 remain
    // in order.
    for (int i = 1; i <= 20; ++i) type(i);
    EXPECT_EQ(ktr_input_menu_key_count(), 16);
    for (int i = 1; i <= 4; ++i) EXPECT_FALSE(ktr_input_menu_key_consume(i)) << i;
    for (int i = 5; i <= 20; ++i) EXPECT_TRUE(ktr_input_menu_key_consume(i)) << i;
    EXPECT_EQ(ktr_input_menu_key_count(), 0);
}

TEST_F(Input, ConsumeTakesTheOldestMatchOnly) {
    type(ALLEGRO_KEY_ESCAPE);
    type(ALLEGRO_KEY_ENTER);
    type(ALLEGRO_KEY_ENTER);
    // Consume skips ESCAPE and takes the first ENTER, leaving ESCAPE and the second ENTER, hence a
    // count of 2.
    EXPECT_TRUE(ktr_input_menu_key_consume(ALLEGRO_KEY_ENTER));
    EXPECT_EQ(ktr_input_menu_key_count(), 2);
    EXPECT_TRUE(ktr_input_menu_key_consume(ALLEGRO_KEY_ESCAPE));
    EXPECT_TRUE(ktr_input_menu_key_consume(ALLEGRO_KEY_ENTER));
    EXPECT_FALSE(ktr_input_menu_key_consume(ALLEGRO_KEY_ENTER));
    type(ALLEGRO_KEY_Q);
    ktr_input_menu_key_flush();
    EXPECT_FALSE(ktr_input_menu_key_consume(ALLEGRO_KEY_Q));
}

TEST_F(Input, CloseButtonRequestsQuit) {
    EXPECT_FALSE(ktr_input_quit_requested());
    ALLEGRO_EVENT e{};
    e.type = ALLEGRO_EVENT_DISPLAY_CLOSE;
    ktr_input_handle_event(&e);
    EXPECT_TRUE(ktr_input_quit_requested());
    // Shutdown clears the quit request.
    ktr_input_shutdown();
    EXPECT_FALSE(ktr_input_quit_requested());
    ktr_input_handle_event(nullptr);  // ignored
}

TEST(InputBits, SetClearTestIgnoreOutOfRange) {
    ktr_keyset_t s{};
    ktr_input_set_bit(&s, 0);
    ktr_input_set_bit(&s, 63);
    ktr_input_set_bit(&s, 64);
    ktr_input_set_bit(&s, 255);
    ktr_input_set_bit(&s, 256);
    ktr_input_set_bit(&s, -1);
    // Sets are 64-bit words: bits 0 and 63 in word 0, 64 as bit 0 of word 1, 255 as the top bit of
    // word 3. 256 and -1 are ignored, so codes run 0..255.
    EXPECT_EQ(s[0], 0x8000000000000001ull);
    EXPECT_EQ(s[1], 1ull);
    EXPECT_EQ(s[3], 0x8000000000000000ull);
    EXPECT_FALSE(ktr_input_test_bit(&s, 256));
    ktr_input_clear_bit(&s, 63);
    EXPECT_FALSE(ktr_input_test_bit(&s, 63));
    ktr_keyset_t prev{};
    // An edge needs the code set now and clear in the previous set; comparing a set with itself
    // gives none.
    EXPECT_TRUE(ktr_input_edge_compute(&prev, &s, 255));
    EXPECT_FALSE(ktr_input_edge_compute(&s, &s, 255));
    // Codes outside 0..255 read as not held.
    EXPECT_FALSE(ktr_input_key_held(300));
    EXPECT_FALSE(ktr_input_key_pressed_edge(0));
}

}  // namespace
