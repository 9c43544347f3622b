// The server under a fleet manager: when AGONES_SDK_HTTP_PORT is set, the
// server speaks the Agones SDK's REST API on 127.0.0.1 at that port with
// libcurl. Ready once the game's port is bound, Health every few seconds
// while the main loop keeps ticking, the player count as the GameServer
// label "players" whenever it changes, Shutdown when the server quits.
//
// Every request is made by one worker thread; the main loop only stores
// what it wants under a mutex and never waits for the network. While the
// SDK server (a sidecar that may start after us) does not answer, the
// worker retries Ready with a growing pause (0.25 s to 2 s) and keeps
// trying Health; the game plays on meanwhile.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

inline constexpr char KTR_SRV_AGONES_PORT_ENV[] = "AGONES_SDK_HTTP_PORT";
// Seconds between two Health calls (1..60, default 2): well inside the
// default health check of a GameServer (5 s, three failures).
inline constexpr char KTR_SRV_AGONES_HEALTH_ENV[] = "KTR_AGONES_HEALTH_SECONDS";
inline constexpr int64_t KTR_SRV_AGONES_DEFAULT_HEALTH_MS = 2000;
inline constexpr char KTR_SRV_AGONES_PLAYERS_LABEL[] = "players";

struct ktr_srv_agones_config_t {
    uint16_t port = 0;  // of the SDK server on 127.0.0.1
    int64_t health_ms = KTR_SRV_AGONES_DEFAULT_HEALTH_MS;
};

// What the worker has achieved, for tests and the log.
struct ktr_srv_agones_status_t {
    bool ready = false;         // the SDK server took Ready
    uint32_t health_sent = 0;   // Health calls it took
    int players_sent = -1;      // the last label value it took (-1: none yet)
    uint32_t failures = 0;      // requests that failed or were refused
};
struct ktr_srv_agones_t {
    ktr_srv_agones_t() = default;
    // Asks for Shutdown, waits for it (at most about 3 s) and joins the worker.
    ~ktr_srv_agones_t();
    ktr_srv_agones_t(const ktr_srv_agones_t&) = delete;
    ktr_srv_agones_t& operator=(const ktr_srv_agones_t&) = delete;

    ktr_srv_agones_config_t config;
    std::mutex mutex;
    std::condition_variable wake;
    // What the main loop wants (written by it under the mutex).
    bool want_ready = false;
    bool want_shutdown = false;
    int want_players = 0;
    uint64_t beats = 0;
    // What the worker achieved (written by it under the mutex).
    ktr_srv_agones_status_t status;
    std::thread worker;
};
using ktr_srv_agones_ptr = std::unique_ptr<ktr_srv_agones_t>;


// Reads the two environment variables. 1 with `out` filled when the port is
// set, 0 when it is not (no fleet), -1 after a one-line message when a value
// is not a number in range.
int ktr_srv_agones_config_from_env(ktr_srv_agones_config_t* out);
// Starts the worker. 0 or -1.
[[nodiscard]] int ktr_srv_agones_start(ktr_srv_agones_ptr* out, const ktr_srv_agones_config_t* config);
// The environment's configuration, started: `out` stays empty without the
// port. 0, or -1 for a bad value or a worker that did not start.
[[nodiscard]] int ktr_srv_agones_start_from_env(ktr_srv_agones_ptr* out);

// The calls below do nothing on a null handle, so the main loop needs no
// test of its own. None of them waits for the network.
//
// The game's port is bound: Ready goes out (again and again until it is taken).
void ktr_srv_agones_ready(ktr_srv_agones_t* agones);
// Once per pass of the main loop: the loop is alive (Health goes out only
// while these keep coming) and this many players play.
void ktr_srv_agones_tick(ktr_srv_agones_t* agones, int players);

ktr_srv_agones_status_t ktr_srv_agones_status(ktr_srv_agones_t* agones);
