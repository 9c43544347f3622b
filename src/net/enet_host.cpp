// ENet owners: see enet_host.h.
#include "net/enet_host.h"

#include <cstdio>

namespace {
// Number of live acquisitions: enet_initialize runs on the step from 0 to 1 and enet_deinitialize
// on the step from 1 to 0.
int s_enet_users = 0;
}  // namespace

void ktr_enet_host_free::operator()(ENetHost* host) const {
    if (host) enet_host_destroy(host);
}

void ktr_enet_packet_free::operator()(ENetPacket* packet) const {
    if (packet) enet_packet_destroy(packet);
}

int ktr_enet_acquire() {
    // A failed enet_initialize leaves the count at zero, so the next acquire tries again.
    if (s_enet_users == 0 && enet_initialize() != 0) {
        std::fprintf(stderr, "[net] enet_initialize failed\n");
        return -1;
    }
    ++s_enet_users;
    return 0;
}

void ktr_enet_release() {
    // An extra release at zero is ignored, so the count never goes negative.
    if (s_enet_users == 0) return;
    if (--s_enet_users == 0) enet_deinitialize();
}

int ktr_enet_send(ENetPeer* peer, uint8_t channel, bool reliable, std::span<const uint8_t> bytes) {
    if (!peer) return -1;
    ktr_enet_packet_ptr packet(
        enet_packet_create(bytes.data(), bytes.size(), reliable ? ENET_PACKET_FLAG_RELIABLE : 0));
    if (!packet) return -1;
    // ENet owns the packet once it accepts it.
    if (enet_peer_send(peer, channel, packet.get()) != 0) return -1;
    (void)packet.release();
    return 0;
}
