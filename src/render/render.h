// The indexed framebuffer and its two presenters. Everything the game shows is
// drawn as palette indices into one 480 x 270 byte buffer; colour exists only
// when the frame is presented, through the GLSL palette-lookup shader or the
// software converter. The four primitives below are the only code that writes
// framebuffer memory.
#pragma once

#include <allegro5/allegro.h>

#include <cstdint>

#include "render/framebuffer_size.h"
#include "render/palette.h"

enum ktr_render_mode_t {
    KTR_RENDER_MODE_NONE = -1,
    KTR_RENDER_MODE_SHADER = 0,
    KTR_RENDER_MODE_SOFTWARE = 1,
};

// 0 or -1. A non-zero force_software skips the shader presenter.
int ktr_render_init(ALLEGRO_DISPLAY* display, int force_software);
void ktr_render_shutdown();
int ktr_render_active_mode();

void ktr_render_set_palette(const ktr_palette_t* palette);
void ktr_render_begin_frame();
void ktr_render_clear(uint8_t index);
void ktr_render_fill_rect(int x, int y, int w, int h, uint8_t index);
void ktr_render_blit_indexed_rect(ALLEGRO_BITMAP* src, int sx, int sy, int w, int h, int dx, int dy);
void ktr_render_blit_indexed_rect_masked(ALLEGRO_BITMAP* src, int sx, int sy, int w, int h, int dx, int dy,
                                         uint8_t key);

// Draws the frame into the display's back buffer through the active presenter
// (without flipping); ktr_render_present does this and then flips.
void ktr_render_compose(ALLEGRO_DISPLAY* display);
void ktr_render_present(ALLEGRO_DISPLAY* display);

// The framebuffer itself (not owned by the caller), for tests and screenshots.
ALLEGRO_BITMAP* ktr_render_framebuffer();
// Number of palette uploads to the lookup texture since init.
unsigned ktr_render_lut_upload_count();
