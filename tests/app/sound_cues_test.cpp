// What the player hears of the world: each world event's effect and volume,
// only the local player's events, and the per-frame sounds (groans of the
// zombies on their feet, the zone's music, the outro once rescued), over a
// recording sound library and the real maps.
#include <gtest/gtest.h>

#include <string>

#include "../audio/fake_backend.h"
#include "app/sound_cues.h"
#include "audio/audio.h"
#include "audio/music.h"
#include "sim/zombie.h"
#include "sim/zones.h"
#include "world_fixture.h"

namespace {

using ktr_test::FakeAudio;
using ktr_test::kStep;

class SoundCues : public ktr_test::WorldTest {
protected:
    // The real asset tree: its maps for the world, its sounds for the
    // recording library.
    void SetUp() override {
        ktr_test::WorldTest::SetUp();
        FakeAudio::get().reset();
        ktr_audio_set_backend(ktr_test::fake_backend());
        ASSERT_EQ(ktr_audio_init(), 0);
        ASSERT_EQ(ktr_music_init(), 0);
    }
    void TearDown() override {
        ktr_music_shutdown();
        ktr_audio_shutdown();
        ktr_audio_ambient_clear();
        ktr_audio_warnings_reset();
        ktr_audio_set_backend(nullptr);
        ktr_test::WorldTest::TearDown();
    }
    std::vector<FakeAudio::Play>& plays() { return FakeAudio::get().plays; }
    static std::string file_of(const FakeAudio::Play& p) { return p.path.substr(p.path.rfind('/') + 1); }
};

ktr_world_event_t event(uint8_t kind, int value = 0, uint16_t def = 0, int8_t player = 0) {
    ktr_world_event_t e{};
    e.kind = kind;
    e.player = player;
    e.value = value;
    e.def = def;
    return e;
}

TEST_F(SoundCues, EachEventPlaysItsEffectAtItsVolume) {
    struct Case {
        const char* name;
        ktr_world_event_t e;
        std::vector<std::pair<std::string, float>> heard;  // file prefix, gain
    } cases[] = {
        {"a swing that misses", event(KTR_EV_MELEE_SWING, 0), {{"melee_hit", 0.45f}}},
        {"a swing that hits", event(KTR_EV_MELEE_SWING, 2), {{"melee_hit", 0.45f}, {"attack_knife", 0.9f}}},
        {"a pistol shot", event(KTR_EV_SHOT, 0, 1), {{"pistol_fire", 1.0f}}},
        {"a shotgun shot", event(KTR_EV_SHOT, 1, 2), {{"shotgun_fire", 1.0f}}},
        {"a rifle shot", event(KTR_EV_SHOT, 0, 3), {{"gunshot_rifle", 1.0f}}},
        {"a shotgun reload starts", event(KTR_EV_RELOAD_STARTED, 2), {{"shotgun_reload", 0.7f}}},
        {"a rifle reload starts", event(KTR_EV_RELOAD_STARTED, 3), {{"pistol_reload", 0.7f}}},
        {"a timed reload ends quietly", event(KTR_EV_RELOADED, 1, 0), {}},
        {"picked-up rounds load at once", event(KTR_EV_RELOADED, 1, 1), {{"pistol_reload", 0.7f}}},
        {"food eaten", event(KTR_EV_USED), {{"heal", 0.8f}}},
        {"a weapon equipped", event(KTR_EV_EQUIPPED), {{"heal", 0.8f}}},
        {"an item dropped", event(KTR_EV_DROPPED), {{"item_drop", 0.7f}}},
        {"the fever takes hold", event(KTR_EV_INFECTION_INCUBATING), {{"infection_alarm", 1.0f}}},
        {"death", event(KTR_EV_PLAYER_DIED), {{"player_dead", 1.0f}}},
        {"the push off the beach", event(KTR_EV_SHOVE_OFF), {{"footstep_dirt", 1.0f}}},
        {"the hull in the surf", event(KTR_EV_ESCAPE_MOMENT, KTR_ESCAPE_MOMENT_SURF), {{"door_close", 1.0f}}},
        {"the horn", event(KTR_EV_ESCAPE_MOMENT, KTR_ESCAPE_MOMENT_HORN), {{"haunting", 1.0f}}},
        {"the ship has seen the boat", event(KTR_EV_ESCAPE_MOMENT, KTR_ESCAPE_MOMENT_SEEN), {}},
        {"boarding", event(KTR_EV_BOARDING_BEGIN), {{"door_open", 1.0f}}},
        {"half way up the ropes", event(KTR_EV_ESCAPE_MOMENT, KTR_ESCAPE_MOMENT_CLIMAX), {{"door_open", 0.8f}}},
        {"a flare", event(KTR_EV_ESCAPE_MOMENT, KTR_ESCAPE_MOMENT_FLARE_2), {{"shotgun_fire", 1.0f}}},
        {"a pick-up from the floor is silent", event(KTR_EV_PICKED_UP), {}},
        {"another player's shot is not ours", event(KTR_EV_SHOT, 0, 1, 1), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plays().clear();
        ktr_sound_cue_event(w(), 0, c.e);
        ASSERT_EQ(plays().size(), c.heard.size());
        for (size_t i = 0; i < c.heard.size(); ++i) {
            EXPECT_TRUE(file_of(plays()[i]).starts_with(c.heard[i].first)) << file_of(plays()[i]);
            EXPECT_NEAR(plays()[i].gain, c.heard[i].second, 1e-4f);
            EXPECT_FLOAT_EQ(plays()[i].pan, 0.0f);
        }
    }
}

// A door opened by the world sounds where the door is: quieter and to one
// side as the listener stands away from it.
TEST_F(SoundCues, DoorsSoundWhereTheyAre) {
    ktr_sound_cues_tick(w(), &me(), kStep);
    const ktr_vec2_t at = body().pos;
    ktr_world_event_t opened = event(KTR_EV_DOOR_OPENED);
    opened.pos = {at.x + 10 * 16.0f, at.y};
    ktr_world_event_t closed = event(KTR_EV_DOOR_CLOSED);
    closed.pos = at;
    plays().clear();
    ktr_sound_cue_event(w(), 0, opened);
    ktr_sound_cue_event(w(), 0, closed);
    ASSERT_EQ(plays().size(), 2u);
    EXPECT_EQ(file_of(plays()[0]), "door_open.wav");
    EXPECT_NEAR(plays()[0].gain, 0.75f, 1e-3f) << "10 of 40 tiles away";
    EXPECT_NEAR(plays()[0].pan, 0.5f, 1e-3f) << "to the right";
    EXPECT_EQ(file_of(plays()[1]), "door_open.wav");
    EXPECT_NEAR(plays()[1].gain, 0.7f, 1e-3f);
}

// Every frame: the zone's music by the clock, the groans registered for the
// zombies on their feet only, and the outro once the player is aboard.
TEST_F(SoundCues, TheFrameKeepsMusicAndGroansWithTheWorld) {
    ktr_sound_cues_tick(w(), &me(), kStep);
    EXPECT_STREQ(ktr_music_current_track(), "prison_day");
    go_to(KTR_ZONE_TREELINE);
    ktr_sound_cues_zone_changed();
    ktr_sound_cues_tick(w(), &me(), kStep);
    EXPECT_STREQ(ktr_music_current_track(), "forest");

    // Two zombies next to the player, one of them down: over the groans'
    // longest wait only the one standing groans.
    const ktr_vec2_t p = body().pos;
    ktr_zombie_spawn(&w()->zombies, {p.x + 16, p.y});
    const ktr_handle_t down = ktr_zombie_spawn(&w()->zombies, {p.x - 16, p.y});
    ktr_zombie_get(&w()->zombies, down)->state = KTR_ZOMBIE_DEAD;
    plays().clear();
    for (int i = 0; i < 125 * 10; ++i) ktr_sound_cues_tick(w(), &me(), 0.1f);
    int groans = 0;
    for (const auto& play : plays())
        if (play.path.find("zombie_") != std::string::npos) {
            ++groans;
            EXPECT_GT(play.pan, 0.0f) << "the standing one is to the right";
        }
    EXPECT_GE(groans, 1);

    me().ended = KTR_PLAYER_RESCUED;
    ktr_sound_cue_event(w(), 0, event(KTR_EV_RESCUED));
    ktr_sound_cues_tick(w(), &me(), kStep);
    EXPECT_STREQ(ktr_music_current_track(), "outro") << "the zone's music does not take it back";
}

}  // namespace
