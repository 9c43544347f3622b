// Reading text back out of an indexed picture: each 8 x 8 cell is matched
// against the font's glyphs (ink exactly in the text's colour, no other pixel
// of that colour), so a test can check what the player reads rather than
// what a module meant to draw.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ktr_test {

struct Glyphs {
    std::vector<uint8_t> sheet;  // the 8 x 8 font sheet's indices, 16 cells a row from ' '
    int w = 0;
    int h = 0;
};

struct Picture {
    const std::vector<uint8_t>* pixels;
    int w;
    int h;
};

// The characters drawn at (x, y) in `colour`, `count` cells long; a cell
// that matches no glyph reads as '~'.
std::string read_text(const Picture& picture, const Glyphs& glyphs, int x, int y, int count, uint8_t colour);
// Whether `text` is drawn anywhere in `colour`; out_x/out_y get its place.
bool find_text(const Picture& picture, const Glyphs& glyphs, std::string_view text, uint8_t colour,
               int* out_x = nullptr, int* out_y = nullptr);
// Every run of text in `colour`, top to bottom, for messages when a check fails.
std::vector<std::string> all_text(const Picture& picture, const Glyphs& glyphs, uint8_t colour);

}  // namespace ktr_test
