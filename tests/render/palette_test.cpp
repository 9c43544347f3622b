/*
 * Tests loading GIMP palette text into a palette record, deriving the night palette, converting
 * palette indices to RGBA pixels and tables, and the module that loads the master palette and its
 * colour-vision variants from the asset tree. GplFile writes each text to a file in a fresh
 * temporary directory and captures stderr, so each refusal's exact diagnostic can be compared; the
 * bad inputs form one parameterised table. The conversion tests compare the frame converter with
 * the per-row blit byte for byte. The variant tests point the asset root at a temporary tree and
 * shut the module down before removing it.
 */
#include "render/palette.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/asset_path.h"
#include "process.h"

namespace {

// Builds count palette lines, each the given text followed by a newline; the default line is one
// valid entry.
std::string entries(int count, const char* line = "10 20 30") {
    std::string s;
    for (int i = 0; i < count; ++i) s += std::string(line) + "\n";
    return s;
}

class GplFile : public testing::Test {
protected:
    void SetUp() override { dir_ = ktr_test::make_temp_dir("gpl"); }
    void TearDown() override { ktr_test::remove_tree(dir_); }

    // Parses `text` as a palette file; returns the result and stderr.
    int load(const std::string& text, std::string* err, ktr_palette_t* out = nullptr) {
        // path_ is recorded so a test can rebuild the file name that appears in the message.
        const std::string path = dir_ + "/p.gpl";
        std::ofstream(path, std::ios::binary) << text;
        ktr_palette_t scratch{};
        testing::internal::CaptureStderr();
        // The palette goes to the caller's record when one is given, else to scratch, so tests of
        // refusals need not supply one.
        const int rc = ktr_palette_load_from_gpl(out ? out : &scratch, path.c_str());
        *err = testing::internal::GetCapturedStderr();
        path_ = path;
        return rc;
    }
    std::string dir_;
    std::string path_;
};

TEST_F(GplFile, AcceptsHeaderAfterBlankLinesAndSkipsMetadata) {
    std::string err;
    ktr_palette_t p{};
    // The header may follow blank and whitespace-only lines, CRLF endings are accepted, text after
    // "GIMP Palette" on its line is allowed, and Name, Columns and comment lines are skipped.
    // Entries may carry a trailing name and use tabs. 255 named entries plus one more make exactly
    // 256.
    const std::string text = "\n  \r\nGIMP Palette extra\r\nName: test\nColumns: 16\n# comment\n" +
                             entries(255, "  1 2 3 some name") + "200\t100 50\n\n";
    ASSERT_EQ(load(text, &err, &p), 0) << err;
    EXPECT_TRUE(err.empty());
    // Both copies are filled from the file: base[0] and working[2] come from entry 0, and bytes
    // from 765 on come from entry 255.
    EXPECT_EQ(p.base[0], 1);
    EXPECT_EQ(p.working[2], 3);
    EXPECT_EQ(p.base[255 * 3], 200);
    EXPECT_EQ(p.working[255 * 3 + 2], 50);
}

struct BadFile {
    const char* name;
    std::string text;
    std::string message;  // expected stderr after "[palette_parse] '<path>': "
};

// Lets gtest print a failing parameter by its name instead of its bytes.
void PrintTo(const BadFile& b, std::ostream* os) { *os << b.name; }

class BadGplFile : public GplFile, public testing::WithParamInterface<BadFile> {};

TEST_P(BadGplFile, IsRefusedWithAClearMessage) {
    std::string err;
    // Every refusal returns -1, and stderr must be exactly the prefix naming the file followed by
    // the message, with nothing else.
    EXPECT_EQ(load(GetParam().text, &err), -1);
    EXPECT_EQ(err, "[palette_parse] '" + path_ + "': " + GetParam().message);
}

const std::string kHeader = "GIMP Palette\n";

// Entry numbers count from 0 among entry lines, so three good lines followed by "1 2" fail as
// entry 3. The header must start at column 0, a '#' begins a comment only at column 0, a number
// too large to parse is an invalid integer rather than out of range, and the count must be exactly
// 256. The name generator makes each name the test's suffix, so names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Table, BadGplFile,
    testing::Values(
        BadFile{"Empty", "", "empty or missing GIMP Palette header\n"},
        BadFile{"OnlyBlank", "\n \n\t\n", "empty or missing GIMP Palette header\n"},
        BadFile{"IndentedHeader", "  GIMP Palette\n" + entries(256),
                "first non-blank line is not 'GIMP Palette' (got '  GIMP Palette')\n"},
        BadFile{"ColumnsBeforeHeader", "Columns: 16\nGIMP Palette\n",
                "first non-blank line is not 'GIMP Palette' (got 'Columns: 16')\n"},
        BadFile{"ShortFile", kHeader + entries(255), "expected 256 entries, got 255\n"},
        BadFile{"HeaderOnly", kHeader, "expected 256 entries, got 0\n"},
        BadFile{"TooMany", kHeader + entries(257), "more than 256 palette entries\n"},
        BadFile{"TwoNumbers", kHeader + entries(3) + "1 2\n", "entry 3: too few components\n"},
        BadFile{"Commas", kHeader + "1,2,3\n", "entry 0: invalid integer\n"},
        BadFile{"Words", kHeader + "red green blue\n", "entry 0: invalid integer\n"},
        BadFile{"IndentedComment", kHeader + "  # not a comment\n", "entry 0: invalid integer\n"},
        BadFile{"Overflow", kHeader + "99999999999999999999 1 1\n", "entry 0: invalid integer\n"},
        BadFile{"TooLarge", kHeader + "256 0 0\n", "entry 0: component value 256 out of [0,255]\n"},
        BadFile{"Negative", kHeader + entries(7) + "-1 0 0\n", "entry 7: component value -1 out of [0,255]\n"}),
    [](const testing::TestParamInfo<BadFile>& p) { return std::string(p.param.name); });

TEST_F(GplFile, MissingFileAndNullArguments) {
    testing::internal::CaptureStderr();
    ktr_palette_t p{};
    // A missing file reports the system's error text; a null palette or a null path fails with
    // "null argument".
    EXPECT_EQ(ktr_palette_load_from_gpl(&p, (dir_ + "/none.gpl").c_str()), -1);
    EXPECT_EQ(ktr_palette_load_from_gpl(nullptr, "x"), -1);
    EXPECT_EQ(ktr_palette_load_from_gpl(&p, nullptr), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[palette_parse] cannot open '" + dir_ + "/none.gpl': No such file or directory\n"),
              std::string::npos);
    EXPECT_NE(err.find("[palette_parse] null argument\n"), std::string::npos);
}

TEST_F(GplFile, VeryLongLineIsReadInPiecesAndFailsCleanly) {
    std::string err;
    // Trailing names are accepted on a whole line, as the first test shows, so the invalid integer
    // here can only come from the rest of the long line being read as another entry.
    EXPECT_EQ(load(kHeader + "1 2 3 " + std::string(2000, 'n') + "\n", &err), -1);
    EXPECT_NE(err.find("invalid integer"), std::string::npos);
}

TEST(NightPalette, DarkensAndBluesEverythingButTheKeysAndTheInterface) {
    ktr_palette_t day{};
    // Only the working copy of day is varied and its base stays all 255, so the expected night
    // values show that night is derived from day's working colours.
    for (int i = 0; i < KTR_PALETTE_BYTES; ++i) day.working[static_cast<size_t>(i)] = day.base[static_cast<size_t>(i)] = 255;
    day.working[0] = 9;   // entry 0 red
    day.working[3] = 77;  // entry 1 red
    day.working[60] = 200;  // entry 20
    day.working[61] = 100;
    day.working[62] = 50;
    day.working[30] = 200;  // entry 10, an interface colour
    ktr_palette_t night{};
    ktr_palette_make_night(&day, &night);
    // Entry 20, which is (200, 100, 50), becomes (110, 55, 62): red and green scale to 0.55 while
    // blue rises, and base receives the same value.
    EXPECT_EQ(night.working[60], 110);
    EXPECT_EQ(night.working[61], 55);
    EXPECT_EQ(night.working[62], 62);
    EXPECT_EQ(night.base[60], 110);
    // The interface colours (2-15) read the same at night.
    EXPECT_EQ(night.working[30], 200);
    EXPECT_EQ(night.working[31], 255);
    // White becomes (140, 140, 195).
    EXPECT_EQ(night.working[255 * 3], 140);
    EXPECT_EQ(night.working[255 * 3 + 2], 195);
    // Entries 0 and 1 are the day's working colours in both fields.
    EXPECT_EQ(night.working[0], 9);
    EXPECT_EQ(night.base[0], 9);
    EXPECT_EQ(night.base[3], 77);
}

TEST(PaletteConversion, WritesWorkingColoursWithOpaqueAlpha) {
    ktr_palette_t p{};
    p.working[7 * 3] = 1;
    p.working[7 * 3 + 1] = 2;
    p.working[7 * 3 + 2] = 3;
    p.base[7 * 3] = 99;  // the base colours are never shown
    const uint8_t indices[] = {7, 0};
    uint8_t out[8];
    // Two indices give eight bytes, RGBA per pixel with alpha 255; index 0 maps to the zeroed
    // entry 0.
    ktr_palette_blit_indexed_to_rgba(indices, 2, &p, out);
    const uint8_t expected[] = {1, 2, 3, 255, 0, 0, 0, 255};
    EXPECT_EQ(0, memcmp(out, expected, sizeof out));
}

// The software presenter's frame conversion gives exactly the bytes of the
// straightforward one, whatever the row length (the four-at-a-time loop and
// its tail), the output's alignment and the direction of the rows.
TEST(PaletteConversion, FramesMatchTheBytewiseConversion) {
    ktr_palette_t p{};
    // Neighbouring working bytes differ and base holds their complement, so reading base or mixing
    // up channels shows up as a mismatch.
    for (size_t i = 0; i < p.working.size(); ++i) {
        p.working[i] = static_cast<uint8_t>(i * 37 + 11);
        p.base[i] = static_cast<uint8_t>(~p.working[i]);  // never shown
    }
    struct Case {
        size_t width, height;
        size_t offset;  // bytes of the output buffer before the first pixel
        bool bottom_up;
    } cases[] = {
        {480, 270, 0, false}, {480, 270, 0, true}, {1, 1, 0, false}, {3, 2, 1, false}, {4, 3, 2, true},
        {5, 1, 3, false},     {7, 5, 1, true},     {8, 2, 0, false}, {0, 4, 0, false}, {9, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " +" << c.offset << (c.bottom_up ? " up" : ""));
        std::vector<uint8_t> indices(c.width * c.height);
        uint32_t x = 12345;
        // A linear congruential sequence fills the frame with varied indices. The first 256 are
        // then overwritten with 255 down to 0, so every index appears whenever the frame has at
        // least 256 pixels.
        for (uint8_t& i : indices) i = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
        for (size_t i = 0; i < indices.size() && i < 256; ++i) indices[i] = static_cast<uint8_t>(255 - i);

        const size_t row = c.width * 4;
        std::vector<uint8_t> expected(row * c.height);
        // The reference is built one row at a time with the plain blit; for bottom-up output, row
        // y lands at height - 1 - y.
        for (size_t y = 0; y < c.height; ++y) {
            const size_t to = c.bottom_up ? c.height - 1 - y : y;
            ktr_palette_blit_indexed_to_rgba(indices.data() + y * c.width, c.width, &p, expected.data() + to * row);
        }
        // The buffer has offset guard bytes before the frame and eight after, all 0xEE, so any
        // write outside the frame is caught; offsets 1 to 3 misalign the first pixel.
        std::vector<uint8_t> out(c.offset + row * c.height + 8, 0xEE);
        // For bottom-up output the converter starts at the last row and steps back by a negative
        // pitch; the height check keeps a zero-height frame from pointing before the buffer.
        uint8_t* first = out.data() + c.offset + (c.bottom_up && c.height ? (c.height - 1) * row : 0);
        const ptrdiff_t pitch = c.bottom_up ? -static_cast<ptrdiff_t>(row) : static_cast<ptrdiff_t>(row);
        ktr_palette_convert_frame(indices.data(), c.width, c.height, &p, first, pitch);
        // Frames with zero width or height produce nothing, so only the guard bytes are checked.
        if (!expected.empty()) {
            EXPECT_EQ(0, memcmp(out.data() + c.offset, expected.data(), expected.size()));
        }
        for (size_t i = 0; i < c.offset; ++i) EXPECT_EQ(out[i], 0xEE) << "written before the frame";
        for (size_t i = c.offset + expected.size(); i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "written after it";
    }
}

TEST(PaletteConversion, TableHoldsEveryWorkingColourOpaque) {
    ktr_palette_t p{};
    for (size_t i = 0; i < p.working.size(); ++i) p.working[i] = static_cast<uint8_t>(i);
    ktr_rgba_lut_t lut{};
    ktr_palette_make_rgba_lut(&p, &lut);
    for (size_t i = 0; i < lut.size(); ++i) {
        uint8_t bytes[4];
        // Copying the entry out as bytes checks the memory order R, G, B, A rather than the value
        // of a packed integer.
        std::memcpy(bytes, &lut[i], 4);
        const uint8_t expected[4] = {p.working[i * 3], p.working[i * 3 + 1], p.working[i * 3 + 2], 255};
        EXPECT_EQ(0, memcmp(bytes, expected, 4)) << "entry " << i;
    }
}

TEST(GplText, ParsesLikeTheFileAndNamesItsSource) {
    ktr_palette_t p{};
    testing::internal::CaptureStderr();
    // Text parses like a file, with the second argument naming the source in messages; this
    // success prints nothing, so the captured stderr holds only the two failures.
    EXPECT_EQ(ktr_palette_parse_gpl(kHeader + entries(256, "7 8 9"), "inline", &p), 0);
    EXPECT_EQ(p.working[255 * 3 + 2], 9);
    // A NUL byte ends what is read of its line.
    EXPECT_EQ(ktr_palette_parse_gpl(kHeader + std::string("1 2\0 3\n", 7) + entries(255), "nul", &p), -1);
    EXPECT_EQ(ktr_palette_parse_gpl(kHeader, nullptr, &p), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "[palette_parse] 'nul': entry 0: too few components\n"
              "[palette_parse] null argument\n");
}

TEST_F(GplFile, FileOverOneMebibyteIsRefused) {
    std::string err;
    // All 256 entries are valid, but the comment pushes the file past 1048576 bytes, and the size
    // alone refuses it.
    const std::string text = kHeader + entries(256) + "# " + std::string(1u << 20, 'x') + "\n";
    EXPECT_EQ(load(text, &err), -1);
    EXPECT_EQ(err, "[palette_parse] '" + path_ + "': larger than 1048576 bytes\n");
}

// Variants: a tree with the master palette and only the protanopia file.
class PaletteSet : public testing::Test {
protected:
    // Master is uniform grey 100, protanopia is 50, 60, 70, tritanopia has only 12 entries, and
    // deuteranopia is absent, so init sees one good variant and two bad ones.
    void SetUp() override {
        root_ = ktr_test::make_temp_dir("palettes");
        mkdir((root_ + "/palette").c_str(), 0755);
        std::ofstream(root_ + "/palette/master.gpl") << kHeader << entries(256, "100 100 100");
        std::ofstream(root_ + "/palette/master_protanopia.gpl") << kHeader << entries(256, "50 60 70");
        std::ofstream(root_ + "/palette/master_tritanopia.gpl") << kHeader << entries(12);  // broken
        // Points asset lookups at the temporary tree so init reads these files.
        ktr_asset_path_set_root(root_.c_str());
    }
    void TearDown() override {
        // The module is shut down before the tree it loaded from is removed.
        ktr_render_palette_shutdown();
        ktr_test::remove_tree(root_);
    }
    std::string root_;
};

TEST_F(PaletteSet, LoadsMasterAndWhicheverVariantsAreValid) {
    testing::internal::CaptureStderr();
    // Init succeeds even though variants fail: each missing or broken variant gets one non-fatal
    // line, and protanopia gets none.
    ASSERT_EQ(ktr_render_palette_init(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[palette] variant master_deuteranopia.gpl not loaded (non-fatal)\n"), std::string::npos);
    EXPECT_NE(err.find("[palette] variant master_tritanopia.gpl not loaded (non-fatal)\n"), std::string::npos);
    EXPECT_EQ(err.find("master_protanopia.gpl not loaded"), std::string::npos);
    // Byte 60 is the red of entry 20. Night red 55 is 0.55 of 100, and the blended buffer starts
    // as a copy of day.
    EXPECT_EQ(ktr_palette_current(), ktr_palette_day());
    EXPECT_EQ(ktr_palette_day()->working[60], 100);
    EXPECT_EQ(ktr_palette_night()->working[60], 55);
    EXPECT_EQ(ktr_palette_blended_buffer()->working[60], 100);

    ktr_palette_set_variant_from_name("protanopia");
    EXPECT_EQ(ktr_palette_active_variant(), KTR_PALETTE_VARIANT_PROTANOPIA);
    EXPECT_EQ(ktr_palette_day()->working[60], 50);
    // Protanopia red 50 gives night red 27, so the night palette is rebuilt from the variant with
    // the half dropped.
    EXPECT_EQ(ktr_palette_night()->working[60], 27);
    // Choosing a variant does not touch the blended record.
    EXPECT_EQ(ktr_palette_blended_buffer()->working[60], 100);

    // An unmatched name selects NONE.
    ktr_palette_set_variant_from_name("Protanopia");  // names are case-sensitive
    EXPECT_EQ(ktr_palette_active_variant(), KTR_PALETTE_VARIANT_NONE);
}

TEST_F(PaletteSet, MissingVariantFallsBackWithOneMessage) {
    testing::internal::CaptureStderr();
    ASSERT_EQ(ktr_render_palette_init(), 0);
    testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    // The repeated deuteranopia request adds no second line. Afterwards day holds master values
    // (byte 6 is the red of entry 2).
    ktr_palette_set_variant_from_name("deuteranopia");
    ktr_palette_set_variant_from_name("deuteranopia");
    ktr_palette_set_variant_from_name("tritanopia");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "[palette] variant master_deuteranopia.gpl unavailable, falling back to NONE\n"
              "[palette] variant master_tritanopia.gpl unavailable, falling back to NONE\n");
    EXPECT_EQ(ktr_palette_active_variant(), KTR_PALETTE_VARIANT_NONE);
    EXPECT_EQ(ktr_palette_day()->working[6], 100);
}

TEST_F(PaletteSet, MissingMasterFailsAndAccessorsGiveNothing) {
    // Without master.gpl, init fails and all three accessors return null.
    unlink((root_ + "/palette/master.gpl").c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(ktr_render_palette_init(), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[palette] failed to load palette\n"), std::string::npos);
    EXPECT_EQ(ktr_palette_current(), nullptr);
    EXPECT_EQ(ktr_palette_day(), nullptr);
    EXPECT_EQ(ktr_palette_night(), nullptr);
}

}  // namespace
