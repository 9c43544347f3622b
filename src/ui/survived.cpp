/*
 * Drives the won-run screen from one static state, s_screen. set_data copies a result and restarts
 * the reveal, while set_waiting shows the waiting message until a result arrives. tick reveals the
 * statistics one line per interval, and once all are shown it turns a key into an action that
 * poll_action hands out once. render draws the heading, then the board and the revealed statistics
 * below the heading's height.
 */
#include "ui/survived.h"

#include <allegro5/allegro.h>

#include <cstdio>
#include <cstring>

#include "input/input.h"
#include "render/framebuffer_size.h"
#include "render/framebuffer.h"
#include "ui/font.h"
#include "ui/hud.h"
#include "ui/menu_audio.h"
#include "ui/stats_view.h"

namespace {

constexpr char kHeading[] = "YOU SURVIVED";
constexpr char kFooter[] = "Play Again [Enter]   Survivors [G]   Exit [ESC]";
constexpr uint8_t kText = 11;
constexpr uint8_t kOwn = 14;
constexpr uint8_t kDim = 8;
constexpr uint8_t kOwnBar = 9;  // the dark band behind this run's row

// revealed counts statistics lines drawn (0..KTR_STAT_LINES); timer is the time since the last
// one; action stays set until polled.
struct survived_t {
    bool has_data = false;
    bool waiting = false;
    ktr_run_result_t result{};
    int revealed = 0;
    float timer = 0.0f;
    int action = KTR_SURVIVED_NONE;
};
survived_t s_screen;

// Left edge that centres text of cell_w-pixel characters: "YOU SURVIVED" at 16 pixels is 192 wide.
int centred_x(const char* text, int cell_w) {
    return (KTR_INTERNAL_W - cell_w * static_cast<int>(std::strlen(text))) / 2;
}

// The heading's height: 16 with the heading font, 8 with the text font.
int draw_heading() {
    // A positive result from ktr_ui_text_h is taken to mean the heading font drew it; otherwise
    // the text font draws it 4 pixels lower.
    if (ktr_ui_text_h(centred_x(kHeading, 16), 16, kHeading, kText) > 0) return 16;
    ktr_ui_text(centred_x(kHeading, 8), 20, kHeading, kText);
    return 8;
}

// Rank padded to 3, name padded and cut to KTR_SURVIVED_NAME_COLUMNS, score right-aligned in 6:
// rank "1.", name "Ann" and 420 make 25 columns, 200 pixels. This run's row gets a band 4 pixels
// wider on each side and a ">" at x 4.
void draw_row(int y, const char* rank, const ktr_run_result_row_t& row, uint8_t colour) {
    char line[64];
    std::snprintf(line, sizeof line, "%-3s %-*.*s %6d", rank, KTR_SURVIVED_NAME_COLUMNS, KTR_SURVIVED_NAME_COLUMNS,
                  row.name, row.score);
    if (colour == kOwn) {
        const int w = static_cast<int>(std::strlen(line)) * 8;
        ktr_render_fill_rect(KTR_SURVIVED_BOARD_X - 4, y - 1, w + 8, KTR_SURVIVED_ROW_H, kOwnBar);
        ktr_ui_text(4, y, ">", kOwn);
    }
    ktr_ui_text(KTR_SURVIVED_BOARD_X, y, line, colour);
}

void draw_board(int h) {
    const ktr_run_result_t& r = s_screen.result;
    ktr_ui_text(KTR_SURVIVED_BOARD_X, h + 32, "LEADERBOARD", kText);
    const int y0 = h + 46;
    char text[48];
    // At most KTR_RUN_RESULT_ROWS rows are drawn whatever row_count says; listed records whether
    // this run was among them.
    const int rows = r.row_count > KTR_RUN_RESULT_ROWS ? KTR_RUN_RESULT_ROWS : r.row_count;
    bool listed = false;
    for (int i = 0; i < rows; ++i) {
        const ktr_run_result_row_t& row = r.rows[static_cast<size_t>(i)];
        char rank[8];
        std::snprintf(rank, sizeof rank, "%d.", i + 1);
        draw_row(y0 + KTR_SURVIVED_ROW_H * i, rank, row, row.is_self ? kOwn : kText);
        listed = listed || row.is_self;
    }
    std::snprintf(text, sizeof text, "Your Score: %d", r.score);
    if (rows > 0) {
        int y = y0 + KTR_SURVIVED_ROW_H * rows;
        // When this run is not among the shown rows, a "..." line and its own row ranked ".."
        // follow, and the score line moves two rows down.
        if (!listed) {
            ktr_ui_text(KTR_SURVIVED_BOARD_X, y, "  ...", kDim);
            draw_row(y + KTR_SURVIVED_ROW_H, "..", r.own, kOwn);
            y += 2 * KTR_SURVIVED_ROW_H;
        }
        ktr_ui_text(KTR_SURVIVED_BOARD_X, y + KTR_SURVIVED_ROW_H, text, kOwn);
    } else if (r.made_board) {
        ktr_ui_text(KTR_SURVIVED_BOARD_X, y0, "(no recorded runs yet)", kDim);
    } else {
        draw_row(y0, "..", r.own, kOwn);
        ktr_ui_text(KTR_SURVIVED_BOARD_X, y0 + 2 * KTR_SURVIVED_ROW_H, text, kOwn);
    }
}

void draw_stats(int h) {
    ktr_ui_text(KTR_SURVIVED_STATS_X, h + 32, "STATS", kText);
    for (int i = 0; i < s_screen.revealed; ++i) {
        char label[32], value[32], line[72];
        ktr_stat_format_label(i, label, sizeof label);
        ktr_stat_format_value(i, &s_screen.result.stats, s_screen.result.score, value, sizeof value);
        std::snprintf(line, sizeof line, "%-*s %s", KTR_STAT_LABEL_WIDTH, label, value);
        ktr_ui_text(KTR_SURVIVED_STATS_X, h + 52 + KTR_SURVIVED_ROW_H * i, line,
                    i == KTR_STAT_LINES - 1 ? kOwn : kText);
    }
}

}  // namespace

void ktr_ui_survived_reset() { s_screen = survived_t{}; }

void ktr_ui_survived_set_data(const ktr_run_result_t* result) {
    if (!result) return;
    s_screen.result = *result;
    s_screen.has_data = true;
    s_screen.waiting = false;
    s_screen.revealed = 0;
    s_screen.timer = 0.0f;
}

void ktr_ui_survived_set_waiting() {
    s_screen.has_data = false;
    s_screen.waiting = true;
    s_screen.revealed = 0;
    s_screen.timer = 0.0f;
}

bool ktr_ui_survived_is_waiting() { return s_screen.waiting && !s_screen.has_data; }

void ktr_ui_survived_tick(float dt) {
    if (!s_screen.has_data) return;
    if (s_screen.revealed < KTR_STAT_LINES) {
        // Escape during the reveal shows every line and returns, so the same press cannot also
        // choose Exit.
        if (ktr_input_menu_key_consume(ALLEGRO_KEY_ESCAPE)) {
            s_screen.revealed = KTR_STAT_LINES;
            return;
        }
        s_screen.timer += dt;
        // The timer is reset rather than reduced, so a long step reveals only one line: a dt of
        // 2.5 still adds just one.
        if (s_screen.timer >= KTR_SURVIVED_REVEAL_SECONDS) {
            s_screen.timer = 0.0f;
            ++s_screen.revealed;
            ktr_ui_menu_audio_play(KTR_UI_SOUND_MOVE, 0.5f);
        }
        return;
    }
    // One action per step, checked as Enter, G, then Escape; a later key stays queued when an
    // earlier one matched, and a new action overwrites one not yet polled.
    if (ktr_input_menu_key_consume(ALLEGRO_KEY_ENTER) || ktr_input_menu_key_consume(ALLEGRO_KEY_PAD_ENTER))
        s_screen.action = KTR_SURVIVED_PLAY_AGAIN;
    else if (ktr_input_menu_key_consume(ALLEGRO_KEY_G))
        s_screen.action = KTR_SURVIVED_GALLERY;
    else if (ktr_input_menu_key_consume(ALLEGRO_KEY_ESCAPE))
        s_screen.action = KTR_SURVIVED_EXIT;
}

int ktr_ui_survived_poll_action() {
    const int a = s_screen.action;
    s_screen.action = KTR_SURVIVED_NONE;
    return a;
}

void ktr_ui_survived_render() {
    ktr_render_clear(0);
    const int h = draw_heading();
    if (!s_screen.has_data) {
        if (s_screen.waiting) {
            constexpr char kWait[] = "Waiting for server...";
            ktr_ui_text(centred_x(kWait, 8), 135, kWait, kText);
        }
        return;
    }
    draw_board(h);
    draw_stats(h);
    if (s_screen.revealed >= KTR_STAT_LINES) ktr_ui_text(centred_x(kFooter, 8), 254, kFooter, kOwn);
}

int ktr_ui_survived_revealed() { return s_screen.revealed; }

const ktr_run_result_t* ktr_ui_survived_result() { return s_screen.has_data ? &s_screen.result : nullptr; }

// Matches draw_board's rows when the heading font drew the heading (h = 16): row 0 at 62, row 2 at
// 82.
int ktr_ui_survived_row_y(int i) { return 16 + 46 + KTR_SURVIVED_ROW_H * i; }
