// The compiled asset tree beside the game (build/assets), as the game will
// load it: every image at its size, 8-bit paletted over the master palette,
// with its transparent index where the game expects it; every sound the game
// loads, decodable, in its format, audible and unclipped; the track list; the
// string table with every key the game looks up; the sentinel last. Also
// writes the contact sheet to the test artifacts for people to look at.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "audio/music_rules.h"
#include "audio/sfx_rules.h"
#include "audio_io.h"
#include "base/version.h"
#include "contact_sheet.h"
#include "inventory.h"
#include "png_io.h"
#include "process.h"
#include "text_source.h"

namespace {

const std::string k_assets = KTR_BUILD_DIR "/assets";

assetgen::DecodedPng load(std::string_view relative) {
    assetgen::DecodedPng png;
    EXPECT_TRUE(assetgen::read_indexed_png(k_assets + "/" + std::string(relative), &png)) << relative;
    return png;
}

// The master palette as the game reads it (palette/master.gpl).
assetgen::PaletteColours master_gpl() {
    assetgen::PaletteColours colours{};
    std::ifstream in(k_assets + "/palette/master.gpl");
    std::string line;
    int n = 0;
    while (std::getline(in, line) && n < 256) {
        int r, g, b;
        if (line.empty() || line[0] == '#' || std::sscanf(line.c_str(), "%d %d %d", &r, &g, &b) != 3) continue;
        colours[n++] = assetgen::Rgb{static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
    }
    EXPECT_EQ(n, 256);
    return colours;
}

class TreeImage : public testing::TestWithParam<assetgen::AssetImage> {};

TEST_P(TreeImage, IsPalettedAtItsSizeOverTheMasterPalette) {
    const assetgen::AssetImage& a = GetParam();
    const assetgen::DecodedPng png = load(a.path);
    EXPECT_EQ(png.colour_type, 3) << "not paletted";
    EXPECT_EQ(png.bit_depth, 8);
    EXPECT_EQ(png.palette_entries, 256);
    EXPECT_EQ(png.image.w, a.w);
    EXPECT_EQ(png.image.h, a.h);
    EXPECT_EQ(png.palette, master_gpl());
    EXPECT_EQ(png.transparent, a.key);
}

TEST_P(TreeImage, EveryFrameIsDrawn) {
    const assetgen::AssetImage& a = GetParam();
    if (a.frame_w == a.w && a.frame_h == a.h && a.key < 0) return;
    const assetgen::DecodedPng png = load(a.path);
    const bool font = a.path.find("font_") != std::string_view::npos;
    for (int r = 0; r < a.h / a.frame_h; ++r)
        for (int c = 0; c < a.w / a.frame_w; ++c) {
            if (font && r == 0 && c == 0) continue;  // the space
            if (font && r == 5 && c == 15) continue;  // 127 has no glyph
            int ink = 0;
            for (int y = 0; y < a.frame_h; ++y)
                for (int x = 0; x < a.frame_w; ++x) {
                    const uint8_t v = png.image.at(c * a.frame_w + x, r * a.frame_h + y);
                    if (v != (a.key < 0 ? 0 : a.key)) ++ink;
                }
            // A blank sheet tile (beyond the last tile id) may be empty.
            if (a.key < 0 && r == a.h / a.frame_h - 1 && ink == 0) continue;
            EXPECT_GT(ink, 0) << a.path << " frame " << c << "," << r << " is empty";
        }
}

std::string image_name(const testing::TestParamInfo<assetgen::AssetImage>& param) {
    std::string n(param.param.path);
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(All, TreeImage, testing::ValuesIn(assetgen::k_asset_images), image_name);

// Which palette entries each kind of image may use. Characters must stay in
// 16-47 (the hit flash inverts exactly that range); the world must stay out of
// it, or tiles and items would flash with the player.
TEST(Tree, ImagesKeepToTheirPaletteRanges) {
    const struct {
        const char* path;
        bool characters;  // true: 0 and 16-47 only; false: never 16-47
    } cases[] = {
        {"sprites/player_male.png", true},   {"sprites/player_female.png", true},
        {"sprites/npc_male.png", true},      {"sprites/npc_female.png", true},
        {"sprites/zombie_male.png", true},   {"sprites/zombie_female.png", true},
        {"tiles/prison.png", false},         {"tiles/forest.png", false},
        {"tiles/open_water.png", false},     {"sprites/items.png", false},
        {"ui/panel_9slice.png", false},
    };
    for (const auto& c : cases) {
        const assetgen::DecodedPng png = load(c.path);
        for (uint8_t v : png.image.px) {
            const bool in_range = v >= 16 && v <= 47;
            if (c.characters) ASSERT_TRUE(v == 0 || in_range) << c.path << " uses " << int(v);
            else ASSERT_FALSE(in_range) << c.path << " uses " << int(v);
        }
    }
}

// The eight facings of every pose are eight different pictures, and the kinds
// of people are told apart by their colours.
TEST(Tree, CharactersShowEveryFacingAndKind) {
    std::array<std::set<uint8_t>, 6> colours;
    const char* sheets[] = {"sprites/player_male.png", "sprites/npc_male.png", "sprites/zombie_male.png",
                            "sprites/player_female.png", "sprites/npc_female.png", "sprites/zombie_female.png"};
    for (int s = 0; s < 6; ++s) {
        const assetgen::DecodedPng png = load(sheets[s]);
        for (int r = 0; r < png.image.h / 16; ++r) {
            std::set<std::vector<uint8_t>> frames;
            for (int c = 0; c < 8; ++c) {
                const assetgen::Image f = assetgen::image_crop(png.image, c * 16, r * 16, 16, 16);
                frames.insert(f.px);
            }
            EXPECT_EQ(frames.size(), 8u) << sheets[s] << " row " << r;
        }
        // Facing south, standing: a frame everybody shows (the profile preview uses it).
        const assetgen::Image south = assetgen::image_crop(png.image, 4 * 16, 0, 16, 16);
        colours[s].insert(south.px.begin(), south.px.end());
        colours[s].erase(0);
    }
    for (int a = 0; a < 3; ++a)
        for (int b = a + 1; b < 3; ++b) {
            EXPECT_NE(colours[a], colours[b]) << sheets[a] << " vs " << sheets[b];
            EXPECT_NE(colours[a + 3], colours[b + 3]) << sheets[a + 3] << " vs " << sheets[b + 3];
        }
}

// The names of the master palette's entries, by index.
std::array<std::string, 256> master_names() {
    std::array<std::string, 256> names;
    std::ifstream in(k_assets + "/palette/master.gpl");
    std::string line;
    int n = 0;
    while (std::getline(in, line) && n < 256) {
        int r, g, b, used = 0;
        if (line.empty() || line[0] == '#' || std::sscanf(line.c_str(), "%d %d %d%n", &r, &g, &b, &used) != 3) continue;
        std::string name = line.substr(static_cast<size_t>(used));
        name.erase(0, name.find_first_not_of(" \t"));
        names[static_cast<size_t>(n++)] = name;
    }
    return names;
}

// At the game's scale colour is what tells a zombie from a person: a zombie
// wears nothing people wear (no jumpsuit, denim or khaki: a long-haired
// zombie in a clean blue shirt read as a townswoman) and shows no living
// skin; no person shows rotten skin.
TEST(Tree, ZombiesShareNoColourWithPeople) {
    const std::array<std::string, 256> names = master_names();
    auto ramp_of = [&](uint8_t v) {
        const std::string& n = names[v];
        const size_t cut = n.find_last_of('_');
        return cut == std::string::npos ? n : n.substr(0, cut);
    };
    struct Sheet {
        const char* path;
        std::set<std::string> forbidden;  // ramps this sheet must not use
    };
    const std::set<std::string> living{"jumpsuit", "denim", "khaki", "skin", "skin_dark"};
    for (const Sheet& s : {Sheet{"sprites/zombie_male.png", living}, Sheet{"sprites/zombie_female.png", living},
                           Sheet{"sprites/player_male.png", {"rotten"}}, Sheet{"sprites/player_female.png", {"rotten"}},
                           Sheet{"sprites/npc_male.png", {"rotten"}}, Sheet{"sprites/npc_female.png", {"rotten"}}}) {
        const assetgen::DecodedPng png = load(s.path);
        std::set<std::string> used;
        for (uint8_t v : png.image.px)
            if (v != 0) used.insert(ramp_of(v));
        for (const std::string& ramp : s.forbidden) EXPECT_EQ(used.count(ramp), 0u) << s.path << " uses " << ramp;
    }
}

TEST(Tree, DoorsAndBalesSitAtTheIdsTheGameWrites) {
    for (const char* sheet : {"tiles/prison.png", "tiles/forest.png"}) {
        const assetgen::DecodedPng png = load(sheet);
        auto tile = [&](int id) {
            const int cols = png.image.w / 16;
            return assetgen::image_crop(png.image, ((id - 1) % cols) * 16, ((id - 1) / cols) * 16, 16, 16).px;
        };
        EXPECT_NE(tile(4), tile(17)) << sheet << ": closed and open doors look the same";
        EXPECT_NE(tile(19), tile(1)) << sheet;
    }
}

TEST(Tree, PanelCornersAreKeyedAndEdgesMeetTheFill) {
    const assetgen::DecodedPng png = load("ui/panel_9slice.png");
    EXPECT_EQ(png.image.at(0, 0), 1);
    EXPECT_EQ(png.image.at(23, 0), 1);
    EXPECT_EQ(png.image.at(0, 23), 1);
    EXPECT_EQ(png.image.at(23, 23), 1);
    // Edges are copied without a key: no pixel of them may be the key, and
    // their inner side is the fill colour the game paints inside (240).
    for (int i = 8; i < 16; ++i) {
        for (int d = 0; d < 8; ++d) {
            EXPECT_NE(png.image.at(i, d), 1);
            EXPECT_NE(png.image.at(d, i), 1);
        }
        EXPECT_EQ(png.image.at(i, 7), 240);
        EXPECT_EQ(png.image.at(7, i), 240);
        EXPECT_EQ(png.image.at(i, 16), 240);
        EXPECT_EQ(png.image.at(16, i), 240);
    }
}

TEST(Tree, LogoGlowsInTheFireRamp) {
    const assetgen::DecodedPng png = load("ui/kestrune_logo.png");
    std::set<uint8_t> used(png.image.px.begin(), png.image.px.end());
    int fire = 0;
    for (int i = 248; i <= 255; ++i) fire += used.count(static_cast<uint8_t>(i));
    EXPECT_GE(fire, 6);
    EXPECT_EQ(used.count(0), 1u);
}

// Every key the game looks up, with its built-in text.
TEST(Tree, StringTableHasEveryKey) {
    const char* keys[] = {
        "hud.label.hp", "hud.label.fd", "hud.label.st", "hud.equip_prefix", "hud.fists", "hud.voice.mic",
        "hud.mark", "hud.turned", "menu.title.heading", "menu.title.new_game", "menu.title.join_server",
        "menu.title.settings", "menu.title.quit", "settings.title", "settings.footer", "settings.video.resolution",
        "settings.video.fullscreen", "settings.video.vsync", "settings.video.colorblind", "settings.audio.ptt_label",
        "settings.controls.header", "keybind.prompt", "settings.voice.ptt_label", "settings.voice.ptt_key_v",
        "settings.voice.mic_gain", "settings.voice.out_gain", "settings.voice.headphones_warn", "intro.p0.line0",
        "intro.p0.line1", "intro.p0.line2", "intro.p1.line0", "intro.p1.line1", "intro.p1.line2", "intro.p2.line0",
        "intro.p2.line1", "intro.p2.line2", "intro.continue_skip", "intro.begin", "gallery.heading",
        "gallery.empty", "gallery.footer", "inventory.title", "trade.your_offer", "trade.their_offer",
        "trade.t_confirm", "trade.esc_cancel", "trade.empty", "trade.ready",
    };
    std::string text;
    ASSERT_TRUE(assetgen::read_file(k_assets + "/strings/en.json", &text));
    cJSON* root = cJSON_ParseWithLength(text.data(), text.size());
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(cJSON_IsObject(root));
    for (const char* key : keys) {
        const cJSON* v = cJSON_GetObjectItemCaseSensitive(root, key);
        ASSERT_TRUE(cJSON_IsString(v)) << key;
        const std::string s = v->valuestring;
        EXPECT_FALSE(s.empty()) << key;
        for (char ch : s) EXPECT_TRUE(ch >= 32 && ch <= 126) << key;
    }
    cJSON_Delete(root);
}

// --- sounds --------------------------------------------------------------------------

// Every sound file the game loads, by its path in the tree: the effect table's
// recordings and the game's music tracks.
std::vector<std::string> game_sound_files() {
    std::vector<std::string> files;
    for (const ktr_sfx_descriptor_t& row : kSfxDescriptors) {
        const int first = row.last_variant ? row.first_variant : 0, last = row.last_variant ? row.last_variant : 0;
        for (int v = first; v <= last; ++v) {
            std::array<char, KTR_AUDIO_PATH_MAX> path{};
            EXPECT_EQ(ktr_sfx_descriptor_path(row, v, path), 0);
            files.push_back(path.data());
        }
    }
    for (const ktr_music_game_track_t& t : kMusicGameTracks) files.push_back(std::string("audio/music/") + t.file);
    return files;
}

bool is_music(const std::string& path) { return path.rfind("audio/music/", 0) == 0; }

// Decodes a sound of the tree; fails the test when it is absent or not of
// the format its name says (16-bit PCM WAV, or Ogg Vorbis).
assetgen::Pcm load_sound(const std::string& relative) {
    assetgen::Pcm pcm;
    std::string bytes;
    if (!assetgen::read_file(k_assets + "/" + relative, &bytes)) {
        ADD_FAILURE() << relative << " is missing";
        return pcm;
    }
    const std::vector<uint8_t> data(bytes.begin(), bytes.end());
    if (relative.ends_with(".wav")) {
        int format = 0, bits = 0;
        EXPECT_TRUE(assetgen::decode_wav(data, &pcm, &format, &bits)) << relative << " is not a PCM WAV";
        EXPECT_EQ(format, 1) << relative;
        EXPECT_EQ(bits, 16) << relative;
    } else {
        EXPECT_TRUE(relative.ends_with(".ogg")) << relative;
        EXPECT_EQ(bytes.compare(0, 4, "OggS"), 0) << relative << " is not an Ogg file";
        EXPECT_TRUE(assetgen::decode_ogg_vorbis(data, &pcm)) << relative << " is not Ogg Vorbis";
    }
    return pcm;
}

class TreeSound : public testing::TestWithParam<std::string> {};

TEST_P(TreeSound, DecodesInItsFormatAudibleAndUnclipped) {
    const std::string& path = GetParam();
    const assetgen::Pcm pcm = load_sound(path);
    ASSERT_GT(pcm.frames(), 0u) << path;
    EXPECT_TRUE(pcm.rate == 44100 || pcm.rate == 48000) << path << ": " << pcm.rate << " Hz";
    // Effects are mono, so the game's pan places them; music is stereo.
    EXPECT_EQ(pcm.channels, is_music(path) ? 2 : 1) << path;
    const assetgen::AudioStats st = assetgen::measure_audio(pcm);
    EXPECT_GT(st.rms_db, -45.0f) << path << " is nearly silent";
    EXPECT_GT(st.loudness, -35.0f) << path << " is nearly silent";
    EXPECT_LT(st.peak, 0.999f) << path << " reaches full scale";
    EXPECT_EQ(st.clipped_runs, 0) << path << " is clipped";
    const float seconds = static_cast<float>(pcm.frames()) / static_cast<float>(pcm.rate);
    if (is_music(path)) {
        EXPECT_GE(seconds, 4.0f) << path;
        EXPECT_LE(seconds, 120.0f) << path;
    } else {
        EXPECT_LE(seconds, 5.0f) << path;
    }
}

std::string sound_name(const testing::TestParamInfo<std::string>& param) {
    std::string n = param.param.substr(param.param.rfind('/') + 1);
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(All, TreeSound, testing::ValuesIn(game_sound_files()), sound_name);

// Every effect is brought to one loudness (the loudest 400 ms), so the volumes
// the game plays them at alone decide what stands out.
TEST(Tree, EffectsShareOneLoudness) {
    std::vector<std::pair<float, std::string>> loudness;
    for (const std::string& path : game_sound_files())
        if (!is_music(path)) loudness.push_back({assetgen::measure_audio(load_sound(path)).loudness, path});
    std::sort(loudness.begin(), loudness.end());
    const float median = loudness[loudness.size() / 2].first;
    for (const auto& [l, path] : loudness) EXPECT_NEAR(l, median, 4.0f) << path << " against the median " << median;
}

// A looping track must not click where it starts again: the step from its last
// frame to its first is no larger than the steps inside it.
TEST(Tree, LoopingTracksJoinWithoutAClick) {
    for (const ktr_music_game_track_t& t : kMusicGameTracks) {
        if (!t.loop) continue;
        const assetgen::Pcm pcm = load_sound(std::string("audio/music/") + t.file);
        ASSERT_GT(pcm.frames(), 2u) << t.file;
        for (int c = 0; c < pcm.channels; ++c) {
            std::vector<float> steps;
            for (size_t i = 1; i < pcm.frames(); ++i)
                steps.push_back(std::fabs(pcm.samples[i * pcm.channels + c] - pcm.samples[(i - 1) * pcm.channels + c]));
            std::sort(steps.begin(), steps.end());
            const float typical_big = steps[steps.size() * 999 / 1000];
            const float join = std::fabs(pcm.samples[c] - pcm.samples[(pcm.frames() - 1) * pcm.channels + c]);
            EXPECT_LE(join, 2 * typical_big) << t.file << " channel " << c;
        }
    }
}

// The track list names every track the game plays, with the game's looping
// (the open-water intro must end), and reads without a complaint.
TEST(Tree, TrackListNamesEveryGameTrack) {
    std::string text;
    ASSERT_TRUE(assetgen::read_file(k_assets + "/" + KTR_MUSIC_TRACKS_JSON, &text));
    ktr_music_table_t table{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(ktr_music_parse_tracks(text, &table), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    for (const ktr_music_game_track_t& t : kMusicGameTracks) {
        const ktr_music_track_t* track = ktr_music_find_track(&table, t.id);
        ASSERT_NE(track, nullptr) << t.id;
        EXPECT_EQ(track->loop, t.loop ? 1 : 0) << t.id;
        std::ifstream f(k_assets + "/audio/music/" + track->file);
        EXPECT_TRUE(f.good()) << track->file;
    }
}

// The infection alarm doubles as a heartbeat that comes every 0.6 s at its
// fastest: one beat must fit.
TEST(Tree, HeartbeatFitsTheFastestBeat) {
    const assetgen::Pcm pcm = load_sound("audio/sfx/infection_alarm.wav");
    EXPECT_LE(static_cast<float>(pcm.frames()) / static_cast<float>(pcm.rate), 0.6f);
}

TEST(Tree, SentinelCarriesTheVersion) {
    std::string v;
    ASSERT_TRUE(assetgen::read_file(k_assets + "/.version", &v));
    EXPECT_EQ(v, KTR_VERSION);
}

TEST(Tree, ContactSheetShowsEveryImage) {
    assetgen::Image sheet;
    assetgen::PaletteColours palette{};
    ASSERT_TRUE(assetgen::make_contact_sheet(k_assets, &sheet, &palette));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(assetgen::encode_indexed_png(sheet, palette, -1, &bytes));
    std::ofstream(KTR_TEST_ARTIFACTS "/contact_sheet.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    EXPECT_EQ(ktr_test::run({KTR_BUILD_DIR "/tools/assetgen/kestrune-assetgen", "--contact-sheet", k_assets,
                             KTR_TEST_ARTIFACTS "/contact_sheet_3x.png", "3"})
                  .exit_code,
              0);
    // A scale that is not all digits is refused, not read as far as it goes.
    const ktr_test::ProcessResult bad = ktr_test::run({KTR_BUILD_DIR "/tools/assetgen/kestrune-assetgen",
                                                       "--contact-sheet", k_assets, "/dev/null", "3a"});
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_NE(bad.err.find("not '3a'"), std::string::npos) << bad.err;
}

// The tool itself on a copy of the sources with one mistake: it names the file
// and line once, fails, and leaves no sentinel, so the game will not take a
// half-built tree for a finished one.
TEST(Tool, SourceErrorFailsTheBuildWithFileAndLine) {
    const struct {
        const char* file;
        const char* appended;
        const char* expected;
    } cases[] = {
        {"sprites/items.art", "\nimage broken 2x1\n.\n", "/sprites/items.art:"},
        {"palette/master.palette", "\n300 nowhere #123456\n", "/palette/master.palette:"},
        {"tiles/forest.tiles", "\n33 lava flat fire_9\n", "/tiles/forest.tiles:"},
        {"strings/en.json", ",", "/strings/en.json:"},
        {"audio/sfx/ui.sfx", "\nsound ui_select.wav\nlength 0.1\nlayer sine\nwobble 3\n", "/audio/sfx/ui.sfx:"},
        {"audio/music/forest.score", "\npart pluck\n| Q4/4 |\n", "/audio/music/forest.score:"},
    };
    for (const auto& c : cases) {
        const std::string dir = ktr_test::make_temp_dir("assetgen");
        ASSERT_EQ(ktr_test::run({"cp", "-r", KTR_SOURCE_DIR "/assets-src", dir + "/src"}).exit_code, 0);
        std::ofstream(dir + "/src/" + c.file, std::ios::app) << c.appended;
        const ktr_test::ProcessResult r =
            ktr_test::run({KTR_BUILD_DIR "/tools/assetgen/kestrune-assetgen", dir + "/src", dir + "/out"}, {}, 120000);
        EXPECT_EQ(r.exit_code, 1) << c.file;
        const std::string where = "[assetgen] " + dir + "/src" + c.expected;
        const size_t first = r.err.find(where);
        EXPECT_NE(first, std::string::npos) << r.err;
        // Reported once, not again by every stage that reads the source.
        const size_t line_end = r.err.find('\n', first);
        const std::string line = r.err.substr(first, line_end - first);
        EXPECT_EQ(r.err.find(line, first + 1), std::string::npos) << r.err;
        std::ifstream sentinel(dir + "/out/.version");
        EXPECT_FALSE(sentinel.good()) << c.file;
        ktr_test::remove_tree(dir);
    }
}

}  // namespace
