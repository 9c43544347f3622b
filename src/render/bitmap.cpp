/*
 * Creates Allegro bitmaps with a chosen format and flags while leaving Allegro's new-bitmap
 * settings as they were. A scoped guard swaps the settings in for the single al_create_bitmap call
 * and restores them on scope exit; a failed creation yields an empty ktr_bitmap_ptr.
 */
#include "render/bitmap.h"

namespace {

// Saves Allegro's new-bitmap format and flags and puts them back on scope exit.
class NewBitmapSettings {
public:
    NewBitmapSettings(int format, int flags)
        : saved_format_(al_get_new_bitmap_format()), saved_flags_(al_get_new_bitmap_flags()) {
        al_set_new_bitmap_format(format);
        al_set_new_bitmap_flags(flags);
    }
    ~NewBitmapSettings() {
        al_set_new_bitmap_format(saved_format_);
        al_set_new_bitmap_flags(saved_flags_);
    }
    NewBitmapSettings(const NewBitmapSettings&) = delete;
    NewBitmapSettings& operator=(const NewBitmapSettings&) = delete;

private:
    int saved_format_;
    int saved_flags_;
};

}  // namespace

ktr_bitmap_ptr ktr_bitmap_create(int w, int h, int format, int flags) {
    NewBitmapSettings settings(format, flags);
    return ktr_bitmap_ptr(al_create_bitmap(w, h));
}
