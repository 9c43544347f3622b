/*
 * Tests a settings store that reads and writes a sectioned key = value text file into a
 * ktr_settings_t record. The reader tests feed text straight to ktr_settings_parse and check its
 * problem count, the exact "[settings] line N:" messages captured from stderr, and which fields
 * the text changed. The file tests use the SettingsDir fixture's fresh directory for load and
 * save. They cover files load refuses, save and load round trips that keep unknown lines, and
 * saves that keep the old file whole when the disk fills or the process is killed.
 */
#include "persist/settings.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "process.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The body needs no comment of its own.
std::string read_file(const std::string& path) { return ktr_test::read_text_file(path); }

void write_file(const std::string& path, const std::string& text) {
    // Binary mode writes the text byte for byte, CR and NUL included; the unnamed stream is
    // flushed and closed at the end of the statement.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow a symbolic link, so a link counts as present even if its target is
    // gone; the save tests use this to check that no ".tmp" file is left.
    return lstat(path.c_str(), &st) == 0;
}

class SettingsDir : public testing::Test {
protected:
    void SetUp() override {
        // SetUp runs before each test, so every test gets an empty directory of its own; path_
        // names a file that does not exist until a test writes it.
        dir_ = ktr_test::make_temp_dir("settings");
        path_ = dir_ + "/settings.toml";
    }
    // Removes the directory after every test, pass or fail, so files left by one test cannot reach
    // the next.
    void TearDown() override { ktr_test::remove_tree(dir_); }
    std::string dir_, path_;
};

// Every field compared on its own, so a field the writer forgot shows here.
void expect_same_record(const ktr_settings_t& a, const ktr_settings_t& b) {
    EXPECT_EQ(a.res_w, b.res_w);
    EXPECT_EQ(a.res_h, b.res_h);
    EXPECT_EQ(a.fullscreen, b.fullscreen);
    EXPECT_EQ(a.vsync, b.vsync);
    EXPECT_STREQ(a.renderer, b.renderer);
    EXPECT_STREQ(a.colorblind, b.colorblind);
    EXPECT_EQ(a.vol_master, b.vol_master);
    EXPECT_EQ(a.vol_music, b.vol_music);
    EXPECT_EQ(a.vol_sfx, b.vol_sfx);
    EXPECT_EQ(a.vol_voice, b.vol_voice);
    EXPECT_EQ(a.audio_mic_gain, b.audio_mic_gain);
    EXPECT_EQ(a.push_to_talk, b.push_to_talk);
    EXPECT_EQ(a.voice_open_mic, b.voice_open_mic);
    EXPECT_EQ(a.voice_mic_gain, b.voice_mic_gain);
    EXPECT_EQ(a.voice_output_gain, b.voice_output_gain);
    EXPECT_STREQ(a.voice_ptt_key, b.voice_ptt_key);
    // ASSERT leaves the helper when the counts differ, so the loop below never walks past the
    // shorter list.
    ASSERT_EQ(a.muted_count, b.muted_count);
    for (int i = 0; i < a.muted_count; ++i) EXPECT_STREQ(a.muted_pubkeys[i], b.muted_pubkeys[i]);
    EXPECT_EQ(a.bindings, b.bindings);
    EXPECT_STREQ(a.last_server, b.last_server);
    EXPECT_EQ(a.tutorial_complete, b.tutorial_complete);
    ASSERT_EQ(a.extra_count, b.extra_count);
    for (int i = 0; i < a.extra_count; ++i) {
        EXPECT_STREQ(a.extras[i].section, b.extras[i].section);
        EXPECT_STREQ(a.extras[i].key, b.extras[i].key);
        EXPECT_STREQ(a.extras[i].value, b.extras[i].value);
    }
}

// Digit i of the 64-character key is (n*7 + i) % 16: n = 0 gives "0123…f" four times and n = 1
// starts "789a". Since 7 is odd, n = 0..15 give sixteen different keys, and n and n + 16 give the
// same key.
std::string hex_key(int n, bool upper = false) {
    std::string k(64, '0');
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (int i = 0; i < 64; ++i) k[static_cast<size_t>(i)] = digits[(n * 7 + i) % 16];
    return k;
}

// A record with every field away from its default, and two kept lines.
ktr_settings_t changed_record() {
    ktr_settings_t s;
    // Defaults come first, so any field the code below does not set keeps its default value.
    ktr_settings_defaults(&s);
    s.res_w = 1280;
    s.res_h = 720;
    s.fullscreen = false;
    s.vsync = false;
    std::strcpy(s.renderer, "software");
    std::strcpy(s.colorblind, "tritanopia");
    s.vol_master = 0.35f;
    s.vol_music = 1.95f;
    s.vol_sfx = 0.0f;
    s.vol_voice = 2.0f;
    s.audio_mic_gain = 0.05f;
    s.push_to_talk = false;
    s.voice_open_mic = true;
    s.voice_mic_gain = 1.5f;
    s.voice_output_gain = 0.25f;
    std::strcpy(s.voice_ptt_key, "F5");
    s.muted_count = 3;
    // Key 1 is written in capitals, so a round trip shows whether letter case is kept.
    for (int i = 0; i < 3; ++i) std::strcpy(s.muted_pubkeys[i], hex_key(i, i == 1).c_str());
    s.bindings = {9, 11, 10, 12, 216, 259, 75, 24, 56, 3, 28, 20, 51, 52, 53, 54, 82, 49};
    std::strcpy(s.last_server, "play.example.net:7790");
    s.tutorial_complete = true;
    s.extra_count = 2;
    s.extras[0] = {"display", "hdr", "true"};
    // The value holds quotes and a '#', so it only survives if kept lines are stored and written
    // back verbatim, as the writing tests check.
    s.extras[1] = {"graphics.post", "bloom", "\"soft\" # from 1.4"};
    return s;
}

// --- reading ----------------------------------------------------------------

struct MalformedCase {
    // Passed to SCOPED_TRACE, so a failure names the case it came from.
    const char* name;
    const char* section;  // the section the bad line sits in
    std::string line;     // always line 4 of the file
    const char* message;  // what "[settings] line 4: " is followed by
    std::function<void(const ktr_settings_t&)> check;  // what the line left as it was
};

TEST(SettingsReader, EachMalformedLineIsReportedAndTheRestApplies) {
    // The defaults' resolution is 1920x1080; a rejected resolution line must leave both parts as
    // they were.
    const auto kept_default_resolution = [](const ktr_settings_t& s) {
        EXPECT_EQ(s.res_w, 1920);
        EXPECT_EQ(s.res_h, 1080);
    };
    // Built from std::string pieces, because a string literal would end at the NUL and the byte
    // would never reach the parser.
    const std::string nul_line = std::string("vsync = fal") + '\0' + "se";
    const MalformedCase cases[] = {
        {"header without bracket", "display", "[audio", "malformed section header",
         [](const ktr_settings_t& s) { EXPECT_STREQ(s.colorblind, "none"); }},
        {"zero width", "display", "resolution = \"0x720\"", "resolution: expected WxH", kept_default_resolution},
        {"not a size", "display", "resolution = \"wide\"", "resolution: expected WxH", kept_default_resolution},
        {"overflowing size", "display", "resolution = \"99999999999x5\"", "resolution: expected WxH",
         kept_default_resolution},
        {"trailing junk", "display", "resolution = \"800x600x2\"", "resolution: expected WxH",
         kept_default_resolution},
        {"bad boolean", "display", "fullscreen = yes", "fullscreen: expected true or false, not 'yes'",
         [](const ktr_settings_t& s) { EXPECT_TRUE(s.fullscreen); }},
        {"word for a number", "audio", "master = loud", "master: 'loud' is not a number",
         [](const ktr_settings_t& s) { EXPECT_FLOAT_EQ(s.vol_master, 0.8f); }},
        {"not a number", "audio", "sfx = nan", "sfx: 'nan' is not a number",
         [](const ktr_settings_t& s) { EXPECT_FLOAT_EQ(s.vol_sfx, 1.0f); }},
        {"number and junk", "audio", "voice = 0.5dB", "voice: '0.5dB' is not a number",
         [](const ktr_settings_t& s) { EXPECT_FLOAT_EQ(s.vol_voice, 0.9f); }},
        {"gain too loud", "audio", "master = 7", "master: out of range 0..2 \u2014 using 2.00",
         [](const ktr_settings_t& s) { EXPECT_FLOAT_EQ(s.vol_master, 2.0f); }},
        {"negative gain", "audio.voice", "output_gain = -1", "output_gain: out of range 0..2 \u2014 using 0.00",
         [](const ktr_settings_t& s) { EXPECT_FLOAT_EQ(s.voice_output_gain, 0.0f); }},
        {"no equals sign", "audio", "music 0.1", "expected 'key = value'",
         [](const ktr_settings_t& s) { EXPECT_FLOAT_EQ(s.vol_music, 0.25f); }},
        {"no key", "display", " = 5", "missing key before '='", [](const ktr_settings_t&) {}},
        {"quote inside a text", "display", "renderer = soft\"ware", "renderer: control character or quote",
         [](const ktr_settings_t& s) { EXPECT_STREQ(s.renderer, "shader"); }},
        {"NUL byte", "display", nul_line, "contains a NUL byte",
         [](const ktr_settings_t& s) { EXPECT_TRUE(s.vsync); }},
        {"unknown key name", "controls", "move_up = \"Nope\"", "move_up: unknown key name 'Nope' \u2014 left unbound",
         [](const ktr_settings_t& s) { EXPECT_EQ(s.bindings[0], 0); }},
        {"unknown action", "controls", "jump = \"Space\"", "unknown control action 'jump' \u2014 kept as written",
         [](const ktr_settings_t& s) { EXPECT_EQ(s.extra_count, 1); }},
        {"unknown key", "display", "sharpness = 3", "unknown key [display].sharpness \u2014 kept as written",
         [](const ktr_settings_t& s) { EXPECT_EQ(s.extra_count, 1); }},
        {"unknown section", "shaders", "bloom = on", "unknown section [shaders] \u2014 kept as written",
         [](const ktr_settings_t& s) { EXPECT_STREQ(s.extras[0].section, "shaders"); }},
        {"long key", "display", std::string(70, 'k') + " = 1", "key name longer than 63",
         [](const ktr_settings_t& s) { EXPECT_EQ(s.extra_count, 0); }},
        {"short muted key", "audio.voice", "muted_pubkeys = [\"abc\"]", "muted_pubkeys: 1 entries are not 64 hexadecimal digits",
         [](const ktr_settings_t& s) { EXPECT_EQ(s.muted_count, 0); }},
        {"muted list without brackets", "audio.voice", "muted_pubkeys = nope", "muted_pubkeys: expected a list",
         [](const ktr_settings_t& s) { EXPECT_EQ(s.muted_count, 0); }},
        {"muted list unquoted", "audio.voice", "muted_pubkeys = [abc]", "muted_pubkeys: expected a quoted key at column 2",
         [](const ktr_settings_t& s) { EXPECT_EQ(s.muted_count, 0); }},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The section header comes from the case, so the bad line is read inside its own section.
        std::string text = "[client]\ntutorial_complete = true\n[";
        text += c.section;
        text += "]\n";
        text += c.line;
        text += "\n[audio]\nmusic = 0.25\n";
        ktr_settings_t s;
        ktr_settings_defaults(&s);
        CaptureStderr();
        const int problems = ktr_settings_parse(text, &s);
        const std::string err = GetCapturedStderr();
        EXPECT_EQ(problems, 1) << err;
        // rfind with position 0 can only match at the start, so this checks that stderr begins
        // with the expected text.
        EXPECT_EQ(err.rfind(std::string("[settings] line 4: ") + c.message, 0), 0u) << err;
        // Exactly one newline means the bad line produced one message and nothing else was
        // printed.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        // The lines before and after still apply.
        EXPECT_TRUE(s.tutorial_complete);
        EXPECT_FLOAT_EQ(s.vol_music, 0.25f);
        c.check(s);
    }
}

// Every line here is accepted without a report. Text before any header is dropped, leading tabs
// and trailing comments and CRLF are tolerated, and 0 reads as false. Long text is cut short,
// unquoted values are taken up to a comment, and key names match in any case. An empty key name
// unbinds, and an unterminated quote runs to the end of the line.
TEST(SettingsReader, ValuesAsTheyAreWritten) {
    ktr_settings_t s;
    ktr_settings_defaults(&s);
    CaptureStderr();
    const int problems = ktr_settings_parse(
        "move_up = \"Q\"\n"  // before any section: ignored without a word
        "\t[display]   # trailing comment\n"
        "  resolution = \"1280x720\"\r\n"
        "fullscreen = 0\n"
        "renderer = \"averyveryverylongname\"\n"
        "colorblind = deuteranopia   # unquoted, comment dropped\n"
        "[audio]\n"
        "master=1.5\n"
        "[controls]\n"
        "move_left = \"left\"\n"
        "move_right = \"RIGHT\"\n"
        "sprint = \"\"\n"
        "[network]\n"
        "last_server = \"example.org:7001\n",  // unterminated quote: to the end of the line
        &s);
    EXPECT_EQ(problems, 0);
    EXPECT_EQ(GetCapturedStderr(), "");
    // The move_up line above any section left binding 0 at its default.
    EXPECT_EQ(s.bindings[0], k_action_default_bindings[0]);
    EXPECT_EQ(s.res_w, 1280);
    EXPECT_EQ(s.res_h, 720);
    EXPECT_FALSE(s.fullscreen);
    // "averyveryverylongname" is kept to its first 15 characters, "averyveryverylo", and the cut
    // is not reported.
    EXPECT_STREQ(s.renderer, "averyveryverylo");
    EXPECT_STREQ(s.colorblind, "deuteranopia");
    EXPECT_FLOAT_EQ(s.vol_master, 1.5f);
    EXPECT_EQ(s.bindings[2], 82);
    EXPECT_EQ(s.bindings[3], 83);
    // sprint = "" left binding 4 at 0, unbound.
    EXPECT_EQ(s.bindings[4], 0);
    EXPECT_STREQ(s.last_server, "example.org:7001");
}

// One record is parsed three times in a row, and each parse applies on top of what the previous
// one left, so later checks depend on earlier steps.
TEST(SettingsReader, OneKeyDrivesOneAction) {
    ktr_settings_t s;
    ktr_settings_defaults(&s);
    // Swapping two defaults in the file works in either order, silently.
    EXPECT_EQ(ktr_settings_parse("[controls]\nmove_up = \"S\"\nmove_down = \"W\"\n", &s), 0);
    // move_up now has the code for S and move_down the code for W, though W was move_up's default
    // when the swap began; neither line is reported.
    EXPECT_EQ(s.bindings[0], 19);
    EXPECT_EQ(s.bindings[1], 23);
    // A key the file gives to one action is taken from a default holder.
    EXPECT_EQ(ktr_settings_parse("[controls]\nsprint = \"E\"\n", &s), 0);
    EXPECT_EQ(s.bindings[4], 5);
    // The code sprint took was bound to action 7 by default, and action 7 is cleared rather than
    // left sharing it.
    EXPECT_EQ(s.bindings[7], 0);
    // Two lines of the file naming the same key: the later wins, and it is said.
    CaptureStderr();
    // "X" and "x" name the same key, so the second line counts as a clash: it is reported once and
    // the parse returns 1.
    EXPECT_EQ(ktr_settings_parse("[controls]\nmap = \"X\"\ninventory = \"x\"\n", &s), 1);
    EXPECT_EQ(GetCapturedStderr(), "[settings] line 3: x is also bound on line 2 \u2014 map unbound\n");
    // The earlier holder, map, loses the key; inventory keeps it.
    EXPECT_EQ(s.bindings[9], 0);
    EXPECT_EQ(s.bindings[8], 24);
}

TEST(SettingsReader, MutedList) {
    std::string list;
    // 65 quoted keys, joined by ", ", with odd indexes in capitals; hex_key repeats every 16, so
    // the list holds equal entries, and they are all accepted.
    for (int i = 0; i < 65; ++i) list += (i ? ", \"" : "\"") + hex_key(i, i % 2) + "\"";
    ktr_settings_t s;
    ktr_settings_defaults(&s);
    CaptureStderr();
    EXPECT_EQ(ktr_settings_parse("[audio.voice]\nmuted_pubkeys = [" + list + "]\n", &s), 1);
    EXPECT_EQ(GetCapturedStderr(), "[settings] line 2: muted_pubkeys: more than 64 keys \u2014 1 ignored\n");
    // The first 64 entries are kept and the 65th is dropped with one message.
    ASSERT_EQ(s.muted_count, 64);
    EXPECT_EQ(std::string(s.muted_pubkeys[1]), hex_key(1, true));  // letter case as written
    // 64 keys written by the writer load back whole.
    ktr_settings_t back;
    ktr_settings_defaults(&back);
    // Text from ktr_settings_format must parse without a problem and give back every field.
    EXPECT_EQ(ktr_settings_parse(ktr_settings_format(&s), &back), 0);
    expect_same_record(s, back);
    // A 63-digit and a 65-digit entry are skipped, the good one kept.
    CaptureStderr();
    // The list holds a 63-digit key, a good one, then, after a space rather than a comma, a
    // 65-digit key. The message counts two bad entries.
    ktr_settings_parse("[audio.voice]\nmuted_pubkeys = [\"" + hex_key(0).substr(1) + "\",\"" + hex_key(2) +
                           "\" \"" + hex_key(3) + "0\"]\n",
                       &back);
    EXPECT_NE(GetCapturedStderr().find("2 entries are not 64 hexadecimal digits"), std::string::npos);
    // back held 64 keys before this parse; the new list replaces them and does not add to them.
    ASSERT_EQ(back.muted_count, 1);
    EXPECT_EQ(std::string(back.muted_pubkeys[0]), hex_key(2));
}

TEST(SettingsKeyNames, TableLookups) {
    EXPECT_EQ(ktr_settings_keyname_to_code("space"), 75);
    EXPECT_EQ(ktr_settings_keyname_to_code("SPACE"), 75);
    // "Return" is an alias: it maps to 67, whose name read back is "Enter".
    EXPECT_EQ(ktr_settings_keyname_to_code("Return"), 67);
    EXPECT_EQ(ktr_settings_keyname_to_code("mouseleft"), 257);
    EXPECT_EQ(ktr_settings_keyname_to_code(""), 0);
    // An empty name, a null pointer and an unknown name all give 0, the unbound code.
    EXPECT_EQ(ktr_settings_keyname_to_code(nullptr), 0);
    EXPECT_EQ(ktr_settings_keyname_to_code("Nope"), 0);
    EXPECT_STREQ(ktr_settings_code_to_keyname(0), "");
    EXPECT_STREQ(ktr_settings_code_to_keyname(67), "Enter");
    EXPECT_STREQ(ktr_settings_code_to_keyname(215), "Shift");
    EXPECT_STREQ(ktr_settings_code_to_keyname(217), "Ctrl");
    EXPECT_STREQ(ktr_settings_code_to_keyname(219), "Alt");
    EXPECT_STREQ(ktr_settings_code_to_keyname(90), "?");  // a keypad key has no name
    // Every named code reads back as itself.
    for (int code = 1; code < 300; ++code) {
        const char* name = ktr_settings_code_to_keyname(code);
        if (std::strcmp(name, "?") != 0) {
            EXPECT_EQ(ktr_settings_keyname_to_code(name), code) << name;
        }
    }
}

TEST_F(SettingsDir, MissingFileLeavesDefaults) {
    ktr_settings_t s, d;
    ktr_settings_defaults(&d);
    // Filling s with 0x5a bytes shows that load sets every field, not only some of them.
    std::memset(&s, 0x5a, sizeof s);
    CaptureStderr();
    // A missing file is not an error: load returns 0, prints nothing, fills defaults and does not
    // create the file.
    EXPECT_EQ(ktr_settings_load(path_.c_str(), &s), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
    expect_same_record(s, d);
    EXPECT_EQ(d.bindings, k_action_default_bindings);
    EXPECT_STREQ(d.renderer, "shader");
    EXPECT_FALSE(exists(path_));
}

// Four paths load refuses, each with one message and defaults in place. The symbolic link points
// to a valid file, so only the check on the link itself refuses it. Opening a FIFO with no writer
// for reading would block, so that case would hang if load opened it before checking its type.
TEST_F(SettingsDir, RefusesLinksFifosAndHugeFilesWithOneLine) {
    const std::string real = dir_ + "/real.toml";
    write_file(real, "[display]\nfullscreen = false\n");
    ASSERT_EQ(symlink(real.c_str(), path_.c_str()), 0);
    const std::string fifo = dir_ + "/fifo.toml";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = dir_ + "/huge.toml";
    // The file is 28 bytes longer than KTR_SETTINGS_FILE_MAX; the message expected below names
    // 65536 bytes.
    write_file(huge, "[display]\nfullscreen = false\n" + std::string(KTR_SETTINGS_FILE_MAX, '#'));
    const struct {
        std::string path;
        std::string message;
    } refused[] = {
        {path_, "[settings] '" + path_ + "' is a symbolic link \u2014 not read, using defaults\n"},
        {fifo, "[settings] '" + fifo + "' is not a regular file \u2014 not read, using defaults\n"},
        {dir_, "[settings] '" + dir_ + "' is not a regular file \u2014 not read, using defaults\n"},
        {huge, "[settings] '" + huge + "' is larger than 65536 bytes \u2014 not read, using defaults\n"},
    };
    for (const auto& r : refused) {
        // s starts uninitialised, so load must fill it in every case.
        ktr_settings_t s;
        CaptureStderr();
        EXPECT_EQ(ktr_settings_load(r.path.c_str(), &s), 0);
        EXPECT_EQ(GetCapturedStderr(), r.message);
        // Every refused file would set fullscreen to false, so the default true shows it was not
        // read.
        EXPECT_TRUE(s.fullscreen);
    }
}

// --- writing ----------------------------------------------------------------

TEST_F(SettingsDir, RoundTripOfDefaultsAndOfAFullyChangedRecord) {
    ktr_settings_t defaults;
    ktr_settings_defaults(&defaults);
    ktr_settings_t changed = changed_record();
    // Both the defaults and a record with every field changed must come back equal after save and
    // load.
    for (const ktr_settings_t* original : {&defaults, &changed}) {
        ASSERT_EQ(ktr_settings_save(path_.c_str(), original), 0);
        ktr_settings_t back;
        CaptureStderr();
        ktr_settings_load(path_.c_str(), &back);
        const std::string err = GetCapturedStderr();
        expect_same_record(*original, back);
        EXPECT_TRUE(ktr_settings_same(original, &back));
        // The kept lines are still reported (once each); nothing else is.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), original->extra_count) << err;
        // Save must not leave its temporary file behind after it succeeds.
        EXPECT_FALSE(exists(path_ + ".tmp"));
    }
    // The file is what a player would edit.
    const std::string text = read_file(path_);
    EXPECT_NE(text.find("[display]\nresolution = \"1280x720\"\nfullscreen = false\n"), std::string::npos) << text;
    // The kept [display] line "hdr = true" is written after the section's known keys, followed by
    // a blank line before the next section.
    EXPECT_NE(text.find("hdr = true\n\n[audio]\nmaster = 0.35\n"), std::string::npos) << text;
    // Bindings are written as key names: codes 216, 259 and 75 at indexes 4 to 6 appear as RShift,
    // MouseMiddle and Space.
    EXPECT_NE(text.find("sprint = \"RShift\"\nattack = \"MouseMiddle\"\naim_ranged = \"Space\"\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\n[graphics.post]\nbloom = \"soft\" # from 1.4\n"), std::string::npos) << text;
}

TEST_F(SettingsDir, ANewerVersionsKeysSurviveARoundTrip) {
    const std::string newer =
        "[display]\n"
        "resolution = \"2560x1440\"\n"
        "hdr_peak_nits = 1000   # new in 1.4\n"
        "[controls]\n"
        "move_up = \"Up\"\n"
        "dodge_roll = \"Alt\"\n"
        "[accessibility]\n"
        "subtitles = true\n"
        "text_scale = \"large\"\n"
        "[client]\n"
        "tutorial_complete = true\n"
        "[accessibility]\n"
        "subtitles = false\n";  // the later line of a key wins, as for known keys
    write_file(path_, newer);
    ktr_settings_t s;
    CaptureStderr();
    ktr_settings_load(path_.c_str(), &s);
    GetCapturedStderr();
    // Four kept lines: hdr_peak_nits, dodge_roll, subtitles and text_scale. The second
    // [accessibility] block sets subtitles again, and that replaces the earlier entry without
    // adding one.
    ASSERT_EQ(s.extra_count, 4);
    EXPECT_EQ(s.res_w, 2560);
    ASSERT_EQ(ktr_settings_save(path_.c_str(), &s), 0);
    const std::string text = read_file(path_);
    // A kept line is written after its section's last known key, here colorblind in [display],
    // with its inline comment intact.
    EXPECT_NE(text.find("colorblind = \"none\"\nhdr_peak_nits = 1000   # new in 1.4\n"), std::string::npos) << text;
    EXPECT_NE(text.find("pause = \"Escape\"\ndodge_roll = \"Alt\"\n"), std::string::npos) << text;
    // An unknown section is written once, with its keys in the order they first appeared and the
    // later subtitles value.
    EXPECT_NE(text.find("\n[accessibility]\nsubtitles = false\ntext_scale = \"large\"\n"), std::string::npos) << text;
    // A second trip changes nothing.
    ktr_settings_t again;
    CaptureStderr();
    ktr_settings_load(path_.c_str(), &again);
    GetCapturedStderr();
    expect_same_record(s, again);
    ASSERT_EQ(ktr_settings_save(path_.c_str(), &again), 0);
    // The second save must give the same bytes as the first, so load followed by save does not
    // change the file.
    EXPECT_EQ(read_file(path_), text);
}

TEST_F(SettingsDir, SavingIntoAMissingDirectoryFails) {
    ktr_settings_t s;
    ktr_settings_defaults(&s);
    const std::string missing = dir_ + "/nope/settings.toml";
    CaptureStderr();
    // A save into a missing directory returns -1 and prints one line with the system's error text.
    EXPECT_EQ(ktr_settings_save(missing.c_str(), &s), -1);
    EXPECT_EQ(GetCapturedStderr(),
              "[settings] save: cannot open '" + missing + "': No such file or directory\n");
}

// The disk fills up in the middle of a save: the old file stays, whole, and
// no temporary file is left behind.
TEST_F(SettingsDir, AFullDiskKeepsTheOldFile) {
    ktr_settings_t old_settings;
    ktr_settings_defaults(&old_settings);
    ASSERT_EQ(ktr_settings_save(path_.c_str(), &old_settings), 0);
    const std::string before = read_file(path_);
    // The file size limit and the signal setting are changed only in the child, so the test
    // process itself is not affected.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // process, so save sees the failure and can report it.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{512, 512};  // files may not grow past 512 bytes
        setrlimit(RLIMIT_FSIZE, &limit);
        const ktr_settings_t changed = changed_record();
        ktr_settings_set_quiet(true);
        // _exit skips the test framework's exit handlers in the child; exit status 0 means the
        // save returned -1.
        _exit(ktr_settings_save(path_.c_str(), &changed) == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save should have failed";
    // After the failed save the old text is still there, byte for byte.
    EXPECT_EQ(read_file(path_), before);
    EXPECT_FALSE(exists(path_ + ".tmp"));
}

// A child process saves two different records in turn, as fast as it can, and
// is killed with SIGKILL at random moments. After each kill the file on disk is
// one of the two, complete.
TEST_F(SettingsDir, KilledWhileSavingLeavesTheOldOrTheNewFile) {
    ktr_settings_t a, b;
    ktr_settings_defaults(&a);
    b = changed_record();
    // Large files make a torn write easy to see.
    for (ktr_settings_t* s : {&a, &b}) {
        s->extra_count = KTR_SETTINGS_EXTRA_MAX;
        for (int i = 0; i < KTR_SETTINGS_EXTRA_MAX; ++i) {
            ktr_settings_extra_t& e = s->extras[i];
            std::snprintf(e.section, sizeof e.section, "bulk");
            std::snprintf(e.key, sizeof e.key, "line_%02d", i);
            // a's values are all 'a' and b's all 'b', so a file mixing the two cannot match either
            // text.
            std::memset(e.value, s == &a ? 'a' : 'b', 250);
            // Writing the terminator at index 250 means value must hold at least 251 bytes.
            e.value[250] = '\0';
        }
    }
    const std::string text_a = ktr_settings_format(&a), text_b = ktr_settings_format(&b);
    ASSERT_GT(text_a.size(), 16000u);
    ASSERT_EQ(ktr_settings_save(path_.c_str(), &a), 0);

    // A fixed seed makes the kill delays the same on every run.
    std::mt19937 rng(20240611);
    constexpr int kKills = 200;
    int saw_a = 0, saw_b = 0, mid_write = 0;
    for (int kill_no = 0; kill_no < kKills; ++kill_no) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ktr_settings_set_quiet(true);
            // The loop never ends; the child saves until it is killed. Starting n at kill_no
            // changes which record is saved first from one kill to the next.
            for (unsigned n = static_cast<unsigned>(kill_no);; ++n)
                (void)ktr_settings_save(path_.c_str(), n % 2 ? &b : &a);
        }
        // A delay of 0 to 15 ms before the kill.
        usleep(std::uniform_int_distribution<int>(0, 15000)(rng));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        // A ".tmp" file left by the kill counts as a kill during a write; the next save and load
        // must cope with it.
        mid_write += exists(path_ + ".tmp");
        const std::string on_disk = read_file(path_);
        const bool is_a = on_disk == text_a, is_b = on_disk == text_b;
        // The file must equal exactly one of the two formatted texts, which also requires save to
        // write exactly what ktr_settings_format returns.
        ASSERT_TRUE(is_a || is_b) << "kill " << kill_no << " left " << on_disk.size() << " bytes";
        saw_a += is_a;
        saw_b += is_b;
    }
    std::printf("%d kills: old/new file A %d times, B %d times; %d kills landed while a temporary file was open\n",
                kKills, saw_a, saw_b, mid_write);
    // The kills really fell on both records and inside writes.
    EXPECT_GT(saw_a, 0);
    EXPECT_GT(saw_b, 0);
    EXPECT_GT(mid_write, 0);
    // The next start reads the file whole.
    ktr_settings_t s;
    CaptureStderr();
    ktr_settings_load(path_.c_str(), &s);
    GetCapturedStderr();
    // A file left by the last kill loads with all its kept lines, whatever ".tmp" file remains.
    EXPECT_EQ(s.extra_count, KTR_SETTINGS_EXTRA_MAX);
}

}  // namespace
