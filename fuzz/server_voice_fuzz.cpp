// Raw bytes as a datagram on the voice port, against the server core's
// relay, with three players in one zone, all registered. The first byte
// steers: bit 0 "stamp" (the session id becomes the first player's), bit 1
// "seal" (the harness writes a valid tag under that player's voice key, which
// the fuzzer could never forge, so forwarding is reached), bit 2 "muted" (the
// third player has muted the first), bit 3 "from elsewhere" (the datagram
// comes from another host). The rest is the datagram; it is fed twice.
//
// Beyond the sanitizers, the run stops when a copy does not decode or verify
// under its receiver's key, goes back to the talker or to a listener that
// muted it, carries a numbering that is not the receiver's next, or when the
// second feeding (a replay) is forwarded again.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "net/msg_control.h"
#include "net/voice_frame.h"
#include "server/srv_core.h"

namespace {

[[noreturn]] void fail() { std::abort(); }

int ignore_send(void*, uint32_t, uint8_t, bool, std::span<const uint8_t>) { return 0; }
void ignore_disconnect(void*, uint32_t, uint32_t, bool) {}

constexpr int k_players = 3;

std::array<uint8_t, 32> keys_of(int i) {
    std::array<uint8_t, 32> k{};
    for (size_t b = 0; b < k.size(); ++b) k[b] = static_cast<uint8_t>(i * 41 + b * 3 + 1);
    return k;
}

uint16_t port_of(int i) { return static_cast<uint16_t>(50000 + i); }

struct harness_t {
    ktr_srv_t* srv = nullptr;
    std::array<const ktr_srv_session_t*, k_players> players{};
    std::array<uint32_t, k_players> next_seq{};
    bool muted = false;
};

int check_copy(void* context, const sockaddr* addr, socklen_t, std::span<const uint8_t> datagram) {
    auto* h = static_cast<harness_t*>(context);
    const int port = ntohs(reinterpret_cast<const sockaddr_in*>(addr)->sin_port);
    const int who = port - 50000;
    if (who <= 0 || who >= k_players || (h->muted && who == 2)) fail();  // never the talker, never a muting listener
    ktr_voice_header_t hd{};
    std::span<const uint8_t> opus;
    const int tag_at = ktr_voice_frame_decode(datagram, &hd, &opus);
    if (tag_at < 0 || opus.empty() || hd.seq != h->next_seq[static_cast<size_t>(who)]++) fail();
    std::array<uint8_t, 16> key{};
    std::memcpy(key.data(), keys_of(who).data() + 16, 16);
    if (ktr_voice_frame_verify(datagram, static_cast<size_t>(tag_at), key) != 0) fail();
    return 0;
}

bool game_address(void*, uint32_t, sockaddr_storage* out) {
    *out = sockaddr_storage{};
    auto* in = reinterpret_cast<sockaddr_in*>(out);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t steer = data[0];
    std::vector<uint8_t> datagram(data + 1, data + size);

    ktr_srv_config_t config{};
    config.max_players = 8;
    const ktr_srv_io_t io{nullptr, ignore_send, ignore_disconnect};
    ktr_srv_ptr srv;
    if (ktr_srv_create(&srv, &config, &io) != 0) fail();
    ktr_srv_tick(srv.get(), 1000);
    harness_t h;
    h.srv = srv.get();
    for (int i = 0; i < k_players; ++i) {
        const uint32_t conn = ktr_srv_on_connect(srv.get(), static_cast<uint32_t>(i));
        const std::array<uint8_t, 32> identity{static_cast<uint8_t>(i + 1)};
        if (ktr_srv_test_place_playing(srv.get(), conn, keys_of(i), identity) != 0) fail();
        auto* s = const_cast<ktr_srv_session_t*>(ktr_srv_session(srv.get(), conn));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_of(i));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::memcpy(&s->voice.addr, &a, sizeof a);
        s->voice.addr_len = sizeof a;
        s->voice.addr_known = true;
        h.players[static_cast<size_t>(i)] = s;
    }
    if (steer & 4) {
        h.muted = true;
        auto* listener = const_cast<ktr_srv_session_t*>(h.players[2]);
        if (ktr_srv_voice_mute(srv.get(), listener, 0, h.players[0]->player.entity_id) != 0) fail();
    }
    if ((steer & 1) && datagram.size() >= 5) {
        const uint32_t id = h.players[0]->voice_session_id;
        for (int b = 0; b < 4; ++b) datagram[1 + static_cast<size_t>(b)] = static_cast<uint8_t>(id >> (8 * b));
    }
    if (steer & 2) {
        ktr_voice_header_t hd{};
        std::span<const uint8_t> opus;
        const int tag_at = ktr_voice_frame_decode(datagram, &hd, &opus);
        if (tag_at > 0) {
            std::array<uint8_t, 16> key{};
            std::memcpy(key.data(), keys_of(0).data() + 16, 16);
            std::array<uint8_t, KTR_VOICE_TAG_BYTES> tag{};
            if (ktr_session_hmac_compute_short(key, std::span<const uint8_t>(datagram).first(static_cast<size_t>(tag_at)),
                                               tag) != 0)
                fail();
            std::memcpy(datagram.data() + tag_at, tag.data(), tag.size());
        }
    }
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_port = htons(port_of(0));
    from.sin_addr.s_addr = (steer & 8) ? htonl(0x0A000001) : htonl(INADDR_LOOPBACK);
    const ktr_srv_voice_io_t vio{&h, check_copy, game_address};
    const int first = ktr_srv_voice_receive(srv.get(), &vio, datagram, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    const int again = ktr_srv_voice_receive(srv.get(), &vio, datagram, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    if (first > 0 && again != -1) fail();  // a replay is never forwarded
    if ((steer & 8) && first >= 0) fail();  // voice from another host is refused
    return 0;
}
