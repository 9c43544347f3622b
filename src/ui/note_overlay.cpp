/*
 * One note at a time is held in a file-level slot. Open looks up the item definition, fetches
 * "note.<key>" from the string table, and copies the text and title into fixed buffers. Tick
 * closes the note on a put-away key or a click. Render draws a centred sheet whose height follows
 * the wrapped text. Open flushes the menu key queue, so a key already waiting does not close the
 * note at once.
 */
#include "ui/note_overlay.h"

#include <allegro5/allegro.h>

#include <array>
#include <cstdio>

#include "input/input.h"
#include "render/framebuffer.h"
#include "sim/items.h"
#include "ui/font.h"
#include "ui/menu_audio.h"
#include "ui/strings.h"
#include "ui/widgets.h"

namespace {

// The sheet is 300 wide and centred horizontally; text wraps inside 300 - 2 * 14 = 272 pixels.
constexpr int kW = 300, kPad = 14;
constexpr int kX = (KTR_INTERNAL_W - kW) / 2;
// Paper and ink: the panel's own interface colours.
constexpr uint8_t kPaper = 3, kInk = 9, kEdge = 5, kHint = 7;

struct Note {
    bool open = false;
    // snprintf cuts copies to 511 characters.
    std::array<char, 512> title{};
    std::array<char, 512> text{};
};
Note s_note;

}  // namespace

bool ktr_ui_note_open(uint16_t item_def) {
    const ktr_item_def_t* def = ktr_item_lookup(item_def);
    // A missing definition or key, or an empty string entry, refuses the note and leaves any open
    // note as it was.
    if (!def || !def->key) return false;
    char key[64];
    // The lookup key is cut to 63 characters by snprintf.
    std::snprintf(key, sizeof key, "note.%s", def->key);
    const char* text = ktr_strings_get(key, "");
    if (!text || !text[0]) return false;
    s_note.open = true;
    std::snprintf(s_note.text.data(), s_note.text.size(), "%s", text);
    // The title falls back to the item key when the definition has no name.
    std::snprintf(s_note.title.data(), s_note.title.size(), "%s", def->name ? def->name : def->key);
    ktr_input_menu_key_flush();
    ktr_ui_menu_audio_play(KTR_UI_SOUND_LIFT, 0.5f);
    return true;
}

void ktr_ui_note_close() { s_note.open = false; }
bool ktr_ui_note_is_open() { return s_note.open; }
const char* ktr_ui_note_text() { return s_note.open ? s_note.text.data() : ""; }

bool ktr_ui_note_tick() {
    if (!s_note.open) return false;
    const bool away = ktr_input_menu_key_consume(ALLEGRO_KEY_ESCAPE) || ktr_input_menu_key_consume(ALLEGRO_KEY_ENTER) ||
                      ktr_input_menu_key_consume(ALLEGRO_KEY_PAD_ENTER) || ktr_input_menu_key_consume(ALLEGRO_KEY_E) ||
                      ktr_input_mouse_button_edge(1);
    if (!away) return false;
    s_note.open = false;
    ktr_ui_menu_audio_play(KTR_UI_SOUND_PLACE, 0.5f);
    return true;
}

void ktr_ui_note_render() {
    if (!s_note.open) return;
    const int text_w = kW - 2 * kPad;
    // The wrapped height returned here sizes the sheet: 28 for the padding plus 26 for the title
    // and hint rows.
    const int text_h = ktr_ui_text_wrapped(0, 0, text_w, s_note.text.data(), kInk, 0, 0);
    const int h = text_h + 2 * kPad + 26;
    const int y = (KTR_INTERNAL_H - h) / 2;
    // The shadow is drawn first, 3 pixels down and right, so the paper covers all of it except a
    // 3-pixel edge.
    ktr_render_fill_rect(kX + 3, y + 3, kW, h, kInk);  // its shadow on the game
    ktr_render_fill_rect(kX, y, kW, h, kPaper);
    ktr_render_fill_rect(kX, y, kW, 1, kEdge);
    ktr_render_fill_rect(kX, y + h - 1, kW, 1, kEdge);
    ktr_render_fill_rect(kX, y, 1, h, kEdge);
    ktr_render_fill_rect(kX + kW - 1, y, 1, h, kEdge);
    ktr_ui_text(kX + kPad, y + 8, s_note.title.data(), kHint);
    ktr_ui_text_wrapped(kX + kPad, y + 8 + 16, text_w, s_note.text.data(), kInk, 0, 1);
    const char* hint = ktr_strings_get("note.put_away", "[E] Put it away");
    ktr_ui_text(kX + kW - kPad - ktr_ui_text_width(hint), y + h - 12, hint, kHint);
}
