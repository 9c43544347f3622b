// The server's transport over ENet: see srv_host.h.
#include "server/srv_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace {

// Microseconds on CLOCK_MONOTONIC, used only for the load figures, so they measure real work even
// when an injected clock drives the server's timeline; tv_sec 3 and tv_nsec 250000 give 3000250.
int64_t monotonic_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The connection id of a peer lives in its data pointer.
uint32_t peer_conn(const ENetPeer* peer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(peer->data)); }

// A link is the peer's index in the host's peer array, as handle_event computes it with ev.peer -
// peers; null when there is no host or the index is past peerCount.
ENetPeer* peer_of(ktr_srv_host_t* h, uint32_t link) {
    if (!h->host || link >= h->host->peerCount) return nullptr;
    return &h->host->peers[link];
}

// Fails with -1 unless the peer is fully connected, so a send to a link that is connecting,
// closing or gone is refused rather than queued.
int io_send(void* context, uint32_t link, uint8_t channel, bool reliable, std::span<const uint8_t> packet) {
    ENetPeer* peer = peer_of(static_cast<ktr_srv_host_t*>(context), link);
    if (!peer || peer->state != ENET_PEER_STATE_CONNECTED) return -1;
    return ktr_enet_send(peer, channel, reliable, packet);
}

// The immediate path clears the data pointer before disconnecting, so any event still seen for
// this peer carries connection 0 and handle_event keeps it from the core. The later path keeps the
// data pointer, so the DISCONNECT event that follows the delivery of queued data still reaches
// ktr_srv_on_disconnect.
void io_disconnect(void* context, uint32_t link, uint32_t data, bool now) {
    ENetPeer* peer = peer_of(static_cast<ktr_srv_host_t*>(context), link);
    if (!peer || peer->state == ENET_PEER_STATE_DISCONNECTED) return;
    if (now) {
        peer->data = nullptr;
        enet_peer_disconnect_now(peer, data);
    } else {
        enet_peer_disconnect_later(peer, data);
    }
}

// Turns ENet events into core calls; the peer's data pointer maps a peer to its connection id, and
// 0 means the peer has no session.
void handle_event(ktr_srv_host_t* h, const ENetEvent& ev) {
    ktr_srv_t* core = h->core.get();
    switch (ev.type) {
        case ENET_EVENT_TYPE_CONNECT: {
            // Three channels or nothing: the protocol needs all of them.
            const uint32_t conn = ev.peer->channelCount >= KTR_CHANNEL_COUNT
                                      ? ktr_srv_on_connect(core, static_cast<uint32_t>(ev.peer - h->host->peers))
                                      : 0;
            // Zero means too few channels or every session slot is taken; the peer is dropped at
            // once with BYE_REFUSED as its data, and its data pointer stays null.
            if (conn == 0) {
                enet_peer_disconnect_now(ev.peer, KTR_BYE_REFUSED);
                break;
            }
            ev.peer->data = reinterpret_cast<void*>(static_cast<uintptr_t>(conn));
            break;
        }
        case ENET_EVENT_TYPE_RECEIVE: {
            ktr_enet_packet_ptr packet(ev.packet);
            const uint32_t conn = peer_conn(ev.peer);
            // A packet from a peer without a connection id is discarded here.
            if (conn != 0)
                ktr_srv_on_receive(core, conn, ev.channelID, std::span<const uint8_t>(packet->data, packet->dataLength));
            break;
        }
        case ENET_EVENT_TYPE_DISCONNECT: {
            const uint32_t conn = peer_conn(ev.peer);
            // Cleared before the core is told, so no later event on this peer slot can reach the
            // ended session.
            ev.peer->data = nullptr;
            if (conn != 0) ktr_srv_on_disconnect(core, conn);
            break;
        }
        default:
            break;
    }
}

// The socket is non-blocking, so drain_voice's recvfrom fails once the queue is empty. getsockname
// reads back the bound port, so a requested port of 0 records the port the system chose. On
// failure the descriptor is closed and voice_fd is left as it was.
int bind_voice_socket(ktr_srv_host_t* h, const char* bind_address, int32_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind_address && inet_pton(AF_INET, bind_address, &addr.sin_addr) != 1) {
        close(fd);
        return -1;
    }
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        return -1;
    }
    h->voice_fd = fd;
    h->voice_port = ntohs(addr.sin_port);
    return 0;
}

// The voice relay's side of the transport: datagrams out of the voice
// socket, and the IP of a player's game connection for the relay to compare
// voice against.
int voice_send(void* context, const sockaddr* addr, socklen_t addr_len, std::span<const uint8_t> datagram) {
    const auto* h = static_cast<const ktr_srv_host_t*>(context);
    const ssize_t n = sendto(h->voice_fd, datagram.data(), datagram.size(), 0, addr, addr_len);
    return n == static_cast<ssize_t>(datagram.size()) ? 0 : -1;
}

// Only the IPv4 host is filled in; the port stays zero, because the game link's port says nothing
// about the voice socket.
bool voice_link_address(void* context, uint32_t link, sockaddr_storage* out) {
    const ENetPeer* peer = peer_of(static_cast<ktr_srv_host_t*>(context), link);
    if (!peer) return false;
    *out = sockaddr_storage{};
    auto* in = reinterpret_cast<sockaddr_in*>(out);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = peer->address.host;  // ENet keeps it in network order
    return true;
}

// Reads at most 2048 datagrams per call and stops at the first recvfrom failure, including an
// empty queue. A datagram longer than the 1500-byte buffer is cut short by recvfrom.
void drain_voice(ktr_srv_host_t* h) {
    if (h->voice_fd < 0) return;
    const ktr_srv_voice_io_t io{h, voice_send, voice_link_address};
    std::array<uint8_t, 1500> buf{};
    // A bounded batch: a flood on the voice port must not starve the game's.
    for (int i = 0; i < 2048; ++i) {
        sockaddr_storage from{};
        socklen_t from_len = sizeof from;
        const ssize_t n = recvfrom(h->voice_fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0) break;
        ++h->voice_datagrams;
        (void)ktr_srv_voice_receive(h->core.get(), &io, std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)),
                                    reinterpret_cast<const sockaddr*>(&from), from_len);
    }
}

}  // namespace

// The core goes first, then the ENet host its io table points into, then the voice socket.
ktr_srv_host_t::~ktr_srv_host_t() {
    core.reset();
    host.reset();
    if (voice_fd >= 0) close(voice_fd);
}

// On any failure the function returns -1 and leaves *out untouched; the half-built host is freed
// with its unique_ptr. The clock origin is read before anything else, so the server's timeline
// starts near 0.
int ktr_srv_host_create(ktr_srv_host_ptr* out, const ktr_srv_config_t* config,
                        const ktr_srv_host_config_t* host_config) {
    if (!out || !config || !host_config) return -1;
    auto h = std::make_unique<ktr_srv_host_t>();
    if (!h->enet.ok()) return -1;
    h->clock = host_config->clock ? host_config->clock : ktr_monotonic_clock;
    h->clock_context = host_config->clock_context;
    h->clock_origin = h->clock(h->clock_context);

    ENetAddress address{};
    address.host = ENET_HOST_ANY;
    address.port = host_config->port;
    if (host_config->bind_address && enet_address_set_host_ip(&address, host_config->bind_address) != 0) {
        std::fprintf(stderr, "[server] not an address: %s\n", host_config->bind_address);
        return -1;
    }
    h->host.reset(enet_host_create(&address, KTR_SRV_MAX_CONNECTIONS, KTR_CHANNEL_COUNT, 0, 0));
    if (!h->host) {
        std::fprintf(stderr, "[server] cannot listen on UDP port %u\n", host_config->port);
        return -1;
    }
    ENetAddress bound{};
    // The port is read back from the socket, so a requested port of 0 reports the real one.
    h->port = enet_socket_get_address(h->host->socket, &bound) == 0 ? bound.port : host_config->port;
    if (host_config->voice_port >= 0 && bind_voice_socket(h.get(), host_config->bind_address, host_config->voice_port) != 0) {
        std::fprintf(stderr, "[server] cannot bind the voice port %d\n", host_config->voice_port);
        return -1;
    }
    const ktr_srv_io_t io{h.get(), io_send, io_disconnect};
    if (ktr_srv_create(&h->core, config, &io) != 0) return -1;
    // One tick before any event arrives sets the core's clock to the start of the timeline.
    ktr_srv_tick(h->core.get(), ktr_srv_host_now(h.get()));
    *out = std::move(h);
    return 0;
}

// Milliseconds on the configured clock since the host was created.
int64_t ktr_srv_host_now(const ktr_srv_host_t* h) { return h->clock(h->clock_context) - h->clock_origin; }

// The order within one call is the tick, then ENet events, then voice, then a flush, so whatever
// they queue leaves in the same call. The gap is measured between the starts of consecutive calls
// and is skipped on the first call. A run is timed only when at least one tick ran; more than
// 50000 µs counts as over budget.
void ktr_srv_host_service(ktr_srv_host_t* h) {
    if (!h || !h->host) return;
    // The tick's work is timed on the monotonic clock, whatever clock drives
    // the server's timeline.
    ktr_srv_load_t& load = h->core->load;
    const int64_t started_us = monotonic_us();
    if (h->last_service_us != 0) load.worst_gap_us = std::max(load.worst_gap_us, started_us - h->last_service_us);
    h->last_service_us = started_us;
    const uint32_t ticks_before = h->core->tick;
    ktr_srv_tick(h->core.get(), ktr_srv_host_now(h));
    if (h->core->tick != ticks_before) {
        const int64_t took = monotonic_us() - started_us;
        ++load.timed;
        load.total_us += took;
        load.worst_us = std::max(load.worst_us, took);
        if (took > KTR_SRV_TICK_MS * 1000) ++load.over_budget;
    }
    ENetEvent ev{};
    while (enet_host_service(h->host.get(), &ev, 0) > 0) handle_event(h, ev);
    drain_voice(h);
    enet_host_flush(h->host.get());
}

// Returns 1 only when the extra descriptor is readable, hung up or in error. It returns 0 on a
// timeout, on a poll error, or when only game or voice traffic woke it. The extra descriptor's
// index is 1 or 2, depending on whether a voice socket exists.
int ktr_srv_host_wait(ktr_srv_host_t* h, int timeout_ms, int extra_fd) {
    std::array<pollfd, 3> fds{};
    nfds_t n = 0;
    fds[n++] = {h->host->socket, POLLIN, 0};
    if (h->voice_fd >= 0) fds[n++] = {h->voice_fd, POLLIN, 0};
    const nfds_t extra = n;
    if (extra_fd >= 0) fds[n++] = {extra_fd, POLLIN, 0};
    if (poll(fds.data(), n, timeout_ms) <= 0) return 0;
    return extra_fd >= 0 && (fds[extra].revents & (POLLIN | POLLHUP | POLLERR)) ? 1 : 0;
}

// After BYE 7 is queued for every session, the host is serviced in 20 ms waits for up to 500 ms.
// The loop stops early once every peer is disconnected.
void ktr_srv_host_shutdown(ktr_srv_host_t* h) {
    if (!h || !h->core) return;
    ktr_srv_shutdown(h->core.get());
    enet_host_flush(h->host.get());
    // Give the BYEs a moment to be delivered and the links to close.
    const int64_t until = ktr_monotonic_ms() + 500;
    while (ktr_monotonic_ms() < until) {
        ENetEvent ev{};
        if (enet_host_service(h->host.get(), &ev, 20) > 0) handle_event(h, ev);
        bool open = false;
        for (size_t i = 0; i < h->host->peerCount; ++i)
            open = open || h->host->peers[i].state != ENET_PEER_STATE_DISCONNECTED;
        if (!open) break;
    }
}
