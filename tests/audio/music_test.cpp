// The music module over a recording sound library: cross-fades, zones, the
// open-water intro and what happens when files are missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "audio/audio.h"
#include "audio/music.h"
#include "fake_backend.h"

namespace {

using ktr_test::FakeAudio;

// One frame at 60 frames a second, the step used by every tick in these tests.
constexpr float kFrame = 1.0f / 60.0f;

// Each test gets a fresh recording backend. SetUp clears what it saw and installs it before any
// init. TearDown shuts the music down before the audio layer it streams through, then removes the
// backend.
class Music : public testing::Test {
protected:
    void SetUp() override {
        FakeAudio::get().reset();
        ktr_audio_set_backend(ktr_test::fake_backend());
    }
    void TearDown() override {
        ktr_music_shutdown();
        ktr_audio_shutdown();
        ktr_audio_set_backend(nullptr);
    }
    // Starts effects and music on a tree without `leave_out`; returns what
    // the music said.
    std::string start(const std::vector<std::string>& leave_out = {},
                      const std::string& tracks = ktr_test::k_tracks_json) {
        // Kept in a member so its files stay on disk for the whole test. leave_out names music
        // files left out of the tree, and tracks is the text written for tracks.json.
        tree = std::make_unique<ktr_test::FakeAssetTree>(leave_out, tracks);
        // The capture spans both inits, so the returned text holds what each of them wrote. Music
        // init must return 0 even when files are missing.
        testing::internal::CaptureStderr();
        ktr_audio_init();
        EXPECT_EQ(ktr_music_init(), 0);
        return testing::internal::GetCapturedStderr();
    }
    static void run(float seconds) {
        // The frame count is rounded rather than truncated: 0.75 s is 45 frames, and without the +
        // 0.5 a quotient such as 44.9999 would lose a frame.
        for (int i = 0; i < static_cast<int>(seconds / kFrame + 0.5f); ++i) ktr_music_tick(kFrame);
    }
    // The stream opened most recently for that file, as the backend recorded it.
    static FakeAudio::Stream* last(const std::string& file) { return FakeAudio::get().last(file); }
    static size_t opened(const std::string& file) {
        size_t n = 0;
        // Only a whole file name after a slash counts, so "forest.ogg" does not match
        // "old_forest.ogg"; each match adds 1 through the bool.
        for (const auto& s : FakeAudio::get().streams) n += s->path.ends_with("/" + file);
        return n;
    }
    std::unique_ptr<ktr_test::FakeAssetTree> tree;
};

TEST_F(Music, CrossFadesOverOneAndAHalfSeconds) {
    EXPECT_EQ(start(), "");
    ktr_music_set_gain(0.5f);
    ktr_music_set_track("prison_day");
    FakeAudio::Stream* day = last("prison_day.ogg");
    ASSERT_NE(day, nullptr);
    EXPECT_TRUE(day->loop);
    EXPECT_EQ(day->path, tree->root() + "/audio/music/prison_day.ogg");
    EXPECT_EQ(day->gain, 0.0f);
    EXPECT_STREQ(ktr_music_current_track(), "prison_day");
    run(0.75f);
    EXPECT_NEAR(day->gain, 0.25f, 0.01f);
    run(1.0f);
    EXPECT_NEAR(day->gain, 0.5f, 1e-6f);

    ktr_music_set_track("forest");
    FakeAudio::Stream* forest = last("forest.ogg");
    ASSERT_NE(forest, nullptr);
    run(0.75f);
    EXPECT_NEAR(forest->gain, 0.25f, 0.01f);
    EXPECT_NEAR(day->gain, 0.25f, 0.01f);
    EXPECT_FALSE(day->destroyed);
    run(0.8f);
    EXPECT_TRUE(day->destroyed) << "the old stream goes once the fade is over";
    EXPECT_NEAR(forest->gain, 0.5f, 1e-6f);
    ktr_music_set_gain(0.2f);
    EXPECT_NEAR(forest->gain, 0.2f, 1e-6f) << "a new gain applies at once";
}

// Zone 0 by day is set every frame for two seconds, and then its track is asked for by name. Only
// one stream may have been opened.
TEST_F(Music, AskingAgainForTheSameTrackDoesNotRestartIt) {
    start();
    for (int i = 0; i < 120; ++i) {
        ktr_music_set_zone(0, 0);
        ktr_music_tick(kFrame);
    }
    ktr_music_set_track("prison_day");
    EXPECT_EQ(FakeAudio::get().streams.size(), 1u);
}

// At 0.5 s into the forest fade, forest's share is 0.5 / 1.5, about a third. A third track during
// that fade destroys the stream fading out, and forest becomes the outgoing stream from the gain
// it had. After 1.5 s only outro is live, at full gain.
TEST_F(Music, SwitchingTwiceInAFadeDropsTheOldestAndFadesFromTheNewest) {
    start();
    ktr_music_set_track("prison_day");
    run(2);
    ktr_music_set_track("forest");
    run(0.5f);
    FakeAudio::Stream* day = last("prison_day.ogg");
    FakeAudio::Stream* forest = last("forest.ogg");
    const float forest_share = forest->gain;
    EXPECT_NEAR(forest_share, 1.0f / 3.0f, 0.02f);
    ktr_music_set_track("outro");
    EXPECT_TRUE(day->destroyed) << "the stream still fading out is dropped";
    ktr_music_tick(kFrame);
    EXPECT_LE(forest->gain, forest_share) << "the newest fades out from where it was, without a jump";
    run(1.5f);
    EXPECT_TRUE(forest->destroyed);
    EXPECT_NEAR(last("outro.ogg")->gain, 1.0f, 1e-6f);
    EXPECT_EQ(FakeAudio::get().live().size(), 1u);
}

// In zone 0 a blend of 0.2 gives day music and 0.7 gives night music. Zone 10 is silence: it ends
// the streams with no fade and clears the current track. A later zone picks the music up again.
TEST_F(Music, ZonesAndTheTimeOfDayChooseTheMusic) {
    start();
    ktr_music_set_zone_blend(0, 0.2f);
    EXPECT_STREQ(ktr_music_current_track(), "prison_day");
    ktr_music_set_zone_blend(0, 0.7f);
    EXPECT_STREQ(ktr_music_current_track(), "prison_night");
    ktr_music_set_zone(5, 1);
    EXPECT_STREQ(ktr_music_current_track(), "forest");
    run(0.5f);
    ktr_music_set_zone(10, 0);
    EXPECT_STREQ(ktr_music_current_track(), "");
    EXPECT_TRUE(FakeAudio::get().live().empty()) << "zone 10 stops everything at once, without a fade";
    ktr_music_set_zone(3, 0);
    EXPECT_STREQ(ktr_music_current_track(), "forest") << "music comes back after a silence";
}

// Zone 8 opens the waves intro without looping and sets the intro state to 1. Once playing is
// cleared, the next tick opens waves a second time. The second stream, cleared at once, is not
// taken as finished after 0.1 s but is by 0.3 s. Then open_water starts, looping, and the state
// becomes 2. From then on set_zone_with_intro returns 1, and zone 8 at night keeps open_water
// without reopening it.
TEST_F(Music, OpenWaterPlaysItsIntroTwiceAndThenItsLoop) {
    start();
    ktr_music_set_zone(7, 0);
    run(2);
    ktr_music_set_zone(8, 0);
    FakeAudio::Stream* waves = last("waves.ogg");
    ASSERT_NE(waves, nullptr);
    EXPECT_FALSE(waves->loop);
    EXPECT_EQ(ktr_music_intro_state(), 1);
    // Entering the zone again, as the game does every frame, changes nothing.
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(ktr_music_set_zone_with_intro("waves", 2, "open_water"), 0);
        ktr_music_set_zone(8, 0);
        ktr_music_tick(kFrame);
    }
    EXPECT_EQ(opened("waves.ogg"), 1u);
    waves->playing = false;  // the first time through ends
    run(0.1f);
    EXPECT_EQ(opened("waves.ogg"), 2u);
    FakeAudio::Stream* again = last("waves.ogg");
    EXPECT_FALSE(again->loop);
    // A fresh stream that does not yet say it plays is given a moment.
    again->playing = false;
    run(0.1f);
    EXPECT_EQ(opened("open_water.ogg"), 0u);
    run(0.2f);
    ASSERT_EQ(opened("open_water.ogg"), 1u) << "after the second time, the loop";
    EXPECT_TRUE(last("open_water.ogg")->loop);
    EXPECT_EQ(opened("waves.ogg"), 2u);
    EXPECT_EQ(ktr_music_intro_state(), 2);
    EXPECT_EQ(ktr_music_set_zone_with_intro("waves", 2, "open_water"), 1);
    ktr_music_set_zone(8, 1);
    run(3);
    EXPECT_EQ(opened("open_water.ogg"), 1u);
    EXPECT_STREQ(ktr_music_current_track(), "open_water");
}

// This tracks.json gives waves as a plain name, which the parser marks as looping, yet as an intro
// it is still opened without looping.
TEST_F(Music, AnIntroListedAsLoopingStillEnds) {
    start({}, R"({"waves": "waves.ogg", "open_water": "open_water.ogg"})");
    ktr_music_set_zone(8, 0);
    ASSERT_NE(last("waves.ogg"), nullptr);
    EXPECT_FALSE(last("waves.ogg")->loop);
}

TEST_F(Music, MissingIntroStartsTheLoopAtOnce) {
    // Without waves.ogg, init reports the missing file with "(ok)" and still returns 0.
    const std::string err = start({"waves.ogg"});
    EXPECT_EQ(err, "[music] placeholder OGG missing: " + tree->root() + "/audio/music/waves.ogg (ok)\n");
    testing::internal::CaptureStderr();
    // Entering zone 8 and staying for 30 frames reports the missing intro once, opens open_water
    // once and jumps straight to intro state 2.
    ktr_music_set_zone(8, 0);
    for (int i = 0; i < 30; ++i) {
        ktr_music_set_zone(8, 0);
        ktr_music_tick(kFrame);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[music] intro \"waves\" cannot play; \"open_water\" starts at once\n");
    EXPECT_EQ(opened("open_water.ogg"), 1u);
    EXPECT_EQ(ktr_music_intro_state(), 2);
}

TEST_F(Music, MissingTrackFadesTheOldMusicOutOnce) {
    start({"forest.ogg"});
    ktr_music_set_zone(0, 0);
    // With forest.ogg absent, moving from zone 0 to zone 1 only fades the day track out. After 60
    // frames its gain is 1 - 1 / 1.5, about a third, and the current track is already empty. By
    // 100 frames, past 1.5 s, the stream is destroyed, and forest is never opened.
    run(2);
    FakeAudio::Stream* day = last("prison_day.ogg");
    for (int i = 0; i < 60; ++i) {
        ktr_music_set_zone(1, 0);
        ktr_music_tick(kFrame);
    }
    EXPECT_FALSE(day->destroyed) << "still fading after a second";
    EXPECT_NEAR(day->gain, 1.0f / 3.0f, 0.02f);
    EXPECT_STREQ(ktr_music_current_track(), "");
    for (int i = 0; i < 40; ++i) {
        ktr_music_set_zone(1, 0);
        ktr_music_tick(kFrame);
    }
    EXPECT_TRUE(day->destroyed);
    EXPECT_EQ(opened("forest.ogg"), 0u);
}

TEST_F(Music, TrackListMissingFallsBackToTheGamesTracks) {
    // An empty text brings the "not found" message rather than a parse error, so the tree holds no
    // tracks.json. Zone 4 then plays the game's own forest.ogg.
    const std::string err = start({}, "");
    EXPECT_EQ(err, "[music] tracks.json not found at " + tree->root() + "/audio/music/tracks.json\n"
                   "[music] using the built-in track list\n");
    ktr_music_set_zone(4, 0);
    EXPECT_NE(last("forest.ogg"), nullptr);
}

TEST_F(Music, MalformedEntryFallsBackWithAClearMessage) {
    // Messages from the parser carry the "[music] tracks.json: " prefix. Forest, given as a
    // number, falls back to its own file, and zone 2 plays it.
    const std::string err = start({}, R"({"forest": 12, "outro": "outro.ogg"})");
    EXPECT_NE(err.find("[music] tracks.json: track \"forest\" skipped"), std::string::npos) << err;
    EXPECT_NE(err.find("[music] tracks.json: no usable entry for \"forest\"; using forest.ogg"), std::string::npos);
    ktr_music_set_zone(2, 0);
    EXPECT_NE(last("forest.ogg"), nullptr);
}

TEST_F(Music, StreamThatWillNotOpenIsReportedOnce) {
    start();
    // outro.ogg is deleted after init, so the track is listed but its file will not open. Thirty
    // requests produce a single message, and no stream is recorded.
    const std::string path = tree->root() + "/audio/music/outro.ogg";
    std::remove(path.c_str());
    testing::internal::CaptureStderr();
    for (int i = 0; i < 30; ++i) {
        ktr_music_set_track("outro");
        ktr_music_tick(kFrame);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[music] failed to open stream: " + path + "\n");
    EXPECT_TRUE(FakeAudio::get().streams.empty());
}

// Stop ends the incoming and outgoing streams at once and clears the current track. Asking for
// outro again therefore opens a second stream instead of being ignored as already playing.
TEST_F(Music, StopEndsBothStreamsAtOnce) {
    start();
    ktr_music_set_track("prison_day");
    run(2);
    ktr_music_set_track("outro");
    run(0.5f);
    EXPECT_EQ(FakeAudio::get().live().size(), 2u);
    ktr_music_stop();
    EXPECT_TRUE(FakeAudio::get().live().empty());
    EXPECT_STREQ(ktr_music_current_track(), "");
    ktr_music_set_track("outro");
    EXPECT_EQ(opened("outro.ogg"), 2u) << "after a stop the same track starts again";
}

}  // namespace
