// The voice relay: sealed voice frames (net/voice_frame.h) arrive on the
// voice UDP port and are re-sealed and forwarded to the other players of the
// talker's zone. Like the rest of the core it has no sockets and no clock: the
// transport hands each datagram with its source address to
// ktr_srv_voice_receive, which judges it at the core's time and sends through
// the table it is given.
//
// A datagram goes through, in order:
// - the frame's own rules (length, version 1, opus_len up to 400);
// - its session id, which must be a playing session's;
// - the tag, in constant time, under that session's voice key, or during a
//   rekey's grace under the previous one;
// - when the transport knows it, the IP address of the session's game
//   connection: voice from anywhere else is refused (the port may differ);
// - the sender's 64-entry replay window (one per key, so the client's
//   numbering from 0 after a rekey is accepted while late frames under the old
//   key still are);
// - a rate limit of 60 frames a second with a burst of 30.
// Only then is the source address taken as where the sender listens (a
// NAT's port may change). An empty frame stops there: it is a registration
// and keep-alive, never forwarded.
//
// Forwarding: to every other playing session in the same zone (not open
// water, whose players do not run voice) whose address is known, that has
// not muted the talker (MUTE_TALKER), and whose floor is free: each receiver
// hears one talker at a time, the first holding it until 300 ms pass without
// a frame from it, because a client plays everything it receives as one
// stream. Each copy carries the receiver's own numbering (from 0, never reset,
// not even by a rekey) and the receiver's voice key; the session id stays the
// talker's. The operator may silence a talker for everyone.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <span>

#include "net/crypto.h"

struct ktr_srv_t;
struct ktr_srv_session_t;

inline constexpr int64_t KTR_SRV_VOICE_FLOOR_MS = 300;
inline constexpr int64_t KTR_SRV_VOICE_RATE = 60000;  // thousandths of a frame per second
inline constexpr int64_t KTR_SRV_VOICE_BURST = 30;
inline constexpr int KTR_SRV_VOICE_MUTED_MAX = 32;    // one per other player at most
inline constexpr uint8_t KTR_SRV_VOICE_NO_ZONE = 8;   // open water: no voice

// What the relay keeps for one session, inside the session record.
struct ktr_srv_voice_peer_t {
    bool ready;                  // set up by its first verified frame
    bool addr_known;
    sockaddr_storage addr;       // where this session listens for voice
    socklen_t addr_len;
    uint32_t key_epoch;          // the session's key epoch that `replay` belongs to
    ktr_replay_t replay;         // frames under that epoch's key
    ktr_replay_t prev_replay;    // under the epoch before it
    int64_t rate_milli;          // token bucket, thousandths of a frame
    int64_t rate_updated_ms;
    uint32_t out_seq;            // this receiver's numbering
    uint32_t floor_conn;         // the talker this receiver hears now; 0: nobody
    int64_t floor_last_ms;       // that talker's last frame forwarded here
    std::array<uint32_t, KTR_SRV_VOICE_MUTED_MAX> muted;  // talkers' entity ids
    uint8_t muted_count;
    bool silenced;               // the operator muted this talker for everyone
    uint32_t frames_in;          // accepted from this talker (keep-alives too)
    uint32_t frames_out;         // forwarded to this receiver
};

struct ktr_srv_voice_stats_t {
    uint64_t datagrams;
    uint64_t malformed;
    uint64_t unknown_session;
    uint64_t bad_tag;
    uint64_t wrong_address;  // verified, but not from the player's own IP
    uint64_t replayed;
    uint64_t rate_limited;
    uint64_t keepalives;
    uint64_t frames;         // voice frames accepted from talkers
    uint64_t unheard;        // accepted but not forwarded at all (silenced, open water, nobody there)
    uint64_t forwarded;      // copies sent
    uint64_t muted_skips;    // a receiver had muted the talker
    uint64_t floor_skips;    // a receiver was hearing someone else
    uint64_t send_failures;
};

// What the relay asks of its transport.
struct ktr_srv_voice_io_t {
    void* context = nullptr;
    // One datagram to addr. 0 or -1.
    int (*send)(void* context, const sockaddr* addr, socklen_t addr_len, std::span<const uint8_t> datagram) = nullptr;
    // The address of a link's game connection (only its IP is compared);
    // false when unknown. May be null: no address check.
    bool (*link_address)(void* context, uint32_t link, sockaddr_storage* out) = nullptr;
};

// One datagram from `from`, judged at the core's time. The number of
// receivers it was forwarded to, 0 for a keep-alive or a frame nobody was
// to hear, -1 when refused.
int ktr_srv_voice_receive(ktr_srv_t* srv, const ktr_srv_voice_io_t* io, std::span<const uint8_t> datagram,
                          const sockaddr* from, socklen_t from_len);
// MUTE_TALKER from a listener: audible 0 mutes the talker for it, 1 lets the
// talker be heard again. Ids that are not a playing player's (or the
// listener's own) are ignored. 0, or -1 when ignored.
int ktr_srv_voice_mute(ktr_srv_t* srv, ktr_srv_session_t* listener, uint8_t audible, uint32_t talker_entity_id);
// The operator silences a talker for everyone, or lets it talk again. 0 or -1.
int ktr_srv_voice_silence(ktr_srv_t* srv, uint32_t conn, bool silenced);
