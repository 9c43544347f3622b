/*
 * Turns a run's statistics into label and value lines and shows them in an overlay built on a
 * dialog box. The three format functions build on one another: the label and value functions
 * produce one line's halves, and ktr_stat_format_all joins them into padded, newline-separated
 * lines. ktr_ui_stats_overlay_show copies the stats and score, formats the text into a buffer the
 * overlay owns, opens the box and flushes the key queue. The tick closes the overlay on Escape or
 * when the box's own tick returns 0 or more, and the render draws the box directly from the stored
 * text.
 */
#include "ui/stats_view.h"

#include <allegro5/allegro.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "input/input.h"
#include "ui/dialog_box.h"
#include "ui/font.h"
#include "ui/hud.h"

namespace {

// Index order matches the cases of ktr_stat_format_value; index 13, "Final Score", falls to its
// default case.
constexpr std::array<const char*, KTR_STAT_LINES> k_labels = {
    "Play Time",  "Shots Fired",   "Shots Hit",     "Accuracy",        "Melee Kills",
    "Zombies Killed", "Players Killed", "NPCs Killed", "Items Collected", "Food Eaten",
    "Conversations", "Quests Unlocked", "Damage Taken", "Final Score",
};

struct stats_overlay_t {
    bool open = false;
    ktr_run_stats_t stats{};
    int32_t score = 0;
    std::array<char, KTR_STATS_TEXT_MAX> text{};
    ktr_dialog_box_t box{};
};
stats_overlay_t s_overlay;

void empty(char* out, size_t size) {
    if (out && size > 0) out[0] = '\0';
}

}  // namespace

void ktr_stat_format_label(int index, char* out, size_t size) {
    if (!out || size == 0) return;
    if (index < 0 || index >= KTR_STAT_LINES) return empty(out, size);
    std::snprintf(out, size, "%s", k_labels[static_cast<size_t>(index)]);
}

void ktr_stat_format_value(int index, const ktr_run_stats_t* stats, int32_t final_score, char* out, size_t size) {
    if (!out || size == 0) return;
    if (!stats || index < 0 || index >= KTR_STAT_LINES) return empty(out, size);
    const ktr_run_stats_t& s = *stats;
    unsigned value = 0;
    switch (index) {
        case 0:  // minutes are not limited to two digits
            // Example: 3725 seconds gives "62:05".
            std::snprintf(out, size, "%02u:%02u", s.total_play_time_sec / 60, s.total_play_time_sec % 60);
            return;
        case 1: value = s.shots_fired; break;
        case 2: value = s.shots_hit; break;
        case 3: {
            const uint64_t percent =
                s.shots_fired == 0 ? 0 : std::min<uint64_t>(100, uint64_t{s.shots_hit} * 10000 / s.shots_fired / 100);
            std::snprintf(out, size, "%u%%", static_cast<unsigned>(percent));
            return;
        }
        case 4: value = s.melee_kills; break;
        case 5: value = s.zombies_killed; break;
        case 6: value = s.players_killed; break;
        case 7: value = s.npcs_killed; break;
        case 8: value = s.items_picked_up; break;
        case 9: value = s.food_eaten; break;
        case 10: value = s.conversations; break;
        case 11: value = s.quests_unlocked; break;
        case 12: value = s.damage_taken; break;
        // The score is signed, so it is printed with %d.
        default: std::snprintf(out, size, "%d", final_score); return;
    }
    std::snprintf(out, size, "%u", value);
}

size_t ktr_stat_format_all(const ktr_run_stats_t* stats, int32_t final_score, char* out, size_t size) {
    if (!out || size == 0) return 0;
    out[0] = '\0';
    if (!stats) return 0;
    size_t used = 0;
    for (int i = 0; i < KTR_STAT_LINES; ++i) {
        char label[32], value[32], line[72];
        ktr_stat_format_label(i, label, sizeof label);
        ktr_stat_format_value(i, stats, final_score, value, sizeof value);
        const int n = std::snprintf(line, sizeof line, "%-*s %s\n", KTR_STAT_LABEL_WIDTH, label, value);
        // A line is added only when it and its terminator fit, so the output stays terminated and
        // never holds half a line.
        if (n <= 0 || used + static_cast<size_t>(n) >= size) break;
        std::memcpy(out + used, line, static_cast<size_t>(n) + 1);
        used += static_cast<size_t>(n);
    }
    // The last line's newline is dropped, and the returned length matches the string.
    if (used > 0 && out[used - 1] == '\n') out[--used] = '\0';
    return used;
}

void ktr_ui_stats_overlay_show(const ktr_run_stats_t* stats, int32_t final_score) {
    if (!stats) return;
    s_overlay.open = true;
    s_overlay.stats = *stats;
    s_overlay.score = final_score;
    ktr_stat_format_all(stats, final_score, s_overlay.text.data(), s_overlay.text.size());
    ktr_dialog_box_open(&s_overlay.box, KTR_STATS_OVERLAY_X, KTR_STATS_OVERLAY_Y, KTR_STATS_OVERLAY_W,
                        "Run Statistics", s_overlay.text.data(), 0.18f, nullptr, 0);
    // Only the dialog box's continue prompt is hidden.
    s_overlay.box.hide_continue_prompt = 1;
    // Keys queued before the overlay opened never reach its tick.
    ktr_input_menu_key_flush();
}

bool ktr_ui_stats_overlay_is_open() { return s_overlay.open; }

void ktr_ui_stats_overlay_tick(float dt) {
    if (!s_overlay.open) return;
    // Either event closes the overlay through the same path as ktr_ui_stats_overlay_handle_input.
    if (ktr_input_menu_key_consume(ALLEGRO_KEY_ESCAPE) || ktr_dialog_box_tick(&s_overlay.box, dt) >= 0)
        ktr_ui_stats_overlay_handle_input();
}

// The box as the dialog box draws one (its slide, fill, border and title),
// with the lines drawn as they are: word wrapping would close up the spaces
// that keep the values in one column.
void ktr_ui_stats_overlay_render() {
    if (!s_overlay.open) return;
    const ktr_dialog_box_t& box = s_overlay.box;
    const int y = static_cast<int>(ktr_tween_value(&box.slide));
    const char* text = s_overlay.text.data();
    // One more line than there are newlines, since the last line has none.
    const int lines = 1 + static_cast<int>(std::count(text, text + std::strlen(text), '\n'));
    // 20 pixels for the title, one line height per row, and an 8-pixel bottom margin.
    const int h = 20 + lines * ktr_ui_font_line_height() + 8;
    ktr_ui_fill_rect(box.x, y, box.width, h, 240);
    ktr_ui_draw_rect_border(box.x, y, box.width, h, 0);
    ktr_ui_text_shadowed(box.x + 6, y + 6, box.title.data(), 228, 0);
    const char* line = text;
    for (int i = 0; i < lines && line; ++i) {
        const char* end = std::strchr(line, '\n');
        char row[64];
        // Copies up to the newline; lines longer than 63 characters are cut.
        std::snprintf(row, sizeof row, "%.*s", end ? static_cast<int>(end - line) : static_cast<int>(std::strlen(line)),
                      line);
        ktr_ui_text(box.x + 6, y + 20 + i * ktr_ui_font_line_height(), row, 2);
        line = end ? end + 1 : nullptr;
    }
}

void ktr_ui_stats_overlay_handle_input() {
    s_overlay.open = false;
    ktr_dialog_box_close(&s_overlay.box);
}

// Returns "" while closed, even though the buffer keeps the last text.
const char* ktr_ui_stats_overlay_text() { return s_overlay.open ? s_overlay.text.data() : ""; }
