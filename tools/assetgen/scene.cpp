/*
 * Turns a scene's text lines into drawing steps on an indexed image, and builds the UI pictures by
 * drawing scenes and a sprite sheet and writing them as indexed PNGs. draw_scene takes the lines
 * in order: 'size' creates the image and must come first, and each later step checks its words
 * with ints and colours, then paints over what is already there. Art files are loaded on first use
 * and reused for the rest of the call, and the font is compiled on the first text step. A step
 * with a mistake reports it and the walk goes on, so success means no error was reported during
 * the call. compile_ui tries every output even after a failure and returns false if any failed.
 */
#include "scene.h"

#include <cmath>

#include "diag.h"
#include "fonts.h"
#include "png_io.h"
#include "sprites.h"

namespace assetgen {

namespace {

// Ordered-dither threshold, 4x4 Bayer.
constexpr int k_bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Xorshift generator: the state is the whole sequence, so the same seed replays the same stars or
// pines. A zero state stays zero.
struct Rand {
    uint32_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    // Maps next() into [0, n) by remainder. It returns 0 when n <= 0, so an empty or reversed
    // range (for example y1 < y0 in stars) gives offset 0 and never takes a remainder by zero.
    int below(int n) { return n > 0 ? static_cast<int>(next() % static_cast<uint32_t>(n)) : 0; }
};

// Appends palette indices for every word from `from` onwards, stopping at the first word that is
// neither a colour nor a ramp. It also fails when nothing was appended, for example when `from` is
// past the last word, so callers can rely on c[0] existing.
bool colours(const std::vector<std::string>& w, size_t from, const NamedPalette& p, std::vector<int>* out) {
    for (size_t i = from; i < w.size(); ++i) {
        const int c = p.index_of(w[i]);
        if (c < 0) {
            // A ramp name stands for all its entries.
            const std::vector<int> r = p.ramp(w[i]);
            if (r.empty()) return false;
            out->insert(out->end(), r.begin(), r.end());
            continue;
        }
        out->push_back(c);
    }
    return !out->empty();
}

// Parses exactly `count` words from `from`. A leading '-' is removed before calling parse_number
// with the range 0..100000 and is then applied to the value. Words after the counted ones are not
// looked at, so callers check w.size() themselves.
bool ints(const std::vector<std::string>& w, size_t from, size_t count, std::vector<int>* out) {
    if (w.size() < from + count) return false;
    for (size_t i = from; i < from + count; ++i) {
        const bool neg = !w[i].empty() && w[i][0] == '-';
        int v = 0;
        if (!parse_number(neg ? w[i].substr(1) : w[i], 0, 100000, &v)) return false;
        out->push_back(neg ? -v : v);
    }
    return true;
}

// Smooth 1-D noise for ridges, in [-1, 1].
double ridge_noise(double x, uint32_t seed) {
    // Sums four octaves of value noise with periods of 80, 40, 20 and 10 pixels and amplitudes 1,
    // 0.5, 0.25 and 0.125. Dividing by their total of 1.875 keeps the blend inside the [-1, 1]
    // range of each octave.
    double v = 0, amp = 1, total = 0;
    for (int o = 0; o < 4; ++o) {
        const double f = x / (80.0 / (1 << o));
        const int i = static_cast<int>(std::floor(f));
        const double t = f - i;
        auto h = [&](int k) {
            // Hashes the lattice point together with the seed and octave, so each octave and each
            // seed gets its own values. The low 16 bits, 0..65535, are mapped onto -1..1.
            uint32_t n = static_cast<uint32_t>(k) * 374761393u + seed * 668265263u + o * 1442695041u;
            n = (n ^ (n >> 13)) * 1274126177u;
            return ((n ^ (n >> 16)) & 0xffff) / 32767.5 - 1.0;
        };
        // Smoothstep 3t^2 - 2t^3 has zero slope at lattice points, so the ridge has no kinks
        // between neighbouring values.
        const double s = t * t * (3 - 2 * t);
        v += amp * (h(i) + (h(i + 1) - h(i)) * s);
        total += amp;
        amp *= 0.5;
    }
    return v / total;
}

// Rows run from base-height down to base-1. Each quarter of the height is a tier that starts
// narrow again and widens. Example, height 20 (half 6): y=0 gives w=1, y=4 gives w=4, and y=5
// starts tier 1 at w=2. Each row is 2w+1 wide.
void draw_pine(Image* img, int x, int base, int height, uint8_t c) {
    // A silhouette of stacked triangles with a trunk.
    const int half = height / 4 + 1;
    for (int y = 0; y < height; ++y) {
        const int tier = (y * 4) / height;  // 0..3 from the top
        const int within = y - tier * height / 4;
        const int w = 1 + (within + tier * 2) * half / (height / 4 + 2);
        image_fill(img, x - w, base - height + y, 2 * w + 1, 1, c);
    }
    // The trunk is a 3x3 block just below the base row.
    image_fill(img, x - 1, base, 3, 3, c);
}

}  // namespace

bool draw_scene(const TextSource& src, const std::string& dir, const NamedPalette& p, Image* out) {
    // Steps report their mistakes and carry on, so the error count is compared at the end instead
    // of returning early.
    const int errors_before = error_count();
    std::vector<ArtFile> arts;
    Image font;
    bool have_font = false;
    for (const SourceLine& l : src.lines) {
        const auto& w = l.words;
        const std::string& op = w[0];
        std::vector<int> n, c;
        auto bad = [&](const char* usage) { error_at(src.path, l.number, "expected '%s'", usage); };
        // Needs exactly two numbers, each 1..4096. A later 'size' replaces the image, which throws
        // away anything drawn before it.
        if (op == "size") {
            if (!ints(w, 1, 2, &n) || w.size() != 3 || n[0] < 1 || n[1] < 1 || n[0] > 4096 || n[1] > 4096)
                bad("size <width> <height>");
            else
                *out = Image(n[0], n[1]);
            continue;
        }
        // A width of 0 means no 'size' has run yet. This relies on the caller passing an empty
        // Image.
        if (out->w == 0) {
            error_at(src.path, l.number, "'size <width> <height>' must come first");
            return false;
        }
        if (op == "fill") {
            // A ramp is accepted here, but only its first entry is used.
            if (w.size() != 2 || !colours(w, 1, p, &c)) bad("fill <colour>");
            else image_fill(out, 0, 0, out->w, out->h, static_cast<uint8_t>(c[0]));
        } else if (op == "gradient") {
            // Takes the rows y0..y1 and two or more colours, with ramps expanded in place.
            if (!ints(w, 1, 2, &n) || !colours(w, 3, p, &c) || c.size() < 2) {
                bad("gradient <y0> <y1> <colour> <colour>...");
                continue;
            }
            const int y0 = n[0], y1 = n[1];
            for (int y = y0; y <= y1; ++y) {
                // pos maps y0..y1 onto 0..colours-1. band is clamped so band+1 always exists.
                // Example with 3 colours over rows 0..150: y=75 gives pos 1, band 1, t 0, so c[1].
                // y=150 gives pos 2, band 1, t 1, so every cell takes c[2].
                const double pos = y1 > y0 ? static_cast<double>(y - y0) / (y1 - y0) * (c.size() - 1) : 0;
                const int band = std::min(static_cast<int>(pos), static_cast<int>(c.size()) - 2);
                const double t = pos - band;
                for (int x = 0; x < out->w; ++x) {
                    // Each 4x4 cell takes the next colour when t*16 exceeds its Bayer value + 0.5.
                    // A fraction t of the way through a band therefore switches about t*16 of the
                    // 16 cells.
                    const bool next = t * 16 > k_bayer[y & 3][x & 3] + 0.5;
                    out->set(x, y, static_cast<uint8_t>(c[band + (next ? 1 : 0)]));
                }
            }
        } else if (op == "stars") {
            if (!ints(w, 1, 4, &n) || !colours(w, 5, p, &c)) {
                bad("stars <count> <y0> <y1> <seed> <colour>...");
                continue;
            }
            // x, y, colour and the twinkle test draw from the generator in that order. Reordering
            // these calls moves every star of every existing seed.
            Rand r{static_cast<uint32_t>(n[3]) * 2654435761u + 1};
            for (int i = 0; i < n[0]; ++i) {
                const int x = r.below(out->w), y = n[1] + r.below(n[2] - n[1] + 1);
                const uint8_t col = static_cast<uint8_t>(c[r.below(static_cast<int>(c.size()))]);
                out->set(x, y, col);
                // About one star in nine also gets a plus-shaped cross.
                if (r.below(9) == 0) {  // a few bright ones twinkle with a cross
                    out->set(x - 1, y, col);
                    out->set(x + 1, y, col);
                    out->set(x, y - 1, col);
                    out->set(x, y + 1, col);
                }
            }
        } else if (op == "disc") {
            if (!ints(w, 1, 3, &n) || w.size() != 5 || !colours(w, 4, p, &c)) {
                bad("disc <x> <y> <radius> <colour>");
                continue;
            }
            // The test r^2 + r instead of r^2 rounds the outline. For r=2 the limit is 6, so (2,1)
            // at 5 is painted and (2,2) at 8 is not.
            for (int y = -n[2]; y <= n[2]; ++y)
                for (int x = -n[2]; x <= n[2]; ++x)
                    if (x * x + y * y <= n[2] * n[2] + n[2]) out->set(n[0] + x, n[1] + y, static_cast<uint8_t>(c[0]));
        } else if (op == "ridge") {
            if (!ints(w, 1, 3, &n) || w.size() != 5 || !colours(w, 4, p, &c)) {
                bad("ridge <y> <swing> <seed> <colour>");
                continue;
            }
            for (int x = 0; x < out->w; ++x) {
                // Because the noise lies in [-1, 1], the column top stays within y ± swing. Each
                // column is filled from its top to the bottom of the image.
                const int top = n[0] + static_cast<int>(std::lround(n[1] * ridge_noise(x, n[2])));
                image_fill(out, x, top, 1, out->h - top, static_cast<uint8_t>(c[0]));
            }
        } else if (op == "pines") {
            if (!ints(w, 1, 5, &n) || w.size() != 7 || !colours(w, 6, p, &c)) {
                bad("pines <base y> <count> <min height> <max height> <seed> <colour>");
                continue;
            }
            // x runs from -10 to width+9, so trees can straddle the edges. The base drops 0..5
            // pixels at random. A max height below the min gives the min.
            Rand r{static_cast<uint32_t>(n[4]) * 2246822519u + 7};
            for (int i = 0; i < n[1]; ++i) {
                const int x = r.below(out->w + 20) - 10;
                const int hgt = n[2] + r.below(n[3] - n[2] + 1);
                draw_pine(out, x, n[0] + r.below(6), hgt, static_cast<uint8_t>(c[0]));
            }
        } else if (op == "rect") {
            if (!ints(w, 1, 4, &n) || w.size() != 6 || !colours(w, 5, p, &c)) {
                bad("rect <x> <y> <width> <height> <colour>");
                continue;
            }
            image_fill(out, n[0], n[1], n[2], n[3], static_cast<uint8_t>(c[0]));
        } else if (op == "art") {
            // The picture name is word 2 and the position is words 3 and 4. Art files are looked
            // up by their full path under dir.
            if (w.size() != 5 || !ints(w, 3, 2, &n)) {
                bad("art <file> <picture> <x> <y>");
                continue;
            }
            const ArtFile* file = nullptr;
            for (const ArtFile& a : arts)
                if (a.path == dir + "/" + w[1]) file = &a;
            if (!file) {
                ArtFile a;
                // A file that fails to load is not cached, so a later step naming it tries again.
                if (!load_art(dir + "/" + w[1], p, &a)) continue;
                arts.push_back(std::move(a));
                // The pointer into arts is taken after push_back and is used only within this
                // step, so a later reallocation does not affect it.
                file = &arts.back();
            }
            // require_art is given the scene path and line so a missing picture is reported at
            // this step. The picture is blitted with key 0.
            if (const ArtImage* a = require_art(*file, w[2], src.path, l.number)) image_blit(out, a->img, n[0], n[1], 0);
        } else if (op == "text") {
            // text <x> <y> <scale> <fill ramp or colour> <outline> <words...>
            if (w.size() < 7 || !ints(w, 1, 3, &n) || n[2] < 1 || n[2] > 8) {
                bad("text <x> <y> <scale 1..8> <fill colour or ramp> <outline colour> <text>");
                continue;
            }
            std::vector<int> fill, outline;
            // Each colour word is checked alone by wrapping it in a two-word list parsed from
            // index 1. fill may be a ramp; outline uses only its first entry.
            if (!colours({w[0], w[4]}, 1, p, &fill) || !colours({w[0], w[5]}, 1, p, &outline)) {
                bad("text <x> <y> <scale> <fill colour or ramp> <outline colour> <text>");
                continue;
            }
            // The font is compiled once per call, from fonts beside dir. If compiling fails, only
            // this step is skipped, and the next text step tries again.
            if (!have_font) {
                TextSource fsrc;
                if (!read_text_source(dir + "/../fonts/font_16x16.font", &fsrc) ||
                    !parse_font(fsrc, dir + "/../fonts", &font)) {
                    error_at(src.path, l.number, "cannot draw text: the heading font does not compile");
                    continue;
                }
                have_font = true;
            }
            // The text is the rest of the line after six words, spaces kept.
            size_t at = 0;
            // Each pass skips blanks and then one word, stepping past op, x, y, scale, fill and
            // outline in the raw line so the text keeps its inner spacing.
            for (int k = 0; k < 6; ++k) {
                at = l.text.find_first_not_of(" \t", at);
                at = l.text.find_first_of(" \t", at);
            }
            std::string text = l.text.substr(l.text.find_first_not_of(" \t", at));
            while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
            const int s = n[2];
            // Glyph ink (font cells are 16x16 with the ink in columns 2..12),
            // letters 13 font pixels apart.
            Image ink(static_cast<int>(text.size()) * 13 * s + 4 * s, 16 * s);
            for (size_t i = 0; i < text.size(); ++i) {
                const int ch = static_cast<uint8_t>(text[i]);
                // A character outside printable ASCII draws nothing but still takes its 13-pixel
                // slot.
                if (ch < 32 || ch > 126) continue;
                // The font sheet holds 16 glyphs per row, and its first row starts at character
                // 32. Example 'A' (65): cx = 1*16 = 16, cy = (33/16)*16 = 32.
                const int cx = (ch % 16) * 16, cy = ((ch - 32) / 16) * 16;
                for (int y = 0; y < 16; ++y)
                    for (int x = 0; x < 16; ++x)
                        if (font.at(cx + x, cy + y) != 0)
                            image_fill(&ink, (static_cast<int>(i) * 13 + x) * s, y * s, s, s, 1);
            }
            // Outline (s pixels) and a drop shadow, then the fill as a
            // vertical ramp from the last entry (top) to the first.
            const int o = s;
            // The scan covers the ink grown by o on every side plus s more at the right and bottom
            // for the shadow. A pixel takes the outline colour if any ink lies within o of it, or
            // within o of it after shifting up-left by s.
            for (int y = -o; y < ink.h + o + s; ++y)
                for (int x = -o; x < ink.w + o + s; ++x) {
                    bool near = false;
                    for (int dy = -o; dy <= o && !near; ++dy)
                        for (int dx = -o; dx <= o && !near; ++dx) near = ink.at(x + dx, y + dy) != 0;
                    bool shadow = false;
                    for (int dy = -o; dy <= o && !shadow; ++dy)
                        for (int dx = -o; dx <= o && !shadow; ++dx) shadow = ink.at(x + dx - s, y + dy - s) != 0;
                    if (near || shadow) out->set(n[0] + x, n[1] + y, static_cast<uint8_t>(outline[0]));
                }
            // The ramp is stretched over the rows that actually hold ink, not the whole 16-pixel
            // cell. With no ink, top stays above bottom and the fill loop paints nothing.
            int top = ink.h, bottom = 0;
            for (int y = 0; y < ink.h; ++y)
                for (int x = 0; x < ink.w; ++x)
                    if (ink.at(x, y)) {
                        top = std::min(top, y);
                        bottom = std::max(bottom, y);
                    }
            for (int y = 0; y < ink.h; ++y)
                for (int x = 0; x < ink.w; ++x) {
                    if (!ink.at(x, y)) continue;
                    const double t = bottom > top ? static_cast<double>(y - top) / (bottom - top) : 0;
                    // t=0 at the top row picks the last fill entry and t=1 at the bottom picks the
                    // first. With 5 entries, the middle row gets k=2.
                    const int k = static_cast<int>(std::lround((1 - t) * (fill.size() - 1)));
                    out->set(n[0] + x, n[1] + y, static_cast<uint8_t>(fill[k]));
                }
        } else {
            error_at(src.path, l.number, "unknown step '%s'", op.c_str());
        }
    }
    // This is reported only if nothing else was. A bad 'size' line has already been reported, so a
    // scene with no lines is the main case.
    if (out->w == 0 && error_count() == errors_before)
        error_at(src.path, src.lines.empty() ? 1 : src.lines.front().number, "missing 'size <width> <height>'");
    return error_count() == errors_before;
}

bool compile_ui(const std::string& src_dir, OutputTree* out) {
    const NamedPalette* palette = named_palette(src_dir);
    if (!palette) return false;
    const std::string dir = src_dir + "/ui";
    bool ok = true;
    TextSource panel_src;
    SpriteSheet panel;
    // The panel sheet is compiled and written before the scenes. Putting `&& ok` last makes each
    // write run even after an earlier failure.
    if (read_text_source(dir + "/panel.sheet", &panel_src) && parse_sprite_sheet(panel_src, dir, *palette, &panel))
        ok = write_indexed_png(out, panel.output, panel.image, palette->colours, panel.key) && ok;
    else
        ok = false;
    // key is passed straight to write_indexed_png for that output: -1 for the title background and
    // 0 for the logo.
    struct SceneFile {
        const char* source;
        const char* output;
        int key;
    };
    for (const SceneFile s : {SceneFile{"title.scene", "ui/title-image-8bit.png", -1},
                              SceneFile{"logo.scene", "ui/kestrune_logo.png", 0}}) {
        TextSource src;
        Image img;
        if (read_text_source(dir + "/" + s.source, &src) && draw_scene(src, dir, *palette, &img))
            ok = write_indexed_png(out, s.output, img, palette->colours, s.key) && ok;
        else
            ok = false;
    }
    return ok;
}

}  // namespace assetgen
