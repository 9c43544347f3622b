// The desktop icon: one pixel-art picture per size class, enlarged to every
// size the desktop's menus ask for, written as the hicolor theme lays it out
// (<out>/hicolor/<N>x<N>/apps/<name>.png, index 0 see-through).
//
//     art   kestrune.art             # the pictures, in assets-src/icons/
//     icon  16  small                # size, picture, then enlargements:
//     icon  48  small x3             #   xN     every pixel N x N
//     icon  64  large scale2x        #   scale2x  doubled with rounded diagonals
//
// The icon's name is the source's name without ".icons". Every size must
// come out exactly as stated, and no size may be given twice.
#pragma once

#include <string>

#include "art.h"
#include "image.h"
#include "text_source.h"

namespace assetgen {

struct IconSize {
    int size = 0;
    Image img;
};

// Parses an icon list whose art lives in `dir`. False (with diagnostics) on
// any error.
bool parse_icons(const TextSource& src, const std::string& dir, const NamedPalette& palette, std::vector<IconSize>* out);
// Compiles every <src_dir>/icons/*.icons into `out_dir`. False on any error.
bool compile_icons(const std::string& src_dir, const std::string& out_dir);

}  // namespace assetgen
