// Crash reports: when the client dies of SIGSEGV, SIGABRT, SIGBUS or SIGFPE, a
// short report (time, signal, build, backtrace) is appended to a file that was
// opened at start-up in the data directory, and the process still dies by the
// same signal. The handler writes with raw write(2) calls only.
#pragma once

#include <cstddef>
#include <ctime>

// 0 when installed; -1 (reporter off, game unaffected) when the report file
// cannot be opened or a handler cannot be installed. It first sweeps away the
// empty logs of games that were killed before they could remove their own.
int ktr_crash_reporter_init();
// Removes the empty "crash_*.log" files in `dir` that no running game holds
// (each game keeps a lock on its own log until it exits); logs with anything
// in them stay. How many were removed.
int ktr_crash_reporter_sweep(const char* dir);
void ktr_crash_reporter_shutdown();

const char* ktr_crash_signum_name(int signum);
// "YYYY-MM-DDTHH:MM:SSZ" into out; returns 20, or 0 (out emptied) when out is
// null, size <= 20, or the time cannot be broken down.
int ktr_crash_utc_format(time_t seconds, char* out, size_t size);

// The report file of this run, or "" when the reporter is not installed.
const char* ktr_crash_reporter_path();
