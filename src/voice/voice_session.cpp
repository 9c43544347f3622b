// Voice chat in a multiplayer game: see voice_session.h.
#include "voice/voice_session.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "base/data_dir.h"
#include "net/net_client.h"
#include "ui/hud.h"
#include "voice/voice_io.h"
#include "voice/voice_pipeline.h"
#include "voice/voice_transport.h"

namespace {

// set_mute_sender with null restores this default.
ktr_voice_mute_sender_fn s_send_mute = ktr_net_client_send_mute_talker;
bool s_active = false;

// Passes the key the client received on to the transport.
void on_rekey(void* /*context*/, std::span<const uint8_t, 16> voice_key) { ktr_net_voice_rekey(voice_key); }

// Lowercase hex, high nibble first, two characters per byte. Example: byte 0xA5 gives "a5".
// out[64] ends the string.
void key_hex(const uint8_t key[32], char out[65]) {
    constexpr char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) {
        out[i * 2] = kDigits[key[i] >> 4];
        out[i * 2 + 1] = kDigits[key[i] & 15];
    }
    out[64] = '\0';
}

// The saved list holds the key (in either letter case)? Its index, or -1.
int saved_index(const ktr_settings_t* settings, const char hex[65]) {
    // The count is clamped to 0..KTR_SETTINGS_MUTED_MAX, so the loop never reads past the array.
    for (int i = 0; i < std::clamp(settings->muted_count, 0, KTR_SETTINGS_MUTED_MAX); ++i) {
        bool same = true;
        for (int k = 0; k < 64 && same; ++k)
            same = (settings->muted_pubkeys[i][k] | 0x20) == hex[k];  // hex digits only: | 0x20 lowers A-F
        // The terminator at index 64 must match too, so a longer string is not taken for the key.
        if (same && settings->muted_pubkeys[i][64] == '\0') return i;
    }
    return -1;
}

// Adds or removes a player's key in the saved list; true when it changed.
bool update_saved(ktr_settings_t* settings, const uint8_t key[32], bool muted) {
    char hex[65];
    key_hex(key, hex);
    const int at = saved_index(settings, hex);
    // With the list already full, a new key is not added and false is returned.
    if (muted && at < 0 && settings->muted_count < KTR_SETTINGS_MUTED_MAX) {
        std::memcpy(settings->muted_pubkeys[settings->muted_count++], hex, 65);
        return true;
    }
    if (!muted && at >= 0) {
        const int last = settings->muted_count - 1;
        // Removal moves the last entry into the gap, so order is not kept; the old last slot is
        // then zeroed.
        if (at != last) std::memcpy(settings->muted_pubkeys[at], settings->muted_pubkeys[last], 65);
        std::memset(settings->muted_pubkeys[last], 0, 65);
        --settings->muted_count;
        return true;
    }
    return false;
}

void save_settings(const ktr_settings_t* settings) {
    ktr_platform_ensure_data_dir();
    if (ktr_settings_save(ktr_platform_settings_path(), settings) != 0)
        std::fprintf(stderr, "[voice] mute list not saved; it holds until the game ends\n");
}

}  // namespace

void ktr_voice_session_set_mute_sender(ktr_voice_mute_sender_fn sender) {
    s_send_mute = sender ? sender : ktr_net_client_send_mute_talker;
}

int ktr_voice_session_start(ktr_net_client_t* client, const char* host, uint16_t port, const ktr_settings_t* settings) {
    if (s_active) return 0;
    const ktr_msg_welcome_t* welcome = ktr_net_client_welcome(client);
    // A voice_session_id of 0 means the server offers no voice.
    if (!welcome || welcome->voice_session_id == 0) return -1;  // the server offers no voice
    std::array<uint8_t, 16> key{};
    if (ktr_net_client_voice_key(client, key) != 0) return -1;
    ktr_voice_pipeline_set_io(ktr_audio_voice_io_ops());
    const int rc = ktr_voice_pipeline_init(welcome->voice_session_id, key, host, port);
    // The local copy of the key is wiped after init, whether it succeeded or not.
    ktr_crypto_memzero(key.data(), key.size());
    if (rc != 0) {
        std::fprintf(stderr, "[app_state] voice pipeline init failed \u2014 running without voice\n");
        return -1;
    }
    // The rekey hook is set only after init has succeeded.
    ktr_net_client_set_rekey_hook(client, on_rekey, nullptr);
    if (settings) {
        ktr_voice_pipeline_set_open_mic(settings->voice_open_mic);
        // The Audio tab's voice volume and microphone gain scale the Voice tab's gains.
        ktr_voice_pipeline_set_mic_gain(settings->voice_mic_gain * settings->audio_mic_gain);
        ktr_voice_pipeline_set_output_gain(settings->voice_output_gain * settings->vol_voice);
    }
    s_active = true;
    return 0;
}

void ktr_voice_session_stop(ktr_net_client_t* client) {
    // Also works when no session started: the pipeline's shutdown returns early when it is not
    // initialised.
    if (client) ktr_net_client_set_rekey_hook(client, nullptr, nullptr);
    ktr_voice_pipeline_shutdown();
    ktr_ui_hud_set_voice_tx(false, 0.0f);
    s_active = false;
}

bool ktr_voice_session_active() { return s_active; }

void ktr_voice_session_tick(float dt, bool ptt_held) {
    if (!s_active) return;
    // Push-to-talk state is passed in before each tick, so each step uses the current key state.
    ktr_voice_pipeline_set_ptt_held(ptt_held);
    ktr_voice_pipeline_tick(dt);
    ktr_ui_hud_set_voice_tx(ktr_voice_pipeline_is_transmitting(), ktr_voice_pipeline_get_local_level());
    if (ktr_voice_pipeline_heard()) ktr_ui_hud_notify_voice_rx();
}

void ktr_voice_session_on_player_join(ktr_net_client_t* client, uint32_t entity_id, const uint8_t public_key[32],
                                      const char* name, const ktr_settings_t* settings) {
    if (!public_key) return;
    // The HUD decides from the saved list whether the joining player starts muted.
    const bool muted_now = settings ? ktr_ui_hud_on_player_join(entity_id, public_key, settings->muted_pubkeys,
                                                                settings->muted_count, name)
                                    : ktr_ui_hud_on_player_join(entity_id, public_key, nullptr, 0, name);
    // The relay does the muting: tell it.
    if (muted_now) (void)s_send_mute(client, 0, entity_id);
}

void ktr_voice_session_on_player_leave(uint32_t entity_id) { ktr_ui_hud_on_player_leave(entity_id); }

uint32_t ktr_voice_session_mute_click(ktr_net_client_t* client, int x, int y,
                                      std::span<const ktr_voice_remote_t> players, ktr_settings_t* settings) {
    // The first marker hit wins, and entity 0 is skipped. The function returns the toggled
    // player's id, or 0 when nothing was hit.
    for (const ktr_voice_remote_t& p : players) {
        if (p.entity_id == 0 || !ktr_ui_hud_voice_marker_hit(x, y, p.sx, p.sy)) continue;
        ktr_ui_hud_toggle_mute(p.entity_id);
        const bool muted = ktr_ui_hud_is_muted(p.entity_id);
        (void)s_send_mute(client, muted ? 0 : 1, p.entity_id);
        const uint8_t* key = ktr_ui_hud_player_key(p.entity_id);
        // The settings are saved only when the list actually changed.
        if (settings && key && update_saved(settings, key, muted)) save_settings(settings);
        return p.entity_id;
    }
    return 0;
}
