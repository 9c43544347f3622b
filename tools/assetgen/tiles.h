// Tile sheets: 16x16 tiles, `columns` a row, tile id n in cell n-1. A tile is
// drawn by a texture generator (grass, planks, bricks, water...) over a palette
// ramp, optionally with pictures from an art file laid over it:
//
//     sheet   tiles/forest.png
//     columns 8
//     art     tiles.art
//     1  grass        grass grass
//     5  pine         grass grass + pine_tree
//
// Every id from 1 to the last must be listed; ids the game gives a meaning to
// (4 closed door, 17 open door, 19 hay bale) are checked by name.
#pragma once

#include <string>
#include <vector>

#include "art.h"
#include "image.h"
#include "output.h"
#include "text_source.h"

namespace assetgen {

inline constexpr int kTileSize = 16;

struct TileSheet {
    std::string output;  // path in the asset tree
    int columns = 0;
    std::vector<std::string> names;  // names[id - 1]
    Image image;
};

// Draws one tile from a generator word list ("grass grass", "bricks brick 80").
bool draw_tile_texture(const std::vector<std::string>& words, const NamedPalette& palette, uint32_t seed,
                       Image* tile, std::string* why);
bool parse_tile_sheet(const TextSource& src, const std::string& dir, const NamedPalette& palette, TileSheet* out);
bool compile_tiles(const std::string& src_dir, OutputTree* out);

}  // namespace assetgen
