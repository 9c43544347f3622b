/*
 * Parses the palette source text into 256 named colours, distinct groups and per-vision overrides,
 * then derives the colour-vision variants and renders each as GIMP palette text. compile_palettes
 * drives the whole path: read, parse, then for each vision build the variant, check every distinct
 * pair under that vision's simulation with the CIE76 difference, and write the .gpl through the
 * output tree. The last parse is kept in file-scope statics, so compiled_palette_source can hand
 * it to later stages without parsing again.
 */
#include "palette.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "diag.h"

namespace assetgen {

namespace {

// Smallest CIE76 difference allowed between two entries of a distinct group, under each simulated
// vision.
constexpr double kMinDistinctDeltaE = 18.0;

// Accepts decimal 0..255 only; trailing characters such as "12a" and out-of-range values are
// rejected.
bool parse_int(const std::string& s, int* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (*end != '\0' || v < 0 || v > 255) return false;
    *out = static_cast<int>(v);
    return true;
}

// Exactly '#' followed by six hex digits; "#ff8000" gives {255, 128, 0}.
bool parse_colour(const std::string& s, Rgb* out) {
    if (s.size() != 7 || s[0] != '#') return false;
    if (s.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos) return false;
    const unsigned long v = std::strtoul(s.c_str() + 1, nullptr, 16);
    *out = Rgb{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    return true;
}

// Either a single index ("7" gives 7..7) or first-last with first <= last ("16-23"). A leading
// dash leaves an empty first part, which parse_int rejects.
bool parse_range(const std::string& s, int* first, int* last) {
    const size_t dash = s.find('-');
    if (dash == std::string::npos) {
        if (!parse_int(s, first)) return false;
        *last = *first;
        return true;
    }
    return parse_int(s.substr(0, dash), first) && parse_int(s.substr(dash + 1), last) && *first <= *last;
}

// b - a is computed in int, so descending ramps interpolate correctly; the result is rounded to
// the nearest value.
uint8_t lerp8(uint8_t a, uint8_t b, double t) { return static_cast<uint8_t>(std::lround(a + (b - a) * t)); }

double to_linear(uint8_t v) {
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Clamps to [0,1] before applying the sRGB encoding, because simulated and shifted colours can
// fall outside the gamut.
uint8_t from_linear(double v) {
    v = v < 0 ? 0 : (v > 1 ? 1 : v);
    const double c = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    return static_cast<uint8_t>(std::lround(c * 255.0));
}

using Mat3 = std::array<std::array<double, 3>, 3>;

// One linear-RGB matrix per Vision, indexed by the enum. kNormal's matrix is the identity, so the
// normal-vision check compares the colours unchanged.
constexpr Mat3 kSimulation[kVisionCount] = {
    Mat3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
    Mat3{{{0.367322, 0.860646, -0.227968}, {0.280085, 0.672501, 0.047413}, {-0.011820, 0.042940, 0.968881}}},
    Mat3{{{0.152286, 1.052583, -0.204868}, {0.114503, 0.786281, 0.099216}, {-0.003882, -0.048116, 1.051998}}},
    Mat3{{{1.255528, -0.076749, -0.178779}, {-0.078411, 0.930809, 0.147602}, {0.004733, 0.691367, 0.303900}}},
};

// Where the colour information a viewer cannot see is moved to.
constexpr Mat3 kRedGreenShift = {{{0, 0, 0}, {0.7, 1, 0}, {0.7, 0, 1}}};
// kRedGreenShift drops the lost red and adds 0.7 of it to the green and blue losses. This matrix
// adds 0.7 of the lost blue to the red and green losses and drops blue's own loss.
constexpr Mat3 kBlueYellowShift = {{{1, 0, 0.7}, {0, 1, 0.7}, {0, 0, 0}}};

std::array<double, 3> mul(const Mat3& m, const std::array<double, 3>& v) {
    std::array<double, 3> r{};
    for (int i = 0; i < 3; ++i) r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    return r;
}

std::array<double, 3> linear(Rgb c) { return {to_linear(c.r), to_linear(c.g), to_linear(c.b)}; }

// sRGB to L*a*b*: linear RGB to XYZ scaled by the D65 white, then the cube-root curve, which has a
// linear part for very small values.
std::array<double, 3> to_lab(Rgb c) {
    const auto l = linear(c);
    double x = (0.4124 * l[0] + 0.3576 * l[1] + 0.1805 * l[2]) / 0.95047;
    double y = (0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2]);
    double z = (0.0193 * l[0] + 0.1192 * l[1] + 0.9505 * l[2]) / 1.08883;
    auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; };
    x = f(x);
    y = f(y);
    z = f(z);
    return {116 * y - 16, 500 * (x - y), 200 * (y - z)};
}

}  // namespace

const char* vision_name(Vision vision) {
    switch (vision) {
        case kDeuteranopia: return "deuteranopia";
        case kProtanopia: return "protanopia";
        case kTritanopia: return "tritanopia";
        default: return "normal";
    }
}

Rgb simulate_vision(Rgb c, Vision vision) {
    const auto s = mul(kSimulation[vision], linear(c));
    return Rgb{from_linear(s[0]), from_linear(s[1]), from_linear(s[2])};
}

// Straight-line distance between the two colours in L*a*b*.
double delta_e(Rgb a, Rgb b) {
    const auto la = to_lab(a), lb = to_lab(b);
    return std::sqrt((la[0] - lb[0]) * (la[0] - lb[0]) + (la[1] - lb[1]) * (la[1] - lb[1]) +
                     (la[2] - lb[2]) * (la[2] - lb[2]));
}

// Treats each line as a variant, a distinct group or an entry, reporting problems and carrying on.
// The result is true only when this call added no errors, judged by comparing error_count before
// and after.
bool parse_palette_source(const TextSource& src, PaletteSource* out) {
    const int errors_before = error_count();
    out->path = src.path;
    // A second definition of an index is reported and ignored, so the first definition wins.
    auto define = [&](int index, const std::string& name, Rgb colour, int line) {
        if (out->defined_at[index] != 0) {
            error_at(src.path, line, "entry %d is already defined at line %d", index, out->defined_at[index]);
            return;
        }
        out->colours[index] = colour;
        out->names[index] = name;
        out->defined_at[index] = line;
    };
    for (const SourceLine& l : src.lines) {
        const auto& w = l.words;
        if (w[0] == "variant") {
            // variant <vision> <index> #rrggbb
            int vision = 0;
            // The loop starts at 1, so only the three deficiency names match; 'normal' leaves
            // vision at 0 and the line is rejected.
            for (int v = 1; v < kVisionCount; ++v)
                if (w.size() > 1 && w[1] == vision_name(static_cast<Vision>(v))) vision = v;
            int index = 0;
            Rgb colour{};
            if (w.size() != 4 || vision == 0 || !parse_int(w[2], &index) || !parse_colour(w[3], &colour)) {
                error_at(src.path, l.number, "expected 'variant deuteranopia|protanopia|tritanopia <index> #rrggbb'");
                continue;
            }
            // A later variant line for the same vision and index replaces the earlier one with no
            // diagnostic.
            out->overrides[vision][index] = colour;
        } else if (w[0] == "distinct") {
            DistinctGroup group{l.number, {}};
            for (size_t i = 1; i < w.size(); ++i) {
                int index = 0;
                // A bad word is reported and skipped; the remaining indices stay in the group.
                if (!parse_int(w[i], &index)) {
                    error_at(src.path, l.number, "'%s' is not a palette index (0..255)", w[i].c_str());
                    continue;
                }
                group.indices.push_back(index);
            }
            if (group.indices.size() < 2) error_at(src.path, l.number, "a distinct group needs two or more indices");
            // The group is kept even when it is too small; the error already reported makes the
            // parse fail.
            out->distinct.push_back(group);
        } else {
            // <index> <name> #rrggbb  |  <first>-<last> <name> #stop #stop...
            int first = 0, last = 0;
            if (!parse_range(w[0], &first, &last)) {
                error_at(src.path, l.number, "'%s' is not an index or a range first-last of 0..255", w[0].c_str());
                continue;
            }
            if (w.size() < 3) {
                error_at(src.path, l.number, "expected '<index> <name> #rrggbb'");
                continue;
            }
            std::vector<Rgb> stops;
            for (size_t i = 2; i < w.size(); ++i) {
                Rgb c{};
                // '..' words are skipped and do not count as stops.
                if (w[i] == "..") continue;
                if (!parse_colour(w[i], &c)) {
                    error_at(src.path, l.number, "'%s' is not a colour #rrggbb", w[i].c_str());
                    // One bad colour drops the whole line: the emptied stops make the check below
                    // skip it.
                    stops.clear();
                    break;
                }
                stops.push_back(c);
            }
            if (stops.empty()) continue;
            // A range needs at least as many entries as it has stops, and a single stop is allowed
            // only for a single index.
            const int count = last - first + 1;
            if (stops.size() > 1 && count < static_cast<int>(stops.size())) {
                error_at(src.path, l.number, "a ramp of %d entries cannot hold %zu colour stops", count, stops.size());
                continue;
            }
            if (stops.size() == 1 && count > 1) {
                error_at(src.path, l.number, "a range needs two or more colour stops to ramp between");
                continue;
            }
            for (int i = 0; i < count; ++i) {
                Rgb c = stops[0];
                if (stops.size() > 1) {
                    // Spreads the stops evenly over the range, with pos running from 0 to stops-1.
                    // With 5 entries and 3 stops, pos is 0, 0.5, 1, 1.5 and 2. The min keeps the
                    // last entry in the final segment with t = 1, so it equals the last stop
                    // exactly.
                    const double pos = static_cast<double>(i) * (stops.size() - 1) / (count - 1);
                    const size_t seg = std::min(static_cast<size_t>(pos), stops.size() - 2);
                    const double t = pos - static_cast<double>(seg);
                    c = Rgb{lerp8(stops[seg].r, stops[seg + 1].r, t), lerp8(stops[seg].g, stops[seg + 1].g, t),
                            lerp8(stops[seg].b, stops[seg + 1].b, t)};
                }
                // Entries of a range are named <name>_1 to <name>_<count>; a single index keeps
                // the plain name.
                const std::string name = count > 1 ? w[1] + "_" + std::to_string(i + 1) : w[1];
                define(first + i, name, c, l.number);
            }
        }
    }
    for (int i = 0; i < 256; ++i) {
        if (out->defined_at[i] == 0) error_at(src.path, src.lines.empty() ? 1 : src.lines.back().number,
                                              "palette entry %d is not defined (all 256 are required)", i);
    }
    if (out->defined_at[0] != 0 && !(out->colours[0] == Rgb{0, 0, 0}))
        error_at(src.path, out->defined_at[0], "entry 0 is the transparent key and the clear colour: it must be #000000");
    return error_count() == errors_before;
}

// For entries 2..255, takes the part of the linear colour that the simulation removes, passes it
// through the shift matrix and adds it back, with from_linear clamping. The source's overrides for
// this vision are then placed over the result, so they always win.
PaletteColours make_vision_variant(const PaletteSource& src, Vision vision) {
    PaletteColours result = src.colours;
    if (vision == kNormal) return result;
    const Mat3& shift = vision == kTritanopia ? kBlueYellowShift : kRedGreenShift;
    // Entries 0 and 1 are keys: they keep the master's colours in every variant.
    for (int i = 2; i < 256; ++i) {
        const auto orig = linear(src.colours[i]);
        const auto seen = mul(kSimulation[vision], orig);
        const std::array<double, 3> lost = {orig[0] - seen[0], orig[1] - seen[1], orig[2] - seen[2]};
        const auto moved = mul(shift, lost);
        result[i] = Rgb{from_linear(orig[0] + moved[0]), from_linear(orig[1] + moved[1]),
                        from_linear(orig[2] + moved[2])};
    }
    for (const auto& [index, colour] : src.overrides[vision]) result[index] = colour;
    return result;
}

// GIMP palette text: a header, then one 'r g b<TAB>name' line per entry with each number padded to
// width 3.
std::string gpl_text(const std::string& title, const PaletteColours& colours,
                     const std::array<std::string, 256>& names) {
    std::string text = "GIMP Palette\nName: " + title + "\nColumns: 16\n";
    text += "# Generated by kestrune-assetgen from assets-src/palette; edit the source, not this file.\n";
    char line[128];
    for (int i = 0; i < 256; ++i) {
        std::snprintf(line, sizeof line, "%3d %3d %3d\t%s\n", colours[i].r, colours[i].g, colours[i].b,
                      names[i].c_str());
        text += line;
    }
    return text;
}

namespace {
// State left by the last compile_palettes: the directory it ran for, whether its parse succeeded,
// and the parsed source.
std::string s_compiled_dir;
bool s_compiled_ok = false;
PaletteSource s_compiled;
}  // namespace

const PaletteSource* compiled_palette_source(const std::string& src_dir, bool* ran) {
    *ran = !s_compiled_dir.empty() && s_compiled_dir == src_dir;
    return *ran && s_compiled_ok ? &s_compiled : nullptr;
}

bool compile_palettes(const std::string& src_dir, OutputTree* out, PaletteColours* master) {
    // Recorded before anything can fail, so compiled_palette_source reports the stage as run for
    // this directory.
    s_compiled_dir = src_dir;
    s_compiled_ok = false;
    TextSource text;
    if (!read_text_source(src_dir + "/palette/master.palette", &text)) return false;
    PaletteSource src;
    if (!parse_palette_source(text, &src)) return false;
    s_compiled = src;
    s_compiled_ok = true;

    bool ok = true;
    // Vision 0 is the master itself. Each distinct pair is checked on that vision's variant after
    // simulating the vision, so a variant passes only if its derived or overridden colours still
    // look apart to that viewer.
    for (int v = 0; v < kVisionCount; ++v) {
        const Vision vision = static_cast<Vision>(v);
        const PaletteColours colours = make_vision_variant(src, vision);
        for (const DistinctGroup& group : src.distinct) {
            for (size_t a = 0; a < group.indices.size(); ++a) {
                for (size_t b = a + 1; b < group.indices.size(); ++b) {
                    const int ia = group.indices[a], ib = group.indices[b];
                    const double d = delta_e(simulate_vision(colours[ia], vision), simulate_vision(colours[ib], vision));
                    if (d < kMinDistinctDeltaE) {
                        error_at(src.path, group.line,
                                 "entries %d and %d look alike to %s viewers (difference %.1f, need %.0f); "
                                 "add 'variant %s <index> #rrggbb' to re-hue one",
                                 ia, ib, vision_name(vision), d, kMinDistinctDeltaE,
                                 v == 0 ? "<vision>" : vision_name(vision));
                        ok = false;
                    }
                }
            }
        }
        const std::string file = v == 0 ? "palette/master.gpl"
                                        : std::string("palette/master_") + vision_name(vision) + ".gpl";
        const std::string title = v == 0 ? "Kestrune" : std::string("Kestrune (") + vision_name(vision) + ")";
        // Once any check or write has failed, no further .gpl file is written, but checking
        // continues so every look-alike pair is reported.
        if (ok && !out->write(file, gpl_text(title, colours, src.names))) ok = false;
        // The master colours are handed back even when a check failed.
        if (v == 0) *master = colours;
    }
    return ok;
}

}  // namespace assetgen
