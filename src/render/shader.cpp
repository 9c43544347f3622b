/*
 * Builds one Allegro shader from Allegro's default vertex source and a palette-lookup fragment
 * source, picking the GLSL 3.30 text when the current display has an OpenGL 3.0 or
 * forward-compatible flag and the legacy text otherwise. The renderer brackets each frame draw
 * with ktr_shader_use and ktr_shader_unuse and binds the lookup texture between them. Failures of
 * use and of the sampler are reported once per successful build.
 */
#include "render/shader.h"

#include <cstdio>

namespace {

// Both sources map the sampled index (red = index / 255) onto the centre of
// texel `index` of the 256-texel palette row. The palette texture is padded to
// 16 rows by the driver, so its single row is sampled at v = 0.5 / 16.
constexpr char kFragmentGl3[] = R"(#version 330 core
uniform sampler2D al_tex;
uniform bool al_use_tex;
uniform sampler2D pal_tex;
in vec4 varying_color;
in vec2 varying_texcoord;
out vec4 ktr_frag_color;
void main()
{
    if (!al_use_tex) {
        ktr_frag_color = varying_color;
        return;
    }
    float idx = texture(al_tex, varying_texcoord).r;
    float u = idx * (255.0 / 256.0) + (0.5 / 256.0);
    ktr_frag_color = texture(pal_tex, vec2(u, 0.5 / 16.0));
}
)";

// The same lookup in older GLSL, with the precision line compiled only for GL ES. Both give u =
// (index + 0.5) / 256, so index 255 samples at 255.5 / 256; with al_use_tex false, untextured
// drawing keeps its vertex colour.
constexpr char kFragmentLegacy[] = R"(#ifdef GL_ES
precision mediump float;
#endif
uniform sampler2D al_tex;
uniform bool al_use_tex;
uniform sampler2D pal_tex;
varying vec4 varying_color;
varying vec2 varying_texcoord;
void main()
{
    if (!al_use_tex) {
        gl_FragColor = varying_color;
        return;
    }
    float idx = texture2D(al_tex, varying_texcoord).r;
    float u = idx * (255.0 / 256.0) + (0.5 / 256.0);
    gl_FragColor = texture2D(pal_tex, vec2(u, 0.5 / 16.0));
}
)";

ALLEGRO_SHADER* g_shader = nullptr;
bool s_active = false;
bool s_use_warned = false;
bool s_sampler_warned = false;

void destroy_shader() {
    if (g_shader) al_destroy_shader(g_shader);
    g_shader = nullptr;
}

}  // namespace

int ktr_shader_init() {
    s_active = false;
    ALLEGRO_DISPLAY* display = al_get_current_display();
    // No current display selects the legacy source.
    const bool gl3 = display && (al_get_display_flags(display) & (ALLEGRO_OPENGL_3_0 | ALLEGRO_OPENGL_FORWARD_COMPATIBLE));
    const char* source = gl3 ? kFragmentGl3 : kFragmentLegacy;
    std::fprintf(stderr, "[shader] selecting %s fragment source\n", gl3 ? "GL3 (#version 330 core)" : "legacy (GLSL 1.10)");

    g_shader = al_create_shader(ALLEGRO_SHADER_AUTO);
    if (!g_shader) {
        std::fprintf(stderr, "[shader] al_create_shader failed\n");
        return -1;
    }
    const char* vertex = al_get_default_shader_source(ALLEGRO_SHADER_AUTO, ALLEGRO_VERTEX_SHADER);
    // Any failure destroys the partly built shader and leaves s_active false.
    if (!vertex || !al_attach_shader_source(g_shader, ALLEGRO_VERTEX_SHADER, vertex)) {
        std::fprintf(stderr, "[shader] attach vertex shader failed: %s\n", al_get_shader_log(g_shader));
        destroy_shader();
        return -1;
    }
    if (!al_attach_shader_source(g_shader, ALLEGRO_PIXEL_SHADER, source)) {
        std::fprintf(stderr, "[shader] attach pixel shader failed: %s\n", al_get_shader_log(g_shader));
        destroy_shader();
        return -1;
    }
    if (!al_build_shader(g_shader)) {
        std::fprintf(stderr, "[shader] build failed: %s\n", al_get_shader_log(g_shader));
        destroy_shader();
        return -1;
    }
    s_active = true;
    // A fresh build reports its use and sampler failures again.
    s_use_warned = false;
    s_sampler_warned = false;
    return 0;
}

void ktr_shader_shutdown() {
    destroy_shader();
    s_active = false;
}

bool ktr_shader_is_active() { return s_active; }

void ktr_shader_use() {
    if (!g_shader) return;
    // A failed use is reported once, then ignored on later frames.
    if (!al_use_shader(g_shader) && !s_use_warned) {
        std::fprintf(stderr, "[shader] al_use_shader returned false (incompatible target?)\n");
        s_use_warned = true;
    }
}

// Null returns Allegro to its default shader.
void ktr_shader_unuse() { al_use_shader(nullptr); }

void ktr_shader_set_palette_lut(ALLEGRO_BITMAP* lut_bitmap) {
    // The palette row goes on texture unit 1 of the shader currently in use.
    if (!al_set_shader_sampler("pal_tex", lut_bitmap, 1) && !s_sampler_warned) {
        std::fprintf(stderr, "[shader] al_set_shader_sampler(\"pal_tex\") failed\n");
        s_sampler_warned = true;
    }
}
