// Music scores (assets-src/audio/music/*.score): a small text format of our
// own. A score names its track and file, its tempo and length, defines
// instruments as layers of the synthesiser (synth.h) and writes one part per
// instrument as a line of notes:
//
//   track prison_day          # the id the game asks for
//   file prison_day.ogg       # written to audio/music/
//   loop yes                  # yes: a seamless loop; no: played once, with
//                             # `tail` seconds after the last bar
//   tempo 64                  # beats per minute
//   bars 8                    # length; `beats 4` sets the beats of a bar
//   reverb 0.8 0.3            # room size, wet level
//   level -1                  # dB from the common music loudness (-4..4)
//
//   instrument pad
//   volume -4                 # dB, before the first layer
//   pan -0.2                  # -1 left .. 1 right
//   room 0.5                  # share sent to the room
//   legato 0.9                # share of a note's length it is held
//   layer saw
//   pitch note
//   adsr 1.5 1 0.7 2.5
//   ...
//
//   part pad
//   | A2+E3+C4/4 | F2+C3+A3/4 | [ E3/1 . G3 . ]x2 |
//
// In a part: a note is a name and octave (A2, F#3, Bb4), notes joined by '+'
// sound together, "/2" sets the length in beats (it stays until changed),
// "." is a rest, "v80" plays the following notes at 80 % velocity, "[ ... ]x3"
// repeats, and "|" checks that a bar ends there. A part lasts exactly the
// length of the track.
#pragma once

#include <string>
#include <vector>

#include "audio_io.h"
#include "synth.h"
#include "text_source.h"

namespace assetgen {

// Integrated loudness of every track: below the effects, which must cut through.
inline constexpr float kMusicLoudness = -20.0f;

struct Instrument {
    std::string name;
    int line = 0;
    float volume_db = 0, pan = 0, room = 0, legato = 0.95f;
    std::vector<Layer> layers;
};

struct NoteEvent {
    float beat = 0;   // from the start of the track
    float beats = 0;  // length
    std::vector<int> midi;
    float velocity = 1;
};

struct Part {
    std::string instrument;
    int line = 0;
    std::vector<NoteEvent> notes;
};

struct Score {
    std::string path;
    std::string id, file;
    bool loop = true;
    float tempo = 0;
    int bars = 0, beats_per_bar = 4;
    float room_size = 0.5f, room_mix = 0;
    float tail = 4, level = 0;
    std::vector<Instrument> instruments;
    std::vector<Part> parts;
    float seconds() const { return tempo > 0 ? bars * beats_per_bar * 60.0f / tempo : 0; }
};

// Parses one score. Reports every mistake with its line; false if any.
bool parse_score(const TextSource& src, Score* out);
// Renders and masters the track: stereo, 44.1 kHz.
Pcm render_score(const Score& score);

}  // namespace assetgen
