// Sprite sheets (grids of equal frames, index 0 transparent) and the two
// world-space sprite operations: entities and bobbing ground items.
#pragma once

#include "render/image.h"
#include "render/camera.h"

struct ktr_sprite_sheet_t {
    ktr_image_t image;
    int frame_w;
    int frame_h;
    int columns;
    int rows;
};

int ktr_render_sprite_load(ktr_sprite_sheet_t* sheet, const char* path, int frame_w, int frame_h,
                           int columns, int rows);
void ktr_render_sprite_unload(ktr_sprite_sheet_t* sheet);
void ktr_render_sprite_draw(const ktr_sprite_sheet_t* sheet, int column, int row, int x, int y);
void ktr_render_entity_sprite(const ktr_sprite_sheet_t* sheet, const ktr_camera_t* camera, int column,
                              int row, int column_override, ktr_vec2_t position);
void ktr_render_ground_item(const ktr_sprite_sheet_t* sheet, const ktr_camera_t* camera, int frame,
                            uint8_t outline_index, ktr_vec2_t position, double time_seconds);
