/*
 * Loads an indexed image as a grid of equal frames and draws one frame into the framebuffer with
 * index 0 transparent. The world-space helpers turn a position into screen coordinates by centring
 * both the camera view and the frame on it, then call ktr_render_sprite_draw, which rejects frames
 * outside the grid.
 */
#include "render/sprite.h"

#include <cmath>
#include <cstdio>

#include "render/framebuffer.h"

int ktr_render_sprite_load(ktr_sprite_sheet_t* sheet, const char* path, int frame_w, int frame_h,
                           int columns, int rows) {
    if (!sheet || !path || frame_w <= 0 || frame_h <= 0 || columns <= 0 || rows <= 0) return -1;
    ktr_image_t image;
    // Loads into a local image, so a failed load leaves the sheet as it was.
    if (ktr_image_load_indexed(path, &image) != 0) {
        std::fprintf(stderr, "[sprite] failed to load: %s\n", path);
        return -1;
    }
    // The grid is not checked against the image's size.
    sheet->image = std::move(image);
    sheet->frame_w = frame_w;
    sheet->frame_h = frame_h;
    sheet->columns = columns;
    sheet->rows = rows;
    return 0;
}

void ktr_render_sprite_unload(ktr_sprite_sheet_t* sheet) {
    if (!sheet) return;
    // An empty image and a zero grid make later draws return at once.
    sheet->image = ktr_image_t{};
    sheet->frame_w = sheet->frame_h = sheet->columns = sheet->rows = 0;
}

void ktr_render_sprite_draw(const ktr_sprite_sheet_t* sheet, int column, int row, int x, int y) {
    if (!sheet || ktr_image_empty(&sheet->image) || column < 0 || row < 0 || column >= sheet->columns || row >= sheet->rows)
        return;
    // Frame (2, 1) of 16 x 16 frames is read from x = 32, y = 16; index 0 is the transparent key.
    ktr_render_blit_indexed_rect_masked(&sheet->image, column * sheet->frame_w, row * sheet->frame_h,
                                        sheet->frame_w, sheet->frame_h, x, y, 0);
}

void ktr_render_entity_sprite(const ktr_sprite_sheet_t* sheet, const ktr_camera_t* camera, int column,
                              int row, int column_override, ktr_vec2_t position) {
    if (!sheet || !camera) return;
    // A non-negative override replaces the column.
    const int col = column_override >= 0 ? column_override : column;
    // Centres the frame on the position: with view_w 480 and frame_w 16, an entity at the camera's
    // x is drawn at x = 232.
    const int sx = static_cast<int>(position.x - camera->x) + camera->view_w / 2 - sheet->frame_w / 2;
    const int sy = static_cast<int>(position.y - camera->y) + camera->view_h / 2 - sheet->frame_h / 2;
    ktr_render_sprite_draw(sheet, col, row, sx, sy);
}

void ktr_render_ground_item(const ktr_sprite_sheet_t* sheet, const ktr_camera_t* camera, int frame,
                            uint8_t outline_index, ktr_vec2_t position, double time_seconds) {
    if (!sheet || !camera) return;
    const float phase = position.y * 0.09f + (static_cast<float>(time_seconds) * 3.2f + position.x * 0.07f);
    // The item bobs up to 2 pixels either way about every 2 seconds (3.2 rad/s), and the phase
    // depends on position, so items in different places bob out of step.
    const int bob = static_cast<int>(2.0f * std::sin(phase));
    const int fw = sheet->frame_w, fh = sheet->frame_h;
    const int sx = static_cast<int>(position.x - camera->x) + camera->view_w / 2 - fw / 2;
    const int sy = static_cast<int>(position.y - camera->y) + camera->view_h / 2 + bob - fh / 2;
    // Index 0 means no outline; otherwise a 1-pixel border is drawn just outside the frame's
    // bounds.
    if (outline_index != 0) {
        ktr_render_fill_rect(sx - 1, sy - 1, fw + 2, 1, outline_index);
        ktr_render_fill_rect(sx - 1, sy + fh, fw + 2, 1, outline_index);
        ktr_render_fill_rect(sx - 1, sy, 1, fh, outline_index);
        ktr_render_fill_rect(sx + fw, sy, 1, fh, outline_index);
    }
    // Ground items always use row 0 of the sheet.
    ktr_render_sprite_draw(sheet, frame, 0, sx, sy);
}
