// The voice jitter buffer: six slots of Opus packets ordered by sequence
// number, played out one 20 ms frame at a time with an adaptive target depth
// of 3 to 6 frames. Plain data and functions over it, with the time passed in,
// so the rules can be driven frame by frame; the voice transport keeps one
// under its lock, filled by the receive thread and played out by the main
// thread.
//
// Insert (the receive side):
// - the first frame primes the buffer: it becomes the next to play;
// - a frame older than the next to play is too late and dropped;
// - a frame more than 5 ahead moves the next to play up to it minus 5 at once,
//   dropping the frames it jumps over (however far ahead it is: no walking);
// - a slot already holding a newer frame keeps it;
// - more buffered frames than the target depth drops the oldest, so the delay
//   stays bounded by the target.
// Take (the playing side): the next frame when it is there; otherwise wait
// while fewer than the target depth are buffered, else count a loss: the first
// of a run is concealed, the rest are silence. Ten losses after a window of
// more than 30 s raise the target by one (up to 6); 60 s without a loss or a
// change lower it by one (down to 3).
//
// Unprime (on rekey) makes the next frame prime the buffer again: a relay
// that numbers afresh is followed at once, one that goes on numbering loses
// nothing, because buffered frames just before the new one stay in line.
#pragma once

#include <array>
#include <cstdint>
#include <span>

inline constexpr int KTR_JITTER_SLOTS = 6;
inline constexpr int32_t KTR_JITTER_DEPTH_MIN = 3;
inline constexpr int32_t KTR_JITTER_DEPTH_MAX = 6;
inline constexpr size_t KTR_JITTER_OPUS_MAX = 400;
inline constexpr int64_t KTR_JITTER_RAISE_WINDOW_NS = 30'000'000'000;
inline constexpr int32_t KTR_JITTER_RAISE_MISSES = 10;  // more than 9
inline constexpr int64_t KTR_JITTER_CALM_NS = 60'000'000'000;

struct ktr_jitter_slot_t {
    uint8_t used;
    uint32_t seq;
    std::array<uint8_t, KTR_JITTER_OPUS_MAX> opus;
    uint16_t len;
};

struct ktr_jitter_t {
    std::array<ktr_jitter_slot_t, KTR_JITTER_SLOTS> slots;
    uint32_t next_seq;       // the next frame to play
    uint8_t primed;          // 1 once a frame arrived (again after an unprime)
    int32_t miss_run;        // consecutive missing frames at playout
    int32_t target_depth;    // 3..6
    int32_t window_misses;   // losses since window_start_ns
    int64_t window_start_ns; // start of the loss-counting window; 0 until the first take
    int64_t last_event_ns;   // last loss or depth change; 0 until the first take
};

enum ktr_jitter_insert_t : int {
    KTR_JITTER_STORED = 0,
    KTR_JITTER_LATE = 1,        // older than the next frame to play
    KTR_JITTER_SUPERSEDED = 2,  // its slot holds a newer frame
    KTR_JITTER_REFUSED = 3,     // no buffer, or an empty or oversized packet
};

enum ktr_jitter_take_t : int {
    KTR_JITTER_WAIT = 0,     // nothing to play yet: stop this playout
    KTR_JITTER_FRAME = 1,    // a frame was copied out: decode it
    KTR_JITTER_CONCEAL = 2,  // the first loss of a run: conceal one frame
    KTR_JITTER_SILENCE = 3,  // a further loss in the run: a silent block
};

// Empty slots, not primed, target depth 3, counters and windows at 0.
void ktr_jitter_reset(ktr_jitter_t* jb);
// The next frame primes the buffer again; buffered frames stay.
void ktr_jitter_unprime(ktr_jitter_t* jb);
ktr_jitter_insert_t ktr_jitter_insert(ktr_jitter_t* jb, uint32_t seq, std::span<const uint8_t> opus);
int ktr_jitter_used(const ktr_jitter_t* jb);
// One playout decision at `now_ns` (monotonic). For KTR_JITTER_FRAME the
// packet is copied into opus_out and its length into len_out.
ktr_jitter_take_t ktr_jitter_take(ktr_jitter_t* jb, int64_t now_ns, std::span<uint8_t, KTR_JITTER_OPUS_MAX> opus_out,
                                  uint16_t* len_out);
