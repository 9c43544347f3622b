/*
 * Generates 16x16 paletted tiles from short generator descriptions and packs them into sheet
 * images. compile_tiles reads three fixed sheet sources, and parse_tile_sheet turns each tile line
 * into a draw_tile_texture call, seeded from the tile's name, plus optional art overlays. It then
 * checks the fixed ids and palette use and lays the tiles out row by row. Generators pick colours
 * by 1-based position in a palette ramp and take randomness from a xorshift generator, so the same
 * seed, words and palette give the same pixels.
 */
#include "tiles.h"

#include <cmath>

#include "diag.h"
#include "png_io.h"

namespace assetgen {

namespace {

// Small deterministic generator so a tile looks the same on every build.
struct Rand {
    // Must not be zero: xorshift keeps a zero state at zero forever, hence the fallback to 1 where
    // it is seeded.
    uint32_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
    // Keeps the top 24 bits and divides by 2^24, giving [0, 1).
    double unit() { return (next() >> 8) * (1.0 / 16777216.0); }
};

// FNV-1a over the name's bytes, with zero mapped to 1 so the result is a usable Rand seed. The
// seed follows the name, not the id, so renumbering a tile keeps its pixels.
uint32_t hash_name(const std::string& s) {
    uint32_t h = 2166136261u;
    for (char c : s) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
    return h ? h : 1;
}

// Value noise on a lattice of `cell` pixels that wraps at 16 pixels, so tiles
// repeat without seams. Values in [0, 1).
struct WrapNoise {
    // Read as an 8x8 grid with row stride 8, of which only the n-by-n corner is used, n = 16 /
    // cell (2 for 8-px cells, 4 for 4-px cells).
    std::array<double, 64> lattice{};
    int cell = 4;
    // Consumes 64 generator values, so every later draw depends on this happening first.
    WrapNoise(Rand* r, int cell_px) : cell(cell_px) {
        for (double& v : lattice) v = r->unit();
    }
    double at(int x, int y) const {
        const int n = kTileSize / cell;
        const double fx = static_cast<double>(x) / cell, fy = static_cast<double>(y) / cell;
        const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
        const double tx = fx - x0, ty = fy - y0;
        // Indices wrap modulo n: at x = 15 with 4-px cells, x0 + 1 = 4 reads lattice column 0, the
        // same column as the tile's left edge.
        auto v = [&](int i, int j) { return lattice[((j % n + n) % n) * 8 + ((i % n + n) % n)]; };
        // Smoothstep weights are flat at lattice points, so neighbouring cells join without
        // creases.
        const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
        const double a = v(x0, y0) + (v(x0 + 1, y0) - v(x0, y0)) * sx;
        const double b = v(x0, y0 + 1) + (v(x0 + 1, y0 + 1) - v(x0, y0 + 1)) * sx;
        return a + (b - a) * sy;
    }
};

// Picks the ramp entry at position p (1-based, clamped).
uint8_t shade(const std::vector<int>& ramp, int p) {
    // Positions past a short ramp repeat its last entry: on a 4-entry ramp, position 7 gives entry
    // 4.
    if (p < 1) p = 1;
    if (p > static_cast<int>(ramp.size())) p = static_cast<int>(ramp.size());
    return static_cast<uint8_t>(ramp[p - 1]);
}

// Fills with ramp positions lo..hi following smooth noise plus a little grain.
void fill_noise(Image* t, const std::vector<int>& ramp, int lo, int hi, Rand* r, double grain = 0.35) {
    // coarse is built before fine, and both before the per-pixel grain draws; changing this order
    // changes every tile.
    WrapNoise coarse(r, 8), fine(r, 4);
    for (int y = 0; y < kTileSize; ++y) {
        for (int x = 0; x < kTileSize; ++x) {
            double v = 0.55 * coarse.at(x, y) + 0.45 * fine.at(x, y) + (r->unit() - 0.5) * grain;
            v = v < 0 ? 0 : (v > 0.999 ? 0.999 : v);
            // Maps v to lo..hi inclusive: with lo 3, hi 6 and v 0.6, 3 + floor(0.6 * 4) = 5. The
            // clamp below 1 keeps hi + 1 out.
            t->set(x, y, shade(ramp, lo + static_cast<int>(v * (hi - lo + 1))));
        }
    }
}

void speckle(Image* t, uint8_t colour, int count, Rand* r) {
    for (int i = 0; i < count; ++i) t->set(r->below(kTileSize), r->below(kTileSize), colour);
}

bool ramp_arg(const std::vector<std::string>& w, size_t i, const NamedPalette& p, std::vector<int>* ramp,
              std::string* why) {
    if (i >= w.size()) {
        *why = "'" + w[0] + "' needs a palette ramp name";
        return false;
    }
    *ramp = p.ramp(w[i]);
    // Generators here ask for positions up to 8; on a ramp of four to seven entries, shade turns
    // the higher ones into the last entry.
    if (ramp->size() < 4) {
        *why = "'" + w[i] + "' is not a palette ramp of four or more entries (" + w[i] + "_1, " + w[i] + "_2, ...)";
        return false;
    }
    return true;
}

bool colour_arg(const std::vector<std::string>& w, size_t i, const NamedPalette& p, uint8_t* c, std::string* why) {
    const int v = i < w.size() ? p.index_of(w[i]) : -1;
    if (v < 0) {
        *why = "'" + w[0] + "' needs a palette colour as argument " + std::to_string(i);
        return false;
    }
    *c = static_cast<uint8_t>(v);
    return true;
}

}  // namespace

// Resets *t to a blank 16x16 image first, so on failure the tile is blank and *why holds the
// message. w[0] picks the generator and the later words are its arguments.
bool draw_tile_texture(const std::vector<std::string>& w, const NamedPalette& p, uint32_t seed, Image* t,
                       std::string* why) {
    *t = Image(kTileSize, kTileSize);
    Rand r{seed ? seed : 1};
    std::vector<int> ramp;
    const std::string& g = w.empty() ? std::string() : w[0];
    if (g == "flat") {
        uint8_t c = 0;
        if (!colour_arg(w, 1, p, &c, why)) return false;
        image_fill(t, 0, 0, kTileSize, kTileSize, c);
    } else if (g == "noise") {
        // noise <ramp> <lightest> <darkest>
        int lo = 0, hi = 0;
        if (!ramp_arg(w, 1, p, &ramp, why)) return false;
        // Needs exactly four words, and the darkest is parsed with the lightest as its lower
        // bound, so "noise stone 5 3" is refused.
        if (w.size() != 4 || !parse_number(w[2], 1, 8, &lo) || !parse_number(w[3], lo, 8, &hi)) {
            *why = "expected 'noise <ramp> <lightest 1..8> <darkest>'";
            return false;
        }
        fill_noise(t, ramp, lo, hi, &r);
    } else if (g == "grass") {
        if (!ramp_arg(w, 1, p, &ramp, why)) return false;
        fill_noise(t, ramp, 3, 6, &r, 0.3);
        // Blades: a light tip over a dark root.
        for (int i = 0; i < 14; ++i) {
            // The root goes one row below the tip, wrapping from row 15 to row 0, so blades
            // continue across the tile edge.
            const int x = r.below(kTileSize), y = r.below(kTileSize);
            t->set(x, y, shade(ramp, 2));
            t->set(x, (y + 1) % kTileSize, shade(ramp, 7));
        }
    } else if (g == "dirt" || g == "sand" || g == "gravel") {
        if (!ramp_arg(w, 1, p, &ramp, why)) return false;
        if (g == "sand") {
            fill_noise(t, ramp, 1, 3, &r, 0.2);
            speckle(t, shade(ramp, 5), 6, &r);
            speckle(t, shade(ramp, 1), 5, &r);
        } else if (g == "dirt") {
            fill_noise(t, ramp, 3, 5, &r, 0.4);
            for (int i = 0; i < 4; ++i) {  // pebbles with a lit top
                const int x = r.below(kTileSize), y = r.below(kTileSize);
                t->set(x, y, shade(ramp, 2));
                t->set(x, (y + 1) % kTileSize, shade(ramp, 7));
            }
        } else {
            fill_noise(t, ramp, 3, 6, &r, 0.9);
        }
    } else if (g == "planks") {
        // planks <ramp> [vertical]: boards 4 px wide with dark seams and nails.
        if (!ramp_arg(w, 1, p, &ramp, why)) return false;
        const bool vertical = w.size() > 2 && w[2] == "vertical";
        for (int y = 0; y < kTileSize; ++y) {
            for (int x = 0; x < kTileSize; ++x) {
                // across runs perpendicular to the boards and along runs with them; the swapped
                // arguments at the set call map back to (x, y) in either orientation.
                const int across = vertical ? x : y, along = vertical ? y : x;
                const int board = across / 4;
                // For boards 0..3 the joint falls at 3, 10, 1 and 8.
                const int seam_at = (board * 7 + 3) % 16;  // butt joints staggered per board
                uint8_t c = shade(ramp, 3 + ((board + along / 5) % 2));
                // Drawn for every pixel before the edge overrides, so the random sequence does not
                // depend on where the seams are.
                if (r.below(7) == 0) c = shade(ramp, 5);
                if (across % 4 == 3) c = shade(ramp, 7);
                else if (across % 4 == 0) c = shade(ramp, 2);
                if (along == seam_at && across % 4 != 3) c = shade(ramp, 6);
                t->set(vertical ? across : along, vertical ? along : across, c);
            }
        }
    } else if (g == "logs") {
        // logs <ramp>: a wall of round logs lying across, 4 px each.
        if (!ramp_arg(w, 1, p, &ramp, why)) return false;
        for (int y = 0; y < kTileSize; ++y)
            for (int x = 0; x < kTileSize; ++x) {
                const int k = y % 4;
                // The rows of one log from the top take positions 3, 4 and 6, then 8 for the
                // shadow between logs.
                uint8_t c = shade(ramp, k == 0 ? 3 : (k == 1 ? 4 : (k == 2 ? 6 : 8)));
                // k < 3 is tested first, so no random value is drawn on shadow rows.
                if (k < 3 && r.below(9) == 0) c = shade(ramp, 5 + (k == 0));
                t->set(x, y, c);
            }
    } else if (g == "bricks" || g == "blocks") {
        // bricks <ramp> <mortar colour>: 8x4 bricks (blocks: 8x8), every row offset by half.
        uint8_t mortar = 0;
        if (!ramp_arg(w, 1, p, &ramp, why) || !colour_arg(w, 2, p, &mortar, why)) return false;
        const int bh = g == "bricks" ? 4 : 8;
        for (int y = 0; y < kTileSize; ++y) {
            const int row = y / bh;
            // Odd rows shift by 4 px: on row 1, x = 3 gives bx = 7, a mortar column.
            const int off = (row % 2) * 4;
            for (int x = 0; x < kTileSize; ++x) {
                const int bx = (x + off) % 8, by = y % bh;
                const int brick = ((x + off) / 8 + row * 3) % 4;
                uint8_t c = shade(ramp, 3 + (brick % 2));
                if (by == 0) c = shade(ramp, 2);
                if (by == bh - 2 && bh > 4) c = shade(ramp, 5);
                if (r.below(10) == 0) c = shade(ramp, 5);
                // Mortar is set last, so it wins over the top highlight and the random grain.
                if (bx == 7 || by == bh - 1) c = mortar;
                t->set(x, y, c);
            }
        }
    } else if (g == "floor_tiles") {
        // floor_tiles <ramp>: 8x8 tiles, grout on two sides, alternate tiles a shade apart.
        if (!ramp_arg(w, 1, p, &ramp, why)) return false;
        for (int y = 0; y < kTileSize; ++y)
            for (int x = 0; x < kTileSize; ++x) {
                const bool alt = ((x / 8) + (y / 8)) % 2;
                uint8_t c = shade(ramp, alt ? 3 : 2);
                if (r.below(12) == 0) c = shade(ramp, alt ? 4 : 3);
                // Right and bottom edges are grout at position 6; left and top edges take the
                // lightest entry.
                if (x % 8 == 7 || y % 8 == 7) c = shade(ramp, 6);
                else if (x % 8 == 0 || y % 8 == 0) c = shade(ramp, 1);
                t->set(x, y, c);
            }
    } else if (g == "water") {
        // water <ramp>: calm water with short light wavelets.
        if (!ramp_arg(w, 1, p, &ramp, why)) return false;
        fill_noise(t, ramp, 3, 5, &r, 0.15);
        for (int i = 0; i < 5; ++i) {
            const int x = r.below(kTileSize), y = r.below(kTileSize);
            // Wavelets are 2 to 4 px long, and the dark underside is inset one pixel at each end,
            // so a 2-px wavelet has none.
            const int len = 2 + r.below(3);
            for (int k = 0; k < len; ++k) t->set((x + k) % kTileSize, y, shade(ramp, 2));
            for (int k = 1; k < len - 1; ++k) t->set((x + k) % kTileSize, (y + 1) % kTileSize, shade(ramp, 6));
        }
    } else if (g == "cycle_water") {
        // cycle_water <ramp of 8>: diagonal bands through the eight cycled
        // entries, so the palette's colour cycle makes them roll.
        ramp = w.size() > 1 ? p.ramp(w[1]) : std::vector<int>();
        if (ramp.size() != 8) {
            *why = "'cycle_water' needs a ramp of exactly 8 entries";
            return false;
        }
        int phase = 0;
        if (w.size() > 2 && !parse_number(w[2], 0, 15, &phase)) {
            *why = "'cycle_water' takes a phase of 0..15, not '" + w[2] + "'";
            return false;
        }
        for (int y = 0; y < kTileSize; ++y)
            for (int x = 0; x < kTileSize; ++x) {
                // wave stays within -2.5..2.5, so y / 2 + wave + 16 stays positive and % 8 gives
                // 0..7, never a negative index. At (0, 0) with phase 0 the result is 16 % 8 = 0.
                const double wave = 1.5 * std::sin((x + phase) * 2 * M_PI / 16.0) + 1.0 * std::sin(y * 2 * M_PI / 8.0);
                const int k = static_cast<int>(std::floor(y / 2.0 + wave + 16)) % 8;
                // Indexes the ramp directly rather than through shade, since k covers 0..7; this
                // is why exactly eight entries are required.
                t->set(x, y, static_cast<uint8_t>(ramp[k]));
            }
    } else if (g == "shore") {
        // shore <sand ramp> <water ramp>: sand above a wavy waterline, wet
        // sand and a foam line between them.
        if (w.size() != 3) {
            *why = "expected 'shore <sand ramp> <water ramp>'";
            return false;
        }
        Image sand, water;
        std::vector<int> sand_ramp;
        // Sand reuses this tile's seed, while the water seed is changed by XOR so its pattern
        // differs from the sand's.
        if (!draw_tile_texture({"sand", w[1]}, p, seed, &sand, why)) return false;
        const std::vector<int> water_ramp = p.ramp(w[2]);
        // An 8-entry water ramp selects cycle_water with phase 0; otherwise plain water is drawn.
        if (!draw_tile_texture({water_ramp.size() == 8 ? "cycle_water" : "water", w[2]}, p, seed ^ 0x5bd1e995u,
                               &water, why))
            return false;
        if (!ramp_arg(w, 1, p, &sand_ramp, why)) return false;
        for (int x = 0; x < kTileSize; ++x) {
            // The waterline lies between rows 6 and 8: at x = 4 the sine is 1, round(1.2) = 1, so
            // edge is 8.
            const int edge = 7 + static_cast<int>(std::lround(1.2 * std::sin(x * 2 * M_PI / 16.0)));
            for (int y = 0; y < kTileSize; ++y) {
                uint8_t c = y < edge ? sand.at(x, y) : water.at(x, y);
                if (y == edge - 1 || y == edge - 2) c = shade(sand_ramp, 5 + (y == edge - 1));
                // Foam runs along the edge row with a gap every fifth column, shifted by the seed.
                if (y == edge && (x + seed) % 5 != 0) c = shade(sand_ramp, 1);
                t->set(x, y, c);
            }
        }
    } else {
        *why = g.empty() ? "missing texture" : "unknown texture '" + g + "'";
        return false;
    }
    return true;
}

// Reports every problem in the file before giving up: success is judged by whether error_count
// grew, not by an early return.
bool parse_tile_sheet(const TextSource& src, const std::string& dir, const NamedPalette& palette, TileSheet* out) {
    const int errors_before = error_count();
    ArtFile art;
    bool have_art = false;
    std::vector<Image> tiles;
    std::vector<int> tile_lines;
    for (const SourceLine& l : src.lines) {
        const auto& w = l.words;
        // w[0] exists because read_text_source drops lines with no words.
        if (w[0] == "sheet") {
            if (w.size() != 2) error_at(src.path, l.number, "expected 'sheet <path in the asset tree>'");
            else out->output = w[1];
        } else if (w[0] == "columns") {
            if (w.size() != 2 || !parse_number(w[1], 1, 64, &out->columns))
                error_at(src.path, l.number, "expected 'columns <1..64>'");
        } else if (w[0] == "art") {
            if (w.size() != 2) {
                error_at(src.path, l.number, "expected 'art <file>'");
                continue;
            }
            // A later art line replaces the earlier one, and a failed load disables overlays for
            // the tiles after it.
            have_art = load_art(dir + "/" + w[1], palette, &art);
        } else {
            int id = 0;
            if (!parse_number(w[0], 1, 4096, &id) || w.size() < 3) {
                error_at(src.path, l.number, "expected '<id> <name> <texture> [args] [+ <art image>...]'");
                continue;
            }
            // A misnumbered line is skipped, so the lines after it are reported too: after tile 1
            // and a wrong 3, a following 4 is reported as "tile 2 is due".
            if (id != static_cast<int>(tiles.size()) + 1) {
                error_at(src.path, l.number, "tile %d listed where tile %zu is due (ids run 1, 2, 3... in order)", id,
                         tiles.size() + 1);
                continue;
            }
            std::vector<std::string> texture;
            size_t i = 2;
            for (; i < w.size() && w[i] != "+"; ++i) texture.push_back(w[i]);
            Image tile;
            std::string why;
            // A failed texture is reported, but the blank tile is still kept, so later ids stay in
            // step.
            if (!draw_tile_texture(texture, palette, hash_name(w[1]), &tile, &why)) {
                error_at(src.path, l.number, "tile %d '%s': %s", id, w[1].c_str(), why.c_str());
            }
            // ++i steps over the first '+'. With no '+', i is already past the end and no overlay
            // is read. Any further '+' words are ignored.
            for (++i; i < w.size(); ++i) {
                if (w[i] == "+") continue;
                if (!have_art) {
                    error_at(src.path, l.number, "tile %d lays '%s' over its texture but no 'art <file>' loaded", id,
                             w[i].c_str());
                    break;
                }
                const ArtImage* a = require_art(art, w[i], src.path, l.number);
                if (!a) continue;
                if (a->img.w != kTileSize || a->img.h != kTileSize) {
                    error_at(src.path, l.number, "'%s' is %dx%d, a tile is 16x16", w[i].c_str(), a->img.w, a->img.h);
                    continue;
                }
                image_blit(&tile, a->img, 0, 0, 0);
            }
            tiles.push_back(std::move(tile));
            tile_lines.push_back(l.number);
            out->names.push_back(w[1]);
        }
    }
    const int last = src.lines.empty() ? 1 : src.lines.back().number;
    if (out->output.empty()) error_at(src.path, last, "missing 'sheet <path>'");
    if (out->columns == 0) error_at(src.path, last, "missing 'columns <n>'");
    if (tiles.empty()) error_at(src.path, last, "no tiles");
    // Ids the game's own code writes into maps: a sheet long enough to hold
    // them must have them at these ids, and no other id may take their names.
    struct Fixed {
        int id;
        const char* name;
    };
    for (const Fixed f : {Fixed{4, "door_closed"}, Fixed{17, "door_open"}, Fixed{19, "hay_bale"}}) {
        for (int i = 0; i < static_cast<int>(out->names.size()); ++i) {
            const bool named = out->names[i] == f.name;
            // Errors when position and name disagree. A fixed name at another id is always
            // refused, but another name at a fixed id is refused only once the sheet has 19 tiles:
            // a 10-tile sheet may use id 4 for "wall", a 20-tile sheet may not.
            if ((i + 1 == f.id) != named && (named || out->names.size() >= 19))
                error_at(src.path, tile_lines[i], "tile %d must be '%s' and no other tile may be (the game writes it by number)",
                         f.id, f.name);
        }
    }
    for (int i = 0; i < static_cast<int>(tiles.size()); ++i)
        for (uint8_t v : tiles[i].px)
            if (v >= 16 && v <= 47) {
                error_at(src.path, tile_lines[i],
                         "tile %d uses entry %d of the character range 16-47, which flashes when the player is hit",
                         i + 1, v);
                // Reports only the first offending entry of each tile.
                break;
            }
    if (error_count() != errors_before) return false;
    // Rounds up: 13 tiles in 8 columns give 2 rows and a 128x32 image, with tile i at column i %
    // columns and row i / columns.
    const int rows = (static_cast<int>(tiles.size()) + out->columns - 1) / out->columns;
    out->image = Image(out->columns * kTileSize, rows * kTileSize);
    for (int i = 0; i < static_cast<int>(tiles.size()); ++i)
        image_blit(&out->image, tiles[i], (i % out->columns) * kTileSize, (i / out->columns) * kTileSize);
    return true;
}

// A missing palette stops everything; a failing sheet marks the result false while the other
// sheets are still built.
bool compile_tiles(const std::string& src_dir, OutputTree* out) {
    const NamedPalette* palette = named_palette(src_dir);
    if (!palette) return false;
    bool ok = true;
    for (const char* name : {"prison", "forest", "open_water"}) {
        TextSource src;
        TileSheet sheet;
        if (!read_text_source(src_dir + "/tiles/" + name + ".tiles", &src) ||
            !parse_tile_sheet(src, src_dir + "/tiles", *palette, &sheet)) {
            ok = false;
            continue;
        }
        // The write comes before && ok, so it still runs after an earlier sheet failed.
        ok = write_indexed_png(out, sheet.output, sheet.image, palette->colours, -1) && ok;
    }
    return ok;
}

}  // namespace assetgen
