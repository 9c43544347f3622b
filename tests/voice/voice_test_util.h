// What the voice tests share: a stand-in relay (a UDP socket on loopback
// that reads what the client sends and sends it sealed frames), Opus packets
// of a tone, and waiting on a condition the receive thread makes true.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <opus.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "net/voice_frame.h"

namespace ktr_test {

using bytes = std::vector<uint8_t>;

// Polls pred every millisecond for up to `limit_ms`; whether it came true.
inline bool wait_until(const std::function<bool()>& pred, int limit_ms = 3000) {
    for (int i = 0; i < limit_ms; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

struct received_frame_t {
    ktr_voice_header_t header;
    bytes opus;
    bool tag_ok;
};

// A UDP socket on 127.0.0.1 standing where the relay would.
class FakeRelay {
public:
    FakeRelay() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        const timeval timeout{0, 20000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~FakeRelay() {
        if (fd_ >= 0) close(fd_);
    }
    FakeRelay(const FakeRelay&) = delete;
    FakeRelay& operator=(const FakeRelay&) = delete;

    uint16_t port() const { return port_; }

    // The next datagram within about `limit_ms`, checked under `key`.
    std::optional<received_frame_t> receive(std::span<const uint8_t, 16> key, int limit_ms = 2000) {
        std::array<uint8_t, 1500> buf{};
        for (int waited = 0; waited < limit_ms; waited += 20) {
            const ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
            if (n <= 0) continue;
            const std::span<const uint8_t> d(buf.data(), static_cast<size_t>(n));
            received_frame_t f{};
            std::span<const uint8_t> opus;
            const int tag_at = ktr_voice_frame_decode(d, &f.header, &opus);
            if (tag_at < 0) continue;
            f.opus.assign(opus.begin(), opus.end());
            f.tag_ok = ktr_voice_frame_verify(d, static_cast<size_t>(tag_at), key) == 0;
            return f;
        }
        return std::nullopt;
    }

    // Any datagram to 127.0.0.1:port.
    void send_raw(uint16_t port, std::span<const uint8_t> datagram) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    // One frame sealed under `key`.
    void send(uint16_t port, uint32_t seq, std::span<const uint8_t> opus, std::span<const uint8_t, 16> key,
              uint32_t session_id = 0) const {
        const ktr_voice_header_t h{KTR_VOICE_VERSION, session_id, seq, 0, static_cast<uint16_t>(opus.size())};
        std::array<uint8_t, KTR_VOICE_FRAME_MAX> frame{};
        const int len = ktr_voice_frame_seal(frame, &h, opus, key);
        if (len > 0) send_raw(port, std::span<const uint8_t>(frame.data(), static_cast<size_t>(len)));
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// Opus packets of a sine (48 kHz mono, 20 ms each) as the game encodes them.
inline std::vector<bytes> tone_packets(double hz, int count, double amplitude = 0.5) {
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &err);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(24000));
    std::vector<bytes> packets;
    std::array<int16_t, 960> pcm{};
    std::array<uint8_t, 400> out{};
    for (int f = 0; f < count; ++f) {
        for (int i = 0; i < 960; ++i) {
            const double t = (f * 960 + i) / 48000.0;
            pcm[static_cast<size_t>(i)] = static_cast<int16_t>(amplitude * 32767 * std::sin(2 * M_PI * hz * t));
        }
        const int n = opus_encode(enc, pcm.data(), 960, out.data(), static_cast<opus_int32>(out.size()));
        packets.emplace_back(out.begin(), out.begin() + std::max(n, 0));
    }
    opus_encoder_destroy(enc);
    return packets;
}

// The RMS of interleaved stereo samples (both channels), 0..1.
inline double rms(std::span<const int16_t> pcm) {
    if (pcm.empty()) return 0;
    double sum = 0;
    for (const int16_t s : pcm) sum += (s / 32768.0) * (s / 32768.0);
    return std::sqrt(sum / static_cast<double>(pcm.size()));
}

// The strongest frequency of a mono signal between lo and hi hertz, by a
// direct Fourier sum at every whole hertz (enough for a tone test).
inline double peak_hz(std::span<const float> signal, double rate, double lo, double hi) {
    double best = 0, best_power = -1;
    for (double f = lo; f <= hi; f += 1.0) {
        double re = 0, im = 0;
        const double w = 2 * M_PI * f / rate;
        for (size_t i = 0; i < signal.size(); ++i) {
            re += signal[i] * std::cos(w * static_cast<double>(i));
            im -= signal[i] * std::sin(w * static_cast<double>(i));
        }
        const double power = re * re + im * im;
        if (power > best_power) {
            best_power = power;
            best = f;
        }
    }
    return best;
}

}  // namespace ktr_test
