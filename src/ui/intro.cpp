/*
 * Holds three fixed pages of intro text and a page counter. Advance moves to the next page,
 * is_done reports once the last has passed, and render draws the current page's five lines
 * centred. Each line with a key is looked up in the string table, with its built-in text as
 * fallback; the gap line has no key and stays empty. Once done, the counter stays past the end
 * until reset is called.
 */
#include "ui/intro.h"

#include <array>
#include <cstring>

#include "render/framebuffer_size.h"
#include "ui/font.h"
#include "ui/strings.h"

namespace {

struct intro_line_t {
    const char* key;  // null: the fallback stands as it is
    const char* fallback;
};

constexpr std::array<std::array<intro_line_t, KTR_INTRO_LINES>, KTR_INTRO_PAGES> k_pages = {{
    {{{"intro.p0.line0", "Mars sample-return."},
      {"intro.p0.line1", "A microbe rode home in the soil."},
      {"intro.p0.line2", "Within 96 hours, the coast fell."},
      {nullptr, ""},
      {"intro.continue_skip", "[ENTER] continue   [ESC] skip"}}},
    {{{"intro.p1.line0", "Northgate Correctional."},
      {"intro.p1.line1", "The perimeter wall held."},
      {"intro.p1.line2", "The cells did not."},
      {nullptr, ""},
      {"intro.continue_skip", "[ENTER] continue   [ESC] skip"}}},
    {{{"intro.p2.line0", "You wake."},
      {"intro.p2.line1", "Your cell door stands open."},
      {"intro.p2.line2", "Someone left a note."},
      {nullptr, ""},
      {"intro.begin", "[ENTER] begin"}}},
}};

// Runs 0..KTR_INTRO_PAGES; reaching KTR_INTRO_PAGES means done, and advance never moves past it.
int s_page = 0;

}  // namespace

void ktr_ui_intro_reset() { s_page = 0; }

void ktr_ui_intro_advance() {
    if (s_page < KTR_INTRO_PAGES) ++s_page;
}

bool ktr_ui_intro_is_done() { return s_page >= KTR_INTRO_PAGES; }

int ktr_ui_intro_page() { return s_page; }

const char* ktr_ui_intro_line(int page, int line) {
    // Out-of-range requests return an empty string rather than reading outside the table.
    if (page < 0 || page >= KTR_INTRO_PAGES || line < 0 || line >= KTR_INTRO_LINES) return "";
    const intro_line_t& l = k_pages[static_cast<size_t>(page)][static_cast<size_t>(line)];
    return l.key ? ktr_strings_get(l.key, l.fallback) : l.fallback;
}

void ktr_ui_intro_render() {
    if (ktr_ui_intro_is_done()) return;
    for (int i = 0; i < KTR_INTRO_LINES; ++i) {
        const char* text = ktr_ui_intro_line(s_page, i);
        // Centring assumes 8 px per character; lines are 14 px apart from y 80.
        const int x = (KTR_INTERNAL_W - 8 * static_cast<int>(std::strlen(text))) / 2;
        ktr_ui_text_shadowed(x, 80 + 14 * i, text, 2, 0);
    }
}
