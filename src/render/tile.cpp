#include "render/tile.h"

#include <cstdio>
#include <string>

#include "render/framebuffer.h"
#include "render/image.h"

namespace {

ktr_image_t s_sheet;
int s_sheet_cols = 0;
std::string s_sheet_path;

bool hidden_id(const std::array<uint8_t, 32>* hidden, uint16_t id) {
    return hidden && id < 256 && ((*hidden)[id / 8] >> (id % 8)) & 1u;
}

}  // namespace

void ktr_render_tile_unload() {
    s_sheet = ktr_image_t{};
    s_sheet_cols = 0;
    s_sheet_path.clear();
}

bool ktr_render_tile_sheet_loaded() { return s_sheet_cols > 0; }

int ktr_render_tile_load_sheet(const char* tilesheet_path) {
    if (!tilesheet_path) return -1;
    if (s_sheet_cols > 0 && s_sheet_path == tilesheet_path) return 0;
    ktr_render_tile_unload();
    if (ktr_image_load_indexed(tilesheet_path, &s_sheet) != 0) {
        std::fprintf(stderr, "[tile] failed to load tilesheet: %s\n", tilesheet_path);
        return -1;
    }
    if (s_sheet.w < KTR_TILE_PX) {
        std::fprintf(stderr, "[tile] tilesheet too narrow: %d px\n", s_sheet.w);
        ktr_render_tile_unload();
        return -1;
    }
    s_sheet_cols = s_sheet.w / KTR_TILE_PX;
    s_sheet_path = tilesheet_path;
    return 0;
}

void ktr_render_tile_draw(const ktr_camera_t* camera, const ktr_kmap_t* map, const std::array<uint8_t, 32>* hidden) {
    if (!camera || !map || !map->tiles || s_sheet_cols == 0) return;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    ktr_camera_visible_tile_range(camera, &x0, &y0, &x1, &y1);
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > map->width - 1) x1 = map->width - 1;
    if (y1 > map->height - 1) y1 = map->height - 1;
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
