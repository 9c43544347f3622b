// Every image of the asset tree with the size the game loads it at and the
// index it treats as transparent. The image stages write exactly these; the
// contact sheet and the tests walk this table.
#pragma once

#include <array>
#include <string_view>

namespace assetgen {

struct AssetImage {
    std::string_view path;  // relative to the asset root
    int w, h;               // whole image in pixels
    int frame_w, frame_h;   // one cell (the whole image when it is not a sheet)
    int key;                // transparent index: 0 sprites and glyphs, 1 panel corners, -1 opaque
};

inline constexpr std::array<AssetImage, 17> k_asset_images = {{
    {"tiles/prison.png", 128, 80, 16, 16, -1},
    {"tiles/forest.png", 128, 112, 16, 16, -1},
    {"tiles/open_water.png", 128, 16, 16, 16, -1},
    {"sprites/player_male.png", 128, 48, 16, 16, 0},
    {"sprites/player_female.png", 128, 48, 16, 16, 0},
    {"sprites/npc_male.png", 128, 32, 16, 16, 0},
    {"sprites/npc_female.png", 128, 32, 16, 16, 0},
    {"sprites/zombie_male.png", 128, 48, 16, 16, 0},
    {"sprites/zombie_female.png", 128, 48, 16, 16, 0},
    {"sprites/items.png", 624, 16, 16, 16, 0},
    {"sprites/boat.png", 64, 32, 16, 16, 0},
    {"sprites/rescue_ship.png", 48, 32, 48, 32, 0},
    {"ui/font_8x8.png", 128, 48, 8, 8, 0},
    {"ui/font_16x16.png", 256, 96, 16, 16, 0},
    {"ui/panel_9slice.png", 24, 24, 8, 8, 1},
    {"ui/title-image-8bit.png", 480, 270, 480, 270, -1},
    {"ui/kestrune_logo.png", 256, 64, 256, 64, 0},
}};

}  // namespace assetgen
