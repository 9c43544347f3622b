/*
 * Reads a text map source line by line into a Parser. Legend lines, given inline or in a legend
 * file, bind one character to a tile, a solidity and an optional object, while `object` and
 * `place` lines add pixel-placed objects and named places, and a grid block collects rows. Only
 * when the whole file parses cleanly does build_map turn the rows into a ktr_kmap through legend
 * lookups, recording each object's source line at the same index in object_lines. check_map_source
 * then applies the zone rules. compile_maps runs both for every *.map file, accepts one source per
 * zone and writes the encoded map plus a .places text file. Most errors are reported and reading
 * goes on, so one run lists as many as it can.
 */
#include "maps.h"

#include "sim/map_places.h"

#include <dirent.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "diag.h"
#include "sim/item_keys.h"
#include "sim/map_tiles.h"
#include "sim/npc_types.h"
#include "sim/zones.h"
#include "text_source.h"

namespace assetgen {

namespace {

// The file and line record where the character was defined, so a duplicate definition can point
// back at the first one.
struct LegendEntry {
    uint16_t tile = 0;
    uint8_t solid = 0;
    bool has_object = false;
    ktr_kmap_object_t object{};
    std::string file;
    int line = 0;
};

// The state of one source being read; out->zone is both the parsed zone and the "zone seen yet"
// flag (-1 before). grid_line is the line of `grid`, so row y came from line grid_line + 1 + y.
struct Parser {
    MapSource* out;
    std::map<char, LegendEntry> legend;
    std::vector<std::string> rows;
    int grid_line = 0;
    std::vector<std::pair<ktr_kmap_object_t, int>> placed;  // objects at pixels, with their line
    std::string name;
    bool ok = true;
};

std::vector<std::string> split_words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

std::string strip_comment(const std::string& line) {
    const size_t hash = line.find('#');
    return hash == std::string::npos ? line : line.substr(0, hash);
}

// The whole word must be a decimal number in the inclusive range lo..hi; "" and "12x" are
// rejected. *out is written only on success.
bool parse_int(const std::string& word, long lo, long hi, long* out) {
    if (word.empty()) return false;
    char* end = nullptr;
    const long v = std::strtol(word.c_str(), &end, 10);
    if (*end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

bool parse_zone(const std::string& file, int line, const std::string& word, uint16_t* out) {
    long z = 0;
    // Two checks: the word must be a number 0..255, and ktr_zone_is_valid must accept it.
    if (!parse_int(word, 0, 255, &z) || !ktr_zone_is_valid(static_cast<int>(z))) {
        error_at(file, line, "'%s' is not a zone id (0 to %d)", word.c_str(), KTR_ZONE_COUNT - 1);
        return false;
    }
    *out = static_cast<uint16_t>(z);
    return true;
}

// Parses "<kind> [arguments]" starting at words[first].
bool parse_object(const std::string& file, int line, const std::vector<std::string>& words, size_t first,
                  ktr_kmap_object_t* out) {
    if (first >= words.size()) {
        error_at(file, line, "missing object");
        return false;
    }
    const std::string& kind = words[first];
    // Counts the words after the kind: "locked_door 3 1" with first 0 gives argc 2, and arg(0) is
    // "3".
    const size_t argc = words.size() - first - 1;
    auto arg = [&](size_t i) -> const std::string& { return words[first + 1 + i]; };
    auto want = [&](size_t lo, size_t hi) {
        if (argc < lo || argc > hi) {
            error_at(file, line, "'%s' takes %zu to %zu argument(s), not %zu", kind.c_str(), lo, hi, argc);
            return false;
        }
        return true;
    };
    *out = {};
    if (kind == "spawn" || kind == "zombie" || kind == "ship") {
        if (!want(0, 0)) return false;
        out->kind = kind == "spawn" ? KTR_MAPOBJ_PLAYER_SPAWN : kind == "zombie" ? KTR_MAPOBJ_ZOMBIE : KTR_MAPOBJ_RESCUE_SHIP;
        return true;
    }
    if (kind == "arrival" || kind == "exit" || kind == "climb" || kind == "building_door") {
        if (!want(1, 1)) return false;
        out->kind = kind == "arrival" ? KTR_MAPOBJ_ARRIVAL
                    : kind == "exit"  ? KTR_MAPOBJ_ZONE_EXIT
                    : kind == "climb" ? KTR_MAPOBJ_CLIMB_POINT
                                      : KTR_MAPOBJ_BUILDING_DOOR;
        return parse_zone(file, line, arg(0), &out->param);
    }
    if (kind == "door" || kind == "item") {
        // An item needs its key, while a door takes an optional key item; a door without one keeps
        // param 0.
        if (!want(kind == "item" ? 1 : 0, 1)) return false;
        out->kind = kind == "door" ? KTR_MAPOBJ_DOOR : KTR_MAPOBJ_ITEM;
        if (argc == 1) {
            out->param = ktr_item_key_to_id(arg(0));
            // An id of 0 is how ktr_item_key_to_id is read as "no such key", so 0 cannot name a
            // real item here.
            if (out->param == 0) {
                error_at(file, line, "unknown item '%s'", arg(0).c_str());
                return false;
            }
        }
        return true;
    }
    if (kind == "npc") {
        long type = 0;
        if (!want(1, 1)) return false;
        // The type must be a number 1..65535 for which ktr_npc_type_lookup finds an entry.
        if (!parse_int(arg(0), 1, 65535, &type) || !ktr_npc_type_lookup(static_cast<uint16_t>(type))) {
            error_at(file, line, "NPC type '%s' has no dialogue", arg(0).c_str());
            return false;
        }
        out->kind = KTR_MAPOBJ_NPC;
        out->param = static_cast<uint16_t>(type);
        return true;
    }
    if (kind == "dinghy") {
        long p = 0;
        if (!want(0, 1)) return false;
        if (argc == 1 && !parse_int(arg(0), 0, 65535, &p)) {
            error_at(file, line, "bad dinghy parameter '%s'", arg(0).c_str());
            return false;
        }
        out->kind = KTR_MAPOBJ_DINGHY;
        // Without an argument p stays 0, so a bare `dinghy` has param 0.
        out->param = static_cast<uint16_t>(p);
        return true;
    }
    if (kind == "locked_door") {
        long lo = 0, hi = 0;
        if (!want(2, 2)) return false;
        if (!parse_int(arg(0), 0, 255, &lo) || !parse_int(arg(1), 0, 255, &hi)) {
            error_at(file, line, "locked_door takes two bytes");
            return false;
        }
        out->kind = KTR_MAPOBJ_LOCKED_DOOR;
        // The low byte comes first: "locked_door 3 1" gives 3 | (1 << 8) = 259.
        out->param = static_cast<uint16_t>(lo | (hi << 8));
        return true;
    }
    error_at(file, line, "unknown object '%s'", kind.c_str());
    return false;
}

bool parse_tile(const Parser& p, const std::string& file, int line, const std::string& word, uint16_t* out) {
    long id = 0;
    // The zone picks the tile sheet, so any tile line, including those in a legend file, must come
    // after the `zone` line.
    if (p.out->zone < 0) {
        error_at(file, line, "tiles come after 'zone <id>' (the zone chooses the tile sheet)");
        return false;
    }
    const auto sheet = ktr_tile_sheet_of_zone(p.out->zone);
    // A tile name on the sheet is tried before the word is read as a number.
    const int named = ktr_tile_id_by_name(sheet, word);
    if (named >= 0) {
        *out = static_cast<uint16_t>(named);
        return true;
    }
    const auto count = static_cast<long>(ktr_tile_names(sheet).size());
    if (parse_int(word, 0, count, &id)) {
        *out = static_cast<uint16_t>(id);
        return true;
    }
    error_at(file, line, "unknown tile '%s' (the %s sheet has ids 0 to %ld)", word.c_str(),
             sheet == KTR_SHEET_PRISON ? "prison" : sheet == KTR_SHEET_FOREST ? "forest" : "open water", count);
    return false;
}

bool add_legend(Parser* p, const std::string& file, int line, char c, LegendEntry entry) {
    // read_lines strips trailing blanks, so a blank at the end of a grid row would vanish; blanks
    // are therefore never legend characters.
    if (c == ' ' || c == '\t') {
        error_at(file, line, "a blank cannot be a legend character");
        return false;
    }
    const auto found = p->legend.find(c);
    // A character may be defined once across inline lines and every legend file read; the first
    // definition stays.
    if (found != p->legend.end()) {
        error_at(file, line, "'%c' is already in the legend (%s:%d)", c, found->second.file.c_str(),
                 found->second.line);
        return false;
    }
    entry.file = file;
    entry.line = line;
    p->legend[c] = entry;
    return true;
}

// `tile` and `mark` lines; the legend character is taken before comments are
// stripped so that '#' can be a wall.
bool parse_legend_line(Parser* p, const std::string& file, int line, const std::string& raw) {
    // Callers pass only lines starting with "tile " or "mark ", so false here means a mark line.
    const bool is_tile = raw.rfind("tile ", 0) == 0;
    // raw[5] is the legend character and raw[6] must be a blank or the end of the line: "tile ~
    // water solid" gives '~'.
    if (raw.size() < 6 || (raw[6] != ' ' && raw[6] != '\t' && raw.size() != 6)) {
        error_at(file, line, "expected one legend character after '%s'", is_tile ? "tile" : "mark");
        return false;
    }
    const char c = raw[5];
    // A mark's base character is raw too: "mark E # climb 1".
    const bool raw_base = !is_tile && raw.size() > 8 && raw[7] != ' ' && (raw[8] == ' ' || raw[8] == '\t');
    // For tile lines and other mark lines, everything after the legend character is split after
    // comment stripping.
    auto words = split_words(strip_comment(raw.substr(raw_base ? 8 : 6)));
    if (raw_base) words.insert(words.begin(), std::string(1, raw[7]));
    LegendEntry entry;
    if (is_tile) {
        if (words.size() < 2) {
            error_at(file, line, "expected: tile <char> <tile> <open|solid> [object]");
            return false;
        }
        if (!parse_tile(*p, file, line, words[0], &entry.tile)) return false;
        if (words[1] != "open" && words[1] != "solid") {
            error_at(file, line, "solidity must be 'open' or 'solid', not '%s'", words[1].c_str());
            return false;
        }
        entry.solid = words[1] == "solid";
        if (words.size() > 2) {
            if (!parse_object(file, line, words, 2, &entry.object)) return false;
            entry.has_object = true;
        }
    } else {
        // A mark's base must be a single character.
        if (words.size() < 2 || words[0].size() != 1) {
            error_at(file, line, "expected: mark <char> <base char> <object>");
            return false;
        }
        const auto base = p->legend.find(words[0][0]);
        if (base == p->legend.end()) {
            error_at(file, line, "base character '%c' is not in the legend yet", words[0][0]);
            return false;
        }
        // A mark takes its base's tile and solidity but not its object; the object on the mark
        // line is the only one it carries.
        entry.tile = base->second.tile;
        entry.solid = base->second.solid;
        if (!parse_object(file, line, words, 1, &entry.object)) return false;
        entry.has_object = true;
    }
    return add_legend(p, file, line, c, entry);
}

bool read_lines(const std::string& path, std::vector<std::string>* lines) {
    std::string data;
    if (!read_file(path, &data)) {
        error("cannot read %s", path.c_str());
        return false;
    }
    std::istringstream in(data);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        lines->push_back(line);
    }
    return true;
}

bool parse_legend_file(Parser* p, const std::string& path) {
    std::vector<std::string> lines;
    if (!read_lines(path, &lines)) return false;
    bool ok = true;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& raw = lines[i];
        const int line = static_cast<int>(i) + 1;
        if (raw.rfind("tile ", 0) == 0 || raw.rfind("mark ", 0) == 0) {
            // The parse runs before `&& ok`, so every line is still checked after an earlier
            // error.
            ok = parse_legend_line(p, path, line, raw) && ok;
        } else if (!split_words(strip_comment(raw)).empty()) {
            error_at(path, line, "a legend file holds only 'tile' and 'mark' lines");
            ok = false;
        }
    }
    return ok;
}

std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "maps/a.map" gives "maps"; a bare name gives ".", so a legend is looked up beside the
    // source.
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool build_map(Parser* p) {
    MapSource* out = p->out;
    const std::string& file = out->path;
    if (out->zone < 0) {
        error_at(file, 1, "the source names no zone ('zone <id>')");
        return false;
    }
    if (p->rows.empty()) {
        error_at(file, 1, "the source has no grid");
        return false;
    }
    // The first row sets the width; every row of another width is reported before giving up.
    const size_t width = p->rows[0].size();
    bool ok = true;
    for (size_t y = 0; y < p->rows.size(); ++y) {
        if (p->rows[y].size() != width) {
            error_at(file, p->grid_line + 1 + static_cast<int>(y), "row is %zu characters wide, the first is %zu",
                     p->rows[y].size(), width);
            ok = false;
        }
    }
    if (!ok) return false;
    // The 4096 limit on each side keeps width and height within the uint16_t casts below.
    if (width == 0 || width > 4096 || p->rows.size() > 4096) {
        error_at(file, p->grid_line, "a grid is 1 to 4096 characters on each side");
        return false;
    }
    const auto w = static_cast<uint16_t>(width);
    const auto h = static_cast<uint16_t>(p->rows.size());
    if (p->name.size() > KTR_KMAP_MAX_NAME) {
        error_at(file, 1, "the name is longer than %u bytes", KTR_KMAP_MAX_NAME);
        return false;
    }
    if (ktr_kmap_create(&out->map, w, h, p->name.c_str()) != 0) {
        error_at(file, 1, "cannot build the map");
        return false;
    }
    std::vector<ktr_kmap_object_t> objects;
    // object_lines is filled in the same order as objects, so entry i holds the source line of
    // object i; line_of reads it back that way.
    out->object_lines.clear();
    for (int y = 0; y < h; ++y) {
        const int line = p->grid_line + 1 + y;
        for (int x = 0; x < w; ++x) {
            const char c = p->rows[y][x];
            const auto e = p->legend.find(c);
            if (e == p->legend.end()) {
                error_at(file, line, "column %d: '%c' is not in the legend", x + 1, c);
                ok = false;
                // An unknown character is reported and skipped, so every unknown cell in the grid
                // is listed in one run.
                continue;
            }
            (void)ktr_kmap_set_tile(&out->map, x, y, e->second.tile, e->second.solid);
            if (e->second.has_object) {
                ktr_kmap_object_t o = e->second.object;
                // Legend objects sit at the tile's centre: column index 2 gives x = 2 *
                // KTR_TILE_SIZE + KTR_TILE_SIZE / 2.
                o.x = x * KTR_TILE_SIZE + KTR_TILE_SIZE / 2;
                o.y = y * KTR_TILE_SIZE + KTR_TILE_SIZE / 2;
                objects.push_back(o);
                out->object_lines.push_back(line);
            }
        }
    }
    // Pixel-placed objects follow all grid objects, in source order.
    for (const auto& [o, line] : p->placed) {
        objects.push_back(o);
        out->object_lines.push_back(line);
    }
    // Unknown characters fail the build only here, after the whole grid has been scanned.
    if (!ok) return false;
    if (ktr_kmap_set_objects(&out->map, objects) != 0) {
        error_at(file, 1, "too many objects");
        return false;
    }
    return true;
}

// The source line of the index-th object.
int line_of(const MapSource& src, size_t index) {
    return index < src.object_lines.size() ? src.object_lines[index] : 1;
}

}  // namespace

bool parse_map_source(const std::string& path, MapSource* out) {
    out->path = path;
    // -1 marks that no `zone` line has been seen; parse_tile and build_map test for it.
    out->zone = -1;
    std::vector<std::string> lines;
    if (!read_lines(path, &lines)) return false;
    Parser p{out};
    bool in_grid = false;
    bool ok = true;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& raw = lines[i];
        const int line = static_cast<int>(i) + 1;
        // Grid lines are taken verbatim, without comment stripping, so '#' can be a grid
        // character; only a line that is exactly "end" closes the grid.
        if (in_grid) {
            if (raw == "end") {
                in_grid = false;
            } else {
                p.rows.push_back(raw);
            }
            continue;
        }
        // Legend lines are handled before comment stripping, so '#' can be a legend character.
        if (raw.rfind("tile ", 0) == 0 || raw.rfind("mark ", 0) == 0) {
            ok = parse_legend_line(&p, path, line, raw) && ok;
            continue;
        }
        const auto words = split_words(strip_comment(raw));
        if (words.empty()) continue;
        const std::string& key = words[0];
        // A known key with the wrong number of words falls through to "unknown line".
        if (key == "zone" && words.size() == 2) {
            uint16_t z = 0;
            if (out->zone >= 0) {
                error_at(path, line, "the zone is already given");
                ok = false;
            } else if (parse_zone(path, line, words[1], &z)) {
                out->zone = z;
            } else {
                ok = false;
            }
        } else if (key == "name" && words.size() >= 2) {
            const std::string text = strip_comment(raw);
            // The name is the text after "name" with leading blanks skipped and comments removed,
            // so inner spaces are kept but a '#' cannot be part of a name. words.size() >= 2
            // guarantees a non-blank after offset 4.
            p.name = text.substr(text.find_first_not_of(" \t", 4));
            while (!p.name.empty() && (p.name.back() == ' ' || p.name.back() == '\t')) p.name.pop_back();
        } else if (key == "legend" && words.size() == 2) {
            // The legend's path is relative to the folder of this source.
            ok = parse_legend_file(&p, directory_of(path) + "/" + words[1]) && ok;
        } else if (key == "object" && words.size() >= 4) {
            long x = 0, y = 0;
            ktr_kmap_object_t o{};
            // Pixel coordinates may be negative or beyond the map; check_map_source rejects those
            // later.
            if (!parse_int(words[1], -2147483647L, 2147483647L, &x) ||
                !parse_int(words[2], -2147483647L, 2147483647L, &y)) {
                error_at(path, line, "expected: object <x px> <y px> <object>");
                ok = false;
            } else if (parse_object(path, line, words, 3, &o)) {
                o.x = static_cast<int32_t>(x);
                o.y = static_cast<int32_t>(y);
                p.placed.emplace_back(o, line);
            } else {
                ok = false;
            }
        } else if (key == "place" && words.size() >= 4) {
            long column = 0, row = 0;
            // The name is the rest of the line after the row.
            std::istringstream rest(strip_comment(raw));
            std::string skip, name;
            rest >> skip >> skip >> skip;
            std::getline(rest >> std::ws, name);
            while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\r')) name.pop_back();
            // Columns and rows are counted from 1 here and stored from 0; whether they fall inside
            // the map is checked in check_map_source.
            if (!parse_int(words[1], 1, 4096, &column) || !parse_int(words[2], 1, 4096, &row)) {
                error_at(path, line, "expected: place <column> <row> <name> (counted from 1)");
                ok = false;
            } else if (name.size() >= KTR_MAP_PLACE_NAME_MAX) {
                error_at(path, line, "a place's name has at most %d bytes", KTR_MAP_PLACE_NAME_MAX - 1);
                ok = false;
            } else {
                out->places.push_back({static_cast<int>(column) - 1, static_cast<int>(row) - 1, name, line});
            }
        } else if (key == "grid" && words.size() == 1) {
            // A second grid is reported, but its rows are still read.
            if (!p.rows.empty()) {
                error_at(path, line, "a source has one grid");
                ok = false;
            }
            in_grid = true;
            p.grid_line = line;
        } else {
            error_at(path, line, "unknown line '%s'", strip_comment(raw).c_str());
            ok = false;
        }
    }
    // A grid still open at the end of the file is reported at the last line.
    if (in_grid) {
        error_at(path, static_cast<int>(lines.size()), "the grid has no 'end'");
        ok = false;
    }
    // The map is built only from a source that parsed without any error.
    if (!ok) return false;
    return build_map(&p);
}

bool check_map_source(const MapSource& src) {
    const ktr_kmap_t& map = src.map;
    bool ok = true;
    if (src.zone != KTR_ZONE_RIVER) {
        for (int y = 0; y < map.height; ++y)
            for (int x = 0; x < map.width; ++x)
                if (ktr_kmap_tile_at(&map, x, y) == KTR_TILE_HAY_BALES) {
                    error_at(src.path, 1, "hay bales (tile 19) at column %d, row %d: they belong to the river only",
                             x + 1, y + 1);
                    return false;
                }
    }
    for (const MapPlace& place : src.places) {
        // Only the upper bounds are needed, since parsing already made column and row at least 0.
        if (place.column >= map.width || place.row >= map.height) {
            error_at(src.path, place.line, "the place '%s' lies outside the map", place.name.c_str());
            ok = false;
        }
    }
    const auto objects = ktr_kmap_objects(&map);
    for (size_t i = 0; i < objects.size(); ++i) {
        const auto& o = objects[i];
        // Negative pixels map to -1 rather than dividing, because integer division would truncate
        // -5 / KTR_TILE_SIZE to 0 and put the object inside tile 0.
        const int tx = o.x >= 0 ? o.x / KTR_TILE_SIZE : -1;
        const int ty = o.y >= 0 ? o.y / KTR_TILE_SIZE : -1;
        const int line = line_of(src, i);
        if (tx < 0 || ty < 0 || tx >= map.width || ty >= map.height) {
            error_at(src.path, line, "object at (%d, %d) lies outside the map", o.x, o.y);
            ok = false;
            continue;
        }
        const bool solid = ktr_kmap_is_solid(&map, tx, ty);
        const uint16_t tile = ktr_kmap_tile_at(&map, tx, ty);
        // Doors must sit on a solid door tile, and the listed kinds must stand on open tiles; the
        // remaining kinds get no tile check.
        switch (o.kind) {
        case KTR_MAPOBJ_DOOR:
            if (tile != KTR_TILE_DOOR || !solid) {
                error_at(src.path, line, "a door must sit on a solid door tile (%d)", KTR_TILE_DOOR);
                ok = false;
            }
            break;
        case KTR_MAPOBJ_PLAYER_SPAWN:
        case KTR_MAPOBJ_ARRIVAL:
        case KTR_MAPOBJ_NPC:
        case KTR_MAPOBJ_ITEM:
        case KTR_MAPOBJ_ZOMBIE:
        case KTR_MAPOBJ_ZONE_EXIT:
            if (solid) {
                error_at(src.path, line, "this object stands on a solid tile at column %d, row %d", tx + 1, ty + 1);
                ok = false;
            }
            break;
        default:
            break;
        }
    }
    return ok;
}

bool compile_maps(const std::string& src_dir, OutputTree* out) {
    const std::string dir = src_dir + "/maps";
    DIR* d = opendir(dir.c_str());
    // A missing maps folder is not an error: there is simply nothing to compile.
    if (!d) return true;  // no map sources
    std::vector<std::string> names;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        // Names must be longer than ".map" itself and end in it.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".map") == 0) names.push_back(name);
    }
    closedir(d);
    // Sorting makes the output order repeatable and decides which file wins a zone clash: the
    // later name in sorted order is rejected.
    std::sort(names.begin(), names.end());
    // Indexed by zone id; each slot holds the path of the file that made that zone, empty until
    // then.
    std::array<std::string, KTR_ZONE_COUNT> seen;
    bool ok = true;
    for (const auto& name : names) {
        MapSource src;
        const std::string path = dir + "/" + name;
        if (!parse_map_source(path, &src) || !check_map_source(src)) {
            ok = false;
            continue;
        }
        if (!seen[src.zone].empty()) {
            error_at(path, 1, "zone %d is already made by %s", src.zone, seen[src.zone].c_str());
            ok = false;
            continue;
        }
        seen[src.zone] = path;
        std::vector<uint8_t> bytes;
        if (ktr_kmap_encode(&src.map, &bytes) != 0) {
            error_at(path, 1, "the map cannot be written");
            ok = false;
            continue;
        }
        // The zone table names "assets/<relative>".
        const std::string target = std::string(ktr_zone_map_path(src.zone)).substr(std::strlen("assets/"));
        ok = out->write(target, bytes) && ok;
        // The .places file counts columns and rows from 0, unlike the source, which counts from 1.
        std::string places = "# Named places of " + name + ": <column> <row> <name>, columns and rows from 0.\n";
        for (const MapPlace& place : src.places)
            places += std::to_string(place.column) + " " + std::to_string(place.row) + " " + place.name + "\n";
        // The ".kmap" suffix is replaced, so "<x>.kmap" gets "<x>.places" beside it.
        const std::string places_target = target.substr(0, target.size() - std::strlen(".kmap")) + ".places";
        ok = out->write(places_target, std::vector<uint8_t>(places.begin(), places.end())) && ok;
    }
    return ok;
}

}  // namespace assetgen
