// The synthesiser behind every sound of the game. A sound is a sum of
// layers; a layer is a source (an oscillator, a noise, a plucked string, a
// formant voice, ...) shaped by a pitch curve, filters, an amplitude envelope
// and a little saturation. Effects (sfx_recipe) and the instruments of the
// music (score) are both written as layers, in the same words:
//
//   layer saw                     a source; some take arguments (see below)
//   start 0.1                     seconds after the sound or note begins
//   pitch 0:150 0.06:45           Hz, one value or time:value points (sliding
//                                 exponentially); "pitch note 2" is twice the
//                                 note's frequency in an instrument
//   detune 7                      cents
//   amp 0:0 0.01:1 0.3:0          time:level points, straight lines between
//   adsr 0.01 0.2 0.6 0.5         attack, decay, sustain level, release (s)
//   decay 0.08                    exponential fade with this time constant (s)
//   lowpass 900 0.7               also highpass, bandpass; Hz (or time:Hz
//                                 points) and an optional Q
//   gain -6                       dB
//   vibrato 5 0.1                 rate (Hz), depth (semitones)
//   tremolo 30 0.6                rate (Hz), depth 0..1; the rate wanders,
//                                 which turns a steady tone into a growl
//   drive 3                       tanh saturation
//   pan -0.3                      music only: -1 left .. 1 right
//   send 0.4                      music only: share sent to the room
//   vowels 0:u 0.4:a              voice only: vowels over time (a e i o u uh er ae)
//   formants 1.17                 voice only: formant scale (1 man, ~1.17 woman)
//   jitter 0.02                   voice, impulses: pitch irregularity
//   breath 0.3                    voice: share of breath noise
//
// Sources and their arguments: sine, triangle, saw, square, noise (white),
// pink, brown, crackle <per second>, impulses (a tick of noise every
// period: creaks and rattles), pluck <brightness 0..1>
// <sustain 0..1>, voice, metal <ratio>..., drops <per second> <low Hz>
// <high Hz>, fm <ratio> <index> <index decay s>.
//
// Every number may be written as a range "a..b": each variant of an effect
// (and each note of an instrument) draws its own value, so two recordings of
// a gunshot are never the same.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace assetgen {

// xorshift32: small and the same on every build.
struct SynthRng {
    uint32_t s = 1;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    float unit() { return static_cast<float>(next() >> 8) * (1.0f / 16777216.0f); }
    float signed_unit() { return unit() * 2.0f - 1.0f; }
};

uint32_t synth_seed(const std::string& name, int variant);

struct Range {
    float lo = 0, hi = 0;
    float draw(SynthRng* r) const { return lo == hi ? lo : lo + (hi - lo) * r->unit(); }
};

struct CurvePoint {
    Range t, v;
};
// One value (a single point at time 0) or time:value points.
using Curve = std::vector<CurvePoint>;

enum class Wave { kSine, kTriangle, kSaw, kSquare, kNoise, kPink, kBrown, kCrackle, kImpulses, kPluck, kVoice, kMetal, kDrops, kFm };
enum class FilterType { kLowpass, kHighpass, kBandpass };
enum Vowel { kVowelA, kVowelE, kVowelI, kVowelO, kVowelU, kVowelUh, kVowelEr, kVowelAe, kVowelCount };

struct FilterSpec {
    FilterType type = FilterType::kLowpass;
    Curve hz;
    Range q{0.707f, 0.707f};
};

struct VowelPoint {
    Range t;
    Vowel vowel;
};

struct Layer {
    int line = 0;
    Wave wave = Wave::kSine;
    std::vector<Range> args;
    Range start;
    Curve pitch;                // Hz, or multiples of the note when pitch_from_note
    bool pitch_from_note = false;
    Range detune;               // cents
    Curve amp;
    bool has_adsr = false;
    std::array<Range, 4> adsr;  // attack, decay, sustain level, release
    Range decay;                // time constant, 0 none
    std::vector<FilterSpec> filters;
    Range gain;                 // dB
    Range vibrato_rate, vibrato_depth;
    Range tremolo_rate, tremolo_depth;
    Range drive;
    Range pan;
    Range send;
    std::vector<VowelPoint> vowels;
    Range formant_scale{1, 1};
    Range jitter, breath;
};

// "layer <wave> [args]": starts a layer. False with a reason in *why.
bool parse_layer_head(const std::vector<std::string>& words, Layer* layer, std::string* why);
// One line inside a layer ("pitch 0:120 0.1:60"). Returns false with a reason
// in *why; `music` allows pan and send.
bool parse_layer_line(const std::vector<std::string>& words, bool music, Layer* layer, std::string* why);
// Parses "1.5" or "1..2" (both ends within lo..hi).
bool parse_range(const std::string& word, float lo, float hi, Range* out);

// What a layer is played for: an effect (no note) or one note of an instrument.
struct NoteContext {
    float note_hz = 0;    // 0 for effects
    float gate = 0;       // seconds the sound or note is held
    float velocity = 1;
};

// Renders a layer into `out`, interleaved with `channels` (1 or 2), from frame
// `at` on, and its room share into `send` (mono, may be null). Values of the
// layer's ranges come from `values`; its noise from `seed`.
void render_layer(const Layer& layer, const NoteContext& note, SynthRng* values, uint32_t seed,
                  std::vector<float>* out, int channels, size_t at, std::vector<float>* send);

// A stereo room (eight damped combs and four all-passes a side). `size` 0..1.
void apply_room(const std::vector<float>& mono_in, float size, std::vector<float>* left, std::vector<float>* right);

// No sample of a compiled sound goes above this (-1 dBFS): room for the
// small overshoots of lossy coding and of resampling.
inline constexpr float kPeakCeiling = 0.89f;

// Brings a sound to `target_lufs` loudness (momentary for effects, integrated
// for music) with its peaks held below `ceiling` by a look-ahead limiter.
void master_to_loudness(std::vector<float>* samples, int channels, float target_lufs, bool integrated,
                        float ceiling);

}  // namespace assetgen
