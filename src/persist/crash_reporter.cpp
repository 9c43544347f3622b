#include "persist/crash_reporter.h"

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/data_dir.h"

#ifndef KTR_BUILD_REVISION
#define KTR_BUILD_REVISION "unknown"
#endif

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr int kMaxFrames = 32;

volatile int g_crash_fd = -1;
struct sigaction s_previous[kSignalCount];
char s_report_path[512];

// Async-signal-safe helpers: no allocation, no stdio, no locks.
void write_all(int fd, const char* data, size_t len) {
    while (len > 0) {
        const ssize_t n = write(fd, data, len);
        if (n <= 0) return;
        data += n;
        len -= static_cast<size_t>(n);
    }
}

void write_str(int fd, const char* s) { write_all(fd, s, std::strlen(s)); }

void write_decimal(int fd, int value) {
    char buf[16];
    int pos = sizeof buf;
    unsigned v = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        buf[--pos] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && pos > 1);
    if (value < 0) buf[--pos] = '-';
    write_all(fd, buf + pos, sizeof buf - static_cast<size_t>(pos));
}

void put2(char* out, int v) {
    out[0] = static_cast<char>('0' + v / 10);
    out[1] = static_cast<char>('0' + v % 10);
}

void reraise_default(int signum) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signum, &dfl, nullptr);
    raise(signum);
}

void crash_handler(int signum, siginfo_t*, void*) {
    const int fd = g_crash_fd;
    if (fd < 0) {
        reraise_default(signum);
        return;
    }
    write_str(fd, "Kestrune crash report\n");
    struct timespec ts {};
    char stamp[24];
    if (clock_gettime(CLOCK_REALTIME, &ts) == 0 && ktr_crash_utc_format(ts.tv_sec, stamp, sizeof stamp) == 20) {
        write_str(fd, "Time: ");
        write_str(fd, stamp);
        write_str(fd, "\n");
    }
    write_str(fd, "Signal: ");
    write_str(fd, ktr_crash_signum_name(signum));
    write_str(fd, " (");
    write_decimal(fd, signum);
    write_str(fd, ")\n");
    write_str(fd, "Build: " KTR_BUILD_REVISION "\n");
    write_str(fd, "Backtrace:\n");
    void* frames[kMaxFrames];
    const int n = backtrace(frames, kMaxFrames);
    backtrace_symbols_fd(frames, n, fd);
    reraise_default(signum);
}

}  // namespace

const char* ktr_crash_signum_name(int signum) {
    switch (signum) {
        case SIGSEGV: return "SIGSEGV";
        case SIGABRT: return "SIGABRT";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        default: return "UNKNOWN";
    }
}

int ktr_crash_utc_format(time_t seconds, char* out, size_t size) {
    if (!out) return 0;
    if (size <= 20) {
        if (size > 0) out[0] = '\0';
        return 0;
    }
    // The crash handler calls this, so the date comes from arithmetic alone
    // (gmtime_r may take locks): days since 1970 to a civil date in the
    // proleptic Gregorian calendar, eras of 400 years from 0000-03-01.
    const int64_t secs = static_cast<int64_t>(seconds);
    int64_t days = secs / 86400;
    int64_t in_day = secs % 86400;
    if (in_day < 0) {
        in_day += 86400;
        --days;
    }
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;                                  // 0..146096
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0..399
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);             // 0..365
    const int64_t mp = (5 * doy + 2) / 153;                                  // 0..11, from March
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    if (year < 1970) year = 1970;
    if (year > 9999) year = 9999;  // four digits, always
    out[0] = static_cast<char>('0' + year / 1000);
    out[1] = static_cast<char>('0' + year / 100 % 10);
    out[2] = static_cast<char>('0' + year / 10 % 10);
    out[3] = static_cast<char>('0' + year % 10);
    out[4] = '-';
    put2(out + 5, month);
    out[7] = '-';
    put2(out + 8, day);
    out[10] = 'T';
    put2(out + 11, static_cast<int>(in_day / 3600));
    out[13] = ':';
    put2(out + 14, static_cast<int>(in_day / 60 % 60));
    out[16] = ':';
    put2(out + 17, static_cast<int>(in_day % 60));
    out[19] = 'Z';
    out[20] = '\0';
    return 20;
}

int ktr_crash_reporter_sweep(const char* dir) {
    DIR* d = dir ? opendir(dir) : nullptr;
    if (!d) return 0;
    int removed = 0;
    while (const dirent* e = readdir(d)) {
        const size_t len = std::strlen(e->d_name);
        if (std::strncmp(e->d_name, "crash_", 6) != 0 || len < 10 || std::strcmp(e->d_name + len - 4, ".log") != 0)
            continue;
        char path[768];
        if (std::snprintf(path, sizeof path, "%s/%s", dir, e->d_name) >= static_cast<int>(sizeof path)) continue;
        // Only an empty plain file of ours, which no running game holds: a
        // game keeps its own log locked from start to exit, and a killed one
        // let go of the lock when it died.
        const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {}, named {};
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            lstat(path, &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino && named.st_size == 0 &&
            unlink(path) == 0)
            ++removed;
        close(fd);
    }
    closedir(d);
    return removed;
}

int ktr_crash_reporter_init() {
    if (g_crash_fd >= 0) return 0;
    // The data directory may not exist yet on a first start; without it no
    // crash of that run could ever be reported.
    ktr_platform_ensure_data_dir();
    const char* dir = ktr_platform_crashlog_dir();
    // Empty logs that games killed outright (SIGKILL, a power cut) left behind.
    ktr_crash_reporter_sweep(dir);
    char stamp[24];
    if (ktr_crash_utc_format(time(nullptr), stamp, sizeof stamp) == 20) {
        for (char* p = stamp; *p; ++p)
            if (*p == ':') *p = '-';
        std::snprintf(s_report_path, sizeof s_report_path, "%s/crash_%s.log", dir, stamp);
    } else {
        std::snprintf(s_report_path, sizeof s_report_path, "%s/crash_%d.log", dir, static_cast<int>(getpid()));
    }
    const int fd = open(s_report_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        s_report_path[0] = '\0';
        return -1;
    }
    // Held until exit: the sign that this log belongs to a running game.
    (void)flock(fd, LOCK_EX | LOCK_NB);
    g_crash_fd = fd;
    struct sigaction sa {};
    sa.sa_sigaction = crash_handler;
    sa.sa_flags = SA_RESETHAND | SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < kSignalCount; ++i) {
        if (sigaction(kSignals[i], &sa, &s_previous[i]) != 0) {
            for (int j = 0; j < i; ++j) sigaction(kSignals[j], &s_previous[j], nullptr);
            close(fd);
            g_crash_fd = -1;
            s_report_path[0] = '\0';
            return -1;
        }
    }
    // backtrace() loads libgcc lazily on first use; do it now, outside any handler.
    void* warm[1];
    backtrace(warm, 1);
    return 0;
}

void ktr_crash_reporter_shutdown() {
    if (g_crash_fd < 0) return;
    for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &s_previous[i], nullptr);
    // A clean exit with nothing reported leaves no empty log behind; a log
    // that holds anything (this run's or an earlier one's) stays.
    struct stat open_file {}, named_file {};
    if (fstat(g_crash_fd, &open_file) == 0 && open_file.st_size == 0 && s_report_path[0] != '\0' &&
        lstat(s_report_path, &named_file) == 0 && named_file.st_dev == open_file.st_dev &&
        named_file.st_ino == open_file.st_ino && named_file.st_size == 0)
        unlink(s_report_path);
    close(g_crash_fd);
    g_crash_fd = -1;
    s_report_path[0] = '\0';
}

const char* ktr_crash_reporter_path() { return s_report_path; }
