// The end of a won run: "YOU SURVIVED", the leaderboard with this run's row
// marked (or shown below the five best when it did not make them), and the
// run's statistics revealed one line a second with a tick of sound. Escape
// reveals the rest at once; once all are shown Enter plays again, G opens
// the gallery of survivors and Escape leaves for the title. In multiplayer
// the screen waits for the server's result first.
#pragma once

#include <cstdint>

#include "sim/run_stats.h"

enum ktr_survived_action : int {
    KTR_SURVIVED_NONE = 0,
    KTR_SURVIVED_PLAY_AGAIN = 1,  // Enter
    KTR_SURVIVED_EXIT = 2,        // Escape
    KTR_SURVIVED_GALLERY = 3,     // G
};

inline constexpr float KTR_SURVIVED_REVEAL_SECONDS = 1.0f;
// Where the board and the statistics go (the heading font's height added to
// the tops): the board's rows from x 16, the statistics from x 252.
inline constexpr int KTR_SURVIVED_BOARD_X = 16;
inline constexpr int KTR_SURVIVED_STATS_X = 252;
inline constexpr int KTR_SURVIVED_ROW_H = 10;
// Names on the board are cut to this many columns, so that a long one never
// runs into the statistics.
inline constexpr int KTR_SURVIVED_NAME_COLUMNS = 14;

void ktr_ui_survived_reset();
// Shows this result (copied) and starts the reveal.
void ktr_ui_survived_set_data(const ktr_run_result_t* result);
// Waits for a result from elsewhere (the server), showing "Waiting for server...".
void ktr_ui_survived_set_waiting();
bool ktr_ui_survived_is_waiting();
// Keys from the menu key queue.
void ktr_ui_survived_tick(float dt);
// The action chosen since the last poll (ktr_survived_action), then none.
int ktr_ui_survived_poll_action();
void ktr_ui_survived_render();
// Statistics lines shown so far (0..14), and the result shown (null while
// there is none).
int ktr_ui_survived_revealed();
const ktr_run_result_t* ktr_ui_survived_result();
// The board row y of leaderboard row `i` and of the lines below it, for tests.
int ktr_ui_survived_row_y(int i);
