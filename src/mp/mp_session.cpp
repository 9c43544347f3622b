// The multiplayer session: its records, everything the client sends, and
// what the rest of the client asks of it. See mp_session.h.
#include "mp/mp_session.h"

#include <cstdio>
#include <cstring>

#include "app/app_state.h"
#include "app/solo_run.h"
#include "mp/mp_internal.h"
#include "net/trade_client.h"
#include "ui/chat.h"
#include "ui/trade_window.h"

// These define the session state mp_session.h declares: a process starts with no connection, no
// active profile (valid flag 0), tick 0, an empty input buffer, no NPC asked or talking, an empty
// display name and no results or stats.
ktr_net_client_ptr g_net_client;
ktr_client_identity_t g_client_identity;
ktr_profile_t g_active_profile;
uint8_t g_active_profile_valid = 0;

uint32_t g_client_tick = 0;
float g_input_accum_s = 0.0f;
std::array<ktr_input_command_t, KTR_INPUT_FRAME_MAX> g_input_buf{};
int g_input_buf_count = 0;
int g_send_frame = 0;
uint32_t g_pending_talk_npc_eid = 0;
uint32_t g_dialogue_npc_eid = 0;
char g_player_display_name[KTR_NAME_MAX + 1] = "";

ktr_prediction_t g_prediction;
ktr_reconcile_t g_reconcile;

ktr_interp_t g_interp;
ktr_remote_npcs_t g_remote_npcs;
ktr_remote_zombies_t g_remote_zombies;
ktr_remote_items_t g_remote_items;
ktr_trade_client_t g_trade;

ktr_msg_run_complete_t g_mp_results;
uint8_t g_mp_results_valid = 0;
ktr_msg_stats_response_t g_mp_stats;
uint8_t g_mp_stats_valid = 0;

namespace {

// One observer at a time: ktr_app_state_mp_set_send_observer overwrites both pointers, and
// ktr_app_state_mp_send calls the observer only while the function pointer is non-null.
ktr_mp_send_observer_fn s_observer = nullptr;
void* s_observer_context = nullptr;

}  // namespace

// The local player sits in the world's KTR_SOLO_SLOT in multiplayer as in solo; callers treat a
// null result as no local player and skip their work.
ktr_world_player_t* ktr_mp_me() { return ktr_world_player(&g_world, KTR_SOLO_SLOT); }

// Both KTR_NET_IDLE and KTR_NET_FAILED mean the connection is over; any other state counts as
// still connecting or connected.
bool ktr_mp_gone(int32_t state) { return state == KTR_NET_IDLE || state == KTR_NET_FAILED; }

// ---- sending ------------------------------------------------------------------------------

int ktr_mp_send_inv(uint8_t type, std::span<const uint8_t> body, int encoded) {
    // A negative length is the encoder's failure and sends nothing; otherwise only the first
    // `encoded` bytes of the body go out, e.g. an encoder that wrote 3 of 4 bytes sends 3.
    if (encoded < 0) return -1;
    return ktr_app_state_mp_send(type, body.first(static_cast<size_t>(encoded)));
}

int ktr_mp_send_inv_use(uint8_t column, uint8_t row, uint8_t mode) {
    // The first field is always 0 here; column, row and mode follow into a 4-byte body, and an
    // encoding failure comes back as -1.
    const ktr_msg_inv_use_t m{0, column, row, mode};
    std::array<uint8_t, 4> body{};
    return ktr_mp_send_inv(KTR_MSG_INV_USE, body, ktr_msg_inv_use_encode(body, &m));
}

bool ktr_app_state_mp_send_interact(uint32_t target, uint8_t action) {
    // Target 0 passes only with KTR_INTERACT_DOOR; an encoding that does not fill all 5 bytes
    // skips the send yet still returns true.
    if (!g_net_client || action == 0 || (target == 0 && action != KTR_INTERACT_DOOR)) return false;
    const ktr_msg_interact_t m{target, action};
    std::array<uint8_t, 5> body{};
    if (ktr_msg_interact_encode(body, &m) == 5) (void)ktr_app_state_mp_send(KTR_MSG_INTERACT, body);
    return true;
}

int ktr_app_state_mp_send(uint8_t type, std::span<const uint8_t> payload) {
    // The observer hears the message before the send is tried, so it sees it even when there is no
    // client or the send fails.
    if (s_observer) s_observer(s_observer_context, type, payload);
    return ktr_net_client_send_post_handshake(g_net_client.get(), type, 0, true, payload);
}

int ktr_app_state_mp_send_chat(uint8_t channel, const char* text) {
    // A null text and any channel above KTR_CHAT_WHISPER are refused before any length is
    // measured.
    if (!text || channel > KTR_CHAT_WHISPER) return -1;
    const size_t limit = channel == KTR_CHAT_WHISPER ? KTR_CHAT_WHISPER_MAX : KTR_CHAT_TEXT_MAX;
    // A whisper carries the name and the words in 64 characters; a longer
    // one is not sent cut short (its end, or the name itself, would be
    // lost): the player is told and may say it in shorter pieces.
    if (channel == KTR_CHAT_WHISPER && strnlen(text, limit + 1) > limit) {
        ktr_ui_chat_push_system(&g_chat, "[system] Too long for a whisper (64 characters with the name).");
        return -1;
    }
    // strnlen reads at most `limit` bytes, so an ordinary line longer than KTR_CHAT_TEXT_MAX goes
    // out cut to that length rather than refused.
    const std::string_view line(text, strnlen(text, limit));
    // Three bytes ahead of the longest line; the encoder's count, not the array size, sets how
    // much is sent.
    std::array<uint8_t, 3 + KTR_CHAT_TEXT_MAX> body{};
    const int n = ktr_msg_chat_send_encode(body, channel, line);
    if (n < 0) return -1;
    return ktr_app_state_mp_send(KTR_MSG_CHAT_SEND, std::span(body).first(static_cast<size_t>(n)));
}

int ktr_app_state_mp_send_mute(uint8_t audible, uint32_t talker_entity_id) {
    const ktr_msg_mute_talker_t m{audible, talker_entity_id};
    std::array<uint8_t, 5> body{};
    // Anything but a full 5-byte encoding is -1 with nothing sent.
    if (ktr_msg_mute_talker_encode(body, &m) != 5) return -1;
    return ktr_app_state_mp_send(KTR_MSG_MUTE_TALKER, body);
}

void ktr_app_state_mp_set_send_observer(ktr_mp_send_observer_fn observer, void* context) {
    s_observer = observer;
    s_observer_context = context;
}

// ---- queries --------------------------------------------------------------------------------

uint32_t ktr_app_state_mp_self_id() { return ktr_net_client_self_entity_id(g_net_client.get()); }

uint32_t ktr_app_state_mp_server_ms() {
    const ktr_net_client_t* c = g_net_client.get();
    if (!c) return 0;
    // The local clock plus the sync offset, truncated to 32 bits, so the value wraps rather than
    // saturates.
    return static_cast<uint32_t>(c->clock(c->clock_context) + ktr_net_client_server_offset_ms(c));
}

int ktr_app_state_mp_npc_count() { return ktr_remote_count(g_remote_npcs.records); }
int ktr_app_state_mp_item_count() { return ktr_remote_count(g_remote_items.records); }

void ktr_app_state_mp_render_trade() {
    if (!ktr_ui_trade_is_open()) return;
    const ktr_world_player_t* p = ktr_mp_me();
    // The partner's name is passed only when an interpolation slot for g_trade.partner_id exists
    // and holds a name; a missing local player passes a null pack.
    const ktr_interp_slot_t* partner = ktr_interp_find(&g_interp, g_trade.partner_id);
    ktr_ui_trade_render(p ? &p->body.inventory : nullptr, partner && partner->name_len > 0 ? partner->name : nullptr);
}
