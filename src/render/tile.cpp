/*
 * Keeps one indexed tile sheet in file-local state and draws maps from it. A sheet is loaded once
 * per path, and a column count above zero marks it as loaded. Drawing blits each visible tile's
 * cell from the sheet. The far-off colour of each id is worked out on first request and cached
 * until unload, which clears the sheet, the path and the cache together.
 */
#include "render/tile.h"

#include <cstdio>
#include <string>

#include "render/framebuffer.h"
#include "render/image.h"

namespace {

ktr_image_t s_sheet;
int s_sheet_cols = 0;
std::string s_sheet_path;
// Each id's far-off colour, worked out when first asked for (0: not yet).
std::array<uint8_t, 256> s_colours{};
// Cleared on unload, so a colour worked out from an old sheet is never returned for a new one.
std::array<uint8_t, 256> s_colour_known{};

// 256-bit set: id 19 is bit 3 of byte 2. A null set hides nothing, and ids of 256 or more are
// never hidden.
bool hidden_id(const std::array<uint8_t, 32>* hidden, uint16_t id) {
    return hidden && id < 256 && ((*hidden)[id / 8] >> (id % 8)) & 1u;
}

}  // namespace

void ktr_render_tile_unload() {
    s_sheet = ktr_image_t{};
    s_sheet_cols = 0;
    s_sheet_path.clear();
    s_colour_known.fill(0);
}

bool ktr_render_tile_sheet_loaded() { return s_sheet_cols > 0; }

int ktr_render_tile_load_sheet(const char* tilesheet_path) {
    if (!tilesheet_path) return -1;
    // Asking again for the sheet already loaded keeps it and its colour cache.
    if (s_sheet_cols > 0 && s_sheet_path == tilesheet_path) return 0;
    // Unloading first means a failed load leaves no sheet at all.
    ktr_render_tile_unload();
    if (ktr_image_load_indexed(tilesheet_path, &s_sheet) != 0) {
        std::fprintf(stderr, "[tile] failed to load tilesheet: %s\n", tilesheet_path);
        return -1;
    }
    // A sheet narrower than one tile would give zero columns, which reads as not loaded.
    if (s_sheet.w < KTR_TILE_PX) {
        std::fprintf(stderr, "[tile] tilesheet too narrow: %d px\n", s_sheet.w);
        ktr_render_tile_unload();
        return -1;
    }
    // With 8 columns, id 10 is cell 9: column 1, row 1.
    s_sheet_cols = s_sheet.w / KTR_TILE_PX;
    s_sheet_path = tilesheet_path;
    return 0;
}

uint8_t ktr_render_tile_colour(uint16_t tile_id) {
    if (s_sheet_cols == 0 || tile_id == 0 || tile_id > 255) return 0;
    if (s_colour_known[tile_id]) return s_colours[tile_id];
    const int cell = tile_id - 1;
    const int x0 = (cell % s_sheet_cols) * KTR_TILE_PX, y0 = (cell / s_sheet_cols) * KTR_TILE_PX;
    std::array<uint16_t, 256> counts{};
    // A cell below the sheet's last row counts no pixels, so its colour is 0, and that 0 is
    // cached.
    if (y0 + KTR_TILE_PX <= s_sheet.h)
        for (int y = 0; y < KTR_TILE_PX; ++y)
            for (int x = 0; x < KTR_TILE_PX; ++x)
                ++counts[s_sheet.pixels[static_cast<size_t>(y0 + y) * static_cast<size_t>(s_sheet.w) +
                                       static_cast<size_t>(x0 + x)]];
    uint8_t best = 0;
    // Only a strictly larger count replaces the best, so ties go to the lower colour index.
    for (int i = 1; i < 256; ++i)
        if (counts[static_cast<size_t>(i)] > counts[best]) best = static_cast<uint8_t>(i);
    s_colours[tile_id] = best;
    s_colour_known[tile_id] = 1;
    return best;
}

void ktr_render_tile_draw(const ktr_camera_t* camera, const ktr_kmap_t* map, const std::array<uint8_t, 32>* hidden) {
    if (!camera || !map || !map->tiles || s_sheet_cols == 0) return;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    ktr_camera_visible_tile_range(camera, &x0, &y0, &x1, &y1);
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > map->width - 1) x1 = map->width - 1;
    if (y1 > map->height - 1) y1 = map->height - 1;
    // These offsets put the camera's position at the view's centre.
    const int ox = camera->view_w / 2 - static_cast<int>(camera->x);
    const int oy = camera->view_h / 2 - static_cast<int>(camera->y);
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const uint16_t id = map->tiles[static_cast<size_t>(y) * map->width + static_cast<size_t>(x)];
            if (id == 0 || hidden_id(hidden, id)) continue;
            const int cell = id - 1;
            ktr_render_blit_indexed_rect(&s_sheet, (cell % s_sheet_cols) * KTR_TILE_PX,
                                         (cell / s_sheet_cols) * KTR_TILE_PX, KTR_TILE_PX, KTR_TILE_PX,
                                         x * KTR_TILE_PX + ox, y * KTR_TILE_PX + oy);
        }
    }
}
