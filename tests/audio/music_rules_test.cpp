// The rules of the music without a sound device: what each zone plays by day
// and by night, the shape of the cross-fade, and reading tracks.json with its
// mistakes reported and the game's own tracks kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/music_rules.h"

namespace {

// Each row gives a zone, a night flag (0 day, 1 night) and the kind, loop track and intro expected
// back. Only zone 0 changes with the night. The rows for zones 1, 4 and 7 give forest by day and
// by night, zone 8 gives the waves intro before open_water either way, and zones 9, 10 and -1 give
// silence. A null in the table means the choice must name no track, since EXPECT_STREQ counts two
// null pointers as equal.
TEST(MusicRules, ZoneAndTimeOfDayChooseTheTrack) {
    const struct {
        int zone, night;
        ktr_music_zone_kind kind;
        const char* track;
        const char* intro;
    } cases[] = {
        {0, 0, KTR_MUSIC_ZONE_TRACK, "prison_day", nullptr},
        {0, 1, KTR_MUSIC_ZONE_TRACK, "prison_night", nullptr},
        {1, 0, KTR_MUSIC_ZONE_TRACK, "forest", nullptr},
        {4, 1, KTR_MUSIC_ZONE_TRACK, "forest", nullptr},
        {7, 0, KTR_MUSIC_ZONE_TRACK, "forest", nullptr},
        {7, 1, KTR_MUSIC_ZONE_TRACK, "forest", nullptr},
        {8, 0, KTR_MUSIC_ZONE_INTRO, "open_water", "waves"},
        {8, 1, KTR_MUSIC_ZONE_INTRO, "open_water", "waves"},
        {9, 0, KTR_MUSIC_ZONE_SILENCE, nullptr, nullptr},
        {10, 0, KTR_MUSIC_ZONE_SILENCE, nullptr, nullptr},
        {-1, 0, KTR_MUSIC_ZONE_SILENCE, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const ktr_music_zone_choice_t choice = ktr_music_zone_choice(c.zone, c.night);
        // Names the zone and the time of day, so a failing row can be told apart from the others
        // in the output.
        const std::string where = "zone " + std::to_string(c.zone) + (c.night ? " night" : " day");
        EXPECT_EQ(choice.kind, c.kind) << where;
        EXPECT_STREQ(choice.track, c.track) << where;
        EXPECT_STREQ(choice.intro, c.intro) << where;
        // Only an intro carries a repeat count: two plays of the intro before the loop starts. For
        // the other kinds the field is not checked.
        if (c.kind == KTR_MUSIC_ZONE_INTRO) {
            EXPECT_EQ(choice.repeats, 2) << where;
        }
    }
}

TEST(MusicRules, NightMusicPastHalfTheBlend) {
    EXPECT_FALSE(ktr_music_night_from_blend(0.0f));
    EXPECT_FALSE(ktr_music_night_from_blend(0.5f));
    EXPECT_TRUE(ktr_music_night_from_blend(0.51f));
    EXPECT_TRUE(ktr_music_night_from_blend(1.0f));
}

// The incoming share is t / 1.5, kept within 0 and 1, and the outgoing share is what is left. So t
// = 0.375 gives 0.25 and 0.75, and t = 1.4 gives 0.93333 and 0.06667. A negative time counts as
// the start, and done turns true only once t reaches 1.5.
TEST(MusicRules, CrossFadeIsAStraightLineOverOneAndAHalfSeconds) {
    const struct {
        float t, incoming, outgoing;
        bool done;
    } cases[] = {
        {-1.0f, 0.0f, 1.0f, false}, {0.0f, 0.0f, 1.0f, false}, {0.375f, 0.25f, 0.75f, false},
        {0.75f, 0.5f, 0.5f, false}, {1.4f, 0.93333f, 0.06667f, false}, {1.5f, 1.0f, 0.0f, true},
        {9.0f, 1.0f, 0.0f, true},
    };
    for (const auto& c : cases) {
        const ktr_music_fade_t f = ktr_music_crossfade(c.t);
        EXPECT_NEAR(f.incoming, c.incoming, 1e-4f) << c.t;
        EXPECT_NEAR(f.outgoing, c.outgoing, 1e-4f) << c.t;
        // The two shares add to one at every point, so the total loudness never dips or swells
        // during the fade.
        EXPECT_NEAR(f.incoming + f.outgoing, 1.0f, 1e-6f) << c.t;
        EXPECT_EQ(f.done, c.done) << c.t;
    }
}

// One track the parsed table must hold, with loop given as 1 or 0 as the table stores it.
struct Expected {
    const char* id;
    const char* file;
    int loop;
};

// One tracks.json case: its text and the value the parser must return (0 for an object, -1 when it
// falls back to the built-in list). It also gives the tracks that must be found or absent, and the
// pieces of stderr expected.
struct ParseCase {
    const char* name;
    const char* json;
    int result;
    std::vector<Expected> tracks;          // must be in the table, as given
    std::vector<const char*> absent;       // must not be
    std::vector<const char*> messages;     // pieces of stderr, in order
};

// Lets gtest print a failing case by its name rather than as the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class TracksJson : public testing::TestWithParam<ParseCase> {};

TEST_P(TracksJson, ReadsWhatItCanAndSaysWhatItSkipped) {
    const ParseCase& c = GetParam();
    // The table starts zeroed, so its count is 0 before the parser fills it.
    ktr_music_table_t table{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(ktr_music_parse_tracks(c.json, &table), c.result);
    const std::string err = testing::internal::GetCapturedStderr();
    for (const Expected& e : c.tracks) {
        // Lookup is by id, and a dropped track gives a null pointer. ASSERT_NE then stops this
        // case and shows the whole stderr.
        const ktr_music_track_t* t = ktr_music_find_track(&table, e.id);
        ASSERT_NE(t, nullptr) << e.id << "\n" << err;
        EXPECT_STREQ(t->file, e.file) << e.id;
        EXPECT_EQ(t->loop, e.loop) << e.id;
        // A track read from the text or filled in from the game's list must not be marked missing.
        EXPECT_EQ(t->missing, 0) << e.id;
    }
    for (const char* id : c.absent) EXPECT_EQ(ktr_music_find_track(&table, id), nullptr) << id;
    // Each piece is searched for from where the previous one was found, so the pieces must appear
    // in the order listed.
    size_t at = 0;
    for (const char* m : c.messages) {
        const size_t found = err.find(m, at);
        EXPECT_NE(found, std::string::npos) << "missing \"" << m << "\" in:\n" << err;
        if (found != std::string::npos) at = found;
    }
    // A case with no expected messages must leave stderr completely empty.
    if (c.messages.empty()) {
        EXPECT_EQ(err, "");
    }
    // The game's tracks are there whatever the file held, unless it filled the table.
    if (err.find("no room for track") == std::string::npos) {
        for (const ktr_music_game_track_t& g : kMusicGameTracks) {
            EXPECT_NE(ktr_music_find_track(&table, g.id), nullptr) << g.id;
        }
    }
    // Whatever the text holds, the count never passes KTR_MUSIC_MAX_TRACKS.
    EXPECT_LE(table.count, KTR_MUSIC_MAX_TRACKS);
}

// Every game track given by a plain file name except waves, whose object form turns looping off.
const char* const k_full =
    R"({"prison_day": "prison_day.ogg", "prison_night": "prison_night.ogg", "forest": "forest.ogg",
        "waves": {"file": "waves.ogg", "loop": false}, "open_water": "open_water.ogg", "outro": "outro.ogg"})";

// In these cases an object without "loop" loops, and an id outside the game's list, such as boss,
// is kept. A game track that is left out or badly shaped gets its own file and is reported as "no
// usable entry". File names with a directory part, a leading slash or a leading dot are refused.
// Ids are cut to 31 characters, and a repeated key keeps its first value. Eleven extra ids plus
// five game ids fill all 16 slots, so t17, t18 and outro are left out. Text that is not a JSON
// object returns -1.
INSTANTIATE_TEST_SUITE_P(
    All, TracksJson,
    testing::Values(
        ParseCase{"complete", k_full, 0,
                  {{"prison_day", "prison_day.ogg", 1}, {"waves", "waves.ogg", 0}, {"outro", "outro.ogg", 1}}, {}, {}},
        ParseCase{"object without loop loops",
                  R"({"prison_day": {"file": "day2.ogg"}, "boss": {"file": "boss.ogg", "loop": true}})", 0,
                  {{"prison_day", "day2.ogg", 1}, {"boss", "boss.ogg", 1}, {"forest", "forest.ogg", 1}},
                  {},
                  {"no usable entry for \"prison_night\"; using prison_night.ogg"}},
        ParseCase{"a number is skipped and the game's track falls back",
                  R"({"prison_day": 42, "forest": "woods.ogg"})", 0,
                  {{"prison_day", "prison_day.ogg", 1}, {"forest", "woods.ogg", 1}},
                  {},
                  {"track \"prison_day\" skipped: expected a file name or {\"file\": name, \"loop\": true|false}",
                   "no usable entry for \"prison_day\"; using prison_day.ogg"}},
        ParseCase{"other shapes are skipped",
                  R"({"a": ["x.ogg"], "b": {"loop": false}, "c": {"file": 3}, "d": {"file": "d.ogg", "loop": "no"},
                      "e": null, "": "e.ogg"})",
                  0, {}, {"a", "b", "c", "d", "e", ""},
                  {"track \"a\" skipped", "track \"b\" skipped", "track \"c\" skipped", "track \"d\" skipped",
                   "track \"e\" skipped", "track \"\" skipped"}},
        ParseCase{"files must stay inside audio/music",
                  R"({"forest": "../../../etc/passwd", "outro": "/usr/share/x.ogg", "waves": {"file": ".hidden.ogg", "loop": false}})",
                  0, {{"forest", "forest.ogg", 1}, {"outro", "outro.ogg", 1}, {"waves", "waves.ogg", 0}}, {},
                  {"track \"forest\" skipped: \"../../../etc/passwd\" is not a file name",
                   "track \"outro\" skipped", "track \"waves\" skipped"}},
        ParseCase{"a file name over 63 characters is skipped",
                  R"({"long": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.ogg",
                      "ok": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.ogg"})",
                  0, {{"ok", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.ogg", 1}}, {"long"},
                  {"track \"long\" skipped"}},
        ParseCase{"ids are cut to 31 characters",
                  R"({"a_track_id_that_goes_on_and_on_and_on": "x.ogg"})", 0,
                  {{"a_track_id_that_goes_on_and_on_", "x.ogg", 1}}, {}, {"no usable entry"}},
        ParseCase{"the first of two entries wins", R"({"forest": "one.ogg", "forest": "two.ogg"})", 0,
                  {{"forest", "one.ogg", 1}}, {}, {"track \"forest\" appears twice; the first is kept"}},
        ParseCase{"at most 16 tracks",
                  R"({"t01": "1.ogg", "t02": "2.ogg", "t03": "3.ogg", "t04": "4.ogg", "t05": "5.ogg", "t06": "6.ogg",
                      "t07": "7.ogg", "t08": "8.ogg", "t09": "9.ogg", "t10": "10.ogg", "t11": "11.ogg",
                      "prison_day": "pd.ogg", "prison_night": "pn.ogg", "forest": "f.ogg", "waves": "w.ogg",
                      "open_water": "o.ogg", "t17": "17.ogg", "t18": "18.ogg"})",
                  0, {{"t01", "1.ogg", 1}, {"open_water", "o.ogg", 1}}, {"t17", "t18", "outro"},
                  {"more than 16 tracks; \"t17\" and the rest are ignored", "no room for track \"outro\""}},
        ParseCase{"broken JSON falls back to the game's tracks", R"({"forest": "forest.ogg",)", -1,
                  {{"forest", "forest.ogg", 1}, {"waves", "waves.ogg", 0}}, {},
                  {"[music] JSON parse error in tracks.json", "[music] using the built-in track list"}},
        ParseCase{"not an object", R"(["forest.ogg"])", -1, {{"outro", "outro.ogg", 1}}, {},
                  {"[music] tracks.json is not a JSON object", "[music] using the built-in track list"}},
        ParseCase{"empty text", "", -1, {{"prison_day", "prison_day.ogg", 1}}, {},
                  {"[music] JSON parse error in tracks.json"}}),
    [](const testing::TestParamInfo<ParseCase>& p) {
        // Test names may hold only letters, digits and underscores, so every other character
        // becomes '_'; "not an object" becomes not_an_object.
        std::string n = p.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

}  // namespace
