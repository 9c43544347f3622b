/*
 * One overlay state holds up to KTR_PLAYERS_MAX copied rows and a scroll list. open_loading shows
 * the panel with "Loading..." until set_data delivers rows; set_data is ignored while the overlay
 * is closed. Tick only flushes keys in its first step after opening. After that it passes keys to
 * the scroll list once data has arrived, and closes through handle_input on Escape or Enter.
 * Render draws one page of rows, cutting names so they stop short of the right-aligned time.
 */
#include "ui/players_overlay.h"

#include <allegro5/allegro.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "input/input.h"
#include "ui/font.h"
#include "ui/widgets.h"

namespace {

constexpr int kTextX = KTR_PLAYERS_PANEL_X + 6;
constexpr int kRowsY = KTR_PLAYERS_PANEL_Y + 20;
// Times end at x 464, and the scroll bar is drawn at 465, just right of them.
constexpr int kTimeRight = 464;
constexpr uint8_t kBorder = 239;
constexpr uint8_t kSelected = 228;
constexpr uint8_t kText = 2;
constexpr uint8_t kOnline = 239;

struct players_overlay_t {
    bool open = false;
    bool has_data = false;
    // Set on opening so the next tick only flushes the key queue.
    bool just_opened = false;
    std::array<ktr_player_row_t, KTR_PLAYERS_MAX> rows{};
    int count = 0;
    ktr_scroll_list_t list{};
};
players_overlay_t s_players;

}  // namespace

// The row is cleared first; at most KTR_PLAYERS_NAME_MAX bytes are copied with no terminator, and
// name_len holds the count. A null name gives an empty row.
void ktr_player_row_set(ktr_player_row_t* row, const char* name, bool online, uint32_t seconds) {
    if (!row) return;
    *row = ktr_player_row_t{};
    const size_t n = name ? std::min<size_t>(std::strlen(name), KTR_PLAYERS_NAME_MAX) : 0;
    if (n > 0) std::memcpy(row->name.data(), name, n);
    row->name_len = static_cast<uint8_t>(n);
    row->online = online ? 1 : 0;
    row->seconds = seconds;
}

// Online rows show a duration and offline rows an age. For example, 3725 seconds gives "1h 2m" or
// "1h ago", and 90000 gives "1d" or "1d ago". Output is cut to size.
void ktr_players_format_time(const ktr_player_row_t* row, char* out, int size) {
    if (!out || size <= 0) return;
    out[0] = '\0';
    if (!row) return;
    const unsigned d = row->seconds;
    const auto n = static_cast<size_t>(size);
    if (row->online) {
        if (d < 60) std::snprintf(out, n, "%us", d);
        else if (d < 3600) std::snprintf(out, n, "%um", d / 60);
        else if (d < 86400) std::snprintf(out, n, "%uh %um", d / 3600, d % 3600 / 60);
        else std::snprintf(out, n, "%ud", d / 86400);
    } else {
        if (d < 60) std::snprintf(out, n, "just now");
        else if (d < 3600) std::snprintf(out, n, "%um ago", d / 60);
        else if (d < 86400) std::snprintf(out, n, "%uh ago", d / 3600);
        else std::snprintf(out, n, "%ud ago", d / 86400);
    }
}

void ktr_ui_players_overlay_open_loading() {
    s_players.open = true;
    s_players.has_data = false;
    s_players.count = 0;
    ktr_scroll_list_open(&s_players.list, 0, KTR_PLAYERS_PAGE);
    s_players.just_opened = true;
    ktr_input_menu_key_flush();
}

void ktr_ui_players_overlay_set_data(const ktr_player_row_t* rows, int count) {
    if (!s_players.open) return;
    // Null rows count as none and count is clamped to the array; name_len is capped, so render
    // never reads past a name buffer.
    count = rows ? std::clamp(count, 0, KTR_PLAYERS_MAX) : 0;
    for (int i = 0; i < count; ++i) {
        ktr_player_row_t& r = s_players.rows[static_cast<size_t>(i)];
        r = rows[i];
        r.name_len = std::min<uint8_t>(r.name_len, KTR_PLAYERS_NAME_MAX);
    }
    s_players.count = count;
    s_players.has_data = true;
    ktr_scroll_list_set_total(&s_players.list, count);
}

bool ktr_ui_players_overlay_is_open() { return s_players.open; }

void ktr_ui_players_overlay_tick() {
    if (!s_players.open) return;
    // The first tick after opening only flushes, so a key from the step that opened the overlay
    // does not close it.
    if (s_players.just_opened) {
        s_players.just_opened = false;
        ktr_input_menu_key_flush();
        return;
    }
    if (s_players.has_data) ktr_scroll_list_handle_input(&s_players.list);
    if (ktr_input_menu_key_consume(ALLEGRO_KEY_ESCAPE) || ktr_input_menu_key_consume(ALLEGRO_KEY_ENTER) ||
        ktr_input_menu_key_consume(ALLEGRO_KEY_PAD_ENTER))
        ktr_ui_players_overlay_handle_input();
}

void ktr_ui_players_overlay_render() {
    if (!s_players.open) return;
    ktr_ui_panel_draw(KTR_PLAYERS_PANEL_X, KTR_PLAYERS_PANEL_Y, KTR_PLAYERS_PANEL_W, KTR_PLAYERS_PANEL_H,
                      KTR_PANEL_FILL_INDEX, kBorder);
    ktr_ui_text(kTextX, KTR_PLAYERS_PANEL_Y + 6, "Players", kSelected);
    if (!s_players.has_data) {
        constexpr char kLoading[] = "Loading...";
        // 8 pixels per character: "Loading..." is 10 characters, 80 pixels, centred in the panel.
        const int w = static_cast<int>(sizeof kLoading - 1) * 8;
        ktr_ui_text(KTR_PLAYERS_PANEL_X + (KTR_PLAYERS_PANEL_W - w) / 2, 109, kLoading, kText);
        return;
    }
    if (s_players.count == 0) {
        ktr_ui_text(kTextX, kRowsY, "(no players found)", kText);
        return;
    }
    const int first = ktr_scroll_list_first_visible(&s_players.list);
    const int last = ktr_scroll_list_last_visible(&s_players.list);
    // The loop also stops at count, whatever the list reports as its last visible row.
    for (int i = first; i <= last && i < s_players.count; ++i) {
        const ktr_player_row_t& r = s_players.rows[static_cast<size_t>(i)];
        const int y = kRowsY + 10 * (i - first);
        char time[24];
        ktr_players_format_time(&r, time, sizeof time);
        // The time is right-aligned at 464: "12m" takes 24 pixels and starts at 440, and it never
        // starts left of the text column.
        const int time_x = std::max(kTextX, kTimeRight - 8 * static_cast<int>(std::strlen(time)));
        // The name stops a column short of the time.
        const int columns = std::max(0, std::min<int>(r.name_len, (time_x - kTextX) / 8 - 1));
        char name[KTR_PLAYERS_NAME_MAX + 1];
        std::snprintf(name, sizeof name, "%.*s", columns, r.name.data());
        ktr_ui_text(kTextX, y, name, i == s_players.list.selected ? kSelected : kText);
        ktr_ui_text(time_x, y, time, r.online ? kOnline : kText);
    }
    // The scroll bar appears only when the rows fill more than one page.
    if (s_players.count > KTR_PLAYERS_PAGE)
        ktr_scroll_list_render_scrollbar(465, kRowsY, 140, s_players.count, first, KTR_PLAYERS_PAGE, 8, kSelected);
}

// Returns 1 when it closed the overlay, 0 when the overlay was already closed.
int ktr_ui_players_overlay_handle_input() {
    if (!s_players.open) return 0;
    s_players.open = false;
    return 1;
}

int ktr_ui_players_overlay_count() { return s_players.count; }

int ktr_ui_players_overlay_selected() { return s_players.list.selected; }
