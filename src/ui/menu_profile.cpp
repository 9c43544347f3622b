// The profile select screen and the profile create form: see menu_profile.h.
#include "ui/menu_profile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "base/asset_path.h"
#include "input/input.h"
#include "render/framebuffer.h"
#include "render/sprite.h"
#include "ui/font.h"
#include "ui/menu_audio.h"
#include "ui/widgets.h"

namespace {

constexpr uint8_t kHeadingColour = 11;
constexpr uint8_t kRowColour = 7;
constexpr uint8_t kSelectedColour = 228;
constexpr uint8_t kHintColour = 2;
constexpr uint8_t kDimColour = 8;
constexpr uint8_t kFieldColour = 228;  // what is being typed, bright on the field's dark box
constexpr uint8_t kErrorColour = 254;
constexpr int kRowX = 20;
constexpr int kBrokenY = 226;  // the lines about unreadable files
constexpr int kBrokenLines = 2;
constexpr int kHintY = 256;
constexpr int kLineCells = 57;  // what fits between x 20 and the right edge

// ---- profile select ----------------------------------------------------------------

// The list is large (16 records and the broken ones); it lives on the heap
// once, for the program's life.
std::unique_ptr<ktr_profile_list_t> s_list;
// Runs from 0 to the profile count; the row equal to count is "[NEW PROFILE]".
int s_selection = 0;
int s_first = 0;  // first row shown
bool s_chose_existing = false;
bool s_chose_new = false;
bool s_cancelled = false;
// A copy of the chosen record, so reloading the list later does not change what is reported.
ktr_profile_t s_chosen{};

// The list is created on first use, and again after ktr_ui_menu_profile_shutdown has released it.
ktr_profile_list_t& list() {
    if (!s_list) s_list = std::make_unique<ktr_profile_list_t>();
    return *s_list;
}

// The || stops at the first key that reports true, so when both keys are down only the first is
// asked this tick.
bool up_pressed() { return ktr_input_menu_key_consume(ALLEGRO_KEY_UP) || ktr_input_menu_key_consume(ALLEGRO_KEY_W); }
bool down_pressed() {
    return ktr_input_menu_key_consume(ALLEGRO_KEY_DOWN) || ktr_input_menu_key_consume(ALLEGRO_KEY_S);
}
bool confirm_pressed() {
    return ktr_input_menu_key_consume(ALLEGRO_KEY_ENTER) || ktr_input_menu_key_consume(ALLEGRO_KEY_PAD_ENTER) ||
           ktr_input_menu_key_consume(ALLEGRO_KEY_SPACE);
}
bool back_pressed() { return ktr_input_menu_key_consume(ALLEGRO_KEY_ESCAPE) || ktr_input_menu_key_consume(ALLEGRO_KEY_Q); }

int heading_width(const char* text) { return static_cast<int>(std::strlen(text)) * ktr_ui_font_h_cell_w(); }

void heading(const char* text) { ktr_ui_text_h((KTR_INTERNAL_W - heading_width(text)) / 2, 12, text, kHeadingColour); }

// Keeps the selected row among the rows shown.
void scroll_to_selection() {
    // For example, with N rows shown and the first row at 0, selecting row N moves the first row
    // shown to 1; moving back above the window makes the selection the first row.
    if (s_selection < s_first) s_first = s_selection;
    if (s_selection >= s_first + KTR_PROFILE_ROWS_SHOWN) s_first = s_selection - KTR_PROFILE_ROWS_SHOWN + 1;
}

// ---- profile create -------------------------------------------------------------------

char s_name[KTR_PROFILE_NAME_MAX + 1] = "";
// Kept equal to the length of s_name.
int s_name_len = 0;
int s_phase = KTR_PROFILE_CREATE_NAME;
int s_gender = KTR_PROFILE_GENDER_MALE;
char s_error[KTR_PROFILE_ERROR_MAX] = "";
bool s_confirmed = false;
bool s_create_cancelled = false;
ktr_profile_t s_created{};
// Filled by ktr_profile_create, freed before each attempt and after it is handed out, so at most
// one identity is held.
ktr_client_identity_t s_identity;
ktr_sprite_sheet_t s_male{};
ktr_sprite_sheet_t s_female{};
bool s_previews = false;
// Keeps the previews from being loaded more than once until ktr_ui_menu_profile_create_shutdown.
bool s_previews_tried = false;

void set_error(const char* text) { std::snprintf(s_error, sizeof s_error, "%s", text ? text : ""); }

// The characters a name may be typed with.
bool name_character(int c) {
    return c == ' ' || c == '-' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
           (c >= 'a' && c <= 'z');
}

// Both previews or neither: if one sheet fails, the other is unloaded, so s_previews is true only
// when both loaded.
void load_previews() {
    if (s_previews_tried) return;
    s_previews_tried = true;
    const bool male = ktr_render_sprite_load(&s_male, ktr_asset_path("sprites/player_male.png"), 16, 16, 8, 3) == 0;
    const bool female =
        ktr_render_sprite_load(&s_female, ktr_asset_path("sprites/player_female.png"), 16, 16, 8, 3) == 0;
    s_previews = male && female;
    if (!s_previews) {
        if (male) ktr_render_sprite_unload(&s_male);
        if (female) ktr_render_sprite_unload(&s_female);
    }
}

bool is_enter(int key) { return key == ALLEGRO_KEY_ENTER || key == ALLEGRO_KEY_PAD_ENTER; }

// Escape leaves the whole form and returns 0. Every other key keeps the step and returns 1.
int name_event(int key, int unichar) {
    if (key == ALLEGRO_KEY_ESCAPE) {
        s_create_cancelled = true;
        return 0;
    }
    if (key == ALLEGRO_KEY_BACKSPACE) {
        if (s_name_len > 0) s_name[--s_name_len] = '\0';
        return 1;
    }
    if (is_enter(key)) {
        // Enter on an empty name does nothing, with no message and no sound.
        if (s_name_len == 0) return 1;
        // Refused here, with the reason, rather than after the gender step.
        const ktr_profile_name_status_t status = ktr_profile_name_check(s_name);
        if (status != KTR_PROFILE_NAME_OK) {
            set_error(ktr_profile_name_message(status));
            ktr_ui_menu_audio_play(KTR_UI_SOUND_MOVE, 0.6f);
            return 1;
        }
        set_error("");
        s_phase = KTR_PROFILE_CREATE_GENDER;
        // The gender step always starts on male, whatever was chosen before.
        s_gender = KTR_PROFILE_GENDER_MALE;
        ktr_ui_menu_audio_play(KTR_UI_SOUND_CONFIRM, 0.8f);
        return 1;
    }
    // Characters outside the name set, and any typed past the maximum, are ignored without a
    // message.
    if (name_character(unichar) && s_name_len < static_cast<int>(KTR_PROFILE_NAME_MAX)) {
        s_name[s_name_len++] = static_cast<char>(unichar);
        s_name[s_name_len] = '\0';
    }
    return 1;
}

int gender_event(int key) {
    // Escape here only goes back to the name step, keeping the typed name.
    if (key == ALLEGRO_KEY_ESCAPE) {
        s_phase = KTR_PROFILE_CREATE_NAME;
        set_error("");
        return 1;
    }
    if (key == ALLEGRO_KEY_LEFT || key == ALLEGRO_KEY_RIGHT) {
        // Left and Right both toggle, since there are only two choices.
        s_gender = s_gender == KTR_PROFILE_GENDER_MALE ? KTR_PROFILE_GENDER_FEMALE : KTR_PROFILE_GENDER_MALE;
        ktr_ui_menu_audio_play(KTR_UI_SOUND_MOVE, 0.6f);
        return 1;
    }
    if (!is_enter(key)) return 1;
    // Any identity left over is freed before creation writes a new one.
    ktr_client_identity_free(&s_identity);
    if (ktr_profile_create(&s_created, &s_identity, s_name, s_gender) != 0) {
        // Freed again so nothing from the failed attempt is kept.
        ktr_client_identity_free(&s_identity);
        // The rules say why when they can (taken meanwhile, no directory).
        const ktr_profile_name_status_t status = ktr_profile_name_check(s_name);
        // The name is checked again to give a precise reason; if it still passes, the general
        // message is used.
        set_error(status != KTR_PROFILE_NAME_OK ? ktr_profile_name_message(status)
                                                : "Name already in use or invalid.");
        s_phase = KTR_PROFILE_CREATE_NAME;
        return 1;
    }
    ktr_ui_menu_audio_play(KTR_UI_SOUND_CONFIRM, 0.8f);
    s_confirmed = true;
    return 0;
}

}  // namespace

// For example, 7300 seconds apart gives 7300 / 3600 = "2h ago". A last_seen after now gives a
// negative difference and reads "just now". A zero last_seen means never seen.
void ktr_ui_menu_profile_age_text(int64_t last_seen, int64_t now, char* out, size_t out_size) {
    if (!out || out_size == 0) return;
    if (last_seen == 0) {
        std::snprintf(out, out_size, "(never)");
        return;
    }
    const int64_t d = now - last_seen;
    if (d < 60)
        std::snprintf(out, out_size, "just now");
    else if (d < 3600)
        std::snprintf(out, out_size, "%um ago", static_cast<unsigned>(d / 60));
    else if (d < 86400)
        std::snprintf(out, out_size, "%uh ago", static_cast<unsigned>(d / 3600));
    else
        std::snprintf(out, out_size, "%llud ago", static_cast<unsigned long long>(d / 86400));
}

// ---- profile select ----------------------------------------------------------------

void ktr_ui_menu_profile_init() {
    // Empties the list but keeps its allocation.
    list() = {};
    s_selection = s_first = 0;
    s_chose_existing = s_chose_new = s_cancelled = false;
}

void ktr_ui_menu_profile_shutdown() { s_list.reset(); }

void ktr_ui_menu_profile_enter() {
    // A failed load leaves an empty list, so only "[NEW PROFILE]" is offered.
    if (ktr_profile_list_load(&list()) != 0) list() = {};
    s_selection = s_first = 0;
    s_chose_existing = s_chose_new = s_cancelled = false;
    s_chosen = {};
}

bool ktr_ui_menu_profile_tick() {
    const int count = list().count;
    const int rows = count + 1;  // the profiles and "[NEW PROFILE]"
    if (up_pressed()) {
        // Up from the first row wraps to "[NEW PROFILE]", and Down from it wraps back to 0.
        s_selection = s_selection == 0 ? count : s_selection - 1;
        ktr_ui_menu_audio_play(KTR_UI_SOUND_MOVE, 0.6f);
    }
    if (down_pressed()) {
        s_selection = (s_selection + 1) % rows;
        ktr_ui_menu_audio_play(KTR_UI_SOUND_MOVE, 0.6f);
    }
    scroll_to_selection();
    // Confirm is tested before Back, so if both come in one tick, Confirm wins. Either one returns
    // false to end the screen.
    if (confirm_pressed()) {
        ktr_ui_menu_audio_play(KTR_UI_SOUND_CONFIRM, 0.8f);
        if (s_selection < count) {
            s_chose_existing = true;
            s_chosen = list().profiles[static_cast<size_t>(s_selection)];
        } else {
            s_chose_new = true;
        }
        return false;
    }
    if (back_pressed()) {
        s_cancelled = true;
        return false;
    }
    return true;
}

void ktr_ui_menu_profile_render() {
    const ktr_profile_list_t& l = list();
    ktr_render_clear(0);
    heading("SELECT PROFILE");
    // The time is read once per frame, so every row's age uses the same now.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    const int rows = l.count + 1;
    const int last = std::min(rows, s_first + KTR_PROFILE_ROWS_SHOWN);
    for (int row = s_first; row < last; ++row) {
        const bool selected = row == s_selection;
        const char* prefix = selected ? "> " : "  ";
        char line[96];
        if (row < l.count) {
            const ktr_profile_t& p = l.profiles[static_cast<size_t>(row)];
            char age[24];
            ktr_ui_menu_profile_age_text(p.last_seen_at, now, age, sizeof age);
            std::snprintf(line, sizeof line, "%s%s  --  last seen: %s", prefix, p.display_name, age);
        } else {
            std::snprintf(line, sizeof line, "%s[NEW PROFILE]", prefix);
        }
        ktr_ui_text_shadowed(kRowX, KTR_PROFILE_ROW_Y + KTR_PROFILE_ROW_PITCH * (row - s_first), line,
                             selected ? kSelectedColour : kRowColour, 0);
    }
    // The scrollbar is drawn only when the rows do not all fit.
    if (rows > KTR_PROFILE_ROWS_SHOWN)
        ktr_scroll_list_render_scrollbar(KTR_INTERNAL_W - 12, KTR_PROFILE_ROW_Y,
                                         KTR_PROFILE_ROW_PITCH * KTR_PROFILE_ROWS_SHOWN, rows, s_first,
                                         KTR_PROFILE_ROWS_SHOWN, kDimColour, kRowColour);
    // Files that could not be read are named, never offered.
    for (int i = 0; i < l.broken_count && i < kBrokenLines; ++i) {
        char line[128];
        if (i == kBrokenLines - 1 && l.broken_count > kBrokenLines)
            std::snprintf(line, sizeof line, "and %d more unreadable profile files", l.broken_count - i);
        else
            std::snprintf(line, sizeof line, "unreadable: %s (%s)", l.broken[static_cast<size_t>(i)].file,
                          l.broken[static_cast<size_t>(i)].reason);
        // Writing "..." at index 54 ends the line at exactly 57 characters.
        if (std::strlen(line) > static_cast<size_t>(kLineCells)) std::strcpy(line + kLineCells - 3, "...");
        ktr_ui_text_shadowed(kRowX, kBrokenY + 12 * i, line, kDimColour, 0);
    }
    ktr_ui_text_shadowed(kRowX, kHintY, "ENTER: select   ESC: back", kHintColour, 0);
}

// Not cleared when read; it keeps reporting until the screen is entered again.
bool ktr_ui_menu_profile_chose_existing(ktr_profile_t* out_profile) {
    if (!s_chose_existing) return false;
    if (out_profile) *out_profile = s_chosen;
    return true;
}

bool ktr_ui_menu_profile_chose_new() { return s_chose_new; }
bool ktr_ui_menu_profile_cancelled() { return s_cancelled; }
int ktr_ui_menu_profile_selection() { return s_selection; }
const ktr_profile_list_t* ktr_ui_menu_profile_list() { return &list(); }

// ---- profile create --------------------------------------------------------------------

void ktr_ui_menu_profile_create_enter() {
    s_name[0] = '\0';
    s_name_len = 0;
    s_created = {};
    ktr_client_identity_free(&s_identity);
    set_error("");
    s_confirmed = s_create_cancelled = false;
    s_phase = KTR_PROFILE_CREATE_NAME;
    s_gender = KTR_PROFILE_GENDER_MALE;
    // The previews are loaded on the first entry only, unless shutdown has reset the flag.
    load_previews();
}

void ktr_ui_menu_profile_create_shutdown() {
    ktr_client_identity_free(&s_identity);
    // s_previews is true only when both sheets are loaded, so both are unloaded together.
    if (s_previews) {
        ktr_render_sprite_unload(&s_male);
        ktr_render_sprite_unload(&s_female);
    }
    // Clearing the tried flag lets the next create_enter load the previews again.
    s_previews = s_previews_tried = false;
}

int ktr_ui_menu_profile_create_handle_event(const ALLEGRO_EVENT* event) {
    if (!event || event->type != ALLEGRO_EVENT_KEY_CHAR) return 1;
    // Once created or cancelled, keys are ignored and 0 is returned until
    // ktr_ui_menu_profile_create_chose clears the confirmation or the form is entered again.
    if (s_confirmed || s_create_cancelled) return 0;
    const int key = event->keyboard.keycode;
    // The name step needs the typed character; the gender step uses only the key code.
    return s_phase == KTR_PROFILE_CREATE_NAME ? name_event(key, event->keyboard.unichar) : gender_event(key);
}

void ktr_ui_menu_profile_create_render() {
    ktr_render_clear(0);
    if (s_phase == KTR_PROFILE_CREATE_NAME) {
        heading("NEW PROFILE NAME");
        // The field: a box the width of 24 characters and the cursor.
        constexpr int kFieldW = (static_cast<int>(KTR_PROFILE_NAME_MAX) + 1) * 8 + 24;
        ktr_ui_panel_draw((KTR_INTERNAL_W - kFieldW) / 2, 119, kFieldW, 20, 9, 8);
        char line[KTR_PROFILE_NAME_MAX + 2];
        std::snprintf(line, sizeof line, "%s_", s_name);
        ktr_ui_text_centred(125, line, kFieldColour, 0);
        if (s_error[0]) ktr_ui_text_centred(143, s_error, kErrorColour, 0);
        ktr_ui_text_centred(170, "Letters, digits, space, - and _", kDimColour, 0);
        ktr_ui_text_shadowed(kRowX, kHintY, "ENTER: next   ESC: back", kHintColour, 0);
        return;
    }
    heading("SELECT GENDER");
    char name_line[KTR_PROFILE_NAME_MAX + 8];
    std::snprintf(name_line, sizeof name_line, "Name: %s", s_name);
    ktr_ui_text_centred(36, name_line, kRowColour, 0);
    constexpr int kBoxY = 80, kBox = 40;
    constexpr int kBoxX[2] = {192, 248};
    for (int i = 0; i < 2; ++i) {
        // Box i is lit when s_gender equals i + 1, so box 0 is male and box 1 is female, matching
        // the labels.
        const bool chosen = s_gender == i + 1;
        ktr_render_fill_rect(kBoxX[i], kBoxY, kBox, kBox, chosen ? 2 : 1);
    }
    if (s_previews) {
        ktr_render_sprite_draw(&s_male, 4, 0, kBoxX[0] + 12, kBoxY + 12);
        ktr_render_sprite_draw(&s_female, 4, 0, kBoxX[1] + 12, kBoxY + 12);
    }
    const char* labels[2] = {"MALE", "FEMALE"};
    for (int i = 0; i < 2; ++i)
        ktr_ui_text_shadowed(kBoxX[i] + (kBox - ktr_ui_text_width(labels[i])) / 2, 126, labels[i], kRowColour, 0);
    const int marked = s_gender == KTR_PROFILE_GENDER_FEMALE ? 1 : 0;
    // The "v" marker is 8 pixels wide, so it sits (40 - 8) / 2 = 16 pixels into the chosen box.
    ktr_ui_text_shadowed(kBoxX[marked] + (kBox - 8) / 2, 70, "v", kHeadingColour, 0);
    if (s_error[0]) ktr_ui_text_centred(143, s_error, kErrorColour, 0);
    ktr_ui_text_shadowed(6, kHintY, "LEFT/RIGHT: select   ENTER: create   ESC: back", kHintColour, 0);
}

bool ktr_ui_menu_profile_create_chose(ktr_profile_t* out_profile, ktr_client_identity_t* out_identity) {
    if (!s_confirmed) return false;
    if (out_profile) *out_profile = s_created;
    if (out_identity) {
        // The caller's identity is freed before the key pair is moved in. The source is then
        // freed, so the screen keeps nothing of it.
        ktr_client_identity_free(out_identity);
        out_identity->pk = s_identity.pk;
        out_identity->sk = std::move(s_identity.sk);
    }
    ktr_client_identity_free(&s_identity);
    // Handed out once; later calls return false until another profile is created.
    s_confirmed = false;  // handed over once
    return true;
}

bool ktr_ui_menu_profile_create_cancelled() { return s_create_cancelled; }
int ktr_ui_menu_profile_create_phase() { return s_phase; }
const char* ktr_ui_menu_profile_create_name() { return s_name; }
int ktr_ui_menu_profile_create_gender() { return s_gender; }
const char* ktr_ui_menu_profile_create_error() { return s_error; }
