/*
 * Tests the asset archive handling: a predicate that judges entry names, a check that reads a
 * whole archive without writing anything, and an unpacker that writes into a destination directory
 * and reports progress through a callback. Each file test builds a fresh temporary tree, with the
 * archive and the unpack directory under game and a secret file under outside, and removes the
 * tree afterwards. A hostile archive must be refused by both the check and the unpacker with the
 * same single stderr line, and nothing outside the unpack directory may change. A damaged, foreign
 * or missing archive must fail with one line that carries the bootstrap tag.
 */
#include "persist/asset_archive.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "process.h"
#include "test_archives.h"

namespace {

using ktr_test::ArchiveEntry;

struct NameCase {
    const char* name;
    bool safe;
};

class ArchiveNames : public testing::TestWithParam<NameCase> {};

TEST_P(ArchiveNames, JudgedAsDocumented) {
    EXPECT_EQ(ktr_asset_archive_name_safe(GetParam().name), GetParam().safe) << GetParam().name;
}

// Accepted names start with the assets component, optionally after repeated ./, and may hold a
// tab, empty components, or components such as ..x and .... Refused are absolute paths, any ..
// component, a newline or 0x1F, assetsx or another root, the empty string and a null pointer.
INSTANTIATE_TEST_SUITE_P(Table, ArchiveNames,
                         testing::Values(NameCase{"assets", true}, NameCase{"assets/", true},
                                         NameCase{"assets/palette/master.gpl", true},
                                         NameCase{"./assets/maps/a.kmap", true}, NameCase{"././assets/x", true},
                                         NameCase{"assets/a\tb", true}, NameCase{"assets/..x/...", true},
                                         NameCase{"assets//x", true}, NameCase{"/etc/passwd", false},
                                         NameCase{"/assets/x", false}, NameCase{"assets/../etc/passwd", false},
                                         NameCase{"assets/x/..", false}, NameCase{"./../assets/x", false},
                                         NameCase{"assets/a\nb", false}, NameCase{"assets/\x1f", false},
                                         NameCase{"assetsx/y", false}, NameCase{"other/assets/x", false},
                                         NameCase{"kestrune", false}, NameCase{"", false},
                                         NameCase{nullptr, false}));

// <base>/game/dest is where archives are unpacked; <base>/outside holds what
// a hostile archive reaches for.
class ArchiveFiles : public testing::Test {
protected:
    void SetUp() override {
        base_ = ktr_test::make_temp_dir("archive");
        mkdir((base_ + "/game").c_str(), 0755);
        mkdir((base_ + "/outside").c_str(), 0755);
        std::ofstream(base_ + "/outside/secret.txt") << "secret";
        dest_ = base_ + "/game/dest";
        mkdir(dest_.c_str(), 0700);
        // The archive sits beside dest inside game, so it lies outside the unpack directory and is
        // part of what outside_dest() watches.
        archive_ = base_ + "/game/a.tar.gz";
    }
    void TearDown() override { ktr_test::remove_tree(base_); }
    void write_archive(const std::string& bytes) { std::ofstream(archive_, std::ios::binary) << bytes; }
    // Everything under base except the unpack directory.
    ktr_test::TreeSnapshot outside_dest() {
        ktr_test::TreeSnapshot all = ktr_test::snapshot(base_);
        // rfind at position 0 is a prefix test, so every path starting with game/dest is dropped
        // and writes inside the unpack directory never count as changes.
        std::erase_if(all, [](const auto& kv) { return kv.first.rfind("game/dest", 0) == 0; });
        return all;
    }
    std::string base_, dest_, archive_;
};

// The progress callback below is a capture-less lambda, so it records the last count it was given
// here.
long s_last_written = 0;

TEST_F(ArchiveFiles, UnpacksAGoodTreeWithPlainModes) {
    std::vector<ArchiveEntry> entries = ktr_test::good_tree_entries();
    // Extra entries with unusual modes; the last directory is given mode 0 and still holds a file.
    entries.push_back({"assets/private.txt", ArchiveEntry::kFile, "p", "", 0600});
    entries.push_back({"assets/tool.sh", ArchiveEntry::kFile, "#!", "", 0700});
    entries.push_back({"assets/setuid", ArchiveEntry::kFile, "s", "", 04755});
    entries.push_back({"assets/closed/", ArchiveEntry::kDir, "", "", 0});
    entries.push_back({"assets/closed/x", ArchiveEntry::kFile, "x", "", 0});
    write_archive(ktr_test::make_archive(entries));
    // Sets the umask to 022 for the check and unpack, then restores the caller's mask afterwards.
    const mode_t old_mask = umask(022);
    ASSERT_EQ(ktr_asset_archive_check(archive_.c_str()), 0);
    s_last_written = 0;
    ASSERT_EQ(ktr_asset_archive_unpack(archive_.c_str(), dest_.c_str(), [](long n) { s_last_written = n; }), 0);
    umask(old_mask);
    // The last progress report must equal the number of entries in the archive.
    EXPECT_EQ(s_last_written, static_cast<long>(entries.size()));
    EXPECT_EQ(ktr_test::file_bytes(dest_ + "/assets/palette/master.gpl"), "GIMP Palette\nName: new\n");
    EXPECT_EQ(ktr_test::file_bytes(dest_ + "/assets/maps/prison.kmap"), std::string("KMAP\0\x01\x02", 7));
    const auto mode_of = [&](const char* rel) {
        struct stat st{};
        stat((dest_ + "/" + rel).c_str(), &st);
        // Keeps the permission and set-id bits and drops the file type.
        return st.st_mode & 07777;
    };
    // Files with owner execute must come out 0755 and all others 0644, with set-id bits removed;
    // the directory given mode 0 must come out 0755.
    EXPECT_EQ(mode_of("assets/private.txt"), 0644u);
    EXPECT_EQ(mode_of("assets/tool.sh"), 0755u);
    EXPECT_EQ(mode_of("assets/setuid"), 0755u);  // no set-id bits
    EXPECT_EQ(mode_of("assets/closed"), 0755u);  // the tree can always be read and removed
    EXPECT_EQ(mode_of("assets/closed/x"), 0644u);
}

class HostileArchives : public ArchiveFiles, public testing::WithParamInterface<size_t> {};

TEST_P(HostileArchives, RefusedByTheCheckAndByTheUnpacker) {
    // Hostile cases are built against base/outside, so their targets point into the watched tree.
    const ktr_test::HostileCase c = ktr_test::hostile_cases(base_ + "/outside")[GetParam()];
    SCOPED_TRACE(c.label);
    write_archive(ktr_test::make_archive(c.entries, c.repeat));
    // Taken before either call, so any write outside dest shows up in the comparison.
    const ktr_test::TreeSnapshot before = outside_dest();

    testing::internal::CaptureStderr();
    EXPECT_EQ(ktr_asset_archive_check(archive_.c_str()), -1);
    // The refusal must be exactly the case's own line followed by a newline.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line + "\n");
    EXPECT_TRUE(ktr_test::snapshot(dest_).empty()) << "the check writes nothing";

    // The unpacker judges every entry again before it writes it. (Counting
    // to the limit would write 200,000 files first; the check above is what
    // keeps that archive from being unpacked.)
    if (c.repeat > 1) return;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ktr_asset_archive_unpack(archive_.c_str(), dest_.c_str(), nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line + "\n");
    // Comparing snapshots catches new, removed or changed files anywhere outside dest.
    EXPECT_EQ(outside_dest(), before);
    EXPECT_EQ(ktr_test::file_bytes(base_ + "/outside/secret.txt"), "secret");
}

// hostile_cases("") is called here only for the number of cases and for their labels, which become
// the test names.
INSTANTIATE_TEST_SUITE_P(Table, HostileArchives, testing::Range<size_t>(0, ktr_test::hostile_cases("").size()),
                         [](const testing::TestParamInfo<size_t>& p) {
                             return ktr_test::hostile_cases("")[p.param].label;
                         });

TEST_F(ArchiveFiles, ExactlyTheLimitOfEntriesPasses) {
    // One file entry repeated exactly KTR_ASSET_ARCHIVE_MAX_ENTRIES times; the limit itself must
    // still pass the check.
    write_archive(ktr_test::make_archive({{"assets/f", ArchiveEntry::kFile}}, KTR_ASSET_ARCHIVE_MAX_ENTRIES));
    EXPECT_EQ(ktr_asset_archive_check(archive_.c_str()), 0);
}

TEST_F(ArchiveFiles, DamagedOrForeignArchivesAreReadErrors) {
    // Random bytes do not compress, so half the archive ends inside them.
    std::vector<ArchiveEntry> entries = ktr_test::good_tree_entries();
    std::string noise(64 * 1024, '\0');
    randombytes_buf(noise.data(), noise.size());
    entries.push_back({"assets/noise.bin", ArchiveEntry::kFile, noise});
    const std::string good = ktr_test::make_archive(entries);
    const struct {
        const char* label;
        std::string bytes;
    } cases[] = {
        {"truncated", good.substr(0, good.size() / 2)},
        {"not gzip", std::string(4096, 'x')},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        write_archive(c.bytes);
        testing::internal::CaptureStderr();
        EXPECT_EQ(ktr_asset_archive_check(archive_.c_str()), -1);
        const std::string err = testing::internal::GetCapturedStderr();
        // Each failure must be a single line that begins with the bootstrap tag.
        EXPECT_EQ(err.rfind("[bootstrap] ", 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    testing::internal::CaptureStderr();
    // A path that does not exist must produce the cannot-read message.
    EXPECT_EQ(ktr_asset_archive_check((base_ + "/none.tar.gz").c_str()), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[bootstrap] cannot read archive"), std::string::npos);
}

}  // namespace
