/*
 * Turns .sfx text into SoundRecipe records and renders each recording from one. parse_sfx_source
 * walks the lines in order and keeps a pointer to the last recipe it appended. A 'sound' header
 * opens a recipe, recipe settings fill it, and every other line goes to the synth's layer parsers
 * for the recipe's latest layer. A recipe is checked when the next header arrives and again at the
 * end, and each new name is then compared with every recipe already in the vector. render_sound
 * draws the variant's values from seeds made of the name and variant, mixes the layers, adds the
 * room, fades the end and masters the loudness.
 */
#include "sfx_recipe.h"

#include <cmath>

#include "diag.h"

namespace assetgen {

namespace {

// True only when s is strictly longer than the suffix, so a bare ".wav" does not count as a file
// name.
bool ends_with(const std::string& s, const char* suffix) {
    const std::string x(suffix);
    return s.size() > x.size() && s.compare(s.size() - x.size(), x.size(), x) == 0;
}

// Reads "N" as 1..N and "a..b" as a..b. Each side must be one or two digits, and the result must
// satisfy 1 <= first <= last <= 9. For example "3" gives 1..3 and "3..4" gives 3..4, while "10"
// and "4..3" fail.
bool parse_variants(const std::string& word, int* first, int* last) {
    const size_t dots = word.find("..");
    std::string a = word, b = word;
    if (dots != std::string::npos) a = word.substr(0, dots), b = word.substr(dots + 2);
    int x = 0, y = 0;
    for (const std::string* s : {&a, &b})
        if (s->empty() || s->size() > 2 || s->find_first_not_of("0123456789") != std::string::npos) return false;
    x = std::stoi(a);
    y = std::stoi(b);
    // Without "..", both strings hold the same word, so y is the count and the first variant is
    // fixed at 1.
    if (dots == std::string::npos) x = 1;
    if (x < 1 || y < x || y > 9) return false;
    *first = x;
    *last = y;
    return true;
}

// Checks a finished recipe; reports on its header line.
bool check_recipe(const SoundRecipe& r) {
    bool ok = true;
    // length stays 0 only when no 'length' line was seen. A rejected 'length' sets -1, so it is
    // not reported a second time here.
    if (r.length == 0) error_at(r.path, r.line, "sound %s has no 'length'", r.name.c_str()), ok = false;
    if (r.layers.empty()) error_at(r.path, r.line, "sound %s has no layer", r.name.c_str()), ok = false;
    return ok;
}

}  // namespace

// out may already hold recipes from earlier sources. Only those from first_new on are new, but
// they are compared with all earlier ones for duplicate names. Returns false when error_count
// grew, including errors raised inside the helpers.
bool parse_sfx_source(const TextSource& src, std::vector<SoundRecipe>* out) {
    const int errors_before = error_count();
    // Points into out. push_back may move the elements, so each push is followed at once by
    // pointing cur at the new back element.
    SoundRecipe* cur = nullptr;
    size_t first_new = out->size();
    for (const SourceLine& l : src.lines) {
        const std::vector<std::string>& w = l.words;
        std::string why;
        if (w[0] == "sound") {
            // The recipe being closed is checked before a new one is appended.
            if (cur) check_recipe(*cur);
            out->push_back(SoundRecipe{});
            cur = &out->back();
            cur->path = src.path;
            cur->line = l.number;
            const bool variants = w.size() == 4 && w[2] == "variants";
            // A malformed header still opens a recipe (with an empty name). Without it, the
            // settings that follow would be reported as coming before the first 'sound'.
            if (w.size() != 2 && !variants) {
                error_at(src.path, l.number, "expected 'sound <file name> [variants N]'");
                continue;
            }
            cur->name = w[1];
            // The checks below form an else-if chain, so only the first problem of a header is
            // reported. "pistol_fire%d.ogg variants 2" passes, while "%d" without variants, or
            // variants without "%d", fails the last test. A single sound keeps first_variant and
            // last_variant at 0.
            const bool pattern = cur->name.find("%d") != std::string::npos;
            if (!ends_with(cur->name, ".wav") && !ends_with(cur->name, ".ogg"))
                error_at(src.path, l.number, "'%s': an effect is a .wav or an .ogg file", cur->name.c_str());
            else if (cur->name.find('/') != std::string::npos || cur->name.find('%') != cur->name.rfind('%'))
                error_at(src.path, l.number, "'%s' is not a plain file name", cur->name.c_str());
            else if (variants && !parse_variants(w[3], &cur->first_variant, &cur->last_variant))
                error_at(src.path, l.number, "'variants %s': expected a count 1..9 or a range like 3..4",
                         w[3].c_str());
            else if (variants != pattern)
                error_at(src.path, l.number, "'%s': a name with variants holds one %%d, a single sound none",
                         cur->name.c_str());
            continue;
        }
        // Any setting that appears before the first header lands here.
        if (!cur) {
            error_at(src.path, l.number, "'%s' before the first 'sound'", w[0].c_str());
            continue;
        }
        if (w[0] == "length") {
            Range r;
            // parse_range accepts a range, but lo must equal hi, so the length is one fixed value.
            if (w.size() != 2 || !parse_range(w[1], 0.01f, 30, &r) || r.lo != r.hi) {
                error_at(src.path, l.number, "expected 'length <seconds 0.01..30>'");
                cur->length = -1;  // reported here, not again as missing
            } else {
                cur->length = r.lo;
            }
        } else if (w[0] == "level") {
            Range r;
            if (w.size() != 2 || !parse_range(w[1], -3, 3, &r) || r.lo != r.hi)
                error_at(src.path, l.number, "expected 'level <dB -3..3>'");
            else cur->level = r.lo;
        } else if (w[0] == "reverb") {
            Range a, b;
            // Both words must be single values in 0..1. A range such as "0.2..0.4" is rejected.
            if (w.size() != 3 || !parse_range(w[1], 0, 1, &a) || !parse_range(w[2], 0, 1, &b) || a.lo != a.hi ||
                b.lo != b.hi)
                error_at(src.path, l.number, "expected 'reverb <size 0..1> <wet 0..1>'");
            else cur->room_size = a.lo, cur->room_mix = b.lo;
        } else if (w[0] == "layer") {
            Layer layer;
            layer.line = l.number;
            // The layer is appended even when its head is rejected. The settings that follow then
            // still have a layer to go to, instead of each being reported as coming before a
            // 'layer'.
            if (!parse_layer_head(w, &layer, &why)) error_at(src.path, l.number, "%s", why.c_str());
            cur->layers.push_back(layer);
        } else if (cur->layers.empty()) {
            error_at(src.path, l.number, "'%s' before the first 'layer' of sound %s", w[0].c_str(),
                     cur->name.c_str());
        } else if (!parse_layer_line(w, false, &cur->layers.back(), &why)) {
            error_at(src.path, l.number, "%s", why.c_str());
        }
    }
    if (cur) check_recipe(*cur);
    // Each new recipe is compared with every earlier one, old or new. It is reported once for each
    // earlier recipe of the same name, pointing at that earlier definition.
    for (size_t i = first_new; i < out->size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if ((*out)[i].name == (*out)[j].name)
                error_at(src.path, (*out)[i].line, "sound %s is already defined (%s:%d)", (*out)[i].name.c_str(),
                         (*out)[j].path.c_str(), (*out)[j].line);
    return error_count() == errors_before;
}

// Replaces the first "%d" with the variant number: "pistol_fire%d.ogg" with 2 gives
// "pistol_fire2.ogg". A name without "%d" is returned unchanged.
std::string sound_file_name(const SoundRecipe& recipe, int variant) {
    const size_t at = recipe.name.find("%d");
    if (at == std::string::npos) return recipe.name;
    return recipe.name.substr(0, at) + std::to_string(variant) + recipe.name.substr(at + 2);
}

Pcm render_sound(const SoundRecipe& recipe, int variant) {
    Pcm pcm;
    pcm.channels = 1;
    // Length in seconds times the rate, truncated. For example 0.6 s at 44.1 kHz gives 26460
    // samples.
    pcm.samples.assign(static_cast<size_t>(recipe.length * kAudioRate), 0.0f);
    // values supplies the ranges of the recipe. Each layer's own source gets a seed built from
    // variant * 64 + layer index (variant 2, layer 3 gives 131), so noise differs per layer and
    // per variant.
    SynthRng values{synth_seed(recipe.name, variant)};
    NoteContext note;
    // The whole sound is held for its length.
    note.gate = recipe.length;
    for (size_t i = 0; i < recipe.layers.size(); ++i)
        render_layer(recipe.layers[i], note, &values, synth_seed(recipe.name, variant * 64 + static_cast<int>(i)),
                     &pcm.samples, 1, 0, nullptr);
    // The room is added only when the wet share is positive. The effect is mono, so only the left
    // output of apply_room is mixed in. A mix of 0.2 keeps 80% dry and adds 20% room.
    if (recipe.room_mix > 0) {
        std::vector<float> left, right;
        apply_room(pcm.samples, recipe.room_size, &left, &right);
        for (size_t i = 0; i < pcm.samples.size(); ++i)
            pcm.samples[i] = pcm.samples[i] * (1 - recipe.room_mix) + left[i] * recipe.room_mix;
    }
    // A short fade at the end, so a sound cut by its length never clicks.
    const size_t fade = std::min(pcm.samples.size(), static_cast<size_t>(0.01 * kAudioRate));
    // The fade is 0.01 s (441 samples at 44.1 kHz), or the whole sound when it is shorter. The
    // last sample is multiplied by 0, and the sample 440 before it by 440/441.
    for (size_t i = 0; i < fade; ++i) pcm.samples[pcm.samples.size() - 1 - i] *= static_cast<float>(i) / fade;
    // The target is kEffectLoudness plus the recipe's level, so level -2 aims at -18. false
    // selects momentary rather than integrated loudness.
    master_to_loudness(&pcm.samples, 1, kEffectLoudness + recipe.level, false, kPeakCeiling);
    return pcm;
}

}  // namespace assetgen
