/*
 * Compiles glyph-grid sources into font sheets. parse_font walks the lines once: 'cell' allocates
 * the sheet, 'origin' offsets rows inside each cell, 'glyph' selects a character, and rows of '.'
 * and 'X' paint ink into that character's cell. 'derive' and 'bold' are only recorded during the
 * walk and applied after it. A derived font parses its base recursively, doubles it with scale2x
 * and replaces the sheet, and bold thickening then runs over whichever sheet resulted.
 * compile_fonts applies this to the two fixed sources and writes each under ui/.
 */
#include "fonts.h"

#include <array>

#include "art.h"
#include "diag.h"
#include "png_io.h"

namespace assetgen {

namespace {

// "A" -> 'A'; "0x23" -> '#'. -1 when the word names no printable character.
int glyph_code(const std::string& w) {
    // A one-character word stands for itself. The check against 32..126 is left to the caller.
    if (w.size() == 1) return static_cast<uint8_t>(w[0]);
    if (w.size() == 4 && w[0] == '0' && w[1] == 'x') {
        // For example, "0x7e" gives 126.
        const int v = static_cast<int>(std::strtol(w.c_str() + 2, nullptr, 16));
        return v;
    }
    return -1;
}

// 'A' (65) is at index 33, column 1 and row 2, so in an 8x8 cell its origin is (8, 16).
void cell_origin(int code, int cell_w, int cell_h, int* x, int* y) {
    *x = ((code - kFontFirstChar) % kFontColumns) * cell_w;
    *y = ((code - kFontFirstChar) / kFontColumns) * cell_h;
}

}  // namespace

bool parse_font(const TextSource& src, const std::string& dir, Image* sheet) {
    const int errors_before = error_count();
    int cell_w = 0, cell_h = 0, ox = 0, oy = 0, bold = 0;
    std::string derive_from;
    int derive_line = 0;
    // Holds the line number where each code was drawn, or 0 if it has not been drawn yet. Entry 0,
    // which no glyph can use, marks that a stray row was already reported.
    std::array<int, 128> defined_at{};
    int code = -1, row = 0;
    for (const SourceLine& l : src.lines) {
        const auto& w = l.words;
        if (w[0] == "cell") {
            // A later 'cell' line allocates a fresh sheet and drops anything drawn before it.
            if (w.size() != 2 || !parse_size(w[1], &cell_w, &cell_h) || cell_w > 64 || cell_h > 64) {
                error_at(src.path, l.number, "expected 'cell <width>x<height>' (at most 64x64)");
                continue;
            }
            *sheet = Image(cell_w * kFontColumns, cell_h * kFontRows);
        } else if (w[0] == "origin") {
            if (w.size() != 3 || !parse_number(w[1], 0, 63, &ox) || !parse_number(w[2], 0, 63, &oy))
                error_at(src.path, l.number, "expected 'origin <x> <y>'");
        } else if (w[0] == "bold") {
            if (w.size() != 2 || !parse_number(w[1], 0, 4, &bold))
                error_at(src.path, l.number, "expected 'bold <pixels 0..4>'");
        } else if (w[0] == "derive") {
            if (w.size() != 3 || w[2] != "scale2x") {
                error_at(src.path, l.number, "expected 'derive <font file> scale2x'");
                continue;
            }
            derive_from = w[1];
            derive_line = l.number;
        } else if (w[0] == "glyph") {
            // Without a cell size no glyph can be placed, so parsing stops here instead of
            // reporting every row.
            if (cell_w == 0) {
                error_at(src.path, l.number, "'cell <width>x<height>' must come before the first glyph");
                return false;
            }
            code = w.size() == 2 ? glyph_code(w[1]) : -1;
            row = 0;
            if (code < kFontFirstChar || code > kFontLastChar) {
                error_at(src.path, l.number, "expected 'glyph <character>' or 'glyph 0x<hex code>' of 0x20..0x7e");
                code = -1;
                continue;
            }
            // A repeated glyph keeps its first drawing. Setting code to -1 sends the rows that
            // follow to the stray-row branch.
            if (defined_at[code] != 0) {
                error_at(src.path, l.number, "glyph '%c' is already drawn at line %d", code, defined_at[code]);
                code = -1;
                continue;
            }
            defined_at[code] = l.number;
        } else if (w.size() == 1 && w[0].find_first_not_of(".X") == std::string::npos) {
            if (code < 0) {
                if (defined_at[0] == 0) error_at(src.path, l.number, "glyph row outside a glyph");
                defined_at[0] = l.number;  // report once
                continue;
            }
            // With an 8x8 cell and origin 1,0, a 7-wide row fits (1+7 = 8), but a glyph's ninth
            // row does not (0+8 >= 8).
            if (oy + row >= cell_h || ox + static_cast<int>(w[0].size()) > cell_w) {
                error_at(src.path, l.number, "glyph row does not fit the %dx%d cell at origin %d,%d", cell_w, cell_h,
                         ox, oy);
                continue;
            }
            int cx = 0, cy = 0;
            cell_origin(code, cell_w, cell_h, &cx, &cy);
            for (size_t x = 0; x < w[0].size(); ++x)
                if (w[0][x] == 'X') sheet->set(cx + ox + static_cast<int>(x), cy + oy + row, kFontInk);
            ++row;
        } else {
            error_at(src.path, l.number, "expected 'cell', 'origin', 'derive', 'bold', 'glyph' or a row of '.' and 'X'");
        }
    }
    if (cell_w == 0) {
        error_at(src.path, src.lines.empty() ? 1 : src.lines.front().number, "missing 'cell <width>x<height>'");
        return false;
    }
    // derive replaces the whole sheet, so any glyphs drawn in this file are overwritten by the
    // doubled base.
    if (!derive_from.empty()) {
        TextSource base_src;
        Image base;
        // Doubling starts from the thin strokes: the base's own weight is not
        // inherited, this font's `bold` applies after doubling.
        const bool read = read_text_source(dir + "/" + derive_from, &base_src);
        std::erase_if(base_src.lines, [](const SourceLine& sl) { return sl.words[0] == "bold"; });
        // The recursive parse uses the same error counter, so any error inside the base also fails
        // this font.
        if (!read || !parse_font(base_src, dir, &base)) {
            error_at(src.path, derive_line, "cannot derive from '%s'", derive_from.c_str());
            return false;
        }
        // An 8x8-cell base is 128x48 and doubles to 256x96, which only a 16x16 cell here matches.
        if (base.w * 2 != sheet->w || base.h * 2 != sheet->h) {
            error_at(src.path, derive_line, "'%s' doubled is %dx%d, this sheet is %dx%d", derive_from.c_str(),
                     base.w * 2, base.h * 2, sheet->w, sheet->h);
            return false;
        }
        *sheet = image_scale2x(base);
        // Every glyph counts as drawn, which skips the missing-glyph check below.
        for (int c = kFontFirstChar; c <= kFontLastChar; ++c) defined_at[c] = derive_line;
    } else {
        const int last = src.lines.empty() ? 1 : src.lines.back().number;
        for (int c = kFontFirstChar; c <= kFontLastChar; ++c)
            if (defined_at[c] == 0) error_at(src.path, last, "glyph '%c' (0x%02x) is not drawn", c, c);
    }
    if (bold > 0) {
        // Thicken each glyph to the right, staying inside its own cell and
        // never closing a gap of the thin glyph (so M, W and m keep their
        // counters).
        const Image thin = *sheet;
        // Reading from the thin copy keeps the thickening from growing out of its own new pixels.
        for (int y = 0; y < sheet->h; ++y)
            for (int x = 0; x < sheet->w; ++x) {
                // gap is true when the pixel to the right in the same cell is inked, because
                // filling then would join two strokes. With bold 1, the third pixel of '.X.X'
                // stays blank, while in '.X..' it becomes ink.
                const bool gap = (x % cell_w) + 1 < cell_w && thin.at(x + 1, y) != 0;
                for (int b = 1; b <= bold && !gap; ++b)
                    if ((x % cell_w) >= b && thin.at(x - b, y) != 0) sheet->set(x, y, kFontInk);
            }
    }
    // Success means no diagnostic was issued during this call, including any nested derive.
    return error_count() == errors_before;
}

bool compile_fonts(const std::string& src_dir, OutputTree* out) {
    const NamedPalette* palette = named_palette(src_dir);
    if (!palette) return false;
    bool ok = true;
    for (const char* name : {"font_8x8", "font_16x16"}) {
        TextSource src;
        Image sheet;
        if (!read_text_source(src_dir + "/fonts/" + name + ".font", &src) ||
            !parse_font(src, src_dir + "/fonts", &sheet)) {
            ok = false;
            continue;
        }
        // The write is evaluated before `ok`, so the second font is still written after the first
        // one failed.
        ok = write_indexed_png(out, std::string("ui/") + name + ".png", sheet, palette->colours, 0) && ok;
    }
    return ok;
}

}  // namespace assetgen
