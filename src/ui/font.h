// Bitmap text: an 8 x 8 font for ordinary text and a 16 x 16 heading font,
// drawn straight into the indexed framebuffer. A text colour is a palette
// index applied by recolouring a copy of the glyph sheet when it changes.
#pragma once

#include <cstdint>

int ktr_ui_font_init(const char* path);
int ktr_ui_font_init_heading(const char* path);
void ktr_ui_font_shutdown();
void ktr_ui_font_shutdown_heading();

constexpr int ktr_ui_font_cell_w() { return 8; }
constexpr int ktr_ui_font_cell_h() { return 8; }
constexpr int ktr_ui_font_h_cell_w() { return 16; }
constexpr int ktr_ui_font_h_cell_h() { return 16; }
constexpr int ktr_ui_font_line_height() { return 10; }

int ktr_ui_text(int x, int y, const char* text, uint8_t colour);
int ktr_ui_text_h(int x, int y, const char* text, uint8_t colour);
int ktr_ui_text_shadowed(int x, int y, const char* text, uint8_t colour, uint8_t shadow_colour);
// Width in pixels of `text` in the 8 x 8 font (null: 0).
int ktr_ui_text_width(const char* text);
// Shadowed text centred across the picture at row y; the advance.
int ktr_ui_text_centred(int y, const char* text, uint8_t colour, uint8_t shadow_colour);
// Height in pixels of the wrapped text; draws only when draw is non-zero.
int ktr_ui_text_wrapped(int x, int y, int width_px, const char* text, uint8_t colour, uint8_t shadow_colour,
                        int draw);
