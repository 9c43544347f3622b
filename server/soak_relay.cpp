// kestrune-soak-relay: a small lossy UDP relay for load and fault runs. It
// listens on one port and forwards each client's datagrams to the server
// through a socket of that client's own (so the server sees one address per
// client), and the server's answers back. A set share of the datagrams in
// each direction is dropped, another is sent twice, another is held back
// (delayed, which also reorders them against those sent after). At the end
// (SIGTERM, SIGINT or --duration), and on SIGUSR1, it prints its counts on
// standard output.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <queue>
#include <string>
#include <string_view>
#include <vector>

#include "net/net_clock.h"
#include "sim/rng.h"

namespace {

// Every option except --help takes a value, and both --listen and --server are required.
const char k_usage[] =
    "usage: kestrune-soak-relay --listen P --server P [options]\n"
    "  --listen P       UDP port the clients send to (0: a free one, printed on the first line)\n"
    "  --server P       UDP port of the server on 127.0.0.1\n"
    "  --loss PCT       share of datagrams dropped, in percent (default 5)\n"
    "  --dup PCT        share sent twice (default: half the loss)\n"
    "  --delay PCT      share held back (default: the loss)\n"
    "  --max-delay MS   longest hold (default 120)\n"
    "  --seed N         seed of the dice (default 1)\n"
    "  --duration S     stop after S seconds (default: run until signalled)\n";

// Capacity for client addresses. When every slot is taken, datagrams from new addresses are
// dropped without being counted.
constexpr int k_max_clients = 256;
// The receive buffer. A longer UDP datagram is cut to this size by recvfrom.
constexpr size_t k_max_datagram = 2048;
// Idle slots are only reclaimed while `client_for` scans, never on a timer.
constexpr int64_t k_client_idle_ms = 120000;  // a client address forgotten after this long

// Set by signal handlers and polled by the loop. `s_report` is cleared after each report.
volatile sig_atomic_t s_stop = 0;
volatile sig_atomic_t s_report = 0;
void on_stop(int) { s_stop = 1; }
void on_report(int) { s_report = 1; }

struct client_t {
    sockaddr_in addr{};  // the client as the relay sees it
    int upstream = -1;   // its own socket towards the server
    int64_t last_ms = 0;
};

// A datagram waiting for its release time. `order` breaks ties, so with `std::greater` the top of
// the queue is the earliest due, and equal times come out in arrival order.
struct held_t {
    int64_t due_ms;
    uint64_t order;
    int fd;
    sockaddr_in to;
    std::vector<uint8_t> bytes;
    bool operator>(const held_t& o) const { return due_ms != o.due_ms ? due_ms > o.due_ms : order > o.order; }
};

// `bytes` counts everything received, including what was dropped. `delivered_bytes` counts
// successful sends, so duplicates count twice. `print_counts` does not print it.
struct direction_t {
    uint64_t datagrams = 0, bytes = 0, dropped = 0, duplicated = 0, delayed = 0, delivered_bytes = 0;
};

struct relay_t {
    // A negative `dup` or `delay` means it was not given; `main` then derives it from `loss`.
    double loss = 5, dup = -1, delay = -1;
    int max_delay_ms = 120;
    ktr_rng_t rng{};
    int listen_fd = -1;
    sockaddr_in server{};
    std::array<client_t, k_max_clients> clients{};
    std::priority_queue<held_t, std::vector<held_t>, std::greater<>> held;
    uint64_t order = 0;
    direction_t up, down;  // client to server, server to client
    uint64_t clients_seen = 0;
};

// True only when all of `v` parses as a `T`; range checks are left to the caller.
template <typename T>
bool parse(std::string_view v, T* out) {
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), *out);
    return !v.empty() && ec == std::errc() && end == v.data() + v.size();
}

// True when the unit draw scaled to 100 falls below `percent`, so the share is given in percent.
bool roll(relay_t* r, double percent) { return ktr_rng_next_unit(&r->rng) * 100.0f < percent; }

// A failed send is ignored and is not counted as delivered.
void send_now(direction_t* d, int fd, const sockaddr_in& to, const uint8_t* data, size_t len) {
    if (sendto(fd, data, len, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0) d->delivered_bytes += len;
}

// One datagram through the dice: lost, held back, and maybe twice.
void pass(relay_t* r, direction_t* d, int fd, const sockaddr_in& to, const uint8_t* data, size_t len) {
    ++d->datagrams;
    d->bytes += len;
    if (roll(r, r->loss)) {
        ++d->dropped;
        return;
    }
    const int copies = roll(r, r->dup) ? 2 : 1;
    if (copies == 2) ++d->duplicated;
    for (int c = 0; c < copies; ++c) {
        if (roll(r, r->delay)) {
            ++d->delayed;
            const int64_t wait = 1 + static_cast<int64_t>(ktr_rng_next_u32(&r->rng) % static_cast<uint32_t>(r->max_delay_ms));
            // The bytes are copied because `buf` in `main` is reused for the next receive.
            r->held.push(held_t{ktr_monotonic_ms() + wait, r->order++, fd, to, std::vector<uint8_t>(data, data + len)});
        } else {
            send_now(d, fd, to, data, len);
        }
    }
}

// Looks up the slot for this sender address or opens a new one. A match returns early, so the idle
// sweep only covers the slots before it. The first free slot, including one just reclaimed, gets a
// new socket on loopback with no port given, so the system picks a port and the server sees a
// separate address for each client. Returns nullptr when the table is full or the socket cannot be
// made.
client_t* client_for(relay_t* r, const sockaddr_in& from, int64_t now) {
    client_t* free_slot = nullptr;
    for (client_t& c : r->clients) {
        if (c.upstream >= 0 && c.addr.sin_port == from.sin_port && c.addr.sin_addr.s_addr == from.sin_addr.s_addr) {
            c.last_ms = now;
            return &c;
        }
        if (c.upstream >= 0 && now - c.last_ms > k_client_idle_ms) {
            close(c.upstream);
            c = client_t{};
        }
        if (c.upstream < 0 && !free_slot) free_slot = &c;
    }
    if (!free_slot) return nullptr;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        close(fd);
        return nullptr;
    }
    *free_slot = client_t{from, fd, now};
    ++r->clients_seen;
    return free_slot;
}

// The rate is received bytes per second, and 0 when no time has passed.
void print_counts(const relay_t& r, double seconds) {
    auto line = [&](const char* name, const direction_t& d) {
        std::printf("relay %s: %llu datagrams, %llu bytes (%.0f bytes/s), %llu dropped, %llu duplicated, %llu delayed\n",
                    name, static_cast<unsigned long long>(d.datagrams), static_cast<unsigned long long>(d.bytes),
                    seconds > 0 ? static_cast<double>(d.bytes) / seconds : 0.0, static_cast<unsigned long long>(d.dropped),
                    static_cast<unsigned long long>(d.duplicated), static_cast<unsigned long long>(d.delayed));
    };
    std::printf("relay: %.1f s, %llu client addresses\n", seconds, static_cast<unsigned long long>(r.clients_seen));
    line("up", r.up);
    line("down", r.down);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    relay_t r;
    int listen_port = -1, server_port = -1;
    uint64_t seed = 1;
    double duration_s = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help") {
            std::fputs(k_usage, stdout);
            return 0;
        }
        // Every option but --help consumes the following argument as its value.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "[relay] %s needs a value\n%s", argv[i], k_usage);
            return 2;
        }
        const std::string_view v = argv[++i];
        bool ok = true;
        if (arg == "--listen") ok = parse(v, &listen_port) && listen_port >= 0 && listen_port < 65536;
        else if (arg == "--server") ok = parse(v, &server_port) && server_port > 0 && server_port < 65536;
        else if (arg == "--loss") ok = parse(v, &r.loss) && r.loss >= 0 && r.loss <= 100;
        else if (arg == "--dup") ok = parse(v, &r.dup) && r.dup >= 0 && r.dup <= 100;
        else if (arg == "--delay") ok = parse(v, &r.delay) && r.delay >= 0 && r.delay <= 100;
        else if (arg == "--max-delay") ok = parse(v, &r.max_delay_ms) && r.max_delay_ms > 0;
        else if (arg == "--seed") ok = parse(v, &seed);
        else if (arg == "--duration") ok = parse(v, &duration_s) && duration_s > 0;
        else ok = false;
        if (!ok) {
            std::fprintf(stderr, "[relay] bad option: %s %.*s\n%s", argv[i - 1], static_cast<int>(v.size()), v.data(), k_usage);
            return 2;
        }
    }
    if (listen_port < 0 || server_port < 0) {
        std::fputs(k_usage, stderr);
        return 2;
    }
    // With the default loss of 5, duplicates become 2.5 and delays 5 percent.
    if (r.dup < 0) r.dup = r.loss / 2;
    if (r.delay < 0) r.delay = r.loss;
    ktr_rng_seed(&r.rng, seed);

    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // The same `sigaction` struct is reused with a new handler for SIGUSR1.
    sa.sa_handler = on_report;
    sigaction(SIGUSR1, &sa, nullptr);

    r.listen_fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<uint16_t>(listen_port));
    socklen_t at_len = sizeof at;
    // getsockname reads back the real port when 0 was asked for; it is printed on the first line.
    if (r.listen_fd < 0 || bind(r.listen_fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
        getsockname(r.listen_fd, reinterpret_cast<sockaddr*>(&at), &at_len) != 0) {
        std::fprintf(stderr, "[relay] cannot listen on port %d: %s\n", listen_port, std::strerror(errno));
        return 1;
    }
    r.server.sin_family = AF_INET;
    r.server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    r.server.sin_port = htons(static_cast<uint16_t>(server_port));
    std::printf("relay listening on %u, server %d, loss %.1f%%, duplicates %.1f%%, delays %.1f%% up to %d ms\n",
                ntohs(at.sin_port), server_port, r.loss, r.dup, r.delay, r.max_delay_ms);
    std::fflush(stdout);

    const int64_t start = ktr_monotonic_ms();
    std::array<uint8_t, k_max_datagram> buf{};
    std::vector<pollfd> fds;
    std::vector<client_t*> owners;
    // A duration of 0 means the relay runs until a signal.
    while (s_stop == 0 && (duration_s == 0 || ktr_monotonic_ms() - start < static_cast<int64_t>(duration_s * 1000))) {
        fds.clear();
        owners.clear();
        // The poll set is rebuilt every pass. `owners[i]` matches `fds[i]`, and nullptr marks the
        // listening socket.
        fds.push_back({r.listen_fd, POLLIN, 0});
        owners.push_back(nullptr);
        for (client_t& c : r.clients)
            if (c.upstream >= 0) {
                fds.push_back({c.upstream, POLLIN, 0});
                owners.push_back(&c);
            }
        int timeout = 50;
        // Waits at most 50 ms, and less when a held datagram falls due sooner. Due in 12 ms gives
        // 12; already overdue gives 0.
        if (!r.held.empty()) timeout = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(50, r.held.top().due_ms - ktr_monotonic_ms())));
        (void)poll(fds.data(), fds.size(), timeout);
        const int64_t now = ktr_monotonic_ms();
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            // Drains up to 256 datagrams per socket per pass; the non-blocking receive returns -1
            // once the socket is empty.
            for (int batch = 0; batch < 256; ++batch) {
                sockaddr_in from{};
                socklen_t from_len = sizeof from;
                const ssize_t n = recvfrom(fds[i].fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
                if (n < 0) break;
                // A datagram from a client goes through the client's own upstream socket to the
                // server, counted as "up".
                if (!owners[i]) {
                    client_t* c = client_for(&r, from, now);
                    if (c) pass(&r, &r.up, c->upstream, r.server, buf.data(), static_cast<size_t>(n));
                } else {
                    // A reply on a client's upstream socket refreshes that client and goes back
                    // through the listening socket to the client's address, counted as "down".
                    owners[i]->last_ms = now;
                    pass(&r, &r.down, r.listen_fd, owners[i]->addr, buf.data(), static_cast<size_t>(n));
                }
            }
        }
        if (s_report != 0) {
            s_report = 0;
            print_counts(r, static_cast<double>(now - start) / 1000.0);
        }
        // Releases every held datagram now due. Its direction is recovered from its socket: the
        // listening socket means "down".
        while (!r.held.empty() && r.held.top().due_ms <= now) {
            const held_t& h = r.held.top();
            send_now(h.fd == r.listen_fd ? &r.down : &r.up, h.fd, h.to, h.bytes.data(), h.bytes.size());
            r.held.pop();
        }
    }
    print_counts(r, static_cast<double>(ktr_monotonic_ms() - start) / 1000.0);
    for (client_t& c : r.clients)
        if (c.upstream >= 0) close(c.upstream);
    close(r.listen_fd);
    return 0;
}
