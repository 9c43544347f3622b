/*
 * Draws the in-world heads-up display and owns the small state behind it: a timed toast, a list of
 * muted entity ids, a table of joined players with their key and name, and voice activity. Network
 * and voice code feed this state through on_player_join, on_player_leave, notify_voice_rx and
 * set_voice_tx, while the game loop calls tick_toast with the frame time and render once per
 * frame. The mute list stores only ids; names are looked up in the player table when the list is
 * drawn, with "#id" when none is known. It also provides rectangle, border, gain-bar and
 * controls-line helpers that other screens draw with.
 */
#include "ui/hud.h"

#include <allegro5/allegro.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "render/bitmap.h"
#include "render/framebuffer_size.h"
#include "render/render.h"
#include "sim/items.h"
#include "ui/font.h"
#include "ui/strings.h"

namespace {

// Only ktr_ui_init and ktr_ui_shutdown read or write this; init returns 0 either way.
bool g_ui_inited = false;
// One byte beyond KTR_HUD_TOAST_MAX for the terminator, since set_toast copies at most that many
// characters.
char g_toast_text[KTR_HUD_TOAST_MAX + 1] = "";
// The toast shows while this is above zero; set_toast sets it to 3 s and tick_toast lowers it.
float g_toast_remaining_s = 0.0f;
// The first g_muted_count slots are in use and the rest stay 0; removal moves the last id into the
// gap, so order is not kept.
std::array<uint32_t, KTR_HUD_MUTED_MAX> g_muted_eids{};
uint8_t g_muted_count = 0;
// 0 means no voice received yet; notify_voice_rx turns a reading of 0 into 1 so a real time is
// never mistaken for none.
uint32_t g_last_rx_ms = 0;
// Blink phase in [0, 1); it advances once per render call while the countdown shows, so the blink
// rate follows the frame rate.
double s_pulse_phase = 0.0;
bool s_voice_tx = false;
float s_voice_level = 0.0f;

// The players a join has told about: key and name, for the mute list.
struct hud_player_t {
    uint32_t entity_id;  // 0: free
    std::array<uint8_t, 32> key;
    char name[33];  // a PLAYER_JOIN name is at most 32 bytes
};
// 32 slots; a join arriving while all are taken is not remembered.
std::array<hud_player_t, 32> s_players{};

hud_player_t* player_of(uint32_t id) {
    if (id == 0) return nullptr;
    for (hud_player_t& p : s_players)
        if (p.entity_id == id) return &p;
    return nullptr;
}

void remember_player(uint32_t id, const uint8_t key[32], const char* name) {
    // A repeated join for the same id reuses its slot; otherwise the first free slot is taken.
    hud_player_t* p = player_of(id);
    for (size_t i = 0; !p && i < s_players.size(); ++i)
        if (s_players[i].entity_id == 0) p = &s_players[i];
    // Storing id 0 would mark the slot free again, so such a join is dropped after the search.
    if (!p || id == 0) return;
    p->entity_id = id;
    std::memcpy(p->key.data(), key, 32);
    std::snprintf(p->name, sizeof p->name, "%s", name ? name : "");
}

// Milliseconds since Allegro started, as al_get_time reports seconds.
uint32_t now_ms() { return static_cast<uint32_t>(al_get_time() * 1000.0); }

// Treats value as a percentage over a background of index 8: 50 with w 120 fills 60 px; negative
// leaves it empty and above 100 fills it.
void bar(int x, int y, int w, int h, float value, uint8_t fill) {
    ktr_render_fill_rect(x, y, w, h, 8);
    if (value < 0.0f) return;
    const int width = value > 100.0f ? w : static_cast<int>(value * static_cast<float>(w) / 100.0f);
    if (width > 0) ktr_render_fill_rect(x, y, width, h, fill);
}

}  // namespace

int ktr_ui_init() {
    if (g_ui_inited) return 0;
    g_ui_inited = true;
    return 0;
}

void ktr_ui_shutdown() { g_ui_inited = false; }

void ktr_ui_fill_rect(int x, int y, int w, int h, uint8_t index) {
    // Zero or negative sizes draw nothing, so callers can pass computed widths directly.
    if (w <= 0 || h <= 0) return;
    ktr_render_fill_rect(x, y, w, h, index);
}

// Top and bottom rows first, then the side columns only between them so corners are not drawn
// twice; a height of 1 or 2 gives only horizontal lines.
void ktr_ui_draw_rect_border(int x, int y, int w, int h, uint8_t index) {
    if (w <= 0 || h <= 0) return;
    ktr_ui_fill_rect(x, y, w, 1, index);
    ktr_ui_fill_rect(x, y + h - 1, w, 1, index);
    if (h >= 3) {
        ktr_ui_fill_rect(x, y + 1, 1, h - 2, index);
        ktr_ui_fill_rect(x + w - 1, y + 1, 1, h - 2, index);
    }
}

float ktr_ui_clampf(float value, float low, float high) {
    if (value < low) return low;
    if (value > high) return high;
    return value;
}

void ktr_ui_draw_gain_bar(int x, int y, int cells, uint8_t colour, float value, float maximum) {
    // Cell counts outside 1..30 fall back to 10, which keeps brackets, cells and terminator within
    // the 40-byte text.
    if (cells < 1 || cells > 30) cells = 10;
    int filled = 0;
    if (maximum > 0.0f) {
        // Filled cells are rounded from the ratio: 0.36 of the maximum over 10 cells gives 3.6 +
        // 0.5, so 4 cells; a maximum of zero or less leaves the bar empty.
        const float r = value / maximum;
        if (r > 1.0f)
            filled = cells;
        else if (r >= 0.0f)
            filled = static_cast<int>(r * static_cast<float>(cells) + 0.5f);
    }
    char text[40];
    int n = 0;
    text[n++] = '[';
    for (int i = 0; i < cells; ++i) text[n++] = i < filled ? '=' : '-';
    text[n++] = ']';
    text[n] = '\0';
    ktr_ui_text(x, y, text, colour);

    // Two decimals by rounding the fraction; 1.996 rounds to 100 hundredths, which carries to
    // 2.00.
    int whole = static_cast<int>(value);
    int hundredths = static_cast<int>((value - static_cast<float>(whole)) * 100.0f + 0.5f);
    if (hundredths > 99) {
        ++whole;
        hundredths = 0;
    }
    char number[16];
    // The whole part is clamped to 0..9 so the number always has one digit before the point.
    std::snprintf(number, sizeof number, " %d.%02d", std::clamp(whole, 0, 9), std::clamp(hundredths, 0, 99));
    // The number starts just after the bar text, which is cells + 2 characters of 8 px.
    ktr_ui_text(x + (cells + 2) * 8, y, number, colour);
}

// Draws a key box at x 363 sized to the key text plus 4 px with a border in colour 13, then the
// action text just after it; returns y 14 px lower so calls chain down a column.
int controls_line(int y, const char* key_text, const char* action_text) {
    if (!key_text) key_text = "";
    const int w = ktr_ui_text_width(key_text);
    ktr_ui_fill_rect(363, y - 1, w + 4, 10, 8);
    ktr_ui_fill_rect(363, y - 1, w + 4, 1, 13);
    ktr_ui_fill_rect(363, y + 8, w + 4, 1, 13);
    ktr_ui_fill_rect(363, y - 1, 1, 10, 13);
    ktr_ui_fill_rect(366 + w, y - 1, 1, 10, 13);
    ktr_ui_text(365, y, key_text, 13);
    if (action_text) ktr_ui_text(373 + w, y, action_text, 2);
    return y + 14;
}

// Clears the toast, mute list, voice receive time, blink phase and player table.
void ktr_ui_hud_init() {
    g_toast_text[0] = '\0';
    g_toast_remaining_s = 0.0f;
    g_muted_eids.fill(0);
    g_muted_count = 0;
    g_last_rx_ms = 0;
    s_pulse_phase = 0.0;
    s_players.fill(hud_player_t{});
}

void ktr_ui_hud_shutdown() {}

void ktr_ui_hud_render(const ktr_player_t* p, int npc_count, int item_count, ktr_hud_infection_t infection) {
    if (!p) return;
    // Bars, one 8 px text row each with a pixel between rows, each label
    // beside its bar; every HUD text has a near-black shadow so it reads
    // over any ground.
    ktr_render_fill_rect(4, KTR_HUD_ROW_HP, 120, 7, 8);
    // Health fills from an integer: 50 gives 60 of the 120 px.
    if (p->health > 100)
        ktr_render_fill_rect(4, KTR_HUD_ROW_HP, 120, 7, 14);
    else if (p->health > 0)
        ktr_render_fill_rect(4, KTR_HUD_ROW_HP, p->health * 120 / 100, 7, 14);
    // Food and stamina bars are 5 px tall, one pixel lower, sitting inside the 7 px row.
    bar(4, KTR_HUD_ROW_FOOD + 1, 120, 5, p->food, 11);
    bar(4, KTR_HUD_ROW_STAMINA + 1, 120, 5, p->stamina, 10);
    ktr_ui_text_shadowed(128, KTR_HUD_ROW_HP, ktr_strings_get("hud.label.hp", "HP"), 2, KTR_HUD_SHADOW);
    ktr_ui_text_shadowed(128, KTR_HUD_ROW_FOOD, ktr_strings_get("hud.label.fd", "FD"), 2, KTR_HUD_SHADOW);
    ktr_ui_text_shadowed(128, KTR_HUD_ROW_STAMINA, ktr_strings_get("hud.label.st", "ST"), 2, KTR_HUD_SHADOW);

    char line[64];
    const ktr_item_def_t* equipped = ktr_item_lookup(p->equipped);
    std::snprintf(line, sizeof line, "%s: %s", ktr_strings_get("hud.equip_prefix", "EQUIP"),
                  equipped ? equipped->name : ktr_strings_get("hud.fists", "fists"));
    // Right-aligned, clear of the clock in the middle.
    ktr_ui_text_shadowed(std::max(288, KTR_INTERNAL_W - 4 - ktr_ui_text_width(line)), 4, line, 2, KTR_HUD_SHADOW);

    std::snprintf(line, sizeof line, "NPC:%d ITEM:%d", npc_count, item_count);
    ktr_ui_text_shadowed(4, 4, line, 12, KTR_HUD_SHADOW);

    // Voice.
    // The level square two pixels in from the right edge, the label whole
    // just left of it.
    constexpr int kVoiceSquareX = KTR_INTERNAL_W - 2 - 4;
    // Transmitting takes priority over received voice; the square and label turn colour 14 once
    // the level reaches 0.2.
    if (s_voice_tx) {
        const uint8_t c = s_voice_level >= 0.2f ? 14 : 10;
        const char* mic = ktr_strings_get("hud.voice.mic", "MIC");
        ktr_render_fill_rect(kVoiceSquareX, 18, 4, 4, c);
        ktr_ui_text(kVoiceSquareX - 2 - ktr_ui_text_width(mic), 16, mic, c);
    } else if (g_last_rx_ms != 0 && now_ms() - g_last_rx_ms < 250) {
        ktr_render_fill_rect(kVoiceSquareX, 18, 4, 4, 2);
    }

    // Infection countdown, blinking faster as the time runs out.
    if (infection.stage == 1 || infection.stage == 2) {
        const float s = infection.seconds_remaining;
        // f is the elapsed share of 120 s; with 60 s left f is 0.5 and the step is (1.2 + 0.6) /
        // 60 = 0.03, so a blink cycle takes about 33 frames.
        const float f = 1.0f - s / 120.0f;
        // Outside 0..120 s remaining, the step is fixed at 0.01 or 0.05.
        const double step = f < 0.0f ? 0.01 : f > 1.0f ? 0.05 : (f * 2.4 + 0.6) / 60.0;
        s_pulse_phase += step;
        // Keeps only the fractional part so the phase stays in [0, 1).
        if (s_pulse_phase >= 1.0) s_pulse_phase -= std::floor(s_pulse_phase);
        const bool first = s_pulse_phase < 0.5;
        // Seconds are rounded up, so 0.2 s shows as 1s, and a negative time shows as 0s.
        std::snprintf(line, sizeof line, "%c INFECTED %ds %c", first ? '*' : '+',
                      static_cast<int>(std::ceil(std::max(s, 0.0f))), first ? '*' : '+');
        ktr_ui_text_shadowed(240 - ktr_ui_text_width(line) / 2, 16, line, first ? 14 : 11, KTR_HUD_SHADOW);
    }

    // Cure hint.
    if (ktr_craft_can(&p->inventory, KTR_RECIPE_CURE) && !ktr_inv_has_name(&p->inventory, "cure"))
        ktr_ui_text_shadowed(474 - 14 * 8, 220, "[C] craft cure", 12, KTR_HUD_SHADOW);

    // The toast needs both time left and non-empty text.
    if (g_toast_remaining_s > 0.0f && g_toast_text[0])
        ktr_ui_text_shadowed(240 - ktr_ui_text_width(g_toast_text) / 2, 220, g_toast_text, 11, KTR_HUD_SHADOW);

    ktr_ui_hud_render_mute_list();
}

void ktr_ui_hud_format_clock(const ktr_world_time_t* wt, char* out, int out_size) {
    if (!wt || !out || out_size <= 0) return;
    // The phase is a share of a day: 0.5 gives 720 minutes, shown as 12:00; the day is shown
    // counting from 1.
    const int minutes = static_cast<int>(ktr_world_time_phase(wt) * 24.0f * 60.0f);
    std::snprintf(out, static_cast<size_t>(out_size), "Day %u %02d:%02d", wt->day + 1, minutes / 60, minutes % 60);
}

void ktr_ui_hud_render_clock(const ktr_world_time_t* wt) {
    if (!wt) return;
    char text[32];
    ktr_ui_hud_format_clock(wt, text, sizeof text);
    ktr_ui_text_shadowed(240 - ktr_ui_text_width(text) / 2, 4, text, 2, KTR_HUD_SHADOW);
}

void ktr_ui_hud_render_reticle(int x, int y) {
    ktr_render_fill_rect(x - 3, y, 2, 1, 2);
    ktr_render_fill_rect(x + 2, y, 2, 1, 2);
    ktr_render_fill_rect(x, y - 3, 1, 2, 2);
    ktr_render_fill_rect(x, y + 2, 1, 2, 2);
}

void ktr_ui_hud_set_toast(const char* text) {
    if (!text) {
        g_toast_text[0] = '\0';
        g_toast_remaining_s = 0.0f;
        return;
    }
    // A new toast replaces any current one and restarts the 3 s countdown.
    std::snprintf(g_toast_text, sizeof g_toast_text, "%.*s", KTR_HUD_TOAST_MAX, text);
    g_toast_remaining_s = 3.0f;
}

// Clamped so the remaining time never goes below zero.
void ktr_ui_hud_tick_toast(float dt) { g_toast_remaining_s = std::max(0.0f, g_toast_remaining_s - dt); }

const char* ktr_ui_hud_toast_text() { return g_toast_remaining_s > 0.0f ? g_toast_text : ""; }
float ktr_ui_hud_toast_remaining() { return g_toast_remaining_s; }

// An id already in the list is removed; otherwise it is added, but only while fewer than 64 are
// muted.
void ktr_ui_hud_toggle_mute(uint32_t id) {
    for (int i = 0; i < g_muted_count; ++i) {
        if (g_muted_eids[static_cast<size_t>(i)] == id) {
            g_muted_eids[static_cast<size_t>(i)] = g_muted_eids[static_cast<size_t>(g_muted_count - 1)];
            g_muted_eids[static_cast<size_t>(--g_muted_count)] = 0;
            return;
        }
    }
    if (g_muted_count < KTR_HUD_MUTED_MAX) g_muted_eids[g_muted_count++] = id;
}

bool ktr_ui_hud_is_muted(uint32_t id) {
    // Only the used prefix is searched, so unused zero slots never match.
    return std::find(g_muted_eids.begin(), g_muted_eids.begin() + g_muted_count, id) !=
           g_muted_eids.begin() + g_muted_count;
}

int ktr_ui_hud_muted_count() { return g_muted_count; }

bool ktr_ui_hud_on_player_join(uint32_t id, const uint8_t public_key[32], const char (*muted)[65], int count,
                               const char* name) {
    // Without a key nothing is remembered and nothing is muted.
    if (!public_key) return false;
    remember_player(id, public_key, name);
    // Without a saved list the player is remembered but not muted.
    if (!muted) return false;
    char hex[65];
    constexpr char kDigits[] = "0123456789abcdef";
    // Lowercase hex of the 32 key bytes, 64 characters, to compare with the saved text.
    for (int i = 0; i < 32; ++i) {
        hex[i * 2] = kDigits[public_key[i] >> 4];
        hex[i * 2 + 1] = kDigits[public_key[i] & 15];
    }
    hex[64] = '\0';
    // The settings keep a key in the letter case it was written in.
    const auto same_key = [&](const char* saved) {
        for (int k = 0; k < 64; ++k)
            if (std::tolower(static_cast<unsigned char>(saved[k])) != hex[k]) return false;
        return saved[64] == '\0';
    };
    // At most 64 saved keys are checked.
    for (int i = 0; i < std::min(count, KTR_HUD_MUTED_MAX); ++i) {
        if (same_key(muted[i])) {
            // Already muted or a full list returns false, so true means this join added the id.
            if (ktr_ui_hud_is_muted(id) || g_muted_count >= KTR_HUD_MUTED_MAX) return false;
            g_muted_eids[g_muted_count++] = id;
            return true;
        }
    }
    return false;
}

void ktr_ui_hud_on_player_leave(uint32_t id) {
    // Unmuting on leave means a later entity given the same id does not inherit the mute; its
    // table slot is freed too.
    if (ktr_ui_hud_is_muted(id)) ktr_ui_hud_toggle_mute(id);
    if (hud_player_t* p = player_of(id)) *p = hud_player_t{};
}

const uint8_t* ktr_ui_hud_player_key(uint32_t id) {
    const hud_player_t* p = player_of(id);
    return p ? p->key.data() : nullptr;
}

const char* ktr_ui_hud_player_name(uint32_t id) {
    const hud_player_t* p = player_of(id);
    return p ? p->name : nullptr;
}

void ktr_ui_hud_render_mute_list() {
    if (g_muted_count == 0) return;
    // Right-aligned under the voice marker: a heading, then a name a row.
    const auto right = [](int y, const char* text, uint8_t colour) {
        // Right edge 4 px in from the screen edge, like the equipped item line.
        ktr_ui_text_shadowed(KTR_INTERNAL_W - 4 - ktr_ui_text_width(text), y, text, colour, KTR_HUD_SHADOW);
    };
    int y = KTR_HUD_MUTE_LIST_Y;
    right(y, ktr_strings_get("hud.voice.muted", "MUTED"), 5);
    // Up to 4 names at 9 px per row below the heading; with 6 muted, 4 names show and then "+2".
    const int shown = std::min<int>(g_muted_count, KTR_HUD_MUTE_LIST_ROWS);
    char line[40];
    for (int i = 0; i < shown; ++i) {
        const uint32_t id = g_muted_eids[static_cast<size_t>(i)];
        const char* name = ktr_ui_hud_player_name(id);
        if (name && name[0])
            std::snprintf(line, sizeof line, "%s", name);
        else
            std::snprintf(line, sizeof line, "#%u", id);
        y += 9;
        right(y, line, 3);
    }
    if (g_muted_count > shown) {
        std::snprintf(line, sizeof line, "+%d", g_muted_count - shown);
        right(y + 9, line, 3);
    }
}

bool ktr_ui_hud_voice_marker_hit(int x, int y, int sx, int sy) {
    // Inclusive bounds, the same box the speaker icon is drawn in.
    return x >= sx - 6 && x <= sx + 6 && y >= sy - 10 && y <= sy - 2;
}

void ktr_ui_hud_render_voice_marker(int sx, int sy, uint32_t id) {
    if (!ktr_ui_hud_is_muted(id)) return;
    // A small speaker (body and cone) crossed out, inside the marker's box.
    const int x = sx - 6, y = sy - 10;
    ktr_ui_fill_rect(x + 1, y + 3, 2, 3, 2);
    for (int i = 0; i < 3; ++i) ktr_ui_fill_rect(x + 3 + i, y + 2 - i, 1, 5 + 2 * i, 2);
    for (int i = 0; i < 5; ++i) {
        ktr_ui_fill_rect(x + 7 + i, y + 2 + i, 1, 1, 14);
        ktr_ui_fill_rect(x + 11 - i, y + 2 + i, 1, 1, 14);
    }
}

void ktr_ui_hud_notify_voice_rx() {
    g_last_rx_ms = now_ms();
    // 0 is kept for none received.
    if (g_last_rx_ms == 0) g_last_rx_ms = 1;
}

void ktr_ui_hud_set_voice_tx(bool transmitting, float level) {
    s_voice_tx = transmitting;
    s_voice_level = level;
}
