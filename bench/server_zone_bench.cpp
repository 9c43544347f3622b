// One busy zone on the server: 8 players in the prison walking about, 64
// zombies and 128 NPCs around them. Measures one 50 ms tick of the server
// (the world step, the events, every client's snapshot) as a share of the
// tick, and what each client is sent: messages per tick against the budget
// of 8 (a client hitch of 200 ms must still fit its 32-message step), and
// bytes per second.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "server/srv_core.h"
#include "sim/entity_pool.h"
#include "sim/npc.h"

namespace {

constexpr int k_players = 8;

struct traffic_t {
    std::array<uint64_t, k_players + 1> bytes{};
    std::array<uint64_t, k_players + 1> messages{};
};

int count_send(void* context, uint32_t link, uint8_t, bool, std::span<const uint8_t> packet) {
    auto* t = static_cast<traffic_t*>(context);
    if (link < t->bytes.size()) {
        t->bytes[link] += packet.size();
        ++t->messages[link];
    }
    return 0;
}
void ignore_disconnect(void*, uint32_t, uint32_t, bool) {}

struct busy_zone {
    traffic_t traffic;
    ktr_srv_ptr srv;
    int64_t now = 1000;
    bool ok = false;

    busy_zone() {
        ktr_srv_config_t config{};
        config.max_players = k_players;
        config.seed = 5;
        config.rekey_interval_ms = 0;
        const std::string assets = std::string(KTR_BUILD_DIR) + "/assets";
        config.assets_dir = assets.c_str();
        const ktr_srv_io_t io{&traffic, count_send, ignore_disconnect};
        if (ktr_srv_create(&srv, &config, &io) != 0) return;
        ktr_srv_tick(srv.get(), now);
        for (int i = 1; i <= k_players; ++i) {
            const uint32_t conn = ktr_srv_on_connect(srv.get(), static_cast<uint32_t>(i));
            std::array<uint8_t, 32> keys{};
            keys.fill(static_cast<uint8_t>(i));
            std::array<uint8_t, 32> identity{};
            identity[0] = static_cast<uint8_t>(i);
            if (ktr_srv_test_place_playing(srv.get(), conn, keys, identity) != 0) return;
        }
        // Everybody out of the lobby, close together in the prison's
        // corridor, with a crowd of zombies and NPCs about them.
        ktr_world_t* w = srv->zones[KTR_ZONE_PRISON].world.get();
        ktr_vec2_t centre{};
        int n = 0;
        for (ktr_srv_session_t& s : srv->sessions) {
            if (s.state != KTR_SRV_PLAYING) continue;
            s.in_play = true;
            centre.x += s.player.pos.x;
            centre.y += s.player.pos.y;
            ++n;
        }
        centre = {centre.x / static_cast<float>(n), centre.y / static_cast<float>(n)};
        ktr_zombie_arena_init(&w->zombies);
        ktr_npc_arena_init(&w->npcs);
        for (int i = 0; i < KTR_ZOMBIE_CAPACITY; ++i) {
            const float a = static_cast<float>(i) * 0.37f;
            ktr_zombie_spawn(&w->zombies, {centre.x + 200.0f * std::cos(a), centre.y + 110.0f * std::sin(a)});
        }
        for (int i = 0; i < KTR_NPC_CAPACITY; ++i) {
            const float a = static_cast<float>(i) * 0.21f;
            if (ktr_npc_t* npc = ktr_npc_get(&w->npcs, ktr_npc_spawn(&w->npcs, 1, {centre.x + 150.0f * std::cos(a),
                                                                                centre.y + 90.0f * std::sin(a)})))
                npc->zone = KTR_ZONE_PRISON;
        }
        ok = true;
    }

    void tick() {
        now += KTR_SRV_TICK_MS;
        // The players keep talking to the server (no idle timeout) and walk about.
        for (ktr_srv_session_t& s : srv->sessions) {
            if (s.state != KTR_SRV_PLAYING) continue;
            s.last_valid_ms = now;
            ktr_srv_player_t& p = s.player;
            if (p.pending_count < KTR_SRV_PENDING_COMMANDS) {
                const int8_t mx = static_cast<int8_t>((p.entity_id * 37u + now / 700) % 2 ? 90 : -90);
                p.pending[(p.pending_head + p.pending_count) % KTR_SRV_PENDING_COMMANDS] = {
                    p.last_queued_tick + 1, mx, 0, 0, 0, 0, 0};
                ++p.pending_count;
                p.last_queued_tick += 1;
                p.has_queued = true;
            }
        }
        ktr_srv_tick(srv.get(), now);
    }
};

void BM_ServerTickBusyZone(benchmark::State& state) {
    busy_zone zone;
    if (!zone.ok) {
        state.SkipWithError("the server did not start (assets built?)");
        return;
    }
    for (int i = 0; i < 20; ++i) zone.tick();  // past the first full views
    zone.traffic = {};
    uint64_t ticks = 0;
    for (auto _ : state) {
        zone.tick();
        ++ticks;
    }
    uint64_t bytes = 0, messages = 0;
    for (int i = 1; i <= k_players; ++i) {
        bytes += zone.traffic.bytes[static_cast<size_t>(i)];
        messages += zone.traffic.messages[static_cast<size_t>(i)];
    }
    const double per_client_ticks = static_cast<double>(ticks) * k_players;
    state.counters["msgs_per_client_tick"] = static_cast<double>(messages) / per_client_ticks;
    state.counters["bytes_per_client_s"] = static_cast<double>(bytes) / per_client_ticks * 20.0;
    // Wall time over the ticks' own time, in percent.
    state.counters["tick_pct"] =
        benchmark::Counter(static_cast<double>(ticks) * 0.0005, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ServerTickBusyZone)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
