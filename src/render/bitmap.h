// Owned Allegro bitmaps and the loader of indexed assets. Every image the game
// draws is an 8-bit indexed PNG kept as a single-channel memory bitmap whose
// bytes are palette indices.
#pragma once

#include <allegro5/allegro.h>

#include <memory>

struct ktr_bitmap_deleter {
    void operator()(ALLEGRO_BITMAP* bitmap) const {
        if (bitmap) al_destroy_bitmap(bitmap);
    }
};
using ktr_bitmap_ptr = std::unique_ptr<ALLEGRO_BITMAP, ktr_bitmap_deleter>;

// Creates a bitmap with the given format and flags, leaving Allegro's
// new-bitmap settings as they were.
ktr_bitmap_ptr ktr_bitmap_create(int w, int h, int format, int flags);
// Loads an indexed PNG as a single-channel memory bitmap (ALLEGRO_KEEP_INDEX),
// leaving Allegro's new-bitmap settings as they were. Null on failure.
ktr_bitmap_ptr ktr_bitmap_load_indexed(const char* path);
