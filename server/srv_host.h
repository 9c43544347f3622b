// The server's transport: one ENet host (3 channels) in front of the core,
// and the UDP socket of the voice relay's port, whose datagrams go to the
// relay (srv_voice.h) with their source address. Time comes from an injectable clock in
// milliseconds since the host was made, which is the server's timeline.
#pragma once

#include <cstdint>
#include <memory>

#include "net/enet_host.h"
#include "net/net_clock.h"
#include "server/srv_core.h"

struct ktr_srv_host_config_t {
    const char* bind_address = nullptr;  // null: every interface
    uint16_t port = 7777;                // 0: any free port (read it back from `port`)
    int32_t voice_port = 7778;           // 0: any free port; -1: none
    ktr_clock_fn clock = nullptr;        // null: the monotonic clock
    void* clock_context = nullptr;
};

struct ktr_srv_host_t {
    ktr_srv_host_t() = default;
    ~ktr_srv_host_t();
    ktr_srv_host_t(const ktr_srv_host_t&) = delete;
    ktr_srv_host_t& operator=(const ktr_srv_host_t&) = delete;

    ktr_enet_library enet;
    ktr_enet_host_ptr host;
    ktr_srv_ptr core;
    int voice_fd = -1;
    uint16_t port = 0;        // as bound
    uint16_t voice_port = 0;  // as bound; 0 without a voice socket
    ktr_clock_fn clock = nullptr;
    void* clock_context = nullptr;
    int64_t clock_origin = 0;
    uint64_t voice_datagrams = 0;  // received on the voice socket
    int64_t last_service_us = 0;   // monotonic, when the last service began
};
using ktr_srv_host_ptr = std::unique_ptr<ktr_srv_host_t>;

// Binds the ENet host and the voice socket and makes the core. 0 or -1.
[[nodiscard]] int ktr_srv_host_create(ktr_srv_host_ptr* out, const ktr_srv_config_t* config,
                                      const ktr_srv_host_config_t* host_config);
// The server timeline now.
int64_t ktr_srv_host_now(const ktr_srv_host_t* host);
// Without blocking: ticks the core at the current time, hands it every ENet
// event, hands the relay every voice datagram and flushes what the core sent.
void ktr_srv_host_service(ktr_srv_host_t* host);
// Waits up to timeout_ms for traffic on the ENet or voice socket, or on
// extra_fd (-1: none). 1 when extra_fd is readable, else 0.
int ktr_srv_host_wait(ktr_srv_host_t* host, int timeout_ms, int extra_fd);
// BYE 7 to every session, then a short while to deliver it.
void ktr_srv_host_shutdown(ktr_srv_host_t* host);
