// Sound files of the asset tree: 16-bit PCM WAV and Ogg Vorbis, written from
// and read back into float samples, and the measurements the tool and the
// tests make on them (peak, RMS, loudness).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace assetgen {

inline constexpr int kAudioRate = 44100;

// Interleaved float samples in -1..1.
struct Pcm {
    int rate = kAudioRate;
    int channels = 1;
    std::vector<float> samples;  // frames * channels values
    size_t frames() const { return channels > 0 ? samples.size() / static_cast<size_t>(channels) : 0; }
};

// A RIFF/WAVE file of 16-bit PCM, rounded and clamped to -32768..32767.
std::vector<uint8_t> encode_wav(const Pcm& pcm);
// Reads a 16-bit PCM WAV; `format` receives the format tag (1 = PCM) and
// `bits` the sample size. False when the file is not a WAV this tool reads.
bool decode_wav(const std::vector<uint8_t>& bytes, Pcm* out, int* format, int* bits);

// Ogg Vorbis (variable bit rate, `quality` -0.1..1). The stream's serial
// number is fixed, so the same samples always give the same bytes.
bool encode_ogg_vorbis(const Pcm& pcm, float quality, std::vector<uint8_t>* out);
// Decodes a whole Ogg Vorbis file. False when it is not one.
bool decode_ogg_vorbis(const std::vector<uint8_t>& bytes, Pcm* out);

struct AudioStats {
    float peak = 0;          // largest |sample|
    float rms_db = -200;     // RMS of the whole file over all channels, dBFS
    float loudness = -200;   // loudest momentary loudness (K-weighted, 400 ms windows), LUFS
    float integrated = -200; // gated integrated loudness over the whole file, LUFS
    int clipped_runs = 0;    // runs of 3 or more samples at full scale
};
AudioStats measure_audio(const Pcm& pcm);

}  // namespace assetgen
