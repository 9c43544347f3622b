// An indexed image in plain memory: one byte per pixel, each a palette index,
// rows packed without padding. The framebuffer, the tile and sprite sheets and
// the font sheets are all images; only the loader and the presenters meet
// Allegro.
#pragma once

#include <cstdint>
#include <vector>

struct ktr_image_t {
    int w = 0;
    int h = 0;
    std::vector<uint8_t> pixels;  // w * h indices, row by row
};

// A w x h image filled with `index`; an empty image for a size below 1.
ktr_image_t ktr_image_make(int w, int h, uint8_t index);
bool ktr_image_empty(const ktr_image_t* image);
// The index at (x, y), or 0 outside the image.
uint8_t ktr_image_at(const ktr_image_t* image, int x, int y);
// Loads an 8-bit indexed PNG keeping its indices. 0, or -1 (out emptied) when
// the file cannot be read or is not an indexed image.
int ktr_image_load_indexed(const char* path, ktr_image_t* out);
