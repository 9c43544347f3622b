// Who plays: a panel over the game listing players, online ones with how
// long they have been on, the others with how long ago they were seen. In
// multiplayer the list comes from the server; in solo it holds the one
// player. Up and Down scroll; Escape, Enter or keypad Enter close it.
#pragma once

#include <array>
#include <cstdint>

inline constexpr int KTR_PLAYERS_MAX = 200;
inline constexpr int KTR_PLAYERS_NAME_MAX = 24;
inline constexpr int KTR_PLAYERS_PAGE = 14;
inline constexpr int KTR_PLAYERS_PANEL_X = 248;
inline constexpr int KTR_PLAYERS_PANEL_Y = 24;
inline constexpr int KTR_PLAYERS_PANEL_W = 224;
inline constexpr int KTR_PLAYERS_PANEL_H = 166;

struct ktr_player_row_t {
    uint8_t name_len;  // 0..24; longer names are cut
    std::array<char, KTR_PLAYERS_NAME_MAX> name;
    uint8_t online;
    uint32_t seconds;  // online: time on; offline: time since last seen
};

// Fills a row from a name (cut to 24 bytes).
void ktr_player_row_set(ktr_player_row_t* row, const char* name, bool online, uint32_t seconds);
// "12s", "4m", "2h 5m", "3d" for an online player; "just now", "4m ago",
// "2h ago", "3d ago" for the others.
void ktr_players_format_time(const ktr_player_row_t* row, char* out, int size);

// Opens the panel, still waiting for its rows ("Loading...").
void ktr_ui_players_overlay_open_loading();
// The rows (at most 200 kept); only while open.
void ktr_ui_players_overlay_set_data(const ktr_player_row_t* rows, int count);
bool ktr_ui_players_overlay_is_open();
// The first tick after opening drops what was typed and does nothing else.
void ktr_ui_players_overlay_tick();
void ktr_ui_players_overlay_render();
// Closes it; 1 when it was open.
int ktr_ui_players_overlay_handle_input();
// Rows kept and the selected row (-1: none), for tests.
int ktr_ui_players_overlay_count();
int ktr_ui_players_overlay_selected();
