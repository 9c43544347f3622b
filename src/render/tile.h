// The tile layer: a zone's tile sheet, and the drawing of the part of a map
// the camera sees. The map itself belongs to the world; the renderer only
// draws the map it is given.
#pragma once

#include <array>
#include <cstdint>

#include "render/camera.h"
#include "sim/map.h"

// Loads the sheet whose 16 x 16 cells are the map's tile ids 1, 2, ... (id t
// is cell t - 1, left to right, top to bottom). 0, or -1 leaving no sheet.
// Loading the sheet already loaded does nothing.
int ktr_render_tile_load_sheet(const char* tilesheet_path);
void ktr_render_tile_unload();
bool ktr_render_tile_sheet_loaded();
// The colour a tile id reads as from afar (the one most of its cell's pixels
// have), for maps drawn a few pixels to the tile; 0 for an id the sheet lacks.
uint8_t ktr_render_tile_colour(uint16_t tile_id);
// Draws the visible part of `map`; tile ids set in `hidden` (bit id of 256)
// are not drawn.
void ktr_render_tile_draw(const ktr_camera_t* camera, const ktr_kmap_t* map, const std::array<uint8_t, 32>* hidden);
