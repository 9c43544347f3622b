// Map sources: a character grid with a legend (tile id and solidity per
// character, optionally an object placed at that tile's centre) and a list of
// objects at exact pixels, compiled into the .kmap files of the zone table
// with the game's own writer, and rendered to PNG for review.
//
// A source (assets-src/maps/*.map):
//
//     zone 4                      # which zone of the table this is
//     name Low River              # the map's name (at most 255 bytes)
//     legend forest.legend        # shared legend lines (same folder)
//     tile ~ water solid          # <char> <tile name or id> <open|solid> [object]
//     mark B = npc 12             # <char> <base char> <object>: base's tile, plus an object
//     object 312 96 ship          # <x px> <y px> <object>
//     place 12 5 Infirmary        # <column> <row> <name>, counted from 1 as in
//                                 # the diagnostics: a named place the zone map shows
//     grid
//     ...rows of legend characters, all of one width...
//     end
//
// Objects: spawn | arrival <zone> | exit <zone> | climb <zone> |
// building_door <zone> | door [key item] | locked_door <low> <high> |
// npc <type> | item <key> | zombie | dinghy [param] | ship.
#pragma once

#include <string>
#include <vector>

#include "output.h"
#include "palette.h"
#include "sim/map.h"

namespace assetgen {

struct MapPlace {
    int column = 0, row = 0;  // from 0
    std::string name;
    int line = 0;
};

struct MapSource {
    std::string path;
    int zone = -1;
    ktr_kmap_t map;
    std::vector<int> object_lines;  // source line of each object, for diagnostics
    std::vector<MapPlace> places;
};

// Parses one map source; diagnostics name file:line. False on any error.
bool parse_map_source(const std::string& path, MapSource* out);
// Checks the rules a zone map must keep (doors on closed-door tiles, bales
// only by the river, NPCs that can talk, objects on the map...). False with
// diagnostics when one is broken.
bool check_map_source(const MapSource& src);
// Compiles every <src>/maps/*.map into the paths the zone table gives, and
// its places into "<map>.places" beside it.
bool compile_maps(const std::string& src_dir, OutputTree* out);

// Draws a compiled map as a picture: a flat colour per tile from the palette,
// and a marker per object. RGB rows, `scale` pixels per tile.
std::vector<uint8_t> render_map_rgb(const MapSource& src, const PaletteColours& palette, int scale, int* out_w,
                                    int* out_h);
// kestrune-assetgen --render-maps <assets-src> <dir>: one PNG per zone map.
int render_maps_command(const std::string& src_dir, const std::string& out_dir);

}  // namespace assetgen
