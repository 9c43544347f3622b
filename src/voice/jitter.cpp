// The voice jitter buffer: see jitter.h.
#include "voice/jitter.h"

#include <cstring>

namespace {

// Signed distance from b to a, so numbering keeps working across the wrap.
int32_t seq_diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

ktr_jitter_slot_t& slot_of(ktr_jitter_t* jb, uint32_t seq) { return jb->slots[seq % KTR_JITTER_SLOTS]; }

void free_slot(ktr_jitter_slot_t& s) {
    s.used = 0;
    s.len = 0;
}

// Frees every buffered frame outside [next_seq, next_seq + 5]: the slots
// then hold only frames that can still be played, in order.
void drop_outside_window(ktr_jitter_t* jb) {
    for (ktr_jitter_slot_t& s : jb->slots) {
        const int32_t d = seq_diff(s.seq, jb->next_seq);
        if (s.used && (d < 0 || d >= KTR_JITTER_SLOTS)) free_slot(s);
    }
}

void prime(ktr_jitter_t* jb, uint32_t seq) {
    // Frames still buffered from just before this one (a stream whose
    // numbering went on through a rekey) keep their turn.
    uint32_t first = seq;
    for (const ktr_jitter_slot_t& s : jb->slots) {
        const int32_t behind = seq_diff(seq, s.seq);
        if (s.used && behind > 0 && behind < KTR_JITTER_SLOTS && seq_diff(s.seq, first) < 0) first = s.seq;
    }
    jb->next_seq = first;
    jb->primed = 1;
    drop_outside_window(jb);
}

}  // namespace

void ktr_jitter_reset(ktr_jitter_t* jb) {
    if (!jb) return;
    for (ktr_jitter_slot_t& s : jb->slots) {
        s.used = 0;
        s.seq = 0;
        s.len = 0;
    }
    jb->next_seq = 0;
    jb->primed = 0;
    jb->miss_run = 0;
    jb->target_depth = KTR_JITTER_DEPTH_MIN;
    jb->window_misses = 0;
    jb->window_start_ns = 0;
    jb->last_event_ns = 0;
}

void ktr_jitter_unprime(ktr_jitter_t* jb) {
    if (jb) jb->primed = 0;
}

ktr_jitter_insert_t ktr_jitter_insert(ktr_jitter_t* jb, uint32_t seq, std::span<const uint8_t> opus) {
    if (!jb || opus.empty() || opus.size() > KTR_JITTER_OPUS_MAX) return KTR_JITTER_REFUSED;
    if (!jb->primed) {
        prime(jb, seq);
    } else {
        const int32_t ahead = seq_diff(seq, jb->next_seq);
        if (ahead < 0) return KTR_JITTER_LATE;
        if (ahead >= KTR_JITTER_SLOTS) {
            // Far ahead: jump straight to the window that ends with it.
            jb->next_seq = seq - (KTR_JITTER_SLOTS - 1);
            drop_outside_window(jb);
        }
    }
    ktr_jitter_slot_t& s = slot_of(jb, seq);
    if (s.used && seq_diff(s.seq, seq) > 0) return KTR_JITTER_SUPERSEDED;
    s.used = 1;
    s.seq = seq;
    s.len = static_cast<uint16_t>(opus.size());
    std::memcpy(s.opus.data(), opus.data(), opus.size());

    // Keep at most target_depth frames: the oldest go first. Every buffered
    // frame lies within six of next_seq, so six steps always suffice.
    int count = ktr_jitter_used(jb);
    for (int step = 0; count > jb->target_depth && step < KTR_JITTER_SLOTS; ++step) {
        ktr_jitter_slot_t& oldest = slot_of(jb, jb->next_seq);
        if (oldest.used && oldest.seq == jb->next_seq) {
            free_slot(oldest);
            --count;
        }
        ++jb->next_seq;
    }
    return KTR_JITTER_STORED;
}

int ktr_jitter_used(const ktr_jitter_t* jb) {
    if (!jb) return 0;
    int n = 0;
    for (const ktr_jitter_slot_t& s : jb->slots) n += s.used ? 1 : 0;
    return n;
}

ktr_jitter_take_t ktr_jitter_take(ktr_jitter_t* jb, int64_t now_ns, std::span<uint8_t, KTR_JITTER_OPUS_MAX> opus_out,
                                  uint16_t* len_out) {
    if (!jb || !jb->primed) return KTR_JITTER_WAIT;
    if (jb->window_start_ns == 0) jb->window_start_ns = now_ns;
    ktr_jitter_slot_t& s = slot_of(jb, jb->next_seq);
    if (s.used && s.seq == jb->next_seq) {
        std::memcpy(opus_out.data(), s.opus.data(), s.len);
        if (len_out) *len_out = s.len;
        free_slot(s);
        ++jb->next_seq;
        jb->miss_run = 0;
        if (jb->last_event_ns == 0) {
            jb->last_event_ns = now_ns;
        } else if (now_ns - jb->last_event_ns > KTR_JITTER_CALM_NS) {
            // A long calm: a shorter delay will do.
            if (jb->target_depth > KTR_JITTER_DEPTH_MIN) --jb->target_depth;
            jb->window_misses = 0;
            jb->window_start_ns = now_ns;
            jb->last_event_ns = now_ns;
        }
        return KTR_JITTER_FRAME;
    }
    if (ktr_jitter_used(jb) < jb->target_depth) return KTR_JITTER_WAIT;
    // Enough behind it has arrived: this one is lost.
    ++jb->next_seq;
    ++jb->miss_run;
    ++jb->window_misses;
    if (now_ns - jb->window_start_ns > KTR_JITTER_RAISE_WINDOW_NS && jb->window_misses >= KTR_JITTER_RAISE_MISSES) {
        if (jb->target_depth < KTR_JITTER_DEPTH_MAX) ++jb->target_depth;
        jb->window_misses = 0;
        jb->window_start_ns = now_ns;
    }
    jb->last_event_ns = now_ns;
    return jb->miss_run == 1 ? KTR_JITTER_CONCEAL : KTR_JITTER_SILENCE;
}
