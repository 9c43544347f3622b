#include "ui/font.h"

#include <allegro5/allegro.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "render/bitmap.h"
#include "render/render.h"
#include "ui/text_wrap.h"

namespace {

struct ktr_font_t {
    ktr_bitmap_ptr source;
    ktr_bitmap_ptr colour_sheet;
    uint8_t colour = 0;
    int cell_w = 0;
    int cell_h = 0;
};

ktr_font_t s_text;
ktr_font_t s_heading;

void rebuild_color_sheet(ktr_font_t* f, uint8_t colour) {
    if (!f->source || !f->colour_sheet) return;
    ALLEGRO_LOCKED_REGION* src =
        al_lock_bitmap(f->source.get(), ALLEGRO_PIXEL_FORMAT_SINGLE_CHANNEL_8, ALLEGRO_LOCK_READONLY);
    if (!src) return;
    ALLEGRO_LOCKED_REGION* dst =
        al_lock_bitmap(f->colour_sheet.get(), ALLEGRO_PIXEL_FORMAT_SINGLE_CHANNEL_8, ALLEGRO_LOCK_WRITEONLY);
    if (!dst) {
        al_unlock_bitmap(f->source.get());
        return;
    }
    const int w = al_get_bitmap_width(f->source.get()), h = al_get_bitmap_height(f->source.get());
    for (int y = 0; y < h; ++y) {
        const auto* s = static_cast<const uint8_t*>(src->data) + static_cast<ptrdiff_t>(y) * src->pitch;
        auto* d = static_cast<uint8_t*>(dst->data) + static_cast<ptrdiff_t>(y) * dst->pitch;
        for (int x = 0; x < w; ++x) d[x] = s[x] ? colour : 0;
    }
    al_unlock_bitmap(f->colour_sheet.get());
    al_unlock_bitmap(f->source.get());
    f->colour = colour;
}

int load(ktr_font_t* f, const char* path, int cell) {
    if (f->source) return 0;
    if (!path) return -1;
    f->source = ktr_bitmap_load_indexed(path);
    if (!f->source) {
        std::fprintf(stderr, "[font] failed to load %s\n", path);
        return -1;
    }
    f->colour_sheet = ktr_bitmap_create(al_get_bitmap_width(f->source.get()), al_get_bitmap_height(f->source.get()),
                                        ALLEGRO_PIXEL_FORMAT_SINGLE_CHANNEL_8, ALLEGRO_MEMORY_BITMAP);
    if (!f->colour_sheet) {
        f->source.reset();
        return -1;
    }
    f->cell_w = f->cell_h = cell;
    f->colour = 0;
    rebuild_color_sheet(f, 2);
    return 0;
}

int draw_line(ktr_font_t* f, int x, int y, const char* text, uint8_t colour) {
    if (!text || !f->colour_sheet) return 0;
    if (colour != f->colour) rebuild_color_sheet(f, colour);
    int pen = x;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        int col = 15, row = 1;  // '?'
        if (*p >= 32 && *p <= 126) {
            col = *p % 16;
            row = (*p - 32) / 16;
        }
        ktr_render_blit_indexed_rect_masked(f->colour_sheet.get(), col * f->cell_w, row * f->cell_h, f->cell_w,
                                            f->cell_h, pen, y, 0);
        pen += f->cell_w;
    }
    return pen - x;
}

struct WrapContext {
    int x, y, line_height;
    uint8_t colour, shadow;
};

void wrap_render_line(const char* line, int length, int index, void* user) {
    const auto* c = static_cast<const WrapContext*>(user);
    std::array<char, 128> buf;
    const int n = std::min(length, 127);
    std::memcpy(buf.data(), line, static_cast<size_t>(n));
    buf[static_cast<size_t>(n)] = '\0';
    if (!s_text.source) return;
    const int y = c->y + index * c->line_height;
    draw_line(&s_text, c->x + 1, y + 1, buf.data(), c->shadow);
    draw_line(&s_text, c->x, y, buf.data(), c->colour);
}

}  // namespace

int ktr_ui_font_init(const char* path) { return load(&s_text, path, 8); }
int ktr_ui_font_init_heading(const char* path) { return load(&s_heading, path, 16); }

void ktr_ui_font_shutdown() {
    s_text.colour_sheet.reset();
    s_text.source.reset();
}

void ktr_ui_font_shutdown_heading() {
    s_heading.colour_sheet.reset();
    s_heading.source.reset();
}

int ktr_ui_text(int x, int y, const char* text, uint8_t colour) { return draw_line(&s_text, x, y, text, colour); }

int ktr_ui_text_h(int x, int y, const char* text, uint8_t colour) {
    if (!s_heading.source) return 0;
    return draw_line(&s_heading, x, y, text, colour);
}

int ktr_ui_text_shadowed(int x, int y, const char* text, uint8_t colour, uint8_t shadow_colour) {
    draw_line(&s_text, x + 1, y + 1, text, shadow_colour);
    return draw_line(&s_text, x, y, text, colour);
}

int ktr_ui_text_wrapped(int x, int y, int width_px, const char* text, uint8_t colour, uint8_t shadow_colour,
                        int draw) {
    if (!text || width_px < 8) return 0;
    if (!draw) return ktr_text_wrap_count_lines(text, width_px / 8) * ktr_ui_font_line_height();
    const int columns = width_px >= 1032 ? 128 : width_px / 8;
    std::array<char, 264> line;
    WrapContext ctx{x, y, ktr_ui_font_line_height(), colour, shadow_colour};
    return ktr_text_wrap_walk(text, columns, line.data(), wrap_render_line, &ctx) * ktr_ui_font_line_height();
}
