// The two Debian packages of `make deb` (made by the fixture's cpack run into
// <build>/packages): lintian finds no error in them, they hold what an
// installation needs with dependencies computed from the binaries, and what
// they unpack runs: the game (/usr/games/kestrune) from a temporary root, with
// no option, finds its assets under ../share/kestrune and shows the title; the
// server and the bot find the zone maps under ../share/kestrune-server; the
// packaged service verifies.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/version.h"
#include "game.h"
#include "process.h"
#include "release_checks.h"
#include "screens.h"
#include "xvfb.h"

namespace {

using ktr_test::GameSession;
using ktr_test::Image;

// dpkg prints the architecture with a trailing newline, which is trimmed so the name can sit
// inside a file name.
std::string architecture() {
    std::string arch = ktr_test::run({"dpkg", "--print-architecture"}).out;
    while (!arch.empty() && arch.back() == '\n') arch.pop_back();
    return arch;
}

// The architecture is asked for once per process and cached in the static; each package's file is
// then <build>/packages/<package>_<KTR_VERSION>_<arch>.deb.
std::string deb_path(const std::string& package) {
    static const std::string arch = architecture();
    return std::string(KTR_BUILD_DIR "/packages/") + package + "_" + KTR_VERSION + "_" + arch + ".deb";
}

// A package unpacked into a fresh temporary root, removed afterwards.
struct Unpacked {
    // Extraction can fail, so ok must be checked before root is used; the destructor removes the
    // tree even when an ASSERT ends the test early.
    explicit Unpacked(const std::string& package) : root(ktr_test::make_temp_dir("deb-" + package)) {
        const ktr_test::ProcessResult r = ktr_test::run({"dpkg-deb", "-x", deb_path(package), root});
        ok = r.exit_code == 0;
        if (!ok) std::fprintf(stderr, "dpkg-deb -x %s: %s\n", package.c_str(), r.err.c_str());
    }
    ~Unpacked() { ktr_test::remove_tree(root); }
    std::string root;
    bool ok = false;
};

// Each instance takes one package name and runs the lintian check on that package's file.
class DebianPackage : public testing::TestWithParam<const char*> {};

TEST_P(DebianPackage, LintianFindsNoError) {
    const std::string deb = deb_path(GetParam());
    // Checking that the file exists first gives a clear message when the package was never built,
    // instead of a lintian error.
    ASSERT_EQ(ktr_test::run({"test", "-f", deb}).exit_code, 0) << deb << " was not made";
    // lintian gets a long time limit; finished is asserted before its exit code is read.
    const ktr_test::ProcessResult r = ktr_test::run({"lintian", "--fail-on", "error", "--display-info", deb}, {}, 600000);
    ASSERT_TRUE(r.finished);
    std::printf("lintian %s:\n%s%s", GetParam(), r.out.c_str(), r.err.c_str());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // Lintian error lines begin with "E: ": this catches them on any line but the first, and the
    // next check catches the first line.
    EXPECT_EQ(r.out.find("\nE: "), std::string::npos);
    EXPECT_NE(r.out.rfind("E: ", 0), 0u);
}

// Test names may not contain '-', so kestrune-server becomes kestrune_server.
INSTANTIATE_TEST_SUITE_P(Both, DebianPackage, testing::Values("kestrune", "kestrune-server"),
                         [](const testing::TestParamInfo<const char*>& p) {
                             std::string name = p.param;
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

// One package's expectations: paths in the listing, library names that must appear in Depends, and
// names that must not.
struct ContentCase {
    const char* package;
    std::vector<const char*> paths;   // must be in `dpkg-deb --contents`
    std::vector<const char*> depends; // libraries the computed Depends names
    std::vector<const char*> absent;  // must not be in Depends
};

TEST(DebianPackages, HoldTheirFilesAndComputedDependencies) {
    const std::vector<ContentCase> cases = {
        {"kestrune",
         {"./usr/games/kestrune", "./usr/share/kestrune/.version", "./usr/share/kestrune/palette/master.gpl",
          "./usr/share/kestrune/ui/title-image-8bit.png", "./usr/share/applications/example.kestrune.Kestrune.desktop",
          "./usr/share/icons/hicolor/16x16/apps/kestrune.png", "./usr/share/icons/hicolor/32x32/apps/kestrune.png",
          "./usr/share/icons/hicolor/48x48/apps/kestrune.png", "./usr/share/icons/hicolor/64x64/apps/kestrune.png",
          "./usr/share/icons/hicolor/128x128/apps/kestrune.png", "./usr/share/icons/hicolor/256x256/apps/kestrune.png",
          "./usr/share/metainfo/example.kestrune.Kestrune.metainfo.xml", "./usr/share/man/man6/kestrune.6.gz",
          "./usr/share/doc/kestrune/copyright", "./usr/share/doc/kestrune/changelog.gz"},
         {"liballegro5.2", "libenet7", "libsodium23", "libcurl4", "libc6"},
         {}},
        {"kestrune-server",
         {"./usr/bin/kestrune-server", "./usr/bin/kestrune-bot", "./usr/share/kestrune-server/.version",
          "./usr/share/kestrune-server/maps/", "./usr/lib/systemd/system/kestrune-server.service",
          "./etc/kestrune/server.toml", "./usr/share/man/man8/kestrune-server.8.gz",
          "./usr/share/man/man6/kestrune-bot.6.gz", "./usr/share/doc/kestrune-server/copyright",
          "./usr/share/doc/kestrune-server/changelog.gz"},
         {"libenet7", "libsodium23", "libcurl4", "libc6"},
         {"allegro", "libopus"}},
    };
    for (const ContentCase& c : cases) {
        const std::string deb = deb_path(c.package);
        const ktr_test::ProcessResult contents = ktr_test::run({"dpkg-deb", "--contents", deb});
        ASSERT_EQ(contents.exit_code, 0) << contents.err;
        for (const char* p : c.paths)
            EXPECT_NE(contents.out.find(std::string(" ") + p + "\n"), std::string::npos) << c.package << " lacks " << p;
        // Everything lands under /usr, or in /etc for the configuration.
        for (size_t at = 0; (at = contents.out.find(" ./", at)) != std::string::npos; ++at) {
            // at + 1 skips the space before "./"; the path runs to the end of its line, and ++at
            // in the loop moves past it so the search goes on.
            const std::string path = contents.out.substr(at + 1, contents.out.find('\n', at) - at - 1);
            // "./" is the archive's root entry, the only one outside /usr and /etc.
            EXPECT_TRUE(path == "./" || path.rfind("./usr/", 0) == 0 || path.rfind("./etc/", 0) == 0) << path;
        }
        const ktr_test::ProcessResult depends = ktr_test::run({"dpkg-deb", "--field", deb, "Depends"});
        std::printf("%s Depends: %s", c.package, depends.out.c_str());
        // These are substring searches in the whole Depends field, so "allegro" in absent rejects
        // any library with that in its name.
        for (const char* d : c.depends) EXPECT_NE(depends.out.find(d), std::string::npos) << c.package << ": " << d;
        for (const char* d : c.absent) EXPECT_EQ(depends.out.find(d), std::string::npos) << c.package << ": " << d;
    }
    // The game's tree is whole; the server's holds the maps only.
    const std::string game = ktr_test::run({"dpkg-deb", "--contents", deb_path("kestrune")}).out;
    const std::string server = ktr_test::run({"dpkg-deb", "--contents", deb_path("kestrune-server")}).out;
    EXPECT_NE(game.find("./usr/share/kestrune/audio/"), std::string::npos);
    EXPECT_EQ(server.find("./usr/share/kestrune-server/audio/"), std::string::npos);
    // The administrator's configuration is a conffile.
    const std::string conffiles = ktr_test::run({"dpkg-deb", "--info", deb_path("kestrune-server"), "conffiles"}).out;
    // The field must list exactly this one file, with nothing else marked as a conffile.
    EXPECT_EQ(conffiles, "/etc/kestrune/server.toml\n");
}

TEST(DebianPackages, TheUnpackedGameShowsTheTitleWithNoOption) {
    Unpacked game("kestrune");
    // Nothing below can run without the unpacked tree.
    ASSERT_TRUE(game.ok);
    // Full screen on a 960 x 540 screen: the picture at twice its size.
    const std::string display = ktr_test::xvfb_display_sized(960, 540);
    ASSERT_FALSE(display.empty());
    // The desktop entry starts the game where the package puts it.
    const std::string entry =
        ktr_test::read_text_file(game.root + "/usr/share/applications/example.kestrune.Kestrune.desktop");
    EXPECT_NE(entry.find("\nExec=/usr/games/kestrune\n"), std::string::npos) << entry;
    // The game starts with no arguments and no extra environment, so it must find its assets from
    // its own location in the unpacked root.
    GameSession session(game.root + "/usr/games/kestrune", {}, {}, display);
    ASSERT_TRUE(session.wait_for_window()) << session.stop();
    // The screenshot is retaken until it looks like the title menu at scale 2, for up to 20000 ms.
    const Image title =
        session.screenshot_until("package_title", [](const Image& i) { return ktr_test::is_title_menu(i, 2); }, 20000);
    const ktr_test::TitleCheck check = ktr_test::check_title(title, 2);
    EXPECT_GT(check.art, 0.97) << "the title picture";
    EXPECT_GT(check.logo, 0.97) << "the logo";
    // Each of the four title buttons must have at least 12 units of ink.
    for (int b = 0; b < 4; ++b) EXPECT_GE(check.button_ink[static_cast<size_t>(b)], 12) << "button " << b;
    EXPECT_TRUE(session.running());
    const std::string err = session.stop();
    // The tree was found, not downloaded.
    EXPECT_EQ(err.find("[bootstrap]"), std::string::npos) << err;
}

TEST(DebianPackages, TheUnpackedServerAndBotFindTheirMapsAndTheServiceVerifies) {
    Unpacked server("kestrune-server");
    ASSERT_TRUE(server.ok);
    // The server's output and error go to files here so the loop below can poll the log.
    const std::string dir = ktr_test::make_temp_dir("deb-run");
    const uint16_t port = ktr_test::free_udp_port();
    const pid_t pid = ktr_test::spawn({server.root + "/usr/bin/kestrune-server", "--port", std::to_string(port),
                                       "--voice-port", "0", "--seed", "3"},
                                      {}, dir + "/server.out", dir + "/server.err");
    ASSERT_GT(pid, 0);
    const std::string listening = "listening on UDP port " + std::to_string(port);
    // The log is polled every 20 ms for up to 10 s until the server reports its port.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ktr_test::read_text_file(dir + "/server.err").find(listening) == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The log is read again after the loop so the checks see its final state whether or not the
    // wait ran out.
    const std::string log = ktr_test::read_text_file(dir + "/server.err");
    EXPECT_NE(log.find(listening), std::string::npos) << log;
    // The asset line must name the unpacked share directory, showing the server found its maps
    // from its own location.
    EXPECT_NE(log.find("assets " + server.root + "/usr/share/kestrune-server\n"), std::string::npos) << log;
    // The bot walks the game's route, which needs the maps it finds itself.
    const ktr_test::ProcessResult bot = ktr_test::run(
        {server.root + "/usr/bin/kestrune-bot", "--port", std::to_string(port), "--move", "route", "--duration", "3"},
        {}, 30000);
    EXPECT_EQ(bot.exit_code, 0) << bot.err;
    // A bot that could not load its maps or reach the server would report it with "cannot" on
    // standard error.
    EXPECT_EQ(bot.err.find("cannot"), std::string::npos) << bot.err;
    // The server must stop cleanly on SIGTERM: its status must show a normal exit with code 0
    // within 10 s.
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_TRUE(ktr_test::wait_for(pid, 10000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ktr_test::read_text_file(dir + "/server.err");
    ktr_test::remove_tree(dir);

    // The service as packaged: /usr/bin/kestrune-server with /etc/kestrune/server.toml.
    const std::string unit = server.root + "/usr/lib/systemd/system/kestrune-server.service";
    // The packaged unit must start the server with the installed configuration path.
    EXPECT_NE(ktr_test::read_text_file(unit).find(" --config /etc/kestrune/server.toml\n"), std::string::npos);
    EXPECT_EQ(ktr_test::run({"test", "-f", server.root + "/etc/kestrune/server.toml"}).exit_code, 0);
    // The installed binary path in ExecStart is swapped for the unpacked one, and the unpacked man
    // directory supplies the Documentation= page.
    ktr_release::expect_service_verifies(unit, "/usr/bin/kestrune-server", server.root + "/usr/bin/kestrune-server",
                                         server.root + "/usr/share/man");
}

}  // namespace
