// Pixel-art sources: pictures drawn as text grids over named palette colours.
//
//     legend <char> <colour>      # colour: a palette name ("outline",
//                                 # "wood_3") or an index 0..255
//     image <name> <w>x<h>        # then h rows of exactly w legend characters
//     ................
//
// A legend applies to every image after it and may be changed between images.
// '#' starts a comment, so it cannot be a pixel character. Also the shared
// palette lookups the image stages use.
#pragma once

#include <string>
#include <vector>

#include "image.h"
#include "palette.h"
#include "text_source.h"

namespace assetgen {

// The master palette with its entry names, for looking colours up by name.
struct NamedPalette {
    PaletteColours colours{};
    std::array<std::string, 256> names;

    // Index of a name, or of a decimal index 0..255; -1 when unknown.
    int index_of(const std::string& name) const;
    // The entries named <base>_1, <base>_2, ... in order; empty when none.
    std::vector<int> ramp(const std::string& base) const;
};

// Parses <src>/palette/master.palette once and keeps it; null (after the
// parser's diagnostics) when it does not parse.
const NamedPalette* named_palette(const std::string& src_dir);

struct ArtImage {
    std::string name;
    int line = 0;  // line of its `image` directive
    Image img;
};

struct ArtFile {
    std::string path;
    std::vector<ArtImage> images;

    const ArtImage* find(const std::string& name) const;
};

bool parse_art(const TextSource& src, const NamedPalette& palette, ArtFile* out);
// Reads and parses an art file. False (with diagnostics) on any error.
bool load_art(const std::string& path, const NamedPalette& palette, ArtFile* out);
// Looks an image up; reports `file:line: no image 'name'` when it is missing.
const ArtImage* require_art(const ArtFile& art, const std::string& name, const std::string& file, int line);

// "16x16" -> 16, 16.
bool parse_size(const std::string& word, int* w, int* h);
bool parse_number(const std::string& word, int lo, int hi, int* out);

}  // namespace assetgen
