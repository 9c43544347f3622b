/*
 * Makes, tests and reads indexed images; an image counts as empty when either side is below 1 or
 * the pixel vector is shorter than w * h, so the reads here and the blits never index past the
 * buffer.
 */
#include "render/image.h"

#include <cstddef>

ktr_image_t ktr_image_make(int w, int h, uint8_t index) {
    ktr_image_t image;
    if (w < 1 || h < 1) return image;
    image.w = w;
    image.h = h;
    image.pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), index);
    return image;
}

bool ktr_image_empty(const ktr_image_t* image) {
    return !image || image->w < 1 || image->h < 1 ||
           image->pixels.size() < static_cast<size_t>(image->w) * static_cast<size_t>(image->h);
}

uint8_t ktr_image_at(const ktr_image_t* image, int x, int y) {
    if (ktr_image_empty(image) || x < 0 || y < 0 || x >= image->w || y >= image->h) return 0;
    return image->pixels[static_cast<size_t>(y) * static_cast<size_t>(image->w) + static_cast<size_t>(x)];
}
