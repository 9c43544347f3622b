/*
 * Checks the string table, which loads one JSON object of names to texts and answers each lookup
 * with the text or the caller's fallback. A table is loaded at most once: a later init, from a
 * file or from text, changes nothing until ktr_strings_shutdown, so every test and every table
 * case shuts it down before loading again. A file that cannot be read or parsed still makes init
 * return 0, writes a "[strings]" line to stderr and leaves an empty table, so every lookup falls
 * back.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "process.h"
#include "ui/strings.h"

namespace {

// Each test gets its own temporary directory; TearDown shuts the table down before removing it, so
// the next test's init loads afresh.
class Strings : public ::testing::Test {
protected:
    void SetUp() override { dir_ = ktr_test::make_temp_dir("strings"); }
    void TearDown() override {
        ktr_strings_shutdown();
        ktr_test::remove_tree(dir_);
    }
    // Always the same file, en.json, rewritten for each case; binary mode keeps the bytes exactly
    // as given, invalid ones included.
    std::string write(const std::string& body) {
        const std::string path = dir_ + "/en.json";
        std::ofstream(path, std::ios::binary) << body;
        return path;
    }
    std::string dir_;
};

// A missing file is not an error to the caller: init returns 0, reports on stderr, and a null
// fallback reads back as an empty string.
TEST_F(Strings, MissingFileFallsBack) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(ktr_strings_init((dir_ + "/none.json").c_str()), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[strings] could not open"), std::string::npos);
    EXPECT_STREQ(ktr_strings_get("hud.label.hp", "HP"), "HP");
    EXPECT_STREQ(ktr_strings_get("hud.label.hp", nullptr), "");
}

// Every broken body leaves capacity 0; only the unparsable or empty ones print a message, while an
// empty object and a top-level array load silently as an empty table.
TEST_F(Strings, BrokenFilesFallBackWithTheirMessage) {
    struct Case { const char* body; const char* message; } cases[] = {
        {"", "is empty"},
        {"{\"hud.label.hp\": \"LIFE\"", "JSON parse error"},
        {"{\"a\": }", "JSON parse error"},
        {"\xff\xfe{", "JSON parse error"},
        {"{}", nullptr},          // nothing to load, nothing to say
        {"[\"x\", \"y\"]", nullptr},  // no names: an empty table
    };
    for (const Case& c : cases) {
        const std::string path = write(c.body);
        testing::internal::CaptureStderr();
        EXPECT_EQ(ktr_strings_init(path.c_str()), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.message)
            EXPECT_NE(err.find(c.message), std::string::npos) << c.body << ": " << err;
        else
            EXPECT_EQ(err, "") << c.body;
        EXPECT_STREQ(ktr_strings_get("hud.label.hp", "HP"), "HP") << c.body;
        EXPECT_EQ(ktr_strings_capacity(), 0u);
        // Needed inside the loop: without it the next case's init would be ignored and the first
        // table would stay.
        ktr_strings_shutdown();
    }
}

// The capacity cases fit the smallest power of two that holds twice the members, never below 16: 8
// members give 16, 9 give 18 and so 32, 40 give 80 and so 128.
TEST_F(Strings, CapacityDuplicatesAndNonStrings) {
    struct Case { int members; unsigned cap; } cases[] = {{3, 16}, {8, 16}, {9, 32}, {40, 128}};
    for (const Case& c : cases) {
        std::string body = "{";
        for (int i = 0; i < c.members; ++i) body += (i ? "," : "") + ("\"k" + std::to_string(i) + "\": \"v" + std::to_string(i) + "\"");
        body += "}";
        ktr_strings_init(write(body).c_str());
        EXPECT_EQ(ktr_strings_capacity(), c.cap) << c.members;
        EXPECT_STREQ(ktr_strings_get(("k" + std::to_string(c.members - 1)).c_str(), "?"),
                     ("v" + std::to_string(c.members - 1)).c_str());
        ktr_strings_shutdown();
    }
    // Lookups are case-sensitive, a repeated name keeps its first text, and a name whose value is
    // a number falls back.
    ktr_strings_init(write("{\"n\": 5, \"a\": \"first\", \"a\": \"second\", \"b\": null, \"hud.mark\": \"MARK\"}").c_str());
    EXPECT_EQ(ktr_strings_count(), 3u);
    EXPECT_STREQ(ktr_strings_get("a", ""), "first");
    EXPECT_STREQ(ktr_strings_get("n", "fallback"), "fallback");
    EXPECT_STREQ(ktr_strings_get("A", "case"), "case");
    // Loaded once: a second init with another file changes nothing.
    ktr_strings_init(write("{\"a\": \"other\"}").c_str());
    EXPECT_STREQ(ktr_strings_get("a", ""), "first");
}

// Text goes through the same load-once rule as a file, and the name passed with it is what the
// error message cites.
TEST_F(Strings, TextLoadsLikeAFileAndOnlyOnce) {
    const std::string text = "{\"hud.label.hp\": \"LIFE\", \"n\": 1}";
    EXPECT_EQ(ktr_strings_init_from_text(text, "inline"), 0);
    EXPECT_STREQ(ktr_strings_get("hud.label.hp", "HP"), "LIFE");
    EXPECT_EQ(ktr_strings_count(), 1u);
    EXPECT_EQ(ktr_strings_capacity(), 16u);
    EXPECT_EQ(ktr_strings_init_from_text("{\"hud.label.hp\": \"other\"}", "again"), 0);
    EXPECT_STREQ(ktr_strings_get("hud.label.hp", "HP"), "LIFE");
    ktr_strings_shutdown();

    testing::internal::CaptureStderr();
    EXPECT_EQ(ktr_strings_init_from_text("{\"a\": ", "inline"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[strings] JSON parse error in inline \xE2\x80\x94 using fallbacks\n");
    EXPECT_STREQ(ktr_strings_get("a", "fallback"), "fallback");
}

}  // namespace
