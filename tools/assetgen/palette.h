// Palette sources: a table of named colours placed at the indices the game
// gives meaning to, compiled to the GIMP palettes the game loads. The three
// colour-vision variants are derived by daltonising the master palette (with
// per-index overrides from the source) and checked: every `distinct` group of
// the source must stay tellable apart under the simulated deficiency.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "output.h"
#include "text_source.h"

namespace assetgen {

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

using PaletteColours = std::array<Rgb, 256>;

enum Vision { kNormal = 0, kDeuteranopia = 1, kProtanopia = 2, kTritanopia = 3, kVisionCount = 4 };

struct DistinctGroup {
    int line;
    std::vector<int> indices;
};

struct PaletteSource {
    std::string path;
    PaletteColours colours{};
    std::array<std::string, 256> names;
    std::array<int, 256> defined_at{};  // source line of each entry, 0 = undefined
    std::array<std::map<int, Rgb>, kVisionCount> overrides;
    std::vector<DistinctGroup> distinct;
};

bool parse_palette_source(const TextSource& src, PaletteSource* out);
PaletteColours make_vision_variant(const PaletteSource& src, Vision vision);
// How a viewer with `vision` sees a colour (Machado et al. 2009, full severity).
Rgb simulate_vision(Rgb c, Vision vision);
// CIE76 colour difference.
double delta_e(Rgb a, Rgb b);
std::string gpl_text(const std::string& title, const PaletteColours& colours,
                     const std::array<std::string, 256>& names);

// Compiles <src>/palette/master.palette into palette/master.gpl and the three
// variants. The master colours are returned for the image compilers.
bool compile_palettes(const std::string& src_dir, OutputTree* out, PaletteColours* master);

const char* vision_name(Vision vision);

// The source parsed by the last compile_palettes of `src_dir`: null when that
// failed (its errors are already reported) or when the palette stage has not
// run for this directory (`*ran` tells which).
const PaletteSource* compiled_palette_source(const std::string& src_dir, bool* ran);

}  // namespace assetgen
