// The voice relay's cost per frame: one 60-byte Opus packet (24 kbit/s, 20 ms)
// from a talker, judged (decode, session look-up, the tag under the guarded
// voice key, the address, the replay window, the rate) and re-sealed for each
// receiver in the zone under its own guarded key. Copies go to a counting
// sink, so the figures are the relay's own work; the variant with real
// loopback sends adds the sendto per copy. "per copy" = time / copies.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "net/voice_frame.h"
#include "server/srv_core.h"

namespace {

int discard_send(void*, uint32_t, uint8_t, bool, std::span<const uint8_t>) { return 0; }
void discard_disconnect(void*, uint32_t, uint32_t, bool) {}

int count_copy(void* context, const sockaddr*, socklen_t, std::span<const uint8_t> datagram) {
    benchmark::DoNotOptimize(datagram.data());
    ++*static_cast<uint64_t*>(context);
    return 0;
}

// The real transport's send: one sendto on a UDP socket.
struct udp_sink {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ~udp_sink() {
        if (fd >= 0) close(fd);
    }
};
int udp_copy(void* context, const sockaddr* addr, socklen_t len, std::span<const uint8_t> datagram) {
    const int fd = static_cast<udp_sink*>(context)->fd;
    return sendto(fd, datagram.data(), datagram.size(), 0, addr, len) == static_cast<ssize_t>(datagram.size()) ? 0 : -1;
}

// A core with `players` in zone 0, every one registered for voice, all
// receivers' copies going to one loopback socket that nobody reads.
struct relay_fixture {
    ktr_srv_ptr srv;
    std::vector<std::array<uint8_t, 32>> keys;
    int receiver_fd = -1;
    sockaddr_in receiver{};
    explicit relay_fixture(int players) {
        ktr_srv_config_t config{};
        config.max_players = 32;
        const ktr_srv_io_t io{nullptr, discard_send, discard_disconnect};
        if (ktr_srv_create(&srv, &config, &io) != 0) return;
        ktr_srv_tick(srv.get(), 1000);
        receiver_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        receiver.sin_family = AF_INET;
        receiver.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof receiver;
        bind(receiver_fd, reinterpret_cast<sockaddr*>(&receiver), sizeof receiver);
        getsockname(receiver_fd, reinterpret_cast<sockaddr*>(&receiver), &len);
        for (int i = 0; i < players; ++i) {
            std::array<uint8_t, 32> k{};
            for (size_t b = 0; b < k.size(); ++b) k[b] = static_cast<uint8_t>(i * 17 + b);
            keys.push_back(k);
            const uint32_t conn = ktr_srv_on_connect(srv.get(), static_cast<uint32_t>(i));
            const std::array<uint8_t, 32> identity{static_cast<uint8_t>(i + 1)};
            if (ktr_srv_test_place_playing(srv.get(), conn, k, identity) != 0) return;
            ktr_srv_session_t& s = *const_cast<ktr_srv_session_t*>(ktr_srv_session(srv.get(), conn));
            std::memcpy(&s.voice.addr, &receiver, sizeof receiver);
            s.voice.addr_len = sizeof receiver;
            s.voice.addr_known = true;
        }
    }
    ~relay_fixture() {
        srv.reset();
        if (receiver_fd >= 0) close(receiver_fd);
    }
    const ktr_srv_session_t* talker() const {
        for (const ktr_srv_session_t& s : srv->sessions)
            if (s.state == KTR_SRV_PLAYING) return &s;
        return nullptr;
    }
};

void run_relay(benchmark::State& state, bool real_sends) {
    const int players = static_cast<int>(state.range(0));
    relay_fixture f(players);
    const ktr_srv_session_t* talker = f.talker();
    if (!talker) {
        state.SkipWithError("no core");
        return;
    }
    std::array<uint8_t, 16> key{};
    std::memcpy(key.data(), f.keys[0].data() + 16, 16);
    const std::vector<uint8_t> opus(60, 0x4B);
    uint64_t copies = 0;
    udp_sink sink;
    const ktr_srv_voice_io_t io = real_sends ? ktr_srv_voice_io_t{&sink, udp_copy, nullptr}
                                             : ktr_srv_voice_io_t{&copies, count_copy, nullptr};
    sockaddr_in from = f.receiver;
    from.sin_port = htons(40000);
    std::array<uint8_t, KTR_VOICE_FRAME_MAX> frame{};
    uint32_t seq = 0;
    int64_t forwarded = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const ktr_voice_header_t h{KTR_VOICE_VERSION, talker->voice_session_id, seq++, 0, 60};
        const int len = ktr_voice_frame_seal(frame, &h, opus, key);
        f.srv->now_ms += 20;  // one frame every 20 ms, as a talker sends
        state.ResumeTiming();
        forwarded += ktr_srv_voice_receive(f.srv.get(), &io, std::span<const uint8_t>(frame.data(), static_cast<size_t>(len)),
                                           reinterpret_cast<const sockaddr*>(&from), sizeof from);
    }
    state.counters["copies/frame"] = benchmark::Counter(static_cast<double>(forwarded) / static_cast<double>(state.iterations()));
    state.counters["per copy"] = benchmark::Counter(static_cast<double>(forwarded), benchmark::Counter::kIsRate |
                                                                                         benchmark::Counter::kInvert);
}

void BM_RelayFrame(benchmark::State& state) { run_relay(state, false); }
void BM_RelayFrameWithSendto(benchmark::State& state) { run_relay(state, true); }

}  // namespace

// Players in the zone: the talker and 1, 7 or 24 receivers.
BENCHMARK(BM_RelayFrame)->Arg(2)->Arg(8)->Arg(25);
BENCHMARK(BM_RelayFrameWithSendto)->Arg(2)->Arg(8)->Arg(25);

BENCHMARK_MAIN();
