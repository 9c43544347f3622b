// The voice pipeline: see voice_pipeline.h.
#include "voice/voice_pipeline.h"

#include <opus.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>

#include "voice/voice_transport.h"

namespace {

// Lets the unique_ptr free the encoder with opus_encoder_destroy on reset.
struct opus_encoder_deleter {
    void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};

// Changed only while not initialised; null means no sound devices, so nothing is captured or
// played.
const ktr_voice_io_ops_t* s_io = nullptr;
bool s_inited = false;
// True only when start_capture succeeded at init; every capture call is guarded by it.
bool s_capturing = false;
bool s_told_no_mic = false;  // the capture failure is reported once per run of the game
std::unique_ptr<OpusEncoder, opus_encoder_deleter> s_opus_enc;
// Seconds of frame time not yet used up by 20 ms steps.
float s_accum_dt = 0.0f;
bool s_ptt_held = false;
bool s_open_mic = false;
float s_local_level = 0.0f;
bool s_transmitting = false;
int s_gate_hold = 0;  // steps the open microphone's gate stays open
bool s_heard = false;
// One step's mono frame, the encoder's output, and the decoded stereo taken from the transport
// each tick.
std::array<int16_t, KTR_VOICE_FRAME_SAMPLES> s_capture{};
std::array<uint8_t, KTR_VOICE_PACKET_MAX> s_packet{};
std::array<int16_t, KTR_VOICE_PLAY_SAMPLES> s_play_buf{};

OpusEncoder* make_encoder() {
    int err = OPUS_OK;
    OpusEncoder* enc = opus_encoder_create(KTR_VOICE_RATE, 1, OPUS_APPLICATION_VOIP, &err);
    // Either a null encoder or an error code counts as failure; an encoder that was created anyway
    // is destroyed.
    if (!enc || err != OPUS_OK) {
        std::fprintf(stderr, "[voice_pipeline] opus_encoder_create failed: %s\n", opus_strerror(err));
        if (enc) opus_encoder_destroy(enc);
        return nullptr;
    }
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(KTR_VOICE_OPUS_BITRATE));
    opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(KTR_VOICE_OPUS_COMPLEXITY));
    opus_encoder_ctl(enc, OPUS_SET_VBR(0));
    opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1));
    opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(KTR_VOICE_OPUS_LOSS_PERC));
    return enc;
}

// Throws away what the microphone captured while nobody was talking.
void discard_capture() {
    if (!s_capturing) return;
    // Up to 64 frame-sized drains, stopping at the first empty one. That is more than the
    // 16-fragment ring can hold, so one call normally empties it.
    for (int i = 0; i < 64 && s_io->drain_mic_mono(s_capture) > 0; ++i) {
    }
}

// One 20 ms step while push-to-talk is held or the open microphone is on.
void capture_step() {
    const bool unavailable = !s_capturing || s_io->mic_unavailable();
    const size_t got = s_capturing ? s_io->drain_mic_mono(s_capture) : 0;
    // The rest of the frame is zero-filled, so the encoder always gets KTR_VOICE_FRAME_SAMPLES
    // samples. Example: 500 drained leaves 460 zeros when a frame is 960.
    std::fill(s_capture.begin() + static_cast<std::ptrdiff_t>(std::min(got, s_capture.size())), s_capture.end(),
              int16_t{0});
    // The level reads 0 while the microphone is unavailable.
    s_local_level = unavailable ? 0.0f : ktr_voice_pipeline_level(s_capture);
    // The frame is encoded on every step, whether or not it is sent.
    const int bytes = opus_encode(s_opus_enc.get(), s_capture.data(), KTR_VOICE_FRAME_SAMPLES, s_packet.data(),
                                  static_cast<opus_int32>(s_packet.size()));
    bool open = s_ptt_held;
    if (!s_ptt_held) {
        // Open on a loud step, and for the 15 steps after the last one.
        if (s_local_level >= KTR_VOICE_GATE_LEVEL) {
            s_gate_hold = KTR_VOICE_GATE_HOLD_STEPS;
            open = true;
        } else {
            // An unavailable microphone keeps the open gate reported as transmitting, but the
            // check below still sends nothing.
            open = s_gate_hold > 0 || unavailable;
            if (s_gate_hold > 0) --s_gate_hold;
        }
    }
    s_transmitting = open;
    // Only a full captured frame is sent. Example: with 700 of 960 samples drained the packet is
    // built but not sent.
    if (open && !unavailable && bytes > 0 && got >= KTR_VOICE_FRAME_SAMPLES)
        (void)ktr_net_voice_send_opus(std::span<const uint8_t>(s_packet.data(), static_cast<size_t>(bytes)));
}

}  // namespace

void ktr_voice_pipeline_set_io(const ktr_voice_io_ops_t* ops) {
    // Ignored while initialised.
    if (!s_inited) s_io = ops;
}

int ktr_voice_pipeline_init(uint32_t voice_session_id, std::span<const uint8_t, 16> voice_key, const char* host,
                            uint16_t port) {
    if (s_inited) return 0;
    s_opus_enc.reset(make_encoder());
    if (!s_opus_enc) return -1;
    if (ktr_net_voice_start(voice_session_id, voice_key, host, port) != 0) {
        std::fprintf(stderr, "[voice_pipeline] ktr_net_voice_start failed\n");
        s_opus_enc.reset();
        return -1;
    }
    // A capture failure does not fail init: the pipeline goes on receiving only.
    s_capturing = s_io && s_io->start_capture() == 0;
    if (!s_capturing && s_io && !s_told_no_mic) {
        std::fprintf(stderr, "[voice_pipeline] mic capture unavailable \u2014 TX disabled\n");
        s_told_no_mic = true;
    }
    s_accum_dt = 0.0f;
    s_ptt_held = false;
    s_open_mic = false;
    s_local_level = 0.0f;
    s_transmitting = false;
    s_gate_hold = 0;
    s_heard = false;
    s_inited = true;
    return 0;
}

void ktr_voice_pipeline_shutdown() {
    if (!s_inited) return;
    if (s_capturing) s_io->stop_capture();
    s_capturing = false;
    ktr_net_voice_stop();
    s_opus_enc.reset();
    s_accum_dt = 0.0f;
    s_local_level = 0.0f;
    s_transmitting = false;
    s_gate_hold = 0;
    s_heard = false;
    s_inited = false;
}

bool ktr_voice_pipeline_is_inited() { return s_inited; }

void ktr_voice_pipeline_tick(float dt) {
    if (!s_inited) return;
    s_accum_dt += dt;
    const bool wants = s_ptt_held || s_open_mic;
    // While nobody is talking, the ring is emptied on every tick.
    if (!wants) discard_capture();
    // Example: a dt of 0.05 gives two steps and leaves 0.01 for the next tick.
    while (s_accum_dt >= KTR_VOICE_STEP_S) {
        s_accum_dt -= KTR_VOICE_STEP_S;
        if (!wants) {
            s_local_level = 0.0f;
            s_transmitting = false;
            s_gate_hold = 0;
            while (s_accum_dt >= KTR_VOICE_STEP_S) s_accum_dt -= KTR_VOICE_STEP_S;
            break;
        }
        capture_step();
    }

    // heard compares the decoded-block count before and after this drain.
    const uint32_t decoded_before = ktr_net_voice_stats().blocks_decoded;
    const size_t n = ktr_net_voice_drain_pcm_stereo(s_play_buf);
    // Only whole blocks are played; a partial block at the end of the drain is not.
    for (size_t at = 0; s_io && at + KTR_VOICE_BLOCK_SAMPLES <= n; at += KTR_VOICE_BLOCK_SAMPLES)
        s_io->play_pcm_stereo(std::span<const int16_t>(s_play_buf.data() + at, KTR_VOICE_BLOCK_SAMPLES));
    s_heard = ktr_net_voice_stats().blocks_decoded != decoded_before;
    (void)ktr_net_voice_keepalive();
}

void ktr_voice_pipeline_set_ptt_held(bool held) { s_ptt_held = held; }
void ktr_voice_pipeline_set_open_mic(bool on) { s_open_mic = on; }

void ktr_voice_pipeline_set_mic_gain(float gain) {
    if (s_io) s_io->set_mic_gain(std::max(gain, 0.0f));
}

void ktr_voice_pipeline_set_output_gain(float gain) {
    if (s_io) s_io->set_output_gain(std::max(gain, 0.0f));
}

float ktr_voice_pipeline_get_local_level() { return s_local_level; }
bool ktr_voice_pipeline_is_transmitting() { return s_transmitting; }
bool ktr_voice_pipeline_heard() { return s_heard; }

// RMS on a 0..1 scale, with empty input giving 0. Examples: every sample at -32768 gives 1.0;
// every sample at 16384 gives 0.5.
float ktr_voice_pipeline_level(std::span<const int16_t> samples) {
    if (samples.empty()) return 0.0f;
    double sum = 0.0;
    for (const int16_t s : samples) {
        const double v = s / 32768.0;
        sum += v * v;
    }
    return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}
