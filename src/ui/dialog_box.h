// A dialog box that slides up from the bottom edge: a title, a wrapped body
// and up to eight options chosen with Up/Down and confirmed with Enter or
// Space (keys from the menu key queue). The box keeps its own copies of every
// text it is given, so the caller's buffers may go away after opening it.
#pragma once

#include <array>
#include <cstdint>

using ktr_ease_fn = float (*)(float);

struct ktr_tween_t {
    float from, to, duration, elapsed;
    ktr_ease_fn easing;
    uint8_t running;
};

float ktr_ease_linear(float t);
float ktr_ease_cubic_in(float t);
float ktr_ease_cubic_out(float t);
void ktr_tween_start(ktr_tween_t* tween, ktr_ease_fn easing, float from, float to, float duration);
void ktr_tween_tick(ktr_tween_t* tween, float dt);
float ktr_tween_value(const ktr_tween_t* tween);
bool ktr_tween_done(const ktr_tween_t* tween);
void ktr_tween_reset(ktr_tween_t* tween);

inline constexpr int KTR_DIALOG_MAX_OPTIONS = 8;
inline constexpr int KTR_DIALOG_TITLE_MAX = 48;
inline constexpr int KTR_DIALOG_BODY_MAX = 512;
inline constexpr int KTR_DIALOG_OPTION_MAX = 64;

struct ktr_dialog_box_t {
    std::array<char, KTR_DIALOG_TITLE_MAX> title;  // empty: no title line
    std::array<char, KTR_DIALOG_BODY_MAX> body;
    std::array<std::array<char, KTR_DIALOG_OPTION_MAX>, KTR_DIALOG_MAX_OPTIONS> options;
    uint8_t option_count;
    int x, y, width;
    ktr_tween_t slide;
    int selected;
    uint8_t visible;
    uint8_t ignore_next_tick;
    uint8_t hide_continue_prompt;
};

void ktr_dialog_box_open(ktr_dialog_box_t* box, int x, int y, int width, const char* title, const char* body,
                         float slide_seconds, const char* const* options, int option_count);
void ktr_dialog_box_close(ktr_dialog_box_t* box);
bool ktr_dialog_box_is_visible(const ktr_dialog_box_t* box);
int ktr_dialog_box_height(const ktr_dialog_box_t* box);
// The chosen option, or -1 while nothing is confirmed.
int ktr_dialog_box_tick(ktr_dialog_box_t* box, float dt);
void ktr_dialog_box_render(const ktr_dialog_box_t* box);
