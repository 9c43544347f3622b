// The voice pipeline: microphone, encoder, network and speaker, tied
// together once per frame on the main thread. While push-to-talk is held, or
// the open microphone's gate is open, each 20 ms of captured audio is
// measured, encoded with Opus (48 kHz mono, VoIP, 24 kbit/s constant, in-band
// FEC) and handed to the voice transport; every frame the decoded voice the
// transport has ready goes to the playback stream.
//
// The sound devices are reached through a table of functions (the Allegro
// voice I/O of voice_io.h in the game, a double in tests); without one the
// pipeline still sends keep-alives and receives, and plays nothing.
//
// Two rules differ from a naive pipeline, on purpose:
// - Audio captured while the player is not talking is thrown away each
//   frame, so pressing push-to-talk sends what is said from then on, not the
//   last third of a second before it, and adds no delay that stays.
// - The open microphone has a gate: it transmits only while the level is at
//   least 0.02 (about -34 dBFS) and for 300 ms after it falls below. A room's
//   hiss is not sent, and the relay's one-talker-at-a-time floor is not held
//   by a silent open microphone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr float KTR_VOICE_STEP_S = 0.02f;
inline constexpr int KTR_VOICE_OPUS_BITRATE = 24000;
inline constexpr int KTR_VOICE_OPUS_COMPLEXITY = 5;
inline constexpr int KTR_VOICE_OPUS_LOSS_PERC = 10;
inline constexpr size_t KTR_VOICE_PACKET_MAX = 400;
inline constexpr float KTR_VOICE_GATE_LEVEL = 0.02f;
inline constexpr int KTR_VOICE_GATE_HOLD_STEPS = 15;  // 300 ms

// What the pipeline asks of the sound devices (voice/voice_io.h). Every
// member must be set.
struct ktr_voice_io_ops_t {
    int (*start_capture)();   // 0 or -1
    void (*stop_capture)();
    size_t (*drain_mic_mono)(std::span<int16_t> out);
    void (*play_pcm_stereo)(std::span<const int16_t> block);
    bool (*mic_unavailable)();
    void (*set_mic_gain)(float gain);
    void (*set_output_gain)(float gain);
};

// The devices used by the next init (null: none). Not while initialised.
void ktr_voice_pipeline_set_io(const ktr_voice_io_ops_t* ops);

// Makes the encoder, starts the transport (voice/voice_transport.h) and the
// capture. 0, or -1 with one "[voice_pipeline]" line when the encoder or the
// transport fails; without a microphone it goes on receiving only. Push-to-
// talk and the open microphone are off afterwards. 0 at once when already on.
[[nodiscard]] int ktr_voice_pipeline_init(uint32_t voice_session_id, std::span<const uint8_t, 16> voice_key,
                                          const char* host, uint16_t port);
void ktr_voice_pipeline_shutdown();
bool ktr_voice_pipeline_is_inited();
// Once per frame with the frame time in seconds.
void ktr_voice_pipeline_tick(float dt);

void ktr_voice_pipeline_set_ptt_held(bool held);
void ktr_voice_pipeline_set_open_mic(bool on);
// Both forward to the devices; negative gains count as 0.
void ktr_voice_pipeline_set_mic_gain(float gain);
void ktr_voice_pipeline_set_output_gain(float gain);

// RMS of the last 20 ms step (0..1) and whether that step was transmitting.
float ktr_voice_pipeline_get_local_level();
bool ktr_voice_pipeline_is_transmitting();
// Whether the last tick played voice that was received (not concealment).
bool ktr_voice_pipeline_heard();

// The level of one 20 ms step: sqrt(mean((s / 32768)^2)).
float ktr_voice_pipeline_level(std::span<const int16_t> samples);
