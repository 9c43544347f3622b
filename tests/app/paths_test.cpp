/*
 * Checks how the game turns the environment and the file system into paths: the data directory
 * from XDG_DATA_HOME and HOME, asset paths under a settable root, whether an asset tree is
 * complete, and which tree a program uses given its executable's directory. EnvVar changes one
 * variable for a test's scope and puts it back afterwards. The AssetPath fixture points the root
 * at a fresh temporary directory before each test and removes it afterwards. Table cases run
 * through parameterised suites, each row labelled so a failure names its case.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/asset_path.h"
#include "base/data_dir.h"
#include "process.h"

namespace {

// Sets or unsets an environment variable for one test.
class EnvVar {
public:
    // The old value is captured before any change so the destructor can restore it; a null value
    // unsets the variable rather than setting it empty.
    EnvVar(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        // Copied into a std::string because the pointer from getenv may be overwritten by the
        // setenv that follows.
        if (had_) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    // A variable that did not exist before is removed again, not left set to an empty string.
    ~EnvVar() {
        if (had_) setenv(name_, old_.c_str(), 1);
        else unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive this object; every caller here passes a
    // string literal.
    const char* name_;
    bool had_;
    std::string old_;
};

// A null field means the variable is unset; an empty string means it is set but empty, and the
// rows show the two are not always treated alike.
struct DataDirCase {
    const char* xdg;
    const char* home;
    const char* settings;
    const char* crashlog;
};

class DataDirectory : public testing::TestWithParam<DataDirCase> {};

TEST_P(DataDirectory, FollowsTheEnvironment) {
    const DataDirCase& c = GetParam();
    EnvVar xdg("XDG_DATA_HOME", c.xdg);
    EnvVar home("HOME", c.home);
    EXPECT_STREQ(ktr_platform_settings_path(), c.settings);
    EXPECT_STREQ(ktr_platform_crashlog_dir(), c.crashlog);
}

// An empty XDG_DATA_HOME falls back to HOME exactly as an unset one does, and with HOME unset too
// the base is /tmp.
INSTANTIATE_TEST_SUITE_P(
    Table, DataDirectory,
    testing::Values(
        DataDirCase{"/x/data", "/home/u", "/x/data/kestrune/settings.toml", "/x/data/kestrune"},
        DataDirCase{"", "/home/u", "/home/u/.local/share/kestrune/settings.toml", "/home/u/.local/share/kestrune"},
        DataDirCase{nullptr, "/home/u", "/home/u/.local/share/kestrune/settings.toml",
                    "/home/u/.local/share/kestrune"},
        DataDirCase{nullptr, nullptr, "/tmp/.local/share/kestrune/settings.toml", "/tmp/.local/share/kestrune"},
        // An empty HOME is used as it is.
        DataDirCase{nullptr, "", "/.local/share/kestrune/settings.toml", "/.local/share/kestrune"}));

// 401 characters of directory plus "/kestrune/settings.toml" come to 424, and the result keeps
// only the first 255 of them.
TEST(DataDirectory, OverlongResultIsCutAt255Characters) {
    const std::string xdg = "/" + std::string(400, 'd');
    EnvVar v("XDG_DATA_HOME", xdg.c_str());
    const std::string path = ktr_platform_settings_path();
    EXPECT_EQ(path.size(), 255u);
    EXPECT_EQ(path, (xdg + "/kestrune/settings.toml").substr(0, 255));
}

// Neither a nor b exists yet, so a pass shows the call creates every missing level, not just the
// last one.
TEST(DataDirectory, EnsureCreatesTheWholeChain) {
    const std::string tmp = ktr_test::make_temp_dir("datadir");
    const std::string xdg = tmp + "/a/b";
    EnvVar v("XDG_DATA_HOME", xdg.c_str());
    ASSERT_EQ(ktr_platform_ensure_data_dir(), 0);
    struct stat st {};
    ASSERT_EQ(stat((xdg + "/kestrune").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Masking with 0777 keeps only the permission bits, dropping the directory type bits.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(ktr_platform_ensure_data_dir(), 0);  // already there
    ktr_test::remove_tree(tmp);
}

class AssetPath : public testing::Test {
protected:
    void SetUp() override {
        root_ = ktr_test::make_temp_dir("assets");
        ASSERT_EQ(ktr_asset_path_set_root(root_.c_str()), 0);
    }
    void TearDown() override { ktr_test::remove_tree(root_); }
    void touch(const std::string& relative) {
        const std::string path = root_ + "/" + relative;
        // Only the immediate parent is created, so touch handles one level of subdirectory; for a
        // name at the root the mkdir hits an existing directory and its result is ignored.
        mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
        std::ofstream(path) << "x";
    }
    std::string root_;
};

TEST_F(AssetPath, EmptyOrNullNamesTheRoot) {
    EXPECT_EQ(std::string(ktr_asset_path("")), root_);
    EXPECT_EQ(std::string(ktr_asset_path(nullptr)), root_);
    EXPECT_EQ(std::string(ktr_asset_path_root()), root_);
}

TEST_F(AssetPath, LeadingAssetsComponentIsOptional) {
    const std::string a = ktr_asset_path("assets/maps/prison.kmap");
    const std::string b = ktr_asset_path("maps/prison.kmap");
    EXPECT_EQ(a, b);
    EXPECT_EQ(b, root_ + "/maps/prison.kmap");
}

// The returned pointer is one shared buffer, so each call overwrites the text an earlier caller
// still points at.
TEST_F(AssetPath, SuccessiveCallsShareOneBuffer) {
    const char* first = ktr_asset_path("a.png");
    const char* second = ktr_asset_path("b.png");
    EXPECT_EQ(first, second);
    EXPECT_EQ(std::string(first), root_ + "/b.png");
}

// A relative part of KTR_ASSET_PATH_MAX characters cannot fit once the root is prefixed, so the
// call returns an empty string and reports on stderr.
TEST_F(AssetPath, OverlongPathGivesEmptyStringAndAMessage) {
    const std::string relative(KTR_ASSET_PATH_MAX, 'x');
    testing::internal::CaptureStderr();
    EXPECT_STREQ(ktr_asset_path(relative.c_str()), "");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("[asset_path] path too long for relative: xxx", 0), 0u);
}

// The palette file alone is not enough, and deleting the sentinel makes the tree absent again.
TEST_F(AssetPath, TreeIsPresentOnlyWithPaletteAndSentinel) {
    EXPECT_FALSE(ktr_asset_path_assets_present());
    touch("palette/master.gpl");
    EXPECT_FALSE(ktr_asset_path_assets_present());
    touch(".version");
    EXPECT_TRUE(ktr_asset_path_assets_present());
    unlink((root_ + "/.version").c_str());
    EXPECT_FALSE(ktr_asset_path_assets_present());
}

// Where a program finds its tree: a build tree beside the executable, an
// installed one in ../share/<name>, the one beside it winning when both are
// there, and the one beside named when neither is finished (its sentinel is
// missing), so the game downloads into it.
struct LocateCase {
    const char* label;
    std::vector<const char*> sentinels;  // finished trees, relative to the temporary prefix
    const char* exe_dir;                 // relative to the prefix
    const char* want;                    // relative to the prefix
};

// Makes gtest print a case by its label instead of dumping its bytes.
void PrintTo(const LocateCase& c, std::ostream* os) { *os << c.label; }

class AssetTreeLocation : public testing::TestWithParam<LocateCase> {};

TEST_P(AssetTreeLocation, FindsTheFinishedTree) {
    const LocateCase& c = GetParam();
    const std::string prefix = ktr_test::make_temp_dir("locate");
    for (const char* tree : c.sentinels) {
        ASSERT_EQ(ktr_test::run({"mkdir", "-p", prefix + "/" + tree}).exit_code, 0);
        std::ofstream(prefix + "/" + tree + "/.version") << "1";
    }
    // A tree without its sentinel does not count; the program's own directory is there.
    ASSERT_EQ(ktr_test::run({"mkdir", "-p", prefix + "/unfinished/share/kestrune", prefix + "/" + c.exe_dir}).exit_code, 0);
    // The locate call takes no size argument, so the output buffer is KTR_ASSET_PATH_MAX long.
    char out[KTR_ASSET_PATH_MAX];
    ASSERT_EQ(ktr_asset_path_locate((prefix + "/" + c.exe_dir).c_str(), "kestrune", out), 0) << c.label;
    EXPECT_EQ(std::string(out), prefix + "/" + c.want) << c.label;
    ktr_test::remove_tree(prefix);
}

// The dot-directory row shows the result is not normalised ("./.." stays), while trailing slashes
// are; "another program's share" shows a share directory whose name only begins with "kestrune" is
// not taken.
INSTANTIATE_TEST_SUITE_P(
    Table, AssetTreeLocation,
    testing::Values(LocateCase{"build tree", {"build/assets"}, "build", "build/assets"},
                    LocateCase{"installed", {"usr/share/kestrune"}, "usr/bin", "usr/share/kestrune"},
                    LocateCase{"trailing slashes", {"usr/share/kestrune"}, "usr/bin//", "usr/share/kestrune"},
                    LocateCase{"beside wins", {"usr/bin/assets", "usr/share/kestrune"}, "usr/bin", "usr/bin/assets"},
                    LocateCase{"another program's share", {"usr/share/kestrune-server"}, "usr/bin", "usr/bin/assets"},
                    LocateCase{"unfinished", {}, "unfinished/bin", "unfinished/bin/assets"},
                    LocateCase{"dot directory", {"usr/share/kestrune"}, "usr/bin/.", "usr/bin/./../share/kestrune"}),
    [](const testing::TestParamInfo<LocateCase>& p) {
        // Parameter names may hold only letters, digits and underscores, so spaces and apostrophes
        // in labels become underscores.
        std::string name = p.param.label;
        for (char& ch : name)
            if (ch == ' ' || ch == '\'') ch = '_';
        return name;
    });

TEST(AssetTreeLocation, RefusesWhatDoesNotFit) {
    char small[8];
    EXPECT_EQ(ktr_asset_path_locate("/usr/bin", "kestrune", small), -1);
    char out[KTR_ASSET_PATH_MAX];
    const std::string deep = "/" + std::string(KTR_ASSET_PATH_MAX, 'd');
    // The executable directory alone is longer than KTR_ASSET_PATH_MAX, so there is no room for
    // any result and the call returns -1, as it does for a null directory.
    EXPECT_EQ(ktr_asset_path_locate(deep.c_str(), "kestrune", out), -1);
    EXPECT_EQ(ktr_asset_path_locate(nullptr, "kestrune", out), -1);
}

TEST(AssetTreeLocation, ExecutableDirectoryHoldsThisTestProgram) {
    char dir[KTR_ASSET_PATH_MAX];
    ASSERT_EQ(ktr_asset_path_executable_dir(dir), 0);
    EXPECT_EQ(std::string(dir), KTR_BUILD_DIR "/tests");
}

}  // namespace
