// The game's sound through a real sound server: a private PulseAudio with a
// null sink plays what the effects module sends, and the sink's monitor is
// recorded. An effect to the left of the listener must come out louder on the
// left by what the pan law says, one to the right louder on the right, and a
// farther one quieter by what the distance fade says. The music's real
// streams then open and cross-fade on the same mixer.
#include <gtest/gtest.h>

#include <allegro5/allegro.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "audio/audio.h"
#include "audio/audio_backend.h"
#include "audio/music.h"
#include "base/asset_path.h"
#include "process.h"
#include "pulse.h"

namespace {

constexpr int kRate = 44100;

// A stretch of the recording where something sounds, with the energy of each
// channel summed over it.
struct Heard {
    size_t from, to;  // frames
    double left = 0, right = 0;
    double left_db() const { return left > 0 ? 10 * std::log10(left) : -200; }
    double right_db() const { return right > 0 ? 10 * std::log10(right) : -200; }
};

// Cuts the recording into the stretches where it is louder than -60 dBFS,
// joining those less than 0.4 s apart.
std::vector<Heard> sounds_in(const std::vector<float>& left, const std::vector<float>& right) {
    const size_t window = kRate / 100;
    std::vector<Heard> found;
    size_t quiet_since = 0;
    bool in_sound = false;
    for (size_t at = 0; at + window <= left.size(); at += window) {
        double l = 0, r = 0;
        for (size_t i = at; i < at + window; ++i) l += left[i] * left[i], r += right[i] * right[i];
        const bool loud = (l + r) / window > 1e-6;
        if (loud) {
            if (!in_sound && (found.empty() || at - found.back().to > kRate * 4 / 10)) found.push_back({at, at});
            in_sound = true;
            found.back().to = at + window;
        } else {
            if (in_sound) quiet_since = at;
            in_sound = false;
        }
        if (!found.empty() && at < found.back().to + kRate * 4 / 10) {
            found.back().left += l;
            found.back().right += r;
        }
    }
    (void)quiet_since;
    return found;
}

TEST(AudioDevice, PositionedEffectsComeFromTheirSideAndFadeWithDistance) {
    ktr_test::PulseServer pulse;
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    pulse.use_in_this_process();
    ASSERT_TRUE(al_init());
    ASSERT_EQ(ktr_asset_path_set_root(KTR_BUILD_DIR "/assets"), 0);
    ktr_audio_set_backend(nullptr);
    ASSERT_EQ(ktr_audio_init(), 0) << "no sound through the private server";
    EXPECT_EQ(ktr_audio_recordings(KTR_SFX_DOOR_OPEN, KTR_SFX_VOICE_ANY), 1);
    ktr_audio_set_listener_tile(50, 50);

    // One door heard from three places, two seconds apart, in one recording.
    const struct {
        const char* name;
        float x, y;
    } cases[] = {{"10 tiles left", 40, 50}, {"12 tiles right", 62, 50}, {"30 tiles left", 20, 50}};
    const std::string dir = ktr_test::make_temp_dir("audio-device");
    const std::string wav = dir + "/heard.wav";
    ASSERT_TRUE(pulse.start_recording(wav));
    // The recorder takes a moment before anything reaches the file: tick until
    // a tick is heard, then leave a gap before the doors.
    bool live = false;
    for (int i = 0; i < 40 && !live; ++i) {
        ktr_audio_play_sfx(KTR_SFX_UI_SELECT, 1.0f);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        std::vector<float> l, r;
        live = ktr_test::read_stereo_wav(wav, &l, &r) && std::any_of(l.begin(), l.end(), [](float v) {
                   return std::fabs(v) > 0.01f;
               });
    }
    ASSERT_TRUE(live) << "nothing reached the recording";
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    for (const auto& c : cases) {
        ktr_audio_play_sfx_at(KTR_SFX_DOOR_OPEN, c.x, c.y, 1.0f);
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(pulse.stop_recording());
    std::vector<float> left, right;
    ASSERT_TRUE(ktr_test::read_stereo_wav(wav, &left, &right)) << wav;

    // The real tracks stream through the same mixer, cross-fade and stop.
    testing::internal::CaptureStderr();
    ktr_music_init();
    ktr_music_set_zone(0, 0);
    for (int i = 0; i < 45; ++i) {
        if (i == 20) ktr_music_set_zone(3, 1);
        ktr_music_tick(1.0f / 60.0f);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    EXPECT_STREQ(ktr_music_current_track(), "forest");
    ktr_music_set_zone(9, 0);
    EXPECT_STREQ(ktr_music_current_track(), "");
    ktr_music_shutdown();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "every track opens";
    ktr_audio_shutdown();
    ktr_test::remove_tree(dir);

    std::vector<Heard> heard = sounds_in(left, right);
    ASSERT_GE(heard.size(), 4u) << "the ticks and three doors in " << left.size() / static_cast<double>(kRate)
                                << " s of recording";
    heard.erase(heard.begin(), heard.end() - 3);  // the doors come last
    std::vector<double> expected_left_db;
    for (size_t i = 0; i < 3; ++i) {
        const ktr_audio_placement_t p =
            ktr_audio_attenuation_pan(50, 50, cases[i].x, cases[i].y, KTR_AUDIO_RADIUS_TILES);
        const ktr_audio_stereo_t law = ktr_audio_pan_law(p.pan);
        expected_left_db.push_back(20 * std::log10(p.gain * law.left));
        const Heard& h = heard[i];
        if (law.right == 0) {
            EXPECT_LT(h.right_db(), h.left_db() - 40) << cases[i].name << ": nothing on the right";
            continue;
        }
        EXPECT_NEAR(h.left_db() - h.right_db(), 20 * std::log10(law.left / law.right), 1.0)
            << cases[i].name << ": left " << h.left_db() << " dB, right " << h.right_db() << " dB, pan " << p.pan;
    }
    // The same door at 10 and 30 tiles to the left: the fade and the pan
    // together say how much quieter the far one is on the left.
    EXPECT_NEAR(heard[0].left_db() - heard[2].left_db(), expected_left_db[0] - expected_left_db[2], 1.0);
}

}  // namespace
