// Where typed text goes: the key-binding picker, the new-profile form, the
// server address, and in play the chat box (T or the chat binding opens it,
// F10 opens it as the console; Enter commits the line, Escape closes it)
// with the slash commands a line may be.
#include <cctype>
#include <cstring>

#include "app/app_state_internal.h"
#include "app/replay_watch.h"
#include "app/solo_run.h"
#include "input/input.h"
#include "mp/mp_session.h"
#include "net/packet.h"
#include "sim/zones.h"
#include "ui/chat.h"
#include "ui/menu_join.h"
#include "ui/menu_profile.h"
#include "ui/players_overlay.h"
#include "ui/settings_screen.h"
#include "ui/stats_view.h"

namespace {

int s_chat_open_key = 0;     // the key that opened the chat box (its character is not typed)

}  // namespace

// The solo player's own name, for lines typed in solo.
const char* ktr_app_state_own_name() {
    const ktr_world_player_t* p = ktr_app_state_solo_player();
    return p && p->body.name[0] ? p->body.name.data() : "solo";
}

namespace {

void show_solo_statistics() {
    const ktr_world_player_t* p = ktr_app_state_solo_player();
    const ktr_run_stats_t stats = p ? p->stats : ktr_run_stats_t{};
    ktr_ui_stats_overlay_show(&stats, ktr_run_stats_score(&stats));
}

void show_solo_players() {
    const ktr_world_player_t* p = ktr_app_state_solo_player();
    ktr_ui_players_overlay_open_loading();
    ktr_player_row_t me{};
    ktr_player_row_set(&me, ktr_app_state_own_name(), true, p ? p->stats.total_play_time_sec : 0);
    ktr_ui_players_overlay_set_data(&me, 1);
}

void commit_chat_line() {
    const bool console = g_chat.console != 0;
    uint8_t kind = KTR_CHAT_NORMAL;
    const char* line = ktr_ui_chat_commit_input(&g_chat, &kind);
    s_drop_typed = true;
    if (!line) return;
    const bool mp = g_game_mode == KTR_GAME_MODE_MP && g_net_client;
    if (mp && (ktr_slash_match_ci(line, "/stats") || ktr_slash_match_ci(line, "/players"))) {
        // The server answers both; the players panel waits for its list.
        (void)ktr_app_state_mp_send(KTR_MSG_STATS_REQUEST, {});
        (void)ktr_app_state_mp_send(KTR_MSG_PLAYERS_REQUEST, {});
        ktr_ui_players_overlay_open_loading();
    } else if (ktr_slash_match_ci(line, "/stats")) {
        if (g_game_mode == KTR_GAME_MODE_SOLO) show_solo_statistics();
    } else if (ktr_slash_match_ci(line, "/players")) {
        if (g_game_mode == KTR_GAME_MODE_SOLO) show_solo_players();
    } else if (ktr_slash_match_ci(line, "/knock twice") && !console) {
        ktr_ui_chat_push_system(&g_chat, "[system] Use F10 to open the console for that command.");
    } else if (mp) {
        (void)ktr_app_state_mp_send_chat(kind, line);
    } else if (g_game_mode == KTR_GAME_MODE_SOLO) {
        // Nobody else hears it in solo; the history keeps it.
        ktr_ui_chat_on_recv(&g_chat, kind, ktr_app_state_own_name(), line);
    }
}

// A key that opens the chat box: the chat binding, or T while no other
// action claims it.
bool opens_chat(int keycode) {
    const int bound = ktr_input_action_get_binding(KTR_ACTION_CHAT);
    if (bound != KTR_BINDING_UNBOUND) return keycode == bound;
    if (keycode != ALLEGRO_KEY_T) return false;
    for (int slot = 0; slot < KTR_ACTION_COUNT; ++slot)
        if (ktr_input_action_get_binding(slot) == ALLEGRO_KEY_T) return false;
    return true;
}

void chat_handle_event(const ALLEGRO_EVENT* event) {
    if (ktr_ui_chat_input_active(&g_chat)) {
        if (event->type != ALLEGRO_EVENT_KEY_CHAR) return;
        const int key = event->keyboard.keycode;
        // The character of the key that opened the box is not part of the line.
        if (g_chat.swallow_enter) {
            g_chat.swallow_enter = 0;
            if (key == s_chat_open_key && !event->keyboard.repeat) return;
        }
        if (key == ALLEGRO_KEY_ESCAPE) {
            ktr_ui_chat_cancel_input(&g_chat);
            s_drop_typed = true;
        } else if (key == ALLEGRO_KEY_BACKSPACE) {
            ktr_ui_chat_input_backspace(&g_chat);
        } else if (key == ALLEGRO_KEY_ENTER || key == ALLEGRO_KEY_PAD_ENTER) {
            commit_chat_line();
        } else if (event->keyboard.unichar >= 32 && event->keyboard.unichar <= 126) {
            ktr_ui_chat_input_char(&g_chat, event->keyboard.unichar);
        }
        return;
    }
    const bool mp = g_game_mode == KTR_GAME_MODE_MP && g_net_client && g_world.zone != KTR_ZONE_OPEN_WATER;
    if (event->type != ALLEGRO_EVENT_KEY_DOWN || (g_game_mode != KTR_GAME_MODE_SOLO && !mp) ||
        ktr_app_state_panel_open() || ktr_app_state_watching())
        return;
    const ktr_world_player_t* p = ktr_app_state_solo_player();
    if (!p || p->ended != KTR_PLAYER_PLAYING) return;
    const int key = event->keyboard.keycode;
    if (key == ALLEGRO_KEY_F10 || opens_chat(key)) {
        ktr_ui_chat_open_input(&g_chat, key == ALLEGRO_KEY_F10);
        s_chat_open_key = key;
        s_drop_typed = true;
    }
}

}  // namespace

int ktr_app_state_handle_event(const ALLEGRO_EVENT* event) {
    if (!event) return 0;
    // The key-binding picker takes the next key press before anything else.
    if (g_screen == KTR_SCREEN_SETTINGS && ktr_keybind_picker_is_active()) {
        ktr_keybind_picker_handle_event(event);
        return 0;
    }
    if (g_inited && g_screen == KTR_SCREEN_PROFILE_CREATE) return ktr_ui_menu_profile_create_handle_event(event);
    if (g_inited && g_screen == KTR_SCREEN_PROFILE_SELECT && s_join_address_step) {
        ktr_ui_menu_join_handle_event(event);
        return 0;
    }
    if (!g_inited || g_screen != KTR_SCREEN_IN_GAME || ktr_app_state_info_overlay_open()) return 0;
    chat_handle_event(event);
    return 0;
}

bool ktr_slash_match_ci(const char* text, const char* command) {
    if (!text || !command) return false;
    const size_t n = std::strlen(command);
    if (std::strlen(text) < n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(command[i])))
            return false;
    }
    const char next = text[n];
    return next == '\0' || next == ' ' || next == '\t' || next == '\n' || next == '\v' || next == '\f' ||
           next == '\r';
}
