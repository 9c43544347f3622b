/*
 * Parses pixel-art text sources into palette-indexed images and provides the master-palette
 * lookups that the image stages share. named_palette loads the palette once per source directory.
 * It prefers the palette stage's compiled result and falls back to parsing master.palette text.
 * parse_art maps each legend character to a palette index through NamedPalette::index_of, then
 * fills each image row by row from the lines that follow its directive. Success is judged by
 * comparing the global error count before and after, so any diagnostic reported during a parse
 * makes it return false.
 */
#include "art.h"

#include <charconv>
#include <memory>

#include "diag.h"

namespace assetgen {

int NamedPalette::index_of(const std::string& name) const {
    int v = 0;
    // A word that is a plain decimal 0..255 is taken as an index before any name is searched, so a
    // palette entry named "7" can never be reached by its name.
    if (parse_number(name, 0, 255, &v)) return v;
    // Linear scan over all 256 names; when two entries share a name, the lower index wins.
    for (int i = 0; i < 256; ++i)
        if (names[i] == name) return i;
    return -1;
}

std::vector<int> NamedPalette::ramp(const std::string& base) const {
    std::vector<int> out;
    // Counts up from 1 and stops at the first gap: with wood_1, wood_2 and wood_4 named, the ramp
    // holds only the indices of wood_1 and wood_2.
    for (int n = 1;; ++n) {
        const int i = index_of(base + "_" + std::to_string(n));
        if (i < 0) break;
        out.push_back(i);
    }
    return out;
}

const NamedPalette* named_palette(const std::string& src_dir) {
    static std::string s_dir;
    static bool s_tried = false;
    static std::unique_ptr<NamedPalette> s_palette;
    // One attempt per source tree: a broken palette is reported once here
    // (besides the palette stage), not again by every image stage.
    if (s_tried && s_dir == src_dir) return s_palette.get();
    // The attempt is marked as made before anything can fail, so a failed load keeps returning
    // null for the same directory without retrying. A different directory discards the cached
    // palette and tries again.
    s_tried = true;
    s_dir = src_dir;
    s_palette.reset();
    bool ran = false;
    // The palette stage's result is used when it exists; the text file is parsed here only when
    // that stage has not run at all.
    const PaletteSource* compiled = compiled_palette_source(src_dir, &ran);
    PaletteSource src;
    if (compiled) {
        src = *compiled;
    } else {
        if (ran) return nullptr;  // the palette stage has reported why
        TextSource text;
        if (!read_text_source(src_dir + "/palette/master.palette", &text)) return nullptr;
        if (!parse_palette_source(text, &src)) return nullptr;
    }
    auto palette = std::make_unique<NamedPalette>();
    palette->colours = src.colours;
    palette->names = src.names;
    s_palette = std::move(palette);
    return s_palette.get();
}

bool parse_number(const std::string& word, int lo, int hi, int* out) {
    // Digits only and all of them: "3a", "+3" and "-0" are not numbers here.
    if (word.empty() || word.size() > 9 || word[0] < '0' || word[0] > '9') return false;
    int v = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
    // from_chars stops at the first non-digit, so the end test is what rejects "3a". The range is
    // checked after parsing: "0300" parses to 300 and fails for hi 255. The nine-character cap
    // keeps any accepted word within int.
    if (ec != std::errc() || end != word.data() + word.size() || v < lo || v > hi) return false;
    *out = v;
    return true;
}

bool parse_size(const std::string& word, int* w, int* h) {
    // Splits at the first 'x', and both sides must be 1..4096. So "0x5" and "16x" fail, and
    // "16x16x2" fails because "16x2" is not all digits.
    const size_t x = word.find('x');
    if (x == std::string::npos) return false;
    return parse_number(word.substr(0, x), 1, 4096, w) && parse_number(word.substr(x + 1), 1, 4096, h);
}

const ArtImage* ArtFile::find(const std::string& name) const {
    for (const ArtImage& a : images)
        if (a.name == name) return &a;
    return nullptr;
}

const ArtImage* require_art(const ArtFile& art, const std::string& name, const std::string& file, int line) {
    const ArtImage* a = art.find(name);
    // Returns null after reporting, so a caller only has to skip its work on null.
    if (!a) error_at(file, line, "no image '%s' in %s", name.c_str(), art.path.c_str());
    return a;
}

bool parse_art(const TextSource& src, const NamedPalette& palette, ArtFile* out) {
    const int errors_before = error_count();
    out->path = src.path;
    out->images.clear();
    // Indexed by the character's byte value, with -1 meaning no colour yet. The table persists
    // across images, so a later legend line changes only the images that follow it.
    std::array<int, 256> legend{};
    legend.fill(-1);
    size_t i = 0;
    while (i < src.lines.size()) {
        const SourceLine& l = src.lines[i++];
        const auto& w = l.words;
        if (w[0] == "legend") {
            // The character must be exactly one byte.
            if (w.size() != 3 || w[1].size() != 1) {
                error_at(src.path, l.number, "expected 'legend <character> <colour name or index>'");
                continue;
            }
            const int index = palette.index_of(w[2]);
            if (index < 0) {
                error_at(src.path, l.number, "'%s' is not a colour of the master palette", w[2].c_str());
                continue;
            }
            legend[static_cast<uint8_t>(w[1][0])] = index;
        } else if (w[0] == "image") {
            int iw = 0, ih = 0;
            if (w.size() != 3 || !parse_size(w[2], &iw, &ih)) {
                error_at(src.path, l.number, "expected 'image <name> <width>x<height>'");
                continue;
            }
            // A duplicate is reported but still parsed and kept, and find keeps returning the
            // first one.
            if (out->find(w[1])) {
                error_at(src.path, l.number, "image '%s' is defined twice (first at line %d)", w[1].c_str(),
                         out->find(w[1])->line);
            }
            ArtImage art{w[1], l.number, Image(iw, ih)};
            // A missing row, a line of several words, or a new directive ends the image early.
            // That line is left unconsumed for the outer loop.
            for (int y = 0; y < ih; ++y) {
                if (i >= src.lines.size()) {
                    error_at(src.path, l.number, "image '%s' needs %d rows, the file ends after %d", w[1].c_str(), ih, y);
                    break;
                }
                const SourceLine& row = src.lines[i];
                if (row.words.size() != 1 || row.words[0] == "image" || row.words[0] == "legend") {
                    error_at(src.path, row.number, "image '%s' needs %d rows, found %d", w[1].c_str(), ih, y);
                    break;
                }
                // The line is consumed only once it is known to be a pixel row.
                ++i;
                const std::string& r = row.words[0];
                // A row of the wrong width is still consumed, but that image row stays unset and
                // parsing goes on with the next row.
                if (static_cast<int>(r.size()) != iw) {
                    error_at(src.path, row.number, "row is %zu pixels wide, image '%s' is %d", r.size(),
                             w[1].c_str(), iw);
                    continue;
                }
                for (int x = 0; x < iw; ++x) {
                    const int index = legend[static_cast<uint8_t>(r[x])];
                    // The first character without a legend entry stops the row; pixels to its
                    // right are left unset.
                    if (index < 0) {
                        error_at(src.path, row.number, "character '%c' (column %d) is not in the legend", r[x], x + 1);
                        break;
                    }
                    art.img.set(x, y, static_cast<uint8_t>(index));
                }
            }
            // Images cut short by errors are still added, so later lookups find them even though
            // the call returns false.
            out->images.push_back(std::move(art));
        } else {
            error_at(src.path, l.number, "expected 'legend' or 'image', found '%s'", w[0].c_str());
        }
    }
    return error_count() == errors_before;
}

bool load_art(const std::string& path, const NamedPalette& palette, ArtFile* out) {
    TextSource text;
    if (!read_text_source(path, &text)) return false;
    return parse_art(text, palette, out);
}

}  // namespace assetgen
