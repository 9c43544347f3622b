// The server address step: see menu_join.h.
#include "ui/menu_join.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "net/net_client.h"
#include "persist/profile.h"
#include "render/framebuffer.h"
#include "ui/font.h"
#include "ui/menu_audio.h"
#include "ui/widgets.h"

namespace {

// set_error cuts longer text to 39 characters plus the terminator.
constexpr size_t kErrorMax = 40;

// The typed field, with s_len kept equal to its string length so Backspace and typing never need
// strlen.
char s_address[KTR_JOIN_ADDRESS_MAX + 1] = "";
size_t s_len = 0;
char s_profile[KTR_PROFILE_NAME_MAX + 1] = "";
char s_error[kErrorMax] = "";
bool s_confirmed = false;
bool s_cancelled = false;
// Filled by a successful parse on Enter and handed out by ktr_ui_menu_join_confirmed.
char s_host[KTR_JOIN_ADDRESS_HOST_MAX + 1] = "";
uint16_t s_port = 0;

// Plain ASCII only; ':' is accepted separately by the field, but never inside the host part.
bool host_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

void set_error(const char* text) { std::snprintf(s_error, sizeof s_error, "%s", text ? text : ""); }

}  // namespace

int ktr_ui_menu_join_parse_address(const char* text, char* host, size_t host_size, uint16_t* port) {
    if (!text || !host || host_size == 0 || !port) return -1;
    std::string_view s = text;
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    // The host is everything before the first colon, or the whole text when there is none. A
    // second colon stays in the digits, and from_chars stops there. For example "a:1:2" leaves end
    // short of the digits' end and returns -1.
    const size_t colon = s.find(':');
    const std::string_view name = s.substr(0, colon);
    // Checking against host_size as well keeps one byte free for the terminator.
    if (name.empty() || name.size() > KTR_JOIN_ADDRESS_HOST_MAX || name.size() >= host_size) return -1;
    for (const char c : name)
        if (!host_character(c)) return -1;
    // With no colon the port is the default; "srv:" has a colon but no digits and is refused
    // below.
    uint16_t p = KTR_DEFAULT_PORT;
    if (colon != std::string_view::npos) {
        const std::string_view digits = s.substr(colon + 1);
        unsigned value = 0;
        // from_chars takes no sign or leading blank, so "srv: 80" fails. A value too large for
        // unsigned gives an error code. Leading zeros pass, so "srv:07000" reads as port 7000. For
        // example "  srv.lan:7000 " is trimmed to srv.lan and 7000.
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value < 1 ||
            value > 65535)
            return -1;
        p = static_cast<uint16_t>(value);
    }
    // Nothing is written until every check has passed, so a refused text leaves host and port
    // untouched.
    std::memcpy(host, name.data(), name.size());
    host[name.size()] = '\0';
    *port = p;
    return 0;
}

void ktr_ui_menu_join_enter(const char* profile_name, const char* address) {
    std::snprintf(s_profile, sizeof s_profile, "%s", profile_name ? profile_name : "");
    // Only what could have been typed is kept.
    s_len = 0;
    // Characters the field would never accept are dropped, not refused, and copying stops at the
    // field's maximum.
    for (const char* a = address ? address : ""; *a && s_len < KTR_JOIN_ADDRESS_MAX; ++a)
        if (host_character(*a) || *a == ':') s_address[s_len++] = *a;
    s_address[s_len] = '\0';
    set_error("");
    s_confirmed = s_cancelled = false;
    s_host[0] = '\0';
    s_port = 0;
}

int ktr_ui_menu_join_handle_event(const ALLEGRO_EVENT* event) {
    // Other event types return 1 so the step carries on.
    if (!event || event->type != ALLEGRO_EVENT_KEY_CHAR) return 1;
    // Once confirmed or cancelled, keys are ignored and 0 is returned. Confirmation is cleared by
    // ktr_ui_menu_join_confirmed, but cancellation stays until the next enter.
    if (s_confirmed || s_cancelled) return 0;
    const int key = event->keyboard.keycode;
    const int c = event->keyboard.unichar;
    if (key == ALLEGRO_KEY_ESCAPE) {
        s_cancelled = true;
        return 0;
    }
    if (key == ALLEGRO_KEY_BACKSPACE) {
        if (s_len > 0) s_address[--s_len] = '\0';
        set_error("");
        return 1;
    }
    if (key == ALLEGRO_KEY_ENTER || key == ALLEGRO_KEY_PAD_ENTER) {
        // A failed parse writes nothing, so s_host and s_port keep what they held before.
        if (ktr_ui_menu_join_parse_address(s_address, s_host, sizeof s_host, &s_port) != 0) {
            set_error("Type a server as host or host:port.");
            ktr_ui_menu_audio_play(KTR_UI_SOUND_MOVE, 0.6f);
            return 1;
        }
        set_error("");
        ktr_ui_menu_audio_play(KTR_UI_SOUND_CONFIRM, 0.8f);
        s_confirmed = true;
        return 0;
    }
    // The c < 128 test keeps non-ASCII characters from being cut to a char; anything else not
    // allowed, or typed past the maximum, is ignored.
    if (c > 0 && c < 128 && (host_character(static_cast<char>(c)) || c == ':') && s_len < KTR_JOIN_ADDRESS_MAX) {
        s_address[s_len++] = static_cast<char>(c);
        s_address[s_len] = '\0';
    }
    return 1;
}

void ktr_ui_menu_join_render() {
    ktr_render_clear(0);
    constexpr char kHeading[] = "JOIN SERVER";
    ktr_ui_text_h((KTR_INTERNAL_W - static_cast<int>(sizeof kHeading - 1) * ktr_ui_font_h_cell_w()) / 2, 12,
                  kHeading, 11);
    char line[KTR_PROFILE_NAME_MAX + 16];
    std::snprintf(line, sizeof line, "Playing as %s", s_profile);
    ktr_ui_text_centred(48, line, 7, 0);
    ktr_ui_text_centred(100, "Server address (host or host:port)", 7, 0);
    // The box grows with a long address, up to the screen's width.
    const int field_w = std::min(KTR_INTERNAL_W - 8, std::max(240, static_cast<int>(s_len + 1) * 8 + 24));
    ktr_ui_panel_draw((KTR_INTERNAL_W - field_w) / 2, 119, field_w, 20, 9, 8);
    char field[KTR_JOIN_ADDRESS_MAX + 2];
    // The trailing '_' is the cursor; the buffer holds the full field, the cursor and the
    // terminator.
    std::snprintf(field, sizeof field, "%s_", s_address);
    ktr_ui_text_centred(125, field, 228, 0);  // bright on the field's dark box
    if (s_error[0]) ktr_ui_text_centred(143, s_error, 254, 0);
    ktr_ui_text_shadowed(20, 256, "ENTER: join   ESC: back", 2, 0);
}

bool ktr_ui_menu_join_confirmed(char* host, size_t host_size, uint16_t* port) {
    if (!s_confirmed) return false;
    s_confirmed = false;  // reported once
    // snprintf cuts the host to host_size - 1 characters if the caller's buffer is smaller.
    if (host && host_size > 0) std::snprintf(host, host_size, "%s", s_host);
    if (port) *port = s_port;
    return true;
}

// Not cleared when read; it stays true until ktr_ui_menu_join_enter.
bool ktr_ui_menu_join_cancelled() { return s_cancelled; }

void ktr_ui_menu_join_set_error(const char* text) { set_error(text); }
const char* ktr_ui_menu_join_address() { return s_address; }
const char* ktr_ui_menu_join_error() { return s_error; }
