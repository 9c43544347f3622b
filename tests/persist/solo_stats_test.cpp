// The solo leaderboard on real SQLite files: insert and order, the limit of
// five, the row marked as this run, and every way the database can fail (a
// file of garbage, a directory in its place, a read-only file, a lock held by
// another connection, a full disk): each is one line, and the run on screen is
// never lost.
#include "persist/solo_stats.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "persist_test_util.h"
#include "process.h"

namespace {

using namespace ktr_persist_test;

// Deleter that lets a unique_ptr own a connection, so each test's own handle is closed on every
// return path, including a failed ASSERT.
struct db_closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using db_ptr = std::unique_ptr<sqlite3, db_closer>;

// A second connection of the test's own.
db_ptr open_db(const std::string& path) {
    // Opened without SQLITE_OPEN_CREATE, so the test's own connection never creates the database
    // file; only the code under test makes it.
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    return db_ptr(db);
}

// Returns the raw SQLite result code, so callers compare it with SQLITE_OK. There is no row
// callback, and the error message is discarded.
int exec(sqlite3* db, const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }

// Counts stored runs through a separate connection. Returns -1 when the table cannot be prepared
// or no row comes back, which keeps a failure apart from an empty table's 0.
int64_t count_rows(const std::string& path) {
    db_ptr db = open_db(path);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db.get(), "SELECT COUNT(*) FROM solo_run;", -1, &st, nullptr) != SQLITE_OK) return -1;
    const int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    return n;
}

// Counts newline characters. Each logged message ends in '\n', so "one line" means exactly one
// message: "a\nb\n" gives 2.
int lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// Gives each test a fresh temporary root, with XDG_DATA_HOME pointed inside it. The store is then
// expected at <root>/data/kestrune/solo_runs.db.
class SoloStats : public ::testing::Test {
public:
    void SetUp() override {
        // Closes any store left open earlier, before the environment changes, so the next init
        // resolves its path under this test's root.
        ktr_solo_stats_shutdown();
        root_ = ktr_test::make_temp_dir("solo-stats");
        ASSERT_FALSE(root_.empty());
        // Set before any init in the test body, because the database location is read from this
        // variable.
        xdg_.emplace("XDG_DATA_HOME", root_ + "/data");
        dir_ = root_ + "/data/kestrune";
        db_ = dir_ + "/solo_runs.db";
    }
    // The store is shut down first so its connection is closed before the environment goes and its
    // files are deleted.
    void TearDown() override {
        ktr_solo_stats_shutdown();
        xdg_.reset();
        ktr_test::remove_tree(root_);
    }

    // Plays a run worth score points (20 per conversation), won under name.
    static void play(int32_t score, const char* name, ktr_run_result_t* out) {
        // Starts the run now, so the play time added at finalise is about zero. The score then
        // comes from conversations alone. The expectations in this file give 20 per conversation,
        // so score / 20 truncates and callers pass multiples of 20: play(100) sets 5
        // conversations.
        ktr_solo_stats_reset_run(std::time(nullptr));
        ktr_solo_stats_current()->conversations = static_cast<uint32_t>(score / 20);
        // ASSERT in this void helper only leaves play itself; the calling test goes on after a
        // failure here.
        ASSERT_EQ(ktr_solo_stats_finalise_and_persist(name, out), 0);
        ASSERT_EQ(out->score, score);
    }

    // Names in board order, limited to row_count, so unused slots in rows are never read.
    static std::vector<std::string> board_names(const ktr_run_result_t& r) {
        std::vector<std::string> names;
        for (uint8_t i = 0; i < r.row_count; ++i) names.emplace_back(r.rows[i].name);
        return names;
    }
    // Index of the first row flagged as this run, or -1 when the run did not make the board.
    static int marked_row(const ktr_run_result_t& r) {
        for (uint8_t i = 0; i < r.row_count; ++i)
            if (r.rows[i].is_self) return i;
        return -1;
    }

    // root_ is the temporary root, dir_ the store's data directory, and db_ the database file
    // inside it.
    std::string root_, dir_, db_;
    // Optional so it can be emplaced once root_ is known in SetUp, and destroyed in TearDown
    // before the tree is removed.
    std::optional<scoped_env> xdg_;
};

TEST_F(SoloStats, StoresEveryCounterInItsColumn) {
    ASSERT_EQ(ktr_solo_stats_init(), 0);
    EXPECT_TRUE(ktr_solo_stats_is_open());
    EXPECT_TRUE(exists(db_)) << "the data directory and the file are created";
    ktr_solo_stats_reset_run(std::time(nullptr) - 125);
    EXPECT_EQ(ktr_solo_stats_run_started_at(), std::time(nullptr) - 125);
    ktr_run_stats_t* s = ktr_solo_stats_current();
    uint32_t v = 1;
    // Each counter gets a distinct value (1, 2, 3, …) through its member pointer, so two columns
    // swapped in storage would read back the wrong numbers.
    for (const ktr_run_stats_field_t& f : k_run_stats_fields) s->*f.member = v++;
    s->total_play_time_sec = 0;

    ktr_run_result_t r{};
    ASSERT_EQ(ktr_solo_stats_finalise_and_persist("Mira", &r), 0);
    EXPECT_GE(r.stats.total_play_time_sec, 125u);
    EXPECT_LE(r.stats.total_play_time_sec, 127u);
    EXPECT_EQ(r.score, ktr_run_stats_score(&r.stats));
    // Byte-for-byte check that the computed play time is also written back into the current
    // record, not only into the result.
    EXPECT_EQ(std::memcmp(&r.stats, ktr_solo_stats_current(), sizeof r.stats), 0);

    db_ptr db = open_db(db_);
    for (const ktr_run_stats_field_t& f : k_run_stats_fields) {
        SCOPED_TRACE(f.name);
        sqlite3_stmt* st = nullptr;
        // The query is built from each field's name, so this fails if a field name and its column
        // name ever differ.
        ASSERT_EQ(sqlite3_prepare_v2(db.get(), (std::string("SELECT ") + f.name + " FROM solo_run;").c_str(), -1, &st,
                                     nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int64(st, 0), r.stats.*f.member);
        sqlite3_finalize(st);
    }
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.get(), "SELECT display_name, final_score, completed_at_unix FROM solo_run;", -1,
                                 &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "Mira");
    EXPECT_EQ(sqlite3_column_int64(st, 1), r.score);
    // The completion stamp must lie within 2 seconds of now.
    EXPECT_NEAR(static_cast<double>(sqlite3_column_int64(st, 2)), static_cast<double>(std::time(nullptr)), 2.0);
    sqlite3_finalize(st);

    // A run without a name is stored as "solo".
    ASSERT_EQ(ktr_solo_stats_finalise_and_persist(nullptr, &r), 0);
    EXPECT_STREQ(r.own.name, "solo");
    // A null result pointer is refused with -1.
    EXPECT_EQ(ktr_solo_stats_finalise_and_persist("x", nullptr), -1);
}

// A run the game counted itself (its play time included) is stored as it
// stands: the wall clock since the start does not replace the run's own time.
TEST_F(SoloStats, ACountedRunIsStoredWithItsOwnPlayTime) {
    ASSERT_EQ(ktr_solo_stats_init(), 0);
    // The start is 5000 s back. Had the wall clock been used, the stored time would be about 5000
    // instead of the run's 600.
    ktr_solo_stats_reset_run(std::time(nullptr) - 5000);
    ktr_run_stats_t run{};
    run.conversations = 10;
    run.total_play_time_sec = 600;  // 200 - 60: score 140
    ktr_run_result_t r{};
    ASSERT_EQ(ktr_solo_stats_store_run("Tarn", &run, &r), 0);
    EXPECT_EQ(r.stats.total_play_time_sec, 600u);
    EXPECT_EQ(r.score, 140);
    EXPECT_EQ(r.row_count, 1);
    EXPECT_EQ(r.rows[0].play_time_sec, 600u);
    EXPECT_EQ(marked_row(r), 0);
    // After storing, the current solo record equals the stored run.
    EXPECT_EQ(std::memcmp(ktr_solo_stats_current(), &run, sizeof run), 0) << "the solo record is the stored run";
    EXPECT_EQ(count_rows(db_), 1);
    // Null run or null result is refused before any write, as the unchanged count of 1 shows.
    EXPECT_EQ(ktr_solo_stats_store_run("Tarn", nullptr, &r), -1);
    EXPECT_EQ(ktr_solo_stats_store_run("Tarn", &run, nullptr), -1);
    EXPECT_EQ(count_rows(db_), 1);
}

TEST_F(SoloStats, BestFirstAndEqualScoresRankTheEarlierFirst) {
    ASSERT_EQ(ktr_solo_stats_init(), 0);
    ktr_run_result_t r{};
    play(100, "Ann", &r);
    EXPECT_EQ(board_names(r), (std::vector<std::string>{"Ann"}));
    EXPECT_EQ(marked_row(r), 0);
    EXPECT_EQ(r.made_board, 1);

    // Ties are broken by completion time. Bob finishes after Ann, so he ranks below her at the
    // same 100.
    play(100, "Bob", &r);  // the same score, later: below Ann
    EXPECT_EQ(board_names(r), (std::vector<std::string>{"Ann", "Bob"}));
    EXPECT_EQ(marked_row(r), 1);

    play(200, "Cy", &r);
    EXPECT_EQ(board_names(r), (std::vector<std::string>{"Cy", "Ann", "Bob"}));
    EXPECT_EQ(marked_row(r), 0);
    EXPECT_EQ(r.rows[0].score, 200);
    EXPECT_STREQ(r.own.name, "Cy");
    EXPECT_EQ(r.own.is_self, 1);

    // Earlier completion wins over the order of insertion: a row finished
    // in the future was stored first, and still ranks after this run.
    db_ptr db = open_db(db_);
    // The row is inserted by position, so it relies on the table's column order. Its last value is
    // the score, 300, equal to Dee's, so only completion time separates the two.
    const int64_t later = std::time(nullptr) + 1000;
    ASSERT_EQ(exec(db.get(), "INSERT INTO solo_run VALUES(NULL,'Future'," + std::to_string(later) +
                                 ",0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,300);"),
              SQLITE_OK);
    play(300, "Dee", &r);
    EXPECT_EQ(board_names(r), (std::vector<std::string>{"Dee", "Future", "Cy", "Ann", "Bob"}));
    EXPECT_EQ(marked_row(r), 0);
}

TEST_F(SoloStats, TheBoardHoldsFiveAndMarksOnlyThisRun) {
    ASSERT_EQ(ktr_solo_stats_init(), 0);
    ktr_run_result_t r{};
    // Seven runs score 20 to 140. Only the five best, 140 down to 60, fit on the board.
    for (int i = 1; i <= 7; ++i) play(20 * i, ("R" + std::to_string(i)).c_str(), &r);
    EXPECT_EQ(r.row_count, 5);
    EXPECT_EQ(board_names(r), (std::vector<std::string>{"R7", "R6", "R5", "R4", "R3"}));
    EXPECT_EQ(marked_row(r), 0);

    // A 20 ranks below all five rows on the board. It is stored, and count_rows reaches 8.
    play(20, "Low", &r);  // stored, but not on the board
    EXPECT_EQ(r.row_count, 5);
    EXPECT_EQ(r.made_board, 0);
    EXPECT_EQ(marked_row(r), -1);
    // The result still carries this run's own row, even though it is off the board.
    EXPECT_STREQ(r.own.name, "Low");
    EXPECT_EQ(r.own.score, 20);
    EXPECT_EQ(r.own.is_self, 1);
    EXPECT_EQ(count_rows(db_), 8);

    // The same name and score as a run on the board, but ranked sixth: the
    // older row is not taken for this one.
    ktr_solo_stats_shutdown();
    // Removing the data directory after shutdown makes init start from an empty database.
    ktr_test::remove_tree(dir_);
    ASSERT_EQ(ktr_solo_stats_init(), 0);
    for (int i = 0; i < 5; ++i) play(100, "Cole", &r);
    // The sixth Cole at 100 finishes last, so it ranks sixth. No row is marked, which shows the
    // mark is not found by matching name and score.
    play(100, "Cole", &r);
    EXPECT_EQ(r.row_count, 5);
    EXPECT_EQ(r.made_board, 0);
    EXPECT_EQ(marked_row(r), -1);
}

// One way of failing: how it is set up, what its one line says, and whether
// the database stays open (busy or full: the run waits for the next one).
TEST_F(SoloStats, UnusableFilesDegradeWithOneLine) {
    // what labels the case, make builds the broken layout under the fixture's paths, and line is
    // the expected start of the single message.
    struct failure {
        const char* what;
        std::function<void(SoloStats&)> make;
        const char* line;
    };
    const failure cases[] = {
        {"a file of garbage bytes",
         [](SoloStats& t) {
             ASSERT_EQ(mkdir((t.root_ + "/data").c_str(), 0700), 0);
             ASSERT_EQ(mkdir(t.dir_.c_str(), 0700), 0);
             // 8192 bytes that are not a SQLite database, written where the store expects its
             // file.
             bytes junk(8192);
             for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 7919 >> 3);
             ASSERT_TRUE(write_bytes(t.db_, junk));
         },
         "[solo_stats] schema apply failed: file is not a database\n"},
        {"a directory where the file should be",
         [](SoloStats& t) {
             ASSERT_EQ(mkdir((t.root_ + "/data").c_str(), 0700), 0);
             ASSERT_EQ(mkdir(t.dir_.c_str(), 0700), 0);
             // A directory at the database path makes the open itself fail.
             ASSERT_EQ(mkdir(t.db_.c_str(), 0700), 0);
         },
         "[solo_stats] sqlite3_open failed: unable to open database file\n"},
        {"a data directory that cannot be made",
         [](SoloStats& t) { ASSERT_TRUE(write_text(t.root_ + "/data", "a file")); },
         "[solo_stats] mkdir -p failed for "},
    };
    for (const failure& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a closed store and no data directory at all.
        ktr_solo_stats_shutdown();
        ktr_test::remove_tree(root_ + "/data");
        c.make(*this);
        struct stat st {};
        // The bytes are kept only when a regular file exists. For the other cases before stays
        // empty, and the comparison at the end is skipped.
        const bytes before = stat(db_.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? read_bytes(db_) : bytes{};

        ::testing::internal::CaptureStderr();
        // Init fails, yet the run below must still finalise with return 0.
        EXPECT_EQ(ktr_solo_stats_init(), -1);
        ktr_solo_stats_reset_run(std::time(nullptr));
        // With an unusable store, 4 melee kills are expected to score 100.
        ktr_solo_stats_current()->melee_kills = 4;
        ktr_run_result_t r{};
        ASSERT_EQ(ktr_solo_stats_finalise_and_persist("Tarn", &r), 0);
        // The repeated init must return 0 without writing a second message, as the line count then
        // confirms.
        EXPECT_EQ(ktr_solo_stats_init(), 0) << "tried once, not again";
        const std::string err = ::testing::internal::GetCapturedStderr();

        EXPECT_EQ(lines(err), 1) << err;
        // rfind with position 0 tests for a prefix, because the mkdir message goes on with the
        // path.
        EXPECT_EQ(err.rfind(c.line, 0), 0u) << err;
        EXPECT_FALSE(ktr_solo_stats_is_open());
        // The run on screen is whole.
        EXPECT_EQ(r.stats.melee_kills, 4u);
        EXPECT_EQ(r.score, 100);
        EXPECT_EQ(r.own.score, 100);
        EXPECT_STREQ(r.own.name, "Tarn");
        // With no database there are no rows to show, and the run cannot have made the board.
        EXPECT_EQ(r.row_count, 0);
        EXPECT_EQ(r.made_board, 0);
        if (!before.empty()) {
            EXPECT_EQ(read_bytes(db_), before) << "the file is left as it was";
        }
    }
}

TEST_F(SoloStats, ReadOnlyFileShowsTheBoardAndStoresNothing) {
    ASSERT_EQ(ktr_solo_stats_init(), 0);
    ktr_run_result_t r{};
    play(60, "Old", &r);
    ktr_solo_stats_shutdown();
    const bytes before = read_bytes(db_);
    // The file and its directory both lose write permission, so nothing in them can be changed.
    ASSERT_EQ(chmod(db_.c_str(), 0444), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);  // no journal can be made beside it either
    for (const std::string& p : {root_, root_ + "/data", dir_, db_}) give_to_child_user(p);

    ::testing::internal::CaptureStderr();
    const int code = in_child(
        [] {
            // Each check in the child returns its own code, 1 to 4, so a nonzero exit code shows
            // which step failed.
            if (ktr_solo_stats_init() != 0) return 1;
            ktr_solo_stats_reset_run(std::time(nullptr));
            ktr_solo_stats_current()->conversations = 5;
            ktr_run_result_t res{};
            if (ktr_solo_stats_finalise_and_persist("New", &res) != 0) return 2;
            if (res.score != 100 || std::strcmp(res.own.name, "New") != 0) return 3;
            // The board is read from the read-only file: it holds only Old, and New is not on it.
            if (res.row_count != 1 || std::strcmp(res.rows[0].name, "Old") != 0 || res.made_board) return 4;
            ktr_solo_stats_shutdown();
            return 0;
        },
        true);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(lines(err), 1) << err;
    EXPECT_NE(err.find("[solo_stats] " + db_ + " is read-only"), std::string::npos) << err;
    // Restores write permission on the directory so the tree can be deleted in TearDown.
    chmod(dir_.c_str(), 0755);
    // The read-only file must be left byte-for-byte as it was.
    EXPECT_EQ(read_bytes(db_), before);
}

TEST_F(SoloStats, ALockHeldByAnotherConnectionDelaysTheRunAndLosesNothing) {
    ASSERT_EQ(ktr_solo_stats_init(), 0);
    ktr_run_result_t r{};
    play(40, "First", &r);

    db_ptr other = open_db(db_);
    // An exclusive transaction on another connection blocks both the store's write and its board
    // query.
    ASSERT_EQ(exec(other.get(), "BEGIN EXCLUSIVE;"), SQLITE_OK);
    ::testing::internal::CaptureStderr();
    ktr_solo_stats_reset_run(std::time(nullptr));
    ktr_solo_stats_current()->conversations = 3;
    ktr_solo_stats_current()->melee_kills = 2;
    ASSERT_EQ(ktr_solo_stats_finalise_and_persist("Held", &r), 0);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines(err), 1) << err;
    EXPECT_EQ(err.rfind("[solo_stats] could not store the run: database is locked", 0), 0u) << err;
    // 3 conversations and 2 melee kills give 60 + 50 = 110.
    EXPECT_EQ(r.score, 110);
    EXPECT_EQ(r.stats.melee_kills, 2u);
    EXPECT_EQ(r.own.score, 110);
    EXPECT_EQ(r.row_count, 0) << "the board could not be read either";
    EXPECT_TRUE(ktr_solo_stats_is_open());
    // The blocked run is held in memory as pending, and the store stays open.
    EXPECT_EQ(ktr_solo_stats_pending_count(), 1);

    // The lock goes: the waiting run is stored with the next one.
    ASSERT_EQ(exec(other.get(), "COMMIT;"), SQLITE_OK);
    ::testing::internal::CaptureStderr();
    // After the commit, the pending Held (110) is stored along with Next (20). Next ranks third
    // behind First (40), so the mark is at index 2, and no message is logged.
    play(20, "Next", &r);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(board_names(r), (std::vector<std::string>{"Held", "First", "Next"}));
    EXPECT_EQ(marked_row(r), 2);
    EXPECT_EQ(ktr_solo_stats_pending_count(), 0);

    // Locked at start-up: opened all the same; the schema waits for the first run.
    ktr_solo_stats_shutdown();
    // Closes the store and the lock holder so the directory can be rebuilt from nothing.
    other.reset();
    ktr_test::remove_tree(dir_);
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db_.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    db_ptr early(raw);
    // The test creates the file itself with an unrelated table and holds an exclusive lock, so the
    // store meets a locked database at init.
    ASSERT_EQ(exec(early.get(), "CREATE TABLE unrelated(x); BEGIN EXCLUSIVE;"), SQLITE_OK);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ktr_solo_stats_init(), 0);
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines(err), 1) << err;
    EXPECT_NE(err.find("is busy (database is locked)"), std::string::npos) << err;
    EXPECT_TRUE(ktr_solo_stats_is_open());
    ASSERT_EQ(exec(early.get(), "COMMIT;"), SQLITE_OK);
    // Once the lock is gone, the first run applies the schema. The board then holds only this run.
    play(80, "Late", &r);
    EXPECT_EQ(board_names(r), (std::vector<std::string>{"Late"}));
    EXPECT_EQ(r.made_board, 1);
}

// The files may not grow (as on a full disk): the run is shown, waits, and is
// stored once there is room. In a child, whose file size limit the test sets.
TEST_F(SoloStats, AFullDiskKeepsTheRunForTheNextTry) {
    ::testing::internal::CaptureStderr();
    const int code = in_child(
        [] {
            // Ignoring SIGXFSZ makes a write past the size limit fail with an error instead of
            // ending the child.
            signal(SIGXFSZ, SIG_IGN);
            ktr_run_result_t res{};
            if (ktr_solo_stats_init() != 0) return 1;
            play(40, "Roomy", &res);
            rlimit old{};
            getrlimit(RLIMIT_FSIZE, &old);
            // Below the database's size, above what the test's stderr capture needs.
            const rlimit tiny{4096, old.rlim_max};
            // A soft limit of 4096 bytes stops the database files from growing for the next store.
            if (setrlimit(RLIMIT_FSIZE, &tiny) != 0) return 2;
            ktr_solo_stats_reset_run(std::time(nullptr));
            ktr_solo_stats_current()->conversations = 3;
            if (ktr_solo_stats_finalise_and_persist("Full", &res) != 0) return 3;
            if (res.score != 60 || res.own.score != 60 || std::strcmp(res.own.name, "Full") != 0) return 4;
            // The board still shows the earlier Roomy alone, and Full is not on it.
            if (res.row_count != 1 || std::strcmp(res.rows[0].name, "Roomy") != 0 || res.made_board) return 5;
            if (!ktr_solo_stats_is_open() || ktr_solo_stats_pending_count() != 1) return 6;
            if (setrlimit(RLIMIT_FSIZE, &old) != 0) return 7;
            play(20, "After", &res);
            // After room returns, Full (60), Roomy (40) and After (20) are all stored, and the
            // mark falls on After at index 2.
            if (res.row_count != 3 || std::strcmp(res.rows[0].name, "Full") != 0 || res.rows[2].is_self != 1) return 8;
            if (ktr_solo_stats_pending_count() != 0) return 9;
            ktr_solo_stats_shutdown();
            return 0;
        },
        false);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(lines(err), 1) << err;
    EXPECT_EQ(err.rfind("[solo_stats] could not store the run: ", 0), 0u) << err;
    EXPECT_NE(err.find("it waits for the next one"), std::string::npos) << err;
    // Checked from the parent after the child exits: all three runs reached the file on disk.
    EXPECT_EQ(count_rows(db_), 3);
}

}  // namespace
