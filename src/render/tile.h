// The zone on screen: the loaded map with its tile sheet, runtime tile
// changes (doors, burned bales), the hidden-tile set, and the drawing of the
// part of the tile layer the camera sees.
#pragma once

#include <cstdint>

#include "render/camera.h"
#include "sim/map.h"

// Replaces the loaded zone with map_path and tilesheet_path (full paths).
// 0 or -1; a failure leaves nothing loaded.
int ktr_render_tile_load(const char* map_path, const char* tilesheet_path);
void ktr_render_tile_unload();
// The loaded map, or null.
ktr_kmap_t* ktr_render_tile_current_map();
void ktr_render_tile_set_gid(int x, int y, uint16_t id);
void ktr_render_tile_set_solid(int x, int y, uint8_t value);
// The door hook shape: one tile's id and solidity at once.
void ktr_render_tile_set_cb(void* context, int x, int y, uint16_t id, int solid);
void ktr_render_tile_set_hidden(int id, int hidden);
int ktr_render_tile_is_hidden(int id);
void ktr_render_tile_draw(const ktr_camera_t* camera);
