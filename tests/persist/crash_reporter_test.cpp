#include "persist/crash_reporter.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "process.h"

namespace {

TEST(CrashUtcFormat, FormatsAndRefusesSmallBuffers) {
    char buf[32];
    EXPECT_EQ(ktr_crash_utc_format(0, buf, 21), 20);
    EXPECT_STREQ(buf, "1970-01-01T00:00:00Z");
    EXPECT_EQ(ktr_crash_utc_format(1796819110, buf, sizeof buf), 20);  // 2026-12-09 12:25:10 UTC
    EXPECT_STREQ(buf, "2026-12-09T12:25:10Z");
    EXPECT_EQ(ktr_crash_utc_format(951782400, buf, sizeof buf), 20);  // leap day
    EXPECT_STREQ(buf, "2000-02-29T00:00:00Z");
    buf[0] = 'x';
    EXPECT_EQ(ktr_crash_utc_format(0, buf, 20), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(ktr_crash_utc_format(0, nullptr, 64), 0);
    // Before 1970 the year is raised to 1970; the rest is still a valid stamp.
    EXPECT_EQ(ktr_crash_utc_format(-86400, buf, sizeof buf), 20);
    EXPECT_STREQ(buf, "1970-12-31T00:00:00Z");
}

// The stamp is worked out without the C library (the crash handler uses it);
// it must agree with gmtime_r on every day and at odd seconds up to 9999.
TEST(CrashUtcFormat, AgreesWithTheCLibraryFrom1970To9999) {
    const auto expected = [](time_t t) {
        struct tm tm {};
        char want[96];
        if (!gmtime_r(&t, &tm)) return std::string();
        std::snprintf(want, sizeof want, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        return std::string(want);
    };
    char buf[32];
    std::vector<time_t> moments;
    for (time_t day = 0; day < 50000; ++day) moments.push_back(day * 86400 + (day * 7919) % 86400);  // to 2106
    for (time_t t = 0; t < 253402300800; t += 28511017) moments.push_back(t);  // to the end of 9999
    moments.push_back(253402300799);
    for (const time_t t : moments) {
        ASSERT_EQ(ktr_crash_utc_format(t, buf, sizeof buf), 20) << t;
        ASSERT_EQ(std::string(buf), expected(t)) << t;
    }
}

TEST(CrashSignalNames, NamesTheFourHandledSignals) {
    EXPECT_STREQ(ktr_crash_signum_name(SIGSEGV), "SIGSEGV");
    EXPECT_STREQ(ktr_crash_signum_name(SIGABRT), "SIGABRT");
    EXPECT_STREQ(ktr_crash_signum_name(SIGBUS), "SIGBUS");
    EXPECT_STREQ(ktr_crash_signum_name(SIGFPE), "SIGFPE");
    EXPECT_STREQ(ktr_crash_signum_name(SIGINT), "UNKNOWN");
}

// Real faults, made where the sanitizers do not intercept them first.
__attribute__((no_sanitize("undefined", "address"), noinline)) void write_through_null() {
    volatile int* volatile p = nullptr;
    *p = 42;
}

__attribute__((no_sanitize("undefined"), noinline)) int divide_by_zero() {
    volatile int zero = 0;
    volatile int n = 7;
    return n / zero;
}

enum class Fault { Segv, Fpe, SegvAfterShutdown, CleanExit, CleanExitWithALogAlready };

struct Crash {
    int signal = 0;
    int exit_code = -1;  // when the child exited rather than died by a signal
    std::vector<std::string> reports;  // contents of every crash_*.log
    std::vector<std::string> names;
};

// Runs the fault in a child whose data directory is a fresh temporary one.
Crash crash_child(Fault fault) {
    const std::string dir = ktr_test::make_temp_dir("crash");
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("XDG_DATA_HOME", dir.c_str(), 1);
        if (ktr_crash_reporter_init() != 0) _exit(90);
        if (fault == Fault::CleanExitWithALogAlready) {
            // The same name already holds an earlier run's report.
            std::FILE* f = std::fopen(ktr_crash_reporter_path(), "a");
            std::fputs("an earlier report\n", f);
            std::fclose(f);
        }
        if (fault == Fault::CleanExit || fault == Fault::CleanExitWithALogAlready) {
            ktr_crash_reporter_shutdown();
            _exit(0);
        }
        if (fault == Fault::SegvAfterShutdown) ktr_crash_reporter_shutdown();
        if (fault == Fault::Fpe) _exit(divide_by_zero());
        write_through_null();
        _exit(91);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Crash c;
    if (WIFSIGNALED(status)) c.signal = WTERMSIG(status);
    if (WIFEXITED(status)) c.exit_code = WEXITSTATUS(status);
    const std::string logs = dir + "/kestrune";
    if (DIR* d = opendir(logs.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.rfind("crash_", 0) != 0) continue;
            c.names.push_back(name);
            c.reports.push_back(ktr_test::read_text_file(logs + "/" + name));
        }
        closedir(d);
    }
    ktr_test::remove_tree(dir);
    return c;
}

TEST(CrashReporter, SegfaultLeavesAReportAndStillKillsTheProcess) {
    const Crash c = crash_child(Fault::Segv);
    EXPECT_EQ(c.signal, SIGSEGV);
    ASSERT_EQ(c.reports.size(), 1u);
    const std::string& r = c.reports[0];
    EXPECT_EQ(r.rfind("Kestrune crash report\nTime: ", 0), 0u) << r;
    EXPECT_NE(r.find("\nSignal: SIGSEGV (11)\nBuild: "), std::string::npos) << r;
    EXPECT_NE(r.find("\nBacktrace:\n"), std::string::npos) << r;
    // Some frames follow the heading.
    EXPECT_GT(r.size(), r.find("Backtrace:\n") + 20);
    // crash_YYYY-MM-DDTHH-MM-SSZ.log
    ASSERT_EQ(c.names[0].size(), std::string("crash_2026-12-09T12-25-10Z.log").size());
    EXPECT_EQ(c.names[0].find(':'), std::string::npos);
}

TEST(CrashReporter, IntegerDivisionByZeroIsReportedAsSigfpe) {
    const Crash c = crash_child(Fault::Fpe);
    EXPECT_EQ(c.signal, SIGFPE);
    ASSERT_EQ(c.reports.size(), 1u);
    EXPECT_NE(c.reports[0].find("Signal: SIGFPE (8)\n"), std::string::npos) << c.reports[0];
}

TEST(CrashReporter, AfterShutdownAFaultLeavesNoReport) {
    const Crash c = crash_child(Fault::SegvAfterShutdown);
    // Shutdown hands the signal back to whoever held it before: the default
    // action normally, the sanitizer's own handler in a sanitized build
    // (which reports and exits). Either way the fault must end the child.
    EXPECT_TRUE(c.signal == SIGSEGV || (c.exit_code != -1 && c.exit_code != 0 && c.exit_code != 91))
        << "signal " << c.signal << " exit " << c.exit_code;
    EXPECT_TRUE(c.reports.empty()) << "the empty log went at shutdown";
}

// A clean exit removes the log opened in advance when nothing was written,
// and never a log that holds something.
TEST(CrashReporter, ACleanExitLeavesNoEmptyLog) {
    const Crash clean = crash_child(Fault::CleanExit);
    EXPECT_EQ(clean.exit_code, 0);
    EXPECT_TRUE(clean.names.empty());
    const Crash earlier = crash_child(Fault::CleanExitWithALogAlready);
    EXPECT_EQ(earlier.exit_code, 0);
    ASSERT_EQ(earlier.reports.size(), 1u);
    EXPECT_EQ(earlier.reports[0], "an earlier report\n");
}

// A game killed outright leaves its empty log; the next start sweeps it
// away, keeps a log with a report in it, and never touches the log of a game
// still running beside it.
TEST(CrashReporter, TheNextStartSweepsEmptyLogsOfKilledGames) {
    const std::string dir = ktr_test::make_temp_dir("sweep");
    const std::string logs = dir + "/kestrune";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // A game: starts its reporter, says so on the pipe, and waits to be killed.
    auto start_game = [&] {
        const pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            setenv("XDG_DATA_HOME", dir.c_str(), 1);
            if (ktr_crash_reporter_init() != 0) _exit(90);
            char c = 'r';
            (void)!write(ready[1], &c, 1);
            for (;;) pause();
        }
        char c = 0;
        EXPECT_EQ(read(ready[0], &c, 1), 1);
        return pid;
    };
    auto kill_game = [](pid_t pid) {
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
    };
    auto files = [&] {
        std::vector<std::string> names;
        if (DIR* d = opendir(logs.c_str())) {
            while (const dirent* e = readdir(d))
                if (std::string(e->d_name).rfind("crash_", 0) == 0) names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    };
    kill_game(start_game());
    ASSERT_EQ(files().size(), 1u) << "the killed game left its empty log";
    const std::string report = logs + "/crash_1999-01-01T00-00-00Z.log";
    {
        std::FILE* f = std::fopen(report.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("Kestrune crash report\n", f);
        std::fclose(f);
    }
    // The next game's start takes the empty log away and keeps the report.
    const pid_t running = start_game();
    std::vector<std::string> now = files();
    EXPECT_EQ(now.size(), 2u) << "the report and the running game's own log";
    // While that game runs, a sweep leaves its log alone.
    EXPECT_EQ(ktr_crash_reporter_sweep(logs.c_str()), 0);
    EXPECT_EQ(files().size(), 2u);
    kill_game(running);
    EXPECT_EQ(ktr_crash_reporter_sweep(logs.c_str()), 1) << "killed, its empty log is left for the next sweep";
    now = files();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0], "crash_1999-01-01T00-00-00Z.log");
    EXPECT_EQ(ktr_test::read_text_file(report), "Kestrune crash report\n");
    EXPECT_EQ(ktr_crash_reporter_sweep(nullptr), 0);
    close(ready[0]);
    close(ready[1]);
    ktr_test::remove_tree(dir);
}

TEST(CrashReporter, UnwritableDirectoryLeavesTheReporterOff) {
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("XDG_DATA_HOME", "/proc/kestrune-no-such-dir", 1);
        const int rc = ktr_crash_reporter_init();
        _exit(rc == -1 && ktr_crash_reporter_path()[0] == '\0' ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
