/*
 * These tests check chat and HUD state through their structs and accessors, without drawing. They
 * cover the chat's 32-line history ring, row layout and fading, the input line's limits and
 * command prefixes, and the HUD's toast timer, mute list and clock text. Each chat test builds a
 * fresh ktr_ui_chat_t. The HUD functions take no state argument, so the HUD tests call
 * ktr_ui_hud_init first to reset state the HUD keeps itself.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ui/chat.h"
#include "ui/hud.h"

namespace {

TEST(Chat, RingKeepsTheLastThirtyTwo) {
    ktr_ui_chat_t chat;
    ktr_ui_chat_init(&chat);
    for (int i = 0; i < 40; ++i) ktr_ui_chat_on_recv(&chat, 0, "bob", ("line " + std::to_string(i)).c_str());
    EXPECT_EQ(chat.count, 32);
    EXPECT_EQ(chat.head, 40 % 32);
    EXPECT_STREQ(chat.history[static_cast<size_t>((chat.head + 31) % 32)].text.data(), "line 39");
    EXPECT_STREQ(chat.history[static_cast<size_t>(chat.head)].text.data(), "line 8");
}

TEST(Chat, RowsAndFading) {
    ktr_ui_chat_t chat;
    ktr_ui_chat_init(&chat);
    ktr_ui_chat_push_system(&chat, "oldest");
    ktr_ui_chat_on_broadcast(&chat, "middle");
    ktr_ui_chat_on_recv(&chat, KTR_CHAT_EMOTE, "a very long sender name over 23", "newest");
    int index[6], y[6];
    bool visible[6];
    // Layout returns one entry per row, with the oldest on the bottom row and each newer one 9
    // pixels higher.
    ASSERT_EQ(ktr_ui_chat_layout(&chat, index, y, visible), 3);
    EXPECT_STREQ(chat.history[static_cast<size_t>(index[0])].text.data(), "oldest");
    EXPECT_EQ(y[0], KTR_CHAT_BOTTOM_ROW_Y);
    EXPECT_EQ(y[1], KTR_CHAT_BOTTOM_ROW_Y - 9);
    EXPECT_STREQ(chat.history[static_cast<size_t>(index[2])].text.data(), "newest");
    EXPECT_EQ(y[2], KTR_CHAT_BOTTOM_ROW_Y - 18);
    EXPECT_STREQ(chat.history[static_cast<size_t>(index[1])].sender.data(), "[SERVER]");
    // A sender longer than 23 characters is cut to 23.
    EXPECT_EQ(std::string(chat.history[static_cast<size_t>(index[2])].sender.data()).size(), 23u);

    // After 8.5 seconds the earlier lines are faded, while the line added afterwards is visible.
    // Opening the input shows every line again.
    ktr_ui_chat_tick(&chat, 8.5f);
    ktr_ui_chat_on_recv(&chat, 0, "", "fresh");
    ASSERT_EQ(ktr_ui_chat_layout(&chat, index, y, visible), 4);
    EXPECT_FALSE(visible[0]);
    EXPECT_TRUE(visible[3]);
    ktr_ui_chat_open_input(&chat, false);
    ktr_ui_chat_layout(&chat, index, y, visible);
    EXPECT_TRUE(visible[0]) << "old lines show again while typing";
}

TEST(Chat, InputLimitsAndCommitKinds) {
    ktr_ui_chat_t chat;
    ktr_ui_chat_init(&chat);
    ktr_ui_chat_input_char(&chat, 'x');  // closed: ignored
    EXPECT_EQ(chat.input_len, 0);
    ktr_ui_chat_open_input(&chat, false);
    EXPECT_EQ(chat.swallow_enter, 1);
    ktr_ui_chat_input_backspace(&chat);
    EXPECT_EQ(chat.input_len, 0);
    // The count stops at 240. The newline and byte 200 arrive on an already full line.
    for (int i = 0; i < 241; ++i) ktr_ui_chat_input_char(&chat, 'a');
    EXPECT_EQ(chat.input_len, 240);
    ktr_ui_chat_input_char(&chat, '\n');
    ktr_ui_chat_input_char(&chat, 200);
    EXPECT_EQ(chat.input_len, 240);
    ktr_ui_chat_cancel_input(&chat);
    EXPECT_FALSE(ktr_ui_chat_input_active(&chat));

    // "/me " and "/w " set the kind. /me drops its prefix, /w keeps the target in the text, and
    // "/mex" without a space stays normal text.
    struct Case { const char* typed; const char* text; uint8_t kind; } cases[] = {
        {"/me waves", "waves", KTR_CHAT_EMOTE}, {"/w bob hi", "bob hi", KTR_CHAT_WHISPER},
        {"/mex", "/mex", KTR_CHAT_NORMAL},      {"hello", "hello", KTR_CHAT_NORMAL},
    };
    for (const Case& c : cases) {
        ktr_ui_chat_open_input(&chat, true);
        for (const char* p = c.typed; *p; ++p) ktr_ui_chat_input_char(&chat, *p);
        uint8_t kind = 99;
        const char* got = ktr_ui_chat_commit_input(&chat, &kind);
        ASSERT_NE(got, nullptr) << c.typed;
        EXPECT_STREQ(got, c.text);
        EXPECT_EQ(kind, c.kind);
        EXPECT_FALSE(ktr_ui_chat_input_active(&chat));
    }
    ktr_ui_chat_open_input(&chat, false);
    // An empty commit returns nullptr and leaves the input closed, so the second call hits the
    // closed case. kind may be null here.
    EXPECT_EQ(ktr_ui_chat_commit_input(&chat, nullptr), nullptr);  // empty
    EXPECT_EQ(ktr_ui_chat_commit_input(&chat, nullptr), nullptr);  // closed
}

TEST(Hud, ToastsExpireAndRestart) {
    ktr_ui_hud_init();
    ktr_ui_hud_set_toast("Found Rope");
    // 179 steps of 1/60 s is just under 3 s, so the toast remains. A new toast restarts the timer,
    // and two more steps (181/60 s) clear it.
    for (int i = 0; i < 179; ++i) ktr_ui_hud_tick_toast(1.0f / 60);
    EXPECT_STREQ(ktr_ui_hud_toast_text(), "Found Rope");
    ktr_ui_hud_set_toast("The door is locked.");
    for (int i = 0; i < 179; ++i) ktr_ui_hud_tick_toast(1.0f / 60);
    EXPECT_STREQ(ktr_ui_hud_toast_text(), "The door is locked.");
    for (int i = 0; i < 2; ++i) ktr_ui_hud_tick_toast(1.0f / 60);
    EXPECT_STREQ(ktr_ui_hud_toast_text(), "");
    EXPECT_EQ(ktr_ui_hud_toast_remaining(), 0.0f);
    const std::string long_text(100, 'x');
    ktr_ui_hud_set_toast(long_text.c_str());
    EXPECT_EQ(std::string(ktr_ui_hud_toast_text()).size(), 64u);
    ktr_ui_hud_set_toast(nullptr);
    EXPECT_STREQ(ktr_ui_hud_toast_text(), "");
}

TEST(Hud, MuteListAndJoins) {
    ktr_ui_hud_init();
    ktr_ui_hud_toggle_mute(7);
    ktr_ui_hud_toggle_mute(7);
    EXPECT_FALSE(ktr_ui_hud_is_muted(7));
    // Toggling 65 ids fills a 64-entry list, so id 65 is not added.
    for (uint32_t id = 1; id <= 65; ++id) ktr_ui_hud_toggle_mute(id);
    EXPECT_EQ(ktr_ui_hud_muted_count(), 64);
    EXPECT_FALSE(ktr_ui_hud_is_muted(65));
    ktr_ui_hud_init();

    uint8_t key[32];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i * 9);
    char muted[2][65] = {};
    for (int i = 0; i < 32; ++i) std::snprintf(muted[1] + i * 2, 3, "%02x", key[i]);
    // The 32 key bytes are written as 64 hex characters into muted[1]. With a count of 2 that row
    // is seen. With a count of 1 only the empty muted[0] is checked, so 43 stays unmuted.
    ktr_ui_hud_on_player_join(42, key, muted, 2);
    EXPECT_TRUE(ktr_ui_hud_is_muted(42));
    ktr_ui_hud_on_player_join(43, key, muted, 1);
    EXPECT_FALSE(ktr_ui_hud_is_muted(43));
    ktr_ui_hud_on_player_leave(42);
    EXPECT_FALSE(ktr_ui_hud_is_muted(42));
}

TEST(Hud, ClockText) {
    // 18000 ticks is noon, so a day is 36000 ticks, an hour 1500 and a minute 25. For example,
    // 35999 gives 23:59, and the day is shown counting from 1.
    struct Case { uint32_t ticks, day; const char* want; } cases[] = {
        {18000, 0, "Day 1 12:00"}, {0, 0, "Day 1 00:00"}, {35999, 4, "Day 5 23:59"}, {9000, 1, "Day 2 06:00"},
    };
    for (const Case& c : cases) {
        ktr_world_time_t wt{c.ticks, c.day};
        char text[32];
        ktr_ui_hud_format_clock(&wt, text, sizeof text);
        EXPECT_STREQ(text, c.want);
    }
}

}  // namespace
