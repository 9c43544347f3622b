// What the player reads: the UI tests draw into the real framebuffer with the
// real font and read the text back out of it.
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/asset_path.h"
#include "render/framebuffer.h"
#include "render/image.h"
#include "screen_text.h"
#include "ui/font.h"

namespace ktr_test {

// Starts Allegro (no display) and the game's fonts from the compiled assets.
inline const Glyphs& ui_glyphs() {
    static Glyphs glyphs = [] {
        Glyphs g;
        if (!al_is_system_installed()) al_init();
        if (!al_is_image_addon_initialized()) al_init_image_addon();
        ktr_asset_path_set_root(KTR_BUILD_DIR "/assets");
        ktr_ui_font_init(ktr_asset_path("ui/font_8x8.png"));
        ktr_ui_font_init_heading(ktr_asset_path("ui/font_16x16.png"));
        ktr_image_t sheet;
        if (ktr_image_load_indexed(ktr_asset_path("ui/font_8x8.png"), &sheet) == 0) {
            g.sheet = sheet.pixels;
            g.w = sheet.w;
            g.h = sheet.h;
        }
        return g;
    }();
    return glyphs;
}

inline Picture framebuffer_picture() {
    return {&ktr_render_framebuffer()->pixels, ktr_render_framebuffer()->w, ktr_render_framebuffer()->h};
}

// Every line of text in `colour` on the current frame, joined for a message.
inline std::string drawn_lines(uint8_t colour) {
    std::string out;
    for (const std::string& line : all_text(framebuffer_picture(), ui_glyphs(), colour)) out += "[" + line + "] ";
    return out;
}

inline bool drawn(const std::string& text, uint8_t colour) {
    return find_text(framebuffer_picture(), ui_glyphs(), text, colour);
}

}  // namespace ktr_test
