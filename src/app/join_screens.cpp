// Before a join: the profile list, the new-profile form and the server
// address step, and the command line's join, which names its server and
// joins once a profile is chosen.
#include <cstdio>
#include <cstring>

#include "app/app_state_internal.h"
#include "mp/mp_session.h"
#include "persist/settings.h"
#include "ui/menu_join.h"
#include "ui/menu_profile.h"
#include "ui/menu_title.h"

// Joining: the profile list, then (from the title) the server address step
// on the same screen; the command line's --multiplayer names its server and
// joins once a profile is chosen.
bool s_join_address_step = false;
bool s_join_server_given = false;

// The profile list, freshly read, in front of a join.
void ktr_app_state_enter_profile_select() {
    ktr_ui_menu_profile_enter();
    s_join_address_step = false;
    s_drop_typed = true;
    g_screen = KTR_SCREEN_PROFILE_SELECT;
}

namespace {

// Joins the pending server as the active profile: the lobby, or false with
// the screen unchanged.
bool join_pending() {
    if (ktr_app_state_mp_join_internal(g_join_host_pending, g_join_port_pending) == 0) return true;
    std::fprintf(stderr, "[app_state] cannot start joining %s:%u\n", g_join_host_pending,
                 static_cast<unsigned>(g_join_port_pending));
    return false;
}

void drop_active_profile() {
    ktr_client_identity_free(&g_client_identity);
    g_active_profile_valid = 0;
}

// A profile is chosen (or was just created) with its identity loaded: the
// command line's server is joined at once; from the title the address step
// comes first, filled in with the server of the last join.
void profile_ready() {
    if (s_join_server_given) {
        if (join_pending()) return;
        drop_active_profile();
        g_game_mode = KTR_GAME_MODE_SOLO;
        ktr_app_state_go_to_title();
        ktr_ui_menu_title_set_notice("Cannot reach that server");
        return;
    }
    char address[KTR_JOIN_HOST_MAX + 8];
    std::snprintf(address, sizeof address, "%.*s:%u", KTR_JOIN_HOST_MAX - 8, g_join_host_pending,
                  static_cast<unsigned>(g_join_port_pending == 0 ? KTR_DEFAULT_PORT : g_join_port_pending));
    ktr_ui_menu_join_enter(g_active_profile.display_name, address);
    s_join_address_step = true;
    s_drop_typed = true;
    g_screen = KTR_SCREEN_PROFILE_SELECT;
}

// The server joined from the address step is the one offered next time.
void remember_server(const char* host, uint16_t port) {
    ktr_ui_menu_title_set_join_target(host, port);
    char server[sizeof g_app_settings.last_server];
    std::snprintf(server, sizeof server, "%s:%u", host, static_cast<unsigned>(port));
    if (std::strcmp(server, g_app_settings.last_server) == 0) return;
    std::snprintf(g_app_settings.last_server, sizeof g_app_settings.last_server, "%s", server);
    ktr_app_state_save_settings();
}

void tick_join_address() {
    char host[KTR_JOIN_ADDRESS_HOST_MAX + 1];
    uint16_t port = 0;
    if (ktr_ui_menu_join_cancelled()) {
        drop_active_profile();
        ktr_app_state_enter_profile_select();
        return;
    }
    if (!ktr_ui_menu_join_confirmed(host, sizeof host, &port)) return;
    ktr_app_state_copy_host(g_join_host_pending, host);
    g_join_port_pending = port;
    if (join_pending()) {
        s_join_address_step = false;
        remember_server(host, port);
        return;
    }
    ktr_ui_menu_join_set_error("Cannot reach that server.");
}

}  // namespace

void ktr_app_state_tick_profile_select() {
    if (s_join_address_step) {
        tick_join_address();
        return;
    }
    if (ktr_ui_menu_profile_tick()) return;
    ktr_profile_t chosen{};
    if (ktr_ui_menu_profile_chose_existing(&chosen)) {
        drop_active_profile();
        g_active_profile = chosen;
        if (ktr_profile_load_identity(&g_active_profile, &g_client_identity) != 0) {
            std::fprintf(stderr, "[app_state] ktr_profile_load_identity failed\n");
            drop_active_profile();
            ktr_app_state_go_to_title();
            char notice[64];
            std::snprintf(notice, sizeof notice, "The key of %s cannot be used", chosen.display_name);
            ktr_ui_menu_title_set_notice(notice);
            return;
        }
        g_active_profile_valid = 1;
        profile_ready();
    } else if (ktr_ui_menu_profile_chose_new()) {
        ktr_ui_menu_profile_create_enter();
        g_screen = KTR_SCREEN_PROFILE_CREATE;
    } else if (ktr_ui_menu_profile_cancelled()) {
        ktr_app_state_go_to_title();
    }
}

void ktr_app_state_tick_profile_create() {
    if (ktr_ui_menu_profile_create_chose(&g_active_profile, &g_client_identity)) {
        g_active_profile_valid = 1;
        std::fprintf(stderr, "[app_state] new player profile \"%s\"\n", g_active_profile.display_name);
        profile_ready();
    } else if (ktr_ui_menu_profile_create_cancelled()) {
        ktr_app_state_enter_profile_select();
    }
}

void ktr_app_state_connect_mp(const char* host, uint16_t port) {
    if (!g_inited) return;
    if (g_screen == KTR_SCREEN_LOBBY) return;
    if (g_screen == KTR_SCREEN_IN_GAME && g_game_mode == KTR_GAME_MODE_MP) return;
    ktr_app_state_copy_host(g_join_host_pending, host);
    g_join_port_pending = port;
    // A profile is chosen first; then the named server is joined.
    s_join_server_given = true;
    ktr_app_state_enter_profile_select();
}
