/*
 * The title menu runs as a small state machine over file-level state. Init must run first: it
 * wires the four buttons and loads the two images that render and shutdown use. Enter resets the
 * selection and starts each button's staggered entry animation. Tick reads the menu key queue and
 * the mouse once per fixed step; taking a choice plays a sound, stores it in s_pending and starts
 * a fade-out. When the fade ends, tick raises one request flag, starts the fade-in and returns
 * true only for New Game. The join and settings flags are cleared at the start of every tick, so
 * callers read them through the accessors in that same step.
 */
#include "ui/menu_title.h"

#include <allegro5/allegro.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "base/asset_path.h"
#include "base/version.h"
#include "input/input.h"
#include "render/framebuffer.h"
#include "render/sprite.h"
#include "ui/font.h"
#include "ui/menu_audio.h"
#include "ui/strings.h"
#include "ui/widgets.h"

namespace {

// Longest host kept: g_join_host holds this many characters plus the terminator, and
// set_join_target cuts longer hosts to it.
constexpr int kJoinHostMax = 63;
// Fixed step handed to every button timer, so the animations advance 1/60 s per tick whatever the
// real frame time.
constexpr float kStep = 1.0f / 60.0f;

constexpr int kButtonX = 160;
// Buttons stack downward from here: choice i sits at 156 + 20 * i, so Quit (i = 3) is at y 216.
constexpr int kButtonY = 156;
constexpr int kButtonPitch = 20;
constexpr int kButtonW = 160;
constexpr int kButtonH = 16;
// The panel the buttons sit on, with room for the ">" marker left of a label.
constexpr int kPanelX = kButtonX - 16;
// The panel runs from y 146 to 146 + (60 + 16 + 20) = 242, which leaves 10 pixels above the first
// button and below the last (216 + 16 = 232).
constexpr int kPanelY = kButtonY - 10;
constexpr int kPanelW = kButtonW + 32;
constexpr int kPanelH = kButtonPitch * 3 + kButtonH + 20;

constexpr int kLogoW = 256;
constexpr int kLogoH = 64;
// The logo is centred horizontally at this y; the notice line goes 20 pixels under its bottom
// edge, at 36 + 64 + 20 = 120.
constexpr int kLogoY = 36;

// Each button starts its entry 0.1 s after the one above and takes 0.18 s, so the last one
// finishes at 0.48 s; only then does the phase become ready.
constexpr float kEntryDelays[KTR_TITLE_CHOICES] = {0.0f, 0.1f, 0.2f, 0.3f};
constexpr float kEntryDuration = 0.18f;

// A string table key and the text to use when the table has no entry for it.
struct Item {
    const char* key;
    const char* fallback;
};
constexpr Item g_item_keys[KTR_TITLE_CHOICES] = {
    {"menu.title.new_game", "New Game"},
    {"menu.title.join_server", "Join Server"},
    {"menu.title.settings", "Settings"},
    {"menu.title.quit", "Quit"},
};

// Entering lasts until every button has finished its entry animation; Chosen lasts while the
// fade-out runs.
enum Phase { kEntering = 0, kReady = 1, kChosen = 2 };

std::array<ktr_button_t, KTR_TITLE_CHOICES> g_buttons{};
// The label pointer for each button, refreshed from the string table on every render.
std::array<const char*, KTR_TITLE_CHOICES> g_item_labels{};
int s_selection = 0;
int s_phase = kEntering;
int s_pending = 0;  // choice + 1, 0 for none
// New game, join and settings are cleared on every tick, so each is true only in the step the fade
// ends; g_quit is cleared only by init.
bool g_new_game = false;
bool g_join = false;
bool g_settings = false;
bool g_quit = false;
// While set, tick and render show the palette test card instead of the menu.
bool s_test_card = false;
char s_notice[59] = "";  // one line of the 60-cell screen
// The join target used until set_join_target replaces it.
char g_join_host[kJoinHostMax + 1] = "127.0.0.1";
uint16_t g_join_port = 7777;

// The loaded flags tell render whether it may draw each sheet; without them it falls back to a
// blank background or the text heading.
ktr_sprite_sheet_t g_title_bg{};
ktr_sprite_sheet_t g_title_logo{};
bool s_bg_loaded = false;
bool s_logo_loaded = false;

// The || short-circuits, so only the first of these keys found is consumed in a call; any other
// one stays queued for the next step.
bool confirm_pressed() {
    return ktr_input_menu_key_consume(ALLEGRO_KEY_ENTER) || ktr_input_menu_key_consume(ALLEGRO_KEY_PAD_ENTER) ||
           ktr_input_menu_key_consume(ALLEGRO_KEY_SPACE);
}

bool back_pressed() { return ktr_input_menu_key_consume(ALLEGRO_KEY_ESCAPE) || ktr_input_menu_key_consume(ALLEGRO_KEY_Q); }

// Stores the choice as selection + 1 so that 0 can mean none, and enters Chosen. The choice is
// reported only when tick sees that the fade-out it starts has ended.
void take_choice() {
    s_notice[0] = '\0';
    ktr_ui_menu_audio_play(KTR_UI_SOUND_CONFIRM, 0.8f);
    s_pending = s_selection + 1;
    s_phase = kChosen;
    ktr_ui_transition_start(KTR_TRANSITION_FADE_OUT, KTR_TITLE_FADE_OUT_SECONDS);
}

// Turns s_pending back into a choice; with 0 the switch sees -1 and raises nothing.
void raise_pending_flag() {
    switch (s_pending - 1) {
        case KTR_TITLE_NEW_GAME: g_new_game = true; break;
        case KTR_TITLE_JOIN: g_join = true; break;
        case KTR_TITLE_SETTINGS: g_settings = true; break;
        case KTR_TITLE_QUIT: g_quit = true; break;
        default: break;
    }
}

// Each image is loaded as one frame of w x h, and a return of 0 counts as success; on failure the
// message goes to stderr and the flag stays false.
void load_image(ktr_sprite_sheet_t* sheet, bool* loaded, const char* relative, int w, int h, const char* missing) {
    *loaded = ktr_render_sprite_load(sheet, ktr_asset_path(relative), w, h, 1, 1) == 0;
    if (!*loaded) std::fprintf(stderr, "%s", missing);
}

}  // namespace

// Labels start as the fallback texts, so the buttons have text before the first render; always
// returns 0.
int ktr_ui_menu_title_init() {
    for (int i = 0; i < KTR_TITLE_CHOICES; ++i) {
        g_item_labels[static_cast<size_t>(i)] = g_item_keys[i].fallback;
        ktr_button_init(&g_buttons[static_cast<size_t>(i)], kButtonX, kButtonY + kButtonPitch * i, kButtonW,
                        kButtonH, g_item_labels[static_cast<size_t>(i)], 2, 228, 0);
    }
    load_image(&g_title_logo, &s_logo_loaded, "ui/kestrune_logo.png", kLogoW, kLogoH,
               "[menu_title] missing assets/ui/kestrune_logo.png \u2014 drawing text fallback\n");
    load_image(&g_title_bg, &s_bg_loaded, "ui/title-image-8bit.png", KTR_INTERNAL_W, KTR_INTERNAL_H,
               "[menu_title] missing assets/ui/title-image-8bit.png \u2014 drawing blank background\n");
    g_quit = false;
    s_test_card = false;
    ktr_ui_menu_title_enter();
    return 0;
}

// Buttons are forced back to idle with zeroed timers, so a focused or activated look from the last
// visit does not carry over into the new entry animation.
void ktr_ui_menu_title_enter() {
    s_selection = 0;
    g_new_game = g_join = g_settings = false;
    ktr_ui_menu_audio_stop_music();
    s_phase = kEntering;
    s_pending = 0;
    for (int i = 0; i < KTR_TITLE_CHOICES; ++i) {
        ktr_button_t& b = g_buttons[static_cast<size_t>(i)];
        b.state = KTR_BUTTON_IDLE;
        b.timer = 0.0f;
        ktr_button_begin_entry(&b, kEntryDelays[i], kEntryDuration);
    }
}

void ktr_ui_menu_title_shutdown() {
    ktr_render_sprite_unload(&g_title_bg);
    ktr_render_sprite_unload(&g_title_logo);
    s_bg_loaded = s_logo_loaded = false;
}

bool ktr_ui_menu_title_tick() {
    g_new_game = g_join = g_settings = false;
    // The click edge is read once, so the same click is seen by both the test card check and the
    // buttons.
    const bool clicked = ktr_input_mouse_button_edge(1);
    // The test card takes all input: any queued key or click flushes the queue, so the closing key
    // does not also drive the menu, and then the menu is entered anew.
    if (s_test_card) {
        if (ktr_input_menu_key_count() > 0 || clicked) {
            ktr_input_menu_key_flush();
            s_test_card = false;
            ktr_ui_menu_title_enter();
        }
        return false;
    }
    // A choice already reported leaves the menu ready again, should the title
    // be shown once more without being entered anew.
    if (s_phase == kChosen && s_pending == 0) s_phase = kReady;
    // During the fade the buttons are ticked with no pointer and no input, so the chosen one keeps
    // its focus look. Once the transition ends, the choice is raised, cleared and the fade-in
    // started.
    if (s_phase == kChosen) {
        for (int i = 0; i < KTR_TITLE_CHOICES; ++i)
            ktr_button_tick(&g_buttons[static_cast<size_t>(i)], -1, -1, false, i == s_selection, false, kStep);
        if (ktr_ui_transition_active()) return false;
        raise_pending_flag();
        s_pending = 0;
        ktr_ui_transition_start(KTR_TRANSITION_FADE_IN, KTR_TITLE_FADE_IN_SECONDS);
        return g_new_game;
    }

    if (ktr_input_menu_key_consume(ALLEGRO_KEY_UP) || ktr_input_menu_key_consume(ALLEGRO_KEY_W)) {
        // Adding CHOICES - 1 before the modulo keeps the value non-negative: from 0, (0 + 3) % 4 =
        // 3 wraps to Quit.
        s_selection = (s_selection + KTR_TITLE_CHOICES - 1) % KTR_TITLE_CHOICES;
        ktr_ui_menu_audio_play(KTR_UI_SOUND_MOVE, 0.6f);
    }
    if (ktr_input_menu_key_consume(ALLEGRO_KEY_DOWN) || ktr_input_menu_key_consume(ALLEGRO_KEY_S)) {
        s_selection = (s_selection + 1) % KTR_TITLE_CHOICES;
        ktr_ui_menu_audio_play(KTR_UI_SOUND_MOVE, 0.6f);
    }
    const bool confirm = confirm_pressed();
    const bool back = back_pressed();

    // The mouse counts while its pointer is shown, or when it clicks. Moving
    // it onto a button, or clicking one, moves the focus there, and only the
    // focused button hears the mouse: one button is ever lit.
    const bool has_mouse = ktr_ui_mouse_cursor_visible() || clicked;
    // Without an active mouse the point is (-1, -1), which no button contains.
    const int mx = has_mouse ? ktr_ui_mouse_cursor_x() : -1;
    const int my = has_mouse ? ktr_ui_mouse_cursor_y() : -1;
    if (ktr_ui_mouse_cursor_moved() || clicked) {
        for (int i = 0; i < KTR_TITLE_CHOICES; ++i) {
            if (i != s_selection && ktr_button_contains(&g_buttons[static_cast<size_t>(i)], mx, my)) {
                s_selection = i;
                ktr_ui_menu_audio_play(KTR_UI_SOUND_MOVE, 0.6f);
            }
        }
    }

    // A button reports activation on a click or on confirm while focused; the same loop advances
    // the entry animations, and all_entered stays true only if every button is done.
    int activated = -1;
    bool all_entered = true;
    for (int i = 0; i < KTR_TITLE_CHOICES; ++i) {
        ktr_button_t& b = g_buttons[static_cast<size_t>(i)];
        const bool focused = i == s_selection;
        if (ktr_button_tick(&b, focused ? mx : -1, focused ? my : -1, clicked, focused, confirm && focused, kStep))
            activated = i;
        if (!ktr_button_entry_done(&b)) ktr_button_tick_entry(&b, kStep);
        all_entered = all_entered && ktr_button_entry_done(&b);
    }
    if (activated >= 0) s_selection = activated;
    // Confirm takes the current selection even when no button reported it, and it wins over back
    // when both were queued; back alone picks Quit.
    if (activated >= 0 || confirm) {
        take_choice();
    } else if (back) {
        s_selection = KTR_TITLE_QUIT;
        take_choice();
    }
    // Input is already handled during the entry animation; the phase only becomes ready once every
    // button has entered.
    if (s_phase == kEntering && all_entered) s_phase = kReady;
    // Always false on this path: the flag was cleared at the top and is raised only in the chosen
    // branch.
    return g_new_game;
}

bool ktr_ui_menu_title_join_requested() { return g_join; }
bool ktr_ui_menu_title_settings_requested() { return g_settings; }
bool ktr_ui_menu_title_quit_requested() { return g_quit; }
int ktr_ui_menu_title_selection() { return s_selection; }

void ktr_ui_menu_title_set_notice(const char* text) {
    // snprintf cuts the text to 58 characters, and a null text becomes the empty string.
    std::snprintf(s_notice, sizeof s_notice, "%s", text ? text : "");
}

const char* ktr_ui_menu_title_notice() { return s_notice; }

void ktr_ui_menu_title_set_join_target(const char* host, uint16_t port) {
    // A null or empty host and a port of 0 each leave the current value; %.*s cuts the host to 63
    // characters.
    if (host && host[0] != '\0') std::snprintf(g_join_host, sizeof g_join_host, "%.*s", kJoinHostMax, host);
    if (port != 0) g_join_port = port;
}

const char* ktr_ui_menu_title_join_host() { return g_join_host; }
uint16_t ktr_ui_menu_title_join_port() { return g_join_port; }

void ktr_ui_menu_title_render() {
    if (s_test_card) {
        ktr_ui_menu_title_render_test_card();
        return;
    }
    ktr_render_clear(0);
    if (s_bg_loaded) ktr_render_sprite_draw(&g_title_bg, 0, 0, 0, 0);
    if (s_logo_loaded)
        ktr_render_sprite_draw(&g_title_logo, 0, 0, (KTR_INTERNAL_W - kLogoW) / 2, kLogoY);
    else
        ktr_ui_text_shadowed(180, 80, ktr_strings_get("menu.title.heading", "KESTRUNE"), 14, 0);

    // Between the logo and the buttons.
    if (s_notice[0]) ktr_ui_text_centred(kLogoY + kLogoH + 20, s_notice, 14, 0);

    ktr_ui_panel_draw(kPanelX, kPanelY, kPanelW, kPanelH, 9, 8);
    for (int i = 0; i < KTR_TITLE_CHOICES; ++i) {
        ktr_button_t& b = g_buttons[static_cast<size_t>(i)];
        // Labels are fetched from the string table each frame, so a changed table shows without
        // entering the menu again.
        g_item_labels[static_cast<size_t>(i)] = ktr_strings_get(g_item_keys[i].key, g_item_keys[i].fallback);
        b.label = g_item_labels[static_cast<size_t>(i)];
        // The focused row is lit across the panel, so the choice reads at a glance.
        if (b.entered && i == s_selection && (b.state == KTR_BUTTON_FOCUS || b.state == KTR_BUTTON_ACTIVATED))
            ktr_render_fill_rect(kPanelX + 6, b.y, kPanelW - 12, b.h, 8);
        ktr_button_render(&b);
    }

    // The version string is cut to 15 characters by snprintf.
    char version[16];
    std::snprintf(version, sizeof version, "v%s", KTR_VERSION);
    // Right-aligned 4 pixels from the right edge; the baseline row is 12 pixels above the bottom
    // for the 8-pixel font.
    ktr_ui_text_shadowed(KTR_INTERNAL_W - 4 - ktr_ui_text_width(version), KTR_INTERNAL_H - 4 - 8, version, 8, 0);
    ktr_ui_text_centred(KTR_INTERNAL_H - 4 - 8, "[Up/Down] [Enter] [Esc]", 8, 0);
}

void ktr_ui_menu_title_show_test_card() { s_test_card = true; }
bool ktr_ui_menu_title_test_card_shown() { return s_test_card; }

// The 256 palette entries as a 16 x 16 grid of 30 x 16 cells, in index
// order, left to right and top to bottom, on a black frame.
void ktr_ui_menu_title_render_test_card() {
    ktr_render_clear(0);
    constexpr int kCellW = KTR_INTERNAL_W / 16;
    constexpr int kCellH = 16;
    // kTop centres the 16 rows of 16 pixels (256 in all) vertically; entry 37, for example, lands
    // in column 37 % 16 = 5 and row 37 / 16 = 2.
    constexpr int kTop = (KTR_INTERNAL_H - 16 * kCellH) / 2;
    for (int i = 0; i < 256; ++i)
        ktr_render_fill_rect((i % 16) * kCellW, kTop + (i / 16) * kCellH, kCellW, kCellH, static_cast<uint8_t>(i));
}
