// The heads-up display over the world (bars, equipped item, counts, clock,
// infection countdown, cure hint, toasts, voice marker, reticle), the mute
// list, and the small drawing base other screens share.
#pragma once

#include <array>
#include <cstdint>

#include "sim/player.h"
#include "sim/world_time.h"

// UI base.
int ktr_ui_init();
void ktr_ui_shutdown();
void ktr_ui_fill_rect(int x, int y, int w, int h, uint8_t index);
void ktr_ui_draw_rect_border(int x, int y, int w, int h, uint8_t index);
float ktr_ui_clampf(float value, float low, float high);
void ktr_ui_draw_gain_bar(int x, int y, int cells, uint8_t colour, float value, float maximum);
int controls_line(int y, const char* key_text, const char* action_text);

// HUD.
inline constexpr int KTR_HUD_TOAST_MAX = 64;
// The three status rows at the bottom left: health, food, stamina.
// The shadow under every HUD text: the interface's near-black, which no
// tint, night or fade touches (colour 0 would draw nothing).
inline constexpr uint8_t KTR_HUD_SHADOW = 9;
inline constexpr int KTR_HUD_ROW_HP = 241;
inline constexpr int KTR_HUD_ROW_FOOD = 250;
inline constexpr int KTR_HUD_ROW_STAMINA = 259;
inline constexpr int KTR_HUD_MUTED_MAX = 64;

struct ktr_hud_infection_t {
    int stage;                // 0 clean, 1 exposed, 2 incubating, 3 turned
    float seconds_remaining;  // of incubation
};

void ktr_ui_hud_init();
void ktr_ui_hud_shutdown();
void ktr_ui_hud_render(const ktr_player_t* player, int npc_count, int item_count,
                       ktr_hud_infection_t infection = {0, 0.0f});
void ktr_ui_hud_render_clock(const ktr_world_time_t* world_time);
void ktr_ui_hud_render_reticle(int x, int y);
void ktr_ui_hud_set_toast(const char* text);
void ktr_ui_hud_tick_toast(float dt);
const char* ktr_ui_hud_toast_text();  // empty when no toast shows
float ktr_ui_hud_toast_remaining();

void ktr_ui_hud_toggle_mute(uint32_t entity_id);
bool ktr_ui_hud_is_muted(uint32_t entity_id);
int ktr_ui_hud_muted_count();
// A player joined: the HUD remembers its key and name (up to 32 players,
// for the mute list) and mutes it when the settings list its key as muted.
// True when this join muted it (it was not muted before).
bool ktr_ui_hud_on_player_join(uint32_t entity_id, const uint8_t public_key[32],
                               const char (*muted_pubkeys)[65], int muted_count, const char* name = nullptr);
void ktr_ui_hud_on_player_leave(uint32_t entity_id);
// What a join told about a player still here: its 32-byte key and its name
// (empty when it gave none); null for a player the HUD does not know.
const uint8_t* ktr_ui_hud_player_key(uint32_t entity_id);
const char* ktr_ui_hud_player_name(uint32_t entity_id);
// The muted players, by name, at the top right under the voice marker and
// the game's own lines there (ammunition, MARK); part of ktr_ui_hud_render,
// and shown only while someone is muted.
void ktr_ui_hud_render_mute_list();
inline constexpr int KTR_HUD_MUTE_LIST_Y = 40;
inline constexpr int KTR_HUD_MUTE_LIST_ROWS = 4;  // names shown; the rest are counted
// A remote player's voice marker: the box above the player at screen
// position (sx, sy) that a right-click toggles, from (sx - 6, sy - 10) to
// (sx + 6, sy - 2) inclusive. Drawn (a crossed-out speaker) while muted.
bool ktr_ui_hud_voice_marker_hit(int x, int y, int sx, int sy);
void ktr_ui_hud_render_voice_marker(int sx, int sy, uint32_t entity_id);
void ktr_ui_hud_notify_voice_rx();
// Whether the voice pipeline transmits, and the local input level (0..1).
void ktr_ui_hud_set_voice_tx(bool transmitting, float level);

// "Day %u %02d:%02d" for the clock.
void ktr_ui_hud_format_clock(const ktr_world_time_t* world_time, char* out, int out_size);
