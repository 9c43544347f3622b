// 8-bit paletted PNG files: the writer every image stage uses, and a reader
// for the contact sheet and the tests. The palette goes into PLTE whole (256
// entries); `transparent` (0 or 1, or -1 for none) is marked in tRNS so image
// viewers show the key as see-through. The game ignores tRNS and reads the
// indices themselves (Allegro's KEEP_INDEX).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image.h"
#include "palette.h"

namespace assetgen {

// Encodes `img` as an 8-bit paletted PNG. False (with a diagnostic) on failure.
bool encode_indexed_png(const Image& img, const PaletteColours& palette, int transparent, std::vector<uint8_t>* out);

struct DecodedPng {
    Image image;
    PaletteColours palette{};
    int palette_entries = 0;
    int bit_depth = 0;
    int colour_type = 0;  // PNG colour type: 3 for paletted
    int transparent = -1;  // first index with alpha 0 in tRNS, or -1
};

// Decodes a paletted PNG keeping its indices. False when the bytes are not a
// PNG or not paletted.
bool decode_indexed_png(const std::vector<uint8_t>& bytes, DecodedPng* out);
bool read_indexed_png(const std::string& path, DecodedPng* out);

// Encodes and writes `relative` into the output tree.
bool write_indexed_png(OutputTree* tree, const std::string& relative, const Image& img,
                       const PaletteColours& palette, int transparent);

}  // namespace assetgen
