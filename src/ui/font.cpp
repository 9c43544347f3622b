/*
 * Holds two bitmap fonts, each loaded once from an indexed image, and draws text by blitting glyph
 * cells from a recoloured copy of the sheet. In that copy every ink pixel is set to the text
 * colour and the rest stay at 0, the value passed to the masked blit. The copy is repainted
 * whenever a draw asks for a colour other than the one it has. Shadowed text therefore repaints it
 * twice per call when the shadow and text colours differ. Wrapped text goes through the text-wrap
 * walker, which calls back once per piece to draw it as a shadowed line.
 */
#include "ui/font.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "render/framebuffer.h"
#include "render/image.h"
#include "ui/text_wrap.h"

namespace {

struct ktr_font_t {
    ktr_image_t source;
    ktr_image_t colour_sheet;  // the source's ink in `colour`
    // The colour colour_sheet is painted in; draw_line compares against it to decide whether to
    // repaint.
    uint8_t colour = 0;
    int cell_w = 0;
    int cell_h = 0;
};

ktr_font_t s_text;
ktr_font_t s_heading;

// Every non-zero source pixel becomes colour and every zero stays 0. The whole sheet is repainted,
// so the cost follows the sheet's size, not the text's.
void rebuild_color_sheet(ktr_font_t* f, uint8_t colour) {
    if (ktr_image_empty(&f->source)) return;
    f->colour_sheet.w = f->source.w;
    f->colour_sheet.h = f->source.h;
    f->colour_sheet.pixels.resize(f->source.pixels.size());
    for (size_t i = 0; i < f->source.pixels.size(); ++i) f->colour_sheet.pixels[i] = f->source.pixels[i] ? colour : 0;
    f->colour = colour;
}

int load(ktr_font_t* f, const char* path, int cell) {
    // A font already loaded is kept and reported as success, so calling init twice does not reload
    // it.
    if (!ktr_image_empty(&f->source)) return 0;
    if (!path) return -1;
    if (ktr_image_load_indexed(path, &f->source) != 0) {
        std::fprintf(stderr, "[font] failed to load %s\n", path);
        return -1;
    }
    f->cell_w = f->cell_h = cell;
    // The sheet starts painted in index 2, so a first draw in that colour needs no repaint.
    f->colour = 0;
    rebuild_color_sheet(f, 2);
    return 0;
}

int draw_line(ktr_font_t* f, int x, int y, const char* text, uint8_t colour) {
    if (!text || ktr_image_empty(&f->colour_sheet)) return 0;
    if (colour != f->colour) rebuild_color_sheet(f, colour);
    int pen = x;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        // The sheet is 16 glyphs wide starting at space: 'A' (65) is column 1, row 2. Bytes
        // outside printable ASCII use column 15, row 1, the cell of 63.
        int col = 15, row = 1;  // '?'
        if (*p >= 32 && *p <= 126) {
            col = *p % 16;
            row = (*p - 32) / 16;
        }
        ktr_render_blit_indexed_rect_masked(&f->colour_sheet, col * f->cell_w, row * f->cell_h, f->cell_w,
                                            f->cell_h, pen, y, 0);
        pen += f->cell_w;
    }
    return pen - x;
}

struct WrapContext {
    int x, y, line_height;
    uint8_t colour, shadow;
};

// The piece comes as a pointer and length without a terminator, so it is copied into a terminated
// buffer and cut to 127 characters.
void wrap_render_line(const char* line, int length, int index, void* user) {
    const auto* c = static_cast<const WrapContext*>(user);
    std::array<char, 128> buf;
    const int n = std::min(length, 127);
    std::memcpy(buf.data(), line, static_cast<size_t>(n));
    buf[static_cast<size_t>(n)] = '\0';
    if (ktr_image_empty(&s_text.source)) return;
    const int y = c->y + index * c->line_height;
    // Shadow first, one pixel right and down, so the text lands on top of it.
    draw_line(&s_text, c->x + 1, y + 1, buf.data(), c->shadow);
    draw_line(&s_text, c->x, y, buf.data(), c->colour);
}

}  // namespace

int ktr_ui_font_init(const char* path) { return load(&s_text, path, 8); }
int ktr_ui_font_init_heading(const char* path) { return load(&s_heading, path, 16); }

void ktr_ui_font_shutdown() {
    s_text = ktr_font_t{};
}

void ktr_ui_font_shutdown_heading() {
    s_heading = ktr_font_t{};
}

int ktr_ui_text(int x, int y, const char* text, uint8_t colour) { return draw_line(&s_text, x, y, text, colour); }

int ktr_ui_text_h(int x, int y, const char* text, uint8_t colour) {
    if (ktr_image_empty(&s_heading.source)) return 0;
    return draw_line(&s_heading, x, y, text, colour);
}

// Counts bytes at 8 pixels each, matching draw_line's advance for the text font whatever the bytes
// are.
int ktr_ui_text_width(const char* text) {
    return text ? static_cast<int>(std::strlen(text)) * ktr_ui_font_cell_w() : 0;
}

int ktr_ui_text_centred(int y, const char* text, uint8_t colour, uint8_t shadow_colour) {
    // Text wider than the picture gets a negative x.
    return ktr_ui_text_shadowed((KTR_INTERNAL_W - ktr_ui_text_width(text)) / 2, y, text, colour, shadow_colour);
}

int ktr_ui_text_shadowed(int x, int y, const char* text, uint8_t colour, uint8_t shadow_colour) {
    draw_line(&s_text, x + 1, y + 1, text, shadow_colour);
    return draw_line(&s_text, x, y, text, colour);
}

int ktr_ui_text_wrapped(int x, int y, int width_px, const char* text, uint8_t colour, uint8_t shadow_colour,
                        int draw) {
    // Under 8 pixels there is not one column, so the height is 0.
    if (!text || width_px < 8) return 0;
    // Measuring draws nothing and does not need the font: wrapped lines at width/8 columns times
    // the 10-pixel line height.
    if (!draw) return ktr_text_wrap_count_lines(text, width_px / 8) * ktr_ui_font_line_height();
    const int columns = width_px >= 1032 ? 128 : width_px / 8;
    std::array<char, 264> line;
    WrapContext ctx{x, y, ktr_ui_font_line_height(), colour, shadow_colour};
    return ktr_text_wrap_walk(text, columns, line.data(), wrap_render_line, &ctx) * ktr_ui_font_line_height();
}
