// Text read back from a screenshot of the running game: the internal
// picture's pixels of one palette colour (as the master palette shows it),
// matched cell by cell against the font's glyphs. Needs what drawn_text.h
// and screens.h need.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "drawn_text.h"
#include "screens.h"

namespace ktr_test {

// The 480 x 270 picture with `index` where the screenshot shows that colour
// and 0 elsewhere; empty when the screenshot is too small.
inline std::vector<uint8_t> colour_mask(const Image& img, int scale, uint8_t index) {
    std::vector<uint8_t> mask;
    if (img.width < 480 * scale || img.height < 270 * scale) return mask;
    mask.assign(480u * 270u, 0);
    const Rgba want = palette_colour(index);
    for (int y = 0; y < 270; ++y)
        for (int x = 0; x < 480; ++x)
            if (internal_at(img, scale, x, y) == want)
                mask[static_cast<size_t>(y) * 480 + static_cast<size_t>(x)] = index;
    return mask;
}

inline bool screen_shows_text(const Image& img, std::string_view text, uint8_t index, int scale = 2,
                              int* out_x = nullptr, int* out_y = nullptr) {
    const std::vector<uint8_t> mask = colour_mask(img, scale, index);
    if (mask.empty()) return false;
    return find_text({&mask, 480, 270}, ui_glyphs(), text, index, out_x, out_y);
}

// Every line drawn in `index`, for messages when a check fails.
inline std::string screen_lines(const Image& img, uint8_t index, int scale = 2) {
    const std::vector<uint8_t> mask = colour_mask(img, scale, index);
    std::string out;
    if (mask.empty()) return out;
    for (const std::string& line : all_text({&mask, 480, 270}, ui_glyphs(), index)) out += "[" + line + "] ";
    return out;
}

}  // namespace ktr_test
