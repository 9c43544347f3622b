/*
 * Builds the contact sheet in two passes. make_contact_sheet first reads every image listed in
 * k_asset_images and lays out labelled boxes left to right, wrapping rows at kMaxWidth. Only then
 * does it allocate the sheet at the measured size and draw each box. Above the boxes, when every
 * sheet draw_sample needs can be read, a small scene made with tile_patch, sprite cells and a
 * 9-sliced prompt is drawn at 1x and at 2x. contact_sheet_main scales the finished sheet by an
 * integer factor, encodes it with the font's palette and writes it, returning 1 if any image was
 * missing or the write failed.
 */
#include "contact_sheet.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <vector>

#include "diag.h"
#include "inventory.h"
#include "png_io.h"

namespace assetgen {

namespace {

// Rows wrap once the next box would end past this x. A single box wider than this still gets a row
// of its own.
constexpr int kMaxWidth = 1000;
constexpr int kGap = 8;
// These are palette indices. kBackdrop fills the sheet and the cells of key-1 images, kLabel
// colours the names, and kFrameLine shows through as the one-pixel grid between cells.
constexpr uint8_t kBackdrop = 9;
constexpr uint8_t kLabel = 10;
constexpr uint8_t kGround = 51;  // grass, mid tone
constexpr uint8_t kWater = 242;  // the sea
constexpr uint8_t kFrameLine = 8;

// Draws ASCII text from an 8x8 font sheet laid out 16 glyphs a row, starting at the space. Each
// set font pixel becomes `colour`, and unset pixels leave dst untouched.
void draw_text(Image* dst, const Image& font, int x, int y, const std::string& text, uint8_t colour) {
    for (char ch : text) {
        int c = static_cast<uint8_t>(ch);
        // Non-printable bytes are drawn as '?' so the lookup stays inside the font's six rows.
        if (c < 32 || c > 126) c = '?';
        // For 'A' (65), sx = 1*8 = 8 and sy = (33/16)*8 = 16. Here c % 16 equals (c - 32) % 16
        // because 32 is a multiple of 16.
        const int sx = (c % 16) * 8, sy = ((c - 32) / 16) * 8;
        for (int yy = 0; yy < 8; ++yy)
            for (int xx = 0; xx < 8; ++xx)
                if (font.at(sx + xx, sy + yy) != 0) dst->set(x + xx, y + yy, colour);
        x += 8;
    }
}

// Copies a 16x16 cell of a sheet.
void blit_cell(Image* dst, const Image& sheet, int col, int row, int w, int h, int x, int y, int key) {
    // Cell (col, row) of size w x h starts at pixel (col*w, row*h). The panel code also calls this
    // with 8x8 cells.
    image_blit_rect(dst, sheet, col * w, row * h, w, h, x, y, key);
}

// Lays tile ids (rows of two-digit numbers) out from a compiled tile sheet.
Image tile_patch(const Image& sheet, std::initializer_list<const char*> rows) {
    // Ids count from 1 in row-major order over a sheet `cols` cells wide. Id 0 leaves the cell as
    // the new image was created.
    const int cols = sheet.w / 16;
    // Each id takes three characters, two digits and a space, except the last one. A 15-id row of
    // 44 characters therefore gives (44+1)/3 = 15 cells, and the first row sets the width for all
    // rows.
    const int w = static_cast<int>((std::string(*rows.begin()).size() + 1) / 3);
    Image out(w * 16, static_cast<int>(rows.size()) * 16);
    int r = 0;
    for (const char* row : rows) {
        for (int c = 0; c < w; ++c) {
            // atoi stops at the space after the two digits. With a 128-pixel-wide sheet (cols 8),
            // id 05 comes from cell (4, 0) and id 13 from cell (4, 1).
            const int id = std::atoi(row + c * 3);
            // Key -1 is passed so tiles are copied whole, the way the game draws tiles plain.
            if (id > 0) blit_cell(&out, sheet, (id - 1) % cols, (id - 1) / cols, 16, 16, c * 16, r * 16, -1);
        }
        ++r;
    }
    return out;
}

// Corners of the world made from the compiled sheets the way the game draws
// them (tiles plain, sprites keyed on 0, the panel 9-sliced over fill 240), to
// judge the pieces together at their real size: the forest with a prompt, and
// a prison block with its doors.
bool draw_sample(const std::string& dir, const Image& font, Image* out) {
    DecodedPng forest, prison, player, pfemale, npc, nmale, zombie, items, panel, zfemale;
    // If any one sheet is missing, the whole sample fails with no diagnostic, and the caller then
    // lays the contact sheet out without it.
    if (!read_indexed_png(dir + "/tiles/forest.png", &forest) || !read_indexed_png(dir + "/tiles/prison.png", &prison) ||
        !read_indexed_png(dir + "/sprites/player_male.png", &player) ||
        !read_indexed_png(dir + "/sprites/player_female.png", &pfemale) ||
        !read_indexed_png(dir + "/sprites/npc_female.png", &npc) || !read_indexed_png(dir + "/sprites/npc_male.png", &nmale) ||
        !read_indexed_png(dir + "/sprites/zombie_male.png", &zombie) ||
        !read_indexed_png(dir + "/sprites/zombie_female.png", &zfemale) ||
        !read_indexed_png(dir + "/sprites/items.png", &items) || !read_indexed_png(dir + "/ui/panel_9slice.png", &panel))
        return false;
    const Image woods = tile_patch(forest.image, {
        "05 05 01 01 03 01 05 06 01 01 15 01 05 05 05",
        "05 01 02 01 01 07 07 07 07 01 01 01 02 05 06",
        "14 14 04 14 14 07 01 01 07 07 07 01 01 25 05",
        "13 13 17 13 13 07 01 19 19 01 07 01 16 16 16",
        "08 08 08 08 08 08 08 08 08 08 08 08 08 08 08",
        "09 08 09 08 09 08 09 08 09 08 09 08 09 08 09",
        "01 01 27 01 01 07 01 01 20 01 07 01 28 01 29",
        "12 12 12 12 12 18 12 12 12 12 18 12 12 12 12",
        "11 11 26 11 11 18 11 11 11 11 18 11 11 26 11",
    });
    const Image block = tile_patch(prison.image, {
        "02 02 02 02 18 02 02 02 02 02 18 02 02 02 02",
        "03 10 03 05 01 01 01 01 01 01 01 05 03 12 03",
        "03 12 03 05 01 23 01 11 01 22 01 05 03 10 03",
        "02 02 04 02 01 01 01 01 01 01 01 02 17 02 02",
        "06 06 06 09 08 08 21 08 08 21 08 09 06 07 07",
        "06 26 06 09 08 08 08 08 08 08 08 09 27 07 28",
    });
    *out = Image(woods.w, woods.h + block.h);
    // The prison block is stacked under the forest. Both patches are 15 tiles wide, so the woods'
    // width fits both.
    image_blit(out, woods, 0, 0);
    image_blit(out, block, 0, woods.h);
    // Sprites are keyed on index 0, so the tiles show through around the figure.
    blit_cell(out, player.image, 3, 1, 16, 16, 96, 16, 0);     // walking south-east
    blit_cell(out, npc.image, 6, 0, 16, 16, 152, 16, 0);       // facing west
    blit_cell(out, zombie.image, 4, 1, 16, 16, 176, 96, 0);    // chasing south
    blit_cell(out, zfemale.image, 2, 0, 16, 16, 208, 88, 0);   // facing east
    blit_cell(out, player.image, 0, 2, 16, 16, 120, 88, 0);    // attacking north
    // by is the top edge of the prison block, and the sprite positions below are relative to it.
    const int by = woods.h;
    blit_cell(out, pfemale.image, 4, 0, 16, 16, 96, by + 24, 0);  // in the corridor
    blit_cell(out, nmale.image, 2, 1, 16, 16, 136, by + 40, 0);
    blit_cell(out, zombie.image, 6, 0, 16, 16, 200, by + 20, 0);
    blit_cell(out, zfemale.image, 3, 2, 16, 16, 16, by + 12, 0);  // in a cell
    // A ground item with the outline the world view draws (index 10).
    image_frame(out, 63, 95, 18, 18, 10);
    // The 18x18 frame at (63,95) leaves one pixel of outline around the 16x16 item drawn at
    // (64,96). The second item uses the same offsets.
    blit_cell(out, items.image, 14, 0, 16, 16, 64, 96, 0);
    image_frame(out, 167, by + 69, 18, 18, 10);
    blit_cell(out, items.image, 5, 0, 16, 16, 168, by + 70, 0);
    // A prompt box: panel 9-sliced, then text.
    const int px = 112, py = 40, pw = 120, ph = 24;
    // Only the interior inside the 8-pixel border is filled. For this 120x24 box that is 104x8
    // pixels at (120,48).
    image_fill(out, px + 8, py + 8, pw - 16, ph - 16, 240);
    // The corners are cells (0,0), (2,0), (0,2) and (2,2) of the panel's 8x8 grid, keyed on index
    // 1.
    blit_cell(out, panel.image, 0, 0, 8, 8, px, py, 1);
    blit_cell(out, panel.image, 2, 0, 8, 8, px + pw - 8, py, 1);
    blit_cell(out, panel.image, 0, 2, 8, 8, px, py + ph - 8, 1);
    blit_cell(out, panel.image, 2, 2, 8, 8, px + pw - 8, py + ph - 8, 1);
    // The top and bottom edges repeat the middle column (x 8) in 8-pixel steps. The min trims the
    // last step when the span is not a multiple of 8; here 104 pixels give 13 full steps.
    for (int x = px + 8; x < px + pw - 8; x += 8) {
        const int w = std::min(8, px + pw - 8 - x);
        image_blit_rect(out, panel.image, 8, 0, w, 8, x, py);
        image_blit_rect(out, panel.image, 8, 16, w, 8, x, py + ph - 8);
    }
    // The left and right edges repeat the middle row in the same way. A height of 24 leaves room
    // for one 8-pixel step.
    for (int y = py + 8; y < py + ph - 8; y += 8) {
        const int h = std::min(8, py + ph - 8 - y);
        image_blit_rect(out, panel.image, 0, 8, 8, h, px, y);
        image_blit_rect(out, panel.image, 16, 8, 8, h, px + pw - 8, y);
    }
    draw_text(out, font, px + 8, py + 8, "Talk to Rae", 2);
    draw_text(out, font, 4, 4, "Day 1 06:40", 2);
    draw_text(out, font, 4, 128, "HP", 2);
    // The second fill overdraws the first 44 of the 60 pixels, so 16 pixels of the bar stay in
    // index 8.
    image_fill(out, 24, 129, 60, 6, 8);
    image_fill(out, 24, 129, 44, 6, 14);
    return true;
}

}  // namespace

bool make_contact_sheet(const std::string& assets_dir, Image* sheet, PaletteColours* palette) {
    DecodedPng font;
    // Without the font there are no palette and no labels, so nothing is laid out and sheet stays
    // empty. contact_sheet_main detects this by its zero width.
    if (!read_indexed_png(assets_dir + "/ui/font_8x8.png", &font)) {
        error("contact sheet: cannot read %s/ui/font_8x8.png", assets_dir.c_str());
        return false;
    }
    *palette = font.palette;
    // Placed records a box's position and how to draw it. grid is true when the frame size differs
    // from the image size, meaning a sheet of cells.
    struct Placed {
        std::string name;
        DecodedPng png;
        int x, y;
        bool grid;
        int frame_w, frame_h, key;
    };
    std::vector<Placed> placed;
    // complete turns false on any unreadable image, but the rest of the sheet is still built.
    bool complete = true;
    Image sample;
    const bool have_sample = draw_sample(assets_dir, font.image, &sample);
    // With a sample, the boxes start below its 10-pixel label and the 2x copy (sample.h*2 + 12).
    // The width reserves room for the 1x and 2x copies side by side (3*sample.w) plus gaps.
    int x = kGap, y = kGap + (have_sample ? sample.h * 2 + 12 : 0), row_h = 0, width = have_sample ? sample.w * 3 + 3 * kGap : 0;
    for (const AssetImage& a : k_asset_images) {
        Placed p{std::string(a.path), {}, 0, 0, a.frame_w != a.w || a.frame_h != a.h, a.frame_w, a.frame_h, a.key};
        // An image that decodes to zero width counts as unreadable too.
        if (!read_indexed_png(assets_dir + "/" + p.name, &p.png) || p.png.image.w == 0) {
            error("contact sheet: cannot read %s/%s", assets_dir.c_str(), p.name.c_str());
            complete = false;
            continue;
        }
        // Sheets are shown with one pixel of gap between cells.
        const int cols = p.png.image.w / p.frame_w, rows = p.png.image.h / p.frame_h;
        // A 64x32 sheet of 16x16 frames has 4 columns and 2 rows, so w = 4*17+1 = 69 and h =
        // 2*17+1+10 = 45, the 10 being the label line above the box.
        const int w = p.grid ? cols * (p.frame_w + 1) + 1 : p.png.image.w + 2;
        const int h = (p.grid ? rows * (p.frame_h + 1) + 1 : p.png.image.h + 2) + 10;
        const int label_w = static_cast<int>(p.name.size()) * 8;
        // The box is as wide as the wider of its picture and its name, at 8 pixels a character.
        const int box_w = w > label_w ? w : label_w;
        // The x > kGap test keeps a box that alone exceeds kMaxWidth from opening an empty row
        // before itself.
        if (x + box_w > kMaxWidth && x > kGap) {
            x = kGap;
            y += row_h + kGap;
            row_h = 0;
        }
        p.x = x;
        p.y = y;
        x += box_w + kGap;
        // width and row_h track the extent of everything placed, so the sheet can be allocated
        // once after layout.
        if (x > width) width = x;
        if (h > row_h) row_h = h;
        placed.push_back(std::move(p));
    }
    *sheet = Image(width, y + row_h + kGap, kBackdrop);
    if (have_sample) {
        // Shown at 1x and, beside it, 2x.
        draw_text(sheet, font.image, kGap, kGap, "sample: the pieces together (1x, 2x)", kLabel);
        // The 1x copy sits under the label. The 2x copy starts kGap to its right, each sample
        // pixel repeated 2x2 by halving the coordinates.
        image_blit(sheet, sample, kGap, kGap + 10);
        for (int yy = 0; yy < sample.h * 2; ++yy)
            for (int xx = 0; xx < sample.w * 2; ++xx)
                sheet->set(kGap * 2 + sample.w + xx, kGap + 10 + yy, sample.at(xx / 2, yy / 2));
    }
    for (const Placed& p : placed) {
        draw_text(sheet, font.image, p.x, p.y, p.name, kLabel);
        const Image& img = p.png.image;
        // The sizes are recomputed with the same formulas as the layout pass, so the drawing fills
        // exactly the box reserved for it.
        const int cols = img.w / p.frame_w, rows = img.h / p.frame_h;
        const int ox = p.x, oy = p.y + 10;
        const bool grid = p.grid;
        const int step_w = grid ? p.frame_w + 1 : img.w, step_h = grid ? p.frame_h + 1 : img.h;
        const int w = grid ? cols * step_w + 1 : img.w + 2, h = grid ? rows * step_h + 1 : img.h + 2;
        // The whole box is filled with kFrameLine first. The cells painted over it leave one-pixel
        // lines between them and around the edge.
        image_fill(sheet, ox, oy, w, h, kFrameLine);
        for (int r = 0; r < (grid ? rows : 1); ++r) {
            for (int c = 0; c < (grid ? cols : 1); ++c) {
                const int fw = grid ? p.frame_w : img.w, fh = grid ? p.frame_h : img.h;
                const int dx = ox + 1 + c * step_w, dy = oy + 1 + r * step_h;
                // Sprites whose path names a boat or ship get the sea behind them instead of
                // grass.
                const bool afloat = p.name.find("boat") != std::string::npos || p.name.find("ship") != std::string::npos;
                const uint8_t ground =
                    p.key == 0 && p.name.rfind("sprites/", 0) == 0 ? (afloat ? kWater : kGround) : 0;
                image_fill(sheet, dx, dy, fw, fh, p.key == 1 ? kBackdrop : ground);
                // Cell (c, r) is copied from (c*fw, r*fh). A non-grid image takes a single pass
                // that copies it whole.
                image_blit_rect(sheet, img, c * fw, r * fh, fw, fh, dx, dy, p.key);
            }
        }
    }
    return complete;
}

int contact_sheet_main(const std::string& assets_dir, const std::string& out_png, int scale) {
    Image sheet;
    PaletteColours palette{};
    const bool complete = make_contact_sheet(assets_dir, &sheet, &palette);
    // Zero width means the font could not be read and nothing was drawn.
    if (sheet.w == 0) return 1;
    // Each output pixel takes the sheet pixel at its coordinates divided by scale.
    if (scale < 1) scale = 1;
    Image scaled(sheet.w * scale, sheet.h * scale);
    for (int y = 0; y < scaled.h; ++y)
        for (int x = 0; x < scaled.w; ++x) scaled.set(x, y, sheet.at(x / scale, y / scale));
    std::vector<uint8_t> bytes;
    if (!encode_indexed_png(scaled, palette, -1, &bytes)) return 1;
    // Passing f.release() to fclose lets its result be checked without the unique_ptr closing the
    // file again. The deleter only closes the file when open or fwrite fails first.
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(out_png.c_str(), "wb"), std::fclose);
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size() || std::fclose(f.release()) != 0) {
        error("cannot write %s", out_png.c_str());
        return 1;
    }
    note("contact sheet %s: %dx%d at %dx", out_png.c_str(), scaled.w, scaled.h, scale);
    // The sheet is written even when images were missing, but the exit status is then 1.
    return complete ? 0 : 1;
}

}  // namespace assetgen
