/*
 * Checks ktr_slash_match_ci against a table of cases: a match needs the whole command, compared
 * without ASCII case and followed by the end of the text or whitespace, and a null on either side
 * never matches.
 */
#include <gtest/gtest.h>

#include "app/app_state.h"

namespace {

TEST(SlashMatch, MatchesWholeWordIgnoringAsciiCase) {
    struct Case {
        const char* text;
        const char* command;
        bool match;
    };
    // The double-space knock case shows that spacing inside the command must match exactly, while
    // a trailing tab or carriage return ends the word just as a space does.
    for (const Case& c : {Case{"/stats", "/stats", true}, Case{"/STATS", "/stats", true},
                          Case{"/Stats now", "/stats", true}, Case{"/stats\tx", "/stats", true},
                          Case{"/stats\r", "/stats", true}, Case{"/statsx", "/stats", false},
                          Case{"/stat", "/stats", false}, Case{"", "/stats", false},
                          Case{"/KNOCK TWICE", "/knock twice", true}, Case{"/knock  twice", "/knock twice", false},
                          Case{nullptr, "/stats", false}, Case{"/stats", nullptr, false}}) {
        // Null pointers print as (null) because streaming a null char pointer is undefined.
        EXPECT_EQ(ktr_slash_match_ci(c.text, c.command), c.match)
            << (c.text ? c.text : "(null)") << " vs " << (c.command ? c.command : "(null)");
    }
}

}  // namespace
