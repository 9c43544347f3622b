// Sound-effect recipes (assets-src/audio/sfx/*.sfx): each effect is written
// as layers of the synthesiser (synth.h) under a header naming its file.
//
//   sound pistol_fire%d.ogg variants 2     # or one plain name: ui_select.wav
//   length 0.6                             # seconds
//   level -2                               # dB from the common loudness (-3..3)
//   reverb 0.4 0.2                         # room size 0..1, wet share 0..1
//   layer noise
//   ...
//
// "variants N" renders N recordings numbered 1..N ("variants 3..4" numbers
// them 3 and 4); each draws its own values from the ranges of the recipe.
// Every effect is rendered mono at 44.1 kHz and brought to the same
// loudness, so the game's volumes alone decide what is louder.
#pragma once

#include <string>
#include <vector>

#include "audio_io.h"
#include "synth.h"
#include "text_source.h"

namespace assetgen {

// Loudest momentary loudness of every effect.
inline constexpr float kEffectLoudness = -16.0f;

struct SoundRecipe {
    std::string path;  // source file, for diagnostics
    int line = 0;
    std::string name;  // file name, with "%d" when there are variants
    int first_variant = 0, last_variant = 0;
    float length = 0;
    float level = 0;
    float room_size = 0, room_mix = 0;
    std::vector<Layer> layers;
};

// Parses one .sfx source. Reports every mistake with its line; false if any.
bool parse_sfx_source(const TextSource& src, std::vector<SoundRecipe>* out);
// The file name of one recording ("pistol_fire2.ogg").
std::string sound_file_name(const SoundRecipe& recipe, int variant);
// Renders and masters one recording.
Pcm render_sound(const SoundRecipe& recipe, int variant);

}  // namespace assetgen
