/*
 * Owns the single indexed framebuffer and the clipped writes into it. Every rectangle is clipped
 * in 64-bit arithmetic against both the picture and, for copies, the source image before any row
 * is touched, so the per-row code indexes memory without checks.
 */
#include "render/framebuffer.h"

#include <algorithm>
#include <cstring>

namespace {

// Built during static initialisation, filled with index 0.
ktr_image_t s_fb = ktr_image_make(KTR_INTERNAL_W, KTR_INTERNAL_H, 0);

// No bounds check; each caller passes only rows it has already clipped.
uint8_t* fb_row(int y) { return s_fb.pixels.data() + static_cast<size_t>(y) * KTR_INTERNAL_W; }

void blit(const ktr_image_t* src, int sx, int sy, int w, int h, int dx, int dy, bool masked, uint8_t key) {
    if (w <= 0 || h <= 0 || ktr_image_empty(src)) return;
    if (sx >= src->w || sy >= src->h) return;
    // 64-bit arithmetic: offsets near INT_MAX must clip, not overflow.
    using i64 = long long;
    // left is how many leading columns to skip because the destination or the source starts left
    // of 0; dx = -5, sx = 0, w = 20 skips 5 and copies 15 columns to x 0.
    const i64 left = std::max<i64>(dx < 0 ? -static_cast<i64>(dx) : 0, sx < 0 ? -static_cast<i64>(sx) : 0);
    const i64 top = std::max<i64>(dy < 0 ? -static_cast<i64>(dy) : 0, sy < 0 ? -static_cast<i64>(sy) : 0);
    // right is the overhang past the framebuffer's or the source's right edge, whichever is
    // larger.
    const i64 right = std::max<i64>(std::max<i64>(static_cast<i64>(dx) + w - KTR_INTERNAL_W, 0),
                                    std::max<i64>(static_cast<i64>(sx) + w - src->w, 0));
    const i64 bottom = std::max<i64>(std::max<i64>(static_cast<i64>(dy) + h - KTR_INTERNAL_H, 0),
                                     std::max<i64>(static_cast<i64>(sy) + h - src->h, 0));
    const i64 cw = w - left - right;
    const i64 ch = h - top - bottom;
    if (cw <= 0 || ch <= 0) return;
    for (i64 row = 0; row < ch; ++row) {
        const uint8_t* in = src->pixels.data() + static_cast<size_t>(sy + top + row) * static_cast<size_t>(src->w) +
                            static_cast<size_t>(sx + left);
        uint8_t* out = fb_row(static_cast<int>(dy + top + row)) + (dx + left);
        if (!masked) {
            std::memcpy(out, in, static_cast<size_t>(cw));
        } else {
            for (i64 i = 0; i < cw; ++i)
                if (in[i] != key) out[i] = in[i];
        }
    }
}

}  // namespace

void ktr_render_clear(uint8_t index) { std::fill(s_fb.pixels.begin(), s_fb.pixels.end(), index); }

void ktr_render_fill_rect(int x, int y, int w, int h, uint8_t index) {
    if (w < 1 || h < 1) return;
    // Widen to 64 bits so that x + w cannot overflow for absurd sizes.
    const long long x0 = std::max(x, 0);
    const long long y0 = std::max(y, 0);
    // x = 470, w = 20 gives x1 = 480, ten columns.
    const long long x1 = std::min<long long>(static_cast<long long>(x) + w, KTR_INTERNAL_W);
    const long long y1 = std::min<long long>(static_cast<long long>(y) + h, KTR_INTERNAL_H);
    if (x1 - x0 < 1 || y1 - y0 < 1) return;
    for (long long row = y0; row < y1; ++row)
        std::memset(fb_row(static_cast<int>(row)) + x0, index, static_cast<size_t>(x1 - x0));
}

void ktr_render_blit_indexed_rect(const ktr_image_t* src, int sx, int sy, int w, int h, int dx, int dy) {
    blit(src, sx, sy, w, h, dx, dy, false, 0);
}

void ktr_render_blit_indexed_rect_masked(const ktr_image_t* src, int sx, int sy, int w, int h, int dx, int dy,
                                         uint8_t key) {
    blit(src, sx, sy, w, h, dx, dy, true, key);
}

const ktr_image_t* ktr_render_framebuffer() { return &s_fb; }
