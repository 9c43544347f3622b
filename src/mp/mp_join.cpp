// Joining a server: the profile multiplayer plays as, with its identity,
// and the connection it starts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/app_state.h"
#include "mp/mp_internal.h"
#include "mp/mp_session.h"
#include "ui/menu_title.h"

namespace {

// Empty means the profile is named after $USER, or "player"; longer names are cut to
// KTR_PROFILE_NAME_MAX.
char s_profile_name[KTR_PROFILE_NAME_MAX + 1] = "";
ktr_clock_fn s_clock = nullptr;  // null: the network client's own (monotonic)
// Handed back to s_clock; both apply only to clients created later in
// ktr_app_state_mp_join_internal.
void* s_clock_context = nullptr;

}  // namespace

void ktr_mp_back_to_title(const char* notice) {
    // Solo mode is set before the title so the title sees no multiplayer game.
    g_game_mode = KTR_GAME_MODE_SOLO;
    ktr_app_state_go_to_title();
    ktr_ui_menu_title_set_notice(notice);
}

// ---- joining ----------------------------------------------------------------------

void ktr_app_state_mp_set_profile_name(const char* name) {
    // A null name stores an empty one, which restores the default choice.
    std::snprintf(s_profile_name, sizeof s_profile_name, "%s", name ? name : "");
}

void ktr_app_state_mp_set_clock(ktr_clock_fn clock, void* context) {
    s_clock = clock;
    s_clock_context = context;
}

int ktr_app_state_mp_use_default_profile(std::span<char> why) {
    auto say = [&](const char* text) {
        if (!why.empty()) std::snprintf(why.data(), why.size(), "%s", text);
    };
    // Cleared first, so any failure below leaves no active profile and no identity.
    ktr_client_identity_free(&g_client_identity);
    g_active_profile_valid = 0;
    const char* user = std::getenv("USER");
    const char* wanted = s_profile_name[0] ? s_profile_name : (user && user[0] ? user : "player");
    // Held on the heap and freed on every return.
    auto list = std::make_unique<ktr_profile_list_t>();
    if (ktr_profile_list_load(list.get()) != 0) {
        std::fprintf(stderr, "[app_state] the profiles directory cannot be read\n");
        say("no profiles directory");
        return -1;
    }
    // The named profile, or a new one; a name that cannot be a profile's
    // (a double quote, nothing printable) falls back to "player".
    for (const char* name : {wanted, "player"}) {
        char slug[KTR_PROFILE_SLUG_MAX + 1] = "";
        ktr_profile_slug_from_name(name, slug, sizeof slug);
        // Matched by slug, so two names with the same slug share one profile.
        for (int i = 0; i < list->count; ++i) {
            const ktr_profile_t& p = list->profiles[static_cast<size_t>(i)];
            if (std::strcmp(p.slug, slug) != 0) continue;
            // A matching profile with a bad key ends the search without trying "player".
            if (ktr_profile_load_identity(&p, &g_client_identity) != 0) {
                std::fprintf(stderr, "[app_state] ktr_profile_load_identity failed\n");
                say("the profile's key is unusable");
                return -1;
            }
            g_active_profile = p;
            g_active_profile_valid = 1;
            return 0;
        }
        if (ktr_profile_create(&g_active_profile, &g_client_identity, name, KTR_MP_GENDER_DEFAULT) == 0) {
            std::fprintf(stderr, "[app_state] new player profile \"%s\"\n", g_active_profile.display_name);
            g_active_profile_valid = 1;
            return 0;
        }
    }
    std::fprintf(stderr, "[app_state] no player profile could be made\n");
    say("no player profile");
    return -1;
}

int ktr_app_state_mp_join_internal(const char* host, uint16_t port) {
    if (!g_inited) return -1;
    if (!g_active_profile_valid) {
        std::fprintf(stderr, "[app_state] app_state_mp_join_internal: no active profile\n");
        return -1;
    }
    if (port == 0) port = KTR_DEFAULT_PORT;
    // The host is cut to KTR_JOIN_HOST_MAX - 6 characters, leaving room for the colon and up to
    // five port digits.
    std::snprintf(g_lobby_target, sizeof g_lobby_target, "%.*s:%u", KTR_JOIN_HOST_MAX - 6, host ? host : "",
                  static_cast<unsigned>(port));
    std::snprintf(g_mp_host, sizeof g_mp_host, "%s", host ? host : "");
    // Any earlier client goes first, so only one connection exists.
    ktr_net_client_destroy(&g_net_client);
    if (ktr_net_client_create(&g_net_client, &g_client_identity) != 0) {
        std::fprintf(stderr, "[app_state] ktr_net_client_create failed\n");
        return -1;
    }
    if (s_clock) ktr_net_client_set_clock(g_net_client.get(), s_clock, s_clock_context);
    ktr_net_client_set_display_name(g_net_client.get(), g_active_profile.display_name);
    ktr_net_client_set_gender(g_net_client.get(), g_active_profile.gender);
    (void)ktr_profile_touch_last_seen(&g_active_profile);
    if (ktr_net_client_connect(g_net_client.get(), host, port) != 0) {
        std::fprintf(stderr, "[app_state] ktr_net_client_connect failed\n");
        // The identity stays loaded here; ktr_app_state_mp_join frees it on this failure.
        ktr_net_client_destroy(&g_net_client);
        return -1;
    }
    g_game_mode = KTR_GAME_MODE_MP;
    // A started connect is not yet a joined game: the lobby waits for WELCOME.
    g_screen = KTR_SCREEN_LOBBY;
    return 0;
}

void ktr_app_state_mp_join(const char* host, uint16_t port) {
    if (!g_inited) return;
    char why[48] = "";
    char notice[96];
    // On failure `why` holds the reason, at most 47 characters.
    if (ktr_app_state_mp_use_default_profile(why) != 0) {
        std::snprintf(notice, sizeof notice, "Cannot join: %s", why);
        ktr_mp_back_to_title(notice);
        return;
    }
    if (ktr_app_state_mp_join_internal(host, port) != 0) {
        ktr_client_identity_free(&g_client_identity);
        g_active_profile_valid = 0;
        // The host is cut to 40 characters so the notice fits its 96 bytes.
        std::snprintf(notice, sizeof notice, "Cannot reach %.40s", host ? host : "");
        ktr_mp_back_to_title(notice);
    }
}
