// The story before a new player's first run: three pages of a few centred
// lines each, turned with Enter and skipped with Escape.
#pragma once

inline constexpr int KTR_INTRO_PAGES = 3;
inline constexpr int KTR_INTRO_LINES = 5;  // per page: three lines, a gap, the prompt

void ktr_ui_intro_reset();
// The next page; after the last, done.
void ktr_ui_intro_advance();
bool ktr_ui_intro_is_done();
int ktr_ui_intro_page();
// Line `line` of page `page` as shown (the string table's text or its
// fallback); empty for the gap and out of range.
const char* ktr_ui_intro_line(int page, int line);
void ktr_ui_intro_render();
