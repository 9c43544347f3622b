#include "render/tile.h"

#include <array>
#include <cstdio>

#include "render/framebuffer.h"
#include "render/image.h"

namespace {

ktr_kmap_t s_map;
ktr_image_t s_sheet;
int s_sheet_cols = 0;
int s_loaded = 0;
std::array<uint8_t, 32> s_tile_hidden{};  // survives map loads

bool in_map(int x, int y) {
    return s_loaded && x >= 0 && y >= 0 && x < s_map.width && y < s_map.height;
}

}  // namespace


void ktr_render_tile_unload() {
    s_sheet = ktr_image_t{};
    ktr_kmap_free(&s_map);
    s_sheet_cols = 0;
    s_loaded = 0;
}

int ktr_render_tile_load(const char* map_path, const char* tilesheet_path) {
    ktr_render_tile_unload();
    if (!map_path || !tilesheet_path) return -1;
    if (ktr_kmap_load_file(map_path, &s_map) != 0) {
        std::fprintf(stderr, "[tile] failed to load kmap: %s\n", map_path);
        return -1;
    }
    if (ktr_image_load_indexed(tilesheet_path, &s_sheet) != 0) {
        std::fprintf(stderr, "[tile] failed to load tilesheet: %s\n", tilesheet_path);
        ktr_kmap_free(&s_map);
        return -1;
    }
    const int w = s_sheet.w;
    if (w < KTR_TILE_PX) {
        std::fprintf(stderr, "[tile] tilesheet too narrow: %d px\n", w);
        s_sheet = ktr_image_t{};
        ktr_kmap_free(&s_map);
        return -1;
    }
    s_sheet_cols = w / KTR_TILE_PX;
    s_loaded = 1;
    return 0;
}

ktr_kmap_t* ktr_render_tile_current_map() { return s_loaded ? &s_map : nullptr; }

void ktr_render_tile_set_gid(int x, int y, uint16_t id) {
    if (!in_map(x, y) || !s_map.tiles) return;
    s_map.tiles[static_cast<size_t>(y) * s_map.width + static_cast<size_t>(x)] = id;
}

void ktr_render_tile_set_solid(int x, int y, uint8_t value) {
    if (!in_map(x, y) || !s_map.solid) return;
    s_map.solid[static_cast<size_t>(y) * s_map.width + static_cast<size_t>(x)] = value;
}

void ktr_render_tile_set_cb(void*, int x, int y, uint16_t id, int solid) {
    ktr_render_tile_set_gid(x, y, id);
    ktr_render_tile_set_solid(x, y, solid ? 1 : 0);
}

void ktr_render_tile_set_hidden(int id, int hidden) {
    if (id < 0 || id > 255) return;
    const uint8_t bit = static_cast<uint8_t>(1u << (id % 8));
    if (hidden)
        s_tile_hidden[static_cast<size_t>(id / 8)] |= bit;
    else
        s_tile_hidden[static_cast<size_t>(id / 8)] &= static_cast<uint8_t>(~bit);
}

int ktr_render_tile_is_hidden(int id) {
    if (id < 0 || id > 255) return 0;
    return (s_tile_hidden[static_cast<size_t>(id / 8)] >> (id % 8)) & 1;
}

void ktr_render_tile_draw(const ktr_camera_t* camera) {
    if (!s_loaded || !camera || !s_map.tiles) return;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    ktr_camera_visible_tile_range(camera, &x0, &y0, &x1, &y1);
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > s_map.width - 1) x1 = s_map.width - 1;
    if (y1 > s_map.height - 1) y1 = s_map.height - 1;
    const int ox = camera->view_w / 2 - static_cast<int>(camera->x);
    const int oy = camera->view_h / 2 - static_cast<int>(camera->y);
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const uint16_t id = s_map.tiles[static_cast<size_t>(y) * s_map.width + static_cast<size_t>(x)];
            if (id == 0 || ktr_render_tile_is_hidden(id)) continue;
            const int cell = id - 1;
            ktr_render_blit_indexed_rect(&s_sheet, (cell % s_sheet_cols) * KTR_TILE_PX,
                                         (cell / s_sheet_cols) * KTR_TILE_PX, KTR_TILE_PX, KTR_TILE_PX,
                                         x * KTR_TILE_PX + ox, y * KTR_TILE_PX + oy);
        }
    }
}
