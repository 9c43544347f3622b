// Review pictures of the zone maps: every tile as a flat colour of the master
// palette and every object as a marker, one PNG per zone.
#include <dirent.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>

#include "diag.h"
#include "maps.h"
#include "output.h"
#include "sim/map_tiles.h"
#include "sim/zones.h"
#include "text_source.h"

namespace assetgen {

namespace {

// Palette index of each tile id in the pictures (the master palette's ramps),
// sheet by sheet; index 0 of each table is the empty tile.
constexpr std::array<uint8_t, 35> k_prison_colour = {
    0,   82,  77,  162, 174, 172, 51, 66, 131, 170, 202, 92, 168, 114, 90, 171, 93,
    84,  200, 137, 89,  129, 75,  45, 92, 147, 54,  59,  74, 154, 122, 73, 173, 122, 122,
};
constexpr std::array<uint8_t, 51> k_forest_colour = {
    0,   51,  49,  54,  93,  59,  55,  66,  131, 129, 98, 107, 100, 90, 147, 74, 92,
    68,  89,  137, 252, 178, 211, 82,  122, 218, 105, 146, 91,  75,  108, 104, 92,
    122, 122, 122, 122, 147, 147, 147, 147, 139, 139, 147, 147, 147, 147, 139, 139, 84, 81,
};
constexpr std::array<uint8_t, 9> k_open_water_colour = {0, 109, 108, 104, 211, 76, 94, 107, 98};

// Picks the table by sheet: prison and forest each have one, and every other sheet uses the
// open-water table. Ids past the end of the chosen table all get the same fallback index instead
// of reading out of bounds.
uint8_t tile_colour(ktr_tile_sheet sheet, uint16_t id) {
    const std::span<const uint8_t> table = sheet == KTR_SHEET_PRISON   ? std::span<const uint8_t>(k_prison_colour)
                                           : sheet == KTR_SHEET_FOREST ? std::span<const uint8_t>(k_forest_colour)
                                                                       : std::span<const uint8_t>(k_open_water_colour);
    return id < table.size() ? table[id] : 14;  // red: an id the sheet does not have
}

// Three channels and no alpha, matching the 3-byte pixels of Canvas and the RGB rows written by
// write_png.
struct Rgba {
    uint8_t r, g, b;
};

constexpr Rgba k_white{255, 255, 255}, k_black{0, 0, 0};

// RGB pixel buffer, 3 bytes per pixel in row-major order; rgb must hold w*h*3 bytes before
// anything is drawn.
struct Canvas {
    int w, h;
    std::vector<uint8_t> rgb;
    void put(int x, int y, Rgba c) {
        // Because put clips, rect and frame can draw markers that hang over the map edge: the part
        // off the canvas is simply dropped.
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }
    void rect(int x, int y, int rw, int rh, Rgba c) {
        for (int j = 0; j < rh; ++j)
            for (int i = 0; i < rw; ++i) put(x + i, y + j, c);
    }
    // One-pixel outline drawn as four one-pixel-wide rects; the corners are drawn twice, which
    // gives the same result.
    void frame(int x, int y, int rw, int rh, Rgba c) {
        rect(x, y, rw, 1, c);
        rect(x, y + rh - 1, rw, 1, c);
        rect(x, y, 1, rh, c);
        rect(x + rw - 1, y, 1, rh, c);
    }
};

// Marker colour by object kind; any kind not listed is drawn grey.
Rgba marker_colour(uint16_t kind) {
    switch (kind) {
    case KTR_MAPOBJ_PLAYER_SPAWN: return {60, 255, 60};
    case KTR_MAPOBJ_ARRIVAL: return {160, 255, 160};
    case KTR_MAPOBJ_NPC: return {255, 230, 40};
    case KTR_MAPOBJ_ITEM: return {255, 255, 255};
    case KTR_MAPOBJ_ZOMBIE: return {230, 20, 20};
    case KTR_MAPOBJ_CLIMB_POINT: return {255, 60, 255};
    case KTR_MAPOBJ_ZONE_EXIT: return {40, 230, 255};
    case KTR_MAPOBJ_DINGHY: return {255, 140, 0};
    case KTR_MAPOBJ_RESCUE_SHIP: return {250, 250, 250};
    case KTR_MAPOBJ_BUILDING_DOOR: return {40, 230, 255};
    case KTR_MAPOBJ_DOOR: return {255, 160, 60};
    default: return {128, 128, 128};
    }
}

// Writes the canvas as an 8-bit RGB PNG, one png_write_row per canvas row. A libpng error longjmps
// back to the setjmp branch, which frees the structs and closes the file. The result also depends
// on fclose, so a failed final flush counts as a failure.
bool write_png(const std::string& path, const Canvas& c) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(c.w), static_cast<png_uint_32>(c.h), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < c.h; ++y)
        png_write_row(png, const_cast<png_bytep>(&c.rgb[static_cast<size_t>(y) * c.w * 3]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

}  // namespace

// Draws each tile as a scale x scale block of its palette colour, then draws the objects on top so
// tiles never hide markers. The size goes out through out_w and out_h and the pixels are returned.
// For scale 8, tile (3,2) fills x 24..31 and y 16..23, and a solid tile there gets its dot at
// (28,20).
std::vector<uint8_t> render_map_rgb(const MapSource& src, const PaletteColours& palette, int scale, int* out_w,
                                    int* out_h) {
    const ktr_kmap_t& map = src.map;
    Canvas c{map.width * scale, map.height * scale, {}};
    c.rgb.assign(static_cast<size_t>(c.w) * c.h * 3, 0);
    const ktr_tile_sheet sheet = ktr_tile_sheet_of_zone(src.zone);
    for (int y = 0; y < map.height; ++y) {
        for (int x = 0; x < map.width; ++x) {
            const Rgb rgb = palette[tile_colour(sheet, ktr_kmap_tile_at(&map, x, y))];
            c.rect(x * scale, y * scale, scale, scale, {rgb.r, rgb.g, rgb.b});
            // Solid tiles get a dark dot so that open and blocking look apart.
            if (ktr_kmap_is_solid(&map, x, y)) c.put(x * scale + scale / 2, y * scale + scale / 2, k_black);
        }
    }
    for (const auto& o : ktr_kmap_objects(&map)) {
        // Object positions are in world pixels. Multiplying by scale and then dividing by the tile
        // size gives canvas pixels, rounded down.
        const int px = o.x * scale / KTR_TILE_SIZE;
        const int py = o.y * scale / KTR_TILE_SIZE;
        const Rgba col = marker_colour(o.kind);
        switch (o.kind) {
        case KTR_MAPOBJ_RESCUE_SHIP:  // the ship's sprite is 48 x 32
            // A 3 x 2 tile box centred on the object, outlined in black.
            c.rect(px - 3 * scale / 2, py - scale, 3 * scale, 2 * scale, col);
            c.frame(px - 3 * scale / 2, py - scale, 3 * scale, 2 * scale, k_black);
            break;
        case KTR_MAPOBJ_ZONE_EXIT:
        case KTR_MAPOBJ_BUILDING_DOOR:
        case KTR_MAPOBJ_CLIMB_POINT:
            // The reach of 32 px (two tiles) as a ring.
            c.frame(px - 2 * scale, py - 2 * scale, 4 * scale, 4 * scale, col);
            // A 3 x 3 dot marks the exact point inside the ring.
            c.rect(px - 1, py - 1, 3, 3, col);
            break;
        case KTR_MAPOBJ_DOOR:
            c.frame(px - scale / 2, py - scale / 2, scale, scale, col);
            if (o.param != 0) c.rect(px - 1, py - 1, 2, 2, {255, 0, 0});  // needs a key
            break;
        default:
            // Default marker: a filled square of side 2*(scale/3)+1 inside a black frame two
            // pixels wider. For scale 8, scale/3 is 2, so the fill is 5 x 5 from px-2 and the
            // frame is 7 x 7 from px-3.
            c.rect(px - scale / 3, py - scale / 3, 2 * (scale / 3) + 1, 2 * (scale / 3) + 1, col);
            c.frame(px - scale / 3 - 1, py - scale / 3 - 1, 2 * (scale / 3) + 3, 2 * (scale / 3) + 3, k_black);
            break;
        }
    }
    (void)k_white;
    *out_w = c.w;
    *out_h = c.h;
    return std::move(c.rgb);
}

// Renders every .map file under src_dir/maps into out_dir. It uses the master palette parsed
// straight from the source text, not the compiled variants. A map that fails is counted and
// skipped so the rest are still drawn. The result is 1 when any map failed or when the palette,
// the output directory or the map directory was unusable.
int render_maps_command(const std::string& src_dir, const std::string& out_dir) {
    TextSource text;
    PaletteSource palette;
    if (!read_text_source(src_dir + "/palette/master.palette", &text) || !parse_palette_source(text, &palette))
        return 1;
    if (!make_directories(out_dir)) {
        error("cannot create %s", out_dir.c_str());
        return 1;
    }
    const std::string dir = src_dir + "/maps";
    DIR* d = opendir(dir.c_str());
    if (!d) {
        error("no map sources in %s", dir.c_str());
        return 1;
    }
    std::vector<std::string> names;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        // Keeps only names that end in .map with at least one character before it. The sort below
        // makes the rendering order and the notes the same on every run.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".map") == 0) names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    int failures = 0;
    for (const auto& name : names) {
        MapSource src;
        if (!parse_map_source(dir + "/" + name, &src)) {
            ++failures;
            continue;
        }
        check_map_source(src);  // reported, but still drawn for review
        Canvas c{};
        // Scale 8: each tile becomes an 8 x 8 pixel block.
        c.rgb = render_map_rgb(src, palette.colours, 8, &c.w, &c.h);
        char file[64];
        // The output name is zone<number>_<source name without .map>, so dock.map of zone 3
        // becomes zone3_dock.png.
        std::snprintf(file, sizeof file, "zone%d_%s.png", src.zone, name.substr(0, name.size() - 4).c_str());
        if (!write_png(out_dir + "/" + file, c)) {
            error("cannot write %s/%s", out_dir.c_str(), file);
            ++failures;
            continue;
        }
        note("rendered %s (%d x %d tiles, %u objects)", file, src.map.width, src.map.height, src.map.object_count);
    }
    return failures ? 1 : 0;
}

}  // namespace assetgen
