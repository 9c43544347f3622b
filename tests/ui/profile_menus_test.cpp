// The profile screens and the server address step driven by the keys a
// player types, without a display: the profile list and its keys, the name
// and gender form with its refusals, what the list shows (read back out of
// the framebuffer), and the address field.
#include <gtest/gtest.h>

#include <allegro5/allegro.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "drawn_text.h"
#include "input/input.h"
#include "persist/profile.h"
#include "process.h"
#include "ui/menu_join.h"
#include "ui/menu_profile.h"

namespace {

// The key code a keyboard gives with a character (what matters to the
// screens is the code for the special keys and the character for the rest).
int key_of(char c) {
    // Upper and lower case give the same key, '-' and '_' share one key and ':' reports the
    // semicolon key, as on a keyboard where they share a key with Shift; anything else gets 0 and
    // is told apart only by its character.
    if (c >= 'a' && c <= 'z') return ALLEGRO_KEY_A + (c - 'a');
    if (c >= 'A' && c <= 'Z') return ALLEGRO_KEY_A + (c - 'A');
    if (c >= '0' && c <= '9') return ALLEGRO_KEY_0 + (c - '0');
    if (c == ' ') return ALLEGRO_KEY_SPACE;
    if (c == '-' || c == '_') return ALLEGRO_KEY_MINUS;
    if (c == '.') return ALLEGRO_KEY_FULLSTOP;
    if (c == ':') return ALLEGRO_KEY_SEMICOLON;
    return 0;
}

// Every other field of the event stays zero; the screens read the key code and the character of a
// KEY_CHAR event.
ALLEGRO_EVENT key_char(int keycode, int unichar) {
    ALLEGRO_EVENT e{};
    e.type = ALLEGRO_EVENT_KEY_CHAR;
    e.keyboard.keycode = keycode;
    e.keyboard.unichar = unichar;
    return e;
}

// Special keys in the typed text: \b Backspace, \n Enter, \x1b Escape,
// \x01 Left, \x02 Right, \x03 a non-ASCII letter (e acute).
ALLEGRO_EVENT typed(char c) {
    switch (c) {
        case '\b': return key_char(ALLEGRO_KEY_BACKSPACE, 8);
        case '\n': return key_char(ALLEGRO_KEY_ENTER, 13);
        case '\x1b': return key_char(ALLEGRO_KEY_ESCAPE, 27);
        case '\x01': return key_char(ALLEGRO_KEY_LEFT, 0);
        case '\x02': return key_char(ALLEGRO_KEY_RIGHT, 0);
        case '\x03': return key_char(ALLEGRO_KEY_E, 0xE9);
        // The character goes through unsigned char so a byte above 127 does not turn into a
        // negative code.
        default: return key_char(key_of(c), static_cast<unsigned char>(c));
    }
}

// Types into the create form; the handler's last result.
int type_name(const std::string& keys) {
    // Starts at 1, so an empty string reports the form as still open, the same result the handler
    // gives for a key that does not finish it.
    int rc = 1;
    for (char c : keys) {
        const ALLEGRO_EVENT e = typed(c);
        rc = ktr_ui_menu_profile_create_handle_event(&e);
    }
    return rc;
}

// The same loop for the server address field: 1 while the step stays, 0 once it is confirmed or
// left.
int type_address(const std::string& keys) {
    int rc = 1;
    for (char c : keys) {
        const ALLEGRO_EVENT e = typed(c);
        rc = ktr_ui_menu_join_handle_event(&e);
    }
    return rc;
}

// Queues menu key codes for the profile list; each ktr_ui_menu_profile_tick afterwards consumes
// them, so the tests press and then tick.
void press(std::initializer_list<int> codes) {
    for (int c : codes) ktr_input_menu_key_post(c);
}

// The profiles directory of the test's own ($KTR_PROFILE_DIR_OVERRIDE).
class ProfileScreens : public ::testing::Test {
protected:
    // Order matters: Allegro and the fonts first, then a fresh directory whose profiles
    // subdirectory the profile code is pointed at through the environment, then the key queue
    // flushed so keys left by an earlier test are not read, and only then the list screen set up.
    void SetUp() override {
        (void)ktr_test::ui_glyphs();  // Allegro, the asset root, the fonts
        root_ = ktr_test::make_temp_dir("profile-ui");
        ASSERT_FALSE(root_.empty());
        dir_ = root_ + "/profiles";
        // Set before any profile is made or listed, so every profile file of the test lands in,
        // and is read from, the temporary directory.
        setenv(KTR_PROFILE_DIR_ENV, dir_.c_str(), 1);
        ktr_input_menu_key_flush();
        ktr_ui_menu_profile_init();
    }
    // The create form is shut down before the variable is unset and the directory removed, which
    // also drops any profile it still holds.
    void TearDown() override {
        ktr_ui_menu_profile_create_shutdown();
        unsetenv(KTR_PROFILE_DIR_ENV);
        ktr_test::remove_tree(root_);
    }
    // Writes a profile file through the same API the form uses; only the file matters here, so the
    // identity is freed at once. EXPECT rather than ASSERT, since gtest's ASSERT needs a function
    // returning void.
    static ktr_profile_t make(const char* name) {
        ktr_profile_t p{};
        ktr_client_identity_t id;
        EXPECT_EQ(ktr_profile_create(&p, &id, name, 1), 0) << name;
        ktr_client_identity_free(&id);
        return p;
    }
    std::string root_, dir_;
};

// A last-seen of 0 reads "(never)"; under a minute, or in the future, reads "just now"; otherwise
// whole minutes, hours or days, rounded down, with days as the largest unit: 3599 seconds give
// 59m, 86399 give 23h, 400 days stay 400d.
TEST(ProfileAge, LastSeenReadsAsAnAge) {
    constexpr int64_t now = 1'700'000'000;
    const struct {
        int64_t last_seen;
        const char* text;
    } cases[] = {
        {0, "(never)"},
        {now - 59, "just now"},
        {now + 30, "just now"},  // a clock set back since
        {now - 61, "1m ago"},
        {now - 3599, "59m ago"},
        {now - 3 * 3600, "3h ago"},
        {now - 86399, "23h ago"},
        {now - 2 * 86400, "2d ago"},
        {now - 400LL * 86400, "400d ago"},
    };
    for (const auto& c : cases) {
        // Large enough for the longest text in the table.
        char text[24];
        ktr_ui_menu_profile_age_text(c.last_seen, now, text, sizeof text);
        EXPECT_STREQ(text, c.text) << "last seen " << c.last_seen;
    }
}

// Names keep at most 24 characters, taking letters, digits, blanks, '-' and '_' only. Enter on an
// all-blank name or on a taken one is refused with a message that stays while editing goes on;
// Enter on an empty name is simply ignored.
TEST_F(ProfileScreens, NameTypingKeepsWhatANameMayHold) {
    const struct {
        const char* keys;
        const char* name;
        int phase;
        const char* error;
    } cases[] = {
        {"Ann", "Ann", KTR_PROFILE_CREATE_NAME, ""},
        {"Ann Bee-2_x", "Ann Bee-2_x", KTR_PROFILE_CREATE_NAME, ""},
        {"abcdefghijklmnopqrstuvwxy", "abcdefghijklmnopqrstuvwx", KTR_PROFILE_CREATE_NAME, ""},  // the 25th is not taken
        {"A.n:n\x03", "Ann", KTR_PROFILE_CREATE_NAME, ""},  // '.', ':' and a non-ASCII letter do nothing
        {"\bAbc\b", "Ab", KTR_PROFILE_CREATE_NAME, ""},
        {"\n", "", KTR_PROFILE_CREATE_NAME, ""},  // Enter on an empty name does nothing
        {"   \n", "   ", KTR_PROFILE_CREATE_NAME, "Type a name first."},
        {"Taken\n", "Taken", KTR_PROFILE_CREATE_NAME, "That name is already in use."},
        {"  TAKEN \n", "  TAKEN ", KTR_PROFILE_CREATE_NAME, "That name is already in use."},  // same file name
        {"Bob\n", "Bob", KTR_PROFILE_CREATE_GENDER, ""},
        {"Bob\n\x1b", "Bob", KTR_PROFILE_CREATE_NAME, ""},  // back from the gender, the name kept
        {"   \nx", "   x", KTR_PROFILE_CREATE_NAME, "Type a name first."},  // the refusal stays while editing
    };
    // Made once before the loop; the "already in use" cases rely on this file, and no case in the
    // loop creates another profile.
    make("Taken");
    for (const auto& c : cases) {
        // Entering again before each case starts from an empty name, the name step and no message,
        // whatever the last case left.
        ktr_ui_menu_profile_create_enter();
        // No sequence in the table finishes the form: even Escape from the gender step only goes
        // back to the name.
        EXPECT_EQ(type_name(c.keys), 1) << c.keys;
        EXPECT_STREQ(ktr_ui_menu_profile_create_name(), c.name) << c.keys;
        EXPECT_EQ(ktr_ui_menu_profile_create_phase(), c.phase) << c.keys;
        EXPECT_STREQ(ktr_ui_menu_profile_create_error(), c.error) << c.keys;
        EXPECT_FALSE(ktr_ui_menu_profile_create_cancelled());
    }
}

// The gender step starts on male; Right moves to female, and two Left presses end back where they
// started, on female.
TEST_F(ProfileScreens, GenderStepCreatesTheProfileWithItsOwnKey) {
    ktr_ui_menu_profile_create_enter();
    EXPECT_EQ(type_name("Cleo\n"), 1);
    EXPECT_EQ(ktr_ui_menu_profile_create_gender(), KTR_PROFILE_GENDER_MALE);
    type_name("\x02");
    EXPECT_EQ(ktr_ui_menu_profile_create_gender(), KTR_PROFILE_GENDER_FEMALE);
    type_name("\x01\x01");
    EXPECT_EQ(ktr_ui_menu_profile_create_gender(), KTR_PROFILE_GENDER_FEMALE);
    // Enter on the gender step writes the profile and ends the form, so the handler returns 0.
    EXPECT_EQ(type_name("\n"), 0) << "Enter creates and finishes the form";

    ktr_profile_t p{};
    ktr_client_identity_t id;
    // The profile and its identity are handed over once; the identity then belongs to the test,
    // which frees it at the end.
    ASSERT_TRUE(ktr_ui_menu_profile_create_chose(&p, &id));
    EXPECT_STREQ(p.display_name, "Cleo");
    EXPECT_EQ(p.gender, KTR_PROFILE_GENDER_FEMALE);
    EXPECT_EQ(p.last_seen_at, 0);
    EXPECT_EQ(id.pk, p.pubkey);
    EXPECT_TRUE(id.sk) << "the identity is handed over with its secret";
    ktr_profile_t again{};
    ktr_client_identity_t none;
    EXPECT_FALSE(ktr_ui_menu_profile_create_chose(&again, &none)) << "handed over once";

    // What was created is what the next start finds, with the same key.
    ktr_profile_list_t list{};
    // Reloading the directory proves the profile was written, and the identity loaded from it
    // carries the same public key.
    ASSERT_EQ(ktr_profile_list_load(&list), 0);
    ASSERT_EQ(list.count, 1);
    ktr_client_identity_t loaded;
    ASSERT_EQ(ktr_profile_load_identity(&list.profiles[0], &loaded), 0);
    EXPECT_EQ(loaded.pk, id.pk);
    ktr_client_identity_free(&loaded);
    ktr_client_identity_free(&id);
}

// The name is checked again when the profile is created, not only on leaving the name step; a name
// made in between, here differing only in case, sends the form back to the name with the name kept
// and the refusal shown.
TEST_F(ProfileScreens, ANameTakenDuringTheGenderStepIsRefusedAndKept) {
    ktr_ui_menu_profile_create_enter();
    type_name("Dana\n");
    ASSERT_EQ(ktr_ui_menu_profile_create_phase(), KTR_PROFILE_CREATE_GENDER);
    make("dana");  // another game made it meanwhile
    EXPECT_EQ(type_name("\n"), 1);
    EXPECT_EQ(ktr_ui_menu_profile_create_phase(), KTR_PROFILE_CREATE_NAME);
    EXPECT_STREQ(ktr_ui_menu_profile_create_name(), "Dana");
    EXPECT_STREQ(ktr_ui_menu_profile_create_error(), "That name is already in use.");
    ktr_profile_t p{};
    ktr_client_identity_t id;
    EXPECT_FALSE(ktr_ui_menu_profile_create_chose(&p, &id));
}

// A key-down event and a null event are ignored with 1; only a typed Escape on the name step
// cancels, after which the form returns 0 to any key.
TEST_F(ProfileScreens, EscapeFromTheNameLeavesTheFormAndOtherEventsDoNothing) {
    ktr_ui_menu_profile_create_enter();
    ALLEGRO_EVENT down{};
    down.type = ALLEGRO_EVENT_KEY_DOWN;
    down.keyboard.keycode = ALLEGRO_KEY_ESCAPE;
    EXPECT_EQ(ktr_ui_menu_profile_create_handle_event(&down), 1);
    EXPECT_EQ(ktr_ui_menu_profile_create_handle_event(nullptr), 1);
    EXPECT_FALSE(ktr_ui_menu_profile_create_cancelled());
    EXPECT_EQ(type_name("Ed\x1b"), 0);
    EXPECT_TRUE(ktr_ui_menu_profile_create_cancelled());
    EXPECT_EQ(type_name("x"), 0) << "a finished form takes no more keys";
}

// tick returns true while the list stays open and false once a choice is made.
TEST_F(ProfileScreens, SelectMovesOverTheProfilesAndTheNewRow) {
    // Without profiles only "[NEW PROFILE]" is there, and it stays selected.
    ktr_ui_menu_profile_enter();
    press({ALLEGRO_KEY_UP});
    EXPECT_TRUE(ktr_ui_menu_profile_tick());
    EXPECT_EQ(ktr_ui_menu_profile_selection(), 0);
    press({ALLEGRO_KEY_DOWN});
    EXPECT_TRUE(ktr_ui_menu_profile_tick());
    EXPECT_EQ(ktr_ui_menu_profile_selection(), 0);
    press({ALLEGRO_KEY_ENTER});
    EXPECT_FALSE(ktr_ui_menu_profile_tick());
    EXPECT_TRUE(ktr_ui_menu_profile_chose_new());

    // Two profiles give rows 0 and 1 with the new-profile row at 2; moving wraps at both ends, S
    // moves down and W up like the arrows, Enter or Space chooses the row, Escape or Q cancels.
    // Each case enters again and so starts on row 0: Down, S, Down runs 0, 1, 2 and wraps to 0.
    make("Ann");
    make("Bob");
    const struct {
        std::vector<int> keys;
        int selection;  // after the keys
        bool existing, fresh, cancelled;
    } cases[] = {
        {{ALLEGRO_KEY_UP}, 2, false, false, false},  // wraps onto "[NEW PROFILE]"
        {{ALLEGRO_KEY_DOWN, ALLEGRO_KEY_S, ALLEGRO_KEY_DOWN}, 0, false, false, false},
        {{ALLEGRO_KEY_W, ALLEGRO_KEY_UP}, 1, false, false, false},
        {{ALLEGRO_KEY_DOWN, ALLEGRO_KEY_ENTER}, 1, true, false, false},
        {{ALLEGRO_KEY_UP, ALLEGRO_KEY_SPACE}, 2, false, true, false},
        {{ALLEGRO_KEY_ESCAPE}, 0, false, false, true},
        {{ALLEGRO_KEY_Q}, 0, false, false, true},
    };
    for (const auto& c : cases) {
        ktr_ui_menu_profile_enter();
        ASSERT_EQ(ktr_ui_menu_profile_list()->count, 2);
        // Keeps the result of the last tick only, the one after the final key of the case.
        bool stays = true;
        for (int k : c.keys) {
            press({k});
            stays = ktr_ui_menu_profile_tick();
        }
        EXPECT_EQ(ktr_ui_menu_profile_selection(), c.selection);
        EXPECT_EQ(stays, !(c.existing || c.fresh || c.cancelled));
        ktr_profile_t chosen{};
        // Row 1 holds the second profile made, which is the one handed over when a case ends
        // there.
        EXPECT_EQ(ktr_ui_menu_profile_chose_existing(&chosen), c.existing);
        if (c.existing) {
            EXPECT_STREQ(chosen.display_name, "Bob");
        }
        EXPECT_EQ(ktr_ui_menu_profile_chose_new(), c.fresh);
        EXPECT_EQ(ktr_ui_menu_profile_cancelled(), c.cancelled);
    }
}

TEST_F(ProfileScreens, ListShowsAgesTheNewRowAndUnreadableFiles) {
    make("Ann");
    ktr_profile_t bob = make("Bob");
    // Sets the last-seen time to now, so that row reads "just now" while the other, never seen,
    // reads "(never)".
    ASSERT_EQ(ktr_profile_touch_last_seen(&bob), 0);
    // A profile file cut short: named, never offered.
    FILE* f = std::fopen((dir_ + "/cut.profile").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("display_name = \"Cut\"\n", f);
    std::fclose(f);

    ktr_ui_menu_profile_enter();
    ASSERT_EQ(ktr_ui_menu_profile_list()->count, 2);
    // The selected row is drawn with "> " in front, the others with two blanks.
    ktr_ui_menu_profile_render();
    using ktr_test::drawn;
    EXPECT_TRUE(drawn("> Ann  --  last seen: (never)", 228)) << ktr_test::drawn_lines(228);
    EXPECT_TRUE(drawn("  Bob  --  last seen: just now", 7)) << ktr_test::drawn_lines(7);
    EXPECT_TRUE(drawn("  [NEW PROFILE]", 7)) << ktr_test::drawn_lines(7);
    EXPECT_TRUE(drawn("unreadable: cut.profile (no pubkey_hex)", 8)) << ktr_test::drawn_lines(8);
    EXPECT_TRUE(drawn("ENTER: select   ESC: back", 2));

    // Up from the first row wraps onto the new-profile row, which is then the one marked.
    press({ALLEGRO_KEY_UP});
    ktr_ui_menu_profile_tick();
    ktr_ui_menu_profile_render();
    EXPECT_TRUE(drawn("> [NEW PROFILE]", 228)) << ktr_test::drawn_lines(228);
    EXPECT_TRUE(drawn("  Ann  --  last seen: (never)", 7));
}

TEST_F(ProfileScreens, ALongListScrollsToTheSelectedRow) {
    // Names start at P10 so every one has two digits and none is the start of another, which keeps
    // the substring checks below exact.
    for (int i = 0; i < KTR_PROFILE_LIST_MAX; ++i) make(("P" + std::to_string(10 + i)).c_str());
    ktr_ui_menu_profile_enter();
    ASSERT_EQ(ktr_ui_menu_profile_list()->count, KTR_PROFILE_LIST_MAX);
    ktr_ui_menu_profile_render();
    EXPECT_TRUE(ktr_test::drawn("> P10  --  last seen: (never)", 228)) << ktr_test::drawn_lines(228);
    // Not every row fits on the screen, so the new-profile row at the end is out of view while the
    // first row is selected.
    EXPECT_FALSE(ktr_test::drawn("[NEW PROFILE]", 7)) << "below the rows shown";
    press({ALLEGRO_KEY_UP});  // onto "[NEW PROFILE]", the 17th row
    ktr_ui_menu_profile_tick();
    ktr_ui_menu_profile_render();
    // Selecting the last row scrolls the list so it is shown and the first rows are not.
    EXPECT_TRUE(ktr_test::drawn("> [NEW PROFILE]", 228)) << ktr_test::drawn_lines(228);
    EXPECT_FALSE(ktr_test::drawn("P10", 7)) << "scrolled past the first rows";
    EXPECT_TRUE(ktr_test::drawn("  P25  --  last seen: (never)", 7)) << ktr_test::drawn_lines(7);
}

// Without a colon the port is 7777; blanks around the text are trimmed; a host may use letters,
// digits, '.', '-' and '_' and hold up to KTR_JOIN_ADDRESS_HOST_MAX characters, one more being
// refused; a port is decimal digits from 1 to 65535, and an empty host or port, a second colon or
// a sign is refused.
TEST(JoinAddress, ReadsHostAndPort) {
    const std::string longest(KTR_JOIN_ADDRESS_HOST_MAX, 'h');
    const struct {
        std::string text;
        int rc;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"127.0.0.1", 0, "127.0.0.1", 7777},
        {"play.example.net:7001", 0, "play.example.net", 7001},
        {"  my-server_2:1 ", 0, "my-server_2", 1},
        {"h:65535", 0, "h", 65535},
        {longest, 0, longest.c_str(), 7777},
        {longest + "h", -1, "", 0},
        {"", -1, "", 0},
        {":7777", -1, "", 0},
        {"host:", -1, "", 0},
        {"host:0", -1, "", 0},
        {"host:65536", -1, "", 0},
        {"host:12ab", -1, "", 0},
        {"host:-5", -1, "", 0},
        {"host:1:2", -1, "", 0},
        {"two words", -1, "", 0},
        {"host/path", -1, "", 0},
    };
    for (const auto& c : cases) {
        // One byte beyond the longest host leaves room for its terminator; starting both outputs
        // empty and zero lets a refused case show that nothing was written.
        char host[KTR_JOIN_ADDRESS_HOST_MAX + 1] = "";
        uint16_t port = 0;
        EXPECT_EQ(ktr_ui_menu_join_parse_address(c.text.c_str(), host, sizeof host, &port), c.rc) << c.text;
        EXPECT_STREQ(host, c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

// The field starts with the given address; four Backspaces take off "7777", while blanks, '/' and
// the non-ASCII letter are ignored.
TEST(JoinAddress, TheFieldIsEditedAndConfirmedOrRefused) {
    (void)ktr_test::ui_glyphs();
    ktr_ui_menu_join_enter("Ann", "127.0.0.1:7777");
    EXPECT_STREQ(ktr_ui_menu_join_address(), "127.0.0.1:7777");
    EXPECT_EQ(type_address("\b\b\b\b7001 /\x03"), 1);
    EXPECT_STREQ(ktr_ui_menu_join_address(), "127.0.0.1:7001") << "blanks, '/' and non-ASCII are not typed";
    ktr_ui_menu_join_render();
    EXPECT_TRUE(ktr_test::drawn("Playing as Ann", 7));
    // The field is drawn with a trailing underscore after the text.
    EXPECT_TRUE(ktr_test::drawn("127.0.0.1:7001_", 228));
    // Enter on an address that parses ends the step with 0, and the parsed host and port are then
    // reported once.
    EXPECT_EQ(type_address("\n"), 0);
    char host[64];
    uint16_t port = 0;
    ASSERT_TRUE(ktr_ui_menu_join_confirmed(host, sizeof host, &port));
    EXPECT_STREQ(host, "127.0.0.1");
    EXPECT_EQ(port, 7001);
    EXPECT_FALSE(ktr_ui_menu_join_confirmed(host, sizeof host, &port)) << "reported once";

    ktr_ui_menu_join_enter("Ann", "example.org:");
    // An address ending in a colon has an empty port, so Enter is refused and the step stays.
    EXPECT_EQ(type_address("\n"), 1);
    EXPECT_STREQ(ktr_ui_menu_join_error(), "Type a server as host or host:port.");
    ktr_ui_menu_join_render();
    EXPECT_TRUE(ktr_test::drawn("Type a server as host or host:port.", 254));
    // Unlike the profile name form, any edit here clears the refusal.
    EXPECT_EQ(type_address("\b"), 1);
    EXPECT_STREQ(ktr_ui_menu_join_error(), "") << "editing clears the refusal";
    // Escape leaves the step as cancelled, and nothing is reported as confirmed.
    EXPECT_EQ(type_address("\x1b"), 0);
    EXPECT_TRUE(ktr_ui_menu_join_cancelled());
    EXPECT_FALSE(ktr_ui_menu_join_confirmed(host, sizeof host, &port));
}

}  // namespace
