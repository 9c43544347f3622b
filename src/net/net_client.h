// The network client: the one ENet connection to the game server. It runs
// the handshake, tags and numbers every packet it sends, checks the tag,
// sequence number and channel of every packet it receives, answers the
// protocol's own traffic (PONG for time sync, REKEY, BYE) and queues what the
// game needs in a fixed 64-slot inbox that the game drains once per step.
// Single-threaded: ENet is serviced only inside ktr_net_client_pump.
//
// Three rules differ from a naive client, on purpose:
// - Packets from the server on channel 1 are dropped. The server never sends
//   there, and that channel has no sequence check, so anything arriving on it
//   could only be a replay or an injection.
// - No message that reached the inbox is ever lost. What a step does not
//   drain stays for the next one, and while the inbox is full ENet is not
//   asked for more events: they wait inside ENet, already acknowledged, and
//   reach the inbox in order once there is room.
// - A queued client that is then challenged is back under the handshake's
//   5-second limit, counted from the CHALLENGE: the queue waits for ever,
//   the handshake after it does not.
//
// Times come from an injectable millisecond clock (the monotonic clock unless
// a test installs its own).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "net/crypto.h"
#include "net/enet_host.h"
#include "net/handshake.h"
#include "net/identity.h"
#include "net/msg_control.h"
#include "net/msg_play.h"
#include "net/net_clock.h"
#include "net/packet.h"
#include "net/time_sync.h"

inline constexpr size_t KTR_INBOX_SLOTS = 64;
inline constexpr int64_t KTR_HANDSHAKE_TIMEOUT_MS = 5000;
inline constexpr int64_t KTR_PING_INTERVAL_MS = 1000;
inline constexpr uint16_t KTR_DEFAULT_PORT = 7777;
inline constexpr uint16_t KTR_DEFAULT_VOICE_PORT = 7778;

enum ktr_net_state_t : int32_t {
    KTR_NET_IDLE = 0,        // no connection (initial, or after a clean close)
    KTR_NET_CONNECTING = 1,  // ENet connect issued
    KTR_NET_HANDSHAKE = 2,   // HELLO sent, waiting for CHALLENGE and WELCOME
    KTR_NET_QUEUED = 3,      // the server answered QUEUED; no time limit
    KTR_NET_CONNECTED = 4,   // WELCOME accepted; the session runs
    KTR_NET_CLOSING = 5,     // BYE sent, ENet disconnect pending
    KTR_NET_FAILED = 6,      // ended by an error, a timeout or the server
};

enum ktr_net_auth_state_t : int32_t {
    KTR_AUTH_IDLE = 0,
    KTR_AUTH_HELLO_SENT = 1,
    KTR_AUTH_AUTH_SENT = 3,
    KTR_AUTH_WELCOMED = 5,
};

struct ktr_inbox_slot_t {
    uint8_t type;
    std::array<uint8_t, KTR_INBOX_PAYLOAD_MAX> payload;
    size_t len;
    int32_t used;
};

// One drained message; the payload points into the inbox and stays valid
// until the next pump.
struct ktr_net_msg_t {
    uint8_t type;
    std::span<const uint8_t> payload;
};

// Told the new voice key (session bytes 16..31) after every REKEY.
using ktr_net_rekey_fn = void (*)(void* context, std::span<const uint8_t, 16> voice_key);

struct ktr_net_client_t {
    ktr_net_client_t() = default;
    // In state 4 says BYE (reason 0) and flushes; then resets the peer,
    // destroys the host and wipes the session keys.
    ~ktr_net_client_t();
    ktr_net_client_t(const ktr_net_client_t&) = delete;
    ktr_net_client_t& operator=(const ktr_net_client_t&) = delete;

    const ktr_client_identity_t* identity = nullptr;  // not owned
    ktr_enet_library enet;
    bool crypto_ready = false;
    ktr_enet_host_ptr host;
    ENetPeer* peer = nullptr;
    int32_t state = KTR_NET_IDLE;
    uint8_t disconnect_reason = 0;

    ktr_auth_ctx_t auth{};   // nonce, ephemeral keys, session keys
    int32_t auth_state = KTR_AUTH_IDLE;
    int64_t hello_sent_ms = 0;   // the handshake's limit counts from here (HELLO, or CHALLENGE after a queue)
    ktr_msg_welcome_t welcome{};
    uint32_t seq_out = 0;        // HELLO, AUTH, BYE, PING and every channel-0 message
    uint32_t seq_out_input = 0;  // INPUT_FRAME on channel 1
    int32_t last_seq_in = -1;    // last accepted handshake or channel-0 sequence
    ktr_replay_t replay{};       // channel 2

    ktr_time_sync_t time_sync{};
    bool ping_outstanding = false;
    uint32_t ping_outstanding_ms = 0;  // client_ms of the unanswered PING
    int64_t last_ping_ms = 0;

    std::array<ktr_inbox_slot_t, KTR_INBOX_SLOTS> inbox{};
    size_t inbox_count = 0;  // queued slots, drained or not
    size_t inbox_read = 0;   // next slot to drain

    char display_name[KTR_NAME_MAX + 1] = {};
    size_t display_name_len = 0;
    int32_t gender = 0;

    ktr_clock_fn clock = ktr_monotonic_clock;
    void* clock_context = nullptr;
    ktr_net_rekey_fn on_rekey = nullptr;
    void* on_rekey_context = nullptr;
};

using ktr_net_client_ptr = std::unique_ptr<ktr_net_client_t>;

// Starts the crypto layer and ENet and makes a client in state 0 for the
// identity (not owned; it must outlive the client). 0 or -1.
[[nodiscard]] int ktr_net_client_create(ktr_net_client_ptr* out_client, const ktr_client_identity_t* identity);
void ktr_net_client_destroy(ktr_net_client_ptr* client);

void ktr_net_client_set_clock(ktr_net_client_t* client, ktr_clock_fn clock, void* context);
void ktr_net_client_set_rekey_hook(ktr_net_client_t* client, ktr_net_rekey_fn hook, void* context);
// The name sent in HELLO, cut to 24 bytes.
void ktr_net_client_set_display_name(ktr_net_client_t* client, std::string_view name);
// 0..2; anything else becomes 0.
void ktr_net_client_set_gender(ktr_net_client_t* client, int gender);

// Only in state 0: a host with one peer and 3 channels, connecting to
// host_name:port. 0 (state 1) or -1 (state unchanged).
[[nodiscard]] int ktr_net_client_connect(ktr_net_client_t* client, const char* host_name, uint16_t port);
// Says BYE with the reason (authenticated in state 4, pre-handshake framing
// before) and asks ENet to disconnect once it is delivered: state 5, then 0.
// Nothing in states 0 and 6.
void ktr_net_client_disconnect(ktr_net_client_t* client, uint8_t reason);
// Services ENet and runs the protocol; once per frame. `dt` is not used:
// every time comes from the client's clock.
void ktr_net_client_pump(ktr_net_client_t* client, float dt);
// Copies up to out.size() undrained inbox entries, in arrival order, and
// returns how many.
size_t ktr_net_client_drain(ktr_net_client_t* client, std::span<ktr_net_msg_t> out);
// Entries waiting in the inbox, not yet drained.
size_t ktr_net_client_pending(const ktr_net_client_t* client);

// State 4 only: INPUT_FRAME with the first min(count, 4) commands on channel
// 1, unreliable. 0 or -1.
[[nodiscard]] int ktr_net_client_send_input(ktr_net_client_t* client, std::span<const ktr_input_command_t> commands);
// State 4 only: an authenticated packet; channel 1 takes the input counter,
// every other channel the main one. 0 or -1.
[[nodiscard]] int ktr_net_client_send_post_handshake(ktr_net_client_t* client, uint8_t type, uint8_t channel,
                                                     bool reliable, std::span<const uint8_t> payload);
[[nodiscard]] int ktr_net_client_send_mute_talker(ktr_net_client_t* client, uint8_t audible,
                                                  uint32_t talker_entity_id);

int32_t ktr_net_client_state(const ktr_net_client_t* client);
// The decoded WELCOME in state 4, else null.
const ktr_msg_welcome_t* ktr_net_client_welcome(const ktr_net_client_t* client);
// The WELCOME name into dst (cut to dst.size() - 1); its length, 0 outside state 4.
size_t ktr_net_client_welcome_name(const ktr_net_client_t* client, std::span<char> dst);
uint32_t ktr_net_client_self_entity_id(const ktr_net_client_t* client);
int32_t ktr_net_client_server_offset_ms(const ktr_net_client_t* client);
uint8_t ktr_net_client_disconnect_reason(const ktr_net_client_t* client);
// The 16-byte voice key in state 4. 0 or -1.
[[nodiscard]] int ktr_net_client_voice_key(const ktr_net_client_t* client, std::span<uint8_t, 16> out);
