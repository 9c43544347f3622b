/*
 * Keeps a fixed ring of the most recent escaped survivors and draws a scrollable, newest-first
 * page of them. ktr_survivors_retire writes at `next` and wraps, and ktr_survivors_at maps a
 * newest-first index back into the ring. The gallery screen reads that ring through the pointer
 * given to ktr_ui_gallery_open, plus a scroll offset. Each frame, tick consumes menu keys to
 * scroll or leave, then render draws the heading, the page of formatted lines starting at the
 * offset, the scroll arrows and the footer. Open must run before tick and render, since both read
 * the stored list.
 */
#include "ui/gallery.h"

#include <allegro5/allegro.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "input/input.h"
#include "render/framebuffer.h"
#include "sim/zones.h"
#include "ui/font.h"
#include "ui/strings.h"

namespace {

// Palette index used for every gallery text.
constexpr uint8_t kText = 11;

// Borrowed from ktr_ui_gallery_open; null behaves as an empty list because ktr_survivors_count
// returns 0 for it.
const ktr_survivors_t* s_list = nullptr;
// Newest-first index of the top row shown; tick keeps it at 0 or above and no further than count
// minus a page.
int s_offset = 0;

// Left x that centres text drawn in fixed cells of cell_w pixels; 9 characters at 8 px span 72 px
// and start at (W - 72) / 2.
int centred_x(const char* text, int cell_w) {
    return (KTR_INTERNAL_W - cell_w * static_cast<int>(std::strlen(text))) / 2;
}

}  // namespace

void ktr_survivors_init(ktr_survivors_t* ring) {
    if (ring) *ring = {};
}

void ktr_survivors_retire(ktr_survivors_t* ring, const char* name, int32_t zone, int32_t seconds) {
    if (!ring) return;
    // Because `next` advances by one per call and wraps at 32, this slot is either unused or holds
    // the oldest kept entry.
    ktr_survivor_t& e = ring->entries[ring->next % KTR_SURVIVORS_MAX];
    // Clearing first leaves the name zero-filled when no name is given.
    e = {};
    if (name) std::snprintf(e.name.data(), e.name.size(), "%s", name);
    e.zone = zone;
    e.seconds = seconds;
    ring->next = (ring->next + 1) % KTR_SURVIVORS_MAX;
    // The count saturates at 32; from then on each call overwrites the oldest entry.
    if (ring->count < KTR_SURVIVORS_MAX) ++ring->count;
}

uint32_t ktr_survivors_count(const ktr_survivors_t* ring) {
    return ring ? std::min<uint32_t>(ring->count, KTR_SURVIVORS_MAX) : 0;
}

const ktr_survivor_t* ktr_survivors_at(const ktr_survivors_t* ring, uint32_t i) {
    // Also covers a null ring, whose count is 0.
    if (i >= ktr_survivors_count(ring)) return nullptr;
    // Adding KTR_SURVIVORS_MAX keeps the unsigned sum from wrapping below zero; with next = 5, i =
    // 0 gives slot 4 (the last written), and with next = 0, i = 31 gives slot 0.
    const uint32_t newest_first = (ring->next + KTR_SURVIVORS_MAX - 1 - i) % KTR_SURVIVORS_MAX;
    return &ring->entries[newest_first];
}

// Each opening starts at the newest entry.
void ktr_ui_gallery_open(const ktr_survivors_t* survivors) {
    s_list = survivors;
    s_offset = 0;
}

bool ktr_ui_gallery_tick() {
    // Leaving wins over scrolling; since || stops at the first true call, only that one key is
    // consumed and the arrows stay queued.
    if (ktr_input_menu_key_consume(ALLEGRO_KEY_ENTER) || ktr_input_menu_key_consume(ALLEGRO_KEY_PAD_ENTER) ||
        ktr_input_menu_key_consume(ALLEGRO_KEY_SPACE) || ktr_input_menu_key_consume(ALLEGRO_KEY_ESCAPE))
        return true;
    const int count = static_cast<int>(ktr_survivors_count(s_list));
    // The key is consumed before the bound is tested, so Up at the top is still removed from the
    // queue.
    if (ktr_input_menu_key_consume(ALLEGRO_KEY_UP) && s_offset > 0) --s_offset;
    // Down only while a row lies below the page; with 20 entries the offset stops at 4.
    if (ktr_input_menu_key_consume(ALLEGRO_KEY_DOWN) && s_offset + KTR_GALLERY_PAGE < count) ++s_offset;
    return false;
}

void ktr_ui_gallery_format(const ktr_survivor_t* s, char* out, int size) {
    // A null survivor leaves an empty string, so the caller can still draw the line.
    if (!out || size <= 0) return;
    out[0] = '\0';
    if (!s) return;
    const char* zone = ktr_zone_short_label(s->zone);
    // Negative times show as 0:00; 275 seconds shows as 4:35.
    const unsigned seconds = s->seconds > 0 ? static_cast<unsigned>(s->seconds) : 0u;
    std::snprintf(out, static_cast<size_t>(size), "  %s - %s - %u:%02u", s->name.data(), zone ? zone : "?",
                  seconds / 60, seconds % 60);
}

void ktr_ui_gallery_render() {
    ktr_render_clear(0);
    const char* heading = ktr_strings_get("gallery.heading", "SURVIVORS");
    // Centring uses 16 px cells for the heading font and 8 px cells for the regular one, matching
    // each draw.
    if (ktr_ui_text_h(centred_x(heading, 16), 12, heading, kText) == 0)
        ktr_ui_text(centred_x(heading, 8), 16, heading, kText);  // without the heading font
    const int count = static_cast<int>(ktr_survivors_count(s_list));
    if (count > 0) {
        if (s_offset > 0) ktr_ui_text(470, 38, "^", kText);
        if (s_offset + KTR_GALLERY_PAGE < count) ktr_ui_text(470, 242, "v", kText);
        // Rows are 12 px apart from y 50; the loop stops early on a last, partial page.
        for (int i = 0; i < KTR_GALLERY_PAGE && s_offset + i < count; ++i) {
            char line[64];
            ktr_ui_gallery_format(ktr_survivors_at(s_list, static_cast<uint32_t>(s_offset + i)), line, sizeof line);
            ktr_ui_text(0, 50 + 12 * i, line, kText);
        }
    } else {
        const char* empty = ktr_strings_get("gallery.empty", "(no survivors yet)");
        ktr_ui_text(centred_x(empty, 8), 130, empty, kText);
    }
    const char* footer = ktr_strings_get("gallery.footer", "[ENTER] return to title");
    ktr_ui_text(centred_x(footer, 8), 256, footer, kText);
}

int ktr_ui_gallery_offset() { return s_offset; }
