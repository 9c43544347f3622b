// Open water and the results screen: the connection kept alive and watched
// while the client plays the sea on its own; the rescue report and its
// answer.
#include <algorithm>
#include <array>
#include <cstdio>

#include "app/app_state.h"
#include "app/solo_run.h"
#include "mp/mp_dispatch.h"
#include "mp/mp_internal.h"
#include "mp/mp_session.h"
#include "sim/move.h"

float s_outro_heartbeat_s = 0.0f;
float s_sea_heartbeat_s = 0.0f;

namespace {

// Checks that end a quiet screen's session: a lost connection, or KICKED
// among the messages (which are handled; world state the screen does not
// show is dropped). Returns the cause, or 0 while the session goes on.
int watch_quiet_session() {
    if (ktr_mp_gone(ktr_net_client_state(g_net_client.get()))) return KTR_MP_END_DISCONNECTED;
    std::array<ktr_net_msg_t, KTR_MP_DRAIN_QUIET> msgs{};
    const size_t n = ktr_net_client_drain(g_net_client.get(), msgs);
    for (size_t i = 0; i < n; ++i) {
        const ktr_net_msg_t& m = msgs[i];
        if (g_screen == KTR_SCREEN_OUTRO)
            std::fprintf(stderr, "[mp.rescue] tick_outro: inbox[%zu] type=0x%02x len=%zu\n", i, m.type,
                         m.payload.size());
        switch (m.type) {
            case KTR_MSG_SNAPSHOT:
            case KTR_MSG_EVENT: break;  // the world this screen does not show
            case KTR_MSG_RUN_COMPLETE: (void)ktr_mp_apply_run_complete(m.payload); break;
            case KTR_MSG_KICKED:
                (void)ktr_mp_dispatch(m);  // logs the reason
                return KTR_MP_END_KICKED;
            default: (void)ktr_mp_dispatch(m); break;
        }
    }
    return 0;
}

}  // namespace

// ---- open water and the results screen ------------------------------------------------

void ktr_app_state_tick_open_water_mp(float dt) {
    if (!g_net_client) return;
    ktr_net_client_pump(g_net_client.get(), dt);
    const int cause = watch_quiet_session();
    if (cause != 0) {
        ktr_app_state_mp_end_game(cause);
        return;
    }
    ktr_world_player_t* p = ktr_mp_me();
    const uint16_t aim = p ? static_cast<uint16_t>(static_cast<int32_t>(ktr_facing_to_radians(p->body.facing) *
                                                                          kAimScale))
                           : 0;
    ktr_mp_send_keepalive(&s_sea_heartbeat_s, dt, aim);
    if (p) ktr_mp_tick_shove_off(p, dt);
    // Open water is the client's own: the boat, the ship, boarding and the
    // flares run in the local world; the rescue reports itself.
    ktr_app_state_tick_in_game(dt);
}

void ktr_app_state_tick_outro_mp(float dt) {
    if (!g_net_client) return;
    ktr_net_client_pump(g_net_client.get(), dt);
    ktr_mp_send_keepalive(&s_outro_heartbeat_s, dt, 0);
    const size_t pending = ktr_net_client_pending(g_net_client.get());
    if (pending > 0)
        std::fprintf(stderr, "[mp.rescue] tick_outro: drained %zu inbox msgs (net_state=%d, waiting=%d)\n",
                     std::min(pending, KTR_MP_DRAIN_QUIET), ktr_net_client_state(g_net_client.get()),
                     g_mp_results_valid ? 0 : 1);
    const int cause = watch_quiet_session();
    if (cause != 0) ktr_app_state_mp_end_game(cause);
}

void ktr_app_state_mp_report_rescue() {
    if (!g_net_client) {
        std::fprintf(stderr, "[mp.rescue] signal_victory: g_net_client is NULL — RESCUE_REPORT not sent\n");
        return;
    }
    g_mp_results_valid = 0;
    s_outro_heartbeat_s = 0.0f;
    const int rc = ktr_app_state_mp_send(KTR_MSG_RESCUE_REPORT, {});
    std::fprintf(stderr, "[mp.rescue] signal_victory: sent RESCUE_REPORT rc=%d net_state=%d\n", rc,
                 ktr_net_client_state(g_net_client.get()));
}
