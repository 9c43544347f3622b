// The contact sheet: every image of a compiled asset tree on one indexed
// picture, each under its name, sprites over grass (boats over the sea) so
// they are judged where they will be seen, above them a small scene built from
// the compiled sheets. For people, not for the game.
//
//   kestrune-assetgen --contact-sheet <assets directory> <out.png> [scale]
#pragma once

#include <string>

#include "image.h"
#include "palette.h"

namespace assetgen {

// Lays the sheet out at 1x. False (with a diagnostic) when an image of the
// inventory is missing or unreadable.
bool make_contact_sheet(const std::string& assets_dir, Image* sheet, PaletteColours* palette);
// The command: builds the sheet, scales it by `scale` and writes it. 0 or 1.
int contact_sheet_main(const std::string& assets_dir, const std::string& out_png, int scale);

}  // namespace assetgen
