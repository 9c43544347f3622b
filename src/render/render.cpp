/*
 * Presents a palette-indexed framebuffer through one of two presenters chosen at init. The shader
 * presenter copies the index bytes to a single-channel video bitmap and draws it through a lookup
 * shader that samples a 256 x 1 RGBA texture; the software presenter converts to RGBA on the CPU
 * into a scratch bitmap. Both stretch the frame over the whole display. ktr_render_set_palette
 * feeds both paths, making the palette current for the converter and uploading it to the texture
 * only when its working colours differ from the last upload.
 */
#include "render/render.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "render/bitmap.h"
#include "render/shader.h"

namespace {

ktr_bitmap_ptr g_fb_video;    // video copy of the framebuffer (shader presenter)
ktr_bitmap_ptr g_lut;         // 256 x 1 palette lookup texture
ktr_bitmap_ptr g_sw_scratch;  // converted RGBA frame (software presenter)
int g_mode = KTR_RENDER_MODE_NONE;
// The working bytes of the last palette uploaded to g_lut, compared against to skip repeat
// uploads.
std::array<uint8_t, KTR_PALETTE_BYTES> g_lut_cache_rgb;
bool g_lut_cache_valid = false;
unsigned s_lut_uploads = 0;
int s_display_w = 0;
int s_display_h = 0;

constexpr int kIndexed = ALLEGRO_PIXEL_FORMAT_SINGLE_CHANNEL_8;
constexpr int kRgba = ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE;

// The identity ramp 0..255, converted through a palette to fill the LUT row.
constexpr std::array<uint8_t, KTR_PALETTE_ENTRIES> kIdentityRamp = [] {
    std::array<uint8_t, KTR_PALETTE_ENTRIES> ramp{};
    for (int i = 0; i < KTR_PALETTE_ENTRIES; ++i) ramp[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    return ramp;
}();

void read_display_size(ALLEGRO_DISPLAY* display) {
    if (!display) return;
    s_display_w = al_get_display_width(display);
    s_display_h = al_get_display_height(display);
}

bool upload_lut(const ktr_palette_t* palette) {
    // The whole row is rewritten, so a write-only lock suffices; a failed lock returns false
    // without counting an upload.
    ALLEGRO_LOCKED_REGION* lr = al_lock_bitmap(g_lut.get(), kRgba, ALLEGRO_LOCK_WRITEONLY);
    if (!lr) return false;
    ktr_palette_blit_indexed_to_rgba(kIdentityRamp.data(), kIdentityRamp.size(), palette,
                                     static_cast<uint8_t*>(lr->data));
    al_unlock_bitmap(g_lut.get());
    ++s_lut_uploads;
    return true;
}

void release_bitmaps() {
    g_sw_scratch.reset();
    g_lut.reset();
    g_fb_video.reset();
}

// Returns -1 so callers can return it directly, after undoing everything init built, the palette
// module included.
int fail_init(const char* message) {
    std::fprintf(stderr, "%s", message);
    release_bitmaps();
    ktr_render_palette_shutdown();
    g_mode = KTR_RENDER_MODE_NONE;
    return -1;
}

void draw_stretched(ALLEGRO_BITMAP* frame) {
    // Stretches to the display size read at the last compose or init, without keeping the aspect
    // ratio.
    al_draw_scaled_bitmap(frame, 0, 0, KTR_INTERNAL_W, KTR_INTERNAL_H, 0, 0, static_cast<float>(s_display_w),
                          static_cast<float>(s_display_h), 0);
}

// Shader presenter: move the index bytes to the video bitmap, draw it through
// the lookup shader.
void present_shader() {
    const ktr_image_t* fb = ktr_render_framebuffer();
    ALLEGRO_LOCKED_REGION* dst = al_lock_bitmap(g_fb_video.get(), kIndexed, ALLEGRO_LOCK_WRITEONLY);
    if (dst) {
        for (int y = 0; y < KTR_INTERNAL_H; ++y) {
            // Copied row by row because the locked region's pitch may be wider than a row of
            // indices.
            std::memcpy(static_cast<uint8_t*>(dst->data) + y * dst->pitch,
                        fb->pixels.data() + static_cast<size_t>(y) * KTR_INTERNAL_W, KTR_INTERNAL_W);
        }
        al_unlock_bitmap(g_fb_video.get());
    }
    // Allegro applies the sampler to the shader in use, so the lookup texture is bound after
    // ktr_shader_use.
    ktr_shader_use();
    ktr_shader_set_palette_lut(g_lut.get());
    draw_stretched(g_fb_video.get());
    ktr_shader_unuse();
}

// Software presenter: convert the indices to RGBA here, draw the result.
void present_software() {
    const ktr_palette_t* palette = ktr_palette_current();
    const ktr_image_t* fb = ktr_render_framebuffer();
    ALLEGRO_LOCKED_REGION* dst = al_lock_bitmap(g_sw_scratch.get(), kRgba, ALLEGRO_LOCK_WRITEONLY);
    // With no lock or no current palette the conversion is skipped and the scratch bitmap's
    // previous contents are drawn.
    if (dst && palette)
        ktr_palette_convert_frame(fb->pixels.data(), KTR_INTERNAL_W, KTR_INTERNAL_H, palette,
                                  static_cast<uint8_t*>(dst->data), dst->pitch);
    if (dst) al_unlock_bitmap(g_sw_scratch.get());
    draw_stretched(g_sw_scratch.get());
}

}  // namespace

int ktr_render_init(ALLEGRO_DISPLAY* display, int force_software) {
    read_display_size(display);
    g_lut_cache_valid = false;
    s_lut_uploads = 0;
    // Palette init comes first; nothing else exists yet, so its failure returns without fail_init.
    if (ktr_render_palette_init() != 0) {
        std::fprintf(stderr, "[render] palette init failed \xE2\x80\x94 cannot continue\n");
        return -1;
    }
    g_fb_video = ktr_bitmap_create(KTR_INTERNAL_W, KTR_INTERNAL_H, kIndexed, ALLEGRO_VIDEO_BITMAP);
    if (!g_fb_video) return fail_init("[render] failed to create indexed video framebuffer\n");
    g_lut = ktr_bitmap_create(KTR_PALETTE_ENTRIES, 1, kRgba, ALLEGRO_VIDEO_BITMAP);
    if (!g_lut) return fail_init("[render] failed to create palette LUT bitmap\n");
    // Seed the texture with the current palette; the cache stays invalid so the
    // first ktr_render_set_palette uploads regardless.
    if (!upload_lut(ktr_palette_current())) return fail_init("[render] failed to lock LUT bitmap for upload\n");

    if (!force_software) {
        // A shader that fails to build falls through to the software presenter rather than failing
        // init.
        if (ktr_shader_init() == 0) {
            g_mode = KTR_RENDER_MODE_SHADER;
            return 0;
        }
        std::fprintf(stderr, "[render] shader build failed; falling back to software\n");
    }
    // The mode is set before the scratch bitmap exists; fail_init puts it back to NONE if creation
    // fails.
    g_mode = KTR_RENDER_MODE_SOFTWARE;
    g_sw_scratch = ktr_bitmap_create(KTR_INTERNAL_W, KTR_INTERNAL_H, kRgba, ALLEGRO_VIDEO_BITMAP);
    if (!g_sw_scratch) return fail_init("[render] failed to create software scratch bitmap\n");
    return 0;
}

void ktr_render_shutdown() {
    // Only the shader mode built the shader, so only it shuts it down.
    if (g_mode == KTR_RENDER_MODE_SHADER) ktr_shader_shutdown();
    release_bitmaps();
    // Invalidating the cache makes the first palette after a later init upload again.
    g_lut_cache_valid = false;
    g_mode = KTR_RENDER_MODE_NONE;
    ktr_render_palette_shutdown();
}

int ktr_render_active_mode() { return g_mode; }

void ktr_render_set_palette(const ktr_palette_t* palette) {
    if (!palette) return;
    // The palette becomes current even when the upload is skipped, since the software presenter
    // reads it from there.
    ktr_palette_set_active(palette);
    // Only working bytes are compared, so a palette whose base differs but whose working matches
    // is not re-uploaded.
    if (g_lut_cache_valid && g_lut_cache_rgb == palette->working) return;
    // On failure the cache is left as it was, so the next call retries the upload.
    if (!g_lut || !upload_lut(palette)) return;
    g_lut_cache_rgb = palette->working;
    g_lut_cache_valid = true;
}

void ktr_render_compose(ALLEGRO_DISPLAY* display) {
    if (!display || g_mode == KTR_RENDER_MODE_NONE) return;
    al_set_target_backbuffer(display);
    al_clear_to_color(al_map_rgb(0, 0, 0));
    // Re-reading the size each frame lets the stretch follow a resized display.
    read_display_size(display);
    // A shader mode whose shader is inactive falls to the software path only if a scratch bitmap
    // exists; otherwise just the black clear shows.
    if (g_mode == KTR_RENDER_MODE_SHADER && ktr_shader_is_active())
        present_shader();
    else if (g_sw_scratch)
        present_software();
}

void ktr_render_present(ALLEGRO_DISPLAY* display) {
    if (!display || g_mode == KTR_RENDER_MODE_NONE) return;
    ktr_render_compose(display);
    al_flip_display();
}

unsigned ktr_render_lut_upload_count() { return s_lut_uploads; }
