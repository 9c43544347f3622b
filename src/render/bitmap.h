// Owned Allegro bitmaps, for the presenters' video textures and the loader.
// The game's own images are plain memory (render/image.h).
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