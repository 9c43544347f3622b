// The server's session layer on one 1,200-byte packet (the largest a client
// may send): tagging it on the way out (framing, the guarded key, HMAC-SHA256
// cut to 16 bytes) and checking it on the way in (rate limits, framing, the
// constant-time tag check, the sequence window, dispatch), each next to
// HMAC-SHA256 of the same 1,208 bytes alone, which is the floor: every
// packet needs one HMAC on each side.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <cstring>
#include <vector>

#include "net/packet.h"
#include "server/srv_core.h"

namespace {

constexpr size_t k_payload = KTR_AUTHED_PAYLOAD_MAX;

int discard_send(void*, uint32_t, uint8_t, bool, std::span<const uint8_t> packet) {
    benchmark::DoNotOptimize(packet.data());
    return 0;
}
void discard_disconnect(void*, uint32_t, uint32_t, bool) {}

constexpr std::array<uint8_t, 32> k_keys = {9, 8, 7, 6, 5, 4, 3, 2, 1, 2, 3, 4, 5, 6, 7, 8,
                                            9, 8, 7, 6, 5, 4, 3, 2, 1, 2, 3, 4, 5, 6, 7, 8};

// A core with one playing session holding k_keys.
struct session_fixture {
    ktr_srv_ptr srv;
    uint32_t conn = 0;
    ktr_session_keys_t client_keys;
    session_fixture() {
        ktr_srv_config_t config{};
        config.rekey_interval_ms = 0;
        const ktr_srv_io_t io{nullptr, discard_send, discard_disconnect};
        if (ktr_srv_create(&srv, &config, &io) != 0) return;
        ktr_srv_tick(srv.get(), 1000);
        conn = ktr_srv_on_connect(srv.get(), 0);
        const std::array<uint8_t, 32> identity{1};
        if (ktr_srv_test_place_playing(srv.get(), conn, k_keys, identity) != 0) conn = 0;
        if (ktr_session_keys_set(&client_keys, k_keys) != 0) conn = 0;
    }
};

void hmac_once(const std::vector<uint8_t>& data, std::array<uint8_t, 32>* mac) {
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, k_keys.data(), KTR_HMAC_KEY_BYTES);
    crypto_auth_hmacsha256_update(&st, data.data(), data.size());
    crypto_auth_hmacsha256_final(&st, mac->data());
}

void BM_HmacSha256(benchmark::State& state) {
    if (sodium_init() < 0) state.SkipWithError("sodium_init");
    const std::vector<uint8_t> data(KTR_PACKET_HEADER_BYTES + k_payload, 0x5A);
    std::array<uint8_t, 32> mac{};
    for (auto _ : state) {
        hmac_once(data, &mac);
        benchmark::DoNotOptimize(mac.data());
    }
}
BENCHMARK(BM_HmacSha256);

void BM_HmacSha256Twice(benchmark::State& state) {
    if (sodium_init() < 0) state.SkipWithError("sodium_init");
    const std::vector<uint8_t> data(KTR_PACKET_HEADER_BYTES + k_payload, 0x5A);
    std::array<uint8_t, 32> mac{};
    for (auto _ : state) {
        hmac_once(data, &mac);
        benchmark::DoNotOptimize(mac.data());
        hmac_once(data, &mac);
        benchmark::DoNotOptimize(mac.data());
    }
}
BENCHMARK(BM_HmacSha256Twice);

// The server tags a 1,200-byte message as it sends it.
void BM_ServerTag(benchmark::State& state) {
    session_fixture f;
    if (f.conn == 0) state.SkipWithError("no session");
    const std::vector<uint8_t> payload(k_payload, 0x33);
    for (auto _ : state)
        if (ktr_srv_test_send(f.srv.get(), f.conn, KTR_MSG_CHAT_RECV, 0, true, payload) != 0)
            state.SkipWithError("send failed");
}
BENCHMARK(BM_ServerTag);

// Client packets with consecutive sequence numbers, built a batch at a time
// outside the measured time.
struct packet_batch {
    static constexpr size_t k_count = 1024;
    std::vector<std::vector<uint8_t>> packets;
    size_t next = k_count;
    uint32_t seq = 2;

    void refill(const ktr_session_keys_t* keys, const std::vector<uint8_t>& payload) {
        packets.assign(k_count, {});
        for (auto& p : packets) {
            std::array<uint8_t, KTR_PACKET_MAX> out{};
            const int n = ktr_packet_build_authed(out, KTR_MSG_RESCUE_REPORT, seq++, payload, keys);
            p.assign(out.begin(), out.begin() + (n > 0 ? n : 0));
        }
        next = 0;
    }
    // The next packet; refills (with the timer paused) when the batch is spent.
    const std::vector<uint8_t>& take(benchmark::State& state, const ktr_session_keys_t* keys,
                                     const std::vector<uint8_t>& payload) {
        if (next == k_count) {
            state.PauseTiming();
            refill(keys, payload);
            state.ResumeTiming();
        }
        return packets[next++];
    }
};

// The server takes in a client's 1,200-byte packet, through every check it
// passes. The clock moves 100 ms a packet so that the rate limits never drop one.
void BM_ServerCheck(benchmark::State& state) {
    session_fixture f;
    if (f.conn == 0) state.SkipWithError("no session");
    const std::vector<uint8_t> payload(k_payload, 0x44);
    packet_batch batch;
    const ktr_srv_session_t* s = ktr_srv_session(f.srv.get(), f.conn);
    for (auto _ : state) {
        const std::vector<uint8_t>& p = batch.take(state, &f.client_keys, payload);
        f.srv->now_ms += 100;
        ktr_srv_on_receive(f.srv.get(), f.conn, 0, p);
    }
    if (s->packets_dropped != 0) state.SkipWithError("a packet was dropped");
}
BENCHMARK(BM_ServerCheck);

// One packet out and one in: what the session layer costs per packet pair.
void BM_ServerTagAndCheck(benchmark::State& state) {
    session_fixture f;
    if (f.conn == 0) state.SkipWithError("no session");
    const std::vector<uint8_t> payload(k_payload, 0x44);
    packet_batch batch;
    const ktr_srv_session_t* s = ktr_srv_session(f.srv.get(), f.conn);
    for (auto _ : state) {
        const std::vector<uint8_t>& p = batch.take(state, &f.client_keys, payload);
        f.srv->now_ms += 100;
        (void)ktr_srv_test_send(f.srv.get(), f.conn, KTR_MSG_CHAT_RECV, 0, true, payload);
        ktr_srv_on_receive(f.srv.get(), f.conn, 0, p);
    }
    if (s->packets_dropped != 0) state.SkipWithError("a packet was dropped");
}
BENCHMARK(BM_ServerTagAndCheck);

}  // namespace

#include "ratio_report.h"

int main(int argc, char** argv) {
    return ktr_bench::run_with_ratios(argc, argv,
                                      {{"BM_ServerTag", "BM_HmacSha256"},
                                       {"BM_ServerCheck", "BM_HmacSha256"},
                                       {"BM_ServerTagAndCheck", "BM_HmacSha256Twice"}});
}
