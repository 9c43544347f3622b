/*
 * Keeps the chat box's state. Received lines go into a 32-slot ring that overwrites the oldest
 * once full, and each line ages by tick so it can be hidden after a few seconds. A single input
 * line is opened, typed into, then committed or cancelled. Commit closes the input and copies the
 * text, without a "/me " or "/w " prefix, into a separate buffer whose pointer it returns. Layout
 * picks up to six of the newest lines and whether each still shows; render draws them, wrapping
 * long ones upward, plus the input strip while it is open. Each public function ignores a null
 * box.
 */
#include "ui/chat.h"

#include <cstdio>
#include <cstring>

#include "render/framebuffer.h"
#include "ui/font.h"
#include "ui/text_wrap.h"

// The single chat box the game uses; as a zero-initialised global it starts in the same state
// ktr_ui_chat_init sets.
ktr_ui_chat_t g_chat;

namespace {

// Copies at most `max` characters of src, and never more than dst holds less its terminator, so
// dst is always terminated; a null src gives an empty string.
template <size_t N>
void copy_cut(std::array<char, N>& dst, const char* src, int max) {
    std::snprintf(dst.data(), dst.size(), "%.*s", max, src ? src : "");
}

// Palette index for a line's kind; normal lines and any kind not listed share the default.
uint8_t colour_of(uint8_t kind) {
    switch (kind) {
        case KTR_CHAT_WHISPER: return 12;
        case KTR_CHAT_SYSTEM: return 14;
        case KTR_CHAT_EMOTE: return 11;
        default: return 2;
    }
}

}  // namespace

// Value-initialises the whole box: empty history (head 0, count 0), input closed, every age 0.
void ktr_ui_chat_init(ktr_ui_chat_t* chat) {
    if (chat) *chat = ktr_ui_chat_t{};
}

void ktr_ui_chat_shutdown(ktr_ui_chat_t* chat) { ktr_ui_chat_init(chat); }

// Writes over the slot at head, which holds the oldest line once the ring is full, then moves head
// on. Example: with head 31 and count 32, slot 31 is overwritten, head wraps to 0 and count stays
// 32. A null sender is stored as empty, and render then shows the text without the "name: "
// prefix.
void ktr_ui_chat_on_recv(ktr_ui_chat_t* chat, uint8_t kind, const char* sender, const char* text) {
    if (!chat) return;
    ktr_chat_line_t& l = chat->history[static_cast<size_t>(chat->head)];
    copy_cut(l.text, text, KTR_CHAT_TEXT_MAX);
    copy_cut(l.sender, sender, KTR_CHAT_SENDER_MAX);
    l.kind = kind;
    l.age = 0.0f;
    chat->head = (chat->head + 1) % KTR_CHAT_HISTORY;
    if (chat->count < KTR_CHAT_HISTORY) ++chat->count;
}

// Server broadcasts are system lines under the fixed sender "[SERVER]", while lines from
// ktr_ui_chat_push_system have no sender.
void ktr_ui_chat_on_broadcast(ktr_ui_chat_t* chat, const char* text) {
    ktr_ui_chat_on_recv(chat, KTR_CHAT_SYSTEM, "[SERVER]", text);
}

void ktr_ui_chat_push_system(ktr_ui_chat_t* chat, const char* text) {
    ktr_ui_chat_on_recv(chat, KTR_CHAT_SYSTEM, nullptr, text);
}

bool ktr_ui_chat_input_active(const ktr_ui_chat_t* chat) { return chat && chat->input_active; }

// Opening an input that is already open does nothing, so text typed so far survives. swallow_enter
// is set only when opened as chat, not as console, and commit or cancel clear it again.
void ktr_ui_chat_open_input(ktr_ui_chat_t* chat, bool console) {
    if (!chat || chat->input_active) return;
    chat->input.fill('\0');
    chat->input_len = 0;
    chat->input_active = 1;
    chat->console = console ? 1 : 0;
    chat->swallow_enter = console ? 0 : 1;
}

void ktr_ui_chat_input_char(ktr_ui_chat_t* chat, int c) {
    // Only printable ASCII is taken. At input_len 239 a letter is stored and the terminator goes
    // at index 240, still inside the buffer; at 240 further letters are dropped, so the input
    // holds at most KTR_CHAT_INPUT_MAX letters.
    if (!chat || !chat->input_active || c < 32 || c > 126 || chat->input_len > KTR_CHAT_INPUT_MAX - 1) return;
    chat->input[static_cast<size_t>(chat->input_len++)] = static_cast<char>(c);
    chat->input[static_cast<size_t>(chat->input_len)] = '\0';
}

void ktr_ui_chat_input_backspace(ktr_ui_chat_t* chat) {
    if (!chat || !chat->input_active || chat->input_len <= 0) return;
    chat->input[static_cast<size_t>(--chat->input_len)] = '\0';
}

// The input closes before the empty check, so Enter on an empty line closes it and returns null. A
// prefix must include its space: "/me" alone stays a normal line with the slash kept. The returned
// pointer is into committed and stays valid until the next commit or init.
const char* ktr_ui_chat_commit_input(ktr_ui_chat_t* chat, uint8_t* out_kind) {
    if (!chat || !chat->input_active) return nullptr;
    chat->input_active = 0;
    chat->console = 0;
    chat->swallow_enter = 0;
    if (chat->input_len == 0) return nullptr;
    const char* text = chat->input.data();
    uint8_t kind = KTR_CHAT_NORMAL;
    if (std::strncmp(text, "/me ", 4) == 0) {
        kind = KTR_CHAT_EMOTE;
        text += 4;
    } else if (std::strncmp(text, "/w ", 3) == 0) {
        kind = KTR_CHAT_WHISPER;
        text += 3;
    }
    copy_cut(chat->committed, text, KTR_CHAT_INPUT_MAX);
    chat->committed_kind = kind;
    if (out_kind) *out_kind = kind;
    chat->input.fill('\0');
    chat->input_len = 0;
    return chat->committed.data();
}

void ktr_ui_chat_cancel_input(ktr_ui_chat_t* chat) {
    if (!chat) return;
    chat->input.fill('\0');
    chat->input_len = 0;
    chat->input_active = 0;
    chat->console = 0;
    chat->swallow_enter = 0;
}

// Ages every slot, used or not; an age stops growing once past a million seconds, so the float
// stays bounded.
void ktr_ui_chat_tick(ktr_ui_chat_t* chat, float dt) {
    if (!chat) return;
    for (ktr_chat_line_t& l : chat->history)
        if (l.age < 1000000.0f) l.age += dt;
}

int ktr_ui_chat_layout(const ktr_ui_chat_t* chat, int* out_index, int* out_y, bool* out_visible) {
    if (!chat) return 0;
    // Each out_* array must hold at least this many entries, at most KTR_CHAT_ROWS.
    const int rows = chat->count < KTR_CHAT_ROWS ? chat->count : KTR_CHAT_ROWS;
    // Oldest of the shown lines first, at the bottom row; the newest on top.
    for (int r = 0; r < rows; ++r) {
        const int age_rank = rows - 1 - r;  // 0 = newest
        // Walks back from the newest slot (head - 1). The added HISTORY and second % keep the
        // index non-negative, since % of a negative number is negative in C++. Example: head 2,
        // six rows: r 0 (age_rank 5) gives (2-1-5) % 32 = -4, so slot 28; r 5 gives slot 1.
        const int index = ((chat->head - 1 - age_rank) % KTR_CHAT_HISTORY + KTR_CHAT_HISTORY) % KTR_CHAT_HISTORY;
        out_index[r] = index;
        out_y[r] = KTR_CHAT_BOTTOM_ROW_Y - KTR_CHAT_ROW_H * r;
        // Every shown line stays visible while the input is open, whatever its age.
        out_visible[r] = chat->history[static_cast<size_t>(index)].age < KTR_CHAT_SHOW_SECONDS || chat->input_active;
    }
    return rows;
}

void ktr_ui_chat_render(const ktr_ui_chat_t* chat) {
    if (!chat) return;
    int index[KTR_CHAT_ROWS], y[KTR_CHAT_ROWS];
    bool visible[KTR_CHAT_ROWS];
    // Only index and visibility are used below; the y positions are worked out again because a
    // wrapped line takes more than one row.
    const int rows = ktr_ui_chat_layout(chat, index, y, visible);
    // A line too long for the picture wraps onto further rows beneath its
    // first; the lines above it move up by as many rows.
    char line[283];
    int bottom = KTR_CHAT_BOTTOM_ROW_Y;
    // Lines hidden by age still keep their rows, so the layout does not change as lines expire.
    // The loop stops once the next line would start above KTR_CHAT_TOP_Y.
    for (int r = 0; r < rows && bottom >= KTR_CHAT_TOP_Y; ++r) {
        const ktr_chat_line_t& l = chat->history[static_cast<size_t>(index[r])];
        if (l.sender[0])
            std::snprintf(line, sizeof line, "%s: %s", l.sender.data(), l.text.data());
        else
            std::snprintf(line, sizeof line, "%s", l.text.data());
        const int pieces = ktr_text_wrap_count_lines(line, KTR_CHAT_COLUMNS);
        // Example: a line that wraps into 3 pieces with bottom 208 gets top 190 and pieces at 190,
        // 199 and 208; the next line's bottom is 181.
        const int top = bottom - KTR_CHAT_ROW_H * (pieces - 1);
        if (visible[r]) {
            struct Pen {
                int y;
                uint8_t colour;
            } pen{top, colour_of(l.kind)};
            std::array<char, KTR_CHAT_COLUMNS + 1> piece{};
            // The lambda captures nothing, so it converts to a plain callback and gets the pen
            // through the user pointer. Piece i goes i rows below top, and pieces above
            // KTR_CHAT_TOP_Y are skipped.
            ktr_text_wrap_walk(line, KTR_CHAT_COLUMNS, piece.data(),
                               [](const char* text, int, int i, void* user) {
                                   const Pen* p = static_cast<const Pen*>(user);
                                   if (p->y + i * KTR_CHAT_ROW_H >= KTR_CHAT_TOP_Y)
                                       ktr_ui_text_shadowed(4, p->y + i * KTR_CHAT_ROW_H, text, p->colour, 0);
                               },
                               &pen);
        }
        bottom = top - KTR_CHAT_ROW_H;
    }
    if (chat->input_active) {
        // The end of a line longer than the screen stays in view.
        constexpr int kColumns = (KTR_INTERNAL_W - 8) / 8 - 3;
        const char* shown = chat->input.data();
        // Only the last kColumns letters are shown: with 10 letters over the limit, the first 10
        // are skipped.
        if (chat->input_len > kColumns) shown += chat->input_len - kColumns;
        std::snprintf(line, sizeof line, "> %s_", shown);
        // A dark strip behind the input, starting two pixels above its text row.
        ktr_render_fill_rect(0, KTR_CHAT_INPUT_Y - 2, KTR_INTERNAL_W, 12, 0);
        ktr_ui_text(4, KTR_CHAT_INPUT_Y, line, 2);
    }
}
