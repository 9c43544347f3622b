// The gallery of survivors: everyone who escaped since the game started,
// newest first, with the zone they left from and their run's time; sixteen
// to a page, Up and Down scroll, Enter, Space or Escape leave.
#pragma once

#include "sim/run_stats.h"

inline constexpr int KTR_GALLERY_PAGE = 16;

// Shows this list (not copied: it must outlive the gallery); null shows the
// empty text.
void ktr_ui_gallery_open(const ktr_survivors_t* survivors);
// Keys from the menu key queue; true when the player leaves.
bool ktr_ui_gallery_tick();
void ktr_ui_gallery_render();
int ktr_ui_gallery_offset();
// One entry as drawn: "  Cole - BEACH - 4:35".
void ktr_ui_gallery_format(const ktr_survivor_t* survivor, char* out, int size);
