// The rules of the sound effects without a sound device: where a sound is
// heard from, which recording plays, how often the dead groan, when the
// warnings sound and what the volumes come to.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>
#include <string>

#include "audio/sfx_rules.h"

namespace {

// --- distance fade and pan ---------------------------------------------------------

struct PlacementCase {
    // Listener position (lx, ly) and source position (x, y) in tiles, followed by the expected
    // result.
    const char* name;
    float lx, ly, x, y;
    bool audible;
    float gain, pan;
};

// Gain falls in a straight line from 1 at the listener to 0 at 40 tiles: 10 tiles gives 0.75 and
// 39.9 gives 0.0025. Pan is the sideways distance over 20, kept within -1 and 1. So 5 tiles right
// gives 0.25, the 3-4-5 case gives 0.15, and 30 tiles left clamps to -1. Distance is measured in a
// straight line, so 24 by 32 is exactly 40, and exactly 40 is silent.
TEST(SfxRules, FadeAndPanFollowTheListener) {
    const PlacementCase cases[] = {
        {"on the listener", 10, 10, 10, 10, true, 1.0f, 0.0f},
        {"20 tiles right", 0, 0, 20, 0, true, 0.5f, 1.0f},
        {"10 tiles left", 50, 50, 40, 50, true, 0.75f, -0.5f},
        {"5 tiles right, half pan at 10", 0, 0, 5, 0, true, 0.875f, 0.25f},
        {"straight below is centred", 3, 3, 3, 23, true, 0.5f, 0.0f},
        {"3-4-5 up and right", 10, 10, 13, 6, true, 0.875f, 0.15f},
        {"far left clamps the pan", 100, 0, 70, 0, true, 0.25f, -1.0f},
        {"just inside the radius", 0, 0, 39.9f, 0, true, 0.0025f, 1.0f},
        {"exactly 40 tiles is silent", 0, 0, 40, 0, false, 0, 0},
        {"40 tiles on a diagonal is silent", 0, 0, 24, 32, false, 0, 0},
        {"beyond the radius", 0, 0, -60, 10, false, 0, 0},
    };
    for (const PlacementCase& c : cases) {
        const ktr_audio_placement_t p = ktr_audio_attenuation_pan(c.lx, c.ly, c.x, c.y, KTR_AUDIO_RADIUS_TILES);
        EXPECT_EQ(p.audible, c.audible) << c.name;
        if (!c.audible) continue;
        EXPECT_NEAR(p.gain, c.gain, 1e-4f) << c.name;
        EXPECT_NEAR(p.pan, c.pan, 1e-4f) << c.name;
    }
    // A radius of 0 hears nothing, not even a sound on the listener.
    EXPECT_FALSE(ktr_audio_attenuation_pan(0, 0, 0, 0, 0).audible) << "no radius, nothing heard";
}

// The cases fit left = sqrt((1 - pan) / 4) and right = sqrt((1 + pan) / 4); pan -0.5 gives
// sqrt(0.375) = 0.61237 and sqrt(0.125) = 0.35355. The squares always add to 0.5, so loudness
// stays even across the field. A pan of 3 counts as 1.
TEST(SfxRules, PanLawKeepsThePowerAndLeansToTheSource) {
    const struct {
        float pan, left, right;
    } cases[] = {
        {-1.0f, 0.70711f, 0.0f}, {-0.5f, 0.61237f, 0.35355f}, {0.0f, 0.5f, 0.5f},
        {0.5f, 0.35355f, 0.61237f}, {1.0f, 0.0f, 0.70711f},  {3.0f, 0.0f, 0.70711f},
    };
    for (const auto& c : cases) {
        const ktr_audio_stereo_t s = ktr_audio_pan_law(c.pan);
        EXPECT_NEAR(s.left, c.left, 1e-4f) << c.pan;
        EXPECT_NEAR(s.right, c.right, 1e-4f) << c.pan;
        EXPECT_NEAR(s.left * s.left + s.right * s.right, 0.5f, 1e-5f) << c.pan;
    }
}

// --- which recording ---------------------------------------------------------------

TEST(SfxRules, VoiceChoiceFallsBackInOrder) {
    // counts gives how many recordings exist for no voice, male and female. preferred is -1 for
    // none or a voice index. The result is 0, 1 or 2 for the set chosen, or -1 when nothing is
    // loaded. The rows give the order: the asked voice if it has recordings, then the 'any' set,
    // then the other voice. With no usable preference male wins ties, and a preference outside 0
    // to 2 counts as none.
    const struct {
        const char* name;
        std::array<int, 3> counts;  // any, male, female
        int preferred;
        int expected;
    } cases[] = {
        {"a plain effect", {2, 0, 0}, -1, 0},
        {"a preference it does not have", {1, 0, 0}, 2, 0},
        {"male asked, male played", {0, 2, 2}, 1, 1},
        {"female asked, female played", {0, 2, 2}, 2, 2},
        {"no preference, equal: male", {0, 2, 2}, -1, 1},
        {"voice 0 asked, no 'any': male unless more female", {0, 2, 2}, 0, 1},
        {"voice 0 asked, more female", {0, 2, 3}, 0, 2},
        {"male asked but missing: 'any' first", {1, 0, 2}, 1, 0},
        {"male asked but missing: female", {0, 0, 2}, 1, 2},
        {"a voice out of range counts as none", {0, 4, 2}, 7, 1},
        {"nothing loaded", {0, 0, 0}, 1, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(ktr_audio_choose_voice(c.counts, c.preferred), c.expected) << c.name;
}

// Every effect id must have at least one row. Each row's variants must fit in
// KTR_SFX_MAX_RECORDINGS, and no file may come from two rows. There are 44 files in all.
TEST(SfxRules, TableNamesEveryEffectAndItsFiles) {
    std::set<std::string> files;
    std::array<bool, KTR_SFX_COUNT> ids{};
    for (const ktr_sfx_descriptor_t& row : kSfxDescriptors) {
        ASSERT_LT(row.id, KTR_SFX_COUNT);
        ids[row.id] = true;
        // A last_variant of 0 means a single recording, built with variant 0; otherwise the
        // variants run from first_variant to last_variant inclusive.
        const int first = row.last_variant ? row.first_variant : 0;
        const int last = row.last_variant ? row.last_variant : 0;
        EXPECT_LE(last - first + 1, KTR_SFX_MAX_RECORDINGS) << row.path;
        for (int v = first; v <= last; ++v) {
            std::array<char, KTR_AUDIO_PATH_MAX> path{};
            ASSERT_EQ(ktr_sfx_descriptor_path(row, v, path), 0);
            // set::insert reports false for a path already seen, which flags a file used twice.
            EXPECT_TRUE(files.insert(path.data()).second) << path.data() << " twice";
        }
    }
    for (uint32_t id = 0; id < KTR_SFX_COUNT; ++id) EXPECT_TRUE(ids[id]) << "effect " << id << " has no file";
    EXPECT_EQ(files.size(), 44u);
    EXPECT_TRUE(files.count("audio/sfx/pistol_fire2.ogg"));
    EXPECT_TRUE(files.count("audio/sfx/zombie_male_grumble4.ogg"));

    std::array<char, 12> small{};
    // The path for row 2, variant 1 does not fit a 12-character buffer, so the builder returns -1
    // instead of writing a cut name.
    EXPECT_EQ(ktr_sfx_descriptor_path(kSfxDescriptors[2], 1, small), -1) << "a name that does not fit";
}

// --- ambient groans ----------------------------------------------------------------

class Ambient : public testing::Test {
protected:
    void SetUp() override {
        ktr_audio_ambient_reset(&table);
        // A fixed seed makes the drawn countdowns, and so every groan time, the same on each run.
        ktr_rng_seed(&rng, 7);
    }
    // Steps in 0.1 s frames for `seconds`, listener at the origin; returns the
    // clock times of the groans.
    std::vector<float> run(float seconds) {
        std::vector<float> times;
        // Frames are 0.1 s, so seconds * 10, rounded, gives the count: 20 s is 200 steps.
        for (int i = 0; i < static_cast<int>(seconds * 10 + 0.5f); ++i) {
            std::array<ktr_audio_groan_t, 4> out{};
            const int n = ktr_audio_ambient_step(&table, &rng, 0.1f, 0, 0, out);
            // A groan's time is the table clock after its step, so groans in the same step share a
            // time.
            for (int k = 0; k < n; ++k) times.push_back(table.clock_s);
        }
        return times;
    }
    ktr_audio_ambient_t table{};
    ktr_rng_t rng{};
};

// Each countdown is drawn from 25 seconds up to, but not including, 120.
TEST_F(Ambient, CountdownsAreBetween25And120Seconds) {
    for (uint16_t id = 1; id <= 32; ++id) ASSERT_EQ(ktr_audio_ambient_add(&table, &rng, id, 1), 0);
    for (const ktr_audio_ambient_source_t& s : table.sources) {
        EXPECT_GE(s.countdown, 25.0f);
        EXPECT_LT(s.countdown, 120.0f);
    }
}

TEST_F(Ambient, FourDueTogetherGiveThreeGroansAndTheFourthWaits) {
    for (uint16_t id = 1; id <= 4; ++id) {
        // Voices alternate 2, 1, 2, 1, and the sources sit 1 to 4 tiles right of the listener, so
        // all of them are audible.
        ASSERT_EQ(ktr_audio_ambient_add(&table, &rng, id, 1 + id % 2), 0);
        ktr_audio_ambient_move(&table, id, static_cast<float>(id), 0);
    }
    // All four come due within the same 20 seconds.
    for (int i = 0; i < 4; ++i) table.sources[i].countdown = 1.0f + 4.0f * i;
    const std::vector<float> first = run(20);
    ASSERT_EQ(first.size(), 3u);
    // The fourth comes due at 13 s with three groans already in the window. It draws a new
    // countdown of at least 25, which at 20 s is still above 17.
    EXPECT_GT(table.sources[3].countdown, 25.0f - 8.0f) << "the fourth drew a new countdown instead of groaning";
    // The window empties 20 s after each groan; later groans come again.
    const std::vector<float> later = run(240);
    EXPECT_GE(later.size(), 4u);
    std::vector<float> all = first;
    all.insert(all.end(), later.begin(), later.end());
    // Any four groans in a row must span more than 20 s, since the window admits only three.
    for (size_t i = 3; i < all.size(); ++i) EXPECT_GT(all[i] - all[i - 3], 20.0f - 1e-3f) << "more than 3 in 20 s";
}

// A source exactly 40 tiles away is out of earshot. Its turn passes without a groan, it draws a
// new countdown, and the window stays empty.
TEST_F(Ambient, SourcesOutOfEarshotStaySilent) {
    ASSERT_EQ(ktr_audio_ambient_add(&table, &rng, 9, 2), 0);
    ktr_audio_ambient_move(&table, 9, 40, 0);
    table.sources[0].countdown = 0.05f;
    EXPECT_TRUE(run(1).empty());
    EXPECT_GT(table.sources[0].countdown, 20.0f) << "it waits for its next turn";
    EXPECT_EQ(table.window_n, 0) << "a silent groan does not count";
}

// A voice 2 source 10 tiles to the left gives gain 0.75 and pan -0.5, as the placement rule does.
TEST_F(Ambient, GroanCarriesTheVoiceDistanceAndSide) {
    ASSERT_EQ(ktr_audio_ambient_add(&table, &rng, 3, 2), 0);
    ktr_audio_ambient_move(&table, 3, -10, 0);
    table.sources[0].countdown = 0.05f;
    std::array<ktr_audio_groan_t, 3> out{};
    ASSERT_EQ(ktr_audio_ambient_step(&table, &rng, 0.1f, 0, 0, out), 1);
    EXPECT_EQ(out[0].voice, 2u);
    EXPECT_NEAR(out[0].gain, 0.75f, 1e-5f);
    EXPECT_NEAR(out[0].pan, -0.5f, 1e-5f);
}

// Ids 1 to 32 fill the slots in order, so sources[4] holds id 5. A 33rd add fails with -1. Adding
// id 5 again returns 0 and keeps its countdown and voice. Removing id 5 frees a slot for id 33.
// Reset marks every slot inactive and sets the clock back to 0.
TEST_F(Ambient, TableHoldsThirtyTwoAndKeepsRegisteredSources) {
    for (uint16_t id = 1; id <= 32; ++id) ASSERT_EQ(ktr_audio_ambient_add(&table, &rng, id, 1), 0);
    EXPECT_EQ(ktr_audio_ambient_add(&table, &rng, 33, 1), -1);
    const float countdown = table.sources[4].countdown;
    EXPECT_EQ(ktr_audio_ambient_add(&table, &rng, 5, 2), 0) << "already there";
    EXPECT_EQ(table.sources[4].countdown, countdown);
    EXPECT_EQ(table.sources[4].voice, 1u);
    ktr_audio_ambient_remove(&table, 5);
    EXPECT_EQ(ktr_audio_ambient_add(&table, &rng, 33, 1), 0) << "a freed entry is reused";
    ktr_audio_ambient_reset(&table);
    for (const ktr_audio_ambient_source_t& s : table.sources) EXPECT_EQ(s.active, 0);
    EXPECT_EQ(table.clock_s, 0.0f);
}

TEST(SfxRules, WindowExpiresAfterTwentySeconds) {
    std::array<float, 3> w{};
    int n = 0;
    n = ktr_audio_ambient_window_record(w, n, 1.0f);
    n = ktr_audio_ambient_window_record(w, n, 5.0f);
    n = ktr_audio_ambient_window_record(w, n, 12.0f);
    EXPECT_FALSE(ktr_audio_ambient_window_admits(n));
    EXPECT_EQ(ktr_audio_ambient_window_record(w, n, 13.0f), 3) << "a full window takes no more";
    EXPECT_EQ(ktr_audio_ambient_window_expire(w, n, 20.9f), 3);
    n = ktr_audio_ambient_window_expire(w, n, 21.0f);
    EXPECT_EQ(n, 2) << "a time exactly 20 s old goes";
    EXPECT_EQ(w[0], 5.0f);
    n = ktr_audio_ambient_window_expire(w, n, 25.5f);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(w[0], 12.0f);
    EXPECT_TRUE(ktr_audio_ambient_window_admits(n));
}

// --- warnings ----------------------------------------------------------------------

TEST(SfxRules, HungerWarnsOnceUntilFoodRecovers) {
    // The warning sounds when food first reaches 20 or below; 20.5 is not enough. It then stays
    // quiet until food climbs back to 30, and 29.9 does not count. After 30, food at 25 is quiet
    // and food at 20 sounds again.
    ktr_audio_hunger_warning_t h{};
    const struct {
        float food;
        bool sounds;
    } steps[] = {{50, false}, {20.5f, false}, {20.0f, true}, {19, false}, {5, false},
                 {29.9f, false}, {18, false}, {30, false}, {25, false}, {20, true}};
    for (const auto& s : steps) EXPECT_EQ(ktr_audio_hunger_warning_update(&h, s.food), s.sounds) << s.food;
}

// The cases fit an interval of 4 - 3.4 t seconds and a volume of 0.4 + 0.6 t: t = 0.5 gives 2.3 s
// and 0.7, and t = -1 counts as 0. Ten seconds of frames give at least two beats even at the
// slowest interval. The gap may be off by two frames because beats land on frame ends. States 1
// and 2 beat alike.
TEST(SfxRules, HeartbeatQuickensAndGrowsWithTheInfection) {
    const struct {
        float t, interval, volume;
    } cases[] = {{0.0f, 4.0f, 0.4f}, {0.5f, 2.3f, 0.7f}, {1.0f, 0.6f, 1.0f}, {-1.0f, 4.0f, 0.4f}};
    for (const auto& c : cases) {
        for (int state : {1, 2}) {
            ktr_audio_heartbeat_t hb{};
            std::vector<std::pair<float, float>> beats;
            const float dt = 1.0f / 60.0f;
            for (int i = 1; i <= 600; ++i) {
                const float v = ktr_audio_heartbeat_update(&hb, state, c.t, dt);
                if (v > 0) beats.push_back({static_cast<float>(i) * dt, v});
            }
            ASSERT_GE(beats.size(), 2u) << c.t;
            EXPECT_NEAR(beats[1].first - beats[0].first, c.interval, 2 * dt) << c.t;
            EXPECT_NEAR(beats[0].second, c.volume, 1e-5f) << c.t;
        }
    }
    ktr_audio_heartbeat_t hb{};
    for (int i = 0; i < 100; ++i) ktr_audio_heartbeat_update(&hb, 1, 0, 0.03f);
    // State 0 gives no beat and clears the time gathered so far, so a later infection starts its
    // count afresh. State 3 gives no beat even after a 10 s step.
    EXPECT_EQ(ktr_audio_heartbeat_update(&hb, 0, 0, 0.03f), 0.0f) << "clean: no beat";
    EXPECT_EQ(hb.accum_s, 0.0f) << "and the count starts over";
    EXPECT_EQ(ktr_audio_heartbeat_update(&hb, 3, 1, 10), 0.0f) << "turned: no beat";
}

// The cases fit effects = first × second and music = first × third, with the product kept within 0
// and 1. So {0.8, 1, 0.6} gives 0.8 and 0.48, and {0.5, 2, 1.5} gives 1.0 and 0.75: a factor above
// 1 is not clamped on its own. {2, 2, 2} clamps to 1.
TEST(SfxRules, GainsMultiplyAndStayInRange) {
    const struct {
        ktr_audio_gains_t g;
        float effects, music;
    } cases[] = {
        {{1, 1, 1}, 1, 1},        {{0.8f, 1.0f, 0.6f}, 0.8f, 0.48f}, {{0, 1, 1}, 0, 0},
        {{0.5f, 2.0f, 1.5f}, 1.0f, 0.75f}, {{2, 2, 2}, 1, 1}, {{-1, 1, 1}, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(ktr_audio_effects_gain(c.g), c.effects, 1e-6f);
        EXPECT_NEAR(ktr_audio_music_gain(c.g), c.music, 1e-6f);
    }
}

}  // namespace
