// The small immediate-mode widgets the menus are built from: the 9-slice
// panel, a keyboard-driven scroll list with a one-pixel scrollbar, buttons
// with a hover blink and a staggered entry, the easing curves, screen
// transitions (fades done on the palette), and the menu mouse cursor that
// hides itself after two seconds without motion. Widget records are plain
// structures owned by their screen; nothing here allocates. The tween record
// and the linear and cubic in/out curves are in ui/dialog_box.h.
#pragma once

#include <cstdint>

#include "render/palette.h"
#include "ui/dialog_box.h"

// Easing curves over t clamped into 0..1.
float ktr_ease_quad_in(float t);
float ktr_ease_quad_out(float t);
float ktr_ease_quad_inout(float t);
float ktr_ease_cubic_inout(float t);

// The panel sheet: 24 x 24 pixels read as a 3 x 3 grid of 8 x 8 cells
// (corners, edges; the centre is never drawn: the inside is filled with 240).
inline constexpr uint8_t KTR_PANEL_FILL_INDEX = 240;
inline constexpr uint8_t KTR_PANEL_CORNER_KEY = 1;  // see-through pixels of the corner cells
int ktr_ui_panel_init(const char* path);
void ktr_ui_panel_shutdown();
bool ktr_ui_panel_loaded();
// Below 16 x 16, or without the sheet, a flat fill and a one-pixel border.
void ktr_ui_panel_draw(int x, int y, int w, int h, uint8_t fill_index, uint8_t border_index);

struct ktr_scroll_list_t {
    int total;     // rows, >= 0
    int page;      // rows visible at once
    int first;     // first visible row
    int selected;  // -1 when the list is empty
};

void ktr_scroll_list_open(ktr_scroll_list_t* list, int total, int page);
void ktr_scroll_list_set_total(ktr_scroll_list_t* list, int total);
// Up/W and Down/S from the menu key queue; 1 when the selection moved.
int ktr_scroll_list_handle_input(ktr_scroll_list_t* list);
int ktr_scroll_list_first_visible(const ktr_scroll_list_t* list);
int ktr_scroll_list_last_visible(const ktr_scroll_list_t* list);
void ktr_scroll_list_render_scrollbar(int x, int y, int height, int total, int first, int page, uint8_t track_index,
                                      uint8_t thumb_index);

enum ktr_button_state_t {
    KTR_BUTTON_IDLE = 0,
    KTR_BUTTON_HOVER = 1,
    KTR_BUTTON_FOCUS = 2,
    KTR_BUTTON_ACTIVATED = 3,
};

struct ktr_button_t {
    int x, y, w, h;
    const char* label;  // not owned
    uint8_t normal_colour, hover_colour, shadow_colour;
    int state;
    float timer;  // seconds in the state (drives the blink)
    ktr_tween_t entry;
    float entry_threshold;  // share of the entry tween that is delay
    uint8_t entered;  // drawn only once entered
};

void ktr_button_init(ktr_button_t* button, int x, int y, int w, int h, const char* label, uint8_t normal,
                     uint8_t hover, uint8_t shadow);
bool ktr_button_contains(const ktr_button_t* button, int px, int py);
// A negative mouse coordinate means no mouse position. 1 when activated.
int ktr_button_tick(ktr_button_t* button, int mouse_x, int mouse_y, bool clicked, bool focused, bool activate,
                    float dt);
void ktr_button_render(const ktr_button_t* button);
void ktr_button_begin_entry(ktr_button_t* button, float delay, float duration);
void ktr_button_tick_entry(ktr_button_t* button, float dt);
bool ktr_button_entry_done(const ktr_button_t* button);

enum ktr_transition_kind_t {
    KTR_TRANSITION_NONE = 0,
    KTR_TRANSITION_FADE_OUT = 1,  // to black
    KTR_TRANSITION_FADE_IN = 2,   // from black
};

void ktr_ui_transition_start(int kind, float duration);
void ktr_ui_transition_tick(float dt);
bool ktr_ui_transition_active();
int ktr_ui_transition_kind();
float ktr_ui_transition_progress();
// Darkens the working colours of entries 2..255 by the running fade. A
// finished fade-out stays black until the next transition starts.
void ktr_ui_transition_apply_to_palette(ktr_palette_t* palette);

inline constexpr float KTR_CURSOR_HIDE_SECONDS = 2.0f;
void ktr_ui_mouse_cursor_init();
void ktr_ui_mouse_cursor_notify_motion(int x, int y);
// Maps the mouse into framebuffer pixels and notes any motion.
void ktr_ui_mouse_cursor_poll(int display_w, int display_h);
// Advances the idle time by dt (the real time since the last frame); true
// while the mouse has moved within the last two seconds.
bool ktr_ui_mouse_cursor_should_show(float dt);
// The last position in framebuffer pixels (-1 before one was seen), whether
// the latest poll saw it move, and whether it is shown now.
int ktr_ui_mouse_cursor_x();
int ktr_ui_mouse_cursor_y();
bool ktr_ui_mouse_cursor_moved();
bool ktr_ui_mouse_cursor_visible();
