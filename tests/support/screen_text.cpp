/*
 * Reads 8 x 8 font text back out of an indexed picture by comparing each cell, pixel for pixel,
 * with a glyph sheet. cell_is is the single test everything rests on: a cell matches when the
 * pixels equal to the text colour are exactly the glyph's ink. read_text, find_text and all_text
 * only differ in where they place cells: at a fixed spot, at every pixel offset, or in runs found
 * by scanning.
 */
#include "screen_text.h"

namespace ktr_test {

namespace {

constexpr int kCell = 8;

// No bounds check here; every caller first makes sure the whole cell lies inside the picture.
uint8_t pixel(const Picture& p, int x, int y) {
    return (*p.pixels)[static_cast<size_t>(y) * static_cast<size_t>(p.w) + static_cast<size_t>(x)];
}

// The sheet holds glyphs from ' ' onwards, 16 cells per row: 'A' (65) gives code 33, so column 1
// and row 2, read at (8 + x, 16 + y). A glyph that falls beyond the sheet counts as having no ink.
bool ink(const Glyphs& g, char c, int x, int y) {
    const int code = static_cast<unsigned char>(c) - 32;
    const int gx = (code % 16) * kCell + x, gy = (code / 16) * kCell + y;
    if (gx >= g.w || gy >= g.h) return false;
    return g.sheet[static_cast<size_t>(gy) * static_cast<size_t>(g.w) + static_cast<size_t>(gx)] != 0;
}

bool cell_is(const Picture& p, const Glyphs& g, char c, int x, int y, uint8_t colour) {
    // A cell that sticks out past any edge never matches, so pixel() stays inside the picture.
    if (x < 0 || y < 0 || x + kCell > p.w || y + kCell > p.h) return false;
    for (int dy = 0; dy < kCell; ++dy)
        for (int dx = 0; dx < kCell; ++dx)
            if ((pixel(p, x + dx, y + dy) == colour) != ink(g, c, dx, dy)) return false;
    return true;
}

char cell_char(const Picture& p, const Glyphs& g, int x, int y, uint8_t colour) {
    // Letters before the blank: a cell with no ink reads as a space.
    for (char c = '!'; c <= '~'; ++c)
        if (cell_is(p, g, c, x, y, colour)) return c;
    // '\0' means nothing matched, which is different from a blank cell.
    return cell_is(p, g, ' ', x, y, colour) ? ' ' : '\0';
}

}  // namespace

std::string read_text(const Picture& picture, const Glyphs& glyphs, int x, int y, int count, uint8_t colour) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        // Cells sit side by side with no gap, 8 pixels apart.
        const char c = cell_char(picture, glyphs, x + i * kCell, y, colour);
        out.push_back(c ? c : '~');
    }
    return out;
}

bool find_text(const Picture& picture, const Glyphs& glyphs, std::string_view text, uint8_t colour, int* out_x,
               int* out_y) {
    if (text.empty()) return false;
    // The scan runs top to bottom and then left to right over every pixel offset, and the first
    // match wins.
    for (int y = 0; y + kCell <= picture.h; ++y) {
        for (int x = 0; x + kCell * static_cast<int>(text.size()) <= picture.w; ++x) {
            bool match = true;
            for (size_t i = 0; i < text.size() && match; ++i)
                match = cell_is(picture, glyphs, text[i], x + static_cast<int>(i) * kCell, y, colour);
            if (match) {
                if (out_x) *out_x = x;
                if (out_y) *out_y = y;
                return true;
            }
        }
    }
    return false;
}

std::vector<std::string> all_text(const Picture& picture, const Glyphs& glyphs, uint8_t colour) {
    std::vector<std::string> lines;
    // Marks the column of each cell already read in all 8 of its rows, so the rows below a run's
    // top do not start the same run again.
    std::vector<uint8_t> used(static_cast<size_t>(picture.w) * static_cast<size_t>(picture.h), 0);
    for (int y = 0; y + kCell <= picture.h; ++y) {
        for (int x = 0; x + kCell <= picture.w; ++x) {
            if (used[static_cast<size_t>(y) * static_cast<size_t>(picture.w) + static_cast<size_t>(x)]) continue;
            const char first = cell_char(picture, glyphs, x, y, colour);
            if (!first || first == ' ') continue;
            std::string line;
            int blanks = 0;
            // Two blanks in a row end a run: "HP  10" reads as "HP", and the scan later starts a
            // separate run "10".
            for (int cx = x; cx + kCell <= picture.w && blanks < 2; cx += kCell) {
                const char c = cell_char(picture, glyphs, cx, y, colour);
                if (!c) break;
                blanks = c == ' ' ? blanks + 1 : 0;
                line.push_back(c);
                for (int dy = 0; dy < kCell; ++dy)
                    used[static_cast<size_t>(y + dy) * static_cast<size_t>(picture.w) + static_cast<size_t>(cx)] = 1;
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            lines.push_back(line);
        }
    }
    return lines;
}

}  // namespace ktr_test
