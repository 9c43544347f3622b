/*
 * Parses the score text format into a Score of instruments and parts made of timed note events,
 * and renders a Score to mastered stereo PCM. parse_score tracks whether it is at the top level,
 * in an instrument or in a part. Part words are gathered as tokens until the next directive, then
 * PartReader turns them into NoteEvents and the part's length is checked against bars times beats.
 * render_score finds each part's instrument, folds that instrument's volume, pan and room into
 * copies of its layers, and renders every note of every chord through render_layer into a shared
 * stereo mix and a mono room send. It then adds the room, wraps or fades the end and masters the
 * loudness. Mistakes are reported with their line, and parse_score fails if any were reported
 * during it.
 */
#include "score.h"

#include <algorithm>
#include <cmath>

#include "diag.h"

namespace assetgen {

namespace {

// A part can span several lines, so each word keeps its own line for error messages.
struct Token {
    std::string text;
    int line;
};

// Requires exactly one value word. Values whose lo and hi differ are refused, so a range is not
// accepted where a single number is wanted.
bool one_number(const std::vector<std::string>& w, float lo, float hi, float* out) {
    Range r;
    if (w.size() != 2 || !parse_range(w[1], lo, hi, &r) || r.lo != r.hi) return false;
    *out = r.lo;
    return true;
}

// "C4" = 60, "A4" = 69; sharps '#', flats 'b'.
bool parse_note_name(const std::string& s, int* midi) {
    // Semitones above C for the letters A..G.
    static constexpr int steps[] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    if (s.size() < 2 || s.size() > 3 || s[0] < 'A' || s[0] > 'G') return false;
    int n = steps[s[0] - 'A'];
    size_t i = 1;
    if (s[i] == '#') ++n, ++i;
    else if (s[i] == 'b') --n, ++i;
    if (i + 1 != s.size() || s[i] < '0' || s[i] > '8') return false;
    *midi = n + 12 * (s[i] - '0' + 1);
    return true;
}

// Walks a part's flat token list, recursing into groups. The running beat, current length and
// velocity persist across notes and groups. A new reader per part resets them to beat 0, length 1
// and velocity 1. It keeps references to the score and path, so both must outlive it.
class PartReader {
public:
    PartReader(const Score& score, const std::string& path, Part* part)
        : score_(score), path_(path), part_(part) {}

    // Reads tokens [i, end) (stopping at a closing bracket); false on a mistake.
    bool read(const std::vector<Token>& t, size_t* i, bool nested) {
        while (*i < t.size()) {
            const Token& tok = t[*i];
            const std::string& s = tok.text;
            if (s == "[") {
                ++*i;
                // Recording the note count and beat before the group lets the copies below repeat
                // just this group's events.
                const size_t first_note = part_->notes.size();
                const float from = beat_;
                if (!read(t, i, true)) return false;
                // read() stopped at "]xN".
                const std::string& close = t[*i].text;
                int times = 0;
                if (close.size() < 3 || close[1] != 'x' || close.find_first_not_of("0123456789", 2) != std::string::npos ||
                    (times = std::stoi(close.substr(2))) < 1 || times > 64) {
                    error_at(path_, t[*i].line, "'%s': a group closes with ']xN', N 1..64", close.c_str());
                    return false;
                }
                const float span = beat_ - from;
                const size_t last_note = part_->notes.size();
                // The copies are shifted by span*k. Example: "[ E3/1 . G3 . ]x2" from beat 0 has
                // span 4, so the notes at 0 and 2 are copied to 4 and 6 and the beat ends at 8. A
                // length or velocity set inside the group remains in force after it.
                for (int k = 1; k < times; ++k)
                    for (size_t n = first_note; n < last_note; ++n) {
                        NoteEvent e = part_->notes[n];
                        e.beat += span * k;
                        part_->notes.push_back(e);
                    }
                beat_ += span * (times - 1);
                ++*i;
                continue;
            }
            // Any token starting with ']' ends a nested read and is checked by the caller. At top
            // level it is an error.
            if (s[0] == ']') {
                if (!nested) {
                    error_at(path_, tok.line, "'%s' closes no group", s.c_str());
                    return false;
                }
                return true;
            }
            if (s == "|") {
                const float bar = beat_ / score_.beats_per_bar;
                // The 1e-3 tolerance absorbs float drift from summed lengths. With 4 beats a bar,
                // beat 7.9995 gives 1.9999 and passes.
                if (std::fabs(bar - std::round(bar)) > 1e-3f) {
                    error_at(path_, tok.line, "bar line at beat %g of part %s is not at the end of a bar", beat_,
                             part_->instrument.c_str());
                    return false;
                }
                ++*i;
                continue;
            }
            if (s[0] == 'v' && s.size() > 1) {
                Range r;
                if (!parse_range(s.substr(1), 1, 200, &r) || r.lo != r.hi) {
                    error_at(path_, tok.line, "'%s': velocity is v1..v200 (per cent)", s.c_str());
                    return false;
                }
                // Stored as a factor from 0.01 to 2. A bare "v" falls through to note parsing and
                // is rejected there.
                velocity_ = r.lo / 100.0f;
                ++*i;
                continue;
            }
            // A note, a chord or a rest, with an optional length.
            const size_t slash = s.find('/');
            const std::string body = s.substr(0, slash);
            if (slash != std::string::npos) {
                Range r;
                if (!parse_range(s.substr(slash + 1), 0.0625f, 64, &r) || r.lo != r.hi) {
                    error_at(path_, tok.line, "'%s': a length is /beats, 0.0625..64", s.c_str());
                    return false;
                }
                // The length applies to this token and to every following one until changed.
                length_ = r.lo;
            }
            NoteEvent e;
            e.beat = beat_;
            e.beats = length_;
            e.velocity = velocity_;
            // "." advances the beat without an event. Notes joined by '+' share one NoteEvent. A
            // trailing '+' leaves an empty name, which parse_note_name refuses.
            if (body != "." && !body.empty()) {
                size_t from = 0;
                for (;;) {
                    const size_t plus = body.find('+', from);
                    int midi = 0;
                    const std::string name = body.substr(from, plus == std::string::npos ? std::string::npos : plus - from);
                    if (!parse_note_name(name, &midi)) {
                        error_at(path_, tok.line, "'%s' is not a note (C4, F#3, Bb2), a chord (A2+E3), a rest (.), "
                                 "a velocity (v80), a group ([ ... ]x2) or a bar line (|)", s.c_str());
                        return false;
                    }
                    e.midi.push_back(midi);
                    if (plus == std::string::npos) break;
                    from = plus + 1;
                }
                part_->notes.push_back(e);
            } else if (body.empty()) {
                error_at(path_, tok.line, "'%s': a length follows a note or a rest", s.c_str());
                return false;
            }
            beat_ += length_;
            ++*i;
        }
        // Running out of tokens while nested means a '[' was never closed. The error goes on the
        // last token's line, or on the part line if there were no tokens.
        if (nested) {
            error_at(path_, t.empty() ? part_->line : t.back().line, "a group '[' is not closed");
            return false;
        }
        return true;
    }

    float beats() const { return beat_; }

private:
    const Score& score_;
    const std::string& path_;
    Part* part_;
    float beat_ = 0, length_ = 1, velocity_ = 1;
};

}  // namespace

bool parse_score(const TextSource& src, Score* out) {
    const int errors_before = error_count();
    *out = Score{};
    out->path = src.path;
    enum { kTop, kInstrument, kPart } block = kTop;
    std::vector<Token> part_tokens;
    // This runs when a directive or the end of input closes a part. It checks against the bars and
    // beats known at that moment, so those must appear before the part ends. After a read error
    // the length check is skipped, so one mistake gives one message.
    auto finish_part = [&]() {
        if (block != kPart) return;
        Part& p = out->parts.back();
        PartReader reader(*out, src.path, &p);
        size_t i = 0;
        if (!reader.read(part_tokens, &i, false)) return;
        const float want = static_cast<float>(out->bars * out->beats_per_bar);
        if (std::fabs(reader.beats() - want) > 1e-3f)
            error_at(src.path, p.line, "part %s lasts %g beats; the track lasts %g (%d bars of %d)",
                     p.instrument.c_str(), reader.beats(), want, out->bars, out->beats_per_bar);
    };
    int header_line = 0;
    for (const SourceLine& l : src.lines) {
        const std::vector<std::string>& w = l.words;
        const std::string& k = w[0];
        // Only these words end a part. Any other first word inside a part, 'layer' for example, is
        // read as a note token.
        const bool directive = k == "track" || k == "file" || k == "loop" || k == "tempo" || k == "bars" ||
                               k == "beats" || k == "reverb" || k == "tail" || k == "level" || k == "instrument" ||
                               k == "part";
        if (block == kPart && !directive) {
            for (const std::string& word : w) part_tokens.push_back({word, l.number});
            continue;
        }
        // Every directive closes an open part or instrument. The branch below may then open a new
        // block.
        if (directive) {
            finish_part();
            block = kTop;
        }
        std::string why;
        if (k == "track") {
            if (w.size() != 2 || w[1].size() > 31)
                error_at(src.path, l.number, "expected 'track <id of up to 31 characters>'");
            // A bad id becomes "?" so the end-of-input 'no track' check does not report it again.
            out->id = w.size() == 2 && w[1].size() <= 31 ? w[1] : "?";
            header_line = l.number;
        } else if (k == "file") {
            // The name must be 5..63 characters, must not start with '.' and must not contain '/'.
            // It must end in ".ogg", so "a.ogg" is the shortest accepted name.
            const bool plain = w.size() == 2 && w[1].size() <= 63 && w[1].size() > 4 &&
                               w[1].find('/') == std::string::npos && w[1][0] != '.' &&
                               w[1].compare(w[1].size() - 4, 4, ".ogg") == 0;
            if (!plain) error_at(src.path, l.number, "expected 'file <name>.ogg' (a plain name of up to 63 characters)");
            out->file = plain ? w[1] : "?";  // a bad name is reported here, not again as missing
        } else if (k == "loop") {
            if (w.size() != 2 || (w[1] != "yes" && w[1] != "no")) error_at(src.path, l.number, "expected 'loop yes' or 'loop no'");
            else out->loop = w[1] == "yes";
        } else if (k == "tempo") {
            if (!one_number(w, 20, 300, &out->tempo)) {
                error_at(src.path, l.number, "expected 'tempo <beats per minute 20..300>'");
                out->tempo = -1;  // reported here, not again as missing
            }
        } else if (k == "bars" || k == "beats") {
            float v = 0;
            // bars is 1..256 and beats is 1..16, both whole. A bad bars becomes -1, which marks it
            // as reported; a bad beats keeps the default of 4.
            const bool ok = one_number(w, 1, k == "bars" ? 256 : 16, &v) && v == std::floor(v);
            if (!ok) error_at(src.path, l.number, "expected '%s <whole number>'", k.c_str());
            if (k == "bars") out->bars = ok ? static_cast<int>(v) : -1;
            else if (ok) out->beats_per_bar = static_cast<int>(v);
        } else if (k == "reverb") {
            Range a, b;
            if (w.size() != 3 || !parse_range(w[1], 0, 1, &a) || !parse_range(w[2], 0, 1, &b) || a.lo != a.hi || b.lo != b.hi)
                error_at(src.path, l.number, "expected 'reverb <size 0..1> <wet 0..1>'");
            else out->room_size = a.lo, out->room_mix = b.lo;
        } else if (k == "tail") {
            if (!one_number(w, 0, 20, &out->tail)) error_at(src.path, l.number, "expected 'tail <seconds 0..20>'");
        } else if (k == "level") {
            if (!one_number(w, -4, 4, &out->level)) error_at(src.path, l.number, "expected 'level <dB -4..4>'");
        } else if (k == "instrument") {
            if (w.size() != 2) {
                error_at(src.path, l.number, "expected 'instrument <name>'");
                // block stays at the top level, so this instrument's following lines are reported
                // as unknown settings.
                continue;
            }
            for (const Instrument& i : out->instruments)
                if (i.name == w[1]) error_at(src.path, l.number, "instrument %s is already defined", w[1].c_str());
            // A duplicate is reported but still added. render_score uses the last instrument with
            // a matching name.
            out->instruments.push_back(Instrument{w[1], l.number});
            block = kInstrument;
        } else if (k == "part") {
            if (w.size() < 2) {
                error_at(src.path, l.number, "expected 'part <instrument>' and its notes");
                // As with a bad 'instrument', the following note lines are reported as unknown
                // settings.
                continue;
            }
            bool known = false;
            for (const Instrument& i : out->instruments) known = known || i.name == w[1];
            if (!known) error_at(src.path, l.number, "part for unknown instrument '%s' (define it above)", w[1].c_str());
            // A part for an unknown instrument is still read, so its note mistakes are reported
            // too. Notes may start on the 'part' line itself.
            out->parts.push_back(Part{w[1], l.number, {}});
            part_tokens.clear();
            for (size_t i = 2; i < w.size(); ++i) part_tokens.push_back({w[i], l.number});
            block = kPart;
        } else if (block == kInstrument) {
            Instrument& ins = out->instruments.back();
            if (k == "layer") {
                Layer layer;
                layer.line = l.number;
                if (!parse_layer_head(w, &layer, &why)) error_at(src.path, l.number, "%s", why.c_str());
                // The layer is kept even if its head line fails. Later lines then attach to it and
                // do not all fail as 'before the first layer'.
                ins.layers.push_back(layer);
            } else if (ins.layers.empty() && k == "volume") {
                if (!one_number(w, -40, 12, &ins.volume_db)) error_at(src.path, l.number, "expected 'volume <dB -40..12>'");
            } else if (ins.layers.empty() && k == "pan") {
                if (!one_number(w, -1, 1, &ins.pan)) error_at(src.path, l.number, "expected 'pan <-1..1>'");
            } else if (ins.layers.empty() && k == "room") {
                if (!one_number(w, 0, 1, &ins.room)) error_at(src.path, l.number, "expected 'room <0..1>'");
            } else if (ins.layers.empty() && k == "legato") {
                if (!one_number(w, 0.05f, 4, &ins.legato)) error_at(src.path, l.number, "expected 'legato <0.05..4>'");
            } else if (ins.layers.empty()) {
                error_at(src.path, l.number, "'%s' before the first 'layer' of instrument %s (volume, pan, room and "
                         "legato come first)", k.c_str(), ins.name.c_str());
            } else if (!parse_layer_line(w, true, &ins.layers.back(), &why)) {
                error_at(src.path, l.number, "%s", why.c_str());
            }
        } else {
            error_at(src.path, l.number, "unknown setting '%s'", k.c_str());
        }
    }
    // Closes a part that runs to the end of the input.
    finish_part();
    const int line = header_line ? header_line : 1;
    if (out->id.empty()) error_at(src.path, line, "the score names no 'track'");
    if (out->file.empty()) error_at(src.path, line, "the score names no 'file'");
    // 0 means never given, and -1 means already reported, which also skips the duration check.
    // Example: tempo 64 and 8 bars of 4 give 32*60/64 = 30 s.
    if (out->tempo == 0 || out->bars == 0) error_at(src.path, line, "the score needs 'tempo' and 'bars'");
    else if (out->tempo > 0 && out->bars > 0 && (out->seconds() < 4 || out->seconds() > 120))
        error_at(src.path, line, "the track lasts %.1f s; keep it between 4 and 120 s", out->seconds());
    if (out->parts.empty()) error_at(src.path, line, "the score has no part");
    for (const Instrument& ins : out->instruments)
        if (ins.layers.empty()) error_at(src.path, ins.line, "instrument %s has no layer", ins.name.c_str());
    return error_count() == errors_before;
}

Pcm render_score(const Score& score) {
    // Seconds per beat. This assumes a positive tempo, as checked by parse_score.
    const double spb = 60.0 / score.tempo;
    const size_t loop_frames = static_cast<size_t>(std::llround(score.seconds() * kAudioRate));
    const size_t tail_frames = static_cast<size_t>(score.tail * kAudioRate);
    const size_t frames = loop_frames + tail_frames;
    // mix is interleaved stereo (L, R). send is the mono bus fed to the room.
    std::vector<float> mix(frames * 2, 0.0f), send(frames, 0.0f);
    for (size_t p = 0; p < score.parts.size(); ++p) {
        const Part& part = score.parts[p];
        // Parts whose instrument is not defined are skipped without a message here.
        const Instrument* ins = nullptr;
        for (const Instrument& i : score.instruments)
            if (i.name == part.instrument) ins = &i;
        if (!ins) continue;
        // The instrument's own volume, pan and room share go into each layer.
        std::vector<Layer> layers = ins->layers;
        for (Layer& l : layers) {
            l.gain.lo += ins->volume_db, l.gain.hi += ins->volume_db;
            l.pan.lo = std::clamp(l.pan.lo + ins->pan, -1.0f, 1.0f);
            l.pan.hi = std::clamp(l.pan.hi + ins->pan, -1.0f, 1.0f);
            // The instrument's room share is used only when the layer's send range tops out at 0.
            if (l.send.hi == 0) l.send = Range{ins->room, ins->room};
        }
        for (size_t n = 0; n < part.notes.size(); ++n) {
            const NoteEvent& e = part.notes[n];
            // Start frame. Example: beat 2 at tempo 60 and 44.1 kHz gives frame 88200.
            const size_t at = static_cast<size_t>(std::llround(e.beat * spb * kAudioRate));
            for (size_t m = 0; m < e.midi.size(); ++m) {
                NoteContext note;
                // Equal temperament from A4 = 440 Hz: midi 69 gives 440 and 57 gives 220.
                note.note_hz = 440.0f * std::pow(2.0f, (e.midi[m] - 69) / 12.0f);
                // The held time in seconds: a 1-beat note at tempo 60 with legato 0.95 is held for
                // 0.95 s.
                note.gate = static_cast<float>(e.beats * spb * ins->legato);
                note.velocity = e.velocity;
                // The part, note and chord positions are combined with the track id into seeds.
                // The same score therefore renders the same way each time. Each chord note gets
                // one generator shared by its layers, plus a seed per layer.
                const int index = static_cast<int>(p * 100000 + n * 8 + m);
                SynthRng values{synth_seed(score.id, index)};
                for (size_t k = 0; k < layers.size(); ++k)
                    render_layer(layers[k], note, &values, synth_seed(score.id, index * 16 + static_cast<int>(k) + 7),
                                 &mix, 2, at, &send);
            }
        }
    }
    // The room is rendered only when it will be heard. Its stereo output is scaled by the wet
    // level and added onto the dry mix.
    if (score.room_mix > 0) {
        std::vector<float> left, right;
        apply_room(send, score.room_size, &left, &right);
        for (size_t i = 0; i < frames; ++i) {
            mix[2 * i] += left[i] * score.room_mix;
            mix[2 * i + 1] += right[i] * score.room_mix;
        }
    }
    Pcm pcm;
    pcm.channels = 2;
    if (score.loop) {
        // What rings past the end of the loop sounds again at its start.
        for (size_t i = 0; i < tail_frames * 2; ++i) mix[i % (loop_frames * 2)] += mix[loop_frames * 2 + i];
        mix.resize(loop_frames * 2);
    } else {
        // A linear fade over the last second, or over the whole track if it is shorter. The final
        // frame gets gain 0.
        const size_t fade = std::min(frames, static_cast<size_t>(kAudioRate));
        for (size_t i = 0; i < fade; ++i) {
            const float g = static_cast<float>(i) / fade;
            mix[2 * (frames - 1 - i)] *= g;
            mix[2 * (frames - 1 - i) + 1] *= g;
        }
    }
    pcm.samples = std::move(mix);
    // Masters to the common music loudness shifted by the score's level in dB, under the peak
    // ceiling.
    master_to_loudness(&pcm.samples, 2, kMusicLoudness + score.level, true, kPeakCeiling);
    return pcm;
}

}  // namespace assetgen
