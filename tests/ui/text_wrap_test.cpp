/*
 * Checks word wrapping to a column width counted in bytes. ktr_text_wrap_walk builds each line in
 * a caller buffer and hands it to a callback with its length and index, returning the line count;
 * ktr_text_wrap_count_lines gives the same count without a buffer. Each case in the table goes
 * through both, so the two must agree on every input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/text_wrap.h"

namespace {

// Collects the walked lines, checks that indices arrive in order from 0, and checks the count
// against the measuring call; the 300-byte buffer holds any line these cases produce.
std::vector<std::string> wrap(const char* text, int columns) {
    std::vector<std::string> lines;
    char buffer[300];
    const int n = ktr_text_wrap_walk(
        text, columns, buffer,
        [](const char* line, int length, int index, void* user) {
            auto* out = static_cast<std::vector<std::string>*>(user);
            EXPECT_EQ(index, static_cast<int>(out->size()));
            out->emplace_back(line, static_cast<size_t>(length));
        },
        &lines);
    EXPECT_EQ(n, static_cast<int>(lines.size()));
    EXPECT_EQ(ktr_text_wrap_count_lines(text, columns), n) << "measuring and walking must agree";
    return lines;
}

using Lines = std::vector<std::string>;

// Runs of blanks collapse to one, blanks at line ends are dropped, and a word longer than the
// width is cut hard: "abcde fg" at 4 gives "abcd", then "e fg" fits exactly.
TEST(TextWrap, Table) {
    struct Case { const char* text; int columns; Lines want; } cases[] = {
        {"hello world", 5, {"hello", "world"}},
        {"hello world", 11, {"hello world"}},
        {"hello world", 10, {"hello", "world"}},
        {"a  b   c", 20, {"a b c"}},
        {"  lead spaces", 20, {"lead spaces"}},
        {"trail   ", 20, {"trail"}},
        {"a\n\nb", 20, {"a", "", "b"}},
        {"\n", 20, {""}},
        {"a\n", 20, {"a"}},
        {"abcdefghijkl", 5, {"abcde", "fghij", "kl"}},
        {"abc defghijkl mn", 5, {"abc", "defgh", "ijkl", "mn"}},
        {"abcde fg", 4, {"abcd", "e fg"}},
        {"     ", 10, {}},
        {"", 10, {}},
        {"exact fit", 9, {"exact fit"}},
        {"line one   \nline two", 20, {"line one", "line two"}},
        {"\xc3\xa9t\xc3\xa9", 3, {"\xc3\xa9t", "\xc3\xa9"}},  // bytes, not characters
    };
    for (const Case& c : cases) EXPECT_EQ(wrap(c.text, c.columns), c.want) << '"' << c.text << "\" at " << c.columns;
}

// Missing text, a missing buffer or zero columns give 0 lines without calling back; a 600-byte
// word counted as 3 lines means the width actually used lies between 200 and 299.
TEST(TextWrap, RefusesMissingInputs) {
    char buffer[16];
    EXPECT_EQ(ktr_text_wrap_walk(nullptr, 10, buffer, nullptr, nullptr), 0);
    EXPECT_EQ(ktr_text_wrap_walk("abc", 10, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ktr_text_wrap_walk("abc", 0, buffer, nullptr, nullptr), 0);
    // Very wide columns are capped when only counting.
    const std::string long_word(600, 'x');
    EXPECT_EQ(ktr_text_wrap_count_lines(long_word.c_str(), 1000), 3);
}

}  // namespace
