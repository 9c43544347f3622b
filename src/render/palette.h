// Palettes: the 256-colour master palette (a GIMP .gpl file), its three
// colour-vision variants, and the night palette derived from each. Entries 0
// and 1 are keys (sprite/glyph transparency, panel corners) and never change.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr int KTR_PALETTE_ENTRIES = 256;
inline constexpr int KTR_PALETTE_BYTES = KTR_PALETTE_ENTRIES * 3;

struct ktr_palette_t {
    std::array<uint8_t, KTR_PALETTE_BYTES> base;     // what per-frame effects start from
    std::array<uint8_t, KTR_PALETTE_BYTES> working;  // what the presenters show
    uint16_t hit_flash_frames;                       // rendered frames of damage flash left
};

enum ktr_palette_variant_t {
    KTR_PALETTE_VARIANT_NONE = 0,
    KTR_PALETTE_VARIANT_DEUTERANOPIA = 1,
    KTR_PALETTE_VARIANT_PROTANOPIA = 2,
    KTR_PALETTE_VARIANT_TRITANOPIA = 3,
    KTR_PALETTE_VARIANT_COUNT = 4,
};

// Loads "palette/master.gpl" and the variants through the asset root; derives
// the night palettes. 0, or -1 when the master palette cannot be loaded.
int ktr_render_palette_init();
void ktr_render_palette_shutdown();

// Parses one GIMP palette file of exactly 256 entries. 0 or -1 (with a diagnostic).
int ktr_palette_load_from_gpl(ktr_palette_t* palette, const char* path);
// The same over the file's text; `where` names it in the diagnostics.
int ktr_palette_parse_gpl(std::string_view text, const char* where, ktr_palette_t* palette);
void ktr_palette_make_night(const ktr_palette_t* day, ktr_palette_t* night);

void ktr_palette_set_active(const ktr_palette_t* palette);
const ktr_palette_t* ktr_palette_current();
const ktr_palette_t* ktr_palette_day();
const ktr_palette_t* ktr_palette_night();
ktr_palette_t* ktr_palette_blended_buffer();

void ktr_palette_set_variant_from_name(const char* name);
int ktr_palette_active_variant();

// Writes R, G, B (working colours) and 255 for each of `count` indices.
void ktr_palette_blit_indexed_to_rgba(const uint8_t* indices, size_t count, const ktr_palette_t* palette,
                                      uint8_t* out);

// The working colours as 32-bit pixels: entry i holds the bytes R, G, B, 255
// in memory order (Allegro's ABGR_8888_LE), so one load and one store move a
// pixel. What the software presenter converts whole frames through.
using ktr_rgba_lut_t = std::array<uint32_t, KTR_PALETTE_ENTRIES>;
void ktr_palette_make_rgba_lut(const ktr_palette_t* palette, ktr_rgba_lut_t* lut);
// Writes the table's pixel for each of `count` indices to `out` (any
// alignment): the same bytes as ktr_palette_blit_indexed_to_rgba.
void ktr_palette_convert_indexed(const uint8_t* indices, size_t count, const ktr_rgba_lut_t& lut, uint8_t* out);
// A whole frame of `height` rows of `width` indices, stored row after row,
// converted through the palette's working colours into RGBA rows that start
// `out_pitch` bytes apart (negative for a bottom-up target).
void ktr_palette_convert_frame(const uint8_t* indices, size_t width, size_t height, const ktr_palette_t* palette,
                               uint8_t* out, ptrdiff_t out_pitch);
