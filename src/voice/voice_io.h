// Voice audio input and output: the voice chat's only contact with the sound
// devices, through Allegro's audio addon. An audio recorder delivers
// microphone fragments (mono 16-bit) to a capture thread, which scales them by
// the microphone gain into a 16-fragment ring the voice pipeline drains; a
// stereo stream on the default mixer plays what the pipeline hands over,
// scaled by the output gain.
//
// The capture thread survives a microphone that goes away: it drops the
// recorder and tries a new one every 2 s, printing one line each way. No
// sound device, or no microphone, never stops the game: initialisation and
// capture fail with one "[voice_io]" line, once per run, and the rest goes on
// without them.
//
// The game initialises this once at start-up (48000 Hz, 960-sample
// fragments) after the sound effects have installed Allegro's audio; capture
// runs only while the voice pipeline is on. Every call is for the main
// thread; the ring, the gains and the recorder while it is replaced are
// shared with the capture thread under this module's own mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "voice/voice_pipeline.h"

inline constexpr int KTR_VOICE_IO_RING_SLOTS = 16;
inline constexpr int KTR_VOICE_IO_STREAM_FRAGMENTS = 16;
inline constexpr int KTR_VOICE_IO_RECORDER_FRAGMENTS = 4;
inline constexpr int64_t KTR_VOICE_IO_RETRY_NS = 2'000'000'000;

// 0 or -1; 0 at once when already initialised. Without a sound device it
// initialises anyway (-1 only for a bad argument) and stays silent.
int ktr_audio_voice_io_init(int sample_rate, int frame_samples);
void ktr_audio_voice_io_shutdown();

// 0 or -1 (no recorder, or not initialised); 0 when already running.
int ktr_audio_voice_io_start_capture();
void ktr_audio_voice_io_stop_capture();
// Whole fragments from the ring while they fit in `out` (a request that ends
// inside a fragment copies its beginning and leaves it for next time).
size_t ktr_audio_voice_io_drain_mic_mono(std::span<int16_t> out);
// Queues one block of interleaved stereo samples (at most one fragment's
// worth); with every stream fragment queued the block is dropped and counted.
void ktr_audio_voice_io_play_pcm_stereo(std::span<const int16_t> samples);
void ktr_audio_voice_io_set_mic_gain(float gain);
void ktr_audio_voice_io_set_output_gain(float gain);
bool ktr_audio_voice_io_mic_unavailable();
// Blocks dropped for want of a free stream fragment.
uint32_t ktr_audio_voice_io_play_drops();
// Whether a playback stream exists (a sound device was found).
bool ktr_audio_voice_io_can_play();

// Multiplies by gain, truncates towards zero and clamps to 16 bits.
int16_t ktr_audio_voice_io_scale(int16_t sample, float gain);

// The pipeline's table of these functions.
const ktr_voice_io_ops_t* ktr_audio_voice_io_ops();

// For tests: the capture thread as if the recorder had delivered a fragment
// (a null buffer: the device went away). Only while capture is not running.
void ktr_audio_voice_io_test_fragment(const int16_t* samples, size_t count);
