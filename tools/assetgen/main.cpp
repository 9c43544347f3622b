// kestrune-assetgen: compiles the human-editable sources of assets-src/ into
// the asset tree the game loads. Every file of the tree is made here; an error
// in a source names its file and line and fails the build.
//
//   kestrune-assetgen <assets-src directory> <output assets directory> [--cache <directory>]
//   kestrune-assetgen --contact-sheet <assets directory> <out.png> [scale]
//   kestrune-assetgen --render-maps <assets-src directory> <picture directory>
//   kestrune-assetgen --icons <assets-src directory> <icon theme directory>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "art.h"
#include "audio.h"
#include "base/version.h"
#include "contact_sheet.h"
#include "diag.h"
#include "fonts.h"
#include "icons.h"
#include "maps.h"
#include "output.h"
#include "palette.h"
#include "scene.h"
#include "sprites.h"
#include "string_table.h"
#include "tiles.h"

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--contact-sheet") {
        int scale = 1;
        if (argc > 4 && !assetgen::parse_number(argv[4], 1, 16, &scale)) {
            std::fprintf(stderr, "[assetgen] the contact sheet's scale is a whole number 1..16, not '%s'\n", argv[4]);
            return 2;
        }
        return assetgen::contact_sheet_main(argv[2], argv[3], scale);
    }
    if (argc == 4 && std::string(argv[1]) == "--render-maps") return assetgen::render_maps_command(argv[2], argv[3]);
    if (argc == 4 && std::string(argv[1]) == "--icons") return assetgen::compile_icons(argv[2], argv[3]) ? 0 : 1;
    const bool cached = argc == 5 && std::string(argv[3]) == "--cache";
    if (argc != 3 && !cached) {
        std::fprintf(stderr, "usage: %s <assets-src directory> <output assets directory> [--cache <directory>]\n",
                     argv[0]);
        return 2;
    }
    const std::string src_dir = argv[1];
    assetgen::OutputTree out(argv[2]);
    if (!assetgen::make_directories(out.root())) {
        assetgen::error("cannot create %s", out.root().c_str());
        return 1;
    }

    assetgen::PaletteColours master{};
    assetgen::compile_palettes(src_dir, &out, &master);
    assetgen::compile_fonts(src_dir, &out);
    assetgen::compile_tiles(src_dir, &out);
    assetgen::compile_sprites(src_dir, &out);
    assetgen::compile_ui(src_dir, &out);
    assetgen::compile_strings(src_dir, &out);
    assetgen::compile_maps(src_dir, &out);
    assetgen::compile_audio(src_dir, &out, cached ? argv[4] : "");

    if (assetgen::error_count() > 0) {
        assetgen::note("%d error(s); the asset tree was not finished", assetgen::error_count());
        return 1;
    }
    // The sentinel goes last: its presence says the tree is complete.
    if (!out.write(".version", std::string(KTR_VERSION))) return 1;
    assetgen::note("asset tree %s: %d file(s) written, %d unchanged", out.root().c_str(), out.written(),
                   out.unchanged());
    return 0;
}
