// Indexed pictures in memory: a width, a height and one palette index per
// pixel. Every compiled image of the asset tree is built as one of these and
// written by the PNG writer.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace assetgen {

struct Image {
    int w = 0;
    int h = 0;
    std::vector<uint8_t> px;  // row-major, w * h palette indices

    Image() = default;
    Image(int width, int height, uint8_t fill = 0)
        : w(width), h(height), px(static_cast<size_t>(width) * height, fill) {}

    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h; }
    uint8_t at(int x, int y) const { return inside(x, y) ? px[static_cast<size_t>(y) * w + x] : 0; }
    void set(int x, int y, uint8_t index) {
        if (inside(x, y)) px[static_cast<size_t>(y) * w + x] = index;
    }
};

// Fills a rectangle (clipped).
void image_fill(Image* dst, int x, int y, int w, int h, uint8_t index);
// One-pixel rectangle outline (clipped).
void image_frame(Image* dst, int x, int y, int w, int h, uint8_t index);
// Copies `src` to (x, y); pixels equal to `key` are skipped unless key < 0.
void image_blit(Image* dst, const Image& src, int x, int y, int key = -1);
// Copies the rectangle (sx, sy, w, h) of `src` to (dx, dy), same key rule.
void image_blit_rect(Image* dst, const Image& src, int sx, int sy, int w, int h, int dx, int dy, int key = -1);
// The sub-image (x, y, w, h); pixels outside `src` are 0.
Image image_crop(const Image& src, int x, int y, int w, int h);
Image image_mirror_x(const Image& src);
// Replaces every index i by map[i].
void image_remap(Image* img, std::span<const uint8_t, 256> map);
// Doubles the size with the Scale2x rule (keeps one-colour shapes crisp and
// rounds their diagonals).
Image image_scale2x(const Image& src);

}  // namespace assetgen
