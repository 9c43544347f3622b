// Voice chat in a multiplayer game, as the game flow calls it: start after
// WELCOME, one tick per multiplayer step, players joining and leaving, the
// right-click on a remote player's voice marker, stop when the game ends. It
// ties the voice pipeline (voice_pipeline.h) to the network client (the
// REKEY hook, MUTE_TALKER), the HUD (the voice marker, the mute list) and the
// settings (open microphone, gains, the saved mute list).
//
// Mutes are the relay's business: the client hears one mixed-down stream and
// cannot filter talkers itself. So every mute, whether clicked or found in
// the settings when a player joins, is told to the server with MUTE_TALKER,
// and a clicked mute is saved (by the player's identity key) so that it holds
// in later games too.
#pragma once

#include <cstdint>
#include <span>

#include "persist/settings.h"

struct ktr_net_client_t;  // net/net_client.h

// A remote player drawn this frame, at its screen position in framebuffer
// pixels.
struct ktr_voice_remote_t {
    uint32_t entity_id;
    int sx;
    int sy;
};

// Where MUTE_TALKER goes; by default ktr_net_client_send_mute_talker. Tests
// install their own (null puts the default back).
using ktr_voice_mute_sender_fn = int (*)(ktr_net_client_t* client, uint8_t audible, uint32_t talker_entity_id);
void ktr_voice_session_set_mute_sender(ktr_voice_mute_sender_fn sender);

// In the lobby once WELCOME is in: starts voice when WELCOME gave a voice
// session and the client has a voice key, with the relay at host:port (the
// game passes KTR_DEFAULT_VOICE_PORT of net/net_client.h), and hands the
// client's REKEY over to it. Applies the settings' open microphone and gains.
// 0, or -1 when the game goes on without voice (said in one line).
int ktr_voice_session_start(ktr_net_client_t* client, const char* host, uint16_t port, const ktr_settings_t* settings);
// When the game ends (before the client is destroyed). Safe when not started.
void ktr_voice_session_stop(ktr_net_client_t* client);
bool ktr_voice_session_active();
// Each multiplayer step: push-to-talk from the bound key, the pipeline, the
// HUD's voice marker (own transmission and level, received voice).
void ktr_voice_session_tick(float dt, bool ptt_held);

// PLAYER_JOIN: the HUD learns the player; a player whose key the settings
// list as muted is muted and the server told so.
void ktr_voice_session_on_player_join(ktr_net_client_t* client, uint32_t entity_id, const uint8_t public_key[32],
                                      const char* name, const ktr_settings_t* settings);
void ktr_voice_session_on_player_leave(uint32_t entity_id);
// A right-click at (x, y) in framebuffer pixels: the first player whose voice
// marker it hits has its mute toggled, the server told, and its key added to
// or removed from the settings' saved list, which is then saved to the
// settings file. The entity id toggled, or 0 for a miss.
uint32_t ktr_voice_session_mute_click(ktr_net_client_t* client, int x, int y,
                                      std::span<const ktr_voice_remote_t> players, ktr_settings_t* settings);
