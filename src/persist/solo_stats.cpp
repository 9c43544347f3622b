// The solo leaderboard: see solo_stats.h.
#include "persist/solo_stats.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "base/data_dir.h"

namespace {

// The table and its descending index on final_score are created only when absent, so applying the
// schema at every open and again before a store is harmless. The column order after id must match
// the order in which insert_run binds.
constexpr char kSchemaSql[] =
    "CREATE TABLE IF NOT EXISTS solo_run(  id                          INTEGER PRIMARY KEY AUTOINCREMENT,  "
    "display_name                TEXT    NOT NULL,  completed_at_unix           INTEGER NOT NULL,  "
    "total_play_time_sec         INTEGER NOT NULL,  shots_fired                 INTEGER NOT NULL,  "
    "shots_hit                   INTEGER NOT NULL,  melee_kills                 INTEGER NOT NULL,  "
    "zombies_killed              INTEGER NOT NULL,  damage_taken                INTEGER NOT NULL,  "
    "food_eaten                  INTEGER NOT NULL,  items_picked_up             INTEGER NOT NULL,  "
    "items_dropped               INTEGER NOT NULL,  conversations               INTEGER NOT NULL,  "
    "quests_unlocked             INTEGER NOT NULL,  npcs_killed                 INTEGER NOT NULL,  "
    "players_killed              INTEGER NOT NULL,  damage_taken_from_players   INTEGER NOT NULL,  "
    "damage_dealt_to_players     INTEGER NOT NULL,  final_score                 INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_solo_run_score ON solo_run(final_score DESC);";

// There are eighteen placeholders: name, completion time, play time, fourteen counters and the
// score. For the counts to meet, k_run_stats_fields needs fifteen entries with the play time last,
// because insert_run's loop skips the last one.
constexpr char kInsertSql[] =
    "INSERT INTO solo_run(  display_name, completed_at_unix, total_play_time_sec,  shots_fired, shots_hit, "
    "melee_kills, zombies_killed,  damage_taken, food_eaten, items_picked_up, items_dropped,  conversations, "
    "quests_unlocked, npcs_killed, players_killed,  damage_taken_from_players, damage_dealt_to_players, "
    "final_score) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?);";

// Equal scores: the earlier completion first, and within one second the
// earlier insert.
constexpr char kBoardSql[] =
    "SELECT id, display_name, final_score, total_play_time_sec FROM solo_run "
    "ORDER BY final_score DESC, completed_at_unix ASC, id ASC LIMIT ?;";

// These deleters let db_ptr and stmt_ptr close or finalize their handle on reset and on
// destruction.
struct db_closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct stmt_finalizer {
    void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};
using db_ptr = std::unique_ptr<sqlite3, db_closer>;
using stmt_ptr = std::unique_ptr<sqlite3_stmt, stmt_finalizer>;

// A won run waiting to be stored.
struct pending_run_t {
    ktr_run_stats_t stats;
    int32_t score;
    // This is the time of the win, not of the store, so a run that waited keeps its place among
    // equal scores.
    int64_t completed_at;
    std::string name;
};

// A null s_db means persistence is off. s_tried keeps init from running again until shutdown
// clears it.
db_ptr s_db;
bool s_tried = false;
bool s_schema_ready = false;  // false while another process kept us from applying it
// When read-only, runs are still scored and the board is still read, but nothing is queued.
bool s_read_only = false;
ktr_run_stats_t s_run{};
int64_t s_started_at = 0;
// Only the first s_pending_count entries are valid, oldest first.
std::array<pending_run_t, KTR_SOLO_STATS_PENDING_MAX> s_pending;
int s_pending_count = 0;

int64_t now_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

const char* errmsg() { return s_db ? sqlite3_errmsg(s_db.get()) : "(null)"; }

// Errors that pass: another process holds the database, or the disk is full
// (or the file may not grow).
bool transient(int rc) {
    // Init turns on extended result codes, so the low byte gives the primary code. For example,
    // SQLITE_BUSY_SNAPSHOT (517) masks to 5, which is SQLITE_BUSY.
    const int primary = rc & 0xFF;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_FULL || primary == SQLITE_IOERR;
}

stmt_ptr prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(s_db.get(), sql, -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return nullptr;
    }
    return stmt_ptr(st);
}

// Applies the schema. SQLITE_OK, or the error code with its text in why.
int apply_schema(std::string* why) {
    char* err = nullptr;
    const int rc = sqlite3_exec(s_db.get(), kSchemaSql, nullptr, nullptr, &err);
    // s_schema_ready is set only on success, so insert_pending retries the schema before a later
    // store.
    if (rc == SQLITE_OK) s_schema_ready = true;
    else *why = err ? err : "(null)";
    sqlite3_free(err);
    // The extended code is returned so the caller can pass it to transient().
    return rc == SQLITE_OK ? rc : sqlite3_extended_errcode(s_db.get());
}

int insert_run(sqlite3_stmt* st, const pending_run_t& run) {
    // The statement is reset and its bindings cleared so that it can be rebound for each waiting
    // run in turn.
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    int i = 1;
    sqlite3_bind_text(st, i++, run.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, i++, run.completed_at);
    sqlite3_bind_int64(st, i++, run.stats.total_play_time_sec);
    for (size_t f = 0; f + 1 < k_run_stats_fields.size(); ++f)  // every counter but the play time
        sqlite3_bind_int64(st, i++, run.stats.*k_run_stats_fields[f].member);
    sqlite3_bind_int64(st, i++, run.score);
    return sqlite3_step(st) == SQLITE_DONE ? SQLITE_OK : sqlite3_extended_errcode(s_db.get());
}

// Inserts every waiting run in one transaction. SQLITE_OK with the row id of
// the last one, or the error code with its text.
int insert_pending(int64_t* last_id, std::string* why) {
    if (!s_schema_ready) {
        const int rc = apply_schema(why);
        if (rc != SQLITE_OK) return rc;
    }
    // IMMEDIATE takes the write lock at once, so a held database fails here, after the busy
    // timeout, rather than partway through the inserts. The runs are committed all together or not
    // at all.
    int rc = sqlite3_exec(s_db.get(), "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        stmt_ptr st = prepare(kInsertSql);
        rc = st ? SQLITE_OK : sqlite3_extended_errcode(s_db.get());
        // The loop stops at the first failed insert.
        for (int i = 0; i < s_pending_count && rc == SQLITE_OK; ++i)
            rc = insert_run(st.get(), s_pending[static_cast<size_t>(i)]);
        st.reset();
        *last_id = sqlite3_last_insert_rowid(s_db.get());
        if (rc == SQLITE_OK && sqlite3_exec(s_db.get(), "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK)
            return SQLITE_OK;
    }
    rc = sqlite3_extended_errcode(s_db.get());
    *why = sqlite3_errmsg(s_db.get());
    // When autocommit is off the transaction is still open and must be rolled back. If BEGIN
    // failed, or the database already rolled back, no ROLLBACK is sent.
    if (!sqlite3_get_autocommit(s_db.get())) sqlite3_exec(s_db.get(), "ROLLBACK;", nullptr, nullptr, nullptr);
    return rc;
}

// Stores every waiting run; the row id of the last one, 0 when nothing was
// stored. Runs kept out by a lock or a full disk keep waiting; a database that
// turned out unusable is closed.
int64_t store_pending() {
    if (!s_db || s_read_only || s_pending_count == 0) return 0;
    int64_t id = 0;
    std::string why;
    const int rc = insert_pending(&id, &why);
    if (rc == SQLITE_OK) {
        // The queue is cleared only after a commit.
        s_pending_count = 0;
        return id;
    }
    // After a lock or a full disk, the queue stays for the next stored run or for shutdown. Any
    // other error drops both the database and the queue. s_tried stays true, so persistence
    // remains off until shutdown and a new init.
    if (transient(rc)) {
        std::fprintf(stderr, "[solo_stats] could not store the run: %s; it waits for the next one\n", why.c_str());
    } else {
        std::fprintf(stderr, "[solo_stats] could not store the run: %s; persistence disabled\n", why.c_str());
        s_db.reset();
        s_pending_count = 0;
    }
    return 0;
}

void keep_pending(const char* name, const ktr_run_stats_t& stats, int32_t score, int64_t completed_at) {
    // At capacity the oldest entry is discarded and the rest move down one place. The new run then
    // takes the last slot.
    if (s_pending_count == KTR_SOLO_STATS_PENDING_MAX) {
        std::fprintf(stderr, "[solo_stats] %d runs wait to be stored; the oldest is dropped\n", s_pending_count);
        std::move(s_pending.begin() + 1, s_pending.end(), s_pending.begin());
        --s_pending_count;
    }
    s_pending[static_cast<size_t>(s_pending_count++)] = {stats, score, completed_at, name};
}

// Reads up to five leaderboard rows into out, marking the row with id this_id
// (0: none). A board that cannot be read stays empty, reported unless quiet.
void read_board(ktr_run_result_t* out, int64_t this_id, bool quiet) {
    // Without a schema there is no table, so the board stays as the caller left it, which is
    // zeroed in store_run.
    if (!s_db || !s_schema_ready) return;
    // Rows are collected locally and copied into out only after the read finishes, so an error
    // mid-read leaves out untouched.
    std::array<ktr_run_result_row_t, KTR_RUN_RESULT_ROWS> rows{};
    uint8_t count = 0;
    bool made = false;
    stmt_ptr st = prepare(kBoardSql);
    int rc = st ? SQLITE_OK : SQLITE_ERROR;
    if (st) {
        sqlite3_bind_int(st.get(), 1, KTR_RUN_RESULT_ROWS);
        // The loop ends with SQLITE_DONE when the rows run out, or with SQLITE_ROW when the cap is
        // reached. Both count as success below.
        while (count < KTR_RUN_RESULT_ROWS && (rc = sqlite3_step(st.get())) == SQLITE_ROW) {
            const int64_t id = sqlite3_column_int64(st.get(), 0);
            const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 1));
            const int64_t score = sqlite3_column_int64(st.get(), 2);
            const int64_t play = sqlite3_column_int64(st.get(), 3);
            const bool self = this_id != 0 && id == this_id;
            ktr_run_result_row_set(&rows[count++], name ? name : "",
                                   static_cast<int32_t>(std::clamp<int64_t>(score, INT32_MIN, INT32_MAX)),
                                   static_cast<uint32_t>(std::clamp<int64_t>(play, 0, UINT32_MAX)), self ? 1 : 0);
            made = made || self;
        }
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        if (!quiet) std::fprintf(stderr, "[solo_stats] could not read the leaderboard: %s\n", errmsg());
        return;
    }
    out->rows = rows;
    out->row_count = count;
    out->made_board = made ? 1 : 0;
}

}  // namespace

int ktr_solo_stats_init() {
    // A second call returns 0 without reopening, even when the first call failed.
    if (s_tried) return 0;
    s_tried = true;
    s_schema_ready = false;
    s_read_only = false;
    const std::string dir = ktr_platform_data_dir();
    // The data directory's buffer cuts long paths: a full buffer may be a cut one.
    if (dir.size() + 1 >= static_cast<size_t>(KTR_DATA_PATH_MAX) || ktr_platform_ensure_data_dir() != 0) {
        std::fprintf(stderr, "[solo_stats] mkdir -p failed for %s; persistence disabled\n", dir.c_str());
        return -1;
    }
    const std::string path = dir + "/" + KTR_SOLO_STATS_FILE;
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    s_db.reset(raw);
    if (rc != SQLITE_OK) {
        std::fprintf(stderr, "[solo_stats] sqlite3_open failed: %s\n", errmsg());
        s_db.reset();
        return -1;
    }
    sqlite3_extended_result_codes(s_db.get(), 1);
    // A locked database is waited on for up to KTR_SOLO_STATS_BUSY_MS before SQLITE_BUSY is
    // returned.
    sqlite3_busy_timeout(s_db.get(), KTR_SOLO_STATS_BUSY_MS);

    std::string why;
    const int schema = apply_schema(&why);
    // A transient schema failure keeps the database open, and insert_pending applies the schema
    // later. Any other failure turns persistence off.
    if (schema != SQLITE_OK && !transient(schema)) {
        std::fprintf(stderr, "[solo_stats] schema apply failed: %s\n", why.c_str());
        s_db.reset();
        return -1;
    }
    if (schema != SQLITE_OK) {
        std::fprintf(stderr, "[solo_stats] %s is busy (%s); the schema is applied when a run is stored\n",
                     path.c_str(), why.c_str());
    }
    // sqlite3_db_readonly returns 1 only for a read-only database, so -1, meaning no such database
    // name, does not set s_read_only.
    if (sqlite3_db_readonly(s_db.get(), "main") == 1) {
        s_read_only = true;
        std::fprintf(stderr, "[solo_stats] %s is read-only; runs are shown but not stored\n", path.c_str());
    }
    s_run = {};
    s_started_at = now_seconds();
    return 0;
}

void ktr_solo_stats_shutdown() {
    if (s_db && s_pending_count > 0) {
        (void)store_pending();
        if (s_pending_count > 0)
            std::fprintf(stderr, "[solo_stats] %d won run(s) could not be stored\n", s_pending_count);
    }
    s_db.reset();
    s_pending_count = 0;
    s_tried = false;
}

// Gameplay increments the counters through this pointer. The record lives until the next reset or
// store.
ktr_run_stats_t* ktr_solo_stats_current() { return &s_run; }

void ktr_solo_stats_reset_run(int64_t start_unix) {
    s_run = {};
    s_started_at = start_unix;
}

int64_t ktr_solo_stats_run_started_at() { return s_started_at; }

int ktr_solo_stats_finalise_and_persist(const char* display_name, ktr_run_result_t* out_result) {
    if (!out_result) return -1;
    ktr_run_stats_t run = s_run;
    // Elapsed time is clamped at zero when the clock has gone back. For example, a start of 1000
    // and a now of 1600 add 600 seconds. The copy then becomes s_run inside store_run.
    ktr_run_stats_add_play_time(&run, static_cast<uint64_t>(std::max<int64_t>(now_seconds() - s_started_at, 0)));
    return ktr_solo_stats_store_run(display_name, &run, out_result);
}

int ktr_solo_stats_store_run(const char* display_name, const ktr_run_stats_t* run, ktr_run_result_t* out_result) {
    if (!out_result || !run) return -1;
    *out_result = {};
    // The given record replaces the live counters, including the play time added by finalise.
    s_run = *run;
    const int64_t now = now_seconds();
    const int32_t score = ktr_run_stats_score(&s_run);
    const char* name = display_name ? display_name : "solo";

    out_result->stats = s_run;
    out_result->score = score;
    // The player's own row is filled even when nothing can be stored.
    ktr_run_result_row_set(&out_result->own, name, score, s_run.total_play_time_sec, 1);

    int64_t this_id = 0;
    bool reported = false;  // one line for one run's trouble
    if (s_db && !s_read_only) {
        keep_pending(name, s_run, score, now);
        this_id = store_pending();
        // A zero id here means store_pending has already printed a line, so read_board stays quiet
        // about its own failure.
        reported = this_id == 0;
    }
    // The board is read even when the store failed. With this_id at 0, no row is marked as this
    // run.
    read_board(out_result, this_id, reported);
    return 0;
}

bool ktr_solo_stats_is_open() { return s_db != nullptr; }

// This counts runs still waiting after a lock or a full disk.
int ktr_solo_stats_pending_count() { return s_pending_count; }
