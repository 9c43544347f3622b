/*
 * Pixel operations on indexed Images. They draw through Image::set and read through Image::at,
 * which ignore writes outside the picture and return 0 there, so each routine clips without its
 * own bounds checks. Fill and frame paint in place, and the blit pair copies with an optional
 * transparent index. Crop, mirror and scale2x return new images.
 */
#include "image.h"

namespace assetgen {

void image_fill(Image* dst, int x, int y, int w, int h, uint8_t index) {
    for (int yy = y; yy < y + h; ++yy)
        for (int xx = x; xx < x + w; ++xx) dst->set(xx, yy, index);
}

void image_frame(Image* dst, int x, int y, int w, int h, uint8_t index) {
    // Zero or negative sizes draw nothing; a width or height of 1 makes opposite edges the same
    // line, which is simply painted twice.
    if (w < 1 || h < 1) return;
    image_fill(dst, x, y, w, 1, index);
    image_fill(dst, x, y + h - 1, w, 1, index);
    image_fill(dst, x, y, 1, h, index);
    image_fill(dst, x + w - 1, y, 1, h, index);
}

void image_blit_rect(Image* dst, const Image& src, int sx, int sy, int w, int h, int dx, int dy, int key) {
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Skipping source pixels outside src leaves the destination as it was, instead of
            // writing the 0 that at() would return.
            if (!src.inside(sx + x, sy + y)) continue;
            const uint8_t v = src.at(sx + x, sy + y);
            // A key of -1 turns transparency off, and since v is 0..255 a key above 255 never
            // matches either.
            if (key >= 0 && v == key) continue;
            dst->set(dx + x, dy + y, v);
        }
    }
}

void image_blit(Image* dst, const Image& src, int x, int y, int key) {
    image_blit_rect(dst, src, 0, 0, src.w, src.h, x, y, key);
}

Image image_crop(const Image& src, int x, int y, int w, int h) {
    Image out(w, h);
    // Parts of the rectangle outside src are skipped by the blit and keep the 0 fill of out.
    image_blit_rect(&out, src, x, y, w, h, 0, 0);
    return out;
}

Image image_mirror_x(const Image& src) {
    Image out(src.w, src.h);
    for (int y = 0; y < src.h; ++y)
        for (int x = 0; x < src.w; ++x) out.set(src.w - 1 - x, y, src.at(x, y));
    return out;
}

void image_remap(Image* img, std::span<const uint8_t, 256> map) {
    // The span has exactly 256 entries, one per uint8_t value, so any index is a valid position in
    // map.
    for (uint8_t& v : img->px) v = map[v];
}

Image image_scale2x(const Image& src) {
    Image out(src.w * 2, src.h * 2);
    auto at = [&](int x, int y) {
        // Neighbours beyond the border repeat the edge pixel, so border pixels compare against
        // themselves.
        x = x < 0 ? 0 : (x >= src.w ? src.w - 1 : x);
        y = y < 0 ? 0 : (y >= src.h ? src.h - 1 : y);
        return src.at(x, y);
    };
    for (int y = 0; y < src.h; ++y) {
        for (int x = 0; x < src.w; ++x) {
            const uint8_t b = at(x, y - 1), d = at(x - 1, y), e = at(x, y), f = at(x + 1, y), h = at(x, y + 1);
            uint8_t e0 = e, e1 = e, e2 = e, e3 = e;
            // Scale2x: with b, d, f and h the pixels above, left, right and below, the corners
            // change only when b differs from h and d differs from f. For example, if b == d == A
            // and e == B, the top-left quarter becomes A, which rounds the diagonal step.
            if (b != h && d != f) {
                e0 = d == b ? d : e;
                e1 = b == f ? f : e;
                e2 = d == h ? d : e;
                e3 = h == f ? f : e;
            }
            out.set(2 * x, 2 * y, e0);
            out.set(2 * x + 1, 2 * y, e1);
            out.set(2 * x, 2 * y + 1, e2);
            out.set(2 * x + 1, 2 * y + 1, e3);
        }
    }
    return out;
}

}  // namespace assetgen
