// The network client: see net_client.h.
#include "net/net_client.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Every timestamp in the client (handshake limit, ping interval, PONG receive time) comes through
// this call, so a clock installed with ktr_net_client_set_clock controls all of them.
int64_t now_ms(const ktr_net_client_t* c) { return c->clock(c->clock_context); }

// The sequence is newer than `last` by signed 32-bit difference.
bool seq_is_newer(uint32_t seq, int32_t last) {
    // Compares by wrapped difference, so counters may roll over. After a reset `last` is -1, read
    // as 0xFFFFFFFF: seq 0 gives 0 - 0xFFFFFFFF = 1 > 0 and is accepted. A repeat of `last` gives
    // 0 and is refused.
    return static_cast<int32_t>(seq - static_cast<uint32_t>(last)) > 0;
}

// The reason is stored before the state changes, so the DISCONNECT event that follows keeps it
// instead of CONNECTION_LOST. disconnect_later lets ENet deliver what is already queued before it
// closes.
void fail(ktr_net_client_t* c, uint8_t reason) {
    c->disconnect_reason = reason;
    c->state = KTR_NET_FAILED;
    if (c->peer) enet_peer_disconnect_later(c->peer, reason);
}

// Pre-handshake framing always goes out on channel 0, reliable, and draws from the main counter.
// The counter advances before the build, so a failed build still uses up a number.
int send_prehs(ktr_net_client_t* c, uint8_t type, std::span<const uint8_t> payload) {
    std::array<uint8_t, KTR_PACKET_MAX> packet{};
    const uint32_t seq = c->seq_out++;
    const int n = ktr_packet_build_prehs(packet, type, seq, payload);
    if (n < 0) return -1;
    return ktr_enet_send(c->peer, 0, true, std::span<const uint8_t>(packet.data(), static_cast<size_t>(n)));
}

// The caller picks the sequence number, so channel-1 input and the other channels keep separate
// counters. The size check runs before any build, so an oversized payload is refused without
// touching the state.
int send_authed(ktr_net_client_t* c, uint8_t type, uint8_t channel, bool reliable, std::span<const uint8_t> payload,
                uint32_t seq) {
    if (!c->peer || payload.size() > KTR_AUTHED_PAYLOAD_MAX) return -1;
    std::array<uint8_t, KTR_PACKET_MAX> packet{};
    const int n = ktr_packet_build_authed(packet, type, seq, payload, &c->auth.keys);
    if (n < 0) {
        // The session keys are unusable: nothing more can be said safely.
        c->disconnect_reason = KTR_BYE_HANDSHAKE_FAILED;
        c->state = KTR_NET_FAILED;
        return -1;
    }
    return ktr_enet_send(c->peer, channel, reliable, std::span<const uint8_t>(packet.data(), static_cast<size_t>(n)));
}

void send_bye(ktr_net_client_t* c, uint8_t reason) {
    std::array<uint8_t, 3> body{};
    // The encoded body must be exactly 3 bytes, the same minimum that dispatch_session requires of
    // an incoming BYE. If the encode returns anything else, nothing is sent.
    if (ktr_msg_bye_encode(body, reason, {}) != 3) return;
    // Authenticated framing only once WELCOME was accepted. In every earlier state the server has
    // no session keys yet, so the BYE goes out with pre-handshake framing.
    if (c->state == KTR_NET_CONNECTED) (void)send_authed(c, KTR_MSG_BYE, 0, true, body, c->seq_out++);
    else (void)send_prehs(c, KTR_MSG_BYE, body);
}

// Only one PING is tracked at a time. A new PING overwrites ping_outstanding_ms, so a late PONG to
// an older one no longer matches and is ignored.
void send_ping(ktr_net_client_t* c) {
    const int64_t now = now_ms(c);
    const ktr_msg_ping_t ping{static_cast<uint32_t>(now)};
    std::array<uint8_t, 4> body{};
    // The outstanding value is the millisecond clock cut to 32 bits, the same width that PONG's
    // echo_ms is compared against.
    c->ping_outstanding_ms = ping.client_ms;
    c->ping_outstanding = true;
    if (ktr_msg_ping_encode(body, &ping) == 4) (void)send_authed(c, KTR_MSG_PING, 0, true, body, c->seq_out++);
    // Set even when the encode fails, so the pump waits a full interval instead of retrying on
    // every frame.
    c->last_ping_ms = now;
}

void send_hello(ktr_net_client_t* c) {
    ktr_msg_hello_t hello{};
    hello.protocol_version = KTR_PROTOCOL_VERSION;
    hello.identity_pk = c->identity->pk;
    hello.name_len = static_cast<uint8_t>(c->display_name_len);
    std::memcpy(hello.name, c->display_name, c->display_name_len);
    hello.gender = static_cast<uint8_t>(c->gender);
    // Sized for the longest display name the setter allows.
    std::array<uint8_t, KTR_NAME_MAX + 35> body{};
    const int n = ktr_msg_hello_encode(body, &hello);
    if (n < 0 || send_prehs(c, KTR_MSG_HELLO, std::span<const uint8_t>(body.data(), static_cast<size_t>(n))) != 0) {
        fail(c, KTR_BYE_HANDSHAKE_FAILED);
        return;
    }
    // The state and the handshake timer change only after a successful send; on failure the client
    // is already FAILED.
    c->auth_state = KTR_AUTH_HELLO_SENT;
    c->hello_sent_ms = now_ms(c);
}

// CHALLENGE (or a server's HELLO or AUTH, which are refused) during the handshake.
void handle_challenge(ktr_net_client_t* c, const ktr_packet_view_t& v) {
    // The sequence check runs before the type check. A stale packet of any handshake type ends the
    // handshake, and an accepted one advances last_seq_in.
    if (!seq_is_newer(v.header.seq, c->last_seq_in)) return fail(c, KTR_BYE_HANDSHAKE_FAILED);
    c->last_seq_in = static_cast<int32_t>(v.header.seq);
    ktr_msg_challenge_t challenge{};
    ktr_msg_auth_t auth{};
    std::array<uint8_t, 96> body{};
    // Any failing step ends the handshake. The type and auth_state checks come first, so a HELLO
    // or AUTH from the server, or a second CHALLENGE, fails without being decoded.
    if (v.header.type != KTR_MSG_CHALLENGE || c->auth_state != KTR_AUTH_HELLO_SENT ||
        ktr_msg_challenge_decode(v.payload, &challenge) != 0 ||
        ktr_auth_client_respond(&c->auth, c->identity, &challenge, &auth) != 0 ||
        ktr_msg_auth_encode(body, &auth) != 96 || send_prehs(c, KTR_MSG_AUTH, body) != 0) {
        // The AUTH body is wiped on both paths, whether or not it was sent.
        sodium_memzero(&auth, sizeof auth);
        return fail(c, KTR_BYE_HANDSHAKE_FAILED);
    }
    sodium_memzero(&auth, sizeof auth);
    c->auth_state = KTR_AUTH_AUTH_SENT;
    // Out of the queue: the handshake has its time limit again, counted from
    // here, so a server that stalls after CHALLENGE cannot hold the client.
    if (c->state == KTR_NET_QUEUED) {
        c->state = KTR_NET_HANDSHAKE;
        c->hello_sent_ms = now_ms(c);
    }
}

void handle_welcome(ktr_net_client_t* c, const ktr_packet_view_t& v) {
    ktr_msg_welcome_t welcome{};
    // WELCOME is the first packet checked with the session keys that ktr_auth_client_respond set
    // up. The tag is verified before the sequence number is trusted.
    if (c->auth_state != KTR_AUTH_AUTH_SENT || ktr_packet_verify(&v, &c->auth.keys) != 0 ||
        !seq_is_newer(v.header.seq, c->last_seq_in) || ktr_msg_welcome_decode(v.payload, &welcome) != 0)
        return fail(c, KTR_BYE_HANDSHAKE_FAILED);
    // The channel-0 numbering goes on from WELCOME.
    c->last_seq_in = static_cast<int32_t>(v.header.seq);
    c->welcome = welcome;
    c->auth_state = KTR_AUTH_WELCOMED;
    // Channel 2 starts with a fresh replay record. The first PING goes out at once, so time sync
    // begins without waiting an interval.
    ktr_replay_init(&c->replay);
    c->state = KTR_NET_CONNECTED;
    send_ping(c);
}

void handle_prehs_bye(ktr_net_client_t* c, const ktr_packet_view_t& v) {
    ktr_msg_bye_t bye{};
    std::array<char, 64> text{};
    // A BYE that does not decode still ends the handshake, with HANDSHAKE_FAILED as its reason.
    // The decoded text is discarded.
    const uint8_t reason = ktr_msg_bye_decode(v.payload, &bye, text) == 0 ? bye.reason : uint8_t{KTR_BYE_HANDSHAKE_FAILED};
    fail(c, reason);
}

void handle_rekey(ktr_net_client_t* c, std::span<const uint8_t> payload) {
    ktr_msg_rekey_t rekey{};
    // A malformed REKEY leaves the session and its keys as they were.
    if (ktr_msg_rekey_decode(payload, &rekey) != 0) {
        sodium_memzero(&rekey, sizeof rekey);
        return;
    }
    // ktr_rekey_apply wipes the body whatever happens.
    if (ktr_rekey_apply(&c->auth.keys, c->identity->pk, &rekey) != 0) return;
    // With new keys both outgoing counters restart at 0. last_seq_in goes back to -1, so the
    // server's next channel-0 packet, numbered 0, passes seq_is_newer.
    c->seq_out = 0;
    c->seq_out_input = 0;
    c->last_seq_in = -1;
    ktr_replay_init(&c->replay);
    if (c->on_rekey) {
        std::array<uint8_t, 16> voice{};
        // The voice key is read from the new keys, handed to the hook, then wiped from the stack.
        if (ktr_net_client_voice_key(c, voice) == 0) c->on_rekey(c->on_rekey_context, voice);
        sodium_memzero(voice.data(), voice.size());
    }
}

void queue_for_game(ktr_net_client_t* c, const ktr_packet_view_t& v) {
    // The pump asks ENet for an event only while a slot is free; the check
    // stays for safety.
    if (v.payload.size() > KTR_INBOX_PAYLOAD_MAX || c->inbox_count >= KTR_INBOX_SLOTS) return;
    ktr_inbox_slot_t& slot = c->inbox[c->inbox_count++];
    slot.type = v.header.type;
    std::memcpy(slot.payload.data(), v.payload.data(), v.payload.size());
    slot.len = v.payload.size();
    slot.used = 1;
}

void dispatch_session(ktr_net_client_t* c, const ktr_packet_view_t& v) {
    switch (v.header.type) {
        case KTR_MSG_BYE:
            // The reason is the first byte even when the text does not fit.
            fail(c, v.payload.size() >= 3 ? v.payload[0] : uint8_t{KTR_BYE_HANDSHAKE_FAILED});
            return;
        case KTR_MSG_PONG: {
            ktr_msg_pong_t pong{};
            // A PONG counts only if it echoes the outstanding PING. Clearing the flag makes a
            // duplicate of the same PONG ignored.
            if (ktr_msg_pong_decode(v.payload, &pong) == 0 && c->ping_outstanding &&
                pong.echo_ms == c->ping_outstanding_ms) {
                // Records the echoed send time, the local receive time and the server's time.
                ktr_time_sync_record_pong(&c->time_sync, pong.echo_ms, static_cast<uint32_t>(now_ms(c)),
                                          pong.server_ms);
                c->ping_outstanding = false;
            }
            return;
        }
        case KTR_MSG_REKEY:
            handle_rekey(c, v.payload);
            return;
        default: {
            const ktr_msg_info_t* info = ktr_msg_info(v.header.type);
            // Only types whose message-table entry carries KTR_MSGF_INBOX reach the game; other
            // types are dropped here.
            if (info && (info->flags & KTR_MSGF_INBOX)) queue_for_game(c, v);
            return;
        }
    }
}

void handle_packet(ktr_net_client_t* c, uint8_t channel, std::span<const uint8_t> bytes) {
    // The server never sends on channel 1, which has no sequence check:
    // whatever arrives there is dropped unread.
    if (channel != 0 && channel != 2) return;
    if (bytes.size() < KTR_PACKET_OVERHEAD) return;
    ktr_wire_reader_t r = ktr_wire_reader(bytes);
    ktr_packet_header_t header{};
    if (ktr_packet_header_decode(&r, &header) != 0) return;
    // A version mismatch is judged from the header alone, before the packet is parsed or its tag
    // checked, and ends the connection.
    if (header.version != KTR_PROTOCOL_VERSION) return fail(c, KTR_BYE_WRONG_VERSION);
    ktr_packet_view_t v{};
    if (ktr_packet_parse(bytes, &v) != 0) return;

    const bool in_handshake = c->state == KTR_NET_HANDSHAKE || c->state == KTR_NET_QUEUED;
    const uint8_t type = v.header.type;
    if (type == KTR_MSG_QUEUED) {
        // QUEUED moves only a client in the handshake. The pump's time limit applies to HANDSHAKE
        // alone, so a queued client can wait without limit.
        if (in_handshake) c->state = KTR_NET_QUEUED;
        return;
    }
    if (in_handshake) {
        if (type == KTR_MSG_BYE) return handle_prehs_bye(c, v);
        if (type == KTR_MSG_CHALLENGE || type == KTR_MSG_HELLO || type == KTR_MSG_AUTH) return handle_challenge(c, v);
        if (type == KTR_MSG_WELCOME) return handle_welcome(c, v);
    }
    // Outside the handshake, every type numbered from HELLO to WELCOME is dropped unread.
    if (type >= KTR_MSG_HELLO && type <= KTR_MSG_WELCOME) return;
    // Everything past here needs a connected session and a valid tag.
    if (c->state != KTR_NET_CONNECTED || ktr_packet_verify(&v, &c->auth.keys) != 0) return;
    // Channel 0 must be strictly increasing. Channel 2 uses the replay record instead of a strict
    // order.
    if (channel == 0) {
        if (!seq_is_newer(v.header.seq, c->last_seq_in)) return;
        c->last_seq_in = static_cast<int32_t>(v.header.seq);
    } else if (!ktr_replay_check_and_mark(&c->replay, v.header.seq)) {
        return;
    }
    dispatch_session(c, v);
}

void handle_event(ktr_net_client_t* c, const ENetEvent& ev) {
    switch (ev.type) {
        case ENET_EVENT_TYPE_CONNECT:
            // A CONNECT in any state other than CONNECTING is ignored, so HELLO is sent at most
            // once per connect.
            if (c->state == KTR_NET_CONNECTING) {
                c->state = KTR_NET_HANDSHAKE;
                send_hello(c);
            }
            break;
        case ENET_EVENT_TYPE_DISCONNECT:
            // A disconnect the client asked for ends in IDLE. Any other disconnect ends in FAILED,
            // keeping a reason that fail() already set.
            if (c->state == KTR_NET_IDLE || c->state == KTR_NET_CLOSING) {
                c->state = KTR_NET_IDLE;
            } else {
                if (c->disconnect_reason == 0) c->disconnect_reason = KTR_BYE_CONNECTION_LOST;
                c->state = KTR_NET_FAILED;
            }
            // ENet is done with the peer after its disconnect, so the pointer is dropped in both
            // cases.
            c->peer = nullptr;
            break;
        case ENET_EVENT_TYPE_RECEIVE: {
            // The owning wrapper frees the ENet packet on every return path out of handle_packet.
            ktr_enet_packet_ptr packet(ev.packet);
            handle_packet(c, ev.channelID, std::span<const uint8_t>(packet->data, packet->dataLength));
            break;
        }
        default:
            break;
    }
}

// Drops the drained entries and moves the undrained ones to the front.
void compact_inbox(ktr_net_client_t* c) {
    // Example: count 10, read 7 gives keep 3. Slots 7..9 move to 0..2, slots 3..9 are marked
    // unused, and count becomes 3. Because the pump runs this first, spans handed out by an
    // earlier drain point at moved or reused slots.
    const size_t keep = c->inbox_count - c->inbox_read;
    for (size_t i = 0; i < keep; ++i) {
        ktr_inbox_slot_t& dst = c->inbox[i];
        const ktr_inbox_slot_t& src = c->inbox[c->inbox_read + i];
        dst.type = src.type;
        dst.len = src.len;
        dst.used = 1;
        std::memmove(dst.payload.data(), src.payload.data(), src.len);
    }
    for (size_t i = keep; i < c->inbox_count; ++i) c->inbox[i].used = 0;
    c->inbox_count = keep;
    c->inbox_read = 0;
}

// Runs at create and at every connect. Clearing disconnect_reason means a new connection does not
// report an earlier failure's reason.
void reset_session(ktr_net_client_t* c) {
    ktr_auth_ctx_zero(&c->auth);
    c->auth_state = KTR_AUTH_IDLE;
    c->hello_sent_ms = 0;
    c->welcome = {};
    c->seq_out = 0;
    c->seq_out_input = 0;
    c->last_seq_in = -1;
    ktr_replay_init(&c->replay);
    ktr_time_sync_init(&c->time_sync);
    c->ping_outstanding = false;
    c->ping_outstanding_ms = 0;
    c->last_ping_ms = 0;
    for (ktr_inbox_slot_t& slot : c->inbox) slot.used = 0;
    c->inbox_count = 0;
    c->inbox_read = 0;
    c->disconnect_reason = 0;
}

}  // namespace

ktr_net_client_t::~ktr_net_client_t() {
    // BYE and flush happen only when connected, since no pump will run afterwards. The peer is
    // reset at once rather than waiting for ENet's disconnect.
    if (peer && state != KTR_NET_IDLE) {
        if (state == KTR_NET_CONNECTED) {
            send_bye(this, KTR_BYE_NORMAL);
            enet_host_flush(host.get());
        }
        enet_peer_reset(peer);
        peer = nullptr;
    }
    host.reset();
    ktr_auth_ctx_zero(&auth);
    // Shutdown is paired with a successful init, which crypto_ready records.
    if (crypto_ready) ktr_client_crypto_shutdown();
}

int ktr_net_client_create(ktr_net_client_ptr* out_client, const ktr_client_identity_t* identity) {
    if (!out_client || !identity) return -1;
    // On any early return the unique_ptr destroys the half-made client, and its destructor shuts
    // down crypto if init succeeded. *out_client is left untouched.
    auto c = std::make_unique<ktr_net_client_t>();
    if (ktr_client_crypto_init() != 0) return -1;
    c->crypto_ready = true;
    if (!c->enet.ok()) return -1;
    c->identity = identity;
    reset_session(c.get());
    *out_client = std::move(c);
    return 0;
}

void ktr_net_client_destroy(ktr_net_client_ptr* client) {
    if (client) client->reset();
}

void ktr_net_client_set_clock(ktr_net_client_t* client, ktr_clock_fn clock, void* context) {
    if (!client) return;
    // A null clock restores the monotonic clock.
    client->clock = clock ? clock : ktr_monotonic_clock;
    client->clock_context = context;
}

void ktr_net_client_set_rekey_hook(ktr_net_client_t* client, ktr_net_rekey_fn hook, void* context) {
    if (!client) return;
    client->on_rekey = hook;
    client->on_rekey_context = context;
}

void ktr_net_client_set_display_name(ktr_net_client_t* client, std::string_view name) {
    if (!client) return;
    // Cut to KTR_NAME_MAX bytes and NUL-terminated; HELLO sends the stored length, not the
    // terminator.
    const size_t n = std::min<size_t>(name.size(), KTR_NAME_MAX);
    std::memcpy(client->display_name, name.data(), n);
    client->display_name[n] = '\0';
    client->display_name_len = n;
}

void ktr_net_client_set_gender(ktr_net_client_t* client, int gender) {
    // Example: 3 or -1 becomes 0.
    if (client) client->gender = gender >= 0 && gender <= 2 ? gender : 0;
}

int ktr_net_client_connect(ktr_net_client_t* client, const char* host_name, uint16_t port) {
    if (!client || client->state != KTR_NET_IDLE || !host_name || !*host_name) return -1;
    // The host lives in a local until the peer exists, so a failed resolve or connect leaves the
    // client as it was.
    ktr_enet_host_ptr host(enet_host_create(nullptr, 1, KTR_CHANNEL_COUNT, 0, 0));
    if (!host) {
        std::fprintf(stderr, "[net] enet_host_create failed\n");
        return -1;
    }
    ENetAddress address{};
    if (enet_address_set_host(&address, host_name) != 0) {
        std::fprintf(stderr, "[net] cannot resolve %s\n", host_name);
        return -1;
    }
    address.port = port;
    ENetPeer* peer = enet_host_connect(host.get(), &address, KTR_CHANNEL_COUNT, 0);
    if (!peer) return -1;
    client->host = std::move(host);
    client->peer = peer;
    reset_session(client);
    // HELLO is not sent here; it waits for the CONNECT event that a later pump delivers.
    client->state = KTR_NET_CONNECTING;
    return 0;
}

void ktr_net_client_disconnect(ktr_net_client_t* client, uint8_t reason) {
    if (!client || !client->peer || client->state == KTR_NET_IDLE || client->state == KTR_NET_FAILED) return;
    // A second call while CLOSING does not repeat the BYE.
    if (client->state != KTR_NET_CLOSING) send_bye(client, reason);
    enet_peer_disconnect_later(client->peer, reason);
    client->state = KTR_NET_CLOSING;
    // A peer that never finished connecting is reset on the spot and no
    // disconnect event will follow: the client is idle already.
    if (client->peer->state == ENET_PEER_STATE_DISCONNECTED) {
        client->peer = nullptr;
        client->state = KTR_NET_IDLE;
    }
}

void ktr_net_client_pump(ktr_net_client_t* client, float /*dt*/) {
    if (!client || !client->host) return;
    // Compacting first frees the slots drained since the last pump, so the loop below has room.
    compact_inbox(client);
    // Counts from HELLO, or from CHALLENGE after a queue. Example: hello_sent_ms 1000, now 6001:
    // 5001 > 5000 fails with CONNECTION_LOST.
    if (client->state == KTR_NET_HANDSHAKE && client->auth_state != KTR_AUTH_IDLE &&
        now_ms(client) - client->hello_sent_ms > KTR_HANDSHAKE_TIMEOUT_MS)
        fail(client, KTR_BYE_CONNECTION_LOST);
    // One event adds at most one inbox entry; while the inbox is full the
    // rest waits inside ENet, already acknowledged, for the next pump.
    ENetEvent ev{};
    // Service timeout 0: the loop never blocks and stops when ENet has no event ready.
    while (client->host && client->inbox_count < KTR_INBOX_SLOTS && enet_host_service(client->host.get(), &ev, 0) > 0)
        handle_event(client, ev);
    // Example: last ping at 2000, now 3000: 1000 >= 1000 sends the next PING.
    if (client->state == KTR_NET_CONNECTED && now_ms(client) - client->last_ping_ms >= KTR_PING_INTERVAL_MS)
        send_ping(client);
    // What was queued above (and while the loop stood still) goes out now.
    enet_host_flush(client->host.get());
}

size_t ktr_net_client_drain(ktr_net_client_t* client, std::span<ktr_net_msg_t> out) {
    if (!client) return 0;
    size_t n = 0;
    // Only inbox_read moves; the slots stay in place until the next pump compacts them.
    while (n < out.size() && client->inbox_read < client->inbox_count) {
        const ktr_inbox_slot_t& slot = client->inbox[client->inbox_read++];
        out[n++] = {slot.type, std::span<const uint8_t>(slot.payload.data(), slot.len)};
    }
    return n;
}

size_t ktr_net_client_pending(const ktr_net_client_t* client) {
    // Counts entries queued but not yet drained.
    return client ? client->inbox_count - client->inbox_read : 0;
}

int ktr_net_client_send_input(ktr_net_client_t* client, std::span<const ktr_input_command_t> commands) {
    if (!client || client->state != KTR_NET_CONNECTED || commands.empty()) return -1;
    ktr_msg_input_frame_t frame{};
    // More than four commands: only the first four, the oldest, are sent. The rest are dropped
    // without notice.
    frame.count = static_cast<uint8_t>(std::min<size_t>(commands.size(), KTR_INPUT_FRAME_MAX));
    std::copy_n(commands.begin(), frame.count, frame.commands.begin());
    // One count byte plus four 12-byte commands: 49 bytes.
    std::array<uint8_t, 1 + KTR_INPUT_FRAME_MAX * KTR_INPUT_COMMAND_BYTES> body{};
    const int n = ktr_input_frame_encode(body, &frame);
    if (n < 0) return -1;
    // Input goes out unreliable on channel 1 with its own counter.
    return send_authed(client, KTR_MSG_INPUT_FRAME, 1, false,
                       std::span<const uint8_t>(body.data(), static_cast<size_t>(n)), client->seq_out_input++);
}

int ktr_net_client_send_post_handshake(ktr_net_client_t* client, uint8_t type, uint8_t channel, bool reliable,
                                       std::span<const uint8_t> payload) {
    if (!client || client->state != KTR_NET_CONNECTED || payload.size() > KTR_AUTHED_PAYLOAD_MAX ||
        channel >= KTR_CHANNEL_COUNT)
        return -1;
    // Example: channel 2 draws from seq_out, the counter shared with channel 0.
    const uint32_t seq = channel == 1 ? client->seq_out_input++ : client->seq_out++;
    return send_authed(client, type, channel, reliable, payload, seq);
}

int ktr_net_client_send_mute_talker(ktr_net_client_t* client, uint8_t audible, uint32_t talker_entity_id) {
    const ktr_msg_mute_talker_t msg{audible, talker_entity_id};
    std::array<uint8_t, 5> body{};
    // The body must encode to exactly 5 bytes. It goes reliable on channel 0.
    if (ktr_msg_mute_talker_encode(body, &msg) != 5) return -1;
    return ktr_net_client_send_post_handshake(client, KTR_MSG_MUTE_TALKER, 0, true, body);
}

int32_t ktr_net_client_state(const ktr_net_client_t* client) { return client ? client->state : KTR_NET_IDLE; }

const ktr_msg_welcome_t* ktr_net_client_welcome(const ktr_net_client_t* client) {
    // Null outside CONNECTED, even though the last WELCOME is still stored after a failure.
    return client && client->state == KTR_NET_CONNECTED ? &client->welcome : nullptr;
}

size_t ktr_net_client_welcome_name(const ktr_net_client_t* client, std::span<char> dst) {
    if (dst.empty()) return 0;
    // dst is terminated before any other check, so the caller always gets a string.
    dst[0] = '\0';
    if (!client || client->state != KTR_NET_CONNECTED) return 0;
    const size_t n = std::min<size_t>(client->welcome.name_len, dst.size() - 1);
    std::memcpy(dst.data(), client->welcome.name, n);
    dst[n] = '\0';
    return n;
}

uint32_t ktr_net_client_self_entity_id(const ktr_net_client_t* client) {
    return client && client->state == KTR_NET_CONNECTED ? client->welcome.self_entity_id : 0;
}

int32_t ktr_net_client_server_offset_ms(const ktr_net_client_t* client) {
    return client ? ktr_time_sync_offset_ms(&client->time_sync) : 0;
}

uint8_t ktr_net_client_disconnect_reason(const ktr_net_client_t* client) {
    return client ? client->disconnect_reason : 0;
}

int ktr_net_client_voice_key(const ktr_net_client_t* client, std::span<uint8_t, 16> out) {
    // Needs the session key bytes to exist. The read-only guarded access must be granted before
    // the copy.
    if (!client || client->state != KTR_NET_CONNECTED || !client->auth.keys.bytes) return -1;
    ktr_guarded_access access(client->auth.keys.bytes.get(), KTR_GUARDED_READONLY);
    if (!access.ok()) return -1;
    // Session bytes 16..31, the voice key that the rekey hook also receives.
    std::memcpy(out.data(), client->auth.keys.bytes.get() + 16, 16);
    return 0;
}
