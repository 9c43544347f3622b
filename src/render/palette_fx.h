// Palette effects: time of day, the open-sea and infection tints, the water
// and fire colour cycles and the hit flash, all by rewriting palette colours.
// The tick layer rewrites base colours when its inputs move; the frame layer
// rebuilds working colours from base every rendered frame. Entries 0 and 1
// never change.
#pragma once

#include <cstdint>

#include "render/palette.h"

inline constexpr int KTR_PAL_WATER_FIRST = 240;
inline constexpr int KTR_PAL_FIRE_FIRST = 248;
inline constexpr int KTR_PAL_CHAR_FIRST = 16;
inline constexpr int KTR_PAL_CHAR_LAST = 47;
// The interface's own colours (text, bars, warnings): no tint touches them,
// so the HUD reads the same in a red fever as on a clear day.
inline constexpr int KTR_PAL_UI_FIRST = 2;
inline constexpr int KTR_PAL_UI_LAST = 15;

// Each output may be the same record as its source.
void ktr_palette_lerp_day_night(const ktr_palette_t* day, const ktr_palette_t* night, ktr_palette_t* out, float t);
void ktr_palette_lerp_open_water_tint(const ktr_palette_t* source, ktr_palette_t* out, float t);
void ktr_palette_lerp_infection_tint(const ktr_palette_t* source, ktr_palette_t* out, float t);

void ktr_palette_frame_update(ktr_palette_t* palette, uint32_t tick, bool water, bool fire);
void ktr_palette_water_cycle(ktr_palette_t* palette, uint32_t tick);
void ktr_palette_fire_cycle(ktr_palette_t* palette, uint32_t tick);

// The tick layer's gate: whether blend, infection tint or zone moved enough
// since the last rebuild (a negative last blend forces one).
bool ktr_palette_inputs_changed(float blend, float last_blend, float infection_t, float last_infection_t,
                                int zone, int last_zone);

// How many times the tick layer has rebuilt the blended palette.
uint32_t ktr_palette_rebuild_count();
void ktr_palette_note_rebuild();

// Title glow on entries 248..255.
void ktr_palette_title_glow(ktr_palette_t* palette, double time_seconds);
// Multiplies working entries 2..255 by factor (0 black, 1 unchanged).
void ktr_palette_fade(ktr_palette_t* palette, float factor);
