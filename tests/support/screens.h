// Reading the game's screens back from screenshots: the palette's colours,
// the internal 480 x 270 picture at a whole-number window scale, and the title
// menu recognised by its picture, its logo and its four buttons. Header-only:
// test programs that include it link the palette code and have KTR_BUILD_DIR
// (where the compiled assets are).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "image.h"
#include "render/palette.h"
#include "screen_text.h"

namespace ktr_test {

inline Rgba palette_colour(int index) {
    static const ktr_palette_t master = [] {
        ktr_palette_t p{};
        ktr_palette_load_from_gpl(&p, KTR_BUILD_DIR "/assets/palette/master.gpl");
        return p;
    }();
    const size_t o = static_cast<size_t>(index) * 3;
    return {master.working[o], master.working[o + 1], master.working[o + 2], 255};
}

// The window pixel at the centre of internal pixel (x, y).
inline Rgba internal_at(const Image& img, int scale, int x, int y) {
    return img.at(x * scale + scale / 2, y * scale + scale / 2);
}

inline bool shows_index(const Image& img, int scale, int x, int y, int index) {
    if (img.width < 480 * scale || img.height < 270 * scale) return false;
    return internal_at(img, scale, x, y) == palette_colour(index);
}

// The colours the title glow moves (entries 248..255).
inline bool is_glow_colour(const Rgba& c) {
    for (int i = 248; i < 256; ++i)
        if (c == palette_colour(i)) return true;
    return false;
}

struct TitleCheck {
    double art = 0;    // share of sampled background pixels that show the title picture
    double logo = 0;   // share of the logo's fixed-colour pixels shown where they belong
    std::array<int, 4> button_ink{};  // text-coloured pixels on each button
    bool all() const {
        for (int ink : button_ink)
            if (ink < 12) return false;
        return art > 0.97 && logo > 0.97;
    }
};

// Title layout: logo 256 x 64 at (112, 36); buttons 160 x 16 at (160, 156 + 20 i)
// on a panel at (144, 146, 192, 96); the version and hint on the bottom line.
inline TitleCheck check_title(const Image& img, int scale) {
    TitleCheck r;
    if (img.width < 480 * scale || img.height < 270 * scale) return r;
    static const Image art = load_png(KTR_BUILD_DIR "/assets/ui/title-image-8bit.png");
    static const Image logo = load_png(KTR_BUILD_DIR "/assets/ui/kestrune_logo.png");
    if (art.width != 480 || logo.width != 256) return r;
    int seen = 0, same = 0;
    for (int y = 3; y < 250; y += 7) {
        for (int x = 3; x < 480; x += 7) {
            const bool on_logo = x >= 112 && x < 368 && y >= 36 && y < 100;
            const bool on_panel = x >= 144 && x < 336 && y >= 146 && y < 242;
            const Rgba want = art.at(x, y);
            if (on_logo || on_panel || is_glow_colour(want)) continue;
            ++seen;
            same += internal_at(img, scale, x, y) == want;
        }
    }
    r.art = seen ? static_cast<double>(same) / seen : 0;
    seen = same = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 256; ++x) {
            const Rgba want = logo.at(x, y);
            if (want.a == 0 || is_glow_colour(want)) continue;
            ++seen;
            same += internal_at(img, scale, 112 + x, 36 + y) == Rgba{want.r, want.g, want.b, 255};
        }
    }
    r.logo = seen ? static_cast<double>(same) / seen : 0;
    const std::array<Rgba, 4> ink = {palette_colour(2), palette_colour(228), palette_colour(11), palette_colour(14)};
    for (int b = 0; b < 4; ++b)
        for (int y = 156 + 20 * b; y < 172 + 20 * b; ++y)
            for (int x = 160; x < 320; ++x)
                for (const Rgba& c : ink) r.button_ink[static_cast<size_t>(b)] += internal_at(img, scale, x, y) == c;
    return r;
}

inline bool is_title_menu(const Image& img, int scale = 2) { return check_title(img, scale).all(); }

// A run is on screen once the HUD's health bar (a red bar near the bottom
// left, from x 4) shows; told loosely, since the time of day moves the palette.
inline bool shows_run(const Image& img, int scale = 2) {
    if (img.width < 480 * scale || img.height < 270 * scale) return false;
    for (int y = 232; y < 262; ++y) {
        bool red = true;
        for (int x : {10, 60, 110}) {
            const Rgba c = internal_at(img, scale, x, y);
            red = red && c.r >= 120 && c.g <= 90 && c.b <= 90;
        }
        if (red) return true;
    }
    return false;
}

// Text in the 8 x 8 font as the player reads it on a screenshot: the
// internal pixels that show exactly palette entry `colour` are its ink.
inline bool screen_shows_text(const Image& img, int scale, std::string_view text, int colour) {
    static const Glyphs glyphs = [] {
        Glyphs g;
        const Image font = load_png(KTR_BUILD_DIR "/assets/ui/font_8x8.png");
        g.w = font.width;
        g.h = font.height;
        for (const Rgba& p : font.pixels) g.sheet.push_back(p.a != 0 ? 1 : 0);
        return g;
    }();
    if (img.width < 480 * scale || img.height < 270 * scale || glyphs.sheet.empty()) return false;
    std::vector<uint8_t> ink(480 * 270, 0);
    const Rgba want = palette_colour(colour);
    for (int y = 0; y < 270; ++y)
        for (int x = 0; x < 480; ++x)
            if (internal_at(img, scale, x, y) == want) ink[static_cast<size_t>(y * 480 + x)] = 1;
    return find_text({&ink, 480, 270}, glyphs, text, 1);
}

}  // namespace ktr_test
