// The voice transport: see voice_transport.h.
#include "voice/voice_transport.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <opus.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "net/crypto.h"
#include "net/net_clock.h"
#include "net/voice_frame.h"

namespace {

// Lets the unique_ptr free the decoder with opus_decoder_destroy, so each reset() in start's
// failure paths and in stop releases it.
struct opus_decoder_deleter {
    void operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }
};

// Largest datagram read: a whole frame and a little more, so that an
// oversized one is seen as such and refused.
constexpr size_t kRecvBytes = 453;

// ---- main thread only -------------------------------------------------------
bool s_started = false;
// Written into the header of every outbound frame; zeroed again by stop.
uint32_t s_sess_id = 0;
// The send timestamp is now minus this, cut to 16 bits, so it wraps every 65536 ms: a frame sent
// 70000 ms after start carries 70000 - 65536 = 4464.
int64_t s_start_ms = 0;
// These two drive the keep-alive: until a first send succeeds, one is always due; after that, only
// once 10 s have passed since the last successful send.
int64_t s_last_send_ms = 0;
bool s_ever_sent = false;
bool s_send_failing = false;  // a sendto failure was reported; quiet until one succeeds
// The first address getaddrinfo returned; sockaddr_storage holds either an IPv4 or an IPv6
// address.
sockaddr_storage s_srv_addr{};
socklen_t s_srv_addrlen = 0;
std::unique_ptr<OpusDecoder, opus_decoder_deleter> s_opus_dec;
pthread_t s_rx_thread{};
// Set only once pthread_create succeeds, so stop joins a thread only when one exists.
bool s_rx_running = false;

// ---- shared with the receive thread, under s_lock ---------------------------
std::mutex s_lock;
// Read by the receive loop on every pass; set by stop and cleared by start.
bool s_rx_stop = false;
// -1 when there is no socket; stop sets it to -1 before shutting the socket down, so the loop
// exits and send_frame refuses.
int s_sockfd = -1;
ktr_guarded_ptr s_voice_key;  // 16 bytes, inaccessible except while copied or replaced
// Taken and incremented under the lock, so each sealed frame gets its own number; start, rekey and
// stop put it back to 0.
uint32_t s_tx_seq = 0;
ktr_replay_t s_replay{};
ktr_jitter_t s_jitter{};
ktr_net_voice_stats_t s_stats{};

// CLOCK_MONOTONIC in nanoseconds (2 s and 5 ns give 2'000'000'005), the clock the jitter buffer is
// given when frames are taken.
int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Copies the key out; the caller holds s_lock and wipes the copy.
bool copy_key_locked(std::array<uint8_t, KTR_VOICE_KEY_BYTES>& out) {
    // False when no key buffer exists (before start, after stop), so nothing can be verified or
    // sealed then.
    if (!s_voice_key) return false;
    // The guarded region is readable only while this access object lives; if it cannot be opened,
    // nothing is copied.
    ktr_guarded_access access(s_voice_key.get(), KTR_GUARDED_READONLY);
    if (!access.ok()) return false;
    std::memcpy(out.data(), s_voice_key.get(), out.size());
    return true;
}

// The write counterpart of copy_key_locked: the caller holds s_lock, and the region is writable
// only while the 16 bytes are copied in.
bool store_key_locked(std::span<const uint8_t, 16> key) {
    if (!s_voice_key) return false;
    ktr_guarded_access access(s_voice_key.get(), KTR_GUARDED_READWRITE);
    if (!access.ok()) return false;
    std::memcpy(s_voice_key.get(), key.data(), key.size());
    return true;
}

// One received datagram through the tag, the replay window and into the
// jitter buffer.
void accept_datagram(std::span<const uint8_t> datagram) {
    // Decoding touches only the datagram, so it runs before the lock is taken.
    ktr_voice_header_t h{};
    std::span<const uint8_t> opus;
    const int tag_at = ktr_voice_frame_decode(datagram, &h, &opus);  // refuses 20 bytes or fewer
    std::lock_guard<std::mutex> guard(s_lock);
    if (tag_at < 0) {
        ++s_stats.dropped_malformed;
        return;
    }
    // The key is copied to the stack only for the verify and wiped at once, whether or not the tag
    // matched.
    std::array<uint8_t, KTR_VOICE_KEY_BYTES> key{};
    const bool verified =
        copy_key_locked(key) && ktr_voice_frame_verify(datagram, static_cast<size_t>(tag_at), key) == 0;
    ktr_crypto_memzero(key.data(), key.size());
    if (!verified) {
        ++s_stats.dropped_tag;
        return;
    }
    // Only tag-verified frames reach the replay window, so only they mark sequence numbers in it.
    if (ktr_replay_check_and_mark(&s_replay, h.seq) != 1) {
        ++s_stats.dropped_replay;
        return;
    }
    // A sealed empty frame is the keep-alive form; received, it has nothing to play and is counted
    // as malformed.
    if (opus.empty()) {
        ++s_stats.dropped_malformed;
        return;
    }
    // Whatever the jitter buffer does not store is counted as late.
    if (ktr_jitter_insert(&s_jitter, h.seq, opus) == KTR_JITTER_STORED)
        ++s_stats.frames_accepted;
    else
        ++s_stats.dropped_late;
}

// Body of the receive thread: it takes the socket number under the lock each pass, then blocks in
// recvfrom with the lock released.
void* receive_loop(void*) {
    std::array<uint8_t, kRecvBytes> buf{};
    for (;;) {
        int fd = -1;
        {
            std::lock_guard<std::mutex> guard(s_lock);
            // Ends the thread once stop has asked for it or the socket was taken away.
            if (s_rx_stop || s_sockfd < 0) break;
            fd = s_sockfd;
        }
        // The socket stays open until this thread has been joined, so the
        // number cannot be reused under us; the 50 ms timeout (or a shutdown)
        // brings us back to the stop flag.
        const ssize_t n = recvfrom(fd, buf.data(), buf.size(), 0, nullptr, nullptr);
        if (n < 0) {
            // The 50 ms receive timeout shows up as EAGAIN or EWOULDBLOCK, and both go back to the
            // stop check; any other error ends the thread, which stop still joins.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            break;
        }
        if (n == 0) continue;  // an empty datagram, or the socket shut down
        accept_datagram(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)));
    }
    return nullptr;
}

// Seals and sends one frame (opus may be empty: a keep-alive). 0 or -1.
int send_frame(std::span<const uint8_t> opus) {
    // The number and the key are taken under the lock; sealing and sendto run outside it.
    int fd = -1;
    uint32_t seq = 0;
    std::array<uint8_t, KTR_VOICE_KEY_BYTES> key{};
    bool have_key = false;
    {
        std::lock_guard<std::mutex> guard(s_lock);
        fd = s_sockfd;
        if (fd < 0) return -1;
        // The number is used up even when sealing or sending then fails.
        seq = s_tx_seq++;
        have_key = copy_key_locked(key);
    }
    const int64_t now = ktr_monotonic_ms();
    const ktr_voice_header_t h{KTR_VOICE_VERSION, s_sess_id, seq, static_cast<uint16_t>(now - s_start_ms),
                               static_cast<uint16_t>(opus.size())};
    std::array<uint8_t, KTR_VOICE_FRAME_MAX> frame{};
    // With no key the frame is never sealed: -1 is returned and no send failure is counted.
    const int len = have_key ? ktr_voice_frame_seal(frame, &h, opus, key) : -1;
    ktr_crypto_memzero(key.data(), key.size());
    if (len < 0) return -1;
    const ssize_t sent = sendto(fd, frame.data(), static_cast<size_t>(len), 0,
                                reinterpret_cast<const sockaddr*>(&s_srv_addr), s_srv_addrlen);
    // A short or failed send is counted on every failure, but printed only for the first of a run
    // of them.
    if (sent != len) {
        if (!s_send_failing) std::fprintf(stderr, "[voice] sendto failed: %s\n", std::strerror(errno));
        s_send_failing = true;
        std::lock_guard<std::mutex> guard(s_lock);
        ++s_stats.send_failures;
        return -1;
    }
    s_send_failing = false;
    // Updated only on success, so a failed keep-alive is due again at the next call.
    s_last_send_ms = now;
    s_ever_sent = true;
    std::lock_guard<std::mutex> guard(s_lock);
    if (opus.empty())
        ++s_stats.keepalives_sent;
    else
        ++s_stats.frames_sent;
    return 0;
}

// Resolves host:port, keeps only the first result as the relay address and opens a socket of that
// family.
int open_socket(const char* host, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    // The port in decimal: at most "65535" plus its terminator, which fits 8 bytes.
    char service[8];
    std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
    addrinfo* found = nullptr;
    if (!host || getaddrinfo(host, service, &hints, &found) != 0 || !found) {
        std::fprintf(stderr, "[voice] getaddrinfo failed for %s\n", host ? host : "(null)");
        return -1;
    }
    std::memcpy(&s_srv_addr, found->ai_addr, found->ai_addrlen);
    s_srv_addrlen = found->ai_addrlen;
    const int family = found->ai_family;
    freeaddrinfo(found);

    const int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::fprintf(stderr, "[voice] socket() failed: %s\n", std::strerror(errno));
        return -1;
    }
    // The receive timeout is KTR_VOICE_RECV_TIMEOUT_MS in microseconds (50 ms gives {0, 50000});
    // setsockopt failures are ignored.
    const timeval timeout{0, KTR_VOICE_RECV_TIMEOUT_MS * 1000};
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Frames are small; never let them be fragmented.
    if (family == AF_INET) {
        const int pmtu = IP_PMTUDISC_DO;
        (void)setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &pmtu, sizeof pmtu);
    } else if (family == AF_INET6) {
        const int pmtu = IPV6_PMTUDISC_DO;
        (void)setsockopt(fd, IPPROTO_IPV6, IPV6_MTU_DISCOVER, &pmtu, sizeof pmtu);
    }
    return fd;
}

}  // namespace

// Stores the key, resets shared state, then makes the socket, the decoder and the thread; each
// failure undoes what was already made and frees the key.
int ktr_net_voice_start(uint32_t session_id, std::span<const uint8_t, 16> voice_key, const char* host, uint16_t port) {
    // When already started, the new session id and key are ignored.
    if (s_started) return 0;
    s_sess_id = session_id;
    {
        std::lock_guard<std::mutex> guard(s_lock);
        if (!s_voice_key) s_voice_key = ktr_guarded_alloc(KTR_VOICE_KEY_BYTES);
        if (!s_voice_key) {
            std::fprintf(stderr, "[voice] sodium_malloc for voice key failed\n");
            return -1;
        }
        if (!store_key_locked(voice_key)) {
            s_voice_key.reset();
            std::fprintf(stderr, "[voice] sodium_malloc for voice key failed\n");
            return -1;
        }
        // Reset before the receive thread exists, so nothing else touches these yet.
        s_tx_seq = 0;
        ktr_jitter_reset(&s_jitter);
        ktr_replay_init(&s_replay);
        s_stats = {};
        s_rx_stop = false;
    }
    s_start_ms = ktr_monotonic_ms();
    s_last_send_ms = 0;
    s_ever_sent = false;
    s_send_failing = false;

    const auto fail = [] {
        std::lock_guard<std::mutex> guard(s_lock);
        s_voice_key.reset();  // wiped by sodium_free
        return -1;
    };
    const int fd = open_socket(host, port);
    if (fd < 0) return fail();
    int err = OPUS_OK;
    // Two channels at 48 kHz, matching the interleaved stereo blocks that drain writes.
    s_opus_dec.reset(opus_decoder_create(KTR_VOICE_RATE, 2, &err));
    if (!s_opus_dec || err != OPUS_OK) {
        std::fprintf(stderr, "[voice] opus_decoder_create failed: %s\n", opus_strerror(err));
        s_opus_dec.reset();
        close(fd);
        return fail();
    }
    {
        std::lock_guard<std::mutex> guard(s_lock);
        // Published before the thread is created; otherwise the loop's first check would find -1
        // and end at once.
        s_sockfd = fd;
    }
    if (pthread_create(&s_rx_thread, nullptr, receive_loop, nullptr) != 0) {
        std::fprintf(stderr, "[voice] pthread_create (rx) failed\n");
        {
            std::lock_guard<std::mutex> guard(s_lock);
            // Unpublished before the close, so no later send uses a number that is closed.
            s_sockfd = -1;
        }
        s_opus_dec.reset();
        close(fd);
        return fail();
    }
    s_rx_running = true;
    s_started = true;
    // Registration: the relay learns our address before we ever talk.
    (void)ktr_net_voice_keepalive();
    return 0;
}

void ktr_net_voice_stop() {
    int fd = -1;
    {
        std::lock_guard<std::mutex> guard(s_lock);
        // Flag and socket number are cleared together under the lock, so the loop breaks on its
        // next pass and send_frame returns -1.
        s_rx_stop = true;
        fd = s_sockfd;
        s_sockfd = -1;
    }
    // Wake a blocked recvfrom now rather than at its timeout; close only once
    // the thread is gone, so its copy of the number stays ours.
    if (fd >= 0) (void)shutdown(fd, SHUT_RDWR);
    if (s_rx_running) {
        pthread_join(s_rx_thread, nullptr);
        s_rx_running = false;
    }
    // Closed only after the join, so the thread never used a number that could have been reused.
    if (fd >= 0) close(fd);
    s_opus_dec.reset();
    {
        // The stats are left alone, so they can still be read after stop until the next start.
        std::lock_guard<std::mutex> guard(s_lock);
        ktr_jitter_reset(&s_jitter);
        ktr_replay_init(&s_replay);
        s_voice_key.reset();
        s_tx_seq = 0;
    }
    s_sess_id = 0;
    s_started = false;
}

bool ktr_net_voice_started() { return s_started; }

int ktr_net_voice_send_opus(std::span<const uint8_t> opus) {
    // Empty is refused because an empty frame is the keep-alive.
    if (!s_started || opus.empty() || opus.size() > KTR_VOICE_OPUS_MAX) return -1;
    return send_frame(opus);
}

int ktr_net_voice_keepalive() {
    if (!s_started) return -1;
    // Any successful send, voice or keep-alive, counts: last sent at 12000 ms, now 21999 ms gives
    // 9999 < 10000, so nothing is sent and 0 comes back.
    if (s_ever_sent && ktr_monotonic_ms() - s_last_send_ms < KTR_VOICE_KEEPALIVE_MS) return 0;
    return send_frame({}) == 0 ? 1 : -1;
}

void ktr_net_voice_rekey(std::span<const uint8_t, 16> voice_key) {
    std::lock_guard<std::mutex> guard(s_lock);
    // Does nothing before start or after stop; once started, the numbering and the window restart
    // even if the store fails.
    if (!s_voice_key) return;
    (void)store_key_locked(voice_key);
    ktr_replay_init(&s_replay);
    s_tx_seq = 0;
    ktr_jitter_unprime(&s_jitter);
}

size_t ktr_net_voice_drain_pcm_stereo(std::span<int16_t> pcm) {
    // A buffer smaller than one 1920-sample block gets nothing. One timestamp serves every take in
    // this drain.
    if (!s_started || !s_opus_dec || pcm.size() < KTR_VOICE_BLOCK_SAMPLES) return 0;
    const int64_t now_ns = monotonic_ns();
    size_t written = 0;
    std::array<uint8_t, KTR_JITTER_OPUS_MAX> opus{};
    uint32_t decoded = 0, concealed = 0, silent = 0;
    while (pcm.size() - written >= KTR_VOICE_BLOCK_SAMPLES) {
        uint16_t len = 0;
        ktr_jitter_take_t take = KTR_JITTER_WAIT;
        {
            std::lock_guard<std::mutex> guard(s_lock);
            // The lock covers only the take; Opus decodes outside it.
            take = ktr_jitter_take(&s_jitter, now_ns, opus, &len);
        }
        // Not ready: the drain ends, and the rest of pcm is left unwritten.
        if (take == KTR_JITTER_WAIT) break;
        int16_t* out = pcm.data() + written;
        int frames = 0;
        if (take == KTR_JITTER_FRAME) {
            // opus_decode returns samples per channel, at most 960, interleaved into out.
            frames = opus_decode(s_opus_dec.get(), opus.data(), len, out, KTR_VOICE_FRAME_SAMPLES, 0);
            if (frames >= 0) ++decoded;
        }
        // A frame that fails to decode falls through to concealment; if concealment also fails,
        // the drain ends and that block is not counted in written.
        if (take == KTR_JITTER_CONCEAL || (take == KTR_JITTER_FRAME && frames < 0)) {
            frames = opus_decode(s_opus_dec.get(), nullptr, 0, out, KTR_VOICE_FRAME_SAMPLES, 0);
            if (frames < 0) break;
            ++concealed;
        }
        // A silence take leaves frames at 0, so the fill below zeroes the whole block.
        if (take == KTR_JITTER_SILENCE) ++silent;
        // Zeroes what follows the decoded audio: 480 frames decoded leave samples 960..1919
        // zeroed; a full 960 leaves nothing to fill.
        std::fill(out + static_cast<size_t>(frames) * 2, out + KTR_VOICE_BLOCK_SAMPLES, int16_t{0});
        written += KTR_VOICE_BLOCK_SAMPLES;
    }
    // All three counters are added under one lock at the end, instead of once per block.
    if (decoded || concealed || silent) {
        std::lock_guard<std::mutex> guard(s_lock);
        s_stats.blocks_decoded += decoded;
        s_stats.blocks_concealed += concealed;
        s_stats.blocks_silent += silent;
    }
    return written;
}

ktr_net_voice_stats_t ktr_net_voice_stats() {
    std::lock_guard<std::mutex> guard(s_lock);
    return s_stats;
}

ktr_jitter_t ktr_net_voice_jitter() {
    std::lock_guard<std::mutex> guard(s_lock);
    return s_jitter;
}

// Asks the socket its bound port; 0 when stopped, when getsockname fails, or for any family but
// IPv4 and IPv6.
uint16_t ktr_net_voice_local_port() {
    int fd = -1;
    {
        std::lock_guard<std::mutex> guard(s_lock);
        fd = s_sockfd;
    }
    if (fd < 0) return 0;
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&addr)->sin_port);
    if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_port);
    return 0;
}
