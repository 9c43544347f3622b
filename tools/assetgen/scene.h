// Scenes: pictures too large to draw pixel by pixel (the title background, the
// logo), described as a list of drawing steps over named palette colours:
//
//     size     480 270
//     gradient 0 150 shade_8 paint_blue_8 shade_6     # dithered vertical bands
//     stars    90 0 120 7 lamp_1 steel_3               # count y0 y1 seed colours...
//     disc     380 52 16 lamp_2                       # x y radius colour
//     ridge    150 10 3 shade_7                        # ground line y, swing, seed
//     pines    200 30 18 40 5 pine_8                   # base y, count, heights, seed
//     rect     0 240 480 30 black
//     art      title.art prison 20 120                 # picture, key 0
//     text     24 8 2 fire outline KESTRUNE            # x y scale ramp outline text
//
// Later steps paint over earlier ones.
#pragma once

#include <string>

#include "art.h"
#include "image.h"
#include "output.h"
#include "text_source.h"

namespace assetgen {

bool draw_scene(const TextSource& src, const std::string& dir, const NamedPalette& palette, Image* out);
// The panel, the title background and the logo.
bool compile_ui(const std::string& src_dir, OutputTree* out);

}  // namespace assetgen
