// The one place images come from disk: Allegro decodes the PNG keeping its
// palette indices, and the bytes move into a plain image at once.
#include <allegro5/allegro.h>

#include <cstring>

#include "render/bitmap.h"
#include "render/image.h"

int ktr_image_load_indexed(const char* path, ktr_image_t* out) {
    if (!out) return -1;
    *out = ktr_image_t{};
    if (!path || path[0] == '\0') return -1;
    ktr_bitmap_ptr bmp;
    {
        const int saved_format = al_get_new_bitmap_format();
        const int saved_flags = al_get_new_bitmap_flags();
        // An 8-bit memory bitmap loaded with ALLEGRO_KEEP_INDEX holds palette indices rather than
        // colours; the previous settings are put back right after loading.
        al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_SINGLE_CHANNEL_8);
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        bmp.reset(al_load_bitmap_flags(path, ALLEGRO_KEEP_INDEX));
        al_set_new_bitmap_format(saved_format);
        al_set_new_bitmap_flags(saved_flags);
    }
    if (!bmp) return -1;
    const int w = al_get_bitmap_width(bmp.get()), h = al_get_bitmap_height(bmp.get());
    if (w < 1 || h < 1) return -1;
    // Locking in the same single-channel format exposes the raw indices; rows are copied one by
    // one because pitch can differ from the width.
    ALLEGRO_LOCKED_REGION* lr =
        al_lock_bitmap(bmp.get(), ALLEGRO_PIXEL_FORMAT_SINGLE_CHANNEL_8, ALLEGRO_LOCK_READONLY);
    if (!lr) return -1;
    ktr_image_t image = ktr_image_make(w, h, 0);
    for (int y = 0; y < h; ++y)
        std::memcpy(image.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(w),
                    static_cast<const uint8_t*>(lr->data) + static_cast<ptrdiff_t>(y) * lr->pitch,
                    static_cast<size_t>(w));
    // Unlocked before bmp destroys the bitmap at scope exit.
    al_unlock_bitmap(bmp.get());
    *out = std::move(image);
    return 0;
}
