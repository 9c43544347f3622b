#include "contact_sheet.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "diag.h"
#include "inventory.h"
#include "png_io.h"

namespace assetgen {

namespace {

constexpr int kMaxWidth = 1000;
constexpr int kGap = 8;
constexpr uint8_t kBackdrop = 9;
constexpr uint8_t kLabel = 10;
constexpr uint8_t kGround = 51;  // grass, mid tone
constexpr uint8_t kFrameLine = 8;

void draw_text(Image* dst, const Image& font, int x, int y, const std::string& text, uint8_t colour) {
    for (char ch : text) {
        int c = static_cast<uint8_t>(ch);
        if (c < 32 || c > 126) c = '?';
        const int sx = (c % 16) * 8, sy = ((c - 32) / 16) * 8;
        for (int yy = 0; yy < 8; ++yy)
            for (int xx = 0; xx < 8; ++xx)
                if (font.at(sx + xx, sy + yy) != 0) dst->set(x + xx, y + yy, colour);
        x += 8;
    }
}

}  // namespace

bool make_contact_sheet(const std::string& assets_dir, Image* sheet, PaletteColours* palette) {
    DecodedPng font;
    if (!read_indexed_png(assets_dir + "/ui/font_8x8.png", &font)) {
        error("contact sheet: cannot read %s/ui/font_8x8.png", assets_dir.c_str());
        return false;
    }
    *palette = font.palette;
    struct Placed {
        std::string name;
        DecodedPng png;
        int x, y;
        bool grid;
        int frame_w, frame_h, key;
    };
    std::vector<Placed> placed;
    bool complete = true;
    int x = kGap, y = kGap, row_h = 0, width = 0;
    for (const AssetImage& a : k_asset_images) {
        Placed p{std::string(a.path), {}, 0, 0, a.frame_w != a.w || a.frame_h != a.h, a.frame_w, a.frame_h, a.key};
        if (!read_indexed_png(assets_dir + "/" + p.name, &p.png) || p.png.image.w == 0) {
            error("contact sheet: cannot read %s/%s", assets_dir.c_str(), p.name.c_str());
            complete = false;
            continue;
        }
        // Sheets are shown with one pixel of gap between cells.
        const int cols = p.png.image.w / p.frame_w, rows = p.png.image.h / p.frame_h;
        const int w = p.grid ? cols * (p.frame_w + 1) + 1 : p.png.image.w + 2;
        const int h = (p.grid ? rows * (p.frame_h + 1) + 1 : p.png.image.h + 2) + 10;
        const int label_w = static_cast<int>(p.name.size()) * 8;
        const int box_w = w > label_w ? w : label_w;
        if (x + box_w > kMaxWidth && x > kGap) {
            x = kGap;
            y += row_h + kGap;
            row_h = 0;
        }
        p.x = x;
        p.y = y;
        x += box_w + kGap;
        if (x > width) width = x;
        if (h > row_h) row_h = h;
        placed.push_back(std::move(p));
    }
    *sheet = Image(width, y + row_h + kGap, kBackdrop);
    for (const Placed& p : placed) {
        draw_text(sheet, font.image, p.x, p.y, p.name, kLabel);
        const Image& img = p.png.image;
        const int cols = img.w / p.frame_w, rows = img.h / p.frame_h;
        const int ox = p.x, oy = p.y + 10;
        const bool grid = p.grid;
        const int step_w = grid ? p.frame_w + 1 : img.w, step_h = grid ? p.frame_h + 1 : img.h;
        const int w = grid ? cols * step_w + 1 : img.w + 2, h = grid ? rows * step_h + 1 : img.h + 2;
        image_fill(sheet, ox, oy, w, h, kFrameLine);
        for (int r = 0; r < (grid ? rows : 1); ++r) {
            for (int c = 0; c < (grid ? cols : 1); ++c) {
                const int fw = grid ? p.frame_w : img.w, fh = grid ? p.frame_h : img.h;
                const int dx = ox + 1 + c * step_w, dy = oy + 1 + r * step_h;
                const uint8_t ground = p.key == 0 && p.name.rfind("sprites/", 0) == 0 ? kGround : 0;
                image_fill(sheet, dx, dy, fw, fh, p.key == 1 ? kBackdrop : ground);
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
    if (sheet.w == 0) return 1;
    if (scale < 1) scale = 1;
    Image scaled(sheet.w * scale, sheet.h * scale);
    for (int y = 0; y < scaled.h; ++y)
        for (int x = 0; x < scaled.w; ++x) scaled.set(x, y, sheet.at(x / scale, y / scale));
    std::vector<uint8_t> bytes;
    if (!encode_indexed_png(scaled, palette, -1, &bytes)) return 1;
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(out_png.c_str(), "wb"), std::fclose);
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size() || std::fclose(f.release()) != 0) {
        error("cannot write %s", out_png.c_str());
        return 1;
    }
    note("contact sheet %s: %dx%d at %dx", out_png.c_str(), scaled.w, scaled.h, scale);
    return complete ? 0 : 1;
}

}  // namespace assetgen
