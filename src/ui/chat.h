// The chat box: a 32-line history ring with per-line age, and a one-line
// input that knows the "/me " and "/w " prefixes.
#pragma once

#include <array>
#include <cstdint>

#include "net/msg_inventory.h"
#include "render/framebuffer_size.h"

// A line's kind: the wire's chat channels (KTR_CHAT_NORMAL, KTR_CHAT_ACTION
// for "/me", KTR_CHAT_WHISPER, with the text limit KTR_CHAT_TEXT_MAX), and
// the game's own lines.
enum ktr_chat_kind : uint8_t {
    KTR_CHAT_EMOTE = KTR_CHAT_ACTION,
    KTR_CHAT_SYSTEM = 254,
};

inline constexpr int KTR_CHAT_HISTORY = 32;
inline constexpr int KTR_CHAT_SENDER_MAX = 23;
inline constexpr int KTR_CHAT_INPUT_MAX = 240;
// Where the box sits over the game: the input line on a dark strip just above
// the HUD's bars, the history rows above the toast line, oldest lowest.
inline constexpr int KTR_CHAT_INPUT_Y = 230;
inline constexpr int KTR_CHAT_BOTTOM_ROW_Y = 208;
// A line wraps at this many letters (the picture's width, less the margins);
// wrapped rows never climb above this row.
inline constexpr int KTR_CHAT_COLUMNS = (KTR_INTERNAL_W - 8) / 8;
inline constexpr int KTR_CHAT_TOP_Y = 40;
inline constexpr int KTR_CHAT_ROW_H = 9;
inline constexpr int KTR_CHAT_ROWS = 6;
inline constexpr float KTR_CHAT_SHOW_SECONDS = 8.0f;

struct ktr_chat_line_t {
    std::array<char, KTR_CHAT_TEXT_MAX + 1> text;
    std::array<char, KTR_CHAT_SENDER_MAX + 1> sender;
    uint8_t kind;
    float age;
};

struct ktr_ui_chat_t {
    std::array<ktr_chat_line_t, KTR_CHAT_HISTORY> history;
    int head;
    int count;
    int input_active;
    std::array<char, KTR_CHAT_INPUT_MAX + 4> input;
    int input_len;
    uint8_t console;
    uint8_t swallow_enter;
    std::array<char, KTR_CHAT_INPUT_MAX + 1> committed;
    uint8_t committed_kind;
};

extern ktr_ui_chat_t g_chat;

void ktr_ui_chat_init(ktr_ui_chat_t* chat);
void ktr_ui_chat_shutdown(ktr_ui_chat_t* chat);
void ktr_ui_chat_on_recv(ktr_ui_chat_t* chat, uint8_t kind, const char* sender, const char* text);
void ktr_ui_chat_on_broadcast(ktr_ui_chat_t* chat, const char* text);
void ktr_ui_chat_push_system(ktr_ui_chat_t* chat, const char* text);
bool ktr_ui_chat_input_active(const ktr_ui_chat_t* chat);
void ktr_ui_chat_open_input(ktr_ui_chat_t* chat, bool console);
void ktr_ui_chat_input_char(ktr_ui_chat_t* chat, int c);
void ktr_ui_chat_input_backspace(ktr_ui_chat_t* chat);
// The committed text (kind in *out_kind), or null for an empty or closed input.
const char* ktr_ui_chat_commit_input(ktr_ui_chat_t* chat, uint8_t* out_kind);
void ktr_ui_chat_cancel_input(ktr_ui_chat_t* chat);
void ktr_ui_chat_tick(ktr_ui_chat_t* chat, float dt);
void ktr_ui_chat_render(const ktr_ui_chat_t* chat);

// Where each of the newest visible lines goes: fills up to 6 (history index,
// y) pairs, oldest first; returns how many rows are used.
int ktr_ui_chat_layout(const ktr_ui_chat_t* chat, int* out_index, int* out_y, bool* out_visible);
