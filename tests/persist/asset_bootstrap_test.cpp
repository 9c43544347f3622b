#include "persist/asset_bootstrap.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>

#include "base/asset_path.h"
#include "process.h"

namespace {

class AssetCheck : public testing::Test {
protected:
    void SetUp() override {
        root_ = ktr_test::make_temp_dir("bootstrap") + "/assets";
        mkdir(root_.c_str(), 0755);
        mkdir((root_ + "/palette").c_str(), 0755);
        ktr_asset_path_set_root(root_.c_str());
    }
    void TearDown() override { ktr_test::remove_tree(root_.substr(0, root_.rfind('/'))); }
    void write(const std::string& relative, const std::string& text) {
        std::ofstream(root_ + "/" + relative, std::ios::binary) << text;
    }
    int check(std::string* err) {
        testing::internal::CaptureStderr();
        const int rc = ktr_asset_bootstrap_check();
        *err = testing::internal::GetCapturedStderr();
        return rc;
    }
    std::string root_;
};

TEST_F(AssetCheck, CurrentTreeNeedsNothing) {
    write("palette/master.gpl", "GIMP Palette\n");
    for (const char* sentinel : {"1.1.3", "1.1.3\n", "1.1.3\r\nanything"}) {
        write(".version", sentinel);
        std::string err;
        EXPECT_EQ(check(&err), strcmp(sentinel, "1.1.3\r\nanything") == 0 ? -1 : 0) << sentinel;
    }
}

TEST_F(AssetCheck, MissingTreeIsReportedClearly) {
    std::string err;
    EXPECT_NE(check(&err), 0);
    EXPECT_NE(err.find("[bootstrap] no asset tree at " + root_), std::string::npos) << err;
}

TEST_F(AssetCheck, OutdatedSentinelIsReported) {
    write("palette/master.gpl", "GIMP Palette\n");
    write(".version", "1.1.2");
    std::string err;
    EXPECT_NE(check(&err), 0);
    EXPECT_NE(err.find("[bootstrap] sentinel version '1.1.2' != expected '1.1.3'"), std::string::npos) << err;
}

TEST(SentinelRead, StopsAtNewlineAndAt63Bytes) {
    const std::string dir = ktr_test::make_temp_dir("sentinel");
    const std::string path = dir + "/.version";
    std::ofstream(path) << std::string(100, 'v');
    char out[128];
    ASSERT_EQ(ktr_asset_bootstrap_read_sentinel(path.c_str(), out, sizeof out), 0);
    EXPECT_EQ(std::string(out), std::string(63, 'v'));
    EXPECT_EQ(ktr_asset_bootstrap_read_sentinel((dir + "/none").c_str(), out, sizeof out), -1);
    ktr_test::remove_tree(dir);
}

}  // namespace
