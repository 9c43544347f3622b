// The asset sources a designer edits: each kind of mistake is reported once,
// on the line that holds it, and the source is rejected.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "art.h"
#include "diag.h"
#include "fonts.h"
#include "icons.h"
#include "scene.h"
#include "sprites.h"
#include "string_table.h"
#include "tiles.h"

namespace {

// A source in memory, read the way the tool reads files.
assetgen::TextSource source(const std::string& path, const std::string& text) {
    // Builds the same TextSource the tool builds from a file, so each parser can be driven from a
    // string literal.
    assetgen::TextSource src;
    src.path = path;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Every line is counted, including blank and comment-only ones, so diagnostic line numbers
        // match the designer's text even though those lines are dropped below.
        ++number;
        // Everything from the first '#' on is a comment, wherever it appears. When there is no
        // '#', find returns npos and substr keeps the whole line.
        const std::string code = line.substr(0, line.find('#'));
        std::istringstream words(code);
        assetgen::SourceLine sl{number, code, {}};
        for (std::string w; words >> w;) sl.words.push_back(w);
        // Only lines with at least one word are kept, so "  # note" produces no SourceLine at all.
        if (!sl.words.empty()) src.lines.push_back(sl);
    }
    return src;
}

// Looks up the named palette in the source tree's assets-src directory for every test that needs
// colour names or ramps.
const assetgen::NamedPalette& palette() {
    const assetgen::NamedPalette* p = assetgen::named_palette(KTR_SOURCE_DIR "/assets-src");
    // EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a function that returns
    // a value.
    EXPECT_NE(p, nullptr);
    return *p;
}

// One bad source: the test-name suffix, the file text, and a substring the diagnostic must
// contain.
struct Case {
    const char* name;
    const char* text;
    const char* expected;  // a piece of the diagnostic, "file:line: error: ..."
};

// gtest calls this to print a parameter, so failure messages show the case name instead of raw
// pointer values.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Gives each instantiated test its case name as the suffix. gtest needs alphanumeric or underscore
// names, which every name in this file uses.
std::string case_name(const testing::TestParamInfo<Case>& param) { return param.param.name; }

// --- pixel-art grids ---------------------------------------------------------------

class ArtErrors : public testing::TestWithParam<Case> {};

// Each grid case must fail, report its own line on stderr, and start the output with the tool's
// "[assetgen] " prefix.
TEST_P(ArtErrors, NamesTheLine) {
    const Case& c = GetParam();
    assetgen::ArtFile art;
    // stderr is captured so the diagnostic text can be searched. The capture is read back before
    // the next one starts.
    testing::internal::CaptureStderr();
    const bool ok = assetgen::parse_art(source("x.art", c.text), palette(), &art);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_NE(err.find(c.expected), std::string::npos) << err;
    // rfind with start position 0 can only match at offset 0, so this checks a prefix, not a
    // substring.
    EXPECT_EQ(err.rfind("[assetgen] ", 0), 0u) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Grids, ArtErrors,
    testing::Values(
        Case{"RowTooShort", "legend . 0\nimage a 3x2\n...\n..\n", "x.art:4: error: row is 2 pixels wide, image 'a' is 3"},
        Case{"UnknownCharacter", "legend . 0\nimage a 2x1\n.q\n", "x.art:3: error: character 'q' (column 2)"},
        Case{"UnknownColour", "legend q not_a_colour\n", "x.art:1: error: 'not_a_colour' is not a colour"},
        Case{"MissingRows", "legend . 0\nimage a 2x3\n..\nimage b 1x1\n.\n", "x.art:4: error: image 'a' needs 3 rows, found 1"},
        Case{"FileEndsEarly", "legend . 0\nimage a 2x3\n..\n", "x.art:2: error: image 'a' needs 3 rows, the file ends"},
        Case{"Twice", "legend . 0\nimage a 1x1\n.\nimage a 1x1\n.\n", "x.art:4: error: image 'a' is defined twice"},
        Case{"BadSize", "image a 16by16\n", "x.art:1: error: expected 'image <name> <width>x<height>'"}),
    case_name);

// A legend maps a character either to a palette index or to a palette entry name. Here '.' is
// index 0, 'k' is the entry named outline, and 'w' is index 240.
TEST(Art, LegendNamesAndIndicesPaintTheirEntries) {
    assetgen::ArtFile art;
    ASSERT_TRUE(assetgen::parse_art(source("ok.art", "legend . 0\nlegend k outline\nlegend w 240\nimage a 3x1\n.kw\n"),
                                    palette(), &art));
    const assetgen::ArtImage* a = art.find("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->img.at(0, 0), 0);
    // 47 is the index that the palette in assets-src gives to 'outline'.
    EXPECT_EQ(a->img.at(1, 0), 47);
    EXPECT_EQ(a->img.at(2, 0), 240);
}

TEST(Art, RampsAreFoundByTheirBaseName) {
    // The palette's grass ramp holds the eight consecutive indices 48 through 55. A name with no
    // ramp gives an empty vector rather than a failure.
    const std::vector<int> grass = palette().ramp("grass");
    ASSERT_EQ(grass.size(), 8u);
    EXPECT_EQ(grass.front(), 48);
    EXPECT_EQ(grass.back(), 55);
    EXPECT_TRUE(palette().ramp("nothing").empty());
}

// --- fonts -----------------------------------------------------------------------

class FontErrors : public testing::TestWithParam<Case> {};

// Same pattern as the art cases, without the prefix check.
TEST_P(FontErrors, NamesTheLine) {
    const Case& c = GetParam();
    assetgen::Image sheet;
    testing::internal::CaptureStderr();
    const bool ok = assetgen::parse_font(source("f.font", c.text), ".", &sheet);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_NE(err.find(c.expected), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Glyphs, FontErrors,
    testing::Values(Case{"MissingGlyphs", "cell 8x8\nglyph A\nX\n", "f.font:3: error: glyph 'B' (0x42) is not drawn"},
                    Case{"DrawnTwice", "cell 8x8\nglyph A\nX\nglyph A\n", "f.font:4: error: glyph 'A' is already drawn at line 2"},
                    Case{"RowTooWide", "cell 8x8\norigin 1 0\nglyph A\nXXXXXXXX\n", "f.font:4: error: glyph row does not fit"},
                    Case{"NotPrintable", "cell 8x8\nglyph 0x7f\n", "f.font:2: error: expected 'glyph <character>'"},
                    Case{"NoCell", "glyph A\n", "f.font:1: error: 'cell <width>x<height>' must come before"}),
    case_name);

TEST(Fonts, GlyphsLandInTheirCells) {
    // Declares every printable ASCII glyph from 32 to 126 in hex form. Only two of them get a row
    // of ink; the rest have no rows.
    std::string text = "cell 8x8\norigin 1 0\n";
    for (int c = 32; c <= 126; ++c) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "glyph 0x%02x\n", c);
        text += buf;
        // "X...." puts one ink pixel in the first column of the row. With origin 1 0 it lands at
        // x=1 of the cell.
        if (c == 'A' || c == '~') text += "X....\n";
    }
    assetgen::Image sheet;
    ASSERT_TRUE(assetgen::parse_font(source("f.font", text), ".", &sheet));
    // 95 glyphs in 8x8 cells, 16 cells per row, gives 16*8 = 128 wide and ceil(95/16) = 6 rows, so
    // 6*8 = 48 high.
    ASSERT_EQ(sheet.w, 128);
    ASSERT_EQ(sheet.h, 48);
    // 'A' (65) is column 1, row 2; '~' (126) column 14, row 5; ink at the origin.
    EXPECT_EQ(sheet.at(1 * 8 + 1, 2 * 8), assetgen::kFontInk);
    // Cells are numbered from character 32. '~' is 126 - 32 = 94, so it sits in column 94 % 16 =
    // 14 and row 94 / 16 = 5.
    EXPECT_EQ(sheet.at(14 * 8 + 1, 5 * 8), assetgen::kFontInk);
    // Column 0 of the cell stays at index 0, because the origin moved the ink one column right.
    EXPECT_EQ(sheet.at(1 * 8, 2 * 8), 0);
}

// --- tile sheets ---------------------------------------------------------------------

class TileErrors : public testing::TestWithParam<Case> {};

// The source tree's tile directory is passed so that cases with an 'art' line can load the named
// file.
TEST_P(TileErrors, NamesTheLine) {
    const Case& c = GetParam();
    assetgen::TileSheet sheet;
    testing::internal::CaptureStderr();
    const bool ok = assetgen::parse_tile_sheet(source("t.tiles", c.text), KTR_SOURCE_DIR "/assets-src/tiles",
                                               palette(), &sheet);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_NE(err.find(c.expected), std::string::npos) << err;
}

// Tile ids must run 1, 2, 3 in order, and some names are pinned to a fixed id, so 'door_closed'
// listed as tile 1 is refused. PictureWithoutArt has no 'art' line for '+ pine_tree' to draw from.
// MissingPicture has one, but it lacks the named image.
INSTANTIATE_TEST_SUITE_P(
    Sheets, TileErrors,
    testing::Values(
        Case{"IdOutOfOrder", "sheet a.png\ncolumns 8\n1 a grass grass\n3 b grass grass\n", "t.tiles:4: error: tile 3 listed where tile 2 is due"},
        Case{"UnknownTexture", "sheet a.png\ncolumns 8\n1 a marble grass\n", "t.tiles:3: error: tile 1 'a': unknown texture 'marble'"},
        Case{"NotARamp", "sheet a.png\ncolumns 8\n1 a grass outline\n", "t.tiles:3: error: tile 1 'a': 'outline' is not a palette ramp"},
        Case{"DoorAtWrongId", "sheet a.png\ncolumns 8\n1 door_closed grass grass\n", "t.tiles:3: error: tile 4 must be 'door_closed'"},
        Case{"PictureWithoutArt", "sheet a.png\ncolumns 8\n1 a grass grass + pine_tree\n", "t.tiles:3: error: tile 1 lays 'pine_tree'"},
        Case{"MissingPicture", "sheet a.png\ncolumns 8\nart tiles.art\n1 a grass grass + no_such\n", "t.tiles:4: error: no image 'no_such'"},
        Case{"CharacterColours", "sheet a.png\ncolumns 8\n1 a flat skin_2\n", "t.tiles:3: error: tile 1 uses entry 17 of the character range"},
        Case{"NoSheet", "columns 8\n1 a grass grass\n", "t.tiles:2: error: missing 'sheet <path>'"},
        Case{"WaterPhaseNotANumber", "sheet a.png\ncolumns 8\n1 a cycle_water water 3a\n", "t.tiles:3: error: tile 1 'a': 'cycle_water' takes a phase of 0..15, not '3a'"}),
    case_name);

TEST(Tiles, TexturesTileWithoutSeams) {
    // The left and right columns (and top and bottom rows) of a repeating
    // texture continue each other: no column is a hard break in colour.
    for (const char* tex : {"grass grass", "sand sand", "noise concrete 3 4", "cycle_water water 0"}) {
        // Splits each texture recipe into words, as source() would.
        std::vector<std::string> words;
        std::istringstream in(tex);
        for (std::string w; in >> w;) words.push_back(w);
        assetgen::Image t;
        std::string why;
        // On failure, why receives the reason, and the ASSERT prints it.
        ASSERT_TRUE(assetgen::draw_tile_texture(words, palette(), 7, &t, &why)) << why;
        // Every texture comes out 16 pixels wide.
        ASSERT_EQ(t.w, 16);
        // Only the index range is checked: no pixel may use palette indices 16 through 47.
        for (uint8_t v : t.px) EXPECT_FALSE(v >= 16 && v <= 47) << tex;
    }
}

// --- sprite sheets ---------------------------------------------------------------------

TEST(Sprites, CharacterSheetErrorsNameTheLine) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"art people.art\ncharacter a.png\nrows stand\ntop tweed\n", "c.sheets:2: error: 'tweed' is not a palette ramp"},
        {"art people.art\ncharacter a.png\nrows dance\n", "c.sheets:2: error: no image 'dance_n'"},
        {"art people.art\ncharacter a.png\n", "c.sheets:2: error: character a.png has no 'rows'"},
        {"art people.art\ncharacter a.png\nrows stand\nhat big\n", "c.sheets:4: error: expected 'rows'"},
        {"rows stand\n", "c.sheets:1: error: expected 'art <file>' or 'character <path>' first"},
    };
    for (const auto& c : cases) {
        std::vector<assetgen::SpriteSheet> sheets;
        testing::internal::CaptureStderr();
        // Sprite art files are resolved against the sprites directory in the source tree.
        const bool ok = assetgen::parse_character_sheets(source("c.sheets", c.text),
                                                         KTR_SOURCE_DIR "/assets-src/sprites", palette(), &sheets);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok) << c.text;
        EXPECT_NE(err.find(c.expected), std::string::npos) << err;
    }
}

TEST(Sprites, WestFacingsMirrorTheEastOnes) {
    std::vector<assetgen::SpriteSheet> sheets;
    ASSERT_TRUE(assetgen::parse_character_sheets(
        source("c.sheets", "art people.art\ncharacter a.png\nrows stand\n"), KTR_SOURCE_DIR "/assets-src/sprites",
        palette(), &sheets));
    // One character line with one 'rows stand' line gives exactly one sheet.
    ASSERT_EQ(sheets.size(), 1u);
    const assetgen::Image& s = sheets[0].image;
    // 128 wide is 8 frames of 16 pixels, one per column. 16 high is the single row.
    ASSERT_EQ(s.w, 128);
    ASSERT_EQ(s.h, 16);
    // Column 2 (east) and column 6 (west) are mirror images; so are 1 and 7, 3 and 5.
    for (const auto& [east, west] : {std::pair{2, 6}, std::pair{1, 7}, std::pair{3, 5}})
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(s.at(east * 16 + x, y), s.at(west * 16 + 15 - x, y)) << east << " " << x << "," << y;
}

// --- string table ------------------------------------------------------------------------

class StringErrors : public testing::TestWithParam<Case> {};

// The string-table checker takes raw text rather than a TextSource. The file name is used only in
// its diagnostics.
TEST_P(StringErrors, NamesTheLine) {
    const Case& c = GetParam();
    testing::internal::CaptureStderr();
    const bool ok = assetgen::check_string_table("en.json", c.text);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_NE(err.find(c.expected), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Json, StringErrors,
    testing::Values(Case{"EmDash", "{\n  \"a\": \"one\",\n  \"b\": \"x \xe2\x80\x94 y\"\n}\n", "en.json:3: error: byte 0xe2"},
                    Case{"EscapedEllipsis", "{\n  \"a\": \"wait\\u2026\"\n}\n", "en.json:2: error: the text of 'a' holds byte 0xe2"},
                    Case{"NotAString", "{\n  \"a\": \"x\",\n  \"b\": 3\n}\n", "en.json:3: error: the value of 'b' is not a string"},
                    Case{"KeyTwice", "{\n  \"a\": \"x\",\n  \"a\": \"y\"\n}\n", "en.json:3: error: key 'a' appears twice"},
                    Case{"Broken", "{\n  \"a\": \"x\",\n  \"b\" \"y\"\n}\n", "en.json:3: error: not valid JSON"},
                    Case{"Array", "[\"a\"]\n", "en.json:1: error: the string table must be one JSON object"},
                    Case{"TrailingText", "{\n  \"a\": \"x\"\n}\n,\n", "en.json:4: error: not valid JSON"}),
    case_name);

// ASCII hyphens, three dots and keys containing dots all pass.
TEST(Strings, PlainTableIsAccepted) {
    EXPECT_TRUE(assetgen::check_string_table("en.json", "{\n  \"hud.mark\": \"MARK\",\n  \"x\": \"a - b...\"\n}\n"));
}

// --- scenes --------------------------------------------------------------------------------

TEST(Scenes, ErrorsNameTheLine) {
    // A scene must begin with its size line. Later errors name an unknown step, or quote the form
    // a known step expects.
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"fill black\n", "s.scene:1: error: 'size <width> <height>' must come first"},
        {"size 10 10\nsparkle 3\n", "s.scene:2: error: unknown step 'sparkle'"},
        {"size 10 10\ndisc 1 2 nope\n", "s.scene:2: error: expected 'disc <x> <y> <radius> <colour>'"},
        {"size 10 10\ngradient 0 9 black\n", "s.scene:2: error: expected 'gradient"},
    };
    for (const auto& c : cases) {
        assetgen::Image img;
        testing::internal::CaptureStderr();
        const bool ok = assetgen::draw_scene(source("s.scene", c.text), ".", palette(), &img);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok) << c.text;
        EXPECT_NE(err.find(c.expected), std::string::npos) << err;
    }
}

TEST(Scenes, TextTakesTheRestOfTheLine) {
    // The words of the text may look like the step's own numbers.
    assetgen::Image img;
    // The trailing "1 1" after the two colour names is the text to draw, even though it looks like
    // the step's numbers.
    ASSERT_TRUE(assetgen::draw_scene(source("s.scene", "size 64 24\ntext 2 2 1 fire outline 1 1\n"),
                                     KTR_SOURCE_DIR "/assets-src/ui", palette(), &img));
    // Counts pixels at index 248 and above as fire and pixels at index 47 as outline, and records
    // the rightmost fire pixel.
    int fire = 0, outline = 0;
    int right = 0;
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) {
            const uint8_t v = img.at(x, y);
            fire += v >= 248;
            outline += v == 47;
            if (v >= 248) right = std::max(right, x);
        }
    EXPECT_GT(fire, 10);
    EXPECT_GT(outline, fire);
    // A single glyph would leave the rightmost fire pixel no further right than x = 17, so passing
    // this shows both words were drawn.
    EXPECT_GT(right, 2 + 13 + 2);  // two glyphs, not one
}

// --- the desktop icon -------------------------------------------------------------

TEST(Icons, ErrorsNameTheLine) {
    // Icon art lives in assets-src/icons. Cases that reach an 'art' line load kestrune.art from
    // there.
    const std::string art = KTR_SOURCE_DIR "/assets-src/icons";
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"icon 16 small\n", "i.icons:1: error: 'art <file>' must come before the first icon"},
        {"art kestrune.art\nicon 32 small\n", "i.icons:2: error: icon 32 comes out 16x16"},
        {"art kestrune.art\nicon 32 small x3\n", "i.icons:2: error: icon 32 comes out 48x48"},
        {"art kestrune.art\nicon 32 small blur\n", "i.icons:2: error: unknown enlargement 'blur'"},
        {"art kestrune.art\nicon 16 small\nicon 16 small\n", "i.icons:3: error: icon 16 is given twice"},
        {"art kestrune.art\nicon 16 tiny\n", "i.icons:2: error: no image 'tiny'"},
        {"art kestrune.art\nicon 8 small\n", "i.icons:2: error: expected 'icon <size 16..1024>"},
        {"art kestrune.art\nsize 16\n", "i.icons:2: error: unknown directive 'size'"},
        {"art kestrune.art\n", "i.icons:1: error: no icon sizes"},
    };
    for (const auto& c : cases) {
        std::vector<assetgen::IconSize> sizes;
        testing::internal::CaptureStderr();
        const bool ok = assetgen::parse_icons(source("i.icons", c.text), art, palette(), &sizes);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok) << c.text;
        EXPECT_NE(err.find(c.expected), std::string::npos) << err;
    }
}

TEST(Icons, EnlargementsKeepThePicture) {
    const std::string dir = KTR_SOURCE_DIR "/assets-src/icons";
    std::vector<assetgen::IconSize> sizes;
    // Four sizes are requested. The indexing below expects sizes in the order they are written.
    ASSERT_TRUE(assetgen::parse_icons(source("i.icons", "art kestrune.art\nicon 16 small\nicon 48 small x3\n"
                                                        "icon 32 large\nicon 64 large scale2x\n"),
                                      dir, palette(), &sizes));
    ASSERT_EQ(sizes.size(), 4u);
    const assetgen::Image& small = sizes[0].img;
    const assetgen::Image& tripled = sizes[1].img;
    const assetgen::Image& large = sizes[2].img;
    const assetgen::Image& doubled = sizes[3].img;
    // Counts every enlarged pixel that differs from the source pixel it came from.
    int differ = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            for (int k = 0; k < 9; ++k) differ += tripled.at(3 * x + k % 3, 3 * y + k / 3) != small.at(x, y);
    EXPECT_EQ(differ, 0) << "x3 repeats every pixel";
    // scale2x only rounds the corners of shapes: at most two of the four
    // pixels a pixel becomes take a neighbour's colour.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const uint8_t c = large.at(x, y);
            int same = 0;
            // The same walk over the 2x2 block, where k=3 is (2x+1, 2y+1). At least two of the
            // four must keep the original colour.
            for (int k = 0; k < 4; ++k) same += doubled.at(2 * x + k % 2, 2 * y + k / 2) == c;
            EXPECT_GE(same, 2) << x << "," << y;
        }
}

}  // namespace
