// The gallery of survivors: everyone who escaped since the game started,
// newest first, with the zone they left from and their run's time; sixteen
// to a page, Up and Down scroll, Enter, Space or Escape leave.
#pragma once

#include <array>
#include <cstdint>

#include "sim/run_stats.h"

inline constexpr int KTR_GALLERY_PAGE = 16;

// The survivors the gallery lists: a ring of the newest 32.
inline constexpr int KTR_SURVIVORS_MAX = 32;

struct ktr_survivor_t {
    std::array<char, KTR_SURVIVOR_NAME_LEN> name;
    int32_t zone;
    int32_t seconds;
};

struct ktr_survivors_t {
    std::array<ktr_survivor_t, KTR_SURVIVORS_MAX> entries;
    uint32_t count;  // entries in use, at most 32
    uint32_t next;   // index of the next entry to write
};

void ktr_survivors_init(ktr_survivors_t* ring);
// Stores the name (cut to 23 bytes), zone and seconds as the newest entry,
// overwriting the oldest once 32 are kept.
void ktr_survivors_retire(ktr_survivors_t* ring, const char* name, int32_t zone, int32_t seconds);
[[nodiscard]] uint32_t ktr_survivors_count(const ktr_survivors_t* ring);
// Entry i counted from the newest (0); null when i >= count.
[[nodiscard]] const ktr_survivor_t* ktr_survivors_at(const ktr_survivors_t* ring, uint32_t i);

// Shows this list (not copied: it must outlive the gallery); null shows the
// empty text.
void ktr_ui_gallery_open(const ktr_survivors_t* survivors);
// Keys from the menu key queue; true when the player leaves.
bool ktr_ui_gallery_tick();
void ktr_ui_gallery_render();
int ktr_ui_gallery_offset();
// One entry as drawn: "  Cole - BEACH - 4:35".
void ktr_ui_gallery_format(const ktr_survivor_t* survivor, char* out, int size);
