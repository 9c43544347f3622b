/*
 * One PauseMenu value holds all the state. Open resets it, tick turns menu keys and the mouse into
 * a ktr_pause_choice each step, and render draws from the same state. Choosing Leave does not
 * return Leave; it raises a yes/no question handled by tick_question, the only path that returns
 * KTR_PAUSE_LEAVE. Render and the hit tests share panel_y and row_y, so clicks fall on the rows as
 * they are drawn.
 */
#include "ui/pause_menu.h"

#include <allegro5/allegro.h>

#include <array>
#include <cmath>

#include "input/input.h"
#include "render/framebuffer.h"
#include "ui/font.h"
#include "ui/menu_audio.h"
#include "ui/strings.h"
#include "ui/widgets.h"

namespace {

constexpr int kItems = 3;
constexpr int kPanelW = 200, kRowH = 18;
constexpr int kPanelX = (KTR_INTERNAL_W - kPanelW) / 2;

struct Item {
    const char* key;
    const char* fallback;
};
constexpr std::array<Item, kItems> k_items = {{
    {"menu.pause.resume", "Resume"},
    {"menu.pause.settings", "Settings"},
    {"menu.pause.leave", "Leave run"},
}};

struct PauseMenu {
    bool open = false;
    bool multiplayer = false;
    bool confirming = false;
    int selection = 0;
    int answer = 1;  // in the question: 0 yes, 1 no (the safe one first)
    // Adds up the dt passed to tick; it is used only to make the lit row blink.
    float time = 0.0f;
};
PauseMenu s_pause;

bool take(int key) { return ktr_input_menu_key_consume(key); }
// The || short-circuits, so at most one of these keys is consumed per call.
bool confirm_pressed() {
    return take(ALLEGRO_KEY_ENTER) || take(ALLEGRO_KEY_PAD_ENTER) || take(ALLEGRO_KEY_SPACE) || take(ALLEGRO_KEY_E);
}

// 34 + 3 * 18 = 88 pixels; the rows start 28 below the top, at y0 + 28, y0 + 46 and y0 + 64.
int panel_h() { return 34 + kItems * kRowH; }
int panel_y() { return (KTR_INTERNAL_H - panel_h()) / 2; }
int row_y(int i) { return panel_y() + 28 + i * kRowH; }

// The row under the pointer, or -1.
int row_at(int x, int y) {
    // The 6-pixel side margins match the inset of the lit bar. Each row's band runs from row_y - 2
    // to row_y + 16.
    if (x < kPanelX + 6 || x >= kPanelX + kPanelW - 6) return -1;
    for (int i = 0; i < kItems; ++i)
        if (y >= row_y(i) - 2 && y < row_y(i) - 2 + kRowH) return i;
    return -1;
}

int tick_question(bool clicked) {
    // Any one of these keys flips the answer; the short-circuit consumes only one per step, so two
    // keys pressed together do not cancel out.
    if (take(ALLEGRO_KEY_LEFT) || take(ALLEGRO_KEY_A) || take(ALLEGRO_KEY_RIGHT) || take(ALLEGRO_KEY_D) ||
        take(ALLEGRO_KEY_UP) || take(ALLEGRO_KEY_DOWN) || take(ALLEGRO_KEY_TAB)) {
        s_pause.answer ^= 1;
        ktr_ui_menu_audio_play(KTR_UI_SOUND_MOVE, 0.6f);
    }
    // Y leaves at once, whichever answer is lit.
    if (take(ALLEGRO_KEY_Y)) {
        s_pause.confirming = false;
        ktr_ui_menu_audio_play(KTR_UI_SOUND_CONFIRM, 0.8f);
        return KTR_PAUSE_LEAVE;
    }
    if (take(ALLEGRO_KEY_N) || take(ALLEGRO_KEY_ESCAPE)) {
        s_pause.confirming = false;
        return KTR_PAUSE_NOTHING;
    }
    bool chosen = confirm_pressed();
    if (clicked) {
        // The two answers sit side by side on the leave row.
        const int x = ktr_ui_mouse_cursor_x(), y = ktr_ui_mouse_cursor_y();
        // The answer band runs from row_y(2) + 16 to row_y(2) + 36 across the panel; with the
        // 200-wide panel, x below kPanelX + 100 picks yes.
        if (y >= row_y(2) + kRowH - 2 && y < row_y(2) + 2 * kRowH && x >= kPanelX && x < kPanelX + kPanelW) {
            s_pause.answer = x < kPanelX + kPanelW / 2 ? 0 : 1;
            chosen = true;
        }
    }
    if (!chosen) return KTR_PAUSE_NOTHING;
    ktr_ui_menu_audio_play(KTR_UI_SOUND_CONFIRM, 0.8f);
    s_pause.confirming = false;
    // Either answer ends the question; No returns nothing, so the menu stays open on its list.
    return s_pause.answer == 0 ? KTR_PAUSE_LEAVE : KTR_PAUSE_NOTHING;
}

}  // namespace

void ktr_ui_pause_open(bool multiplayer) {
    // Reset to defaults: Resume selected, No lit, time 0. The flush keeps the key that opened the
    // menu from acting on it.
    s_pause = PauseMenu{};
    s_pause.open = true;
    s_pause.multiplayer = multiplayer;
    ktr_input_menu_key_flush();
}

void ktr_ui_pause_close() { s_pause.open = false; }
bool ktr_ui_pause_is_open() { return s_pause.open; }
bool ktr_ui_pause_is_confirming() { return s_pause.open && s_pause.confirming; }

int ktr_ui_pause_tick(float dt) {
    if (!s_pause.open) return KTR_PAUSE_NOTHING;
    s_pause.time += dt;
    const bool clicked = ktr_input_mouse_button_edge(1);
    // While the question is asked, it takes all the input.
    if (s_pause.confirming) return tick_question(clicked);
    if (take(ALLEGRO_KEY_ESCAPE)) {
        s_pause.open = false;
        return KTR_PAUSE_RESUME;
    }
    if (take(ALLEGRO_KEY_UP) || take(ALLEGRO_KEY_W)) {
        s_pause.selection = (s_pause.selection + kItems - 1) % kItems;
        ktr_ui_menu_audio_play(KTR_UI_SOUND_MOVE, 0.6f);
    }
    if (take(ALLEGRO_KEY_DOWN) || take(ALLEGRO_KEY_S)) {
        s_pause.selection = (s_pause.selection + 1) % kItems;
        ktr_ui_menu_audio_play(KTR_UI_SOUND_MOVE, 0.6f);
    }
    // A row counts as hovered only while the pointer is shown or clicks. The selection follows it
    // only when it moves or clicks, so a resting pointer does not undo arrow-key moves.
    const int hovered =
        ktr_ui_mouse_cursor_visible() || clicked ? row_at(ktr_ui_mouse_cursor_x(), ktr_ui_mouse_cursor_y()) : -1;
    if (hovered >= 0 && (ktr_ui_mouse_cursor_moved() || clicked)) s_pause.selection = hovered;
    // A click outside the rows does nothing.
    if (!confirm_pressed() && !(clicked && hovered >= 0)) return KTR_PAUSE_NOTHING;
    ktr_ui_menu_audio_play(KTR_UI_SOUND_CONFIRM, 0.8f);
    switch (s_pause.selection) {
        case 0: s_pause.open = false; return KTR_PAUSE_RESUME;
        case 1: return KTR_PAUSE_SETTINGS;
        default:
            s_pause.confirming = true;
            // The question always opens with No lit.
            s_pause.answer = 1;
            return KTR_PAUSE_NOTHING;
    }
}

void ktr_ui_pause_render() {
    if (!s_pause.open) return;
    // The panel grows by 18 + 12 = 30 pixels while the question is shown.
    const int h = panel_h() + (s_pause.confirming ? kRowH + 12 : 0);
    const int y0 = panel_y();
    ktr_ui_panel_draw(kPanelX, y0, kPanelW, h, 9, 8);
    const char* title = ktr_strings_get("menu.pause.title", "PAUSED");
    ktr_ui_text_shadowed(kPanelX + (kPanelW - ktr_ui_text_width(title)) / 2, y0 + 10, title, 10, 9);
    // The lit row breathes, so a still picture still shows which is chosen.
    const bool lit_phase = std::fmod(s_pause.time, 1.0f) < 0.5f;
    for (int i = 0; i < kItems; ++i) {
        const Item& item = k_items[static_cast<size_t>(i)];
        const char* label = ktr_strings_get(item.key, item.fallback);
        if (i == 2 && s_pause.multiplayer) label = ktr_strings_get("menu.pause.leave_server", "Leave server");
        const int y = row_y(i);
        const bool selected = i == s_pause.selection;
        if (selected) ktr_render_fill_rect(kPanelX + 6, y - 3, kPanelW - 12, kRowH - 2, lit_phase ? 8 : 7);
        const int w = ktr_ui_text_width(label);
        ktr_ui_text_shadowed(kPanelX + (kPanelW - w) / 2, y, label, selected ? 15 : 3, 9);
        if (selected) ktr_ui_text(kPanelX + (kPanelW - w) / 2 - 14, y, ">", 10);
    }
    if (!s_pause.confirming) return;
    const int qy = row_y(kItems) + 2;
    const char* question = s_pause.multiplayer ? ktr_strings_get("menu.pause.confirm_server", "Leave the server?")
                                               : ktr_strings_get("menu.pause.confirm_run", "Leave this run?");
    ktr_ui_text_shadowed(kPanelX + (kPanelW - ktr_ui_text_width(question)) / 2, qy, question, 4, 9);
    const char* yes = ktr_strings_get("menu.pause.yes", "Yes");
    const char* no = ktr_strings_get("menu.pause.no", "No");
    const int ay = qy + 14;
    // Yes is centred at a quarter of the panel width and No at three quarters.
    const int yes_x = kPanelX + kPanelW / 4 - ktr_ui_text_width(yes) / 2;
    const int no_x = kPanelX + 3 * kPanelW / 4 - ktr_ui_text_width(no) / 2;
    const int lit_x = s_pause.answer == 0 ? yes_x : no_x;
    const int lit_w = ktr_ui_text_width(s_pause.answer == 0 ? yes : no);
    ktr_render_fill_rect(lit_x - 4, ay - 3, lit_w + 8, 13, lit_phase ? 8 : 7);
    ktr_ui_text_shadowed(yes_x, ay, yes, s_pause.answer == 0 ? 15 : 3, 9);
    ktr_ui_text_shadowed(no_x, ay, no, s_pause.answer == 1 ? 15 : 3, 9);
}
