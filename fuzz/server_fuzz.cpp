// Raw bytes as a packet from a connected peer, against the server core, in
// each state a connection passes through: just linked, HELLO held, queued,
// challenged, welcomed (still in the lobby), and playing. The first byte
// steers: bits 0-1 the ENet channel (3 means 0), bit 2 "seal" (the harness
// puts a valid tag under the session's packet key on the rest, which the
// fuzzer could never forge, so that message bodies are reached too), bits
// 3-5 the state (modulo 6). The rest is the packet. The core is made afresh
// for every input, the connection brought to its state, the packet fed, and
// the core ticks.
//
// Beyond the sanitizers, the run stops when the core sends anything on
// channel 1, a packet that does not parse, a payload over 1200 bytes, or
// leaves a session in a state that does not exist.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "net/crypto.h"
#include "net/msg_control.h"
#include "net/packet.h"
#include "server/srv_core.h"

namespace {

[[noreturn]] void fail() { std::abort(); }

int check_send(void*, uint32_t, uint8_t channel, bool, std::span<const uint8_t> packet) {
    ktr_packet_view_t v{};
    if (channel == 1 || channel >= KTR_CHANNEL_COUNT || ktr_packet_parse(packet, &v) != 0 ||
        v.payload.size() > KTR_AUTHED_PAYLOAD_MAX || v.header.version != KTR_PROTOCOL_VERSION)
        fail();
    return 0;
}

void ignore_disconnect(void*, uint32_t, uint32_t, bool) {}

constexpr std::array<uint8_t, 32> k_keys = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                            17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
constexpr std::array<uint8_t, 32> k_identity = {7};

enum fuzz_state_t { LINKED, HELLO_HELD, QUEUED, CHALLENGED, LOBBY, PLAYING, STATE_COUNT };

// A HELLO that the server takes.
std::array<uint8_t, 8 + 38 + 16> hello_packet() {
    std::array<uint8_t, 8 + 38 + 16> p{};
    ktr_msg_hello_t h{};
    h.protocol_version = KTR_PROTOCOL_VERSION;
    h.identity_pk = k_identity;
    h.name_len = 3;
    std::memcpy(h.name, "fuz", 3);
    std::array<uint8_t, 38> body{};
    if (ktr_msg_hello_encode(body, &h) != 38 || ktr_packet_build_prehs(p, KTR_MSG_HELLO, 0, body) != 62) fail();
    return p;
}

// A connection brought to the state, on a fresh core. Its id, or 0.
uint32_t prepare(ktr_srv_t* srv, fuzz_state_t state, uint32_t link) {
    const uint32_t conn = ktr_srv_on_connect(srv, link);
    if (conn == 0) fail();
    static const auto hello = hello_packet();
    switch (state) {
        case LINKED:
            break;
        case HELLO_HELD:
        case QUEUED:
        case CHALLENGED:
            ktr_srv_test_hold(srv, state == HELLO_HELD ? KTR_SRV_HOLD_SILENT
                                   : state == QUEUED   ? KTR_SRV_HOLD_QUEUED
                                                       : KTR_SRV_HOLD_NONE);
            ktr_srv_on_receive(srv, conn, 0, hello);
            ktr_srv_test_hold(srv, KTR_SRV_HOLD_NONE);
            break;
        case LOBBY:
        case PLAYING:
            if (ktr_srv_test_place_playing(srv, conn, k_keys, k_identity) != 0) fail();
            if (state == PLAYING) {
                // One input frame (sequence 0 on channel 1): the client is in play.
                std::array<uint8_t, 13> frame{1};
                std::array<uint8_t, KTR_PACKET_MAX> p{};
                const int n = ktr_packet_build_authed(p, KTR_MSG_INPUT_FRAME, 0, frame, &ktr_srv_session(srv, conn)->keys);
                if (n < 0) fail();
                ktr_srv_on_receive(srv, conn, 1, std::span<const uint8_t>(p.data(), static_cast<size_t>(n)));
            }
            break;
        default:
            break;
    }
    return conn;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    const uint8_t channel = (control & 3) == 3 ? 0 : control & 3;
    const bool seal = (control & 4) != 0;
    std::array<uint8_t, KTR_PACKET_MAX + 64> packet{};
    const size_t len = std::min(size - 1, packet.size());
    if (len > 0) std::memcpy(packet.data(), data + 1, len);
    const std::span<const uint8_t> in(packet.data(), len);

    ktr_srv_config_t config{};
    config.max_players = 2;
    config.seed = 1;
    config.rekey_interval_ms = 0;
    const ktr_srv_io_t io{nullptr, check_send, ignore_disconnect};
    ktr_srv_ptr srv;
    if (ktr_srv_create(&srv, &config, &io) != 0) fail();
    const int64_t now = 100000;
    ktr_srv_tick(srv.get(), now);
    const auto state = static_cast<fuzz_state_t>(((control >> 3) & 7) % STATE_COUNT);
    const uint32_t conn = prepare(srv.get(), state, 0);
    const ktr_srv_session_t* s = ktr_srv_session(srv.get(), conn);
    if (seal && s && s->keys.bytes) {
        ktr_packet_view_t v{};
        if (ktr_packet_parse(in, &v) == 0) {
            ktr_guarded_access access(s->keys.bytes.get(), KTR_GUARDED_READONLY);
            std::array<uint8_t, KTR_TAG_BYTES> tag{};
            if (!access.ok() || ktr_session_hmac_compute({s->keys.bytes.get(), KTR_HMAC_KEY_BYTES}, v.authed, tag) != 0)
                fail();
            std::memcpy(packet.data() + v.authed.size(), tag.data(), tag.size());
        }
    }
    ktr_srv_on_receive(srv.get(), conn, channel, in);
    ktr_srv_tick(srv.get(), now + KTR_SRV_TICK_MS);
    for (const ktr_srv_session_t& any : srv->sessions)
        if (any.state > KTR_SRV_CLOSING) fail();
    return 0;
}
