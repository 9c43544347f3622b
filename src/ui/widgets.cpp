/*
 * Easing curves, a 9-slice panel, a scroll list, buttons, one screen transition and a menu cursor,
 * each kept separate. The panel sheet, the transition and the cursor live in file-level state
 * shared by their functions, while scroll lists and buttons live in caller-owned records. Per
 * frame, a screen calls each widget's tick or input function before its render, because render
 * only reads the state and timer that tick wrote. The cursor expects a poll, then should_show once
 * per frame, since should_show is what advances the idle time.
 */
#include "ui/widgets.h"

#include <allegro5/allegro.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "input/input.h"
#include "render/palette_fx.h"
#include "render/framebuffer.h"
#include "render/sprite.h"
#include "ui/font.h"
#include "ui/hud.h"

namespace {

// Pixel size of one panel cell: the loader's cell size, the edge step, and the corner size.
constexpr int kCell = 8;

ktr_sprite_sheet_t s_panel{};
// Guards against a reload and decides between the sheet and the flat fallback in
// ktr_ui_panel_draw.
bool s_panel_loaded = false;

// A single transition runs at a time; each start overwrites the previous one.
int s_transition_kind = KTR_TRANSITION_NONE;
float s_transition_duration = 0.0f;
float s_transition_elapsed = 0.0f;

bool s_cursor_inited = false;
// -1 until a position has been seen; s_cursor_idle counts seconds since the last motion.
int s_cursor_x = -1;
int s_cursor_y = -1;
float s_cursor_idle = 0.0f;
bool s_cursor_moved = false;

float clamp01(float t) { return std::clamp(t, 0.0f, 1.0f); }

bool up_pressed() {
    // Because of short-circuit evaluation, when Up is consumed the W check is skipped for that
    // call.
    return ktr_input_menu_key_consume(ALLEGRO_KEY_UP) || ktr_input_menu_key_consume(ALLEGRO_KEY_W);
}

bool down_pressed() {
    return ktr_input_menu_key_consume(ALLEGRO_KEY_DOWN) || ktr_input_menu_key_consume(ALLEGRO_KEY_S);
}

// One edge of the panel along a side: its cell repeated in 8-pixel steps,
// the last piece cut to what is left, as plain copies.
void panel_edge(int column, int row, int from, int to, int fixed, bool horizontal) {
    const ktr_image_t* sheet = &s_panel.image;
    for (int p = from; p < to; p += kCell) {
        // Trims the last piece: from 8 to 30 draws 8 px at 8 and 16, then 6 px at 24.
        const int n = std::min(kCell, to - p);
        if (horizontal)
            ktr_render_blit_indexed_rect(sheet, column * kCell, row * kCell, n, kCell, p, fixed);
        else
            ktr_render_blit_indexed_rect(sheet, column * kCell, row * kCell, kCell, n, fixed, p);
    }
}

// A corner cell, with the sheet's corner key (index 1) left see-through.
void panel_corner(int column, int row, int x, int y) {
    ktr_render_blit_indexed_rect_masked(&s_panel.image, column * kCell, row * kCell, kCell, kCell, x, y,
                                        KTR_PANEL_CORNER_KEY);
}

}  // namespace

// --- easing -----------------------------------------------------------------

float ktr_ease_quad_in(float t) {
    // Clamping first keeps every curve's output within 0..1 even for out-of-range t.
    t = clamp01(t);
    return t * t;
}

float ktr_ease_quad_out(float t) {
    t = clamp01(t);
    return 1.0f - (1.0f - t) * (1.0f - t);
}

float ktr_ease_quad_inout(float t) {
    t = clamp01(t);
    // Both halves meet at t = 0.5: 2 * 0.25 = 0.5, and u = 1 gives 1 - 0.5 = 0.5.
    if (t < 0.5f) return 2.0f * t * t;
    const float u = 2.0f - 2.0f * t;
    return 1.0f - 0.5f * u * u;
}

float ktr_ease_cubic_inout(float t) {
    t = clamp01(t);
    // At t = 0.5, 4 * 0.125 = 0.5 and u = 1 gives 0.5, so the curve is continuous.
    if (t < 0.5f) return 4.0f * t * t * t;
    const float u = 2.0f - 2.0f * t;
    return 1.0f - 0.5f * u * u * u;
}

// --- panel ------------------------------------------------------------------

int ktr_ui_panel_init(const char* path) {
    // A second init returns 0 and ignores the new path; shut down first to load another sheet.
    if (s_panel_loaded) return 0;
    if (!path) return -1;
    if (ktr_render_sprite_load(&s_panel, path, kCell, kCell, 3, 3) != 0) {
        // s_panel_loaded stays false, so every later draw uses the flat fill and border.
        std::fprintf(stderr, "[panel] failed to load %s; using fallback flat fill\n", path);
        return -1;
    }
    s_panel_loaded = true;
    return 0;
}

void ktr_ui_panel_shutdown() {
    ktr_render_sprite_unload(&s_panel);
    s_panel_loaded = false;
}

bool ktr_ui_panel_loaded() { return s_panel_loaded; }

void ktr_ui_panel_draw(int x, int y, int w, int h, uint8_t fill_index, uint8_t border_index) {
    if (w < 1 || h < 1) return;
    // The fallback applies below 16 px in either dimension, since the two corner cells need 2 *
    // kCell.
    if (!s_panel_loaded || w < 2 * kCell || h < 2 * kCell) {
        ktr_ui_fill_rect(x, y, w, h, fill_index);
        ktr_ui_draw_rect_border(x, y, w, h, border_index);
        return;
    }
    // The interior always uses KTR_PANEL_FILL_INDEX; fill_index and border_index are read only on
    // the fallback path.
    ktr_ui_fill_rect(x + kCell, y + kCell, w - 2 * kCell, h - 2 * kCell, KTR_PANEL_FILL_INDEX);
    // At exactly 16 px there is no span between the corners, so only the corners are drawn.
    if (w > 2 * kCell) {
        // Sheet cell (1,0) is the top edge and (1,2) is the bottom edge.
        panel_edge(1, 0, x + kCell, x + w - kCell, y, true);
        panel_edge(1, 2, x + kCell, x + w - kCell, y + h - kCell, true);
    }
    if (h > 2 * kCell) {
        // Sheet cell (0,1) is the left edge and (2,1) is the right edge.
        panel_edge(0, 1, y + kCell, y + h - kCell, x, false);
        panel_edge(2, 1, y + kCell, y + h - kCell, x + w - kCell, false);
    }
    // Corners come from the sheet's four corner cells, drawn masked over whatever lies behind.
    panel_corner(0, 0, x, y);
    panel_corner(2, 0, x + w - kCell, y);
    panel_corner(0, 2, x, y + h - kCell);
    panel_corner(2, 2, x + w - kCell, y + h - kCell);
}

// --- scroll list ------------------------------------------------------------

void ktr_scroll_list_open(ktr_scroll_list_t* list, int total, int page) {
    if (!list) return;
    list->total = std::max(total, 0);
    // A page size below 1 falls back to 8 rows.
    list->page = page < 1 ? 8 : page;
    list->first = 0;
    list->selected = list->total == 0 ? -1 : 0;
}

void ktr_scroll_list_set_total(ktr_scroll_list_t* list, int total) {
    if (!list) return;
    list->total = std::max(total, 0);
    if (list->total == 0) {
        list->first = 0;
        list->selected = -1;
        return;
    }
    // Keeps the selection, clamps it into range, then scrolls it into view. Example: total 20,
    // page 8, first 10, selected 15; a new total of 12 gives selected 11, and first clamps to 12 -
    // 8 = 4, so rows 4..11 show.
    list->selected = std::clamp(list->selected, 0, list->total - 1);
    if (list->selected < list->first) list->first = list->selected;
    if (list->selected >= list->first + list->page) list->first = list->selected - list->page + 1;
    list->first = std::clamp(list->first, 0, std::max(list->total - list->page, 0));
}

int ktr_scroll_list_handle_input(ktr_scroll_list_t* list) {
    if (!list || list->total == 0) return 0;
    if (up_pressed()) {
        // At an end the key is still taken from the queue but 0 is returned.
        if (list->selected <= 0) return 0;
        --list->selected;
        if (list->first > list->selected) list->first = list->selected;
        return 1;
    }
    if (down_pressed()) {
        if (list->selected >= list->total - 1) return 0;
        ++list->selected;
        if (list->selected >= list->first + list->page)
            list->first = std::min(std::max(list->total - list->page, 0), std::max(list->selected - list->page + 1, 0));
        return 1;
    }
    return 0;
}

int ktr_scroll_list_first_visible(const ktr_scroll_list_t* list) { return list ? list->first : 0; }

int ktr_scroll_list_last_visible(const ktr_scroll_list_t* list) {
    if (!list) return 0;
    const int last = list->first + list->page - 1;
    // Example: first 0, page 8, total 3 gives 2. With total 0 the page's end, first + page - 1, is
    // returned.
    return (list->total > 0 && list->total - 1 < last) ? list->total - 1 : last;
}

void ktr_scroll_list_render_scrollbar(int x, int y, int height, int total, int first, int page, uint8_t track_index,
                                      uint8_t thumb_index) {
    // Returns when every row fits, so below this line total exceeds page and total - page is
    // positive.
    if (page >= total || height <= 0) return;
    ktr_ui_fill_rect(x, y, 1, height, track_index);
    // Example: height 40, total 20, page 8 gives a thumb of 16; first 6 gives an offset of 6 * 24
    // / 12 = 12.
    const int length = std::clamp(height * page / total, 1, height);
    const int offset = std::clamp(first * (height - length) / (total - page), 0, height - length);
    ktr_ui_fill_rect(x, y + offset, 1, length, thumb_index);
}

// --- button -----------------------------------------------------------------

void ktr_button_init(ktr_button_t* b, int x, int y, int w, int h, const char* label, uint8_t normal, uint8_t hover,
                     uint8_t shadow) {
    if (!b) return;
    *b = ktr_button_t{};
    b->x = x;
    b->y = y;
    b->w = w;
    b->h = h;
    b->label = label;
    b->normal_colour = normal;
    b->hover_colour = hover;
    b->shadow_colour = shadow;
    b->state = KTR_BUTTON_IDLE;
    ktr_tween_reset(&b->entry);
    // With no entry started, the button is drawn at once.
    b->entered = 1;
}

bool ktr_button_contains(const ktr_button_t* b, int px, int py) {
    return b && px >= b->x && px < b->x + b->w && py >= b->y && py < b->y + b->h;
}

int ktr_button_tick(ktr_button_t* b, int mouse_x, int mouse_y, bool clicked, bool focused, bool activate, float dt) {
    if (!b) return 0;
    const bool has_mouse = mouse_x >= 0 && mouse_y >= 0;
    const bool inside = has_mouse && ktr_button_contains(b, mouse_x, mouse_y);
    // Unfocused buttons react only to the mouse; leaving the area resets the blink timer.
    if (!focused) {
        if (!inside) {
            b->state = KTR_BUTTON_IDLE;
            b->timer = 0.0f;
            return 0;
        }
        b->state = KTR_BUTTON_HOVER;
        b->timer += dt;
        if (!clicked) return 0;
        b->state = KTR_BUTTON_ACTIVATED;
        return 1;
    }
    // Focus keeps the timer running without a reset, so the blink continues from a hover.
    b->state = KTR_BUTTON_FOCUS;
    b->timer += dt;
    if (activate || (inside && clicked)) {
        b->state = KTR_BUTTON_ACTIVATED;
        return 1;
    }
    return 0;
}

void ktr_button_render(const ktr_button_t* b) {
    // Hidden until the entry delay has passed.
    if (!b || !b->label || !b->entered) return;
    uint8_t colour = b->normal_colour;
    if (b->state == KTR_BUTTON_ACTIVATED)
        colour = 14;
    else if (b->state == KTR_BUTTON_HOVER || b->state == KTR_BUTTON_FOCUS)
        colour = std::sin(12.566371f * b->timer) >= 0.0f ? b->hover_colour : 11;
    const int len = static_cast<int>(std::strlen(b->label));
    // Centres by cell width times character count, which assumes every glyph takes one font cell.
    const int tx = b->x + (b->w - ktr_ui_font_cell_w() * len) / 2;
    const int ty = b->y + (b->h - ktr_ui_font_cell_h()) / 2;
    if (b->state == KTR_BUTTON_FOCUS || b->state == KTR_BUTTON_ACTIVATED)
        ktr_ui_text_shadowed(tx - 16, ty, ">", colour, b->shadow_colour);
    ktr_ui_text_shadowed(tx, ty, b->label, colour, b->shadow_colour);
}

void ktr_button_begin_entry(ktr_button_t* b, float delay, float duration) {
    if (!b) return;
    // One tween spans both the delay and the motion. Example: delay 0.2 and duration 0.3 give
    // total 0.5 and threshold 0.4, so the button shows after 0.2 s.
    const float total = delay + duration;
    ktr_tween_start(&b->entry, ktr_ease_cubic_out, 0.0f, 1.0f, total);
    b->entry_threshold = total > 0.0f ? delay / total : 0.0f;
    b->entered = total <= 0.0f ? 1 : 0;
}

void ktr_button_tick_entry(ktr_button_t* b, float dt) {
    if (!b) return;
    ktr_tween_tick(&b->entry, dt);
    // The duration check keeps a zero-length tween from dividing by zero.
    if (!b->entered && b->entry.duration > 0.0f && b->entry.elapsed / b->entry.duration >= b->entry_threshold)
        b->entered = 1;
}

bool ktr_button_entry_done(const ktr_button_t* b) { return ktr_tween_done(b ? &b->entry : nullptr); }

// --- transitions --------------------------------------------------------------

void ktr_ui_transition_start(int kind, float duration) {
    s_transition_kind = kind;
    s_transition_elapsed = 0.0f;
    // A negative duration or KTR_TRANSITION_NONE stores 0, which makes the transition inactive
    // with progress 1.
    s_transition_duration = (duration < 0.0f || kind == KTR_TRANSITION_NONE) ? 0.0f : duration;
}

void ktr_ui_transition_tick(float dt) {
    if (s_transition_kind == KTR_TRANSITION_NONE) return;
    // Negative dt is ignored; elapsed stops at the duration, so a finished transition holds its
    // end state.
    s_transition_elapsed = std::min(s_transition_elapsed + std::max(dt, 0.0f), s_transition_duration);
}

bool ktr_ui_transition_active() {
    return s_transition_kind != KTR_TRANSITION_NONE && s_transition_duration > 0.0f &&
           s_transition_elapsed < s_transition_duration;
}

int ktr_ui_transition_kind() { return s_transition_kind; }

float ktr_ui_transition_progress() {
    // A zero duration counts as finished, so the palette gets the end factor at once.
    if (s_transition_duration <= 0.0f) return 1.0f;
    return clamp01(s_transition_elapsed / s_transition_duration);
}

void ktr_ui_transition_apply_to_palette(ktr_palette_t* palette) {
    if (!palette || s_transition_kind == KTR_TRANSITION_NONE) return;
    const float progress = ktr_ui_transition_progress();
    // A fade-out passes 1 - progress, falling from 1 to 0; a fade-in passes progress itself.
    // Halfway, both pass 0.5.
    ktr_palette_fade(palette, s_transition_kind == KTR_TRANSITION_FADE_OUT ? 1.0f - progress : progress);
}

// --- mouse cursor -------------------------------------------------------------

void ktr_ui_mouse_cursor_init() {
    s_cursor_x = s_cursor_y = -1;
    s_cursor_idle = 0.0f;
    s_cursor_moved = false;
    s_cursor_inited = true;
}

void ktr_ui_mouse_cursor_notify_motion(int x, int y) {
    // Lazy init lets any entry point run without an explicit init call.
    if (!s_cursor_inited) ktr_ui_mouse_cursor_init();
    // An unchanged position leaves moved as the poll cleared it, which is false.
    if (x == s_cursor_x && y == s_cursor_y) return;
    // The first position seen is where the pointer rests, not a motion.
    s_cursor_moved = s_cursor_x >= 0;
    if (s_cursor_moved) s_cursor_idle = 0.0f;
    s_cursor_x = x;
    s_cursor_y = y;
}

void ktr_ui_mouse_cursor_poll(int display_w, int display_h) {
    if (!s_cursor_inited) ktr_ui_mouse_cursor_init();
    // Cleared on each poll, so moved reports only this poll's change.
    s_cursor_moved = false;
    const ktr_vec2_t m = ktr_input_mouse_internal_pos(display_w, display_h);
    ktr_ui_mouse_cursor_notify_motion(static_cast<int>(m.x), static_cast<int>(m.y));
}

bool ktr_ui_mouse_cursor_should_show(float dt) {
    if (!s_cursor_inited) ktr_ui_mouse_cursor_init();
    // Every call adds dt, so should_show must run once per frame; ktr_ui_mouse_cursor_visible
    // reads without advancing.
    s_cursor_idle += std::max(dt, 0.0f);
    return s_cursor_idle < KTR_CURSOR_HIDE_SECONDS;
}

int ktr_ui_mouse_cursor_x() { return s_cursor_x; }
int ktr_ui_mouse_cursor_y() { return s_cursor_y; }
bool ktr_ui_mouse_cursor_moved() { return s_cursor_moved; }
bool ktr_ui_mouse_cursor_visible() { return s_cursor_inited && s_cursor_idle < KTR_CURSOR_HIDE_SECONDS; }
