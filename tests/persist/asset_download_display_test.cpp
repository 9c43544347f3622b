// The real game, started beside an empty asset directory, downloads its
// assets from a local HTTPS server (the release archive `make package`
// writes) and shows its first screen.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "game.h"
#include "https_server.h"
#include "process.h"
#include "render/palette.h"

namespace {

// Cells of the title's test card (16 x 16 cells of 30 x 16 internal pixels
// from y 7, one per palette entry) that do not show their entry's colour, at
// window scale 2. Entries 248..255 pulse and are left out.
int test_card_mismatches(const ktr_test::Image& img, const ktr_palette_t& palette) {
    if (img.width < 960 || img.height < 540) return 256;
    int bad = 0;
    for (int i = 0; i < 248; ++i) {
        const size_t o = static_cast<size_t>(i) * 3;
        const ktr_test::Rgba want{palette.working[o], palette.working[o + 1], palette.working[o + 2], 255};
        bad += !(img.at(((i % 16) * 30 + 15) * 2, (7 + (i / 16) * 16 + 8) * 2) == want);
    }
    return bad;
}

TEST(AssetDownload, GameBesideAnEmptyAssetDirectoryDownloadsAndShowsTheTitle) {
    ktr_test::HttpsServer server;
    ASSERT_TRUE(server.start());
    const auto packaged = ktr_test::run(
        {"sh", KTR_SOURCE_DIR "/scripts/package-assets.sh", KTR_BUILD_DIR "/assets", server.root()}, {}, 60000);
    ASSERT_EQ(packaged.exit_code, 0) << packaged.err;

    const std::string dir = ktr_test::make_temp_dir("download");
    ASSERT_EQ(ktr_test::run({"cp", KTR_GAME_BINARY, dir + "/kestrune"}).exit_code, 0);
    ASSERT_EQ(mkdir((dir + "/assets").c_str(), 0755), 0);
    const std::vector<std::string> args = {"--windowed=960x540", "--test-card", "--asset-manifest=" + server.url("/manifest.json"),
                                           "--asset-ca=" + server.ca_file()};
    {
        ktr_test::GameSession game(dir + "/kestrune", args);
        ASSERT_TRUE(game.wait_for_window(60000)) << game.stop();
        ktr_palette_t palette{};
        ASSERT_EQ(ktr_palette_load_from_gpl(&palette, (dir + "/assets/palette/master.gpl").c_str()), 0);
        const auto title = game.screenshot_until(
            "downloaded_title", [&](const ktr_test::Image& img) { return test_card_mismatches(img, palette) == 0; });
        EXPECT_EQ(test_card_mismatches(title, palette), 0) << "the title's test card, in the downloaded palette";
        const std::string err = game.stop();
        EXPECT_NE(err.find("[bootstrap] unpacking assets\n[bootstrap] assets ready (v1.1.3)\n"), std::string::npos)
            << err;
    }
    EXPECT_EQ(ktr_test::read_text_file(dir + "/assets/.version"), "1.1.3");
    EXPECT_EQ(server.requests(),
              (std::vector<std::string>{"/manifest.json", "/kestrune-assets-1.1.3.tar.gz"}));

    // The next start finds the tree current and asks the server nothing.
    server.clear_requests();
    {
        ktr_test::GameSession game(dir + "/kestrune", args);
        ASSERT_TRUE(game.wait_for_window()) << game.stop();
        const std::string err = game.stop();
        EXPECT_EQ(err.find("[bootstrap]"), std::string::npos) << err;
    }
    EXPECT_TRUE(server.requests().empty());
    ktr_test::remove_tree(dir);
}

}  // namespace
