/*
 * Keeps one 512 × 512 bitset per zone of the tiles seen, filled by note_seen and read through
 * ktr_ui_zone_map_seen. The render function lazily loads the current zone's named places into the
 * shared s_map when the zone changes. It then draws, in order, the backdrop, title and objective,
 * the seen tiles scaled to fit, doors, way-outs, place names, the blinking player, and the key at
 * the bottom.
 */
#include "ui/zone_map.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "base/asset_path.h"
#include "render/framebuffer.h"
#include "render/tile.h"
#include "sim/map_places.h"
#include "sim/zones.h"
#include "ui/font.h"
#include "ui/strings.h"
#include "ui/widgets.h"

namespace {

constexpr int kSide = KTR_ZONE_MAP_MAX_SIDE;
// 512 * 512 / 64 = 4096 64-bit words per zone.
constexpr size_t kWords = static_cast<size_t>(kSide) * kSide / 64;

// Interface colours (no tint changes them).
constexpr uint8_t kBackdrop = 9, kFrame = 8, kText = 2, kDim = 3, kWayOut = 13, kDoorShut = 4, kDoorOpen = 12,
                  kYou = 15, kYouBlink = 10, kTitle = 10;

struct ZoneMap {
    bool open = false;
    std::array<std::array<uint64_t, kWords>, KTR_ZONE_COUNT> seen{};
    // Starting at -1 forces a load on the first render.
    int places_zone = -1;  // the zone whose places are loaded
    ktr_map_places_t places{};
};
ZoneMap s_map;

// Row-major: column 3, row 2 gives 2 * 512 + 3 = 1027, which is word 16, bit 3.
size_t bit(int column, int row) { return static_cast<size_t>(row) * kSide + static_cast<size_t>(column); }

void fill(int x, int y, int w, int h, uint8_t c) { ktr_render_fill_rect(x, y, w, h, c); }

void outline(int x, int y, int w, int h, uint8_t c) {
    fill(x, y, w, 1, c);
    fill(x, y + h - 1, w, 1, c);
    fill(x, y, 1, h, c);
    fill(x + w - 1, y, 1, h, c);
}

}  // namespace

void ktr_ui_zone_map_reset() {
    // The loaded places are kept; only the seen bits and the open flag reset.
    for (auto& zone : s_map.seen) zone.fill(0);
    s_map.open = false;
}

void ktr_ui_zone_map_note_seen(int zone, int x0, int y0, int x1, int y1) {
    if (!ktr_zone_is_valid(zone)) return;
    // After clamping, a range lying wholly outside the map, or inverted, leaves an empty loop.
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, kSide - 1);
    y1 = std::min(y1, kSide - 1);
    auto& seen = s_map.seen[static_cast<size_t>(zone)];
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) seen[bit(x, y) / 64] |= uint64_t{1} << (bit(x, y) % 64);
}

bool ktr_ui_zone_map_seen(int zone, int column, int row) {
    // Out-of-range cells report unseen instead of indexing outside the bitset.
    if (!ktr_zone_is_valid(zone) || column < 0 || row < 0 || column >= kSide || row >= kSide) return false;
    return (s_map.seen[static_cast<size_t>(zone)][bit(column, row) / 64] >> (bit(column, row) % 64)) & 1u;
}

void ktr_ui_zone_map_open() { s_map.open = true; }
void ktr_ui_zone_map_close() { s_map.open = false; }
bool ktr_ui_zone_map_is_open() { return s_map.open; }

void ktr_ui_zone_map_render(const ktr_world_t* w, int slot, const char* objective, double time) {
    if (!w || !w->map_loaded) return;
    const ktr_kmap_t& map = w->map;
    // Reloads only on a zone change; a reset does not force a reload.
    if (s_map.places_zone != w->zone) {
        ktr_map_places_load(ktr_asset_path_root(), w->zone, &s_map.places);
        s_map.places_zone = w->zone;
    }
    fill(0, 0, KTR_INTERNAL_W, KTR_INTERNAL_H, kBackdrop);
    // The title and the objective above, the key and the way back below.
    const char* title = map.name && map.name[0] ? map.name.get() : ktr_zone_short_label(w->zone);
    ktr_ui_text_centred(4, title ? title : "", kTitle, 0);
    if (objective && objective[0]) ktr_ui_text_centred(15, objective, kText, 0);
    const int top = 28, bottom = KTR_INTERNAL_H - 16;
    // The largest whole scale, at least 1, that fits both directions: if width allows 3 and height
    // allows 2, the scale is 2. The max with 1 guards a zero-sized map.
    const int scale =
        std::max(1, std::min((KTR_INTERNAL_W - 16) / std::max<int>(map.width, 1), (bottom - top) / std::max<int>(map.height, 1)));
    const int mw = map.width * scale, mh = map.height * scale;
    const int ox = (KTR_INTERNAL_W - mw) / 2, oy = top + (bottom - top - mh) / 2;
    outline(ox - 2, oy - 2, mw + 4, mh + 4, kFrame);
    const int zone = w->zone;
    auto seen = [&](int column, int row) { return ktr_ui_zone_map_seen(zone, column, row); };
    for (int y = 0; y < map.height; ++y)
        for (int x = 0; x < map.width; ++x) {
            if (!seen(x, y)) continue;
            uint16_t id = ktr_kmap_tile_at(&map, x, y);
            // hidden_tiles holds one bit per tile id below 256; ids 256 and above are never
            // replaced.
            if (id < 256 && ((w->hidden_tiles[id / 8] >> (id % 8)) & 1u)) id = 1;  // burned away: bare ground
            const uint8_t c = ktr_render_tile_colour(id);
            // A tile colour of 0 is drawn in the frame colour instead.
            fill(ox + x * scale, oy + y * scale, scale, scale, c != 0 ? c : kFrame);
        }
    // Converts a world pixel position to its tile, then to scaled map pixels.
    auto at = [&](ktr_vec2_t p, int* sx, int* sy) {
        *sx = ox + static_cast<int>(p.x / KTR_TILE_SIZE * static_cast<float>(scale));
        *sy = oy + static_cast<int>(p.y / KTR_TILE_SIZE * static_cast<float>(scale));
    };
    auto seen_at = [&](ktr_vec2_t p) {
        return seen(static_cast<int>(p.x) / KTR_TILE_SIZE, static_cast<int>(p.y) / KTR_TILE_SIZE);
    };
    int sx = 0, sy = 0;
    // Doors where they have been seen, shut or open.
    int door_rank = 0;
    for (const ktr_kmap_object_t& o : ktr_kmap_objects(&map)) {
        const ktr_vec2_t p{static_cast<float>(o.x), static_cast<float>(o.y)};
        if (o.kind == KTR_MAPOBJ_DOOR) {
            // The rank counts every door, seen or not, so bit rank of open_doors matches the
            // door's order among the map objects; doors past 64 show shut.
            const int rank = door_rank++;
            if (!seen_at(p)) continue;
            const bool open = rank < 64 && ((w->open_doors >> rank) & 1u);
            at(p, &sx, &sy);
            fill(sx - 1, sy - 1, 3, 3, open ? kDoorOpen : kDoorShut);
        } else if (o.kind == KTR_MAPOBJ_BUILDING_DOOR && seen_at(p)) {
            at(p, &sx, &sy);
            outline(sx - 2, sy - 2, 5, 5, kWayOut);
        }
    }
    // The way out is always shown: where a new player is headed.
    auto way_out = [&](ktr_vec2_t p) {
        at(p, &sx, &sy);
        outline(sx - 3, sy - 3, 7, 7, kWayOut);
        fill(sx, sy, 1, 1, kWayOut);
    };
    if (w->exit_known) way_out(w->exit_pos);
    if (w->climb_known) way_out(w->climb_pos);
    // Only dinghies whose param is 0 are marked.
    for (int i = 0; i < w->dinghy_count; ++i)
        if (w->dinghies[static_cast<size_t>(i)].param == 0) way_out(w->dinghies[static_cast<size_t>(i)].pos);
    if (w->ship_known) way_out(w->ship_pos);
    // The named places the player has seen.
    for (int i = 0; i < s_map.places.count; ++i) {
        const ktr_map_place_t& place = s_map.places.places[static_cast<size_t>(i)];
        if (!seen(place.column, place.row)) continue;
        const int tw = ktr_ui_text_width(place.name.data());
        // Centred on the cell, then clamped to stay 2 px inside the screen edges.
        const int px = std::clamp(ox + place.column * scale + scale / 2 - tw / 2, 2, KTR_INTERNAL_W - 2 - tw);
        const int py = oy + place.row * scale + scale / 2 - 4;
        ktr_ui_text_shadowed(px, py, place.name.data(), kDim, kBackdrop);
    }
    // The player, blinking, over everything.
    if (slot >= 0 && slot < KTR_WORLD_MAX_PLAYERS && w->players[static_cast<size_t>(slot)].active) {
        at(w->players[static_cast<size_t>(slot)].body.pos, &sx, &sy);
        // Lit for 0.5 s of every 0.8 s.
        const bool lit = std::fmod(time, 0.8) < 0.5;
        // The backdrop square clears the tiles around the marker.
        fill(sx - 2, sy - 2, 5, 5, kBackdrop);
        fill(sx - 1, sy - 1, 3, 3, lit ? kYou : kYouBlink);
    }
    // The key.
    const int ky = KTR_INTERNAL_H - 11;
    int kx = 8;
    fill(kx, ky + 1, 5, 5, kYou);
    kx += 8;
    // Each entry advances kx by its swatch, the returned text width, and a 10 px gap.
    kx += ktr_ui_text(kx, ky, ktr_strings_get("map.key.you", "You"), kDim) + 10;
    outline(kx, ky, 7, 7, kWayOut);
    kx += 10;
    kx += ktr_ui_text(kx, ky, ktr_strings_get("map.key.way_out", "Way out"), kDim) + 10;
    fill(kx, ky + 2, 3, 3, kDoorShut);
    kx += 6;
    kx += ktr_ui_text(kx, ky, ktr_strings_get("map.key.door", "Door"), kDim) + 10;
    const char* close = ktr_strings_get("map.key.close", "[M] Close");
    // Right-aligned 8 px from the screen edge.
    ktr_ui_text(KTR_INTERNAL_W - 8 - ktr_ui_text_width(close), ky, close, kDim);
}
