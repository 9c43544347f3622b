// The sound-effect module over a recording sound library: start-up with and
// without a device, missing files, what each play asks of the mixer, the
// groans and the warnings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

#include "audio/audio.h"
#include "audio/music.h"
#include "fake_backend.h"

namespace {

using ktr_test::FakeAudio;

// Each test gets a freshly reset FakeAudio with the fake backend in place, and TearDown runs even
// after a failed ASSERT, so module-wide state (music, effects, ambient table, warnings, backend)
// does not carry into the next test.
class Effects : public testing::Test {
protected:
    void SetUp() override {
        // Assigning a default FakeAudio clears install_result, the install counters and every
        // recorded sample, play and stream, so counts such as samples.size() start from zero in
        // each test.
        FakeAudio::get().reset();
        ktr_audio_set_backend(ktr_test::fake_backend());
    }
    void TearDown() override {
        ktr_music_shutdown();
        ktr_audio_shutdown();
        ktr_audio_ambient_clear();
        ktr_audio_warnings_reset();
        // nullptr goes back to the backend used when none is set, which the device test relies on
        // for the real library.
        ktr_audio_set_backend(nullptr);
    }
    // Starts the module on a tree without `leave_out` and loads every
    // recording; returns its stderr.
    std::string start(const std::vector<std::string>& leave_out = {}) {
        // The tree's constructor points the asset root at itself, and keeping it in the fixture
        // keeps its files on disk until the test ends; its destructor deletes them.
        tree = std::make_unique<ktr_test::FakeAssetTree>(leave_out, ktr_test::k_tracks_json);
        testing::internal::CaptureStderr();
        result = ktr_audio_init();
        (void)ktr_audio_load_pending(SIZE_MAX);
        return testing::internal::GetCapturedStderr();
    }
    std::vector<FakeAudio::Play>& plays() { return FakeAudio::get().plays; }
    std::unique_ptr<ktr_test::FakeAssetTree> tree;
    int result = 0;
};

TEST_F(Effects, LoadsEveryRecordingOfTheTable) {
    EXPECT_EQ(start(), "");
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(ktr_audio_available());
    // With no file left out, every file of the table becomes one fake sample: 44 of them.
    EXPECT_EQ(FakeAudio::get().samples.size(), 44u);
    EXPECT_EQ(ktr_audio_recordings(KTR_SFX_PISTOL_FIRE, KTR_SFX_VOICE_ANY), 2);
    EXPECT_EQ(ktr_audio_recordings(KTR_SFX_ZOMBIE_AMBIENT, KTR_SFX_VOICE_MALE), 4);
    EXPECT_EQ(ktr_audio_recordings(KTR_SFX_ZOMBIE_AMBIENT, KTR_SFX_VOICE_FEMALE), 2);
    EXPECT_EQ(ktr_audio_recordings(KTR_SFX_ZOMBIE_AMBIENT, KTR_SFX_VOICE_ANY), 0);
    // A second init returns 0 without installing again, so installs stays at 1.
    EXPECT_EQ(ktr_audio_init(), 0) << "a second start changes nothing";
    EXPECT_EQ(FakeAudio::get().installs, 1);
    ktr_audio_shutdown();
    // The fake keeps sample objects after they are destroyed, so the destroyed flag shows shutdown
    // freed every one.
    for (const auto& s : FakeAudio::get().samples) EXPECT_TRUE(s->destroyed) << s->path;
    EXPECT_EQ(FakeAudio::get().uninstalls, 1);
    EXPECT_FALSE(ktr_audio_available());
}

TEST_F(Effects, MissingSampleIsReportedOnceAndTheRestPlays) {
    const std::string err = start({"pistol_fire2.ogg"});
    EXPECT_EQ(result, 0);
    EXPECT_EQ(err, "[audio] missing sample: " + tree->root() + "/audio/sfx/pistol_fire2.ogg\n");
    EXPECT_EQ(ktr_audio_recordings(KTR_SFX_PISTOL_FIRE, KTR_SFX_VOICE_ANY), 1);
    testing::internal::CaptureStderr();
    // With pistol_fire2 missing, all 20 picks must fall on pistol_fire1, and the missing file is
    // not reported again at play time.
    for (int i = 0; i < 20; ++i) ktr_audio_play_sfx(KTR_SFX_PISTOL_FIRE, 1.0f);
    ktr_audio_play_sfx(KTR_SFX_DOOR_OPEN, 1.0f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "not reported again when played";
    ASSERT_EQ(plays().size(), 21u);
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(plays()[i].path.ends_with("/pistol_fire1.ogg")) << plays()[i].path;
    EXPECT_TRUE(plays()[20].path.ends_with("/door_open.wav"));
}

// Start-up decodes nothing; the frame loop loads a few recordings at a time,
// in table order, and whatever plays or counts them first loads the rest.
TEST_F(Effects, RecordingsLoadAfterStartUpAndTheFirstPlayLoadsTheRest) {
    // The tree is built here instead of through start(), so that init and loading can be checked
    // step by step.
    tree = std::make_unique<ktr_test::FakeAssetTree>(std::vector<std::string>{"pistol_fire2.ogg", "door_open.wav"},
                                                     ktr_test::k_tracks_json);
    testing::internal::CaptureStderr();
    ASSERT_EQ(ktr_audio_init(), 0);
    EXPECT_TRUE(FakeAudio::get().samples.empty()) << "nothing decoded before the first frame";
    // The return value is what is still waiting, missing files included: 44 table entries minus 3
    // loaded leaves 41.
    EXPECT_EQ(ktr_audio_load_pending(3), 41u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(FakeAudio::get().samples.size(), 3u);
    EXPECT_TRUE(FakeAudio::get().samples[0]->path.ends_with("/ui_select.wav"));
    EXPECT_TRUE(FakeAudio::get().samples[2]->path.ends_with("/pistol_fire1.ogg"));

    testing::internal::CaptureStderr();
    // One more load leaves 40; the play then loads those 40, of which 2 are missing and are
    // reported, giving 4 + 38 = 42 samples.
    EXPECT_EQ(ktr_audio_load_pending(1), 40u);
    ktr_audio_play_sfx(KTR_SFX_DOOR_CLOSE, 1.0f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[audio] missing sample: " + tree->root() + "/audio/sfx/pistol_fire2.ogg\n"
              "[audio] missing sample: " + tree->root() + "/audio/sfx/door_open.wav\n");
    ASSERT_EQ(plays().size(), 1u);
    EXPECT_TRUE(plays()[0].path.ends_with("/door_close.wav")) << plays()[0].path;
    EXPECT_EQ(FakeAudio::get().samples.size(), 42u);
    EXPECT_EQ(ktr_audio_load_pending(SIZE_MAX), 0u);
    EXPECT_EQ(FakeAudio::get().samples.size(), 42u) << "each file is loaded once";
    EXPECT_EQ(ktr_audio_recordings(KTR_SFX_PISTOL_FIRE, KTR_SFX_VOICE_ANY), 1);
}

// Stopping with recordings still waiting frees what was loaded; the next
// start loads the whole table again, each recording once.
TEST_F(Effects, ARestartWithRecordingsStillWaitingLoadsTheTableOnce) {
    tree = std::make_unique<ktr_test::FakeAssetTree>(std::vector<std::string>{}, ktr_test::k_tracks_json);
    ASSERT_EQ(ktr_audio_init(), 0);
    // 44 entries minus 5 loaded leaves 39 waiting.
    EXPECT_EQ(ktr_audio_load_pending(5), 39u);
    ktr_audio_shutdown();
    EXPECT_EQ(ktr_audio_load_pending(SIZE_MAX), 0u) << "nothing loads while stopped";
    ASSERT_EQ(FakeAudio::get().samples.size(), 5u);
    for (const auto& s : FakeAudio::get().samples) EXPECT_TRUE(s->destroyed) << s->path;
    // The first 5 samples stay in the fake's list as destroyed ones, and counting recordings after
    // restart loads the table's 44 afresh: 5 + 44 = 49, not a second copy.
    ASSERT_EQ(ktr_audio_init(), 0);
    EXPECT_EQ(ktr_audio_recordings(KTR_SFX_PISTOL_FIRE, KTR_SFX_VOICE_ANY), 2);
    EXPECT_EQ(ktr_audio_recordings(KTR_SFX_ZOMBIE_AMBIENT, KTR_SFX_VOICE_MALE), 4);
    EXPECT_EQ(FakeAudio::get().samples.size(), 49u);
}

TEST_F(Effects, AnEffectWithNoFileIsSilent) {
    start({"heal.wav"});
    ktr_audio_play_sfx(KTR_SFX_HEAL, 1.0f);
    // Ids 25 and 1000 also send nothing to the mixer.
    ktr_audio_play_sfx(25, 1.0f);
    ktr_audio_play_sfx(1000, 1.0f);
    EXPECT_TRUE(plays().empty());
}

TEST_F(Effects, WithoutADeviceTheGameRunsSilent) {
    const struct {
        ktr_audio_install_result failure;
        const char* message;
    } cases[] = {
        {KTR_AUDIO_NO_DEVICE, "[audio] al_install_audio failed; audio disabled\n"},
        {KTR_AUDIO_NO_CODECS, "[audio] al_init_acodec_addon failed; audio disabled\n"},
        {KTR_AUDIO_NO_VOICES, "[audio] al_reserve_samples(16) failed; audio disabled\n"},
    };
    for (const auto& c : cases) {
        // Reset for each case so that plays, samples and counters from the previous failure do not
        // mix with this one.
        FakeAudio::get().reset();
        FakeAudio::get().install_result = c.failure;
        // Each failing install step prints its own line naming the library call, and init returns
        // -1.
        EXPECT_EQ(start(), c.message);
        EXPECT_EQ(result, -1);
        EXPECT_FALSE(ktr_audio_available());
        EXPECT_TRUE(FakeAudio::get().samples.empty());
        // Nothing below says anything or plays anything.
        testing::internal::CaptureStderr();
        ktr_music_init();
        ktr_audio_play_sfx(KTR_SFX_UI_SELECT, 1.0f);
        ktr_audio_play_sfx_at(KTR_SFX_PISTOL_FIRE, 1, 1, 1.0f);
        ktr_audio_ambient_register(1, 1);
        ktr_audio_ambient_tick(200.0f);
        ktr_audio_hunger_tick(10);
        ktr_music_set_zone(0, 0);
        ktr_music_tick(2.0f);
        ktr_music_set_zone(8, 0);
        ktr_music_tick(2.0f);
        ktr_music_shutdown();
        ktr_audio_shutdown();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(plays().empty());
        EXPECT_TRUE(FakeAudio::get().streams.empty());
        // After a failed start, shutdown does not call the uninstall hook.
        EXPECT_EQ(FakeAudio::get().uninstalls, 0) << "a failed start leaves nothing to stop";
    }
}

// With master gain 0.8, these figures fit a fade of 1 − d/40 and a pan of dx/20 clamped to [−1,
// 1]: at 10 tiles left with volume 0.5, 0.8 × 0.5 × 0.75 = 0.3 and pan −0.5; at 40 tiles the fade
// reaches 0, so nothing is sent; at 5 tiles with volume 2, 0.8 × 2 × 0.875 = 1.4 is clamped to
// 1.0.
TEST_F(Effects, PlaysAtTheGainAndPanOfTheirPlace) {
    start();
    ktr_audio_set_listener_tile(50, 50);
    ktr_audio_set_master_gain(0.8f);
    const struct {
        float x, y, volume;
        bool heard;
        float gain, pan;
    } cases[] = {
        {50, 50, 1.0f, true, 0.8f, 0.0f},      {70, 50, 1.0f, true, 0.4f, 1.0f},
        {40, 50, 0.5f, true, 0.3f, -0.5f},     {50, 90, 1.0f, false, 0, 0},
        {55, 50, 2.0f, true, 1.0f, 0.25f},     {20, 50, 1.0f, true, 0.2f, -1.0f},
    };
    for (const auto& c : cases) {
        plays().clear();
        ktr_audio_play_sfx_at(KTR_SFX_GUNSHOT_RIFLE, c.x, c.y, c.volume);
        ASSERT_EQ(plays().size(), c.heard ? 1u : 0u) << c.x << "," << c.y;
        if (!c.heard) continue;
        EXPECT_NEAR(plays()[0].gain, c.gain, 1e-5f) << c.x << "," << c.y;
        EXPECT_NEAR(plays()[0].pan, c.pan, 1e-5f) << c.x << "," << c.y;
    }
    plays().clear();
    ktr_audio_play_sfx(KTR_SFX_UI_CONFIRM, 0.5f);
    ASSERT_EQ(plays().size(), 1u);
    // An unplaced effect skips the fade: 0.8 × 0.5 = 0.4.
    EXPECT_NEAR(plays()[0].gain, 0.4f, 1e-6f);
    EXPECT_EQ(plays()[0].pan, 0.0f) << "unplaced effects are centred";
    plays().clear();
    ktr_audio_set_master_gain(0.0f);
    ktr_audio_play_sfx(KTR_SFX_UI_CONFIRM, 1.0f);
    EXPECT_TRUE(plays().empty()) << "nothing is sent at gain 0";
}

TEST_F(Effects, PlayersVolumesSetTheEffectsAndMusicGains) {
    start();
    // The first of the three gains becomes the master gain for effects.
    ktr_audio_apply_gains({0.8f, 1.0f, 0.6f});
    EXPECT_NEAR(ktr_audio_master_gain(), 0.8f, 1e-6f);
    // Out-of-range gains are clamped to [0, 1].
    ktr_audio_set_master_gain(7);
    EXPECT_EQ(ktr_audio_master_gain(), 1.0f);
    ktr_audio_set_master_gain(-1);
    EXPECT_EQ(ktr_audio_master_gain(), 0.0f);
}

TEST_F(Effects, RandomPicksUseEveryRecording) {
    start();
    std::set<std::string> used;
    // The table has no VOICE_ANY recordings for the ambient groan, so the pick falls to male (4
    // recordings against 2 female); 200 plays are enough to hit all four.
    for (int i = 0; i < 200; ++i) ktr_audio_play_sfx(KTR_SFX_ZOMBIE_AMBIENT, 1.0f);
    for (const auto& p : plays()) used.insert(p.path.substr(p.path.rfind('/') + 1));
    EXPECT_EQ(used, (std::set<std::string>{"zombie_male_grumble1.ogg", "zombie_male_grumble2.ogg",
                                           "zombie_male_grumble3.ogg", "zombie_male_grumble4.ogg"}))
        << "no preference and more male recordings: male";
}

TEST_F(Effects, ActorsSpeakInTheirOwnVoice) {
    start();
    const struct {
        uint32_t id, voice;
        const char* expected;
    } cases[] = {
        {KTR_SFX_ZOMBIE_ATTACK, KTR_SFX_VOICE_MALE, "zombie_attack_male"},
        {KTR_SFX_ZOMBIE_ATTACK, KTR_SFX_VOICE_FEMALE, "zombie_attack_female"},
        {KTR_SFX_ZOMBIE_ATTACK, KTR_SFX_VOICE_ANY, "zombie_attack_male"},
        {KTR_SFX_ZOMBIE_DEATH, KTR_SFX_VOICE_FEMALE, "zombie_death_female"},
        {KTR_SFX_ZOMBIE_AMBIENT, KTR_SFX_VOICE_FEMALE, "zombie_ambient_female"},
        {KTR_SFX_DOOR_OPEN, KTR_SFX_VOICE_FEMALE, "door_open"},
    };
    for (const auto& c : cases) {
        // Each case is played 8 times because the recording is picked at random, so one lucky pick
        // cannot pass it.
        for (int i = 0; i < 8; ++i) {
            plays().clear();
            ktr_audio_play_sfx_actor(c.id, c.voice, 3, 4, 1.0f);
            ASSERT_EQ(plays().size(), 1u);
            EXPECT_NE(plays()[0].path.find(c.expected), std::string::npos) << plays()[0].path;
        }
    }
}

TEST_F(Effects, GroansComeFromRegisteredZombiesWithinTheLimit) {
    start();
    ktr_audio_set_listener_tile(0, 0);
    std::vector<ktr_audio_ambient_actor_t> zombies;
    // Six zombies stand at x = 1..6 on row 2, with voices alternating 2, 1, 2, ... from 1 + i % 2.
    for (uint16_t i = 1; i <= 6; ++i) zombies.push_back({i, static_cast<uint32_t>(1 + i % 2), static_cast<float>(i), 2});
    zombies.push_back({7, 1, 300, 300});  // far away
    float clock = 0;
    std::vector<float> times;
    // This simulates 400 s at 60 frames a second, syncing the actor list before every tick just as
    // a game frame would.
    for (int frame = 0; frame < 60 * 400; ++frame) {
        ktr_audio_ambient_sync(zombies);
        const size_t before = plays().size();
        ktr_audio_ambient_tick(1.0f / 60.0f);
        clock += 1.0f / 60.0f;
        // A play is stamped with the clock after its tick, so every groan started in one frame
        // shares that frame's time.
        for (size_t k = before; k < plays().size(); ++k) times.push_back(clock);
    }
    ASSERT_GE(times.size(), 12u) << "six zombies near by groan now and then";
    // Any four consecutive groans span at least 20 s (within 0.05 s of frame rounding), meaning no
    // more than three fall within any 20 s.
    for (size_t i = 3; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 3], 20.0f - 0.05f);
    for (const auto& p : plays()) {
        EXPECT_TRUE(p.path.find("grumble") != std::string::npos || p.path.find("ambient_female") != std::string::npos);
        // The near zombies are at most 6 tiles to the right, a pan of about 0.3 by the law above;
        // only the far one could pan fully right, and it is out of earshot.
        EXPECT_LT(p.pan, 0.5f) << "nobody groans from the far right";
    }
    // Dropping the zombies from the sync silences them.
    plays().clear();
    ktr_audio_ambient_sync({});
    for (int frame = 0; frame < 60 * 200; ++frame) ktr_audio_ambient_tick(1.0f / 60.0f);
    EXPECT_TRUE(plays().empty());
}

TEST_F(Effects, FullGroanTableIsReportedOnce) {
    start();
    testing::internal::CaptureStderr();
    // The table holds 32 actors: id 33 is the first dropped and is reported; 34..40 and the second
    // round of 33..40 print nothing more.
    for (uint16_t id = 1; id <= 40; ++id) ktr_audio_ambient_register(id, 1);
    for (uint16_t id = 33; id <= 40; ++id) ktr_audio_ambient_register(id, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[audio] ambient actor table full; id 33 dropped\n");
    ktr_audio_ambient_clear();
    testing::internal::CaptureStderr();
    // After clearing, the warning fires again: 100..131 fill the table, 132 is reported and 133 is
    // dropped silently.
    for (uint16_t id = 100; id <= 133; ++id) ktr_audio_ambient_register(id, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[audio] ambient actor table full; id 132 dropped\n");
}

TEST_F(Effects, HungerAndHeartbeatSoundWhenTheyShould) {
    start();
    const float foods[] = {40, 25, 20, 15, 10, 35, 18};
    // The food readings dip, climb back to 35 and dip again, yet only two hungry sounds play, so a
    // sound does not come on every low reading.
    for (float f : foods) ktr_audio_hunger_tick(f);
    int hungry = 0;
    for (const auto& p : plays()) hungry += p.path.ends_with("/player_hungry.ogg");
    EXPECT_EQ(hungry, 2);

    plays().clear();
    // With the second argument at 0, the alarm repeats every 4 s at gain 0.4, so 9 s hold two
    // plays.
    for (int i = 0; i < 60 * 9; ++i) ktr_audio_heartbeat_tick(2, 0.0f, 1.0f / 60.0f);
    ASSERT_EQ(plays().size(), 2u) << "every 4 s at the start";
    EXPECT_NEAR(plays()[0].gain, 0.4f, 1e-5f);
    EXPECT_TRUE(plays()[0].path.ends_with("/infection_alarm.wav"));
    plays().clear();
    // With the second argument at 1, it repeats every 0.6 s at full gain: 6 s hold about ten, and
    // the check allows one lost to frame rounding.
    for (int i = 0; i < 60 * 6; ++i) ktr_audio_heartbeat_tick(1, 1.0f, 1.0f / 60.0f);
    EXPECT_GE(plays().size(), 9u) << "every 0.6 s at the end";
    EXPECT_NEAR(plays()[0].gain, 1.0f, 1e-5f);
}

}  // namespace
