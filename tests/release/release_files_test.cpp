// The files an installation adds around the programs, as the build makes
// them: manual pages that describe every option --help prints, a desktop
// entry and AppStream metadata that the validators accept and that agree
// with each other and with the version, icons at every size the entry
// names, and a systemd service that systemd-analyze verifies.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "base/version.h"
#include "image.h"
#include "process.h"
#include "release_checks.h"

namespace {

const std::string kData = KTR_SOURCE_DIR "/data";
const std::string kBuiltData = KTR_BUILD_DIR "/data";
const std::string kAppId = "example.kestrune.Kestrune";

struct PageCase {
    const char* page;
    const char* binary;
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.page; }

class ManualPage : public testing::TestWithParam<PageCase> {};

TEST_P(ManualPage, DescribesEveryOptionOfHelp) {
    const PageCase& c = GetParam();
    const ktr_test::ProcessResult help = ktr_test::run({c.binary, "--help"});
    ASSERT_TRUE(help.finished);
    EXPECT_EQ(help.exit_code, 0) << help.err;
    // The game prints its usage on standard error, the server and the bot on
    // standard output.
    ktr_release::expect_page_matches_help(kBuiltData + "/man/" + c.page, help.out + help.err);
    const std::string page = ktr_test::read_text_file(kBuiltData + "/man/" + c.page);
    EXPECT_NE(page.find(std::string("\"Kestrune ") + KTR_VERSION + "\""), std::string::npos) << "the version in .TH";
}

INSTANTIATE_TEST_SUITE_P(Programs, ManualPage,
                         testing::Values(PageCase{"kestrune.6", KTR_GAME_BINARY},
                                         PageCase{"kestrune-server.8", KTR_SERVER_BINARY},
                                         PageCase{"kestrune-bot.6", KTR_BOT_BINARY}),
                         [](const testing::TestParamInfo<PageCase>& p) {
                             std::string name = p.param.page;
                             for (char& ch : name)
                                 if (ch == '-' || ch == '.') ch = '_';
                             return name;
                         });

// The value of "Key=" in the main group of a desktop entry.
std::string desktop_value(const std::string& entry, const std::string& key) {
    std::smatch m;
    const std::string main_group = entry.substr(0, entry.find("\n[Desktop Action"));
    if (!std::regex_search(main_group, m, std::regex("\n" + key + "=([^\n]*)"))) return "";
    return m[1];
}

TEST(DesktopEntry, ValidatesAndNamesTheGameAndItsIcons) {
    const std::string path = kBuiltData + "/" + kAppId + ".desktop";
    const ktr_test::ProcessResult r = ktr_test::run({"desktop-file-validate", path});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "");
    const std::string entry = ktr_test::read_text_file(path);
    // The installed game by its full path: <prefix>/bin/kestrune, or
    // /usr/games/kestrune in a Debian package.
    const std::string exec = desktop_value(entry, "Exec");
    EXPECT_TRUE(exec.rfind("/", 0) == 0 && exec.size() > 9 && exec.substr(exec.size() - 9) == "/kestrune") << exec;
    const std::string icon = desktop_value(entry, "Icon");
    ASSERT_FALSE(icon.empty());
    // Every size is drawn, square and at its size, with see-through corners.
    for (int size : {16, 32, 48, 64, 128, 256}) {
        const std::string n = std::to_string(size);
        const ktr_test::Image img = ktr_test::load_png(kBuiltData + "/icons/hicolor/" + n + "x" + n + "/apps/" + icon + ".png");
        ASSERT_EQ(img.width, size) << n;
        ASSERT_EQ(img.height, size) << n;
        EXPECT_EQ(img.at(0, 0).a, 0) << n;
        EXPECT_EQ(img.at(size - 1, size - 1).a, 0) << n;
        EXPECT_EQ(img.at(size / 2, size / 2).a, 255) << n;
    }
}

TEST(AppStream, ValidatesAndAgreesWithTheDesktopEntryAndTheVersion) {
    const std::string path = kData + "/" + kAppId + ".metainfo.xml";
    const ktr_test::ProcessResult r = ktr_test::run({"appstreamcli", "validate", "--no-net", "--explain", path});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::printf("%s", r.out.c_str());
    const std::string xml = ktr_test::read_text_file(path);
    EXPECT_NE(xml.find("<id>" + kAppId + "</id>"), std::string::npos);
    EXPECT_NE(xml.find("<launchable type=\"desktop-id\">" + kAppId + ".desktop</launchable>"), std::string::npos);
    // The newest release is this version, as in the packages' changelog.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(xml, m, std::regex("<release version=\"([^\"]+)\"")));
    EXPECT_EQ(m[1], KTR_VERSION);
    const std::string changelog = ktr_test::read_text_file(kData + "/debian/changelog");
    EXPECT_EQ(changelog.rfind(std::string("kestrune (") + KTR_VERSION + ") ", 0), 0u) << changelog.substr(0, 60);
    // Every screenshot is one of the committed pictures, at its stated size.
    const std::regex shot("<image type=\"source\" width=\"(\\d+)\" height=\"(\\d+)\">https://[^<]*/([^/<]+\\.png)</image>");
    int shots = 0;
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), shot); it != std::sregex_iterator(); ++it, ++shots) {
        const std::string file = kData + "/screenshots/" + (*it)[3].str();
        const ktr_test::Image img = ktr_test::load_png(file);
        EXPECT_EQ(img.width, std::stoi((*it)[1])) << file;
        EXPECT_EQ(img.height, std::stoi((*it)[2])) << file;
    }
    EXPECT_GE(shots, 3);
}

TEST(ServiceUnit, VerifiesAndKeepsItsSandboxTight) {
    const std::string unit = kBuiltData + "/kestrune-server.service";
    const std::string text = ktr_test::read_text_file(unit);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex("ExecStart=(\\S+) --config (\\S+)\n"))) << text;
    // The Documentation= page, where man finds it.
    const std::string man = ktr_test::make_temp_dir("manpath");
    ASSERT_EQ(ktr_test::run({"mkdir", "-p", man + "/man8"}).exit_code, 0);
    ASSERT_EQ(ktr_test::run({"cp", kBuiltData + "/man/kestrune-server.8.gz", man + "/man8/"}).exit_code, 0);
    ktr_release::expect_service_verifies(unit, m[1], KTR_SERVER_BINARY, man);
    ktr_test::remove_tree(man);
}

// The container image installs this version's package, and the fleet runs
// that image, as the changelog's version moves on.
TEST(Deploy, ImageAndFleetNameThisVersion) {
    const std::string containerfile = ktr_test::read_text_file(KTR_SOURCE_DIR "/deploy/Containerfile");
    EXPECT_NE(containerfile.find(std::string("ARG KESTRUNE_VERSION=") + KTR_VERSION + "\n"), std::string::npos);
    const std::string fleet = ktr_test::read_text_file(KTR_SOURCE_DIR "/deploy/fleet.yaml");
    EXPECT_NE(fleet.find(std::string("image: registry.example/kestrune-server:") + KTR_VERSION + "\n"), std::string::npos);
    // The fleet's health period leaves room for two of the server's calls.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(fleet, m, std::regex("periodSeconds: (\\d+)")));
    const int period = std::stoi(m[1]);
    ASSERT_TRUE(std::regex_search(fleet, m, std::regex("name: KTR_AGONES_HEALTH_SECONDS\\s+value: \"(\\d+)\"")));
    EXPECT_LE(2 * std::stoi(m[1]), period);
}

}  // namespace
