// The voice transport: sealed Opus frames over UDP between this client and
// the game server's voice relay (frame format: net/voice_frame.h).
//
// Sending seals each packet with the session's 16-byte voice key and numbers
// it from 0 (again from 0 after each rekey). A receive thread verifies the
// tag of everything that arrives, passes its number through a 64-entry
// replay window and orders it in the jitter buffer (voice/jitter.h); the main
// thread drains decoded 48 kHz stereo PCM in 20 ms blocks, with loss
// concealment. The relay re-seals and renumbers what it forwards, so every
// received frame belongs to one stream under this client's own key.
//
// The relay learns where this client listens from what it sends; a client
// that only listens says so with a sealed empty frame at start and again
// whenever 10 s pass without a frame sent (ktr_net_voice_keepalive).
//
// One module with its own state and its own mutex. The receive thread and
// the main thread share the socket number, the key, the replay window and the
// jitter buffer under it; the key sits in guarded memory, readable only while
// it is copied or replaced. The mutex is never held while Opus runs or a
// socket call blocks. Start, stop, send, drain and rekey are for the main
// thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "voice/jitter.h"

inline constexpr int KTR_VOICE_RATE = 48000;
inline constexpr int KTR_VOICE_FRAME_SAMPLES = 960;                          // 20 ms mono
inline constexpr size_t KTR_VOICE_BLOCK_SAMPLES = 2 * KTR_VOICE_FRAME_SAMPLES;  // 20 ms stereo, interleaved
inline constexpr size_t KTR_VOICE_PLAY_SAMPLES = 8 * KTR_VOICE_BLOCK_SAMPLES;   // 15360: the most one drain gives
inline constexpr int64_t KTR_VOICE_KEEPALIVE_MS = 10000;
inline constexpr int KTR_VOICE_RECV_TIMEOUT_MS = 50;

// What the transport has seen since it started; for tests and the curious.
struct ktr_net_voice_stats_t {
    uint32_t frames_sent;       // Opus frames
    uint32_t keepalives_sent;   // empty frames
    uint32_t send_failures;
    uint32_t frames_accepted;   // verified, new and stored in the jitter buffer
    uint32_t dropped_malformed; // too short, bad version or length, or empty
    uint32_t dropped_tag;
    uint32_t dropped_replay;
    uint32_t dropped_late;      // too late or superseded in the jitter buffer
    uint32_t blocks_decoded;
    uint32_t blocks_concealed;
    uint32_t blocks_silent;
};

// Starts voice for a session: resolves host:port (any address family), opens
// a UDP socket, makes the Opus decoder (48 kHz stereo), starts the receive
// thread and sends the first keep-alive. 0, or -1 with one "[voice]" line
// (0 at once when already started).
[[nodiscard]] int ktr_net_voice_start(uint32_t session_id, std::span<const uint8_t, 16> voice_key, const char* host,
                                      uint16_t port);
// Stops the thread, closes the socket and wipes the key. Safe when stopped.
void ktr_net_voice_stop();
bool ktr_net_voice_started();

// One Opus packet of 1..400 bytes, sealed and sent. 0 or -1.
[[nodiscard]] int ktr_net_voice_send_opus(std::span<const uint8_t> opus);
// A sealed empty frame when nothing has been sent for 10 s (or ever since
// start). 1 when one was sent, 0 when none was due, -1 on failure.
int ktr_net_voice_keepalive();
// Installs a new voice key: the outbound numbering and the replay window
// start again, and the next received frame primes the jitter buffer afresh.
void ktr_net_voice_rekey(std::span<const uint8_t, 16> voice_key);

// Decoded stereo PCM: as many whole 20 ms blocks (1920 samples) as fit in
// `pcm` and are ready. The number of samples written (a multiple of 1920).
size_t ktr_net_voice_drain_pcm_stereo(std::span<int16_t> pcm);

ktr_net_voice_stats_t ktr_net_voice_stats();
// A copy of the jitter buffer as it stands (under the lock).
ktr_jitter_t ktr_net_voice_jitter();
// The local UDP port (0 when stopped): where the relay sends to us.
uint16_t ktr_net_voice_local_port();
