// The run's statistics as the player reads them: fourteen labelled lines
// (play time, shots, accuracy, kills, items, food, talks, damage and the
// final score), and the statistics overlay that shows them during a run
// ("/stats" in the chat box): a box that slides up over the game like a
// dialog box, its values in one column, and that Enter, Space or Escape
// closes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/run_stats.h"

inline constexpr int KTR_STAT_LINES = 14;
inline constexpr int KTR_STAT_LABEL_WIDTH = 17;  // columns of "%-17s %s"
inline constexpr int KTR_STATS_TEXT_MAX = 508;
// The overlay's box: wide enough for the longest line (a 17-column label, a
// space and a ten-digit value) inside its 6-pixel margins.
inline constexpr int KTR_STATS_OVERLAY_X = 8;
inline constexpr int KTR_STATS_OVERLAY_Y = 24;
inline constexpr int KTR_STATS_OVERLAY_W = 240;

// Line `index` (0..13): its label ("Play Time", ... "Final Score"), and its
// value ("62:05", "75%", "3"). An index outside 0..13, missing statistics or
// no room give an empty text.
void ktr_stat_format_label(int index, char* out, size_t size);
void ktr_stat_format_value(int index, const ktr_run_stats_t* stats, int32_t final_score, char* out, size_t size);
// The fourteen lines "%-17s %s" joined by newlines (no newline after the
// last), stopping before a line that would not fit; the length written.
size_t ktr_stat_format_all(const ktr_run_stats_t* stats, int32_t final_score, char* out, size_t size);

void ktr_ui_stats_overlay_show(const ktr_run_stats_t* stats, int32_t final_score);
bool ktr_ui_stats_overlay_is_open();
// Escape, Enter, keypad Enter or Space (the menu key queue) close it; the
// key that opened it does not.
void ktr_ui_stats_overlay_tick(float dt);
void ktr_ui_stats_overlay_render();
// Closes it at once.
void ktr_ui_stats_overlay_handle_input();
// The body the overlay shows (empty when closed), for tests.
const char* ktr_ui_stats_overlay_text();
