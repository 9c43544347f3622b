/*
 * Builds indexed sprite-sheet images from two kinds of text source and writes them as PNGs.
 * compile_sprites loads the named palette and parses every *.sheet file in sorted order into a
 * grid of art pictures. It then parses characters.sheets into one sheet per character and writes
 * every sheet that parsed. A character sheet is assembled frame by frame from a body picture per
 * view, an optional hair layer, repeatable gore, recolouring through a 256-entry remap, mirroring
 * for the western columns and a lean offset. The parsers report through the shared error count and
 * return false when it grew.
 */
#include "sprites.h"

#include <dirent.h>

#include <algorithm>
#include <array>
#include <memory>

#include "diag.h"
#include "png_io.h"

namespace assetgen {

namespace {

// Eight facing columns of 16-pixel square frames make every character sheet 128 pixels wide.
constexpr int kFacings = 8;
constexpr int kCharacterFrame = 16;
// The picture each facing column is drawn from, and whether it is mirrored.
constexpr std::array<const char*, kFacings> k_view = {"n", "ne", "e", "se", "s", "se", "e", "ne"};
// Columns 5..7 (SW, W, NW) reuse the SE, E and NE pictures, flipped horizontally.
constexpr std::array<bool, kFacings> k_mirrored = {false, false, false, false, false, true, true, true};
// The unit step toward each facing in screen pixels, with y growing downward, is multiplied by a
// pose's lean. The NE column with lean 2 shifts its frame by (+2, -2).
constexpr std::array<int, kFacings> k_dx = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr std::array<int, kFacings> k_dy = {-1, -1, 0, 1, 1, 1, 0, -1};

// Returns bare names (not paths) strictly longer than the suffix and ending in it. They are
// sorted, so the output order does not depend on directory order. A directory that cannot be
// opened gives an empty list, and the unique_ptr closes the directory on every return.
std::vector<std::string> list_files(const std::string& dir, const std::string& suffix) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
    if (!d) return names;
    while (const dirent* e = readdir(d.get())) {
        const std::string n = e->d_name;
        if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The colour fields default to the template's own names, so an unset ramp or colour maps onto
// itself.
struct Character {
    int line = 0;
    std::string output;
    std::vector<std::string> rows;
    std::string skin = "skin", top = "jumpsuit", legs = "denim", hair = "hair_black", eyes = "debris_4",
                style = "short";
    int gore = 0;
};

// Xor-shifts and multiplies that give each pixel a repeatable pseudo-random value.
uint32_t mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

// Builds the template-to-sheet colour map. False (with a diagnostic) when a
// ramp or colour does not exist.
bool make_remap(const Character& c, const NamedPalette& p, const std::string& file, std::array<uint8_t, 256>* map) {
    // The map starts as the identity, so every index outside the replaced ramps and colours keeps
    // its colour.
    for (int i = 0; i < 256; ++i) (*map)[i] = static_cast<uint8_t>(i);
    bool ok = true;
    auto ramp = [&](const char* from, const std::string& to) {
        const std::vector<int> a = p.ramp(from), b = p.ramp(to);
        if (b.empty()) {
            error_at(file, c.line, "'%s' is not a palette ramp (%s_1, %s_2, ...)", to.c_str(), to.c_str(), to.c_str());
            ok = false;
            return;
        }
        // When the target ramp is shorter, the template shades are spread across it in proportion.
        // Four shades onto three map 0 to 0, 1 to 0, 2 to 1 and 3 to 2. A longer target uses only
        // its first a.size() shades.
        for (size_t i = 0; i < a.size(); ++i) {
            const size_t j = b.size() >= a.size() ? i : i * (b.size() - 1) / (a.size() - 1);
            (*map)[a[i]] = static_cast<uint8_t>(b[j]);
        }
    };
    auto colour = [&](const char* from, const std::string& to) {
        const int a = p.index_of(from), b = p.index_of(to);
        if (b < 0) {
            error_at(file, c.line, "'%s' is not a colour of the master palette", to.c_str());
            ok = false;
            return;
        }
        (*map)[a] = static_cast<uint8_t>(b);
    };
    // All five replacements are tried before returning, so every bad name is reported, not only
    // the first.
    ramp("skin", c.skin);
    ramp("jumpsuit", c.top);
    ramp("denim", c.legs);
    colour("hair_black", c.hair);
    colour("debris_4", c.eyes);
    return ok;
}

// Returns false when the remap fails, a lean is bad or any picture is missing, and the caller then
// drops the sheet. Frames that do work are still drawn, so every problem is reported.
bool build_character(const Character& c, const ArtFile& art, const NamedPalette& p, const std::string& file,
                     SpriteSheet* out) {
    std::array<uint8_t, 256> map{};
    if (!make_remap(c, p, file, &map)) return false;
    out->output = c.output;
    out->key = 0;
    // One 16-pixel row per pose, and key 0.
    out->image = Image(kFacings * kCharacterFrame, static_cast<int>(c.rows.size()) * kCharacterFrame);
    const int outline = p.index_of("outline"), blood = p.index_of("blood"), blood_dark = p.index_of("blood_dark");
    bool ok = true;
    for (size_t r = 0; r < c.rows.size(); ++r) {
        std::string pose = c.rows[r];
        int lean = 0;
        const size_t plus = pose.find('+');
        if (plus != std::string::npos) {
            // "walk+2" gives pose "walk" with lean 2. The suffix is cut off even when the lean is
            // rejected, so the pose picture is still looked up.
            if (!parse_number(pose.substr(plus + 1), 0, 4, &lean)) {
                error_at(file, c.line, "'%s': lean after '+' must be 0..4 pixels", pose.c_str());
                ok = false;
            }
            pose.resize(plus);
        }
        for (int f = 0; f < kFacings; ++f) {
            // The picture is named "<pose>_<view>", such as "walk_se", for both the SE and SW
            // columns.
            const ArtImage* body = require_art(art, pose + "_" + k_view[f], file, c.line);
            if (!body) {
                ok = false;
                continue;
            }
            Image frame = body->img;
            if (c.style != "short") {
                // The hair picture is read by the frame's pixel index, so it must be the frame's
                // size.
                const ArtImage* hair = require_art(art, "hair_" + c.style + "_" + k_view[f], file, c.line);
                if (!hair) {
                    ok = false;
                    continue;
                }
                // Hair goes behind the face: only onto empty pixels and outline.
                for (int i = 0; i < static_cast<int>(frame.px.size()); ++i)
                    if (hair->img.px[i] != 0 && (frame.px[i] == 0 || frame.px[i] == outline))
                        frame.px[i] = hair->img.px[i];
            }
            // Wounds and rips: the same pixels in every pose of a view, so
            // they do not crawl when the row changes.
            for (int i = 0; i < static_cast<int>(frame.px.size()) && c.gore > 0; ++i) {
                const uint8_t v = frame.px[i];
                // A pixel is considered only when h % 100 < gore, so gore 10 picks roughly one
                // pixel in ten.
                const uint32_t h = mix(static_cast<uint32_t>(i) * 2654435761u ^ static_cast<uint32_t>(f + 1) * 97u);
                if (static_cast<int>(h % 100) >= c.gore) continue;
                // Cloth and flesh are told apart by palette index ranges. This relies on
                // jumpsuit_1..denim_4 and skin_1..skin_4 each lying in consecutive indices. Of the
                // picked cloth pixels, about a third become blood (light or dark by another bit of
                // h), a third become bare skin and a third stay. About one picked flesh pixel in
                // four becomes dark blood.
                const bool cloth = v >= p.index_of("jumpsuit_1") && v <= p.index_of("denim_4");
                const bool flesh = v >= p.index_of("skin_1") && v <= p.index_of("skin_4");
                if (cloth && (h >> 8) % 3 == 0) frame.px[i] = static_cast<uint8_t>((h >> 12) % 2 ? blood : blood_dark);
                else if (cloth && (h >> 8) % 3 == 1) frame.px[i] = static_cast<uint8_t>(p.index_of("skin_3"));
                else if (flesh && (h >> 8) % 4 == 0) frame.px[i] = static_cast<uint8_t>(blood_dark);
            }
            // The remap runs after gore, so torn cloth written as template skin_3 comes out in
            // this character's skin ramp.
            image_remap(&frame, map);
            // Mirroring follows all pixel work, so a mirrored column's gore comes from its own f,
            // not from the column whose picture it copies.
            if (k_mirrored[f]) frame = image_mirror_x(frame);
            // The lean is drawn into a fresh 16x16 frame, which is then placed at column f and row
            // r.
            Image leaned(kCharacterFrame, kCharacterFrame);
            image_blit(&leaned, frame, k_dx[f] * lean, k_dy[f] * lean);
            image_blit(&out->image, leaned, f * kCharacterFrame, static_cast<int>(r) * kCharacterFrame);
        }
    }
    return ok;
}

}  // namespace

// Settings may come in any order and may repeat, with the last one winning, while 'cells' lines
// add up. A 'frame', 'columns' or 'key' word that does not parse falls through to the general
// error.
bool parse_sprite_sheet(const TextSource& src, const std::string& dir, const NamedPalette& palette, SpriteSheet* out) {
    const int errors_before = error_count();
    int fw = 0, fh = 0, columns = 0, art_line = 0;
    ArtFile art;
    bool have_art = false;
    std::vector<std::pair<std::string, int>> cells;
    for (const SourceLine& l : src.lines) {
        const auto& w = l.words;
        if (w[0] == "sheet" && w.size() == 2) {
            out->output = w[1];
        } else if (w[0] == "frame" && w.size() == 2 && parse_size(w[1], &fw, &fh)) {
        } else if (w[0] == "columns" && w.size() == 2 && parse_number(w[1], 1, 256, &columns)) {
        } else if (w[0] == "key" && w.size() == 2 && parse_number(w[1], 0, 1, &out->key)) {
        } else if (w[0] == "art" && w.size() == 2) {
            art_line = l.number;
            have_art = load_art(dir + "/" + w[1], palette, &art);
        } else if (w[0] == "cells") {
            for (size_t i = 1; i < w.size(); ++i) cells.emplace_back(w[i], l.number);
        } else {
            error_at(src.path, l.number,
                     "expected 'sheet <path>', 'frame <w>x<h>', 'columns <n>', 'key <0|1>', 'art <file>' or 'cells "
                     "<picture>...'");
        }
    }
    const int last = src.lines.empty() ? 1 : src.lines.back().number;
    if (out->output.empty() || fw == 0 || columns == 0 || !have_art) {
        // When an 'art' line was present but its load failed, this summary message is left out.
        if (art_line == 0 || have_art)
            error_at(src.path, last, "a sheet needs 'sheet', 'frame', 'columns' and 'art'");
        return false;
    }
    if (cells.empty()) {
        error_at(src.path, last, "no cells");
        return false;
    }
    // Rows are rounded up: 80 cells in 39 columns need 3 rows, and the last row is partly empty.
    const int rows = (static_cast<int>(cells.size()) + columns - 1) / columns;
    out->image = Image(columns * fw, rows * fh);
    for (size_t i = 0; i < cells.size(); ++i) {
        // A missing or wrongly sized picture leaves its slot blank, but the loop goes on so every
        // bad cell is reported at its own line.
        const ArtImage* a = require_art(art, cells[i].first, src.path, cells[i].second);
        if (!a) continue;
        if (a->img.w != fw || a->img.h != fh) {
            error_at(src.path, cells[i].second, "'%s' is %dx%d, the frame is %dx%d", cells[i].first.c_str(), a->img.w,
                     a->img.h, fw, fh);
            continue;
        }
        // Cell i goes to column i % columns and row i / columns, filling left to right, then top
        // to bottom.
        image_blit(&out->image, a->img, static_cast<int>(i % columns) * fw, static_cast<int>(i / columns) * fh);
    }
    return error_count() == errors_before;
}

// 'art' may appear anywhere, and the last art file loaded serves every character. Every other line
// edits the most recent 'character'. A character without rows, or whose build fails, is not added
// to out, while the sheets built for other characters are kept.
bool parse_character_sheets(const TextSource& src, const std::string& dir, const NamedPalette& palette,
                            std::vector<SpriteSheet>* out) {
    const int errors_before = error_count();
    ArtFile art;
    bool have_art = false;
    std::vector<Character> chars;
    for (const SourceLine& l : src.lines) {
        const auto& w = l.words;
        if (w[0] == "art" && w.size() == 2) {
            have_art = load_art(dir + "/" + w[1], palette, &art);
            continue;
        }
        if (w[0] == "character" && w.size() == 2) {
            chars.push_back(Character{});
            chars.back().line = l.number;
            chars.back().output = w[1];
            continue;
        }
        if (chars.empty()) {
            error_at(src.path, l.number, "expected 'art <file>' or 'character <path>' first");
            continue;
        }
        Character& c = chars.back();
        if (w[0] == "rows" && w.size() >= 2) {
            c.rows.assign(w.begin() + 1, w.end());
        } else if (w.size() == 2 && (w[0] == "skin" || w[0] == "top" || w[0] == "legs" || w[0] == "hair" ||
                                     w[0] == "eyes" || w[0] == "style")) {
            // The keyword selects the field, and the value is not checked here. make_remap and the
            // art lookups report bad names later.
            std::string* field = w[0] == "skin"   ? &c.skin
                                 : w[0] == "top"  ? &c.top
                                 : w[0] == "legs" ? &c.legs
                                 : w[0] == "hair" ? &c.hair
                                 : w[0] == "eyes" ? &c.eyes
                                                  : &c.style;
            *field = w[1];
        } else if (w[0] == "gore" && w.size() == 2 && parse_number(w[1], 0, 40, &c.gore)) {
        } else {
            error_at(src.path, l.number, "expected 'rows', 'skin', 'hair', 'style', 'top', 'legs', 'eyes' or 'gore'");
        }
    }
    // Without art nothing is built, even for characters that parsed.
    if (!have_art) {
        error_at(src.path, src.lines.empty() ? 1 : src.lines.front().number, "missing 'art <file>'");
        return false;
    }
    for (const Character& c : chars) {
        if (c.rows.empty()) {
            error_at(src.path, c.line, "character %s has no 'rows'", c.output.c_str());
            continue;
        }
        SpriteSheet sheet;
        if (build_character(c, art, palette, src.path, &sheet)) out->push_back(std::move(sheet));
    }
    return error_count() == errors_before;
}

// A missing palette stops everything. A failed .sheet file only clears ok, so the other files are
// still parsed and written. characters.sheets must exist.
bool compile_sprites(const std::string& src_dir, OutputTree* out) {
    const NamedPalette* palette = named_palette(src_dir);
    if (!palette) return false;
    const std::string dir = src_dir + "/sprites";
    bool ok = true;
    std::vector<SpriteSheet> sheets;
    for (const std::string& name : list_files(dir, ".sheet")) {
        TextSource src;
        SpriteSheet sheet;
        if (read_text_source(dir + "/" + name, &src) && parse_sprite_sheet(src, dir, *palette, &sheet))
            sheets.push_back(std::move(sheet));
        else
            ok = false;
    }
    TextSource chars;
    if (!read_text_source(dir + "/characters.sheets", &chars) ||
        !parse_character_sheets(chars, dir, *palette, &sheets))
        ok = false;
    // The write comes before "&& ok", so every parsed sheet is written even after an earlier
    // failure.
    for (const SpriteSheet& s : sheets)
        ok = write_indexed_png(out, s.output, s.image, palette->colours, s.key) && ok;
    return ok;
}

}  // namespace assetgen
