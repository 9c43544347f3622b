// Voice in the HUD and the multiplayer glue around it: the mute list as the
// player reads it, a remote player's voice marker and its click box, saved
// mutes applied (and told to the server) when a player joins, and a clicked
// mute told to the server and kept in the settings file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/data_dir.h"
#include "drawn_text.h"
#include "persist/settings.h"
#include "process.h"
#include "render/framebuffer.h"
#include "sim/player.h"
#include "ui/hud.h"
#include "voice/voice_session.h"

namespace {

// One call to the mute sender: whether the player should be heard, and the player's id.
struct mute_sent_t {
    uint8_t audible;
    uint32_t id;
};
// A global because the sender is a plain function with no user pointer; SetUp clears it for each
// test.
std::vector<mute_sent_t> g_sent;

int record_mute(ktr_net_client_t*, uint8_t audible, uint32_t id) {
    g_sent.push_back({audible, id});
    return 0;
}

// A 32-byte key that differs for each seed; the byte arithmetic wraps at 256.
std::array<uint8_t, 32> key_of(uint8_t seed) {
    std::array<uint8_t, 32> k{};
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(seed + i * 11);
    return k;
}

// Lower-case hex, two digits a byte, 64 characters for a key.
std::string hex_of(const std::array<uint8_t, 32>& k) {
    std::string s;
    char two[3];
    for (const uint8_t b : k) {
        std::snprintf(two, sizeof two, "%02x", b);
        s += two;
    }
    return s;
}

class VoiceHud : public ::testing::Test {
protected:
    // Settings are saved under XDG_DATA_HOME, so it is pointed at the test's directory and the old
    // value kept to restore; the mute sender is replaced by the recorder before any player joins.
    void SetUp() override {
        ASSERT_FALSE(ktr_test::ui_glyphs().sheet.empty());
        ktr_ui_hud_init();
        g_sent.clear();
        ktr_voice_session_set_mute_sender(record_mute);
        ktr_settings_defaults(&settings_);
        dir_ = ktr_test::make_temp_dir("voice-hud");
        if (const char* old = std::getenv("XDG_DATA_HOME")) old_xdg_ = old;
        setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    }
    // Removes the recorder and restores the environment before the directory goes, leaving no
    // sender pointing at test code.
    void TearDown() override {
        ktr_voice_session_set_mute_sender(nullptr);
        if (old_xdg_.empty())
            unsetenv("XDG_DATA_HOME");
        else
            setenv("XDG_DATA_HOME", old_xdg_.c_str(), 1);
        ktr_test::remove_tree(dir_);
    }

    ktr_settings_t settings_{};
    std::string dir_, old_xdg_;
};

TEST_F(VoiceHud, ASavedMuteIsAppliedOnJoinAndToldToTheServer) {
    const auto kept = key_of(1), other = key_of(2);
    // 65 bytes: 64 hex digits and the terminator.
    std::snprintf(settings_.muted_pubkeys[0], 65, "%s", hex_of(kept).c_str());
    // Saved in capitals by hand: still the same key.
    for (char& c : settings_.muted_pubkeys[0]) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    settings_.muted_count = 1;

    // A joining player whose key is in the saved list is muted at once and the server is told,
    // with audible 0; a player not in the list is neither muted nor reported.
    ktr_voice_session_on_player_join(nullptr, 42, kept.data(), "mallory", &settings_);
    ktr_voice_session_on_player_join(nullptr, 43, other.data(), "alice", &settings_);
    EXPECT_TRUE(ktr_ui_hud_is_muted(42));
    EXPECT_FALSE(ktr_ui_hud_is_muted(43));
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].audible, 0);
    EXPECT_EQ(g_sent[0].id, 42u);
    // The same player joining again is already muted, so the server is not told a second time.
    ktr_voice_session_on_player_join(nullptr, 42, kept.data(), "mallory", &settings_);
    EXPECT_EQ(g_sent.size(), 1u) << "told once";
    EXPECT_STREQ(ktr_ui_hud_player_name(43), "alice");

    // Leaving forgets the player: the mute and the key are gone from the HUD.
    ktr_voice_session_on_player_leave(42);
    EXPECT_FALSE(ktr_ui_hud_is_muted(42));
    EXPECT_EQ(ktr_ui_hud_player_key(42), nullptr);
}

// For a marker over a player at (100, 100) the click box runs, as far as these points show, from x
// 94 to 106 and y 90 to 98, both ends included.
TEST_F(VoiceHud, TheVoiceMarkerBoxIsWhatARightClickHits) {
    struct Case {
        int x, y;
        bool hit;
    } cases[] = {
        {100, 100 - 10, true}, {100 - 6, 100 - 6, true}, {100 + 6, 100 - 2, true}, {100, 100 - 11, false},
        {100, 100 - 1, false}, {100 - 7, 95, false},    {100 + 7, 95, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ktr_ui_hud_voice_marker_hit(c.x, c.y, 100, 100), c.hit) << c.x << "," << c.y;
}

TEST_F(VoiceHud, AClickedMuteIsToldToTheServerAndSaved) {
    const auto bob = key_of(7), eve = key_of(9);
    ktr_voice_session_on_player_join(nullptr, 5, bob.data(), "bob", &settings_);
    ktr_voice_session_on_player_join(nullptr, 6, eve.data(), "eve", &settings_);
    // Two players 4 pixels apart, so their boxes overlap.
    const ktr_voice_remote_t players[] = {{5, 100, 100}, {6, 104, 100}};

    // Both boxes overlap here: the first hit counts.
    EXPECT_EQ(ktr_voice_session_mute_click(nullptr, 101, 95, players, &settings_), 5u);
    EXPECT_TRUE(ktr_ui_hud_is_muted(5));
    EXPECT_FALSE(ktr_ui_hud_is_muted(6));
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].audible, 0);
    ASSERT_EQ(settings_.muted_count, 1);
    // The settings hold the key in lower-case hex, as hex_of writes it.
    EXPECT_EQ(std::string(settings_.muted_pubkeys[0]), hex_of(bob));

    ktr_settings_t saved{};
    // Reloaded from the settings path under the test's directory, showing the click also wrote the
    // file.
    ASSERT_EQ(ktr_settings_load(ktr_platform_settings_path(), &saved), 0);
    ASSERT_EQ(saved.muted_count, 1) << "the settings file keeps it for the next game";
    EXPECT_EQ(std::string(saved.muted_pubkeys[0]), hex_of(bob));

    EXPECT_EQ(ktr_voice_session_mute_click(nullptr, 50, 50, players, &settings_), 0u) << "a miss";
    // Clicking the same player again unmutes: the server is told audible 1, and the key leaves
    // both the settings and the file.
    EXPECT_EQ(ktr_voice_session_mute_click(nullptr, 100, 92, players, &settings_), 5u);
    EXPECT_FALSE(ktr_ui_hud_is_muted(5));
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(g_sent[1].audible, 1);
    EXPECT_EQ(settings_.muted_count, 0);
    ASSERT_EQ(ktr_settings_load(ktr_platform_settings_path(), &saved), 0);
    EXPECT_EQ(saved.muted_count, 0);
}

// The list is drawn only while someone is muted; a player the HUD never heard of is shown as '#'
// and its id.
TEST_F(VoiceHud, TheMuteListShowsWhoIsMutedByName) {
    const char* names[] = {"ann", "ben", "cat", "dan", "eli", "fay"};
    for (uint32_t i = 0; i < 6; ++i) {
        const auto k = key_of(static_cast<uint8_t>(20 + i));
        ktr_ui_hud_on_player_join(100 + i, k.data(), nullptr, 0, names[i]);
    }
    ktr_render_clear(9);
    ktr_ui_hud_render_mute_list();
    EXPECT_FALSE(ktr_test::drawn("MUTED", 5)) << "nothing while nobody is muted";

    ktr_ui_hud_toggle_mute(101);
    ktr_ui_hud_toggle_mute(777);  // a player the HUD was never told about
    ktr_render_clear(9);
    ktr_ui_hud_render_mute_list();
    EXPECT_TRUE(ktr_test::drawn("MUTED", 5)) << ktr_test::drawn_lines(5);
    EXPECT_TRUE(ktr_test::drawn("ben", 3)) << ktr_test::drawn_lines(3);
    EXPECT_TRUE(ktr_test::drawn("#777", 3)) << ktr_test::drawn_lines(3);

    // With six muted, four names are listed and the rest summed up as "+2".
    for (uint32_t id : {100u, 102u, 103u, 104u}) ktr_ui_hud_toggle_mute(id);
    ktr_render_clear(9);
    ktr_ui_hud_render_mute_list();
    EXPECT_TRUE(ktr_test::drawn("+2", 3)) << "six muted, four named: " << ktr_test::drawn_lines(3);

    // The HUD draws it with everything else.
    ktr_player_t player;
    // The full HUD draw includes the mute list, not only the dedicated call.
    ktr_player_init(&player, {100, 100});
    ktr_render_clear(9);
    ktr_ui_hud_render(&player, 0, 0);
    EXPECT_TRUE(ktr_test::drawn("MUTED", 5)) << ktr_test::drawn_lines(5);
}

TEST_F(VoiceHud, AMutedPlayerCarriesACrossedOutSpeaker) {
    ktr_render_clear(9);
    ktr_ui_hud_render_voice_marker(200, 150, 8);
    const auto& fb = ktr_render_framebuffer()->pixels;
    // Counts pixels of one colour in a 13 by 9 area above the point the marker is drawn for, at
    // (200, 150).
    const auto count = [&](uint8_t colour) {
        int n = 0;
        for (int y = 140; y <= 148; ++y)
            for (int x = 194; x <= 206; ++x) n += fb[static_cast<size_t>(y * KTR_INTERNAL_W + x)] == colour;
        return n;
    };
    // Nothing of the cross is drawn while the player is heard; after toggling the mute, the same
    // call draws both the cross and the speaker.
    EXPECT_EQ(count(14), 0) << "nothing over a player who is heard";
    ktr_ui_hud_toggle_mute(8);
    ktr_ui_hud_render_voice_marker(200, 150, 8);
    EXPECT_GT(count(14), 5) << "the red cross";
    EXPECT_GT(count(2), 5) << "the speaker";
}

}  // namespace
