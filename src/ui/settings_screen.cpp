/*
 * Keeps a file-local copy of the settings record and edits it through one tick function per tab,
 * driven by the menu key queue and by mouse clicks, with a matching render function per tab.
 * ktr_ui_settings_screen_init must run first, because until then the tick returns 0 and does
 * nothing. Master, music, effects and voice values are pushed to the menu audio side as they
 * change. Key bindings live in the input module while the screen is open: the picker writes them
 * there, the Controls tab copies them back into the record each step, and Escape pushes the record
 * back before returning 1. The Voice tab keeps its own focus index and mirrors it into the shared
 * row.
 */
#include "ui/settings_screen.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "input/input.h"
#include "render/framebuffer_size.h"
#include "render/framebuffer.h"
#include "ui/font.h"
#include "ui/hud.h"
#include "ui/menu_audio.h"
#include "ui/strings.h"
#include "ui/widgets.h"

namespace {

// Each tick counts as one sixtieth of a second, so the 4-second notice lasts 240 ticks.
constexpr float kStep = 1.0f / 60.0f;
constexpr float kGainStep = 0.05f;
constexpr float kNoticeSeconds = 4.0f;

// Layout, in framebuffer pixels.
constexpr int kTabsY = 14;
constexpr int kPanelX = 4;
constexpr int kPanelY = 27;
// The panel is inset 4 pixels on each side of the internal width.
constexpr int kPanelW = KTR_INTERNAL_W - 8;
constexpr int kPanelH = 230;
constexpr int kRowsTop = 38;
constexpr int kLabelX = 24;
constexpr int kRowBarX = kPanelX + 6;
constexpr int kRowBarW = kPanelW - 12;
constexpr int kVideoPitch = 14;
constexpr int kAudioPitch = 14;
constexpr int kControlsHeaderY = kRowsTop;
constexpr int kControlsTop = kRowsTop + 14;
constexpr int kControlsPitch = 12;
// 18 pixels above the panel's bottom edge: 27 + 230 - 18 = 239.
constexpr int kNoticeY = kPanelY + kPanelH - 18;

// Palette indexes passed to the text and rectangle drawing calls.
constexpr uint8_t kText = 2;
constexpr uint8_t kTextDim = 3;
constexpr uint8_t kSelected = 228;
constexpr uint8_t kRowBar = 8;

// The order matches the tab enum; tick_mouse and render_tabs lay the labels out left to right from
// x 8, one cell apart.
constexpr const char* tab_labels[KTR_SETTINGS_TABS] = {"[Video]", "[Audio]", "[Controls]", "[Voice]"};
// The order in which Left and Right cycle, wrapping at both ends.
constexpr const char* s_resolution_opts[] = {"1920x1080", "1280x720", "960x540", "3840x2160"};
constexpr int kResolutions = 4;
// The names stored in the record's colorblind field; index 0 is also the fallback for an unknown
// name.
constexpr const char* variants[] = {"none", "deuteranopia", "protanopia", "tritanopia"};
constexpr int kVariants = 4;
constexpr int kVideoRows = 4;
constexpr int kAudioRows = 6;
constexpr int kVoiceRows = 3;
// The five gain rows of the Audio tab, in the order of gain_of_audio_row; row 5, push-to-talk, is
// drawn separately.
constexpr const char* labels[] = {"Master:", "Music:", "SFX:", "Voice:", "Mic Gain:"};
// What the spare eighteenth slot shows; nothing in the game reads it.
constexpr const char* kSpareSlotLabel = "(spare)";

// Allegro's modifier and lock keys: left and right Shift, Ctrl, Alt, AltGr,
// the Windows keys, Menu, Scroll, Num and Caps Lock.
constexpr int kFirstModifier = ALLEGRO_KEY_LSHIFT;
// The picker treats every key code from the first through the last as a modifier.
constexpr int kLastModifier = ALLEGRO_KEY_CAPSLOCK;

// The record being edited; the screen flow reads it back through ktr_ui_settings_screen_get.
ktr_settings_t s_copy{};
int s_tab = KTR_SETTINGS_TAB_VIDEO;
// The selected row of the current tab: a video or audio row, a binding slot, or the voice focus.
int s_row = 0;
ktr_scroll_list_t s_controls{};
bool s_inited = false;
// The resolution index used when the current resolution matches none of the options.
int g_res_idx = 0;
char s_notice[96] = "";
float s_notice_left = 0.0f;

bool s_picker_active = false;
// The action slot the picker is binding; it is read only while the picker is active.
int s_picker_slot = 0;
// Set when the picker closes, so that the next tick only flushes the key queue.
bool s_picker_just_closed = false;

int g_focused_item = 0;

// Maps Audio rows 0 to 4 to their gain fields; row 5 is push-to-talk and yields nullptr.
float* gain_of_audio_row(int row) {
    switch (row) {
        case 0: return &s_copy.vol_master;
        case 1: return &s_copy.vol_music;
        case 2: return &s_copy.vol_sfx;
        case 3: return &s_copy.vol_voice;
        case 4: return &s_copy.audio_mic_gain;
        default: return nullptr;
    }
}

// Steps of 0.05 kept on whole hundredths, so repeated presses never drift.
float step_gain(float value, int direction) {
    // Example: 0.35 + 0.05 gives 0.4, which is rounded to 40/100, then clamped to
    // 0..KTR_SETTINGS_GAIN_MAX.
    const float v = std::round((value + static_cast<float>(direction) * kGainStep) * 100.0f) / 100.0f;
    return std::clamp(v, 0.0f, KTR_SETTINGS_GAIN_MAX);
}

// -1, 0 or +1 from Left and Right in the queue (both cancel out).
int left_right() {
    // Both keys are consumed in every call, so neither stays queued for a later step.
    const bool left = ktr_input_menu_key_consume(ALLEGRO_KEY_LEFT);
    const bool right = ktr_input_menu_key_consume(ALLEGRO_KEY_RIGHT);
    return (right ? 1 : 0) - (left ? 1 : 0);
}

bool toggle_pressed() {
    // The OR short-circuits: when Enter is consumed, a queued Space stays in the queue for the
    // next step.
    return ktr_input_menu_key_consume(ALLEGRO_KEY_ENTER) || ktr_input_menu_key_consume(ALLEGRO_KEY_SPACE);
}

void move_row(int rows) {
    const bool up = ktr_input_menu_key_consume(ALLEGRO_KEY_UP);
    const bool down = ktr_input_menu_key_consume(ALLEGRO_KEY_DOWN);
    // Wraps upward: with 4 rows, row 0 goes to (0 + 3) % 4 = 3.
    if (up) s_row = (s_row + rows - 1) % rows;
    if (down) s_row = (s_row + 1) % rows;
}

void set_notice(const char* text) {
    // A longer text is cut to 95 characters.
    std::snprintf(s_notice, sizeof s_notice, "%s", text);
    s_notice_left = kNoticeSeconds;
}

void apply_bindings_from_copy() {
    // Pushes every slot, the spare ones included, into the live input bindings.
    for (int slot = 0; slot < KTR_ACTION_COUNT; ++slot)
        ktr_input_action_set_binding(slot, s_copy.bindings[static_cast<size_t>(slot)]);
}

const char* action_label(int slot) {
    // Slots past the named ones show the spare label.
    return slot < KTR_ACTION_NAMED_COUNT ? s_action_labels[static_cast<size_t>(slot)] : kSpareSlotLabel;
}

void tick_video() {
    move_row(kVideoRows);
    switch (s_row) {
        case 0: {
            const bool right = ktr_input_menu_key_consume(ALLEGRO_KEY_RIGHT);
            const bool left = ktr_input_menu_key_consume(ALLEGRO_KEY_LEFT);
            if (!right && !left) break;
            char current[32];
            // The current size is formatted the same way as the options, so a string comparison
            // finds its index.
            std::snprintf(current, sizeof current, "%dx%d", s_copy.res_w, s_copy.res_h);
            int index = g_res_idx;
            for (int i = 0; i < kResolutions; ++i)
                if (std::strcmp(current, s_resolution_opts[i]) == 0) index = i;
            // Example: 1280x720 is index 1 and Right gives 2, 960x540; Left from index 0 gives (0
            // + 3) % 4 = 3, 3840x2160.
            index = right ? (index + 1) % kResolutions : (index + kResolutions - 1) % kResolutions;
            int w = 0, h = 0;
            // Width and height change only when both numbers parse.
            if (std::sscanf(s_resolution_opts[index], "%dx%d", &w, &h) == 2) {
                s_copy.res_w = w;
                s_copy.res_h = h;
            }
            g_res_idx = index;
            break;
        }
        case 1:
            if (toggle_pressed()) s_copy.fullscreen = !s_copy.fullscreen;
            break;
        case 2:
            if (toggle_pressed()) s_copy.vsync = !s_copy.vsync;
            break;
        case 3: {
            const bool right = ktr_input_menu_key_consume(ALLEGRO_KEY_RIGHT);
            const bool left = ktr_input_menu_key_consume(ALLEGRO_KEY_LEFT);
            if (!right && !left) break;
            int index = 0;  // an unknown name counts as "none"
            for (int i = 0; i < kVariants; ++i)
                if (std::strcmp(s_copy.colorblind, variants[i]) == 0) index = i;
            index = right ? (index + 1) % kVariants : (index + kVariants - 1) % kVariants;
            // At most 15 characters of the name are written.
            std::snprintf(s_copy.colorblind, sizeof s_copy.colorblind, "%.15s", variants[index]);
            break;
        }
        default: break;
    }
}

void tick_audio() {
    move_row(kAudioRows);
    // Row 5 is the push-to-talk toggle and takes no Left or Right.
    if (s_row == 5) {
        if (toggle_pressed()) s_copy.push_to_talk = !s_copy.push_to_talk;
        return;
    }
    const int direction = left_right();
    float* gain = gain_of_audio_row(s_row);
    if (direction == 0 || !gain) return;
    *gain = step_gain(*gain, direction);
    // Only master, music and effects are previewed here; the voice and microphone gains change
    // only in the record.
    if (s_row == 0) ktr_ui_menu_audio_set_master_gain(s_copy.vol_master);
    if (s_row == 1) ktr_ui_menu_audio_set_music_gain(s_copy.vol_music);
    if (s_row == 2) ktr_ui_menu_audio_set_sfx_gain(s_copy.vol_sfx);
}

void tick_controls() {
    ktr_scroll_list_handle_input(&s_controls);
    // The scroll list owns the selection; s_row follows it.
    s_row = s_controls.selected;
    if (toggle_pressed()) ktr_keybind_picker_activate(s_row);
}

// A click on a tab label switches to it; a click on a row selects it.
void tick_mouse() {
    // Only the press edge of button 1 counts.
    if (!ktr_input_mouse_button_edge(1)) return;
    const int mx = ktr_ui_mouse_cursor_x(), my = ktr_ui_mouse_cursor_y();
    // The tab band spans y 12 to 21, matching the highlight that render_tabs draws.
    if (my >= kTabsY - 2 && my < kTabsY + 10) {
        int x = 8;
        for (int t = 0; t < KTR_SETTINGS_TABS; ++t) {
            // Each label is as wide as its characters times the cell width, and the next one
            // starts one cell further on.
            const int w = static_cast<int>(std::strlen(tab_labels[t])) * ktr_ui_font_cell_w();
            // A click on the tab already shown changes nothing.
            if (mx >= x && mx < x + w && t != s_tab) {
                s_tab = t;
                s_row = 0;
                // Reopening the list resets its scroll and selection.
                ktr_scroll_list_open(&s_controls, KTR_ACTION_COUNT, KTR_SETTINGS_CONTROLS_VISIBLE);
                return;
            }
            x += w + ktr_ui_font_cell_w();
        }
        return;
    }
    // Clicks to the left or right of the row bars are ignored.
    if (mx < kRowBarX || mx >= kRowBarX + kRowBarW) return;
    switch (s_tab) {
        case KTR_SETTINGS_TAB_VIDEO:
        case KTR_SETTINGS_TAB_AUDIO: {
            const int pitch = s_tab == KTR_SETTINGS_TAB_VIDEO ? kVideoPitch : kAudioPitch;
            const int rows = s_tab == KTR_SETTINGS_TAB_VIDEO ? kVideoRows : kAudioRows;
            // The 3-pixel offset matches the bar drawn from y - 3. Example: my = 48 gives 13 / 14
            // = 0, and my = 49 gives 14 / 14 = 1.
            const int row = (my - kRowsTop + 3) / pitch;
            if (my >= kRowsTop - 3 && row < rows) s_row = row;
            break;
        }
        case KTR_SETTINGS_TAB_CONTROLS: {
            // Same offset scheme with a 12-pixel pitch, counted from the first visible slot; the
            // check below bounds it by the last visible slot.
            const int row = s_controls.first + (my - kControlsTop + 2) / kControlsPitch;
            if (my >= kControlsTop - 2 && row <= ktr_scroll_list_last_visible(&s_controls)) {
                s_controls.selected = row;
                s_row = row;
            }
            break;
        }
        default: break;
    }
}

void row_bar(int y, bool selected) {
    // The bar starts 3 pixels above the text and is 14 pixels tall, the video and audio row pitch.
    if (selected) ktr_render_fill_rect(kRowBarX, y - 3, kRowBarW, 14, kRowBar);
}

// The label and value of one row, lit when selected (with a marker, so the
// choice does not rest on colour alone).
void draw_row(int y, bool selected, const char* label, int value_x, const char* value) {
    row_bar(y, selected);
    const uint8_t colour = selected ? kSelected : kText;
    // The marker sits 11 pixels left of the label.
    if (selected) ktr_ui_text(kLabelX - 11, y, ">", colour);
    ktr_ui_text(kLabelX, y, label, colour);
    if (value) ktr_ui_text(value_x, y, value, colour);
}

const char* on_off(bool on) { return on ? "[ ON]" : "[OFF]"; }

void render_video() {
    char resolution[32];
    std::snprintf(resolution, sizeof resolution, "< %dx%d >", s_copy.res_w, s_copy.res_h);
    char variant[32];
    std::snprintf(variant, sizeof variant, "< %s >", s_copy.colorblind);
    const char* values[kVideoRows] = {resolution, on_off(s_copy.fullscreen), on_off(s_copy.vsync), variant};
    // Each row pairs a string-table key with the English text used when the key is missing.
    const char* keys[kVideoRows][2] = {{"settings.video.resolution", "Resolution:"},
                                       {"settings.video.fullscreen", "Fullscreen:"},
                                       {"settings.video.vsync", "VSync:"},
                                       {"settings.video.colorblind", "Colorblind:"}};
    for (int r = 0; r < kVideoRows; ++r)
        draw_row(kRowsTop + r * kVideoPitch, r == s_row, ktr_strings_get(keys[r][0], keys[r][1]), 136, values[r]);
    // The hint goes 12 pixels below the last row: 38 + 4 * 14 + 12 = 106.
    ktr_ui_text(kLabelX, kRowsTop + kVideoRows * kVideoPitch + 12,
                ktr_strings_get("settings.video.next_start", "Window changes apply at the next start."), kTextDim);
}

void render_audio() {
    // Rows 0 to 4 only, so gain_of_audio_row always returns a field here.
    for (int r = 0; r < kAudioRows - 1; ++r) {
        const int y = kRowsTop + r * kAudioPitch;
        draw_row(y, r == s_row, labels[r], 0, nullptr);
        ktr_ui_draw_gain_bar(120, y, 10, r == s_row ? kSelected : kText, *gain_of_audio_row(r),
                             KTR_SETTINGS_GAIN_MAX);
    }
    draw_row(kRowsTop + 5 * kAudioPitch, s_row == 5, ktr_strings_get("settings.audio.ptt_label", "Push-to-talk:"),
             136, on_off(s_copy.push_to_talk));
}

void render_controls() {
    ktr_ui_text(kLabelX, kControlsHeaderY,
                ktr_strings_get("settings.controls.header", "Action               Key          [Enter]=bind"),
                kTextDim);
    ktr_render_fill_rect(kRowBarX, kControlsHeaderY + 10, kRowBarW, 1, kTextDim);
    const int first = ktr_scroll_list_first_visible(&s_controls);
    const int last = ktr_scroll_list_last_visible(&s_controls);
    for (int slot = first; slot <= last; ++slot) {
        const int y = kControlsTop + (slot - first) * kControlsPitch;
        const int code = s_copy.bindings[static_cast<size_t>(slot)];
        char line[64];
        // Pads the action to 20 columns and the key name to 14, so all rows line up.
        std::snprintf(line, sizeof line, "%-20s %-14s", action_label(slot),
                      code == 0 ? "" : ktr_settings_code_to_keyname(code));
        const bool selected = slot == s_controls.selected;
        draw_row(y, selected, line, 0, nullptr);
        // "unbound" is drawn at column 21, just past the padded action and its space.
        if (code == 0) ktr_ui_text(kLabelX + 21 * ktr_ui_font_cell_w(), y, "unbound", 4);
    }
    ktr_scroll_list_render_scrollbar(kPanelX + kPanelW - 10, kControlsTop - 3,
                                     KTR_SETTINGS_CONTROLS_VISIBLE * kControlsPitch, KTR_ACTION_COUNT, first,
                                     KTR_SETTINGS_CONTROLS_VISIBLE, kRowBar, kSelected);
}

void render_tabs() {
    int x = 8;
    for (int t = 0; t < KTR_SETTINGS_TABS; ++t) {
        const int w = ktr_ui_text_width(tab_labels[t]);
        if (t == s_tab) ktr_render_fill_rect(x - 2, kTabsY - 3, w + 4, 13, kRowBar);
        ktr_ui_text_shadowed(x, kTabsY, tab_labels[t], t == s_tab ? kSelected : kTextDim, 0);
        x += w + ktr_ui_font_cell_w();
    }
    // Its 11 characters, at 8 pixels each, end at x 472.
    ktr_ui_text(472 - 11 * 8, kTabsY, "TAB: switch", kTextDim);
}

void close_picker() {
    // The flag makes the next tick flush the key queue, so the key the picker just took does
    // nothing else.
    s_picker_active = false;
    s_picker_just_closed = true;
}

}  // namespace

void ktr_ui_settings_screen_init(const ktr_settings_t* settings) {
    s_tab = KTR_SETTINGS_TAB_VIDEO;
    s_row = 0;
    ktr_scroll_list_open(&s_controls, KTR_ACTION_COUNT, KTR_SETTINGS_CONTROLS_VISIBLE);
    // With a null pointer the copy keeps whatever it held before.
    if (settings) s_copy = *settings;
    s_inited = true;
    s_picker_active = false;
    s_picker_just_closed = false;
    s_notice[0] = '\0';
    s_notice_left = 0.0f;
    g_focused_item = 0;
    // Pushes the starting volumes and bindings live, so the audio preview and the picker start
    // from the record.
    ktr_ui_menu_audio_set_master_gain(s_copy.vol_master);
    ktr_ui_menu_audio_set_music_gain(s_copy.vol_music);
    ktr_ui_menu_audio_set_sfx_gain(s_copy.vol_sfx);
    apply_bindings_from_copy();
}

int ktr_ui_settings_screen_tick() {
    if (!s_inited) return 0;
    // Counts the notice down and clears it when the time runs out.
    if (s_notice_left > 0.0f && (s_notice_left -= kStep) <= 0.0f) s_notice[0] = '\0';
    // While the picker waits, and in the step after it closes, typed keys
    // belong to it (the character of the key it took arrives here too).
    if (s_picker_active || s_picker_just_closed) {
        // Only one step is skipped after a close; while the picker stays active every step is
        // skipped.
        s_picker_just_closed = false;
        ktr_input_menu_key_flush();
        return 0;
    }
    // The mouse is handled before the keys, so a tab clicked this step receives this step's keys.
    tick_mouse();
    if (ktr_input_menu_key_consume(ALLEGRO_KEY_TAB)) {
        s_tab = (s_tab + 1) % KTR_SETTINGS_TABS;
        s_row = 0;
        ktr_scroll_list_open(&s_controls, KTR_ACTION_COUNT, KTR_SETTINGS_CONTROLS_VISIBLE);
        g_focused_item = 0;
    }
    if (ktr_input_menu_key_consume(ALLEGRO_KEY_ESCAPE)) {
        // Bindings changed in the input module but not yet copied back are overwritten by the
        // record here.
        apply_bindings_from_copy();
        return 1;
    }
    switch (s_tab) {
        case KTR_SETTINGS_TAB_VIDEO: tick_video(); break;
        case KTR_SETTINGS_TAB_AUDIO: tick_audio(); break;
        case KTR_SETTINGS_TAB_CONTROLS: tick_controls(); break;
        case KTR_SETTINGS_TAB_VOICE: ktr_ui_menu_settings_voice_tick(); break;
        default: break;
    }
    // Pulls the live bindings, including any swap the picker made, into the record, but not while
    // the picker is waiting.
    if (s_tab == KTR_SETTINGS_TAB_CONTROLS && !s_picker_active)
        for (int slot = 0; slot < KTR_ACTION_COUNT; ++slot)
            s_copy.bindings[static_cast<size_t>(slot)] = ktr_input_action_get_binding(slot);
    return 0;
}

const ktr_settings_t* ktr_ui_settings_screen_get() { return &s_copy; }
int ktr_ui_settings_screen_tab() { return s_tab; }
int ktr_ui_settings_screen_row() { return s_row; }
int ktr_ui_settings_screen_scroll() { return s_controls.first; }
const char* ktr_ui_settings_screen_notice() { return s_notice; }

void ktr_ui_settings_screen_render() {
    ktr_render_clear(0);
    ktr_ui_text_shadowed(8, 3, ktr_strings_get("settings.title", "--- Settings ---"), 11, 0);
    render_tabs();
    ktr_ui_panel_draw(kPanelX, kPanelY, kPanelW, kPanelH, 9, 8);
    switch (s_tab) {
        case KTR_SETTINGS_TAB_VIDEO: render_video(); break;
        case KTR_SETTINGS_TAB_AUDIO: render_audio(); break;
        case KTR_SETTINGS_TAB_CONTROLS: render_controls(); break;
        case KTR_SETTINGS_TAB_VOICE: ktr_ui_menu_settings_voice_render(); break;
        default: break;
    }
    if (s_notice[0]) ktr_ui_text_shadowed(kLabelX, kNoticeY, s_notice, 10, 0);
    ktr_ui_text_shadowed(8, 262, ktr_strings_get("settings.footer", "[Tab]=next tab   [ESC]=save & back"), kTextDim,
                         0);
    if (s_tab == KTR_SETTINGS_TAB_CONTROLS) ktr_keybind_picker_render();
}

// --- key-binding picker -------------------------------------------------------

void ktr_keybind_picker_activate(int slot) {
    // Out-of-range slots leave the picker closed.
    if (slot < 0 || slot >= KTR_ACTION_COUNT) return;
    s_picker_slot = slot;
    s_picker_active = true;
    // Clears any old notice so that only this bind's message shows.
    s_notice[0] = '\0';
}

bool ktr_keybind_picker_is_active() { return s_picker_active; }

int ktr_keybind_picker_handle_event(const ALLEGRO_EVENT* event) {
    if (!s_picker_active || !event || event->type != ALLEGRO_EVENT_KEY_DOWN) return 0;
    const int code = event->keyboard.keycode;
    if (code == ALLEGRO_KEY_ESCAPE) {
        close_picker();
        return 1;
    }
    // The key is taken, but the picker stays open.
    if (code >= kFirstModifier && code <= kLastModifier) return 1;  // keep waiting
    const char* name = ktr_settings_code_to_keyname(code);
    // The picker stays open after a refusal, so the player can press another key.
    if (code <= 0 || code > 255 || std::strcmp(name, "?") == 0) {
        // The settings file could not store it: it would come back unbound.
        set_notice(ktr_strings_get("keybind.unsupported", "That key cannot be saved - press another."));
        return 1;
    }
    // The slot's old key is read before it is overwritten, so it can be handed to the other
    // holder.
    const int old_code = ktr_input_action_get_binding(s_picker_slot);
    int holder = -1;
    for (int slot = 0; slot < KTR_ACTION_COUNT; ++slot)
        if (slot != s_picker_slot && ktr_input_action_get_binding(slot) == code) holder = slot;
    ktr_input_action_set_binding(s_picker_slot, code);
    // Example: Jump on Space, Fire on F; binding Space to Fire gives Jump F. When Fire had no key,
    // Jump is left unbound.
    if (holder >= 0 && old_code != code) {
        // Swapped, never silently doubled: the other action takes the old key.
        ktr_input_action_set_binding(holder, old_code);
        char line[96];
        if (old_code != 0)
            std::snprintf(line, sizeof line, "%s now on %s (was %s)", action_label(holder),
                          ktr_settings_code_to_keyname(old_code), name);
        else
            std::snprintf(line, sizeof line, "%s is now unbound (was %s)", action_label(holder), name);
        set_notice(line);
    }
    // Reached only after a successful bind.
    close_picker();
    return 1;
}

void ktr_keybind_picker_render() {
    if (!s_picker_active) return;
    ktr_ui_panel_draw(80, 104, 320, 60, 0, 14);
    char title[64];
    std::snprintf(title, sizeof title, "%s", action_label(s_picker_slot));
    ktr_ui_text_shadowed(92, 114, title, kSelected, 0);
    ktr_ui_text(92, 128, ktr_strings_get("keybind.prompt", "Press a key to bind..."), 14);
    ktr_ui_text(92, 142, "[ESC] to cancel", kText);
}

// --- voice tab ------------------------------------------------------------------

void ktr_ui_menu_settings_init() {
    // Reads the application-wide settings, not the screen's copy, so it can run before the screen
    // is initialised.
    ktr_ui_menu_audio_set_voice(g_app_settings.voice_open_mic, g_app_settings.voice_mic_gain,
                                g_app_settings.voice_output_gain);
}

void ktr_ui_menu_settings_voice_tick() {
    const bool up = ktr_input_menu_key_consume(ALLEGRO_KEY_UP);
    const bool down = ktr_input_menu_key_consume(ALLEGRO_KEY_DOWN);
    // Wraps like move_row over the three voice rows.
    if (up) g_focused_item = (g_focused_item + kVoiceRows - 1) % kVoiceRows;
    if (down) g_focused_item = (g_focused_item + 1) % kVoiceRows;
    // Mirrored so that ktr_ui_settings_screen_row reports the voice focus.
    s_row = g_focused_item;
    bool changed = false;
    if (g_focused_item == 0) {
        if (toggle_pressed()) {
            s_copy.voice_open_mic = !s_copy.voice_open_mic;
            changed = true;
        }
    } else {
        const int direction = left_right();
        // Focus 1 is the microphone gain and focus 2 the output gain.
        float* gain = g_focused_item == 1 ? &s_copy.voice_mic_gain : &s_copy.voice_output_gain;
        if (direction != 0) {
            *gain = step_gain(*gain, direction);
            changed = true;
        }
    }
    // The voice side is updated only when something changed in this step.
    if (changed)
        ktr_ui_menu_audio_set_voice(s_copy.voice_open_mic, s_copy.voice_mic_gain, s_copy.voice_output_gain);
}

int ktr_ui_menu_settings_voice_focus() { return g_focused_item; }

void ktr_ui_menu_settings_voice_render() {
    int y = kRowsTop;
    ktr_ui_text(kLabelX, y, "-- Voice --", kTextDim);
    y += 14;
    draw_row(y, g_focused_item == 0, ktr_strings_get("settings.voice.ptt_label", "Push-to-talk:"), 136,
             s_copy.voice_open_mic ? "[OFF]" : "[ ON]");
    y += 14;
    char key_line[48];
    std::snprintf(key_line, sizeof key_line, "%s %s", ktr_strings_get("settings.voice.ptt_key", "PTT key:"),
                  ktr_settings_code_to_keyname(ktr_input_action_get_binding(KTR_ACTION_PUSH_TO_TALK)));
    ktr_ui_text(kLabelX, y, key_line, kTextDim);
    y += 14;
    // With the mic open, a warning line pushes the gain rows down by 14 pixels.
    if (s_copy.voice_open_mic) {
        ktr_ui_text(kLabelX, y,
                    ktr_strings_get("settings.voice.headphones_warn", "WARNING: Use headphones -- no echo cancel"), 4);
        y += 14;
    }
    const struct {
        const char* key;
        const char* fallback;
        float value;
    } gains[2] = {{"settings.voice.mic_gain", "Mic gain:", s_copy.voice_mic_gain},
                  {"settings.voice.out_gain", "Out gain:", s_copy.voice_output_gain}};
    for (int i = 0; i < 2; ++i) {
        const bool focused = g_focused_item == i + 1;
        draw_row(y, focused, ktr_strings_get(gains[i].key, gains[i].fallback), 0, nullptr);
        ktr_ui_draw_gain_bar(120, y, 10, focused ? kSelected : kText, gains[i].value, KTR_SETTINGS_GAIN_MAX);
        y += 14;
    }
    ktr_ui_text(kLabelX, y + 8, ktr_strings_get("settings.voice.hint", "[Up/Dn]=focus  [Spc]=toggle  [</>]=gain"),
                kTextDim);
}
