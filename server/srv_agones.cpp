/*
 * Reports this server's state to a local fleet-manager SDK server from a worker thread, so HTTP
 * calls never stall the game loop. The main thread only records what it wants (ready, the player
 * count, a heartbeat per tick, shutdown) under `mutex` and signals `wake`. The worker wakes when
 * something is due, makes the libcurl requests outside the lock, then stores the results in
 * `status` for `ktr_srv_agones_status` to read. After a failed request, Ready and label calls wait
 * out a pause that doubles from 250 ms to 2 s, while health keeps its own schedule. Destroying the
 * object asks the worker to stop; the worker sends one Shutdown, and then libcurl is cleaned up.
 */
#include "server/srv_agones.h"

#include <pthread.h>
#include <signal.h>

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace {

using steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One request may take this long in all; a sidecar on the same pod answers
// in a few milliseconds, so this only bounds a stuck one.
constexpr long k_connect_timeout_ms = 500;
constexpr long k_request_timeout_ms = 1500;
// Pauses between attempts while the SDK server does not answer.
constexpr int64_t k_first_pause_ms = 250;
// The pauses between failed attempts run 250, 500, 1000, 2000, 2000 ms, and go back to 250 after
// an answer.
constexpr int64_t k_longest_pause_ms = 2000;

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Returning the full size tells libcurl the body was consumed, so the answer is read and dropped.
size_t discard_body(char* /*data*/, size_t size, size_t count, void* /*context*/) { return size * count; }

// An unset variable is not an error and keeps `*out`. A value that is not a whole number in [lo,
// hi] prints a message and returns false.
bool parse_env_number(const char* name, int64_t lo, int64_t hi, int64_t* out) {
    const char* text = std::getenv(name);
    if (!text) return true;  // not set: keep the default
    const std::string_view v = text;
    int64_t n = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (v.empty() || ec != std::errc() || end != v.data() + v.size() || n < lo || n > hi) {
        std::fprintf(stderr, "[agones] %s must be a whole number %lld..%lld, not '%s'\n", name,
                     static_cast<long long>(lo), static_cast<long long>(hi), text);
        return false;
    }
    *out = n;
    return true;
}

// The worker's side: its curl handle and the state of the conversation.
struct conversation_t {
    ktr_srv_agones_t* agones = nullptr;
    std::unique_ptr<CURL, CurlDeleter> curl;
    std::unique_ptr<curl_slist, HeaderListDeleter> headers;
    std::string base_url;
    bool answering = false;      // the last request got an answer
    bool said_waiting = false;   // the "not answering" line was printed since the last answer
    uint32_t failures = 0;
    int64_t pause_ms = k_first_pause_ms;
    steady::time_point quiet_until{};  // no Ready or label before this, after a failure
};

// One request; true when the SDK server answered 200.
bool request(conversation_t* c, const char* method, const char* path, const std::string& body) {
    CURL* h = c->curl.get();
    const std::string url = c->base_url + path;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
    // The body is set for every method, so the PUT to the label path carries its JSON too; `body`
    // outlives `curl_easy_perform`.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    // `status` stays 0 when no response arrived, which also counts as a failure.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    const bool ok = rc == CURLE_OK && status == 200;
    if (ok) {
        if (!c->answering && c->said_waiting)
            std::fprintf(stderr, "[agones] the SDK server answers on port %u\n", c->agones->config.port);
        c->answering = true;
        c->said_waiting = false;
        c->pause_ms = k_first_pause_ms;
    } else {
        if (!c->said_waiting) {
            if (rc != CURLE_OK)
                std::fprintf(stderr, "[agones] %s %s: %s; retrying\n", method, path, curl_easy_strerror(rc));
            else
                std::fprintf(stderr, "[agones] %s %s: HTTP %ld; retrying\n", method, path, status);
            c->said_waiting = true;
        }
        c->answering = false;
        ++c->failures;
        c->quiet_until = steady::now() + milliseconds(c->pause_ms);
        c->pause_ms = std::min(c->pause_ms * 2, k_longest_pause_ms);
    }
    std::fflush(stderr);
    return ok;
}

// Builds one curl handle, then loops: wait under the lock until something is due, take a snapshot,
// make the calls unlocked, and publish the results under the lock.
void run_worker(ktr_srv_agones_t* a) {
    conversation_t c;
    c.agones = a;
    c.curl.reset(curl_easy_init());
    if (!c.curl) {
        std::fprintf(stderr, "[agones] curl_easy_init failed; no fleet calls\n");
        return;
    }
    // The header list is owned by the conversation, so it outlives every request made with it.
    c.headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
    c.base_url = "http://127.0.0.1:" + std::to_string(a->config.port);
    CURL* h = c.curl.get();
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, c.headers.get());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, k_connect_timeout_ms);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, k_request_timeout_ms);
    // libcurl must not use signals for its timeouts in a worker thread.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");  // the sidecar is local, whatever the pod's proxy
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard_body);

    const milliseconds health_every(a->config.health_ms);
    steady::time_point next_health = steady::now() + health_every;
    uint64_t beats_at_health = 0;
    for (;;) {
        bool shutdown = false, ready_due = false, label_due = false, health_due = false;
        int players = 0;
        uint64_t beats = 0;
        {
            std::unique_lock lock(a->mutex);
            // Evaluated under the lock. Ready is due while it is wanted and not yet confirmed. The
            // label is due only after Ready, when the count differs from the last one sent. Both
            // wait for `quiet_until`, but health does not.
            auto due = [&] {
                const auto now = steady::now();
                const bool may_call = now >= c.quiet_until;
                ready_due = a->want_ready && !a->status.ready && may_call;
                label_due = a->status.ready && a->want_players != a->status.players_sent && may_call;
                health_due = now >= next_health;
                return a->want_shutdown || ready_due || label_due || health_due;
            };
            // Sleeps until the next health time or the end of a quiet period. A notify or a
            // spurious wake just re-checks `due`.
            while (!due()) {
                auto until = next_health;
                if (c.quiet_until > steady::now()) until = std::min(until, c.quiet_until);
                a->wake.wait_until(lock, until);
            }
            shutdown = a->want_shutdown;
            players = a->want_players;
            beats = a->beats;
        }
        if (shutdown) break;
        bool ready_now = false, label_now = false, health_now = false;
        if (ready_due) ready_now = request(&c, "POST", "/ready", "{}");
        // A successful Ready sends the label in the same pass, so the count is published at once.
        if (label_due || ready_now) {
            const std::string body = std::string("{\"key\":\"") + KTR_SRV_AGONES_PLAYERS_LABEL + "\",\"value\":\"" +
                                     std::to_string(players) + "\"}";
            label_now = request(&c, "PUT", "/metadata/label", body);
        }
        if (health_due) {
            // Health only while the main loop is alive: a stuck tick stops
            // them and the fleet manager sees the server unhealthy.
            if (beats != beats_at_health) health_now = request(&c, "POST", "/health", "{}");
            beats_at_health = beats;
            next_health += health_every;
            // A worker that fell behind, for example after a slow request, restarts the schedule
            // from now instead of sending a burst to catch up.
            if (next_health < steady::now()) next_health = steady::now() + health_every;
        }
        std::lock_guard lock(a->mutex);
        if (ready_now) {
            a->status.ready = true;
            std::fprintf(stderr, "[agones] ready (SDK server on port %u)\n", a->config.port);
            std::fflush(stderr);
        }
        if (label_now) a->status.players_sent = players;
        if (health_now) ++a->status.health_sent;
        a->status.failures = c.failures;
    }
    // The server is leaving: one Shutdown, without the pause of a retry.
    if (request(&c, "POST", "/shutdown", "{}")) {
        std::fprintf(stderr, "[agones] shutdown sent\n");
        std::fflush(stderr);
    }
}

}  // namespace

// Does nothing when no worker was started. Otherwise it sets the flag, wakes the worker, waits for
// its Shutdown, and only then calls `curl_global_cleanup`, which pairs with the init in
// `ktr_srv_agones_start`.
ktr_srv_agones_t::~ktr_srv_agones_t() {
    if (!worker.joinable()) return;
    {
        std::lock_guard lock(mutex);
        want_shutdown = true;
    }
    wake.notify_one();
    worker.join();
    curl_global_cleanup();
}

// Returns 0 when the port variable is unset, -1 for a bad value, and 1 with a config filled in.
// The health interval is read in seconds (1..60) and stored in milliseconds.
int ktr_srv_agones_config_from_env(ktr_srv_agones_config_t* out) {
    if (!out) return -1;
    *out = ktr_srv_agones_config_t{};
    if (!std::getenv(KTR_SRV_AGONES_PORT_ENV)) return 0;
    int64_t port = 0, health_s = KTR_SRV_AGONES_DEFAULT_HEALTH_MS / 1000;
    if (!parse_env_number(KTR_SRV_AGONES_PORT_ENV, 1, 65535, &port) ||
        !parse_env_number(KTR_SRV_AGONES_HEALTH_ENV, 1, 60, &health_s))
        return -1;
    out->port = static_cast<uint16_t>(port);
    out->health_ms = health_s * 1000;
    return 1;
}

int ktr_srv_agones_start(ktr_srv_agones_ptr* out, const ktr_srv_agones_config_t* config) {
    if (!out || !config || config->port == 0 || config->health_ms < 1) return -1;
    // The one global set-up of libcurl, on the main thread before the worker.
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        std::fprintf(stderr, "[agones] curl_global_init failed\n");
        return -1;
    }
    auto a = std::make_unique<ktr_srv_agones_t>();
    a->config = *config;
    // The worker takes no signals: SIGTERM and SIGINT stay the main loop's.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    a->worker = std::thread(run_worker, a.get());
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    *out = std::move(a);
    std::fprintf(stderr, "[agones] SDK server expected on 127.0.0.1:%u, health every %lld ms\n", config->port,
                 static_cast<long long>(config->health_ms));
    std::fflush(stderr);
    return 0;
}

// 0 (not configured) and -1 (bad environment) are passed back without starting anything.
int ktr_srv_agones_start_from_env(ktr_srv_agones_ptr* out) {
    ktr_srv_agones_config_t config;
    const int found = ktr_srv_agones_config_from_env(&config);
    if (found <= 0) return found;
    return ktr_srv_agones_start(out, &config);
}

void ktr_srv_agones_ready(ktr_srv_agones_t* agones) {
    if (!agones) return;
    {
        std::lock_guard lock(agones->mutex);
        agones->want_ready = true;
    }
    agones->wake.notify_one();
}

// Every call is one heartbeat for the health check. The worker is only woken when the player count
// changes, because health runs on its own timer.
void ktr_srv_agones_tick(ktr_srv_agones_t* agones, int players) {
    if (!agones) return;
    bool changed = false;
    {
        std::lock_guard lock(agones->mutex);
        ++agones->beats;
        changed = agones->want_players != players;
        agones->want_players = players;
    }
    if (changed) agones->wake.notify_one();
}

// Returns a copy taken under the lock, or an empty status for a null object.
ktr_srv_agones_status_t ktr_srv_agones_status(ktr_srv_agones_t* agones) {
    if (!agones) return {};
    std::lock_guard lock(agones->mutex);
    return agones->status;
}
