// The palette-lookup fragment shader: each framebuffer index is looked up in a
// 256 x 1 colour texture bound as "pal_tex".
#pragma once

#include <allegro5/allegro.h>

int ktr_shader_init();
void ktr_shader_shutdown();
bool ktr_shader_is_active();
void ktr_shader_use();
void ktr_shader_unuse();
void ktr_shader_set_palette_lut(ALLEGRO_BITMAP* lut_bitmap);
