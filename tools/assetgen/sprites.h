// Sprite sheets. Two kinds of source:
//
// *.sheet - a grid of frames cut from pictures of an art file, in order:
//     sheet   sprites/items.png
//     frame   16x16
//     columns 39
//     art     items.art
//     cells   shank bread water_bottle ...    # any number of lines
//
// characters.sheets - people and zombies: eight facing columns (N, NE, E, SE,
// S, SW, W, NW) by one row per pose, composed from the bodies of people.art
// and recoloured per sheet:
//     character sprites/npc_male.png
//     rows  stand walk          # pose pictures <pose>_s/_se/_e/_ne/_n
//     skin  skin_dark           # ramp replacing skin_1..
//     hair  hair_black          # colour replacing hair_black
//     style short               # or any other: lays hair_<style>_<view> over the head
//     top   khaki               # ramp replacing jumpsuit_1..
//     legs  denim               # ramp replacing denim_1..
//     eyes  debris_4            # colour replacing debris_4
//     gore  0                   # blood spatter and torn cloth, 0..40 pixels
// A pose written <pose>+<n> is that pose leaned n pixels toward the facing.
#pragma once

#include <string>

#include "art.h"
#include "image.h"
#include "output.h"
#include "text_source.h"

namespace assetgen {

struct SpriteSheet {
    std::string output;
    int key = 0;
    Image image;
};

bool parse_sprite_sheet(const TextSource& src, const std::string& dir, const NamedPalette& palette, SpriteSheet* out);
// Parses characters.sheets; each `character` block becomes one sheet.
bool parse_character_sheets(const TextSource& src, const std::string& dir, const NamedPalette& palette,
                            std::vector<SpriteSheet>* out);
bool compile_sprites(const std::string& src_dir, OutputTree* out);

}  // namespace assetgen
