// ENet for the network client and the server: a counted start-up of the
// library (a client and a server may share one process, as in the tests),
// owners that destroy hosts and packets, and sending one framed packet.
#pragma once

#include <enet/enet.h>

#include <cstdint>
#include <memory>
#include <span>

struct ktr_enet_host_free {
    void operator()(ENetHost* host) const;
};
using ktr_enet_host_ptr = std::unique_ptr<ENetHost, ktr_enet_host_free>;

struct ktr_enet_packet_free {
    void operator()(ENetPacket* packet) const;
};
using ktr_enet_packet_ptr = std::unique_ptr<ENetPacket, ktr_enet_packet_free>;

// enet_initialize for the first user, enet_deinitialize after the last. 0 or -1.
[[nodiscard]] int ktr_enet_acquire();
void ktr_enet_release();

// One reference to the library for the lifetime of its owner.
class ktr_enet_library {
public:
    ktr_enet_library() : ok_(ktr_enet_acquire() == 0) {}
    ~ktr_enet_library() {
        if (ok_) ktr_enet_release();
    }
    ktr_enet_library(const ktr_enet_library&) = delete;
    ktr_enet_library& operator=(const ktr_enet_library&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_;
};

// The bytes as one ENet packet on `channel`, reliable or not. 0 or -1 (the
// packet is freed when ENet refuses it).
[[nodiscard]] int ktr_enet_send(ENetPeer* peer, uint8_t channel, bool reliable, std::span<const uint8_t> bytes);
