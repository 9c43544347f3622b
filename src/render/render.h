// The two presenters of the indexed framebuffer (render/framebuffer.h).
// Everything the game shows is drawn as palette indices into one 480 x 270
// byte buffer in plain memory; colour exists only when the frame is presented,
// through the GLSL palette-lookup shader or the software converter.
#pragma once

#include <allegro5/allegro.h>

#include <cstdint>

#include "render/framebuffer.h"
#include "render/palette.h"

enum ktr_render_mode_t {
    KTR_RENDER_MODE_NONE = -1,
    KTR_RENDER_MODE_SHADER = 0,
    KTR_RENDER_MODE_SOFTWARE = 1,
};

// 0 or -1. A non-zero force_software skips the shader presenter.
int ktr_render_init(ALLEGRO_DISPLAY* display, int force_software);
void ktr_render_shutdown();
int ktr_render_active_mode();

void ktr_render_set_palette(const ktr_palette_t* palette);

// Draws the frame into the display's back buffer through the active presenter
// (without flipping); ktr_render_present does this and then flips.
void ktr_render_compose(ALLEGRO_DISPLAY* display);
void ktr_render_present(ALLEGRO_DISPLAY* display);

// Number of palette uploads to the lookup texture since init.
unsigned ktr_render_lut_upload_count();
