// Voice audio input and output over Allegro: see voice_io.h.
#define ALLEGRO_UNSTABLE  // the audio recorder
#include "voice/voice_io.h"

#include <allegro5/allegro.h>
#include <allegro5/allegro_audio.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// User event type that stop_capture emits on the stop source to wake the capture thread.
// capture_loop leaves its loop when it sees this type and ignores every other event that is not a
// recorder fragment.
constexpr unsigned kStopEventType = 0x56494F53;  // "VIOS"

// Ring of whole fragments. write and read are running counts, not indices: write - read is the
// number buffered, and a count % slots picks the slot. Example with 16 slots: write 18 and read 3
// means 15 are buffered, and the next store goes to slot 2. Because 16 divides 2^32, the unsigned
// counts stay consistent when they wrap.
struct mic_ring_t {
    std::vector<int16_t> samples;  // slots x fragment
    uint32_t write = 0;            // fragments written
    uint32_t read = 0;             // fragments consumed
    uint32_t slots = KTR_VOICE_IO_RING_SLOTS;
};

// ---- main thread only ---------------------------------------------------------
bool s_inited = false;
// Both are fixed by init. s_frame_samples is the size of each ring slot and of each recorder
// fragment, and half the sample count of a stereo playback fragment.
int s_sample_rate = 0;
int s_frame_samples = 0;
ALLEGRO_AUDIO_STREAM* s_play_stream = nullptr;
// Counts blocks that play_pcm_stereo had to throw away because no stream fragment was free.
uint32_t s_play_drops = 0;
pthread_t s_cap_thread{};
// True only between a successful pthread_create and the join in stop_capture, so repeated start or
// stop calls do nothing.
bool s_cap_running = false;
// Registered on every recorder queue, including the ones lose_recorder makes, so stop_capture can
// always wake the thread. s_stop_source_inited lets release_capture_objects destroy it exactly
// once.
ALLEGRO_EVENT_SOURCE s_stop_event_source{};
bool s_stop_source_inited = false;
// Each of these flags makes its message print once per run; shutdown never resets them.
bool s_told_no_device = false;
bool s_told_no_recorder = false;

// ---- shared with the capture thread --------------------------------------------
std::mutex s_lock;  // the ring, the gains, the stop flag, the recorder and queue while replaced
mic_ring_t s_mic_ring;
// start_capture creates these and release_capture_objects destroys them on the main thread. While
// capture runs, only the capture thread replaces them, in lose_recorder and try_recover, always
// under s_lock.
ALLEGRO_AUDIO_RECORDER* s_recorder = nullptr;
ALLEGRO_EVENT_QUEUE* s_rec_eq = nullptr;
bool s_cap_stop = false;
// try_recover waits KTR_VOICE_IO_RETRY_NS (2 s) from this time before each attempt.
int64_t s_last_recover_ns = 0;
float s_mic_gain = 1.0f;
float s_out_gain = 1.0f;
// lose_recorder sets it; each good fragment and each successful recovery clears it.
std::atomic<bool> s_mic_unavailable{false};  // read by the main thread without the lock

// Nanoseconds since an arbitrary start, unaffected by wall-clock changes. Example: 3 s and 5 ns
// gives 3000000005. Used only to space out recovery attempts.
int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Mono 16-bit recorder at the init rate, with KTR_VOICE_IO_RECORDER_FRAGMENTS fragments of one
// frame each. Callers treat a null result as no microphone.
ALLEGRO_AUDIO_RECORDER* make_recorder() {
    return al_create_audio_recorder(KTR_VOICE_IO_RECORDER_FRAGMENTS, static_cast<unsigned>(s_frame_samples),
                                    static_cast<unsigned>(s_sample_rate), ALLEGRO_AUDIO_DEPTH_INT16,
                                    ALLEGRO_CHANNEL_CONF_1);
}

// One fragment from the recorder into the ring; the caller holds s_lock.
void store_fragment_locked(const int16_t* samples, size_t count) {
    mic_ring_t& ring = s_mic_ring;
    // Nothing is stored before init has sized the ring, and an empty fragment is ignored.
    if (ring.samples.empty() || count == 0) return;
    // With all 16 slots unread, read moves on one, so the oldest fragment is overwritten and the
    // newest is kept.
    if (ring.write - ring.read >= ring.slots) ++ring.read;  // full: the oldest is lost
    int16_t* slot = ring.samples.data() + static_cast<size_t>(ring.write % ring.slots) * static_cast<size_t>(s_frame_samples);
    // A longer fragment is cut to one frame, and the fill below pads a shorter one with zeros, so
    // every slot holds exactly s_frame_samples samples. Example with 960: a 700-sample fragment
    // gives 700 scaled samples and 260 zeros.
    const size_t n = std::min(count, static_cast<size_t>(s_frame_samples));
    // The gain is applied as each fragment is stored, so a gain change affects only fragments
    // captured after it.
    for (size_t i = 0; i < n; ++i) slot[i] = ktr_audio_voice_io_scale(samples[i], s_mic_gain);
    std::fill(slot + n, slot + s_frame_samples, int16_t{0});
    ++ring.write;
}

// The recorder's device went away: drop it, start a fresh queue with the stop
// source, and try again every 2 s.
void lose_recorder() {
    std::fprintf(stderr, "[voice_io] recorder fragment with NULL buffer \u2014 microphone unplugged; will retry every 2 s.\n");
    {
        std::lock_guard<std::mutex> guard(s_lock);
        if (s_recorder) al_destroy_audio_recorder(s_recorder);
        s_recorder = nullptr;
        if (s_rec_eq) al_destroy_event_queue(s_rec_eq);
        // The old queue held the lost recorder's source. The fresh one gets the stop source again
        // so stop_capture can still wake the thread, and try_recover later adds the new recorder's
        // source.
        s_rec_eq = al_create_event_queue();
        if (s_rec_eq && s_stop_source_inited) al_register_event_source(s_rec_eq, &s_stop_event_source);
        // Starts the 2 s wait before the first retry.
        s_last_recover_ns = monotonic_ns();
    }
    s_mic_unavailable = true;
}

// capture_loop calls this after each 50 ms timeout while the microphone is unavailable. The time
// check below lets only about one call in 40 try anything.
void try_recover() {
    std::lock_guard<std::mutex> guard(s_lock);
    const int64_t now = monotonic_ns();
    if (now - s_last_recover_ns < KTR_VOICE_IO_RETRY_NS) return;
    s_last_recover_ns = now;
    // A recorder that still exists is kept; only a missing one is created again.
    if (!s_recorder) {
        s_recorder = make_recorder();
        // On failure the microphone stays unavailable. s_last_recover_ns has already moved on, so
        // the next attempt comes 2 s later.
        if (!s_recorder) return;
        if (s_rec_eq) al_register_event_source(s_rec_eq, al_get_audio_recorder_event_source(s_recorder));
        al_start_audio_recorder(s_recorder);
    }
    s_mic_unavailable = false;
    std::fprintf(stderr, "[voice_io] microphone re-acquired.\n");
}

// Each pass reads the queue under s_lock but waits up to 50 ms without holding it. That way the
// main thread's gain, drain and stop calls never wait on the recorder.
void* capture_loop(void*) {
    for (;;) {
        ALLEGRO_EVENT_QUEUE* queue = nullptr;
        {
            std::lock_guard<std::mutex> guard(s_lock);
            // Checking the flag on every pass ends the loop within about 50 ms even when no stop
            // event arrives, for example when the queue is null.
            if (s_cap_stop) break;
            queue = s_rec_eq;  // replaced only by this thread
        }
        ALLEGRO_EVENT ev{};
        // A null queue or a timed-out wait both fall through to the recovery check, which does
        // nothing while the microphone is available.
        if (queue && al_wait_for_event_timed(queue, &ev, 0.05f)) {
            if (ev.type == kStopEventType) break;
            if (ev.type != ALLEGRO_EVENT_AUDIO_RECORDER_FRAGMENT) continue;
            const ALLEGRO_AUDIO_RECORDER_EVENT* re = al_get_audio_recorder_event(&ev);
            // A fragment event without a buffer is how a lost device shows up here: the recorder
            // is dropped and this pass ends.
            if (!re || !re->buffer) {
                lose_recorder();
                continue;
            }
            s_mic_unavailable = false;
            std::lock_guard<std::mutex> guard(s_lock);
            store_fragment_locked(static_cast<const int16_t*>(re->buffer), re->samples);
        } else if (s_mic_unavailable) {
            try_recover();
        }
    }
    return nullptr;
}

// Main-thread teardown, used by stop_capture after the join and by start_capture when the thread
// could not be created. The stop source is unregistered and destroyed first; the recorder and
// queue are then destroyed under s_lock.
void release_capture_objects() {
    if (s_stop_source_inited) {
        if (s_rec_eq) al_unregister_event_source(s_rec_eq, &s_stop_event_source);
        al_destroy_user_event_source(&s_stop_event_source);
        s_stop_source_inited = false;
    }
    std::lock_guard<std::mutex> guard(s_lock);
    if (s_recorder) al_destroy_audio_recorder(s_recorder);
    s_recorder = nullptr;
    if (s_rec_eq) al_destroy_event_queue(s_rec_eq);
    s_rec_eq = nullptr;
}

// Thin adapters that let the pipeline reach this module through ktr_voice_io_ops_t. k_ops lists
// them in that struct's member order.
int ops_start_capture() { return ktr_audio_voice_io_start_capture(); }
void ops_stop_capture() { ktr_audio_voice_io_stop_capture(); }
size_t ops_drain(std::span<int16_t> out) { return ktr_audio_voice_io_drain_mic_mono(out); }
void ops_play(std::span<const int16_t> block) { ktr_audio_voice_io_play_pcm_stereo(block); }
bool ops_unavailable() { return ktr_audio_voice_io_mic_unavailable(); }
void ops_mic_gain(float g) { ktr_audio_voice_io_set_mic_gain(g); }
void ops_out_gain(float g) { ktr_audio_voice_io_set_output_gain(g); }

constexpr ktr_voice_io_ops_t k_ops{ops_start_capture, ops_stop_capture, ops_drain,   ops_play,
                                   ops_unavailable,   ops_mic_gain,     ops_out_gain};

}  // namespace

// Multiplies, truncates, then clamps. Examples: 20000 at gain 2.0 gives 40000, clamped to 32767;
// -3 at gain 0.5 gives -1.5, truncated to -1; any sample at gain 0 gives 0.
int16_t ktr_audio_voice_io_scale(int16_t sample, float gain) {
    const float v = std::trunc(static_cast<float>(sample) * gain);
    return static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

int ktr_audio_voice_io_init(int sample_rate, int frame_samples) {
    // A repeated call keeps the first rate and frame size.
    if (s_inited) return 0;
    if (sample_rate <= 0 || frame_samples <= 0) return -1;
    s_sample_rate = sample_rate;
    s_frame_samples = frame_samples;
    {
        std::lock_guard<std::mutex> guard(s_lock);
        // The ring becomes 16 zeroed slots of frame_samples each, with both counters at 0.
        s_mic_ring = mic_ring_t{};
        s_mic_ring.samples.assign(static_cast<size_t>(KTR_VOICE_IO_RING_SLOTS) * static_cast<size_t>(frame_samples), 0);
        s_mic_gain = 1.0f;
        s_out_gain = 1.0f;
        s_cap_stop = false;
    }
    s_play_drops = 0;
    s_mic_unavailable = false;
    // Without audio installed no stream is made, but s_inited is still set. start_capture then
    // returns -1 at its own check, and play_pcm_stereo returns early because the stream is null.
    if (!al_is_audio_installed()) {
        if (!s_told_no_device) std::fprintf(stderr, "[voice_io] no sound device \u2014 voice chat stays silent\n");
        s_told_no_device = true;
    } else {
        // Each stream fragment holds frame_samples stereo frames, that is 2 * frame_samples
        // interleaved samples; play_pcm_stereo fills exactly that many.
        s_play_stream = al_create_audio_stream(KTR_VOICE_IO_STREAM_FRAGMENTS, static_cast<unsigned>(frame_samples),
                                               static_cast<unsigned>(sample_rate), ALLEGRO_AUDIO_DEPTH_INT16,
                                               ALLEGRO_CHANNEL_CONF_2);
        if (!s_play_stream) {
            std::fprintf(stderr, "[voice_io] al_create_audio_stream failed; playback disabled\n");
        } else if (!al_get_default_mixer() || !al_attach_audio_stream_to_mixer(s_play_stream, al_get_default_mixer())) {
            std::fprintf(stderr, "[voice_io] al_attach_audio_stream_to_mixer failed\n");
            al_destroy_audio_stream(s_play_stream);
            s_play_stream = nullptr;
        } else {
            al_set_audio_stream_playing(s_play_stream, true);
        }
    }
    s_inited = true;
    return 0;
}

void ktr_audio_voice_io_shutdown() {
    if (!s_inited) return;
    // The capture thread is joined before the ring is cleared below, so it cannot store into a
    // ring being reset.
    ktr_audio_voice_io_stop_capture();
    if (s_play_stream) al_destroy_audio_stream(s_play_stream);
    s_play_stream = nullptr;
    std::lock_guard<std::mutex> guard(s_lock);
    // An empty ring makes store_fragment_locked and drain do nothing until the next init.
    s_mic_ring = mic_ring_t{};
    s_inited = false;
}

int ktr_audio_voice_io_start_capture() {
    if (!s_inited) return -1;
    if (s_cap_running) return 0;
    if (!al_is_audio_installed()) return -1;  // said once at initialisation
    ALLEGRO_AUDIO_RECORDER* recorder = make_recorder();
    if (!recorder) {
        if (!s_told_no_recorder)
            std::fprintf(stderr,
                         "[voice_io] al_create_audio_recorder returned NULL \u2014 microphone capture unavailable "
                         "(playback still works)\n");
        s_told_no_recorder = true;
        return -1;
    }
    ALLEGRO_EVENT_QUEUE* queue = al_create_event_queue();
    if (!queue) {
        std::fprintf(stderr, "[voice_io] al_create_event_queue failed\n");
        al_destroy_audio_recorder(recorder);
        return -1;
    }
    // The stop source is set up and registered before the thread starts, so stop_capture can wake
    // it from its first wait.
    al_init_user_event_source(&s_stop_event_source);
    s_stop_source_inited = true;
    al_register_event_source(queue, &s_stop_event_source);
    al_register_event_source(queue, al_get_audio_recorder_event_source(recorder));
    {
        std::lock_guard<std::mutex> guard(s_lock);
        s_recorder = recorder;
        s_rec_eq = queue;
        s_cap_stop = false;
        s_last_recover_ns = 0;
    }
    s_mic_unavailable = false;
    // The recorder starts before the thread exists; its fragments wait in the queue until
    // capture_loop reads them.
    al_start_audio_recorder(recorder);
    // On failure release_capture_objects destroys the recorder and queue, and s_cap_running stays
    // false.
    if (pthread_create(&s_cap_thread, nullptr, capture_loop, nullptr) != 0) {
        std::fprintf(stderr, "[voice_io] pthread_create failed for capture thread\n");
        release_capture_objects();
        return -1;
    }
    s_cap_running = true;
    return 0;
}

void ktr_audio_voice_io_stop_capture() {
    if (!s_cap_running) return;
    {
        std::lock_guard<std::mutex> guard(s_lock);
        // The flag is set before the event is emitted, so the thread leaves either on the event or
        // at its next flag check.
        s_cap_stop = true;
    }
    if (s_stop_source_inited) {
        ALLEGRO_EVENT ev{};
        ev.user.type = kStopEventType;
        al_emit_user_event(&s_stop_event_source, &ev, nullptr);
    }
    // Joining before release_capture_objects means the thread never touches a destroyed queue or
    // recorder.
    pthread_join(s_cap_thread, nullptr);
    s_cap_running = false;
    release_capture_objects();
    s_mic_unavailable = false;
}

// Returns the number of samples copied, 0 for an empty ring or empty out. Example with 960 per
// fragment, 3 buffered and out of 2000: two fragments give 1920, then 80 samples of the third. The
// third stays unread, so the next call copies it again from its start.
size_t ktr_audio_voice_io_drain_mic_mono(std::span<int16_t> out) {
    std::lock_guard<std::mutex> guard(s_lock);
    mic_ring_t& ring = s_mic_ring;
    if (ring.samples.empty()) return 0;
    const size_t frag = static_cast<size_t>(s_frame_samples);
    size_t copied = 0;
    while (ring.read != ring.write && copied < out.size()) {
        const int16_t* slot = ring.samples.data() + static_cast<size_t>(ring.read % ring.slots) * frag;
        const size_t n = std::min(frag, out.size() - copied);
        std::memcpy(out.data() + copied, slot, n * sizeof(int16_t));
        copied += n;
        if (n < frag) break;  // read again from its start next time
        ++ring.read;
    }
    return copied;
}

void ktr_audio_voice_io_play_pcm_stereo(std::span<const int16_t> samples) {
    if (!s_inited || !s_play_stream || samples.empty()) return;
    // A null fragment means every stream fragment is still queued. The block is dropped and
    // counted rather than waited for.
    auto* buf = static_cast<int16_t*>(al_get_audio_stream_fragment(s_play_stream));
    if (!buf) {
        ++s_play_drops;
        return;
    }
    float gain = 1.0f;
    {
        std::lock_guard<std::mutex> guard(s_lock);
        // The gain is read once under s_lock and used for the whole block.
        gain = s_out_gain;
    }
    // Capacity of one stream fragment. Example: 960 frames per fragment gives 1920 samples; a
    // longer block is cut to that.
    const size_t capacity = 2 * static_cast<size_t>(s_frame_samples);
    const size_t n = std::min(samples.size(), capacity);
    // At a gain of exactly 1 the block is copied unchanged; otherwise each sample goes through the
    // same scale and clamp as the microphone.
    if (gain == 1.0f) {
        std::memcpy(buf, samples.data(), n * sizeof(int16_t));
    } else {
        for (size_t i = 0; i < n; ++i) buf[i] = ktr_audio_voice_io_scale(samples[i], gain);
    }
    // A short block is padded with silence, so Allegro always gets a full fragment back.
    std::fill(buf + n, buf + capacity, int16_t{0});
    al_set_audio_stream_fragment(s_play_stream, buf);
}

void ktr_audio_voice_io_set_mic_gain(float gain) {
    std::lock_guard<std::mutex> guard(s_lock);
    // Negative gains become 0. There is no upper limit; the clamp in ktr_audio_voice_io_scale
    // keeps samples within 16 bits.
    s_mic_gain = std::max(gain, 0.0f);
}

void ktr_audio_voice_io_set_output_gain(float gain) {
    std::lock_guard<std::mutex> guard(s_lock);
    s_out_gain = std::max(gain, 0.0f);
}

bool ktr_audio_voice_io_mic_unavailable() { return s_mic_unavailable; }
uint32_t ktr_audio_voice_io_play_drops() { return s_play_drops; }
bool ktr_audio_voice_io_can_play() { return s_play_stream != nullptr; }

// Points at a static table that lives as long as the program.
const ktr_voice_io_ops_t* ktr_audio_voice_io_ops() { return &k_ops; }

void ktr_audio_voice_io_test_fragment(const int16_t* samples, size_t count) {
    if (!s_inited || s_cap_running) return;
    std::lock_guard<std::mutex> guard(s_lock);
    // Stores through the same path, lock and microphone gain as the capture thread.
    store_fragment_locked(samples, count);
}
