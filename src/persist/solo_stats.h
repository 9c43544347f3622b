// The solo leaderboard: the statistics of the solo run in progress, and a
// SQLite database "solo_runs.db" in the data directory with one row per won
// run (all fifteen counters and the final score). The database is opened once
// at start-up; when a run is won it is scored, stored, and the five best runs
// are read back for the survival screen.
//
// Storing is best effort and never costs the player the run on screen: every
// problem (no directory, a file that is not a database, a read-only file, a
// database another process holds locked, a full disk) is one "[solo_stats]"
// line, and the result record is filled from memory whatever happens. Waiting
// on a lock is SQLite's own busy timeout; every write is one transaction. A
// run that could not be stored because the database was busy or the disk full
// is kept (up to 8) and stored with the next run or at shutdown.
#pragma once

#include <cstdint>

#include "sim/run_stats.h"

inline constexpr char KTR_SOLO_STATS_FILE[] = "solo_runs.db";
inline constexpr int KTR_SOLO_STATS_BUSY_MS = 500;  // longest wait for another process's lock
inline constexpr int KTR_SOLO_STATS_PENDING_MAX = 8;

// Opens the database once (creating the data directory and the schema). 0
// when open, or when already tried; -1 when this attempt failed (reported).
int ktr_solo_stats_init();
// Stores runs still waiting, then closes the database; init may run again.
void ktr_solo_stats_shutdown();

// The solo run's statistics record, counted by the game.
ktr_run_stats_t* ktr_solo_stats_current();
// A new run: the record zeroed, started at start_unix.
void ktr_solo_stats_reset_run(int64_t start_unix);
int64_t ktr_solo_stats_run_started_at();

// Called once when a solo run is won: adds the play time since the start,
// scores the run, stores it under display_name ("solo" when null) and fills
// out_result with the run, its score and the leaderboard (best first, equal
// scores the earlier run first), marking this run's row when it made the
// board. -1 only for a null out_result; 0 otherwise, stored or not.
int ktr_solo_stats_finalise_and_persist(const char* display_name, ktr_run_result_t* out_result);
// The same for a run whose counters the game kept itself, play time included
// (the world counts the run's own time, so a watched replay scores as it was
// played): scored, stored once and the leaderboard read back, as above. The
// solo run's record becomes a copy of `run`. -1 only for a null run or result.
int ktr_solo_stats_store_run(const char* display_name, const ktr_run_stats_t* run, ktr_run_result_t* out_result);

// Whether the database is open, and how many won runs wait to be stored.
bool ktr_solo_stats_is_open();
int ktr_solo_stats_pending_count();
