#include "ui/menu_title.h"

#include <allegro5/allegro.h>

#include <cstdio>
#include <cstring>

#include "input/input.h"
#include "render/render.h"

namespace {

constexpr int kJoinHostMax = 63;

bool g_new_game = false;
bool g_join = false;
bool g_settings = false;
bool g_quit = false;
char g_join_host[kJoinHostMax + 1] = "127.0.0.1";
uint16_t g_join_port = 7777;

}  // namespace

int ktr_ui_menu_title_init() {
    ktr_ui_menu_title_enter();
    return 0;
}

void ktr_ui_menu_title_enter() {
    g_new_game = g_join = g_settings = false;
}

void ktr_ui_menu_title_shutdown() {}

bool ktr_ui_menu_title_tick() {
    g_new_game = g_join = g_settings = false;
    if (ktr_input_menu_key_consume(ALLEGRO_KEY_ENTER) || ktr_input_menu_key_consume(ALLEGRO_KEY_PAD_ENTER) ||
        ktr_input_menu_key_consume(ALLEGRO_KEY_SPACE)) {
        g_new_game = true;
    }
    return g_new_game;
}

bool ktr_ui_menu_title_join_requested() { return g_join; }
bool ktr_ui_menu_title_settings_requested() { return g_settings; }
bool ktr_ui_menu_title_quit_requested() { return g_quit; }

void ktr_ui_menu_title_set_join_target(const char* host, uint16_t port) {
    if (host && host[0] != '\0') std::snprintf(g_join_host, sizeof g_join_host, "%.*s", kJoinHostMax, host);
    if (port != 0) g_join_port = port;
}

const char* ktr_ui_menu_title_join_host() { return g_join_host; }
uint16_t ktr_ui_menu_title_join_port() { return g_join_port; }

// Test card: the 256 palette entries as a 16 x 16 grid of 30 x 16 bars, in
// index order, left to right and top to bottom, on a black frame.
void ktr_ui_menu_title_render() {
    ktr_render_clear(0);
    constexpr int kCellW = KTR_INTERNAL_W / 16;
    constexpr int kCellH = 16;
    constexpr int kTop = (KTR_INTERNAL_H - 16 * kCellH) / 2;
    for (int i = 0; i < 256; ++i) {
        ktr_render_fill_rect((i % 16) * kCellW, kTop + (i / 16) * kCellH, kCellW, kCellH, static_cast<uint8_t>(i));
    }
}
