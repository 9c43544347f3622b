/*
 * Draws and reads the trade window over a session it only points at. set_state supplies the
 * client's mirror of the session, and is_open gates the rest on that session's open flag. tick
 * turns one step's keys and mouse into a ktr_ui_trade_input_t for the caller to act on, and
 * changes nothing but the cursor cell it shares with render. render draws the caller's pack as a
 * grid beside the partner's offer.
 */
#include "ui/trade_window.h"

#include <allegro5/allegro.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "input/input.h"
#include "render/framebuffer_size.h"
#include "render/sprite.h"
#include "sim/items.h"
#include "ui/font.h"
#include "ui/hud.h"
#include "ui/strings.h"
#include "ui/widgets.h"

namespace {

const ktr_trade_client_t* s_trade = nullptr;
const ktr_sprite_sheet_t* s_items = nullptr;  // the game's item sheet, not owned
// The cursor cell in the pack grid; it persists between sessions and stays inside KTR_INV_COLUMNS
// by KTR_INV_ROWS.
int s_col = 0;
int s_row = 0;

constexpr int kTheirX = 252;
constexpr int kNameColumns = 20;  // characters of an item's name beside its icon

// An unknown definition shows as "?", and an item with a null or empty name shows its key.
const char* item_name(uint16_t def) {
    const ktr_item_def_t* d = ktr_item_lookup(def);
    if (!d) return "?";
    return d->name && d->name[0] ? d->name : d->key;
}

void draw_icon(uint16_t def, int x, int y) {
    const ktr_item_def_t* d = ktr_item_lookup(def);
    if (d) ktr_render_sprite_draw(s_items, d->icon, 0, x, y);
}

// "Name xN", cut to fit beside the icon.
void item_line(uint16_t def, uint16_t count, int x, int y, uint8_t colour) {
    char text[40];
    // The name is cut to 16 characters to leave room for " xN": "Iron Sword" with 3 gives "Iron
    // Sword x3".
    std::snprintf(text, sizeof text, "%.*s x%u", kNameColumns - 4, item_name(def), count);
    ktr_ui_text(x, y, text, colour);
}

bool cell_at(int mx, int my, int* column, int* row) {
    // The negative checks come before dividing because integer division truncates toward zero: dx
    // = -5 would otherwise land in column 0. Mouse (88, 75) gives dx 36 and dy 5, so column 2, row
    // 0.
    const int dx = mx - KTR_TRADE_GRID_X, dy = my - KTR_TRADE_GRID_Y;
    if (dx < 0 || dy < 0) return false;
    const int c = dx / KTR_TRADE_CELL, r = dy / KTR_TRADE_CELL;
    if (c >= KTR_INV_COLUMNS || r >= KTR_INV_ROWS) return false;
    *column = c;
    *row = r;
    return true;
}

void render_own(const ktr_inv_t* pack) {
    const int x = KTR_TRADE_GRID_X;
    ktr_ui_text(x, 40, ktr_strings_get("trade.your_offer", "Your Offer"), 15);
    ktr_ui_text(x, 52, ktr_strings_get("trade.t_confirm", "(T=Confirm)"), 11);
    if (s_trade->self_confirmed) ktr_ui_text(x + 96, 52, ktr_strings_get("trade.ready", "[READY]"), 12);
    for (int r = 0; r < KTR_INV_ROWS; ++r) {
        for (int c = 0; c < KTR_INV_COLUMNS; ++c) {
            const int cx = x + KTR_TRADE_CELL * c, cy = KTR_TRADE_GRID_Y + KTR_TRADE_CELL * r;
            const bool offered = ktr_trade_client_offers_cell(s_trade, static_cast<uint8_t>(c), static_cast<uint8_t>(r));
            // Offered cells get colour 12 and others 7; the pack is read row-major, slot r *
            // KTR_INV_COLUMNS + c.
            ktr_ui_fill_rect(cx + 1, cy + 1, 16, 16, offered ? 12 : 7);
            if (c == s_col && r == s_row) ktr_ui_draw_rect_border(cx, cy, 18, 18, 10);
            if (!pack) continue;
            const size_t i = static_cast<size_t>(r * KTR_INV_COLUMNS + c);
            if (pack->counts[i] == 0) continue;
            draw_icon(pack->definitions[i], cx + 1, cy + 1);
            if (pack->counts[i] > 1) {
                char n[8];
                std::snprintf(n, sizeof n, "%u", pack->counts[i]);
                // The count ends at the cell's right edge: "12" is 16 pixels wide, so it starts at
                // cx + 1.
                ktr_ui_text_shadowed(cx + 17 - static_cast<int>(std::strlen(n)) * 8, cy + 9, n, 2, 0);
            }
        }
    }
    // The stack under the cursor, by name, and how to offer it.
    const int below = KTR_TRADE_GRID_Y + KTR_TRADE_CELL * KTR_INV_ROWS + 4;
    const size_t i = static_cast<size_t>(s_row * KTR_INV_COLUMNS + s_col);
    // A null pack shows every cell empty and "Empty slot" here.
    if (pack && pack->counts[i] != 0) item_line(pack->definitions[i], pack->counts[i], x, below, 2);
    else ktr_ui_text(x, below, ktr_strings_get("trade.empty_slot", "Empty slot"), 8);
}

void render_theirs() {
    ktr_ui_text(kTheirX, 40, ktr_strings_get("trade.their_offer", "Their Offer"), 15);
    const ktr_msg_trade_offer_update_t& o = s_trade->their_offer;
    // The count is clamped to KTR_TRADE_ITEMS_MAX, and at most KTR_TRADE_THEIR_ROWS lines are
    // drawn, with "..." marking more.
    const int n = std::min<int>(o.count, KTR_TRADE_ITEMS_MAX);
    if (n == 0) {
        ktr_ui_text(kTheirX, KTR_TRADE_GRID_Y + 5, ktr_strings_get("trade.empty", "(empty)"), 11);
        return;
    }
    for (int i = 0; i < n && i < KTR_TRADE_THEIR_ROWS; ++i) {
        const int y = KTR_TRADE_GRID_Y + KTR_TRADE_CELL * i;
        const ktr_trade_item_t& it = o.items[static_cast<size_t>(i)];
        ktr_ui_fill_rect(kTheirX, y + 1, 16, 16, 7);
        draw_icon(it.item_def, kTheirX, y + 1);
        item_line(it.item_def, it.item_count, kTheirX + 22, y + 5, 11);
    }
    if (n > KTR_TRADE_THEIR_ROWS)
        ktr_ui_text(kTheirX, KTR_TRADE_GRID_Y + KTR_TRADE_CELL * KTR_TRADE_THEIR_ROWS + 4, "...", 11);
}

}  // namespace

int ktr_ui_trade_init(const ktr_sprite_sheet_t* items) {
    s_items = items;
    return 0;
}

void ktr_ui_trade_shutdown() {
    s_trade = nullptr;
    s_items = nullptr;
}

void ktr_ui_trade_set_state(const ktr_trade_client_t* trade) { s_trade = trade; }

bool ktr_ui_trade_is_open() { return s_trade && s_trade->open; }

void ktr_ui_trade_tick(const ktr_inv_t* pack, int mouse_x, int mouse_y, ktr_ui_trade_input_t* out) {
    if (!out) return;
    *out = ktr_ui_trade_input_t{};
    if (!ktr_ui_trade_is_open()) return;
    // Escape comes from the menu key queue and ends the step, so cancel wins over confirm and
    // movement in the same step.
    if (ktr_input_menu_key_consume(ALLEGRO_KEY_ESCAPE)) {
        out->cancel = 1;
        return;
    }
    if (ktr_input_key_pressed_edge(ALLEGRO_KEY_T) || ktr_input_key_pressed_edge(ALLEGRO_KEY_ENTER) ||
        ktr_input_key_pressed_edge(ALLEGRO_KEY_PAD_ENTER)) {
        out->confirm = 1;
        return;
    }
    // The arrows clamp at the grid's edges rather than wrapping.
    if (ktr_input_key_pressed_edge(ALLEGRO_KEY_LEFT)) s_col = std::max(0, s_col - 1);
    if (ktr_input_key_pressed_edge(ALLEGRO_KEY_RIGHT)) s_col = std::min(KTR_INV_COLUMNS - 1, s_col + 1);
    if (ktr_input_key_pressed_edge(ALLEGRO_KEY_UP)) s_row = std::max(0, s_row - 1);
    if (ktr_input_key_pressed_edge(ALLEGRO_KEY_DOWN)) s_row = std::min(KTR_INV_ROWS - 1, s_row + 1);
    bool toggle = ktr_input_key_pressed_edge(ALLEGRO_KEY_SPACE) || ktr_input_key_pressed_edge(ALLEGRO_KEY_E);
    int c = 0, r = 0;
    // A left click on a cell moves the cursor there and toggles it; a click outside the grid does
    // nothing.
    if (ktr_input_mouse_button_edge(1) && cell_at(mouse_x, mouse_y, &c, &r)) {
        s_col = c;
        s_row = r;
        toggle = true;
    }
    // Only a stack can go in; one already offered can always come out.
    const size_t i = static_cast<size_t>(s_row * KTR_INV_COLUMNS + s_col);
    const bool offered = ktr_trade_client_offers_cell(s_trade, static_cast<uint8_t>(s_col), static_cast<uint8_t>(s_row));
    if (toggle && (offered || (pack && pack->counts[i] != 0))) {
        out->toggle = 1;
        out->column = static_cast<uint8_t>(s_col);
        out->row = static_cast<uint8_t>(s_row);
    }
}

void ktr_ui_trade_render(const ktr_inv_t* pack, const char* partner_name) {
    if (!ktr_ui_trade_is_open()) return;
    ktr_ui_panel_draw(KTR_TRADE_WIN_X, KTR_TRADE_WIN_Y, KTR_TRADE_WIN_W, KTR_TRADE_WIN_H, 8, 13);
    char partner[40];
    // Names are cut to 24 characters; without one the partner shows as "player#" and its id.
    if (partner_name && partner_name[0]) std::snprintf(partner, sizeof partner, "%.24s", partner_name);
    else std::snprintf(partner, sizeof partner, "player#%u", s_trade->partner_id);
    char title[64];
    std::snprintf(title, sizeof title, "%s %s", ktr_strings_get("trade.title", "Trade with"), partner);
    ktr_ui_text((KTR_INTERNAL_W - 8 * static_cast<int>(std::strlen(title))) / 2, KTR_TRADE_WIN_Y + 6, title, 11);
    // A one-pixel divider 12 pixels left of the partner's column, at x 240.
    ktr_ui_fill_rect(kTheirX - 12, 40, 1, KTR_TRADE_WIN_H - 30, 9);
    render_own(pack);
    render_theirs();
    const int bottom = KTR_TRADE_WIN_Y + KTR_TRADE_WIN_H - 14;
    ktr_ui_text(KTR_TRADE_GRID_X, bottom, ktr_strings_get("trade.esc_cancel", "ESC=Cancel"), 10);
    ktr_ui_text(kTheirX, bottom, ktr_strings_get("trade.space_offer", "SPACE=Offer/Take"), 2);
}
