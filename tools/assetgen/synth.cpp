/*
 * Parses layer descriptions into bounded Range and Curve values, renders them as sampled audio and
 * masters the result. No random choice is made at parse time. render_layer draws every range from
 * the caller's shared values generator in a fixed order and gives the Source its own separately
 * seeded generator. It then runs a loop that recomputes pitch, filters, formants and tremolo every
 * 32 samples, and per sample runs source, filters, envelope, drive and gain into the output and
 * optional send buffer. apply_room builds two room channels from comb and allpass filters.
 * master_to_loudness alternates gain and a look-ahead limiter until the loudness settles.
 */
#include "synth.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>

#include "audio_io.h"

namespace assetgen {

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 2 * kPi;
// At 44.1 kHz a block lasts about 0.73 ms. Per-sample work sees these values held, while amplitude
// is interpolated across the block.
constexpr int kControl = 32;  // samples between updates of pitch, envelopes and filters

// Male formants F1..F3 (Hz) of each vowel.
constexpr std::array<std::array<float, 3>, kVowelCount> k_formants = {{
    {730, 1090, 2440},  // a
    {530, 1840, 2480},  // e
    {270, 2290, 3010},  // i
    {570, 840, 2410},   // o
    {300, 870, 2240},   // u
    {640, 1190, 2390},  // uh
    {490, 1350, 1690},  // er
    {660, 1720, 2410},  // ae
}};
// Position v here becomes static_cast<Vowel>(v), and k_formants is indexed by that value, so the
// two tables must share one order.
constexpr std::array<const char*, kVowelCount> k_vowel_names = {"a", "e", "i", "o", "u", "uh", "er", "ae"};

// Accepts a leading '+', which from_chars rejects. Requires the whole word to be consumed, and
// rejects inf and nan, which from_chars would accept.
bool parse_float(const std::string& word, float* out) {
    if (word.empty()) return false;
    const char* first = word.data();
    const char* last = first + word.size();
    if (*first == '+') ++first;
    const auto [ptr, ec] = std::from_chars(first, last, *out);
    return ec == std::errc() && ptr == last && std::isfinite(*out);
}

// Transposed direct form II biquad, designed after the audio-EQ cookbook.
struct Biquad {
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float z1 = 0, z2 = 0;
    // Clamps the centre to 10 Hz..0.45 of the rate (19845 Hz at 44.1 kHz) and Q to at least 0.05,
    // and divides every coefficient by a0. Only coefficients change and z1, z2 survive, so a
    // running filter can be redesigned every block.
    void design(FilterType type, float hz, float q) {
        hz = std::clamp(hz, 10.0f, kAudioRate * 0.45f);
        q = std::max(q, 0.05f);
        const float w0 = kTwoPi * hz / kAudioRate, c = std::cos(w0), alpha = std::sin(w0) / (2 * q);
        const float a0 = 1 + alpha;
        switch (type) {
            case FilterType::kLowpass:
                b0 = (1 - c) / 2 / a0, b1 = (1 - c) / a0, b2 = b0;
                break;
            case FilterType::kHighpass:
                b0 = (1 + c) / 2 / a0, b1 = -(1 + c) / a0, b2 = b0;
                break;
            case FilterType::kBandpass:  // 0 dB at the centre
                b0 = alpha / a0, b1 = 0, b2 = -alpha / a0;
                break;
        }
        a1 = -2 * c / a0;
        a2 = (1 - alpha) / a0;
    }
    // Processes one sample; z1 and z2 carry the past inputs and outputs.
    float run(float x) {
        const float y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// A correction for the step at the phase wrap, nonzero only within one phase step dt on either
// side. Subtracted from a saw, it makes p = 0 give -1 - (-1) = 0, and p just below 1 give about 1
// - 1 = 0, so the jump is spread over two samples.
float poly_blep(float t, float dt) {
    if (t < dt) {
        t /= dt;
        return t + t - t * t - 1;
    }
    if (t > 1 - dt) {
        t = (t - 1) / dt;
        return t * t + t + t + 1;
    }
    return 0;
}

struct DrawnPoint {
    float t, v;
};
using DrawnCurve = std::vector<DrawnPoint>;

// Draws the time, then the value, for each point in turn. Changing this order changes every later
// value drawn from r.
DrawnCurve draw_curve(const Curve& c, SynthRng* r) {
    DrawnCurve out;
    for (const CurvePoint& p : c) {
        const float t = p.t.draw(r);
        out.push_back({t, p.v.draw(r)});
    }
    return out;
}

// Value of a curve at t: straight lines (or exponential slides) between points,
// held before the first and after the last.
float curve_at(const DrawnCurve& c, float t, bool exponential, float fallback) {
    // A zero span (two points at one time) gives u = 1, which is a step. Exponential slides need
    // both ends positive and fall back to straight lines otherwise. With points 0:100 and 1:400 at
    // t = 0.5, the exponential value is 200 and the linear one 250.
    if (c.empty()) return fallback;
    if (t <= c.front().t) return c.front().v;
    for (size_t i = 1; i < c.size(); ++i) {
        if (t < c[i].t) {
            const float span = c[i].t - c[i - 1].t;
            const float u = span > 0 ? (t - c[i - 1].t) / span : 1;
            const float a = c[i - 1].v, b = c[i].v;
            if (exponential && a > 0 && b > 0) return a * std::pow(b / a, u);
            return a + (b - a) * u;
        }
    }
    return c.back().v;
}

// A single plain word is a constant value. Several words must each be time:value, with times in
// 0..600 s and values in lo..hi. After "0.2..0.3:50", a point "0.25:10" is rejected because its
// lowest time precedes the previous highest. Equal times pass and make a step.
bool parse_curve(const std::vector<std::string>& w, size_t from, float lo, float hi, Curve* out, std::string* why) {
    out->clear();
    if (from >= w.size()) {
        *why = "'" + w[0] + "' needs a value or time:value points";
        return false;
    }
    for (size_t i = from; i < w.size(); ++i) {
        const size_t colon = w[i].find(':');
        CurvePoint p;
        if (colon == std::string::npos) {
            if (w.size() - from != 1 || !parse_range(w[i], lo, hi, &p.v)) {
                *why = "'" + w[0] + "': '" + w[i] + "' is not a value in " + std::to_string(lo) + ".." +
                       std::to_string(hi) + " or a time:value point";
                return false;
            }
        } else if (!parse_range(w[i].substr(0, colon), 0, 600, &p.t) ||
                   !parse_range(w[i].substr(colon + 1), lo, hi, &p.v)) {
            *why = "'" + w[0] + "': '" + w[i] + "' is not a time:value point (value in " + std::to_string(lo) +
                   ".." + std::to_string(hi) + ")";
            return false;
        }
        if (!out->empty() && p.t.lo < out->back().t.hi) {
            *why = "'" + w[0] + "': the times of the points must not go back";
            return false;
        }
        out->push_back(p);
    }
    return true;
}

// Needs exactly n words starting at from; bounds holds one lo/hi pair per word.
bool parse_args(const std::vector<std::string>& w, size_t from, size_t n, const std::array<float, 2>* bounds,
                std::vector<Range>* out, std::string* why, const char* usage) {
    if (w.size() - from != n) {
        *why = std::string("expected '") + usage + "'";
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        Range r;
        if (!parse_range(w[from + i], bounds[i][0], bounds[i][1], &r)) {
            *why = std::string("expected '") + usage + "'; '" + w[from + i] + "' is out of range";
            return false;
        }
        out->push_back(r);
    }
    return true;
}

// The sound of one layer before its filters and envelope.
struct Source {
    Wave wave;
    SynthRng rng;
    double phase = 0;
    // Seven filter states summed into pink noise; b[6] holds only the previous sample's white
    // term.
    float pink[7] = {};
    float brown = 0;
    std::vector<float> args;
    // impulses and voice: the length of the current period varies
    float period_factor = 1;
    int tick_left = 0;
    float tick_amp = 0;
    // pluck
    std::vector<float> delay;
    // Counts every sample ever written and is used modulo 4096.
    size_t write = 0;
    float last = 0, feedback = 0.995f;
    bool plucked = false;
    // voice
    std::array<Biquad, 3> formant;
    float breath = 0;
    // fm
    double mod_phase = 0;
    // drops: bubbles sounding now
    struct Bubble {
        float start, life, hz, amp;
        double phase;
    };
    std::vector<Bubble> bubbles;
    // Time in seconds of the next bubble's birth.
    float next_bubble = 0;

    float white() { return rng.signed_unit(); }

    // t is the layer-relative time, used by metal and drops; index_scale is used only by fm.
    float next(float hz, float t, float index_scale) {
        const float dt = hz / kAudioRate;
        switch (wave) {
            case Wave::kSine: {
                phase += dt;
                phase -= std::floor(phase);
                return std::sin(kTwoPi * static_cast<float>(phase));
            }
            case Wave::kTriangle: {
                phase += dt;
                phase -= std::floor(phase);
                // p = 0 gives 1 and p = 0.5 gives -1, one straight fall and rise per cycle.
                return 4 * std::fabs(static_cast<float>(phase) - 0.5f) - 1;
            }
            case Wave::kSaw: {
                phase += dt;
                phase -= std::floor(phase);
                const float p = static_cast<float>(phase);
                return 2 * p - 1 - poly_blep(p, dt);
            }
            case Wave::kSquare: {
                phase += dt;
                phase -= std::floor(phase);
                // There are two steps, at the wrap and at p = 0.5. q is p moved half a cycle, so
                // the second step gets the same correction.
                const float p = static_cast<float>(phase);
                float v = p < 0.5f ? 1.0f : -1.0f;
                v += poly_blep(p, dt);
                float q = p + 0.5f;
                q -= std::floor(q);
                return v - poly_blep(q, dt);
            }
            case Wave::kNoise: return white();
            case Wave::kPink: {
                const float w = white();
                float* b = pink;
                b[0] = 0.99886f * b[0] + w * 0.0555179f;
                b[1] = 0.99332f * b[1] + w * 0.0750759f;
                b[2] = 0.96900f * b[2] + w * 0.1538520f;
                b[3] = 0.86650f * b[3] + w * 0.3104856f;
                b[4] = 0.55000f * b[4] + w * 0.5329522f;
                b[5] = -0.7616f * b[5] - w * 0.0168980f;
                const float v = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362f;
                b[6] = w * 0.115926f;
                return v * 0.2f;
            }
            case Wave::kBrown: {
                // A leaky sum of small white steps. Dividing by 1.02 pulls it back toward zero,
                // and 3.5 restores the level.
                brown = (brown + 0.02f * white()) / 1.02f;
                return brown * 3.5f;
            }
            case Wave::kCrackle: {
                const float density = args.empty() ? 200 : args[0];
                // The chance of a click per sample is density / rate: the default 200 per second
                // gives about 0.45% at 44.1 kHz. A click's size is 0.3..1 with a random sign.
                if (rng.unit() < density / kAudioRate) return white() > 0 ? 0.3f + 0.7f * rng.unit() : -0.3f - 0.7f * rng.unit();
                return 0;
            }
            case Wave::kImpulses: {
                // A short tick of noise (about 1 ms) at the start of every period.
                phase += dt * period_factor;
                if (phase >= 1) {
                    phase -= std::floor(phase);
                    const float jitter = args.empty() ? 0 : args[0];
                    period_factor = 1 + jitter * white();
                    // 44 samples (about 1 ms at 44.1 kHz), falling linearly to 0.
                    tick_left = 44;
                    tick_amp = 0.5f + 0.5f * rng.unit();
                }
                if (tick_left <= 0) return 0;
                --tick_left;
                return tick_amp * white() * (static_cast<float>(tick_left) / 44.0f);
            }
            case Wave::kPluck: {
                // The first call fills n = rate / hz samples (220 Hz gives 200) with noise
                // smoothed by a one-pole filter. Brightness 0 keeps 15% of each step, and
                // brightness 1 passes the noise unsmoothed.
                if (!plucked) {
                    // A burst of noise, softened by the brightness, fills one period.
                    const float brightness = args.size() > 0 ? args[0] : 0.5f;
                    const float sustain = args.size() > 1 ? args[1] : 0.5f;
                    // Runs from 0.990 at sustain 0 to 0.9998 at sustain 1; closer to 1 rings
                    // longer.
                    feedback = 0.990f + 0.0098f * sustain;
                    const size_t n = static_cast<size_t>(std::max(2.0f, kAudioRate / std::max(hz, 20.0f)));
                    delay.assign(4096, 0.0f);
                    float lp = 0;
                    for (size_t i = 0; i < n && i < delay.size(); ++i) {
                        lp += (white() - lp) * (0.15f + 0.85f * brightness);
                        delay[i] = lp;
                    }
                    write = n;
                    plucked = true;
                }
                // Read one period back (fractional), average two neighbours, feed back.
                const float period = std::clamp(kAudioRate / std::max(hz, 20.0f) - 0.5f, 2.0f, 4000.0f);
                const float pos = static_cast<float>(write) - period;
                const float fl = std::floor(pos);
                const float frac = pos - fl;
                // Wraps negative indices into the ring: -3 reads slot 4093.
                auto at = [&](long i) { return delay[static_cast<size_t>((i % 4096 + 4096) % 4096)]; };
                const long i0 = static_cast<long>(fl);
                const float a = at(i0) + (at(i0 + 1) - at(i0)) * frac;
                const float y = feedback * 0.5f * (a + last);
                last = a;
                delay[write % 4096] = y;
                ++write;
                return y;
            }
            case Wave::kVoice: {
                // The glottal pulse is a falling band-limited saw. breath blends in up to 80%
                // noise, and three band-passes at the formants, whose coefficients render_layer
                // sets each block, are summed with weights 2.2, 1.3 and 0.7.
                phase += dt * period_factor;
                if (phase >= 1) {
                    phase -= std::floor(phase);
                    const float jitter = args.empty() ? 0 : args[0];
                    period_factor = 1 + jitter * white();
                }
                const float p = static_cast<float>(phase);
                const float glottal = -(2 * p - 1 - poly_blep(p, dt * period_factor));
                const float x = glottal * (1 - breath) + white() * breath * 0.8f;
                return formant[0].run(x) * 2.2f + formant[1].run(x) * 1.3f + formant[2].run(x) * 0.7f;
            }
            case Wave::kMetal: {
                // The phase is left unwrapped, and each partial takes the fraction of phase *
                // ratio. Wrapping the phase would make partials with non-integer ratios jump.
                // Partial k is weighted 1/(1+0.5k) and decays as exp(-4kt), so the first ratio
                // sustains while the third has fallen by e^-8 after 1 s.
                phase += dt;
                float v = 0;
                for (size_t k = 0; k < args.size(); ++k) {
                    const double p = phase * args[k];
                    const float weight = 1.0f / (1.0f + 0.5f * static_cast<float>(k));
                    v += weight * std::exp(-t * 4.0f * static_cast<float>(k)) *
                         std::sin(kTwoPi * static_cast<float>(p - std::floor(p)));
                }
                return v * 0.6f;
            }
            case Wave::kDrops: {
                const float density = args.size() > 0 ? args[0] : 10;
                const float lo = args.size() > 1 ? args[1] : 300, hi = args.size() > 2 ? args[2] : 1200;
                // Births follow random gaps of -ln(u) / density seconds, averaging 1/density. The
                // loop catches up on several births within one sample. When 24 bubbles already
                // sound, a birth is skipped but the schedule still moves on.
                while (t >= next_bubble) {
                    // Life is 0.02..0.07 s, and pitch is log-uniform in lo..hi: u = 0.5 on
                    // 300..1200 gives 600 Hz. Amplitude is 0.3..1.
                    Bubble b{next_bubble, 0.02f + 0.05f * rng.unit(), lo * std::pow(hi / lo, rng.unit()),
                             0.3f + 0.7f * rng.unit(), 0};
                    if (bubbles.size() < 24) bubbles.push_back(b);
                    next_bubble += -std::log(std::max(1e-6f, rng.unit())) / std::max(density, 0.1f);
                }
                float v = 0;
                for (Bubble& b : bubbles) {
                    const float age = t - b.start;
                    // Pitch rises to 1.8 times its start by the end of the life, and amplitude
                    // decays with a time constant of 0.35 life. A bubble is removed after 2.5
                    // lives.
                    const float f = b.hz * (1 + 0.8f * age / b.life);
                    b.phase += f / kAudioRate;
                    v += b.amp * std::exp(-age / (b.life * 0.35f)) * std::sin(kTwoPi * static_cast<float>(b.phase - std::floor(b.phase)));
                }
                std::erase_if(bubbles, [&](const Bubble& b) { return t - b.start > b.life * 2.5f; });
                return v * 0.5f;
            }
            case Wave::kFm: {
                const float ratio = args.size() > 0 ? args[0] : 1;
                // render_layer lowers index_scale as exp(-t / decay) when the third argument is
                // positive.
                const float index = (args.size() > 1 ? args[1] : 1) * index_scale;
                phase += dt;
                phase -= std::floor(phase);
                mod_phase += dt * ratio;
                mod_phase -= std::floor(mod_phase);
                return std::sin(kTwoPi * static_cast<float>(phase) +
                                index * std::sin(kTwoPi * static_cast<float>(mod_phase)));
            }
        }
        return 0;
    }
};

}  // namespace

// Mixes each byte of the name, then variant + 1, by xor and multiply. The same name and variant
// always give the same seed, and a result of 0 becomes 1.
uint32_t synth_seed(const std::string& name, int variant) {
    uint32_t h = 2166136261u;
    for (char c : name) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
    h = (h ^ static_cast<uint32_t>(variant + 1)) * 16777619u;
    return h ? h : 1;
}

// "x" gives x..x; "a..b" needs a <= b, with both ends inside [lo, hi]. On bounds 0..1, "0.2..0.5"
// gives {0.2, 0.5}, while "0.5..0.2" and "0.5..1.2" fail.
bool parse_range(const std::string& word, float lo, float hi, Range* out) {
    const size_t dots = word.find("..");
    float a = 0, b = 0;
    if (dots == std::string::npos) {
        if (!parse_float(word, &a)) return false;
        b = a;
    } else if (!parse_float(word.substr(0, dots), &a) || !parse_float(word.substr(dots + 2), &b) || b < a) {
        return false;
    }
    if (a < lo || b > hi) return false;
    *out = Range{a, b};
    return true;
}

bool parse_layer_head(const std::vector<std::string>& w, Layer* layer, std::string* why) {
    static constexpr std::array<std::pair<const char*, Wave>, 14> waves = {{
        {"sine", Wave::kSine}, {"triangle", Wave::kTriangle}, {"saw", Wave::kSaw}, {"square", Wave::kSquare},
        {"noise", Wave::kNoise}, {"pink", Wave::kPink}, {"brown", Wave::kBrown}, {"crackle", Wave::kCrackle},
        {"impulses", Wave::kImpulses}, {"pluck", Wave::kPluck}, {"voice", Wave::kVoice}, {"metal", Wave::kMetal},
        {"drops", Wave::kDrops}, {"fm", Wave::kFm},
    }};
    // w[0] is "layer" and w[1] names the source.
    if (w.size() < 2) {
        *why = "'layer' needs a source (sine, saw, noise, pluck, voice, ...)";
        return false;
    }
    bool found = false;
    for (const auto& [name, wave] : waves)
        if (w[1] == name) layer->wave = wave, found = true;
    if (!found) {
        *why = "unknown source '" + w[1] + "'";
        return false;
    }
    layer->args.clear();
    // Bounds per argument: crackle 0.1..44100 per second; pluck brightness and sustain 0..1; drops
    // rate 0.1..1000 and two frequencies 20..15000 Hz; fm ratio 0.01..32, index 0..50 and index
    // decay 0..60 s.
    static constexpr std::array<float, 2> density[] = {{0.1f, 44100}};
    static constexpr std::array<float, 2> pluck[] = {{0, 1}, {0, 1}};
    static constexpr std::array<float, 2> drops[] = {{0.1f, 1000}, {20, 15000}, {20, 15000}};
    static constexpr std::array<float, 2> fm[] = {{0.01f, 32}, {0, 50}, {0, 60}};
    switch (layer->wave) {
        case Wave::kCrackle: return parse_args(w, 2, 1, density, &layer->args, why, "layer crackle <per second>");
        case Wave::kPluck:
            return parse_args(w, 2, 2, pluck, &layer->args, why, "layer pluck <brightness 0..1> <sustain 0..1>");
        case Wave::kDrops:
            return parse_args(w, 2, 3, drops, &layer->args, why, "layer drops <per second> <low Hz> <high Hz>");
        case Wave::kFm: return parse_args(w, 2, 3, fm, &layer->args, why, "layer fm <ratio> <index> <index decay s>");
        case Wave::kMetal: {
            if (w.size() < 3) {
                *why = "expected 'layer metal <ratio> ...' with at least one ratio";
                return false;
            }
            for (size_t i = 2; i < w.size(); ++i) {
                Range r;
                if (!parse_range(w[i], 0.1f, 40, &r)) {
                    *why = "'layer metal': '" + w[i] + "' is not a ratio in 0.1..40";
                    return false;
                }
                layer->args.push_back(r);
            }
            return true;
        }
        // Every other source takes no words after its name.
        default:
            if (w.size() != 2) {
                *why = "'layer " + w[1] + "' takes no arguments";
                return false;
            }
            return true;
    }
}

// w[0] is the keyword; on failure why is set and false returned. music makes 'pan' and 'send'
// valid, and without it they fall through to the unknown setting at the end.
bool parse_layer_line(const std::vector<std::string>& w, bool music, Layer* layer, std::string* why) {
    const std::string& k = w[0];
    auto one = [&](float lo, float hi, Range* out) {
        if (w.size() != 2 || !parse_range(w[1], lo, hi, out)) {
            *why = "expected '" + k + " <value in " + std::to_string(lo) + ".." + std::to_string(hi) + ">'";
            return false;
        }
        return true;
    };
    auto two = [&](float lo1, float hi1, float lo2, float hi2, Range* a, Range* b, const char* usage) {
        if (w.size() != 3 || !parse_range(w[1], lo1, hi1, a) || !parse_range(w[2], lo2, hi2, b)) {
            *why = std::string("expected '") + usage + "'";
            return false;
        }
        return true;
    };
    if (k == "start") return one(0, 600, &layer->start);
    if (k == "pitch") {
        // "pitch note" makes the curve's values multipliers of the note's frequency (0.01..64).
        // With nothing after it, that is one point of value 1 at time 0. Plain 'pitch' values are
        // absolute Hz in 1..20000.
        if (w.size() >= 2 && w[1] == "note") {
            layer->pitch_from_note = true;
            if (w.size() == 2) {
                layer->pitch = {CurvePoint{{0, 0}, {1, 1}}};
                return true;
            }
            return parse_curve(w, 2, 0.01f, 64, &layer->pitch, why);
        }
        layer->pitch_from_note = false;
        return parse_curve(w, 1, 1, 20000, &layer->pitch, why);
    }
    if (k == "detune") return one(-1200, 1200, &layer->detune);
    if (k == "amp") return parse_curve(w, 1, 0, 4, &layer->amp, why);
    if (k == "adsr") {
        // Upper bounds for attack (s), decay (s), sustain level and release (s).
        static constexpr float hi[] = {60, 60, 1, 60};
        if (w.size() != 5) {
            *why = "expected 'adsr <attack s> <decay s> <sustain 0..1> <release s>'";
            return false;
        }
        for (int i = 0; i < 4; ++i)
            if (!parse_range(w[1 + i], 0, hi[i], &layer->adsr[i])) {
                *why = "expected 'adsr <attack s> <decay s> <sustain 0..1> <release s>'; '" + w[1 + i] +
                       "' is out of range";
                return false;
            }
        // From here on, Envelope::at uses the ADSR instead of the 'amp' curve.
        layer->has_adsr = true;
        return true;
    }
    if (k == "decay") return one(0.0005f, 60, &layer->decay);
    if (k == "lowpass" || k == "highpass" || k == "bandpass") {
        FilterSpec f;
        f.type = k == "lowpass" ? FilterType::kLowpass : k == "highpass" ? FilterType::kHighpass : FilterType::kBandpass;
        // Copied so the Q word can be removed before the curve is parsed.
        std::vector<std::string> words = w;
        // A trailing plain number after a list of points, or the second of two
        // plain numbers, is the Q.
        if (words.size() >= 3 && words.back().find(':') == std::string::npos) {
            // "lowpass 0:8000 0.5:400 2" gives Q 2, and "lowpass 800 1.5" gives Q 1.5. "lowpass
            // 800 1200" takes 1200 as the Q and fails, while "lowpass 800" has no Q word.
            if (!parse_range(words.back(), 0.1f, 40, &f.q)) {
                *why = "'" + k + "': '" + words.back() + "' is not a Q in 0.1..40";
                return false;
            }
            words.pop_back();
        }
        if (!parse_curve(words, 1, 10, 20000, &f.hz, why)) return false;
        layer->filters.push_back(f);
        return true;
    }
    if (k == "gain") return one(-60, 40, &layer->gain);
    if (k == "vibrato") return two(0, 40, 0, 12, &layer->vibrato_rate, &layer->vibrato_depth, "vibrato <Hz> <semitones>");
    if (k == "tremolo") return two(0, 200, 0, 1, &layer->tremolo_rate, &layer->tremolo_depth, "tremolo <Hz> <depth 0..1>");
    if (k == "drive") return one(0, 50, &layer->drive);
    if (k == "pan" && music) return one(-1, 1, &layer->pan);
    if (k == "send" && music) return one(0, 1, &layer->send);
    if (k == "vowels") {
        if (layer->wave != Wave::kVoice) {
            *why = "'vowels' belongs to a voice layer";
            return false;
        }
        // Each 'vowels' line replaces the earlier list. A plain vowel gets time 0, and "0.3:o"
        // sets o at 0.3 s.
        layer->vowels.clear();
        for (size_t i = 1; i < w.size(); ++i) {
            const size_t colon = w[i].find(':');
            VowelPoint p{{0, 0}, kVowelA};
            const std::string name = colon == std::string::npos ? w[i] : w[i].substr(colon + 1);
            if (colon != std::string::npos && !parse_range(w[i].substr(0, colon), 0, 600, &p.t)) {
                *why = "'vowels': '" + w[i] + "' is not a time:vowel point";
                return false;
            }
            bool known = false;
            for (int v = 0; v < kVowelCount; ++v)
                if (name == k_vowel_names[v]) p.vowel = static_cast<Vowel>(v), known = true;
            if (!known) {
                *why = "'vowels': unknown vowel '" + name + "' (a e i o u uh er ae)";
                return false;
            }
            layer->vowels.push_back(p);
        }
        if (layer->vowels.empty()) {
            *why = "'vowels' needs at least one vowel";
            return false;
        }
        return true;
    }
    if (k == "formants") return one(0.5f, 2, &layer->formant_scale);
    if (k == "jitter") return one(0, 0.5f, &layer->jitter);
    if (k == "breath") return one(0, 1, &layer->breath);
    *why = "unknown layer setting '" + k + "'";
    return false;
}

namespace {

struct Envelope {
    bool adsr = false;
    float a = 0, d = 0, s = 1, r = 0;
    DrawnCurve points;
    float decay = 0;
    float duration = 0;

    // The ADSR rises linearly to 1 over a, falls to s over d, then holds. After the gate it falls
    // linearly from its gate level to 0 over r, and r = 0 silences it at once. With a = 0.01, d =
    // 0.1 and s = 0.5, t = 0.06 gives 0.75. Without an ADSR the amp curve applies (1 when it has
    // no points). decay multiplies either form.
    float at(float t, float gate) const {
        float v = 1;
        if (adsr) {
            auto held = [&](float x) {
                if (x < a) return a > 0 ? x / a : 1.0f;
                if (x < a + d) return 1 - (1 - s) * (d > 0 ? (x - a) / d : 1.0f);
                return s;
            };
            if (t < gate) v = held(t);
            else v = r > 0 ? held(gate) * std::max(0.0f, 1 - (t - gate) / r) : 0;
        } else if (!points.empty()) {
            v = curve_at(points, t, false, 1);
        }
        if (decay > 0) v *= std::exp(-t / decay);
        return v;
    }
};

// How long an envelope sounds: to the end of its release; to its last point
// when that point is silence; for seven time constants of its decay (-60 dB);
// otherwise for as long as the sound or note is held.
float envelope_duration(const Envelope& e, float gate) {
    // For example, decay 0.2 with no ADSR and no silent last point sounds for 1.4 s.
    if (e.adsr) return gate + e.r;
    if (!e.points.empty() && e.points.back().v <= 0) return e.points.back().t;
    if (e.decay > 0) return 7 * e.decay;
    return std::max(gate, e.points.empty() ? 0.0f : e.points.back().t);
}

}  // namespace

// Adds into out without clearing it. channels is 1, or 2 interleaved, and at is the starting
// frame. send, when given, is a mono bus indexed by frame.
void render_layer(const Layer& layer, const NoteContext& note, SynthRng* values, uint32_t seed,
                  std::vector<float>* out, int channels, size_t at, std::vector<float>* send) {
    // Every range of the layer is drawn here, in this order.
    const float start = layer.start.draw(values);
    // values is shared by all layers of a recording, so adding or removing a draw here shifts
    // every value drawn for later layers. The ADSR ranges are drawn even without 'adsr', so the
    // sequence does not depend on has_adsr.
    const DrawnCurve pitch = draw_curve(layer.pitch, values);
    const float detune = std::pow(2.0f, layer.detune.draw(values) / 1200.0f);
    Envelope env;
    env.points = draw_curve(layer.amp, values);
    env.adsr = layer.has_adsr;
    env.a = layer.adsr[0].draw(values);
    env.d = layer.adsr[1].draw(values);
    env.s = layer.adsr[2].draw(values);
    env.r = layer.adsr[3].draw(values);
    // Without an ADSR, sustain is fixed at 1 and the drawn value is discarded.
    if (!layer.has_adsr) env.s = 1;
    env.decay = layer.decay.draw(values);
    struct DrawnFilter {
        FilterType type;
        DrawnCurve hz;
        float q;
        Biquad bq;
    };
    std::vector<DrawnFilter> filters;
    for (const FilterSpec& f : layer.filters) {
        DrawnFilter d{f.type, draw_curve(f.hz, values), 0, {}};
        d.q = f.q.draw(values);
        filters.push_back(std::move(d));
    }
    // Converts dB to a factor and scales it by the note's velocity; -6 dB gives about 0.5.
    const float gain = std::pow(10.0f, layer.gain.draw(values) / 20.0f) * note.velocity;
    const float vib_rate = layer.vibrato_rate.draw(values), vib_depth = layer.vibrato_depth.draw(values);
    const float trem_rate = layer.tremolo_rate.draw(values), trem_depth = layer.tremolo_depth.draw(values);
    const float drive = layer.drive.draw(values);
    const float pan = layer.pan.draw(values);
    const float send_share = layer.send.draw(values);
    std::vector<std::pair<float, Vowel>> vowels;
    for (const VowelPoint& v : layer.vowels) {
        const float t = v.t.draw(values);
        vowels.push_back({t, v.vowel});
    }
    const float formant_scale = layer.formant_scale.draw(values);
    const float jitter = layer.jitter.draw(values), breath = layer.breath.draw(values);

    Source src;
    src.wave = layer.wave;
    // The source's generator is separate from values, so the noise consumed per sample never
    // shifts the values drawn for later layers.
    src.rng.s = seed ? seed : 1;
    for (const Range& r : layer.args) src.args.push_back(r.draw(values));
    // Jitter becomes args[0] for impulses and voice, where next() reads it.
    if (layer.wave == Wave::kImpulses || layer.wave == Wave::kVoice) src.args.insert(src.args.begin(), jitter);
    src.breath = breath;

    // For effects (note_hz not positive), the held time is shortened by start so the layer ends
    // with the sound: length 1 and start 0.3 give a gate of 0.7. Notes keep their full gate, and
    // the gate never falls below 0.
    const float gate = std::max(0.0f, note.gate - (note.note_hz > 0 ? 0 : start));
    const size_t total = out->size() / static_cast<size_t>(channels);
    // A layer that starts past the end of the buffer renders nothing.
    const size_t first = at + static_cast<size_t>(start * kAudioRate);
    if (first >= total) return;
    const float duration = envelope_duration(env, gate);
    // Renders the envelope's duration plus one sample, cut at the frames left.
    const size_t n = std::min(total - first, static_cast<size_t>(duration * kAudioRate) + 1);

    // Equal-power pan.
    const float pan_l = std::cos((pan + 1) * kPi / 4), pan_r = std::sin((pan + 1) * kPi / 4);
    // 1/tanh(drive) keeps an input of 1 at 1: drive 2 gives tanh(2) of about 0.964 and a scale of
    // about 1.037.
    const float drive_norm = drive > 0 ? 1.0f / std::tanh(drive) : 1;
    float trem_phase = 0, trem_wander = 0, vib_phase = 0;
    // The envelope is taken at each block's start and the next block's start, and interpolated per
    // sample so it does not step every 32 samples.
    float amp_prev = env.at(0, gate);
    float hz = 0, index_scale = 1, trem = 1;
    const float fm_decay = layer.wave == Wave::kFm && src.args.size() > 2 ? src.args[2] : 0;

    for (size_t block = 0; block < n; block += kControl) {
        const float t = static_cast<float>(block) / kAudioRate;
        // Control values of this block.
        hz = curve_at(pitch, t, true, layer.pitch_from_note ? 1.0f : 440.0f);
        // With no pitch curve, hz is 440 for plain layers and 1 times the note frequency for note
        // layers. Detune is in cents, so 1200 is an octave up.
        if (layer.pitch_from_note) hz *= note.note_hz;
        hz *= detune;
        if (vib_depth > 0) {
            // The vibrato phase advances once per block. depth is in semitones, so 0.5 swings half
            // a semitone either way.
            vib_phase += kTwoPi * vib_rate * kControl / kAudioRate;
            hz *= std::pow(2.0f, vib_depth * std::sin(vib_phase) / 12.0f);
        }
        // Limits the pitch to 1 Hz..0.45 of the rate.
        hz = std::clamp(hz, 1.0f, kAudioRate * 0.45f);
        if (fm_decay > 0) index_scale = std::exp(-t / fm_decay);
        // Each filter is redesigned every block from its curve, or at 1000 Hz when it has no
        // points, keeping its state.
        for (DrawnFilter& f : filters) f.bq.design(f.type, curve_at(f.hz, t, true, 1000), f.q);
        if (layer.wave == Wave::kVoice) {
            // Formants glide from vowel to vowel.
            std::array<float, 3> fr = k_formants[vowels.empty() ? kVowelUh : vowels.front().second];
            // Before the first vowel's time the first vowel holds. Between two vowels the formants
            // move linearly, and past the last one the clamped u leaves the last vowel.
            for (size_t i = 1; i < vowels.size(); ++i) {
                if (t < vowels[i - 1].first) break;
                const float span = vowels[i].first - vowels[i - 1].first;
                const float u = std::clamp(span > 0 ? (t - vowels[i - 1].first) / span : 1.0f, 0.0f, 1.0f);
                for (int j = 0; j < 3; ++j)
                    fr[j] = k_formants[vowels[i - 1].second][j] +
                            (k_formants[vowels[i].second][j] - k_formants[vowels[i - 1].second][j]) * u;
            }
            // Q is centre / bandwidth: F1 of "a" gives 730 / 90, about 8.1. formant_scale
            // multiplies both, so Q is unchanged and only the centres move.
            static constexpr float bandwidth[] = {90, 110, 160};
            for (int j = 0; j < 3; ++j) {
                const float f = fr[j] * formant_scale;
                const float z1 = src.formant[j].z1, z2 = src.formant[j].z2;
                src.formant[j].design(FilterType::kBandpass, f, f / (bandwidth[j] * formant_scale));
                src.formant[j].z1 = z1, src.formant[j].z2 = z2;
            }
        }
        if (trem_depth > 0) {
            // A random walk from the source's generator lets the tremolo rate wander by up to 35%
            // either way. The gain swings between 1 - depth and 1.
            trem_wander = std::clamp(trem_wander + 0.15f * src.white(), -1.0f, 1.0f);
            trem_phase += kTwoPi * trem_rate * (1 + 0.35f * trem_wander) * kControl / kAudioRate;
            trem = 1 - trem_depth * (0.5f + 0.5f * std::sin(trem_phase));
        }
        const float amp_next = env.at(static_cast<float>(block + kControl) / kAudioRate, gate);
        const size_t end = std::min(n, block + kControl);
        for (size_t i = block; i < end; ++i) {
            const float ti = static_cast<float>(i) / kAudioRate;
            float x = src.next(hz, ti, index_scale);
            for (DrawnFilter& f : filters) x = f.bq.run(x);
            // Linear step from amp_prev toward amp_next across the block.
            const float a = amp_prev + (amp_next - amp_prev) * static_cast<float>(i - block) / kControl;
            x *= a * trem;
            // Soft clipping comes after the envelope and before the gain, so gain does not change
            // how hard a layer is driven.
            if (drive > 0) x = std::tanh(drive * x) * drive_norm;
            x *= gain;
            const size_t o = (first + i) * static_cast<size_t>(channels);
            // Mono adds to one sample, and stereo adds to interleaved left and right. pan -1 gives
            // angle 0, all left, and pan 0 gives cos(pi/4), about 0.707, on each side.
            if (channels == 1) {
                (*out)[o] += x;
            } else {
                (*out)[o] += x * pan_l;
                (*out)[o + 1] += x * pan_r;
            }
            // The send bus is indexed by frame, not by channel.
            if (send && send_share > 0) (*send)[first + i] += x * send_share;
        }
        amp_prev = amp_next;
    }
}

// For each side, eight combs run in parallel, are summed, then pass four allpasses in series. The
// right side's delay lines are 23 samples longer, so the two channels differ. Feedback runs from
// 0.7 at size 0 to 0.98 at size 1. The outputs are as long as the input, so any tail past its end
// is dropped.
void apply_room(const std::vector<float>& in, float size, std::vector<float>* left, std::vector<float>* right) {
    struct Comb {
        std::vector<float> buf;
        size_t i = 0;
        float store = 0;
        // The comb's feedback passes a one-pole low-pass set by damp, so high frequencies die away
        // sooner.
        float run(float x, float feedback, float damp) {
            const float y = buf[i];
            store = y * (1 - damp) + store * damp;
            buf[i] = x + store * feedback;
            if (++i == buf.size()) i = 0;
            return y;
        }
    };
    struct Allpass {
        std::vector<float> buf;
        size_t i = 0;
        float run(float x) {
            const float b = buf[i];
            buf[i] = x + b * 0.5f;
            if (++i == buf.size()) i = 0;
            return b - x;
        }
    };
    static constexpr int combs[] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
    static constexpr int allpasses[] = {556, 441, 341, 225};
    const float feedback = 0.7f + 0.28f * std::clamp(size, 0.0f, 1.0f);
    const float damp = 0.35f;
    for (int side = 0; side < 2; ++side) {
        std::vector<Comb> c;
        std::vector<Allpass> a;
        for (int len : combs) c.push_back(Comb{std::vector<float>(static_cast<size_t>(len + side * 23), 0.0f)});
        for (int len : allpasses) a.push_back(Allpass{std::vector<float>(static_cast<size_t>(len + side * 23), 0.0f)});
        std::vector<float>* out = side == 0 ? left : right;
        out->assign(in.size(), 0.0f);
        for (size_t i = 0; i < in.size(); ++i) {
            // The input is scaled by 0.015 before the eight combs add up, and the sum is raised by
            // 3 after the allpasses.
            const float x = in[i] * 0.015f;
            float y = 0;
            for (Comb& comb : c) y += comb.run(x, feedback, damp);
            for (Allpass& ap : a) y = ap.run(y);
            (*out)[i] = y * 3.0f;
        }
    }
}

namespace {

// Wraps a copy of the samples in a Pcm and returns measure_audio's integrated or momentary value.
float loudness_of(const std::vector<float>& s, int channels, bool integrated) {
    Pcm pcm;
    pcm.channels = channels;
    pcm.samples = s;
    const AudioStats st = measure_audio(pcm);
    return integrated ? st.integrated : st.loudness;
}

// Holds every peak below `ceiling`: the gain falls ahead of a peak (1.5 ms
// look-ahead, smoothed over the same span) and recovers over 60 ms.
void limit(std::vector<float>* s, int channels, float ceiling) {
    // look is 66 frames at 44.1 kHz. need is the gain that brings a frame's peak to the ceiling:
    // peak 1.5 with ceiling 0.9 needs 0.6.
    const size_t frames = s->size() / static_cast<size_t>(channels);
    const size_t look = static_cast<size_t>(0.0015 * kAudioRate);
    std::vector<float> need(frames);
    for (size_t i = 0; i < frames; ++i) {
        float p = 0;
        for (int c = 0; c < channels; ++c) p = std::max(p, std::fabs((*s)[i * channels + c]));
        need[i] = p > ceiling ? ceiling / p : 1.0f;
    }
    // Minimum over the coming `look` frames (a monotonic queue).
    std::vector<float> hold(frames);
    std::deque<size_t> q;
    // Scanning from the end, the queue keeps indices with rising need, so its front is the minimum
    // of need[j..j+look].
    for (size_t j = frames + look; j-- > 0;) {
        if (j < frames) {
            while (!q.empty() && need[q.back()] >= need[j]) q.pop_back();
            q.push_back(j);
        }
        while (!q.empty() && q.front() > j + look) q.pop_front();
        if (j < frames) hold[j] = need[q.front()];
    }
    // A per-frame share for a 60 ms recovery: the gain drops at once to hold and climbs back
    // toward 1 by this share each frame.
    const float release = 1 - std::exp(-1.0f / (0.06f * kAudioRate));
    float g = 1;
    for (size_t i = 0; i < frames; ++i) {
        g = std::min(hold[i], g + (1 - g) * release);
        hold[i] = g;
    }
    // Average over the look-ahead so the gain glides down instead of stepping.
    double acc = 0;
    // Averages the last look+1 gains. Each of those frames looked ahead as far as frame i, so each
    // is at most need[i], and frame i's peak still ends at or below the ceiling.
    for (size_t i = 0; i < frames; ++i) {
        acc += hold[i];
        if (i > look) acc -= hold[i - look - 1];
        const float smooth = static_cast<float>(acc / static_cast<double>(std::min(i + 1, look + 1)));
        for (int c = 0; c < channels; ++c) (*s)[i * channels + c] *= std::min(smooth, 1.0f);
    }
}

float peak_of(const std::vector<float>& s) {
    float p = 0;
    for (float v : s) p = std::max(p, std::fabs(v));
    return p;
}

}  // namespace

// Up to eight passes each measure, gain to the target and limit. Limiting lowers the loudness, so
// a later pass raises it again. Loudness below -150 is left untouched. If a peak is still over the
// ceiling at the end, the whole signal is scaled so that peak equals the ceiling, even if the
// loudness then ends below the target.
void master_to_loudness(std::vector<float>* s, int channels, float target, bool integrated, float ceiling) {
    // Gain to the target and limit the peaks that rise past the ceiling, until
    // the loudness stays within 0.25 dB; a last gain never lifts a peak past it.
    for (int pass = 0; pass < 8; ++pass) {
        const float now = loudness_of(*s, channels, integrated);
        if (now < -150) return;  // silence stays silence
        // Target -16 and a measured -22 give g = 10^(6/20), about 2.
        const float g = std::pow(10.0f, (target - now) / 20.0f);
        if (std::fabs(target - now) < 0.25f && peak_of(*s) <= ceiling) break;
        for (float& v : *s) v *= g;
        limit(s, channels, ceiling);
    }
    const float peak = peak_of(*s);
    if (peak > ceiling)
        for (float& v : *s) v *= ceiling / peak;
}

}  // namespace assetgen
