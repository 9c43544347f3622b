// Player profiles: creation with its own identity, the name rules, listing
// past every kind of damaged file, the one-time legacy migration, and
// creation killed at random moments.
#include "persist/profile.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "persist_test_util.h"
#include "process.h"

namespace {

using namespace ktr_persist_test;

// Lower-case hex of a public key as profile files store it; hex has room for the 64 digits plus
// the terminator sodium_bin2hex writes.
std::string hex_of(const std::array<uint8_t, 32>& pk) {
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, pk.data(), pk.size());
    return hex;
}

// Text in the layout ktr_profile_create writes. created_at and last_zone are fixed so parse tests
// can check them, and gender is text so a case can put an overlong number there.
std::string profile_text(const std::string& name, const std::string& hex, const std::string& gender = "1") {
    return "display_name = \"" + name + "\"\npubkey_hex   = \"" + hex +
           "\"\ncreated_at   = 1700000000\nlast_seen_at = 0\nlast_zone    = \"prison\"\ngender       = " + gender +
           "\n";
}

// Public members: the tables below build their files through a reference.
class Profiles : public ::testing::Test {
public:
    // Each test gets a fresh root holding a separate working directory. The profile directory is
    // not made here: it reaches the code only through KTR_PROFILE_DIR_ENV, and the code under test
    // creates it.
    void SetUp() override {
        root_ = ktr_test::make_temp_dir("profile");
        ASSERT_FALSE(root_.empty());
        dir_ = root_ + "/profiles";
        cwd_ = root_ + "/cwd";
        ASSERT_EQ(mkdir(cwd_.c_str(), 0755), 0);
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        old_cwd_ = here;
        ASSERT_EQ(chdir(cwd_.c_str()), 0);  // where a legacy identity file would be
        // Kept in an optional so TearDown can restore the variable before the tree is removed.
        env_.emplace(KTR_PROFILE_DIR_ENV, dir_);
    }
    void TearDown() override {
        // Order matters: the environment is restored, then the old working directory, because
        // removing root_ also removes cwd_, the current directory until then.
        env_.reset();
        EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
        ktr_test::remove_tree(root_);
    }

    std::string path(const std::string& file) const { return dir_ + "/" + file; }

    // A sound key file for slug; its public key.
    std::array<uint8_t, 32> make_key(const std::string& slug) {
        // Writes into dir_ directly, so the directory must already exist; callers run
        // ktr_profile_dir_path or make_profile first.
        ktr_client_identity_t id{};
        EXPECT_EQ(ktr_client_identity_generate(&id), 0);
        EXPECT_EQ(ktr_client_identity_write(path(slug + ".key").c_str(), &id), 0);
        return id.pk;
    }
    // A whole profile written by hand: its key file and its text.
    std::array<uint8_t, 32> make_profile(const std::string& slug, const std::string& name) {
        // Called only so that the profile directory exists before make_key writes into it; the
        // path it returns is unused.
        char dir[KTR_PROFILE_PATH_MAX];
        EXPECT_EQ(ktr_profile_dir_path(dir, sizeof dir), 0);
        const auto pk = make_key(slug);
        EXPECT_TRUE(write_text(path(slug + ".profile"), profile_text(name, hex_of(pk))));
        return pk;
    }

    std::string root_, dir_, cwd_, old_cwd_;
    std::optional<scoped_env> env_;
};

TEST_F(Profiles, CreateWritesTheProfileAndItsOwnKey) {
    ktr_profile_t p{};
    ktr_client_identity_t id{};
    // Blanks around the name are trimmed. In the slug the letters are lowered, the space and the
    // apostrophe each become an underscore, and the hyphen stays.
    ASSERT_EQ(ktr_profile_create(&p, &id, "  Ann-Marie O'Neil  ", 2), 0);
    EXPECT_STREQ(p.display_name, "Ann-Marie O'Neil");
    EXPECT_STREQ(p.slug, "ann-marie_o_neil");
    EXPECT_EQ(p.pubkey, id.pk);
    EXPECT_TRUE(id.sk);
    EXPECT_EQ(p.last_seen_at, 0);
    EXPECT_GT(p.created_at, 1600000000);
    EXPECT_EQ(p.gender, 2);
    EXPECT_EQ(mode_of(dir_), 0700u) << "the override directory is created private";
    EXPECT_EQ(mode_of(path("ann-marie_o_neil.profile")), 0600u);
    EXPECT_EQ(mode_of(path("ann-marie_o_neil.key")), 0600u);
    // No .tmp file is left behind after a successful creation.
    EXPECT_FALSE(exists(path("ann-marie_o_neil.profile.tmp")));
    EXPECT_FALSE(exists(path("ann-marie_o_neil.key.tmp")));

    const std::string text = ktr_test::read_text_file(path("ann-marie_o_neil.profile"));
    // A new profile has an empty last_zone, unlike profile_text's "prison"; created_at is taken
    // from p so the stamp need not be predicted.
    EXPECT_EQ(text, "display_name = \"Ann-Marie O'Neil\"\npubkey_hex   = \"" + hex_of(id.pk) +
                        "\"\ncreated_at   = " + std::to_string(p.created_at) +
                        "\nlast_seen_at = 0\nlast_zone    = \"\"\ngender       = 2\n");

    ktr_profile_list_t list{};
    ASSERT_EQ(ktr_profile_list_load(&list), 0);
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(list.broken_count, 0);
    EXPECT_STREQ(list.profiles[0].slug, "ann-marie_o_neil");
    EXPECT_EQ(list.profiles[0].pubkey, id.pk);

    // The same identity comes back for the listed profile.
    ktr_client_identity_t again{};
    ASSERT_EQ(ktr_profile_load_identity(&list.profiles[0], &again), 0);
    EXPECT_EQ(again.pk, id.pk);

    // Used: stamped and rewritten whole.
    ASSERT_EQ(ktr_profile_touch_last_seen(&list.profiles[0]), 0);
    EXPECT_GE(list.profiles[0].last_seen_at, p.created_at);
    // A second, separate load shows that the new stamp reached the file, not only the entry in
    // memory.
    ktr_profile_list_t after{};
    ASSERT_EQ(ktr_profile_list_load(&after), 0);
    ASSERT_EQ(after.count, 1);
    EXPECT_EQ(after.profiles[0].last_seen_at, list.profiles[0].last_seen_at);
    // The rewrite keeps mode 0600 and, like creation, leaves no .tmp file.
    EXPECT_EQ(mode_of(path("ann-marie_o_neil.profile")), 0600u);
    EXPECT_FALSE(exists(path("ann-marie_o_neil.profile.tmp")));
}

TEST_F(Profiles, NameRulesAtAndBeyondTheLimit) {
    // Exactly 24 characters, the longest name accepted unchanged.
    const std::string n24 = "abcdefghijklmnopqrstuvwx";
    struct name_case {
        const char* what;
        std::string name;
        ktr_profile_name_status_t check;
        bool created;
        const char* display;
        const char* slug;
    };
    // The 24 limit counts bytes. 23 'q' plus the two-byte ë make 25 bytes, so the check says
    // TOO_LONG and creation keeps 23 bytes rather than half of ë. A control character is dropped
    // on creation, while a double quote makes creation fail.
    const name_case cases[] = {
        {"ordinary", "Ann", KTR_PROFILE_NAME_OK, true, "Ann", "ann"},
        {"blanks around", " \tBo Ray\t ", KTR_PROFILE_NAME_OK, true, "Bo Ray", "bo_ray"},
        {"24 characters", n24, KTR_PROFILE_NAME_OK, true, n24.c_str(), n24.c_str()},
        {"24 characters inside blanks", "  Yabcdefghijklmnopqrstuvw  ", KTR_PROFILE_NAME_OK, true,
         "Yabcdefghijklmnopqrstuvw", "yabcdefghijklmnopqrstuvw"},
        {"25 characters: refused by the check, cut by creation", "Bcdefghijklmnopqrstuvwxyz",
         KTR_PROFILE_NAME_TOO_LONG, true, "Bcdefghijklmnopqrstuvwxy", "bcdefghijklmnopqrstuvwxy"},
        {"30 characters keep 24", "ZYXWVUTSRQPONMLKJIHGFEDCBA9876", KTR_PROFILE_NAME_TOO_LONG, true,
         "ZYXWVUTSRQPONMLKJIHGFEDC", "zyxwvutsrqponmlkjihgfedc"},
        {"empty", "", KTR_PROFILE_NAME_EMPTY, false, "", ""},
        {"only blanks", " \t  ", KTR_PROFILE_NAME_EMPTY, false, "", ""},
        {"only control characters", "\x01\x02\x7f", KTR_PROFILE_NAME_BAD_CHARACTER, false, "", ""},
        {"a control character inside", "Ki\x07m", KTR_PROFILE_NAME_BAD_CHARACTER, true, "Kim", "kim"},
        {"a double quote", "Say \"hi\"", KTR_PROFILE_NAME_BAD_CHARACTER, false, "", ""},
        {"non-ASCII letters", "Zo\xc3\xab", KTR_PROFILE_NAME_OK, true, "Zo\xc3\xab", "zo__"},
        {"a cut never splits a character", std::string(23, 'q') + "\xc3\xab", KTR_PROFILE_NAME_TOO_LONG, true,
         "qqqqqqqqqqqqqqqqqqqqqqq", "qqqqqqqqqqqqqqqqqqqqqqq"},
    };
    // All cases share one directory, so each created slug stays and later names must differ from
    // it.
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ktr_profile_name_check(c.name.c_str()), c.check);
        ktr_profile_t p{};
        ktr_client_identity_t id{};
        const int rc = ktr_profile_create(&p, &id, c.name.c_str(), 0);
        // A refused creation returns -1 and hands back no secret key.
        if (!c.created) {
            EXPECT_EQ(rc, -1);
            EXPECT_FALSE(id.sk);
            continue;
        }
        ASSERT_EQ(rc, 0);
        EXPECT_STREQ(p.display_name, c.display);
        EXPECT_STREQ(p.slug, c.slug);
        EXPECT_LE(std::strlen(p.slug), 24u);
        // After creation an accepted name checks as TAKEN. A name already refused as TOO_LONG or
        // BAD_CHARACTER keeps that status, even though its cut form now exists.
        EXPECT_EQ(ktr_profile_name_check(c.name.c_str()),
                  c.check == KTR_PROFILE_NAME_OK ? KTR_PROFILE_NAME_TAKEN : c.check);
    }

    // Taken: the same slug, whatever the case.
    EXPECT_EQ(ktr_profile_name_check("ANN"), KTR_PROFILE_NAME_TAKEN);
    ktr_profile_t p{};
    ktr_client_identity_t id{};
    // "ann" and "Ann" both give slug ann, created by the first case of the table, so both are
    // refused.
    EXPECT_EQ(ktr_profile_create(&p, &id, "ann", 0), -1);
    EXPECT_EQ(ktr_profile_create(&p, &id, "Ann", 0), -1);
    EXPECT_FALSE(id.sk);
    // A null name counts as empty, and creation with it fails.
    EXPECT_EQ(ktr_profile_name_check(nullptr), KTR_PROFILE_NAME_EMPTY);
    EXPECT_EQ(ktr_profile_create(&p, &id, nullptr, 0), -1);

    // A gender outside 0..2 becomes 0.
    ASSERT_EQ(ktr_profile_create(&p, &id, "Gus", 7), 0);
    EXPECT_EQ(p.gender, 0);

    // Every refusal has a message that fits the form's 32-byte line.
    for (const auto s : {KTR_PROFILE_NAME_EMPTY, KTR_PROFILE_NAME_TOO_LONG, KTR_PROFILE_NAME_BAD_CHARACTER,
                         KTR_PROFILE_NAME_TAKEN, KTR_PROFILE_NAME_NO_DIRECTORY}) {
        // Each message must be under 32 bytes so that it fits the line with its terminator.
        const std::string message = ktr_profile_name_message(s);
        EXPECT_FALSE(message.empty()) << s;
        EXPECT_LT(message.size(), 32u) << message;
    }
    // The OK status has an empty message, not a null pointer.
    EXPECT_STREQ(ktr_profile_name_message(KTR_PROFILE_NAME_OK), "");
}

TEST_F(Profiles, NameIsTakenByAProfileFileOrAKeyThatIsNotSound) {
    char dir[KTR_PROFILE_PATH_MAX];
    // Run so that the profile directory exists before files are written into it.
    ASSERT_EQ(ktr_profile_dir_path(dir, sizeof dir), 0);
    // A one-byte profile that could never parse still holds the name, and the refused creation
    // leaves its byte as it was.
    ASSERT_TRUE(write_text(path("ann.profile"), "x"));
    ktr_profile_t p{};
    ktr_client_identity_t id{};
    EXPECT_EQ(ktr_profile_create(&p, &id, "Ann", 0), -1);
    EXPECT_EQ(read_bytes(path("ann.profile")), bytes{'x'});

    // A damaged key without a profile is never replaced.
    const bytes junk(104, 'j');
    // 104 bytes, the size of a sound key file (the legacy tests copy exactly 104), so only the
    // content makes this key unsound.
    ASSERT_TRUE(write_bytes(path("bea.key"), junk));
    EXPECT_EQ(ktr_profile_create(&p, &id, "Bea", 0), -1);
    EXPECT_EQ(read_bytes(path("bea.key")), junk);
    EXPECT_FALSE(exists(path("bea.profile")));
}

TEST_F(Profiles, AKeyLeftByAnInterruptedCreationIsTakenOver) {
    char dir[KTR_PROFILE_PATH_MAX];
    ASSERT_EQ(ktr_profile_dir_path(dir, sizeof dir), 0);
    // A sound key with no profile beside it, as a creation stopped after writing the key would
    // leave.
    const auto pk = make_key("cal");
    const bytes key = read_bytes(path("cal.key"));
    ktr_profile_t p{};
    ktr_client_identity_t id{};
    // Creation adopts that key. The profile and the returned identity both carry its public key,
    // and the file's bytes do not change.
    ASSERT_EQ(ktr_profile_create(&p, &id, "Cal", 1), 0);
    EXPECT_EQ(p.pubkey, pk);
    EXPECT_EQ(id.pk, pk);
    EXPECT_EQ(read_bytes(path("cal.key")), key);
}

TEST_F(Profiles, SlugRules) {
    struct slug_case {
        const char* name;
        size_t size;
        const char* slug;
    };
    // size is the output buffer including the terminator. 33 keeps up to 32 slug characters, so
    // the 36-character name loses its last 4, and size 4 keeps 3. Two tabs give an empty slug.
    const slug_case cases[] = {
        {"  Ann-Marie O'Neil  ", 33, "ann-marie_o_neil"},
        {"UPPER lower 09-_", 33, "upper_lower_09-_"},
        {"\t\t", 33, ""},
        {"abcdefghijklmnopqrstuvwxyz0123456789", 33, "abcdefghijklmnopqrstuvwxyz012345"},
        {"abcdef", 4, "abc"},
        {"Zo\xc3\xab", 33, "zo__"},
    };
    for (const slug_case& c : cases) {
        SCOPED_TRACE(c.name);
        char out[64];
        // Filled with '#' so that a missing terminator would show in EXPECT_STREQ.
        std::memset(out, '#', sizeof out);
        ktr_profile_slug_from_name(c.name, out, c.size);
        EXPECT_STREQ(out, c.slug);
    }
    // With a null name or a zero size, the buffer keeps its earlier contents.
    char out[4] = "abc";
    ktr_profile_slug_from_name(nullptr, out, sizeof out);
    ktr_profile_slug_from_name("x", out, 0);
    EXPECT_STREQ(out, "abc");
}

// Each damaged profile sits beside a sound one: it is listed as broken with
// one line, left exactly as it was, and the sound one still loads.
TEST_F(Profiles, DamagedFilesAreListedAsBrokenAndLeftAlone) {
    // Every case removes and rebuilds the directory, so each one sees only the sound good profile
    // and its own damage.
    struct damage {
        const char* what;
        // Makes the damaged "bad" profile; returns what the listing must say.
        std::function<std::string(Profiles&, const std::string& good_text)> make;
    };
    // Pairs a sound key with hand-written text, so only the text can be at fault.
    auto text_only = [](const std::string& text, const char* reason) {
        return [text, reason](Profiles& t, const std::string&) {
            t.make_key("bad");
            EXPECT_TRUE(write_text(t.path("bad.profile"), text));
            return std::string(reason);
        };
    };
    // Starts from a profile that matches its own key and applies one edit, so the expected reason
    // belongs to that edit alone.
    auto with_own_key = [](auto edit, const char* reason) {
        return [edit, reason](Profiles& t, const std::string&) {
            const auto pk = t.make_key("bad");
            std::string text = profile_text("Bad", hex_of(pk));
            edit(text);
            EXPECT_TRUE(write_text(t.path("bad.profile"), text));
            return std::string(reason);
        };
    };
    const std::string zeros(64, '0');
    // Offsets used below: "pubkey_hex   = \"" is 16 characters, so +16 is the first hex digit and
    // +40 keeps 24 digits. "display_name = \"" is also 16 characters, so replace(16, 3, "")
    // removes "Bad". Cutting the last 2 bytes leaves "gender       = " with no digit.
    const damage cases[] = {
        {"empty", text_only("", "empty file")},
        {"truncated inside the public key",
         with_own_key([](std::string& s) { s.resize(s.find("pubkey_hex") + 40); }, "pubkey_hex is not 64 hex digits")},
        {"truncated at a line end", with_own_key([](std::string& s) { s.resize(s.find("gender")); }, "no gender")},
        {"truncated inside the last line",
         with_own_key([](std::string& s) { s.resize(s.size() - 2); }, "gender is not a number")},
        {"truncated inside the name", text_only("display_name = \"Ba", "display_name is not a closed string")},
        {"63 hex digits", with_own_key([](std::string& s) { s.erase(s.find("pubkey_hex") + 16, 1); },
                                       "pubkey_hex is not 64 hex digits")},
        {"not hex", with_own_key([](std::string& s) { s[s.find("pubkey_hex") + 16] = 'g'; },
                                 "pubkey_hex is not 64 hex digits")},
        {"a number with junk", with_own_key([](std::string& s) { s.insert(s.find("\nlast_seen"), "x"); },
                                            "created_at is not a number")},
        {"an empty name", with_own_key([](std::string& s) { s.replace(16, 3, ""); }, "empty display_name")},
        {"a NUL byte", with_own_key([](std::string& s) { s[20] = '\0'; }, "holds a NUL byte")},
        {"another format (no line recognised)", text_only("display_name: \"Bad\"\nkey = 1\n", "no display_name")},
        {"larger than a profile can be", with_own_key([](std::string& s) { s += std::string(5000, '#'); },
                                                      "larger than 4096 bytes")},
        {"key of the wrong version",
         [](Profiles& t, const std::string&) {
             // Byte 4 of the key file is changed to 2, which the reader refuses as a wrong
             // version; the profile text itself is sound.
             const auto pk = t.make_key("bad");
             bytes key = read_bytes(t.path("bad.key"));
             key[4] = 2;
             EXPECT_TRUE(write_bytes(t.path("bad.key"), key));
             EXPECT_TRUE(write_text(t.path("bad.profile"), profile_text("Bad", hex_of(pk))));
             return std::string("identity key has the wrong version");
         }},
        {"bad key: another identity's",
         [](Profiles& t, const std::string&) {
             // other's key is made only to get a public key and is then deleted. bad.profile names
             // that key, which bad.key does not hold.
             t.make_key("bad");
             const auto other = t.make_key("other");
             unlink(t.path("other.key").c_str());
             EXPECT_TRUE(write_text(t.path("bad.profile"), profile_text("Bad", hex_of(other))));
             return std::string("identity key is not this profile's");
         }},
        {"bad key: all zeros in the file",
         [zeros](Profiles& t, const std::string&) {
             // bad.key is sound, but the profile names a public key that file does not hold.
             t.make_key("bad");
             EXPECT_TRUE(write_text(t.path("bad.profile"), profile_text("Bad", zeros)));
             return std::string("identity key is not this profile's");
         }},
        {"key file missing",
         [](Profiles& t, const std::string&) {
             // No bad.key exists at all in this case.
             EXPECT_TRUE(write_text(t.path("bad.profile"), profile_text("Bad", std::string(64, 'a'))));
             return std::string("identity key missing");
         }},
        {"key readable by others",
         [](Profiles& t, const std::string&) {
             const auto pk = t.make_key("bad");
             // Mode 0644 on an otherwise sound key is enough to list the profile as broken.
             EXPECT_EQ(chmod(t.path("bad.key").c_str(), 0644), 0);
             EXPECT_TRUE(write_text(t.path("bad.profile"), profile_text("Bad", hex_of(pk))));
             return std::string("identity key readable by others");
         }},
        {"symbolic link to a sound profile",
         [](Profiles& t, const std::string& good_text) {
             // The link points to a copy of the sound profile outside the directory, so only the
             // fact that it is a link is refused.
             t.make_key("bad");
             EXPECT_TRUE(write_text(t.root_ + "/elsewhere.profile", good_text));
             EXPECT_EQ(symlink((t.root_ + "/elsewhere.profile").c_str(), t.path("bad.profile").c_str()), 0);
             return std::string("symbolic link");
         }},
        {"a directory",
         [](Profiles& t, const std::string&) {
             // A directory named bad.profile is refused by its type.
             EXPECT_EQ(mkdir(t.path("bad.profile").c_str(), 0700), 0);
             return std::string("not a regular file");
         }},
        {"a FIFO (the listing must not hang)",
         [](Profiles& t, const std::string&) {
             // With no writer, opening a FIFO for reading would block. The listing has to refuse
             // it by type for the test to finish.
             EXPECT_EQ(mkfifo(t.path("bad.profile").c_str(), 0600), 0);
             return std::string("not a regular file");
         }},
        {"file name too long for its key",
         [](Profiles& t, const std::string&) {
             // 33 characters, one past the 32 that a profile file name may hold, though its key
             // and text are sound.
             const std::string stem(33, 'b');
             const auto pk = t.make_key(stem);
             EXPECT_TRUE(write_text(t.path(stem + ".profile"), profile_text("Bad", hex_of(pk))));
             return std::string("file name longer than 32 characters");
         }},
    };
    // Each case gets a fresh directory with the sound good profile first, then the damaged one.
    for (const damage& c : cases) {
        SCOPED_TRACE(c.what);
        ktr_test::remove_tree(dir_);
        const auto good_pk = make_profile("good", "Good");
        const std::string good_text = ktr_test::read_text_file(path("good.profile"));
        const std::string reason = c.make(*this, good_text);

        // What the directory holds before the listing, byte for byte.
        std::vector<std::pair<std::string, bytes>> before;
        DIR* d = opendir(dir_.c_str());
        ASSERT_NE(d, nullptr);
        // Entries that are not regular files record no bytes; later only their existence is
        // checked.
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            lstat(path(name).c_str(), &st);
            before.emplace_back(name, S_ISREG(st.st_mode) ? read_bytes(path(name)) : bytes{});
        }
        closedir(d);

        ::testing::internal::CaptureStderr();
        ktr_profile_list_t list{};
        const int rc = ktr_profile_list_load(&list);
        const std::string err = ::testing::internal::GetCapturedStderr();
        // Listing succeeds in spite of the damage, with exactly one sound profile and one broken
        // entry.
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(list.count, 1);
        EXPECT_STREQ(list.profiles[0].display_name, "Good");
        EXPECT_EQ(list.profiles[0].pubkey, good_pk);
        ASSERT_EQ(list.broken_count, 1);
        EXPECT_EQ(std::string(list.broken[0].reason), reason);
        // One stderr line per broken file, naming its full path in the directory.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find("[profile] skipping corrupt profile: " + dir_ + "/" + list.broken[0].file), std::string::npos)
            << err;

        // Every entry present before is still there, and each regular file has its old bytes: the
        // listing only reads.
        for (const auto& [name, content] : before) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(exists(path(name)));
            struct stat st {};
            lstat(path(name).c_str(), &st);
            if (S_ISREG(st.st_mode)) {
                EXPECT_EQ(read_bytes(path(name)), content);
            }
        }
    }
}

TEST_F(Profiles, ReaderAcceptsWhatTheFormatAllows) {
    ktr_client_identity_t id{};
    ASSERT_EQ(ktr_client_identity_generate(&id), 0);
    const std::string hex = hex_of(id.pk);
    std::string upper = hex;
    // Subtracting 32 upper-cases only a to f; the digits are left as they are.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return c >= 'a' && c <= 'f' ? c - 32 : c; });
    struct accepted {
        const char* what;
        std::string text;
        const char* name;
        int32_t gender;
    };
    std::string crlf = profile_text("Crlf", hex);
    // Inserts \r before each \n. After an insert, \r sits at at and \n at at+1, so the step of 2
    // moves past the \n just handled.
    for (size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2) crlf.insert(at, "\r");
    // These cases do not fail when read. A name over 24 is cut to 24, and a gender outside 0..2,
    // even one too large for 64 bits, reads as 0. Comments, blank lines and unknown keys are
    // skipped.
    const accepted cases[] = {
        {"as written", profile_text("Ann", hex), "Ann", 1},
        {"a 30-character name keeps 24", profile_text("ABCDEFGHIJKLMNOPQRSTUVWXYZ1234", hex),
         "ABCDEFGHIJKLMNOPQRSTUVWX", 1},
        {"gender 7 reads as 0", profile_text("Ann", hex, "7"), "Ann", 0},
        {"gender beyond 64 bits reads as 0", profile_text("Ann", hex, "99999999999999999999999"), "Ann", 0},
        {"CRLF line ends", crlf, "Crlf", 1},
        {"comments, blank lines, unknown lines",
         "# made by hand\n\nfavourite = \"tea\"\n" + profile_text("Ann", hex), "Ann", 1},
        {"upper-case hex", profile_text("Ann", upper), "Ann", 1},
        {"no final line end", profile_text("Ann", hex).substr(0, profile_text("Ann", hex).size() - 1), "Ann", 1},
    };
    for (const accepted& c : cases) {
        SCOPED_TRACE(c.what);
        ktr_profile_t p{};
        const char* why = nullptr;
        // ktr_profile_parse takes bytes and a length, and sets why on failure; it is printed if
        // the assertion fails.
        ASSERT_EQ(ktr_profile_parse({reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size()}, &p, &why), 0)
            << why;
        EXPECT_STREQ(p.display_name, c.name);
        EXPECT_EQ(p.pubkey, id.pk);
        EXPECT_EQ(p.gender, c.gender);
        EXPECT_EQ(p.created_at, 1700000000);
        EXPECT_STREQ(p.last_zone, "prison");
    }
}

TEST_F(Profiles, ListingKeepsSixteenInFileNameOrder) {
    // Written in reverse, p16 down to p00, so the result's order cannot come from creation order.
    for (int i = 16; i >= 0; --i) {
        char slug[8];
        std::snprintf(slug, sizeof slug, "p%02d", i);
        make_profile(slug, std::string("P") + slug);
    }
    ASSERT_TRUE(write_text(path(".profile"), "not a profile"));  // 8 characters: not a profile name
    // Neither this leftover nor the file with an empty stem is listed or counted as broken, and
    // stderr stays empty.
    ASSERT_TRUE(write_text(path("p03.profile.tmp"), "left over"));
    ktr_profile_list_t list{};
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(ktr_profile_list_load(&list), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // 17 profiles exist, but only 16 are kept: p00 to p15, the first sixteen by file name. p16 is
    // dropped with no broken entry.
    ASSERT_EQ(list.count, 16);
    EXPECT_EQ(list.broken_count, 0);
    for (int i = 0; i < 16; ++i) {
        char slug[8];
        std::snprintf(slug, sizeof slug, "p%02d", i);
        EXPECT_STREQ(list.profiles[static_cast<size_t>(i)].slug, slug);
    }
}

TEST_F(Profiles, DirectoryFromTheEnvironment) {
    {
        // A missing three-level path is created, and its last level gets mode 0700.
        scoped_env fresh(KTR_PROFILE_DIR_ENV, root_ + "/a/b/c");
        char dir[KTR_PROFILE_PATH_MAX];
        ASSERT_EQ(ktr_profile_dir_path(dir, sizeof dir), 0);
        EXPECT_EQ(std::string(dir), root_ + "/a/b/c");
        EXPECT_EQ(mode_of(root_ + "/a/b/c"), 0700u);
        // Five bytes cannot hold the path with its terminator, so the call fails.
        EXPECT_EQ(ktr_profile_dir_path(dir, 5), -1) << "does not fit the caller's buffer";
    }
    {
        // An empty override is treated as unset, and the path falls back to
        // XDG_DATA_HOME/kestrune/profiles.
        scoped_env empty(KTR_PROFILE_DIR_ENV, "");
        scoped_env xdg("XDG_DATA_HOME", root_ + "/xdg");
        char dir[KTR_PROFILE_PATH_MAX];
        ASSERT_EQ(ktr_profile_dir_path(dir, sizeof dir), 0);
        EXPECT_EQ(std::string(dir), root_ + "/xdg/kestrune/profiles");
    }
    {
        // Here dir_path fails even with a 1024-byte buffer. The listing then returns -1, and the
        // name check reports no directory.
        scoped_env too_long(KTR_PROFILE_DIR_ENV, root_ + "/" + std::string(600, 'x'));
        char dir[1024];
        EXPECT_EQ(ktr_profile_dir_path(dir, sizeof dir), -1);
        ktr_profile_list_t list{};
        EXPECT_EQ(ktr_profile_list_load(&list), -1);
        EXPECT_EQ(ktr_profile_name_check("Ann"), KTR_PROFILE_NAME_NO_DIRECTORY);
    }
    {
        // A plain file where the directory should be is refused.
        ASSERT_TRUE(write_text(root_ + "/plain-file", "x"));
        scoped_env not_a_dir(KTR_PROFILE_DIR_ENV, root_ + "/plain-file");
        char dir[KTR_PROFILE_PATH_MAX];
        EXPECT_EQ(ktr_profile_dir_path(dir, sizeof dir), -1);
    }
}

TEST_F(Profiles, IdentityOfAProfileIsItsOwnKeyOrNothing) {
    ktr_profile_t p{};
    ktr_client_identity_t id{};
    ASSERT_EQ(ktr_profile_create(&p, &id, "Dee", 0), 0);

    // A missing key is not silently replaced by a new identity.
    const bytes key = read_bytes(path("dee.key"));
    ASSERT_EQ(unlink(path("dee.key").c_str()), 0);
    ktr_client_identity_t loaded{};
    // Loading fails and writes no new key in place of the missing one.
    EXPECT_EQ(ktr_profile_load_identity(&p, &loaded), -1);
    EXPECT_FALSE(exists(path("dee.key")));

    // Someone else's key under this name is refused.
    make_key("dee");
    EXPECT_EQ(ktr_profile_load_identity(&p, &loaded), -1);
    // After a refused load, loaded holds no secret key.
    EXPECT_FALSE(loaded.sk);

    // Putting back the original bytes makes the load succeed again.
    ASSERT_TRUE(write_bytes(path("dee.key"), key));
    ASSERT_EQ(ktr_profile_load_identity(&p, &loaded), 0);
    EXPECT_EQ(loaded.pk, p.pubkey);

    // A profile with an empty slug names no files, so loading and touching it both fail, as
    // touching a null profile does.
    ktr_profile_t nameless{};
    EXPECT_EQ(ktr_profile_load_identity(&nameless, &loaded), -1);
    EXPECT_EQ(ktr_profile_touch_last_seen(&nameless), -1);
    EXPECT_EQ(ktr_profile_touch_last_seen(nullptr), -1);
}

// ---- the legacy identity of the working directory ----------------------------

class LegacyMigration : public Profiles {
public:
    // A sound identity file of the old kind, 104 bytes plus extra.
    bytes make_legacy(size_t extra = 0) {
        // Uses the normal writer on a scratch file only to get its bytes. It then places them,
        // plus extra 0xEE bytes, in the working directory with mode 0644.
        ktr_client_identity_t id{};
        EXPECT_EQ(ktr_client_identity_generate(&id), 0);
        const std::string tmp = root_ + "/legacy-source";
        EXPECT_EQ(ktr_client_identity_write(tmp.c_str(), &id), 0);
        bytes b = read_bytes(tmp);
        unlink(tmp.c_str());
        b.insert(b.end(), extra, 0xEE);
        EXPECT_TRUE(write_bytes(cwd_ + "/" + KTR_PROFILE_LEGACY_IDENTITY, b, 0644));
        return b;
    }
    std::string source() const { return cwd_ + "/" + KTR_PROFILE_LEGACY_IDENTITY; }
};

TEST_F(LegacyMigration, PresentKeyBecomesTheLegacyProfileAndStaysInPlace) {
    // Extra bytes after the first 104 are tolerated and not carried over.
    for (const size_t extra : {size_t{0}, size_t{8}, size_t{100}}) {
        SCOPED_TRACE(extra);
        ktr_test::remove_tree(dir_);
        const bytes src = make_legacy(extra);
        ::testing::internal::CaptureStderr();
        ktr_profile_list_t list{};
        ASSERT_EQ(ktr_profile_list_load(&list), 0);
        const std::string err = ::testing::internal::GetCapturedStderr();
        // Migration reports itself with exactly this one line.
        EXPECT_EQ(err, "[profile] migrated kestrune_client_identity.bin -> profiles/legacy.{key,profile}\n");
        ASSERT_EQ(list.count, 1);
        EXPECT_STREQ(list.profiles[0].display_name, "legacy");
        EXPECT_STREQ(list.profiles[0].slug, "legacy");
        // Bytes 8 to 39 of a key file are compared as the public key throughout these tests.
        EXPECT_TRUE(std::equal(src.begin() + 8, src.begin() + 40, list.profiles[0].pubkey.begin()));
        // legacy.key receives only the first 104 bytes, and gets mode 0600 although the source has
        // 0644.
        EXPECT_EQ(read_bytes(path("legacy.key")), bytes(src.begin(), src.begin() + 104));
        EXPECT_EQ(mode_of(path("legacy.key")), 0600u);
        EXPECT_EQ(mode_of(path("legacy.profile")), 0600u);
        EXPECT_EQ(read_bytes(source()), src) << "the old key is never touched";

        ktr_client_identity_t id{};
        ASSERT_EQ(ktr_profile_load_identity(&list.profiles[0], &id), 0);
        EXPECT_EQ(id.pk, list.profiles[0].pubkey);
    }
}

TEST_F(LegacyMigration, AbsentShortForeignOrUnreadableMigratesNothing) {
    struct legacy_case {
        const char* what;
        std::function<void(LegacyMigration&)> make;
        const char* line;  // what the one line says, "" for silence
        bool unprivileged;
    };
    const legacy_case cases[] = {
        {"absent", [](LegacyMigration&) {}, "", false},
        {"103 bytes",
         [](LegacyMigration& t) {
             // One byte short of the 104 that make a key file.
             bytes b = t.make_legacy();
             b.pop_back();
             EXPECT_TRUE(write_bytes(t.source(), b));
         },
         "103 bytes, too short for an identity", false},
        {"not a key file",
         [](LegacyMigration& t) { EXPECT_TRUE(write_bytes(t.source(), bytes(104, 'z'))); },
         "is not an identity key file", false},
        {"public key not the secret key's",
         [](LegacyMigration& t) {
             bytes b = t.make_legacy();
             // Flipping a bit in byte 9, inside the public key, leaves a public key that does not
             // belong to the secret key.
             b[9] ^= 1;
             EXPECT_TRUE(write_bytes(t.source(), b));
         },
         "is not an identity key file", false},
        {"a directory in its place", [](LegacyMigration& t) { EXPECT_EQ(mkdir(t.source().c_str(), 0700), 0); },
         "not a regular file", false},
        {"a symbolic link",
         [](LegacyMigration& t) {
             const bytes b = t.make_legacy();
             EXPECT_TRUE(write_bytes(t.root_ + "/real.bin", b));
             unlink(t.source().c_str());
             EXPECT_EQ(symlink((t.root_ + "/real.bin").c_str(), t.source().c_str()), 0);
         },
         "symbolic link", false},
        {"unreadable (mode 000)",
         [](LegacyMigration& t) {
             // Mode 000 stops reading only for a process that is not root, hence the unprivileged
             // child.
             t.make_legacy();
             EXPECT_EQ(chmod(t.source().c_str(), 0), 0);
         },
         "Permission denied", true},
    };
    for (const legacy_case& c : cases) {
        SCOPED_TRACE(c.what);
        ktr_test::remove_tree(dir_);
        // Removes the file or directory the previous case left at the source path; whichever call
        // does not apply simply fails.
        unlink(source().c_str());
        rmdir(source().c_str());
        c.make(*this);
        struct stat st {};
        // Records whether the source existed and what it held, so it can be shown unchanged
        // afterwards.
        const bool had_source = lstat(source().c_str(), &st) == 0;
        const bytes src_before = S_ISREG(st.st_mode) ? read_bytes(source()) : bytes{};
        // Root, working directory and source are handed to nobody, so the child can reach them yet
        // still cannot read a mode 000 file.
        if (c.unprivileged) {
            give_to_child_user(root_);
            give_to_child_user(cwd_);
            give_to_child_user(source());
        }
        ::testing::internal::CaptureStderr();
        // The listing runs in a child, which drops to nobody when asked. Its exit code is the
        // profile count, or 10 when listing fails.
        const int child = in_child(
            [] {
                ktr_profile_list_t list{};
                if (ktr_profile_list_load(&list) != 0) return 10;
                return list.count;
            },
            c.unprivileged);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(child, 0) << "no profile";
        EXPECT_FALSE(exists(path("legacy.key")));
        EXPECT_FALSE(exists(path("legacy.profile")));
        EXPECT_FALSE(exists(path("legacy.key.tmp")));
        // An absent source stays silent. Every other case prints one line that holds its reason
        // and ends in "not migrated".
        if (*c.line == '\0') {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_NE(err.find(c.line), std::string::npos) << err;
            // 13 is the length of "not migrated\n", so the line must end with exactly that.
            EXPECT_EQ(err.rfind("not migrated\n"), err.size() - 13) << err;
        }
        EXPECT_EQ(lstat(source().c_str(), &st) == 0, had_source);
        if (had_source && S_ISREG(st.st_mode)) {
            // The mode is restored first so that the formerly unreadable source can be read for
            // the comparison.
            chmod(source().c_str(), 0600);
            EXPECT_EQ(read_bytes(source()), src_before);
        }
    }
}

TEST_F(LegacyMigration, AlreadyMigratedOrNotNeeded) {
    // The first migration makes legacy.key and legacy.profile from this file.
    const bytes first = make_legacy();
    ktr_profile_list_t list{};
    ASSERT_EQ(ktr_profile_list_load(&list), 0);
    ASSERT_EQ(list.count, 1);

    // A different file in the working directory later changes nothing.
    const bytes second = make_legacy();
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(ktr_profile_list_load(&list), 0);
    // Once legacy.key exists, nothing is migrated and nothing is printed.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(list.count, 1);
    // legacy.key still holds the first file, not the one now in the working directory.
    EXPECT_EQ(read_bytes(path("legacy.key")), first);
    EXPECT_TRUE(std::equal(first.begin() + 8, first.begin() + 40, list.profiles[0].pubkey.begin()));

    // Its profile file removed by hand: the list is empty until a legacy
    // profile is written again for the legacy.key that is there.
    ASSERT_EQ(unlink(path("legacy.profile").c_str()), 0);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(ktr_profile_list_load(&list), 0);
    // The stderr line names legacy.profile.
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("legacy.profile"), std::string::npos);
    ASSERT_EQ(list.count, 1);
    EXPECT_TRUE(std::equal(first.begin() + 8, first.begin() + 40, list.profiles[0].pubkey.begin()))
        << "the key already migrated wins over the file now in the working directory";
    EXPECT_EQ(read_bytes(path("legacy.key")), first);

    // With any other profile present, no migration runs.
    ktr_test::remove_tree(dir_);
    // With zoe present, no legacy.key is made, though the working directory still holds a legacy
    // file.
    make_profile("zoe", "Zoe");
    ASSERT_EQ(ktr_profile_list_load(&list), 0);
    ASSERT_EQ(list.count, 1);
    EXPECT_STREQ(list.profiles[0].slug, "zoe");
    EXPECT_FALSE(exists(path("legacy.key")));
}

// ---- killed while creating ------------------------------------------------------

// A child process creates profiles in a loop and is killed with SIGKILL at a
// random moment, many times over. Every profile file left behind must be whole
// and name its own key; a key left without a profile is taken over when the
// name is created again.
TEST_F(Profiles, KilledCreationLeavesNoProfileOrAWholeOne) {
    // Creates the profile directory before any child runs, so the opendir after the rounds can
    // succeed.
    char dir[KTR_PROFILE_PATH_MAX];
    ASSERT_EQ(ktr_profile_dir_path(dir, sizeof dir), 0);
    // The seed goes into the trace, so a failing run can be repeated with the same delays.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Each kill comes between 0 and 15 ms after the fork.
    std::uniform_int_distribution<int> delay_us(0, 15000);
    constexpr int kRounds = 150;
    for (int round = 0; round < kRounds; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Each child creates distinct names k<round>-<i> without end, until it is killed.
            for (int i = 0;; ++i) {
                ktr_profile_t p{};
                ktr_client_identity_t id{};
                const std::string name = "k" + std::to_string(round) + "-" + std::to_string(i);
                (void)ktr_profile_create(&p, &id, name.c_str(), 1);
            }
        }
        // Now and then a long wait, so that some creations surely finish.
        usleep(static_cast<useconds_t>(round % 10 == 9 ? 60000 : delay_us(rng)));
        // The child must end by the signal and never exit on its own.
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
    }

    // Orphan keys and .tmp files are counted and printed but do not fail the test; only the
    // profile files must be whole.
    int whole = 0, orphan_keys = 0, leftovers = 0;
    std::vector<std::string> orphans;
    DIR* d = opendir(dir_.c_str());
    ASSERT_NE(d, nullptr);
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.ends_with(".tmp")) ++leftovers;
        if (name.ends_with(".key") && !exists(path(name.substr(0, name.size() - 4) + ".profile"))) {
            ++orphan_keys;
            orphans.push_back(name.substr(0, name.size() - 4));
        }
        if (!name.ends_with(".profile")) continue;
        SCOPED_TRACE(name);
        ktr_profile_t p{};
        std::array<char, KTR_PROFILE_REASON_MAX> why{};
        ASSERT_EQ(ktr_profile_read_file(path(name).c_str(), &p, why), 0) << why.data();
        // The slug comes from the file name minus ".profile", so that load_identity looks for the
        // matching key file.
        p.slug[0] = '\0';
        std::strncat(p.slug, name.c_str(), name.size() - std::strlen(".profile"));
        ktr_client_identity_t id{};
        // Every profile left behind must parse and match its own key.
        ASSERT_EQ(ktr_profile_load_identity(&p, &id), 0);
        ++whole;
    }
    closedir(d);
    std::printf("[ kill test ] %d kills: %d whole profiles, %d keys without a profile, %d temporary files\n", kRounds,
                whole, orphan_keys, leftovers);
    // At least one creation must finish; the 60 ms wait in every tenth round gives it time.
    EXPECT_GT(whole, 0);

    // Names whose creation was cut short can be created again, keeping the key.
    for (const std::string& slug : orphans) {
        SCOPED_TRACE(slug);
        const bytes key = read_bytes(path(slug + ".key"));
        ktr_profile_t p{};
        ktr_client_identity_t id{};
        // Creating the slug again adopts the orphan key: its bytes 8 to 39 equal the new profile's
        // public key.
        ASSERT_EQ(ktr_profile_create(&p, &id, slug.c_str(), 1), 0);
        EXPECT_TRUE(std::equal(key.begin() + 8, key.begin() + 40, p.pubkey.begin()));
    }
    ktr_profile_list_t list{};
    // After the orphans are taken over, nothing in the directory lists as broken.
    ASSERT_EQ(ktr_profile_list_load(&list), 0);
    EXPECT_EQ(list.broken_count, 0);
}

}  // namespace
