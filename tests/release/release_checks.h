// Checks shared by the tests of the release files (from the build tree) and
// of the Debian packages (from an unpacked package): manual pages against
// --help, and the systemd service through systemd-analyze.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "process.h"

namespace ktr_release {

// Every "--option" named in a text, without its value ("--asset-ca=FILE" and
// "--asset-ca" are one).
inline std::set<std::string> long_options(const std::string& text) {
    std::set<std::string> out;
    static const std::regex option("--[a-z][a-z0-9]*(-[a-z0-9]+)*");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
        out.insert(it->str());
    return out;
}

// A manual page's source as a reader sees its words: "\-" is "-", font
// changes and zero-width characters are dropped.
inline std::string man_words(std::string troff) {
    troff = std::regex_replace(troff, std::regex(R"(\\f[BIRP])"), "");
    troff = std::regex_replace(troff, std::regex(R"(\\&)"), "");
    troff = std::regex_replace(troff, std::regex(R"(\\-)"), "-");
    return troff;
}

// The text of one section (".SH NAME" up to the next ".SH").
inline std::string man_section(const std::string& words, const std::string& name) {
    const std::string head = ".SH " + name + "\n";
    const size_t at = words.find(head);
    if (at == std::string::npos) return "";
    const size_t end = words.find("\n.SH ", at + head.size());
    return words.substr(at + head.size(), end == std::string::npos ? std::string::npos : end - at - head.size());
}

// The options --help prints and the OPTIONS section of the page name the
// same set; groff finds nothing to warn about in the page.
inline void expect_page_matches_help(const std::string& page_path, const std::string& help) {
    const std::string page = man_words(ktr_test::read_text_file(page_path));
    ASSERT_FALSE(page.empty()) << page_path;
    const std::set<std::string> in_help = long_options(help);
    const std::set<std::string> in_page = long_options(man_section(page, "OPTIONS"));
    ASSERT_GE(in_help.size(), 5u) << help;
    for (const std::string& o : in_help)
        EXPECT_TRUE(in_page.count(o)) << page_path << " does not describe " << o << ", which --help prints";
    for (const std::string& o : in_page)
        EXPECT_TRUE(in_help.count(o)) << page_path << " describes " << o << ", which --help does not know";
    const ktr_test::ProcessResult groff = ktr_test::run({"groff", "-man", "-ww", "-z", "-Tutf8", page_path});
    EXPECT_EQ(groff.exit_code, 0) << groff.err;
    EXPECT_EQ(groff.err, "") << page_path;
}

// systemd-analyze verify on a copy of `unit` whose ExecStart runs
// `server_binary` in place of `installed_binary` (verify wants the program
// on this machine), with the manual page of Documentation= found in `manpath`.
// Then the sandbox's exposure as systemd-analyze security rates it, which
// must be "OK" (2.0 or less of 10).
inline void expect_service_verifies(const std::string& unit, const std::string& installed_binary,
                                    const std::string& server_binary, const std::string& manpath) {
    std::string text = ktr_test::read_text_file(unit);
    ASSERT_NE(text.find("ExecStart=" + installed_binary + " "), std::string::npos) << text;
    text = std::regex_replace(text, std::regex("ExecStart=" + installed_binary), "ExecStart=" + server_binary);
    const std::string dir = ktr_test::make_temp_dir("unit");
    const std::string copy = dir + "/kestrune-server.service";
    {
        std::FILE* f = std::fopen(copy.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
    const ktr_test::ProcessResult verify = ktr_test::run({"systemd-analyze", "verify", copy}, {"MANPATH=" + manpath});
    EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
    EXPECT_EQ(verify.out + verify.err, "");
    const ktr_test::ProcessResult security =
        ktr_test::run({"systemd-analyze", "security", "--offline=yes", "--threshold=20", "--no-pager", copy});
    EXPECT_EQ(security.exit_code, 0) << security.out << security.err;
    const size_t overall = security.out.find("Overall exposure level");
    ASSERT_NE(overall, std::string::npos) << security.out << security.err;
    std::printf("%s\n", security.out.substr(overall, security.out.find('\n', overall) - overall).c_str());
    ktr_test::remove_tree(dir);
}

}  // namespace ktr_release
