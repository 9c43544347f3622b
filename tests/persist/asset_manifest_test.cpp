/*
 * Checks ktr_asset_manifest_parse against a table of JSON bodies, and each case ends one of two
 * ways. Either the parse returns 0 with nothing on stderr, or it returns -1 and writes exactly two
 * stderr lines: a case-specific one, then the generic failure line. Two further tests check the
 * stored fields. They cover the cut of a long version to 31 characters and that the body is read
 * only up to the length given, not to a terminator.
 */
#include "persist/asset_manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// 64 hex characters mixing lower- and upper-case letters, so every passing case also shows that
// both cases of hex digit are accepted.
const std::string kDigest = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";

struct ManifestCase {
    // Becomes the generated test name through the lambda at the end of INSTANTIATE_TEST_SUITE_P,
    // so it must stay a valid gtest name fragment.
    const char* label;
    std::string body;
    const char* line;  // the specific line before "manifest parse failed"; null when it parses
};

std::string manifest(const std::string& version, const std::string& digest, const std::string& url) {
    return "{\"version\": \"" + version + "\", \"assets_sha256\": \"" + digest + "\", \"assets_url\": \"" + url + "\"}";
}

class ManifestParse : public testing::TestWithParam<ManifestCase> {};

// Stderr is captured around the parse call alone, so the expected text must match byte for byte,
// newline after each line included.
TEST_P(ManifestParse, AcceptsOrNamesTheFault) {
    const ManifestCase& c = GetParam();
    ktr_asset_manifest_t m;
    testing::internal::CaptureStderr();
    const int rc = ktr_asset_manifest_parse(c.body.data(), c.body.size(), &m);
    const std::string err = testing::internal::GetCapturedStderr();
    if (!c.line) {
        // On an unexpected failure the captured stderr is printed to show which check refused the
        // body.
        EXPECT_EQ(rc, 0) << err;
        EXPECT_EQ(err, "");
        return;
    }
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, std::string(c.line) + "\n[bootstrap] manifest parse failed\n");
}

// One message covers a required member that is absent or not a string, and a top level that is not
// an object.
const char* const kMissing = "[bootstrap] manifest missing required fields (version, assets_sha256, assets_url)";

INSTANTIATE_TEST_SUITE_P(
    Table, ManifestParse,
    testing::Values(
        ManifestCase{"Good", manifest("1.1.3", kDigest, "https://h/a.tar.gz"), nullptr},
        ManifestCase{"OtherMembersIgnored",
                     "{\"size\": 5, \"assets_url\": \"a.tar.gz\", \"version\": \"1.1.3\", \"assets_sha256\": \"" +
                         kDigest + "\", \"notes\": [1, 2]}",
                     nullptr},
        ManifestCase{"NotJson", "version=1.1.3", "[bootstrap] manifest JSON parse error"},
        ManifestCase{"Empty", "", "[bootstrap] manifest JSON parse error"},
        ManifestCase{"NoUrl", "{\"version\": \"1.1.3\", \"assets_sha256\": \"" + kDigest + "\"}", kMissing},
        ManifestCase{"NoVersion", "{\"assets_url\": \"a\", \"assets_sha256\": \"" + kDigest + "\"}", kMissing},
        ManifestCase{"DigestNotAString", "{\"version\": \"1.1.3\", \"assets_sha256\": 5, \"assets_url\": \"a\"}",
                     kMissing},
        ManifestCase{"NotAnObject", "[\"1.1.3\"]", kMissing},
        ManifestCase{"Digest63", manifest("1.1.3", kDigest.substr(1), "a"),
                     "[bootstrap] manifest assets_sha256 wrong length 63 (expected 64)"},
        ManifestCase{"Digest65", manifest("1.1.3", kDigest + "0", "a"),
                     "[bootstrap] manifest assets_sha256 wrong length 65 (expected 64)"},
        ManifestCase{"DigestNonHex", manifest("1.1.3", "g" + kDigest.substr(1), "a"),
                     "[bootstrap] manifest assets_sha256 contains non-hex character"},
        // A NUL inside the JSON text ends the digest early.
        ManifestCase{"DigestWithNul", manifest("1.1.3", kDigest.substr(0, 10) + "\\u0000" + kDigest.substr(16), "a"),
                     "[bootstrap] manifest assets_sha256 wrong length 10 (expected 64)"},
        // Cutting a URL would fetch another file; it is refused instead.
        ManifestCase{"UrlTooLong", manifest("1.1.3", kDigest, std::string(512, 'u')),
                     "[bootstrap] manifest assets_url length 512 (expected 1 to 511)"},
        ManifestCase{"UrlEmpty", manifest("1.1.3", kDigest, ""),
                     "[bootstrap] manifest assets_url length 0 (expected 1 to 511)"}),
    [](const testing::TestParamInfo<ManifestCase>& p) { return std::string(p.param.label); });

// 511 is the longest URL kept (UrlTooLong refuses 512), while a 40-character version is cut to its
// first 31 characters instead of being refused.
TEST(ManifestFields, KeepsTheTextsAndCutsTheVersionAt31) {
    ktr_asset_manifest_t m;
    const std::string url(511, 'u');
    std::string body = manifest("1.1.3", kDigest, url);
    ASSERT_EQ(ktr_asset_manifest_parse(body.data(), body.size(), &m), 0);
    EXPECT_STREQ(m.version, "1.1.3");
    EXPECT_EQ(std::string(m.assets_sha256), kDigest);
    EXPECT_EQ(std::string(m.assets_url), url);

    body = manifest(std::string(40, '9'), kDigest, "a");
    ASSERT_EQ(ktr_asset_manifest_parse(body.data(), body.size(), &m), 0);
    EXPECT_EQ(std::string(m.version), std::string(31, '9'));
}

TEST(ManifestFields, BodyIsReadByLengthNotTerminator) {
    // Bytes after the given size are not part of the body.
    const std::string body = manifest("1.1.3", kDigest, "a") + "garbage";
    ktr_asset_manifest_t m;
    // size minus 7 drops exactly the appended "garbage", so a reader that went on to a terminator
    // would see trailing junk and fail.
    EXPECT_EQ(ktr_asset_manifest_parse(body.data(), body.size() - 7, &m), 0);
}

}  // namespace
