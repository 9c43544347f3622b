// The indexed framebuffer: the 480 x 270 picture every screen draws into, as
// palette indices in plain memory. Colour exists only when the frame is
// presented (render.h). The four primitives below are the only code that
// writes framebuffer memory; everything clips against the picture's edges.
#pragma once

#include <cstdint>

#include "render/framebuffer_size.h"
#include "render/image.h"

void ktr_render_clear(uint8_t index);
void ktr_render_fill_rect(int x, int y, int w, int h, uint8_t index);
// Copies the w x h rectangle at (sx, sy) of src to (dx, dy).
void ktr_render_blit_indexed_rect(const ktr_image_t* src, int sx, int sy, int w, int h, int dx, int dy);
// The same, leaving the framebuffer alone wherever the source holds `key`.
void ktr_render_blit_indexed_rect_masked(const ktr_image_t* src, int sx, int sy, int w, int h, int dx, int dy,
                                         uint8_t key);
// The picture itself, KTR_INTERNAL_W x KTR_INTERNAL_H indices.
const ktr_image_t* ktr_render_framebuffer();
