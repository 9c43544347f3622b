/*
 * Tests the command-line parser and its window-scale helper. Every case goes through parse(),
 * which adds the program name and captures whatever the parser writes to its error stream. It
 * returns the return code, exit status, parsed options and captured text together. Accepted input
 * is checked field by field against tables. Refused input is checked for rc -1, exit status 2 and
 * the exact message. --help exits with status 0 and prints the same usage text an unknown option
 * gets.
 */
#include "app/cmdline.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// One parse result: exit_code is only looked at when rc is -1, and cmd only when rc is 0.
struct Parsed {
    int rc;
    int exit_code;
    ktr_cmdline_t cmd;
    std::string err;
};

// The vector is taken by value, so adding "kestrune" as argv[0] leaves the caller's list alone;
// that name is also the one the usage line is checked for.
Parsed parse(std::vector<const char*> args) {
    args.insert(args.begin(), "kestrune");
    // Value-initialisation zeroes rc, exit_code and every option field before the parser runs.
    Parsed p{};
    char* buf = nullptr;
    size_t len = 0;
    FILE* err = open_memstream(&buf, &len);
    p.rc = ktr_cmdline_parse(static_cast<int>(args.size()), args.data(), &p.cmd, &p.exit_code, err);
    // An open_memstream buffer and length are only guaranteed current after a flush or close, so
    // the stream is closed before buf is read.
    std::fclose(err);
    p.err.assign(buf, len);
    free(buf);
    return p;
}

// With no options the defaults are the shader renderer, full screen, a 0x0 size meaning none was
// given, the default host and port 7777, and nothing is printed.
TEST(CommandLine, NoArgumentsMeansFullScreenShaderDefaultServer) {
    const Parsed p = parse({});
    ASSERT_EQ(p.rc, 0);
    EXPECT_FALSE(p.cmd.software_renderer);
    EXPECT_FALSE(p.cmd.windowed);
    EXPECT_EQ(p.cmd.window_w, 0);
    EXPECT_EQ(p.cmd.window_h, 0);
    EXPECT_FALSE(p.cmd.multiplayer);
    EXPECT_STREQ(p.cmd.host, KTR_DEFAULT_HOST);
    EXPECT_EQ(p.cmd.port, 7777);
    EXPECT_TRUE(p.err.empty());
}

struct OptionCase {
    std::vector<const char*> args;
    bool software;
    bool windowed;
    int w, h;
    const char* host;
    int port;
};

// gtest calls this to name a failing parameter, so the failure shows the arguments as typed rather
// than the raw bytes of the struct.
void PrintTo(const OptionCase& c, std::ostream* os) {
    for (const char* a : c.args) *os << a << " ";
}

class AcceptedOptions : public testing::TestWithParam<OptionCase> {};

TEST_P(AcceptedOptions, ParseAsDocumented) {
    const OptionCase& c = GetParam();
    const Parsed p = parse(c.args);
    ASSERT_EQ(p.rc, 0) << p.err;
    EXPECT_EQ(p.cmd.software_renderer, c.software);
    EXPECT_EQ(p.cmd.windowed, c.windowed);
    EXPECT_EQ(p.cmd.window_w, c.w);
    EXPECT_EQ(p.cmd.window_h, c.h);
    EXPECT_STREQ(p.cmd.host, c.host);
    EXPECT_EQ(p.cmd.port, c.port);
}

// When an option repeats, the later one wins. Whichever of --port and a host's :port comes last
// sets the port: "--port=9000 --host=a:8000" gives 8000, and the reverse order gives 9000. A
// second colon and what follows it are ignored. A port of 0, a negative port or a non-numeric port
// leaves 7777. 65535 is the highest accepted port, and a width of 100000 is accepted.
INSTANTIATE_TEST_SUITE_P(
    Table, AcceptedOptions,
    testing::Values(
        OptionCase{{"--renderer=software"}, true, false, 0, 0, KTR_DEFAULT_HOST, 7777},
        OptionCase{{"--renderer=software", "--renderer=shader"}, false, false, 0, 0, KTR_DEFAULT_HOST, 7777},
        OptionCase{{"--windowed"}, false, true, 0, 0, KTR_DEFAULT_HOST, 7777},
        OptionCase{{"--windowed=960x540"}, false, true, 960, 540, KTR_DEFAULT_HOST, 7777},
        OptionCase{{"--windowed=100000x1"}, false, true, 100000, 1, KTR_DEFAULT_HOST, 7777},
        // A colon with nothing after it gives port 0, which becomes the default.
        OptionCase{{"--host=example:"}, false, false, 0, 0, "example", 7777},
        OptionCase{{"--port=9000", "--host=example"}, false, false, 0, 0, "example", 9000},
        OptionCase{{"--host=example", "--port=9000"}, false, false, 0, 0, "example", 9000},
        OptionCase{{"--port=9000", "--host=a:8000"}, false, false, 0, 0, "a", 8000},
        OptionCase{{"--host=a:8000", "--port=9000"}, false, false, 0, 0, "a", 9000},
        OptionCase{{"--host=a:8000:9"}, false, false, 0, 0, "a", 8000},
        OptionCase{{"--host=a:abc"}, false, false, 0, 0, "a", 7777},
        OptionCase{{"--port=0"}, false, false, 0, 0, KTR_DEFAULT_HOST, 7777},
        OptionCase{{"--port=-5"}, false, false, 0, 0, KTR_DEFAULT_HOST, 7777},
        OptionCase{{"--port=x"}, false, false, 0, 0, KTR_DEFAULT_HOST, 7777},
        OptionCase{{"--port=65535"}, false, false, 0, 0, KTR_DEFAULT_HOST, 65535}));

TEST(CommandLine, MultiplayerFlag) {
    const Parsed p = parse({"--multiplayer"});
    ASSERT_EQ(p.rc, 0);
    EXPECT_TRUE(p.cmd.multiplayer);
}

// The host is cut to its first 255 characters, and a port after a 300-character host is still
// read.
TEST(CommandLine, LongHostIsCutTo255Characters) {
    const std::string host(300, 'h');
    const std::string arg = "--host=" + host;
    const Parsed p = parse({arg.c_str()});
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(std::string(p.cmd.host), host.substr(0, 255));
    const std::string with_port = arg + ":1234";
    const Parsed q = parse({with_port.c_str()});
    EXPECT_EQ(std::string(q.cmd.host), host.substr(0, 255));
    EXPECT_EQ(q.cmd.port, 1234);
}

class MalformedWindowSize : public testing::TestWithParam<const char*> {};

// The value is echoed between quotes exactly as given, so the empty value prints as ''.
TEST_P(MalformedWindowSize, ExitsWithStatus2AndNamesTheValue) {
    const std::string arg = std::string("--windowed=") + GetParam();
    const Parsed p = parse({arg.c_str()});
    EXPECT_EQ(p.rc, -1);
    EXPECT_EQ(p.exit_code, 2);
    EXPECT_EQ(p.err, std::string("[main] invalid --windowed= value '") + GetParam() + "' (expected WxH)\n");
}

// Refused sizes are a zero or negative side, a missing x, a missing number on either side, and a
// width too large for an int.
INSTANTIATE_TEST_SUITE_P(Table, MalformedWindowSize,
                         testing::Values("0x540", "960x0", "-960x540", "960", "abc", "", "x540", "960x",
                                         "99999999999x540"));

TEST(CommandLine, HelpAndUnknownOptionPrintTheSameUsage) {
    const Parsed help = parse({"--help"});
    EXPECT_EQ(help.rc, -1);
    EXPECT_EQ(help.exit_code, 0);
    const Parsed bogus = parse({"--bogus"});
    EXPECT_EQ(bogus.rc, -1);
    EXPECT_EQ(bogus.exit_code, 2);
    EXPECT_EQ(help.err, bogus.err);
    // rfind with position 0 is a starts-with test: it returns 0 only when the text begins with the
    // usage line.
    EXPECT_EQ(help.err.rfind("Usage: kestrune [--renderer=shader|software] [--windowed[=WxH]]\n", 0), 0u);
    EXPECT_NE(help.err.find("the internal 480x270 resolution that fits the desktop."), std::string::npos);
    EXPECT_NE(help.err.find("(default 127.0.0.1:7777)."), std::string::npos);
    EXPECT_NE(help.err.find("         [--asset-manifest=URL] [--asset-ca=FILE]\n"), std::string::npos);
    EXPECT_NE(help.err.find("  --asset-manifest=URL Where missing or outdated assets are downloaded from\n"
                            "                       (default $KTR_ASSET_MANIFEST_URL, else https://"),
              std::string::npos);
    EXPECT_NE(help.err.find("  --asset-ca=FILE      CA certificates that verify the asset server\n"
                            "                       (default $KTR_ASSET_CA_FILE, else the system's).\n"),
              std::string::npos);
    EXPECT_NE(help.err.find("  --record=FILE        Record the first solo run"), std::string::npos);
    EXPECT_NE(help.err.find("  --replay=FILE        Play a recorded run back without a window"), std::string::npos);
    EXPECT_NE(help.err.find("  --watch[=N]          With --replay: watch the recorded run in the window,\n"
                            "                       N times as fast (1..64, default 1)"),
              std::string::npos);
    EXPECT_NE(help.err.find("  --test-card          Open on the palette test card"), std::string::npos);
    EXPECT_NE(help.err.find("  --startup-time       Quit after the first frame is shown"), std::string::npos);
    EXPECT_NE(help.err.find("  --profile=NAME       Play multiplayer as this player profile"), std::string::npos);
    EXPECT_NE(help.err.find("  --help               Print this text and exit.\n"), std::string::npos);
    // The usage text is exactly 29 lines, so adding or removing an option line means changing this
    // count.
    EXPECT_EQ(std::count(help.err.begin(), help.err.end(), '\n'), 29);
}

// --watch plays a recording in the window, at 1 to 64 steps per step; it
// means nothing without --replay.
TEST(CommandLine, WatchTakesASpeedAndNeedsAReplay) {
    struct Case {
        std::vector<const char*> args;
        int rc;
        int speed;
        const char* error;  // the line printed, when refused
    } cases[] = {
        {{"--replay=r", "--watch"}, 0, 1, nullptr},
        {{"--watch=8", "--replay=r"}, 0, 8, nullptr},
        {{"--replay=r", "--watch=64"}, 0, 64, nullptr},
        {{"--replay=r", "--watch=0"}, -1, 0, "[main] invalid --watch= value '0' (expected 1..64)\n"},
        {{"--replay=r", "--watch=65"}, -1, 0, "[main] invalid --watch= value '65' (expected 1..64)\n"},
        {{"--replay=r", "--watch=2x"}, -1, 0, "[main] invalid --watch= value '2x' (expected 1..64)\n"},
        {{"--replay=r", "--watch="}, -1, 0, "[main] invalid --watch= value '' (expected 1..64)\n"},
        {{"--watch"}, -1, 0, "[main] --watch needs --replay=FILE\n"},
    };
    // SCOPED_TRACE labels each failure with the case's last argument, which for the lone --watch
    // case is --watch itself. The second case shows that --watch may come before --replay.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.rc, c.rc);
        if (c.rc == 0) {
            EXPECT_TRUE(p.cmd.watch);
            EXPECT_EQ(p.cmd.watch_speed, c.speed);
            EXPECT_STREQ(p.cmd.replay_path, "r");
        } else {
            EXPECT_EQ(p.exit_code, 2);
            EXPECT_EQ(p.err, c.error);
        }
    }
    // --replay alone leaves watch false.
    EXPECT_FALSE(parse({"--replay=r"}).cmd.watch) << "without --watch the replay plays without a window";
}

// profile_name stays null unless --profile is given, and an empty name is refused with status 2.
TEST(CommandLine, ProfileNamesTheMultiplayerPlayer) {
    EXPECT_EQ(parse({"--multiplayer"}).cmd.profile_name, nullptr);
    const Parsed p = parse({"--multiplayer", "--profile=Ann"});
    ASSERT_EQ(p.rc, 0);
    EXPECT_STREQ(p.cmd.profile_name, "Ann");
    const Parsed empty = parse({"--profile="});
    EXPECT_EQ(empty.rc, -1);
    EXPECT_EQ(empty.exit_code, 2);
}

TEST(CommandLine, RecordAndReplayTakeAFile) {
    const Parsed p = parse({"--record=run.ktrreplay"});
    ASSERT_EQ(p.rc, 0);
    EXPECT_STREQ(p.cmd.record_path, "run.ktrreplay");
    // --record does not set replay_path. An empty file name for --record is refused like an empty
    // --profile.
    EXPECT_EQ(p.cmd.replay_path, nullptr);
    const Parsed q = parse({"--replay=/tmp/x"});
    ASSERT_EQ(q.rc, 0);
    EXPECT_STREQ(q.cmd.replay_path, "/tmp/x");
    const Parsed empty = parse({"--record="});
    EXPECT_EQ(empty.rc, -1);
    EXPECT_EQ(empty.exit_code, 2);
}

// The later --asset-manifest wins, and the scheme check also accepts upper-case HTTPS. Both fields
// are null when the options are absent.
TEST(CommandLine, AssetSourceOptionsPointIntoArgv) {
    const Parsed none = parse({});
    EXPECT_EQ(none.cmd.asset_manifest_url, nullptr);
    EXPECT_EQ(none.cmd.asset_ca_file, nullptr);
    const Parsed p = parse({"--asset-manifest=https://mirror.example/k/manifest.json", "--asset-ca=/etc/k/ca.pem",
                            "--asset-manifest=HTTPS://127.0.0.1:8443/manifest.json"});
    ASSERT_EQ(p.rc, 0) << p.err;
    EXPECT_STREQ(p.cmd.asset_manifest_url, "HTTPS://127.0.0.1:8443/manifest.json");
    EXPECT_STREQ(p.cmd.asset_ca_file, "/etc/k/ca.pem");
}

TEST(CommandLine, AssetSourceOptionsRefuseWhatCannotWork) {
    const std::string too_long = "--asset-manifest=https://" + std::string(4096, 'h');
    const struct {
        std::string arg;
        const char* line;
    } cases[] = {
        {"--asset-manifest=http://mirror.example/manifest.json",
         "[main] invalid --asset-manifest= value 'http://mirror.example/manifest.json' (expected an https:// URL)\n"},
        {"--asset-manifest=", "[main] invalid --asset-manifest= value '' (expected an https:// URL)\n"},
        {"--asset-manifest=https://", "[main] invalid --asset-manifest= value 'https://' (expected an https:// URL)\n"},
        {"--asset-manifest=mirror.example/manifest.json",
         "[main] invalid --asset-manifest= value 'mirror.example/manifest.json' (expected an https:// URL)\n"},
        {too_long, nullptr},
        {"--asset-ca=", "[main] invalid --asset-ca= value '' (expected a file name)\n"},
    };
    for (const auto& c : cases) {
        const Parsed p = parse({c.arg.c_str()});
        EXPECT_EQ(p.rc, -1) << c.arg;
        EXPECT_EQ(p.exit_code, 2) << c.arg;
        if (c.line) EXPECT_EQ(p.err, c.line);
        else EXPECT_EQ(p.err.rfind("[main] invalid --asset-manifest= value", 0), 0u) << p.err;
    }
}

// test_card and startup_time each turn on independently and can be combined with --windowed.
TEST(CommandLine, TestCardStartupTimeAndWhetherTheRendererWasChosen) {
    const Parsed plain = parse({});
    EXPECT_FALSE(plain.cmd.test_card);
    EXPECT_FALSE(plain.cmd.startup_time);
    EXPECT_FALSE(plain.cmd.renderer_given);
    const Parsed card = parse({"--test-card", "--windowed"});
    ASSERT_EQ(card.rc, 0);
    EXPECT_TRUE(card.cmd.test_card);
    EXPECT_TRUE(card.cmd.windowed);
    EXPECT_FALSE(card.cmd.startup_time);
    const Parsed timed = parse({"--windowed", "--startup-time"});
    ASSERT_EQ(timed.rc, 0);
    EXPECT_TRUE(timed.cmd.startup_time);
    // A renderer named on the command line wins over the settings file, even the default one.
    for (const char* arg : {"--renderer=shader", "--renderer=software"}) {
        const Parsed p = parse({arg});
        EXPECT_TRUE(p.cmd.renderer_given) << arg;
    }
}

// --help stops parsing where it stands, so the later unknown --bogus does not turn the exit status
// into 2.
TEST(CommandLine, HelpStopsParsingEvenAfterOtherOptions) {
    const Parsed p = parse({"--windowed", "--help", "--bogus"});
    EXPECT_EQ(p.rc, -1);
    EXPECT_EQ(p.exit_code, 0);
}

// Ports above 65535 are refused, not replaced by the default, whether given by --port or after the
// host's colon. This includes a number far beyond 32 bits. By contrast, 0 and negative ports fall
// back to 7777.
TEST(CommandLine, PortAboveSixteenBitsIsRefused) {
    for (const char* arg : {"--port=65536", "--host=a:70000", "--port=99999999999999"}) {
        const Parsed p = parse({arg});
        EXPECT_EQ(p.rc, -1) << arg;
        EXPECT_EQ(p.exit_code, 2) << arg;
        EXPECT_NE(p.err.find("[main] invalid port"), std::string::npos) << arg;
    }
}

// The expected scales fit the largest whole multiple of 480x270 that fits within 90% of the
// desktop, never below 1. For 1920x1080, 90% is 1728x972, and 1728/480 = 3.6, so the scale is 3.
// For 3840x2160, 3456/480 = 7.2, so it is 7. A 0x0 desktop still gives 1.
TEST(CommandLine, WindowScaleFitsNinetyPercentOfTheDesktop) {
    struct Case {
        int w, h, scale;
    };
    for (const Case& c : {Case{1920, 1080, 3}, Case{1366, 768, 2}, Case{800, 600, 1}, Case{2560, 1440, 4},
                          Case{3840, 2160, 7}, Case{320, 200, 1}, Case{0, 0, 1}}) {
        EXPECT_EQ(ktr_cmdline_window_scale(c.w, c.h), c.scale) << c.w << "x" << c.h;
    }
}

}  // namespace
