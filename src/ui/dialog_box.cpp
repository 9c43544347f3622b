/*
 * Provides eased tweens and the dialog box that uses one to slide from y 270 up to its resting y.
 * Open copies the texts and starts the slide. Each tick advances the slide and, from the second
 * tick on, reads Up, Down and the confirm keys from the menu key queue. Render draws the box at
 * the tween's current y, sized by the height worked out from its texts. Close hides the box and
 * resets the slide but keeps the texts.
 */
#include "ui/dialog_box.h"

#include <allegro5/allegro.h>

#include <algorithm>
#include <cstdio>

#include "input/input.h"
#include "ui/font.h"
#include "ui/hud.h"
#include "ui/widgets.h"

float ktr_ease_linear(float t) { return t; }
float ktr_ease_cubic_in(float t) { return t * t * t; }
// Eases out, fast at first and slowing to a stop. Example: t 0.5 gives 1 - 0.125 = 0.875.
float ktr_ease_cubic_out(float t) {
    const float u = 1.0f - t;
    return 1.0f - u * u * u;
}

// A negative duration is stored as 0, which makes the value jump straight to `to`.
void ktr_tween_start(ktr_tween_t* tw, ktr_ease_fn easing, float from, float to, float duration) {
    if (tw) *tw = ktr_tween_t{from, to, std::max(duration, 0.0f), 0.0f, easing, 1};
}

void ktr_tween_tick(ktr_tween_t* tw, float dt) {
    if (!tw || !tw->running) return;
    // Negative dt is ignored and elapsed never passes duration. running clears on the tick that
    // reaches the end, so a zero-length tween stops on its first tick.
    tw->elapsed = std::min(tw->duration, tw->elapsed + std::max(dt, 0.0f));
    if (tw->elapsed >= tw->duration) tw->running = 0;
}

float ktr_tween_value(const ktr_tween_t* tw) {
    if (!tw) return 0.0f;
    // Example: a slide from 270 to 180 over 0.2 s at elapsed 0.1 has t 0.5, eased 0.875, value 270
    // - 90 * 0.875 = 191.25. A null easing is linear.
    const float t = tw->duration <= 0.0f ? 1.0f : std::clamp(tw->elapsed / tw->duration, 0.0f, 1.0f);
    const float e = tw->easing ? tw->easing(t) : t;
    return tw->from + (tw->to - tw->from) * e;
}

// A null or reset tween counts as done, since its elapsed and duration are both 0.
bool ktr_tween_done(const ktr_tween_t* tw) { return !tw || tw->elapsed >= tw->duration; }

void ktr_tween_reset(ktr_tween_t* tw) {
    if (tw) *tw = ktr_tween_t{};
}

// Clears the whole box first, which resets the selection and hide_continue_prompt to 0, so the
// prompt can only be hidden by setting the flag after opening. Texts longer than their arrays are
// cut to fit. A null options array gives no options, a null entry gives an empty one, and the
// count is clamped to 0..8.
void ktr_dialog_box_open(ktr_dialog_box_t* box, int x, int y, int width, const char* title, const char* body,
                         float slide_seconds, const char* const* options, int option_count) {
    if (!box) return;
    *box = ktr_dialog_box_t{};
    std::snprintf(box->title.data(), box->title.size(), "%s", title ? title : "");
    std::snprintf(box->body.data(), box->body.size(), "%s", body ? body : "");
    box->x = x;
    box->y = y;
    box->width = width;
    const int n = options ? std::clamp(option_count, 0, KTR_DIALOG_MAX_OPTIONS) : 0;
    for (int i = 0; i < n; ++i)
        std::snprintf(box->options[static_cast<size_t>(i)].data(), KTR_DIALOG_OPTION_MAX, "%s", options[i] ? options[i] : "");
    box->option_count = static_cast<uint8_t>(n);
    box->visible = 1;
    // The first tick after opening advances only the slide and reads no keys.
    box->ignore_next_tick = 1;
    ktr_tween_start(&box->slide, ktr_ease_cubic_out, 270.0f, static_cast<float>(y), slide_seconds);
}

void ktr_dialog_box_close(ktr_dialog_box_t* box) {
    if (!box) return;
    box->visible = 0;
    ktr_tween_reset(&box->slide);
}

bool ktr_dialog_box_is_visible(const ktr_dialog_box_t* box) { return box && box->visible; }

// Adds up what render lays out: 14 for a title, the wrapped body measured without drawing (at
// least 10), then either 10 per option plus 4 or 14 for the continue prompt, and 12 of padding,
// clamped to 24..270. Example: a title, a two-line body (20) and three options give 14 + 20 + 34 +
// 12 = 80.
int ktr_dialog_box_height(const ktr_dialog_box_t* box) {
    if (!box) return 0;
    int h = box->title[0] ? 14 : 0;
    if (box->body[0])
        h += std::max(10, ktr_ui_text_wrapped(0, 0, std::max(8, box->width - 12), box->body.data(), 2, 0, 0));
    if (box->option_count > 0)
        h += box->option_count * 10 + 4;
    else if (!box->hide_continue_prompt)
        h += 14;
    h += 12;
    return std::clamp(h, 24, 270);
}

int ktr_dialog_box_tick(ktr_dialog_box_t* box, float dt) {
    if (!box || !box->visible) return -1;
    ktr_tween_tick(&box->slide, dt);
    if (box->ignore_next_tick) {
        box->ignore_next_tick = 0;
        return -1;
    }
    const int n = box->option_count;
    // Up and Down move the selection only when there are two or more options, wrapping at the
    // ends: with three options, Up from 0 goes to 2.
    if (n > 1) {
        if (ktr_input_menu_key_consume(ALLEGRO_KEY_UP)) box->selected = (box->selected + n - 1) % n;
        if (ktr_input_menu_key_consume(ALLEGRO_KEY_DOWN)) box->selected = (box->selected + 1) % n;
    }
    // The || stops at the first confirm key found, so only that key is consumed. With no options a
    // confirm returns 0 as the continue.
    if (ktr_input_menu_key_consume(ALLEGRO_KEY_ENTER) || ktr_input_menu_key_consume(ALLEGRO_KEY_PAD_ENTER) ||
        ktr_input_menu_key_consume(ALLEGRO_KEY_SPACE))
        return n > 0 ? box->selected : 0;
    return -1;
}

void ktr_dialog_box_render(const ktr_dialog_box_t* box) {
    if (!box || !box->visible) return;
    // The box is drawn at the tween's current y, not at box->y, which is what makes it slide in.
    const int y = static_cast<int>(ktr_tween_value(&box->slide));
    const int h = ktr_dialog_box_height(box);
    ktr_ui_panel_draw(box->x, y, box->width, h, KTR_PANEL_FILL_INDEX, 0);
    const int tx = box->x + 6;
    int pen = y + 6;
    if (box->title[0]) {
        ktr_ui_text_shadowed(tx, y + 6, box->title.data(), 228, 0);
        pen = y + 20;
    }
    if (box->body[0]) {
        const int bh = ktr_ui_text_wrapped(tx, pen, std::max(8, box->width - 12), box->body.data(), 2, 0, 1);
        pen += std::max(10, bh) + 4;
    } else {
        pen += 4;
    }
    char line[128];
    for (int i = 0; i < box->option_count; ++i) {
        const bool sel = i == box->selected;
        // Unselected options get two spaces where the selected one gets "> ", which keeps the
        // labels aligned.
        std::snprintf(line, sizeof line, "%s%s", sel ? "> " : "  ", box->options[static_cast<size_t>(i)].data());
        ktr_ui_text(tx, pen + i * 10, line, sel ? 228 : 2);
    }
    if (box->option_count == 0 && !box->hide_continue_prompt) ktr_ui_text(tx, pen, "[Enter] continue", 228);
}
