// Font sheets: 16 glyph cells a row from the space (32) to '~' (126), ink in
// palette index 2 over index 0. Sources are glyph grids (*.font); a heading
// font may be derived from another font by doubling.
#pragma once

#include <string>

#include "image.h"
#include "output.h"
#include "text_source.h"

namespace assetgen {

inline constexpr int kFontFirstChar = 32;
inline constexpr int kFontLastChar = 126;
inline constexpr int kFontColumns = 16;
inline constexpr int kFontRows = 6;
inline constexpr uint8_t kFontInk = 2;

// Parses one .font source into its sheet. `dir` resolves `derive` names.
bool parse_font(const TextSource& src, const std::string& dir, Image* sheet);
bool compile_fonts(const std::string& src_dir, OutputTree* out);

}  // namespace assetgen
