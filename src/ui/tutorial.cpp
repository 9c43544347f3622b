/*
 * Shows five input hints one at a time. ktr_tutorial_advance is a timer state machine over a
 * ktr_tutorial_t: a gap while hidden, then the hint until it is skipped, done or timed out, with
 * an overall limit that ends everything. ktr_tutorial_tick drives the module's own state from a
 * frame's actions, and box and render draw the current hint.
 */
#include "ui/tutorial.h"

#include <cstring>

#include "render/framebuffer.h"
#include "ui/font.h"

namespace {

constexpr std::array<const char*, KTR_TUTORIAL_HINTS> k_hints = {
    "Move with WASD",
    "Move the mouse to aim",
    "Press E to interact with nearby objects",
    "Press TAB to open your inventory",
    "Left-click to attack",
};
constexpr int kMouseMove2 = 64;  // more than 8 display pixels, squared

ktr_tutorial_t s_tutorial{};
bool s_mouse_known = false;
int s_mouse_x = 0, s_mouse_y = 0;

// Hint 1 is done when the mouse moved more than 8 pixels since the previous tick: dx = dy = 6
// gives 72 > 64, while dx = 8, dy = 0 gives exactly 64 and does not count.
bool hint_done(int hint, const ktr_tutorial_actions_t& a) {
    switch (hint) {
        case 0: return a.move_held;
        case 1: {
            if (!s_mouse_known) return false;
            const int dx = a.mouse_x - s_mouse_x, dy = a.mouse_y - s_mouse_y;
            return dx * dx + dy * dy > kMouseMove2;
        }
        case 2: return a.interact_pressed;
        case 3: return a.inventory_pressed;
        case 4: return a.attack_held;
        default: return false;
    }
}

}  // namespace

void ktr_tutorial_init(bool already_complete) {
    s_tutorial = ktr_tutorial_t{};
    s_tutorial.waiting_s = KTR_TUTORIAL_GAP_SECONDS;  // the first hint shows at once
    s_tutorial.complete = already_complete ? 1 : 0;
    s_mouse_known = false;
}

void ktr_tutorial_advance(ktr_tutorial_t* t, const ktr_tutorial_input_t* in) {
    if (!t || !in || t->complete) return;
    t->total_s += in->dt;
    // The overall limit is checked first, so it ends the tutorial even in the middle of a hint.
    if (t->total_s >= KTR_TUTORIAL_MAX_SECONDS) {
        t->showing = 0;
        t->complete = 1;
        return;
    }
    if (!t->showing) {
        t->waiting_s += in->dt;
        // The step that shows a hint returns at once, so it cannot also end that hint.
        if (t->waiting_s >= KTR_TUTORIAL_GAP_SECONDS) {
            t->waiting_s = 0.0f;
            t->shown_s = 0.0f;
            t->showing = 1;
        }
        return;
    }
    t->shown_s += in->dt;
    // Skipping, doing the action or timing out each move on to the next hint; after the last, the
    // tutorial is complete.
    if (in->skip || in->completed || t->shown_s >= KTR_TUTORIAL_SHOW_SECONDS) {
        ++t->hint;
        t->showing = 0;
        t->waiting_s = 0.0f;
        if (t->hint >= KTR_TUTORIAL_HINTS) t->complete = 1;
    }
}

void ktr_tutorial_tick(const ktr_tutorial_actions_t* a, float dt) {
    if (!a || s_tutorial.complete) return;
    // Completion is judged against the hint showing before this step, and the mouse is stored
    // after it, so the first tick after init never completes hint 1.
    const bool completed = s_tutorial.showing && hint_done(s_tutorial.hint, *a);
    const ktr_tutorial_input_t in{dt, a->skip_pressed, completed};
    ktr_tutorial_advance(&s_tutorial, &in);
    s_mouse_known = true;
    s_mouse_x = a->mouse_x;
    s_mouse_y = a->mouse_y;
}

bool ktr_tutorial_box(int* x, int* y, int* w, int* h) {
    if (!s_tutorial.showing || s_tutorial.complete) return false;
    const char* text = ktr_tutorial_hint_text(s_tutorial.hint);
    if (!text) return false;
    // Eight pixels per character plus an 8-pixel margin each side: "Move with WASD" is 128 wide.
    const int width = 8 * static_cast<int>(std::strlen(text)) + 16;
    if (x) *x = (KTR_INTERNAL_W - width) / 2;
    if (y) *y = KTR_TUTORIAL_BOX_Y;
    if (w) *w = width;
    if (h) *h = KTR_TUTORIAL_BOX_H;
    return true;
}

void ktr_tutorial_render() {
    int x = 0, y = 0, w = 0, h = 0;
    if (!ktr_tutorial_box(&x, &y, &w, &h)) return;
    const char* text = ktr_tutorial_hint_text(s_tutorial.hint);
    constexpr char kSkip[] = "[ENTER] skip";
    ktr_render_fill_rect(x, y, w, KTR_TUTORIAL_BOX_H, 0);
    ktr_render_fill_rect(x, y, w, 1, 8);
    ktr_render_fill_rect(x, y + KTR_TUTORIAL_BOX_H - 1, w, 1, 8);
    ktr_ui_text_shadowed(x + 8, y + 5, text, 14, 0);
    const int skip_w = 8 * static_cast<int>(sizeof kSkip - 1);
    // "[ENTER] skip" is 12 characters, 96 pixels, centred in the box.
    ktr_ui_text(x + (w - skip_w) / 2, y + 16, kSkip, 5);
}

bool ktr_tutorial_is_complete() { return s_tutorial.complete != 0; }

bool ktr_tutorial_is_showing() { return s_tutorial.showing && !s_tutorial.complete; }

int ktr_tutorial_current_hint() {
    // Clamped to 0..KTR_TUTORIAL_HINTS, so it reads KTR_TUTORIAL_HINTS once every hint has passed.
    return s_tutorial.hint < 0 ? 0 : s_tutorial.hint > KTR_TUTORIAL_HINTS ? KTR_TUTORIAL_HINTS : s_tutorial.hint;
}

const char* ktr_tutorial_hint_text(int index) {
    return index >= 0 && index < KTR_TUTORIAL_HINTS ? k_hints[static_cast<size_t>(index)] : nullptr;
}

const ktr_tutorial_t* ktr_tutorial_state() { return &s_tutorial; }
