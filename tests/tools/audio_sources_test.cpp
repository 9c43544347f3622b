// The sound sources a designer edits, effect recipes and music scores: each
// kind of mistake is reported once, on the line that holds it; and what they
// make is what they say (lengths, variants, loops, notes).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "audio_io.h"
#include "process.h"
#include "score.h"
#include "sfx_recipe.h"
#include "text_source.h"

namespace {

// Reads `text` the way the tool reads a source file of that kind.
assetgen::TextSource source(const std::string& name, const std::string& text) {
    // Writes the text to a real file in a fresh temporary directory, so the tool's own reader and
    // its comment rules are exercised.
    const std::string dir = ktr_test::make_temp_dir("audio-src");
    const std::string path = dir + "/" + name;
    std::ofstream(path) << text;
    assetgen::TextSource src;
    // Scores treat '#' as a comment only at the start of a word, so a sharp like F#4 survives.
    // Other sources treat '#' anywhere as a comment.
    const bool score = name.ends_with(".score");
    EXPECT_TRUE(assetgen::read_text_source(path, &src,
                                           score ? assetgen::CommentStart::kWordStart : assetgen::CommentStart::kAnywhere));
    // Replaces the temporary path so diagnostics read "x.sfx:3:", as the expected strings assume.
    src.path = name;
    // The temporary directory is removed once the file has been read.
    ktr_test::remove_tree(dir);
    return src;
}

struct Case {
    const char* name;
    const char* text;
    const char* expected;  // a piece of the one diagnostic, "file:line: error: ..."
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// These case names contain spaces, which gtest names cannot, so each non-alphanumeric character
// becomes '_'; "no length" becomes "no_length".
std::string case_name(const testing::TestParamInfo<Case>& p) {
    std::string n = p.param.name;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

// Runs `parse` on the case and checks that it fails with exactly one line
// holding the expected piece.
template <typename Parse>
void expect_one_error(const Case& c, Parse parse) {
    testing::internal::CaptureStderr();
    const bool ok = parse();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok) << err;
    EXPECT_NE(err.find(c.expected), std::string::npos) << err;
    // Exactly one newline on stderr means one diagnostic and no follow-on errors.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

class RecipeErrors : public testing::TestWithParam<Case> {};

TEST_P(RecipeErrors, NamesTheLine) {
    const Case& c = GetParam();
    // The lambda keeps the parser's output local to the capture window.
    expect_one_error(c, [&]() {
        std::vector<assetgen::SoundRecipe> recipes;
        return assetgen::parse_sfx_source(source("x.sfx", c.text), &recipes);
    });
}

// Sound-level faults are reported on the 'sound' line: a bad file name, variant errors, a missing
// length or a missing layer. Layer settings are reported on their own line. 'pan' is an unknown
// setting in an effect recipe. Numbers with trailing characters and reversed ranges are refused.
INSTANTIATE_TEST_SUITE_P(
    All, RecipeErrors,
    testing::Values(
        Case{"setting before any sound", "length 1\n", "x.sfx:1: error: 'length' before the first 'sound'"},
        Case{"not a sound file", "sound a.mp3\nlength 1\nlayer sine\n", "x.sfx:1: error: 'a.mp3': an effect is a .wav or an .ogg"},
        Case{"variants without a pattern", "sound a.ogg variants 2\nlength 1\nlayer sine\n", "x.sfx:1: error: 'a.ogg': a name with variants"},
        Case{"pattern without variants", "sound a%d.ogg\nlength 1\nlayer sine\n", "x.sfx:1: error"},
        Case{"bad variant count", "sound a%d.ogg variants 0\nlength 1\nlayer sine\n", "x.sfx:1: error: 'variants 0'"},
        Case{"no length", "sound a.wav\nlayer sine\n", "x.sfx:1: error: sound a.wav has no 'length'"},
        Case{"no layer", "sound a.wav\nlength 1\n", "x.sfx:1: error: sound a.wav has no layer"},
        Case{"length out of range", "sound a.wav\nlength 90\nlayer sine\n", "x.sfx:2: error: expected 'length"},
        Case{"level out of range", "sound a.wav\nlength 1\nlevel 9\nlayer sine\n", "x.sfx:3: error: expected 'level <dB -3..3>'"},
        Case{"unknown source", "sound a.wav\nlength 1\nlayer kazoo\n", "x.sfx:3: error: unknown source 'kazoo'"},
        Case{"source missing its arguments", "sound a.wav\nlength 1\nlayer pluck 0.5\n", "x.sfx:3: error: expected 'layer pluck"},
        Case{"setting before any layer", "sound a.wav\nlength 1\npitch 100\nlayer sine\n", "x.sfx:3: error: 'pitch' before the first 'layer'"},
        Case{"unknown setting", "sound a.wav\nlength 1\nlayer sine\nwobble 3\n", "x.sfx:4: error: unknown layer setting 'wobble'"},
        Case{"point going back in time", "sound a.wav\nlength 1\nlayer sine\namp 0:0 0.5:1 0.2:0\n", "x.sfx:4: error: 'amp': the times"},
        Case{"number with trailing junk", "sound a.wav\nlength 1\nlayer sine\npitch 3a\n", "x.sfx:4: error: 'pitch': '3a'"},
        Case{"reversed range", "sound a.wav\nlength 1\nlayer sine\npitch 200..100\n", "x.sfx:4: error: 'pitch'"},
        Case{"vowels on a non-voice", "sound a.wav\nlength 1\nlayer saw\nvowels a\n", "x.sfx:4: error: 'vowels' belongs to a voice layer"},
        Case{"unknown vowel", "sound a.wav\nlength 1\nlayer voice\nvowels 0:a 1:y\n", "x.sfx:4: error: 'vowels': unknown vowel 'y'"},
        Case{"pan is for music", "sound a.wav\nlength 1\nlayer sine\npan 0.5\n", "x.sfx:4: error: unknown layer setting 'pan'"},
        Case{"same sound twice", "sound a.wav\nlength 1\nlayer sine\nsound a.wav\nlength 1\nlayer sine\n", "x.sfx:4: error: sound a.wav is already defined"}),
    case_name);

class ScoreErrors : public testing::TestWithParam<Case> {};

TEST_P(ScoreErrors, NamesTheLine) {
    const Case& c = GetParam();
    expect_one_error(c, [&]() {
        assetgen::Score score;
        return assetgen::parse_score(source("x.score", c.text), &score);
    });
}

// A valid head: 2 bars of 4 beats, one instrument.
#define HEAD "track t\nfile t.ogg\ntempo 120\nbars 2\ninstrument keys\nlayer sine\npitch note\n"

INSTANTIATE_TEST_SUITE_P(
    All, ScoreErrors,
    testing::Values(
        Case{"unknown note", HEAD "part keys\n| C4/4 | Q4/4 |\n", "x.score:9: error: 'Q4/4' is not a note"},
        Case{"part too short", HEAD "part keys\n| C4/4 | D4/2\n", "x.score:8: error: part keys lasts 6 beats; the track lasts 8"},
        Case{"part too long", HEAD "part keys\n| C4/4 | D4/4 | E4 |\n", "x.score:8: error: part keys lasts 12 beats"},
        Case{"bar line inside a bar", HEAD "part keys\n| C4/3 | D4/5 |\n", "x.score:9: error: bar line at beat 3"},
        Case{"group not closed", HEAD "part keys\n[ C4/1 D4 E4 F4\n", "x.score:9: error: a group '[' is not closed"},
        Case{"group closed without a count", HEAD "part keys\n[ C4/1 D4 E4 F4 ] |\n", "x.score:9: error: ']': a group closes with ']xN'"},
        Case{"stray closing bracket", HEAD "part keys\nC4/8 ]x2\n", "x.score:9: error: ']x2' closes no group"},
        Case{"velocity out of range", HEAD "part keys\nv300 C4/8\n", "x.score:9: error: 'v300'"},
        Case{"length out of range", HEAD "part keys\nC4/100\n", "x.score:9: error: 'C4/100': a length"},
        Case{"part for an unknown instrument", HEAD "part drums\n| C4/8 |\n", "x.score:8: error: part for unknown instrument 'drums'"},
        Case{"instrument setting after a layer", HEAD "volume -3\npart keys\nC4/8\n", "x.score:8: error: unknown layer setting 'volume'"},
        Case{"instrument without a layer", HEAD "instrument empty\npart keys\nC4/8\n", "x.score:8: error: instrument empty has no layer"},
        Case{"file not an ogg", "track t\nfile t.wav\ntempo 120\nbars 2\ninstrument k\nlayer sine\npart k\nC4/8\n", "x.score:2: error: expected 'file <name>.ogg'"},
        Case{"file with a directory", "track t\nfile ../t.ogg\ntempo 120\nbars 2\ninstrument k\nlayer sine\npart k\nC4/8\n", "x.score:2: error"},
        Case{"loop neither yes nor no", HEAD "loop maybe\npart keys\nC4/8\n", "x.score:8: error: expected 'loop yes' or 'loop no'"},
        Case{"too short a track", "track t\nfile t.ogg\ntempo 240\nbars 1\ninstrument k\nlayer sine\npart k\nC4/4\n", "x.score:1: error: the track lasts 1.0 s"},
        Case{"tempo out of range", "track t\nfile t.ogg\ntempo 900\nbars 2\ninstrument k\nlayer sine\npart k\nC4/8\n", "x.score:3: error: expected 'tempo"},
        Case{"no track id", "file t.ogg\ntempo 120\nbars 2\ninstrument k\nlayer sine\npart k\nC4/8\n", "error: the score names no 'track'"}),
    case_name);

TEST(AudioSources, SharpsAreNotCommentsInScores) {
    assetgen::Score score;
    // stderr is captured so that a failed parse can print its diagnostics.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(assetgen::parse_score(
        source("x.score", HEAD "part keys # the tune\n| F#4/2 C#5+G#4/2 | [ Bb3/0.5 . ]x4 |  # end\n"), &score))
        << testing::internal::GetCapturedStderr();
    // The streamed operand above is evaluated only when the assertion fails, so this second read
    // is what ends the capture on success.
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(score.parts.size(), 1u);
    const std::vector<assetgen::NoteEvent>& n = score.parts[0].notes;
    ASSERT_EQ(n.size(), 6u);
    // With C4 as MIDI 60, F#4 is 66.
    EXPECT_EQ(n[0].midi, std::vector<int>{66});
    // A '+' chord is one event holding both pitches in written order. It starts at beat 2, after
    // the 2-beat F#4.
    EXPECT_EQ(n[1].midi, (std::vector<int>{73, 68}));
    EXPECT_EQ(n[1].beat, 2.0f);
    // The group starts at beat 4. Each pass of Bb3/0.5 plus '.' lasts one beat, so its notes fall
    // at beats 4, 5, 6 and 7. '.' adds no event, so 1 + 1 + 4 = 6 notes in all.
    EXPECT_EQ(n[2].midi, std::vector<int>{58});
    EXPECT_EQ(n[5].beat, 7.0f) << "the group repeats every beat";
    // 8 beats at 120 beats per minute is 4 seconds.
    EXPECT_FLOAT_EQ(score.seconds(), 4.0f);
}

TEST(AudioSources, VariantsDifferAndKeepTheirLength) {
    std::vector<assetgen::SoundRecipe> recipes;
    ASSERT_TRUE(assetgen::parse_sfx_source(
        source("x.sfx", "sound shot%d.ogg variants 3..4\nlength 0.3\nlayer noise\ndecay 0.02..0.08\nlowpass 800..4000\n"),
        &recipes));
    ASSERT_EQ(recipes.size(), 1u);
    EXPECT_EQ(recipes[0].first_variant, 3);
    EXPECT_EQ(assetgen::sound_file_name(recipes[0], 4), "shot4.ogg");
    const assetgen::Pcm a = assetgen::render_sound(recipes[0], 3), b = assetgen::render_sound(recipes[0], 4);
    // 0.3 s at 44100 frames per second is 13230 mono frames, whatever the variant.
    EXPECT_EQ(a.frames(), static_cast<size_t>(0.3 * 44100));
    EXPECT_EQ(a.channels, 1);
    EXPECT_NE(a.samples, b.samples);
    EXPECT_EQ(assetgen::render_sound(recipes[0], 3).samples, a.samples) << "the same build renders the same sound";
    const assetgen::AudioStats st = assetgen::measure_audio(a);
    // Each effect is brought to within 0.5 of kEffectLoudness, and its peak must not exceed
    // kPeakCeiling.
    EXPECT_NEAR(st.loudness, assetgen::kEffectLoudness, 0.5f);
    EXPECT_LE(st.peak, assetgen::kPeakCeiling + 1e-6f);
}

TEST(AudioSources, LoopingScoreEndsWhereItBegins) {
    assetgen::Score score;
    ASSERT_TRUE(assetgen::parse_score(
        source("x.score", "track t\nfile t.ogg\ntempo 120\nbars 2\nreverb 0.8 0.4\ninstrument pad\nlegato 1\n"
                          "layer saw\npitch note\nadsr 0.5 0.5 0.8 3\npart pad\n| A2+E3/4 | C3+G3/4 |\n"),
        &score));
    const assetgen::Pcm pcm = assetgen::render_score(score);
    EXPECT_EQ(pcm.channels, 2);
    // 2 bars at tempo 120 are 8 beats, or 4 s, so 4 * 44100 = 176400 frames per channel, with no
    // tail after the last bar.
    EXPECT_EQ(pcm.frames(), static_cast<size_t>(4 * 44100)) << "a loop is exactly its bars long";
    // The last chord's release rings on into the start of the loop.
    float start = 0;
    // Samples are interleaved, so i*2 reads the left channel. 441 frames are the first hundredth
    // of a second.
    for (size_t i = 0; i < 441; ++i) start = std::max(start, std::fabs(pcm.samples[i * 2]));
    EXPECT_GT(start, 0.01f);
    // The whole mix's integrated loudness must sit within 0.5 of kMusicLoudness.
    EXPECT_NEAR(assetgen::measure_audio(pcm).integrated, assetgen::kMusicLoudness, 0.5f);
}

}  // namespace
