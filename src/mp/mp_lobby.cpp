// The lobby: "Connecting to ..." until WELCOME, then the local world set up
// for play, voice started, and what came with WELCOME handled.
#include <algorithm>
#include <cstdio>

#include "app/app_state.h"
#include "app/solo_run.h"
#include "mp/mp_dispatch.h"
#include "mp/mp_internal.h"
#include "mp/mp_session.h"
#include "input/input.h"
#include "sim/infection.h"
#include "sim/zones.h"
#include "voice/voice_session.h"

namespace {

const char* reason_text(uint8_t reason) {
    switch (reason) {
        case KTR_BYE_NORMAL: return "closed by the server";
        case KTR_BYE_WRONG_VERSION: return "wrong protocol version";
        case KTR_BYE_HANDSHAKE_FAILED: return "handshake failed";
        case KTR_BYE_QUEUE_FULL: return "server full";
        case KTR_BYE_REFUSED: return "refused";
        case KTR_BYE_REPLACED: return "signed in elsewhere";
        case KTR_BYE_CONNECTION_LOST: return "no answer";
        case KTR_BYE_SHUTDOWN: return "server shutting down";
        case KTR_BYE_IDLE: return "idle too long";
        case KTR_BYE_VIOLATION: return "protocol violation";
        default: return "refused";
    }
}

void set_tile_hidden(ktr_world_t* w, int id, bool hidden) {
    const uint8_t bit = static_cast<uint8_t>(1u << (id % 8));
    uint8_t& byte = w->hidden_tiles[static_cast<size_t>(id / 8)];
    byte = hidden ? static_cast<uint8_t>(byte | bit) : static_cast<uint8_t>(byte & ~bit);
}

}  // namespace

// The local world for a new stretch of play: the zone loaded afresh (doors
// shut; the server replays the open ones), none of its own NPCs, zombies or
// items (the server's come in snapshots), the local player at the spawn
// (null: one of the map's, until the server says where).
void ktr_mp_set_up_world(int zone, const ktr_vec2_t* spawn, bool bales_burned, uint32_t self_id, int infection_stage,
                  uint32_t days) {
    ktr_world_t* w = &g_world;
    ktr_world_clear_events(w);
    for (ktr_world_player_t& p : w->players) p = ktr_world_player_t{};
    ktr_burn_reset(&w->burn);
    w->burn_by = -1;
    w->bales_burned = bales_burned ? 1 : 0;
    set_tile_hidden(w, KTR_TILE_HAY_BALES, bales_burned);
    if (!ktr_mp_zone_loadable(zone) || ktr_world_load_zone(w, zone, zone) != 0)
        std::fprintf(stderr, "[app_state] WELCOME zone load failed (zone=%d) — staying on previous tilemap\n", zone);
    ktr_npc_arena_init(&w->npcs);
    ktr_zombie_arena_init(&w->zombies);
    ktr_item_entity_arena_init(&w->items);
    const int slot = ktr_world_add_player(w, self_id, spawn);
    if (ktr_world_player_t* p = ktr_world_player(w, slot)) {
        // Open water places a new player by its own rules; the server's spawn wins.
        if (spawn) {
            p->body.pos = *spawn;
            if (p->body.on_boat) ktr_boat_init(&p->boat, *spawn);
        }
        p->body.gender = static_cast<uint8_t>(g_active_profile_valid ? g_active_profile.gender : 0);
        std::snprintf(p->body.name.data(), p->body.name.size(), "%.*s", static_cast<int>(p->body.name.size() - 1),
                      g_player_display_name);
        if (infection_stage >= 1 && infection_stage <= 3)
            (void)ktr_infection_resume(p->body.infection.get(), static_cast<uint32_t>(infection_stage), 120.0f);
    }
    ktr_world_time_init(&w->clock);
    w->clock.day = days;
    w->clock.ticks = days * KTR_WORLD_TICKS_PER_DAY;
    w->clock_accum = 0.0f;
    ktr_app_state_begin_run_view();
}

namespace {

void copy_welcome_name() {
    g_player_display_name[0] = '\0';
    (void)ktr_net_client_welcome_name(g_net_client.get(), g_player_display_name);
}

// Everything waiting in the inbox, through the dispatcher; false once the
// game has ended on a message.
bool dispatch_all(size_t max) {
    std::array<ktr_net_msg_t, KTR_INBOX_SLOTS> msgs{};
    const size_t n = ktr_net_client_drain(g_net_client.get(), std::span(msgs).first(std::min(max, msgs.size())));
    for (size_t i = 0; i < n; ++i)
        if (ktr_mp_dispatch(msgs[i]) == KTR_MP_ENDED) return false;
    return true;
}

// The voice session's MUTE_TALKER goes out as every other message does.
int send_mute(ktr_net_client_t*, uint8_t audible, uint32_t talker) {
    return ktr_app_state_mp_send_mute(audible, talker);
}

}  // namespace

// ---- the lobby ------------------------------------------------------------------------

void ktr_app_state_tick_lobby(float dt) {
    if (!g_net_client) {
        ktr_mp_back_to_title(nullptr);
        return;
    }
    if (ktr_input_menu_key_consume(ALLEGRO_KEY_ESCAPE)) {
        ktr_app_state_mp_leave();
        ktr_mp_back_to_title(nullptr);
        return;
    }
    ktr_net_client_pump(g_net_client.get(), dt);
    const int32_t state = ktr_net_client_state(g_net_client.get());
    if (ktr_mp_gone(state)) {
        const uint8_t reason = ktr_net_client_disconnect_reason(g_net_client.get());
        char notice[96];
        std::snprintf(notice, sizeof notice, "Could not join %.24s: %s", g_lobby_target, reason_text(reason));
        std::fprintf(stderr, "[app_state] joining %s failed: reason %u (%s)\n", g_lobby_target, reason,
                     reason_text(reason));
        ktr_app_state_mp_leave();
        ktr_mp_back_to_title(notice);
        return;
    }
    if (state != KTR_NET_CONNECTED) return;  // "Connecting to ..." stays up

    const ktr_msg_welcome_t* w = ktr_net_client_welcome(g_net_client.get());
    if (!w) return;
    ktr_app_state_mp_reset_tables();
    copy_welcome_name();
    const int zone = w->zone > 9 ? 0 : w->zone;
    const ktr_vec2_t spawn{static_cast<float>(w->spawn_x), static_cast<float>(w->spawn_y)};
    ktr_mp_set_up_world(zone, &spawn, (w->flags & 1u) != 0, w->self_entity_id, w->infection_stage, w->opaque0);
    // Voice, when WELCOME offers it: to the relay beside the game server.
    ktr_voice_session_set_mute_sender(send_mute);
    (void)ktr_voice_session_start(g_net_client.get(), g_mp_host, KTR_DEFAULT_VOICE_PORT, &g_app_settings);
    std::fprintf(stderr, "[app_state] joined %s as \"%s\" (entity %u, zone %d)\n", g_lobby_target,
                 g_player_display_name, w->self_entity_id, zone);
    g_screen = KTR_SCREEN_IN_GAME;
    // What came with WELCOME (the pack first) is handled now, not dropped.
    (void)dispatch_all(KTR_MP_DRAIN_IN_GAME);
}
