// The session layer of the server: framing what goes out, judging what comes
// in, and the handshake, rekey and goodbye of one connection. See srv_core.h
// for the rules.
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/version.h"
#include "net/msg_inventory.h"
#include "server/srv_internal.h"

namespace {

// The difference is read as a signed 32-bit number, so counters that wrap still compare correctly:
// with last 5, seq 6 gives 1 and is newer while seq 5 gives 0 and is not; with last -1, as after a
// rekey, seq 0 gives 1 and is accepted. A gap of 2^31 or more counts as older.
bool seq_is_newer(uint32_t seq, int32_t last) {
    return static_cast<int32_t>(seq - static_cast<uint32_t>(last)) > 0;
}

// Relies on the numeric order of the state enumeration: every state from CONNECTED through
// AUTH_HELD, including CHALLENGED and AUTH_HELD, is handled by receive_pre_session instead of the
// tag-checked path.
bool is_pre_session(uint8_t state) {
    return state >= KTR_SRV_CONNECTED && state <= KTR_SRV_AUTH_HELD;
}

// Without an installed send hook every send reports -1; otherwise the hook's result is passed
// straight back to the caller.
int send_packet(ktr_srv_t* srv, ktr_srv_session_t* s, uint8_t channel, bool reliable, std::span<const uint8_t> bytes) {
    if (!srv->io.send) return -1;
    return srv->io.send(srv->io.context, s->link, channel, reliable, bytes);
}

// A malformed body from an authenticated client: tolerated a few times, then
// the session ends with BYE 9.
void violation(ktr_srv_t* srv, ktr_srv_session_t* s, const char* what) {
    // The drop is counted even when the message is tolerated, so packets_dropped also counts
    // forgiven violations.
    ++s->packets_dropped;
    // A token still in the violations bucket means the client is within its allowance; only an
    // empty bucket ends the session.
    if (ktr_srv_bucket_take(&s->violations, srv->now_ms, KTR_SRV_VIOLATION_RATE, KTR_SRV_VIOLATION_BURST)) return;
    ktr_srv_log(srv, "[server] #%u '%s': too many malformed messages (last: %s)", s->conn, s->name, what);
    (void)ktr_srv_bye(srv, s->conn, KTR_BYE_VIOLATION, "protocol violation");
}

// Ends the session with the given BYE reason; the result of ktr_srv_bye is ignored, so callers
// just return after it.
void refuse(ktr_srv_t* srv, ktr_srv_session_t* s, uint8_t reason, const char* text) {
    (void)ktr_srv_bye(srv, s->conn, reason, text);
}

// ---- names --------------------------------------------------------------------

bool name_taken(const ktr_srv_t* srv, const ktr_srv_session_t* self, std::string_view name) {
    // Only PLAYING and AUTH_HELD sessions hold a name; the length check skips the byte loop for
    // names that cannot match.
    for (const ktr_srv_session_t& o : srv->sessions) {
        if (&o == self || (o.state != KTR_SRV_PLAYING && o.state != KTR_SRV_AUTH_HELD) || o.name_len != name.size())
            continue;
        // Compares byte by byte through std::tolower, so "Ann" and "aNN" count as the same name.
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(o.name[i])) == std::tolower(static_cast<unsigned char>(name[i]));
        if (same) return true;
    }
    return false;
}

// The HELLO name made printable, non-empty and unique among players
// ("name", "name-2", ...), within 24 bytes.
void register_name(ktr_srv_t* srv, ktr_srv_session_t* s) {
    // base holds at most KTR_NAME_MAX bytes plus the terminator; the loop relies on hello_name
    // ending with a NUL.
    char base[KTR_NAME_MAX + 1] = {};
    size_t n = 0;
    // Control bytes and bytes from 127 up are each replaced by '_', so the result is printable
    // ASCII of the same length.
    for (const char* p = s->hello_name; *p && n < KTR_NAME_MAX; ++p) {
        const unsigned char ch = static_cast<unsigned char>(*p);
        base[n++] = ch < 32 || ch >= 127 ? '_' : static_cast<char>(ch);
    }
    while (n > 0 && base[n - 1] == ' ') --n;
    // A name that is empty, or only spaces, becomes "player" before the uniqueness search.
    if (n == 0) n = static_cast<size_t>(std::snprintf(base, sizeof base, "player"));
    base[n] = '\0';
    char candidate[KTR_NAME_MAX + 1] = {};
    std::memcpy(candidate, base, n + 1);
    // Tries "-2", "-3" and so on while the current candidate is taken; when k reaches 1000 the
    // loop stops with the "-999" candidate, which is not checked again.
    for (int k = 2; name_taken(srv, s, candidate) && k < 1000; ++k) {
        char suffix[8];
        const int sl = std::snprintf(suffix, sizeof suffix, "-%d", k);
        // Shortens the base so base plus suffix fit in KTR_NAME_MAX: for a full-length base and
        // "-12" (3 bytes) only KTR_NAME_MAX-3 base bytes are kept.
        const size_t keep = std::min(n, KTR_NAME_MAX - static_cast<size_t>(sl));
        std::memcpy(candidate, base, keep);
        // Copies the suffix with its terminating NUL, so candidate stays a proper string after the
        // shorter base.
        std::memcpy(candidate + keep, suffix, static_cast<size_t>(sl) + 1);
    }
    s->name_len = static_cast<uint8_t>(std::strlen(candidate));
    std::memcpy(s->name, candidate, s->name_len + 1u);
}

// ---- handshake ---------------------------------------------------------------------

int admitted_count(const ktr_srv_t* srv) {
    // Sessions being challenged, held after AUTH or playing take a player slot; queued and
    // HELLO_HELD sessions do not count against max_players.
    int n = 0;
    for (const ktr_srv_session_t& o : srv->sessions)
        if (o.state == KTR_SRV_CHALLENGED || o.state == KTR_SRV_AUTH_HELD || o.state == KTR_SRV_PLAYING) ++n;
    return n;
}

// True when another PLAYING or AUTH_HELD session has the same 32-byte identity key, compared with
// sodium_memcmp.
bool identity_playing(const ktr_srv_t* srv, const ktr_srv_session_t* self) {
    for (const ktr_srv_session_t& o : srv->sessions)
        if (&o != self && (o.state == KTR_SRV_PLAYING || o.state == KTR_SRV_AUTH_HELD) &&
            sodium_memcmp(o.identity_pk.data(), self->identity_pk.data(), 32) == 0)
            return true;
    return false;
}

void enqueue(ktr_srv_t* srv, ktr_srv_session_t* s) {
    int queued = 0;
    // Counts every session already waiting, so the limit below is on the queue's length, not on
    // players.
    for (const ktr_srv_session_t& o : srv->sessions) queued += o.state == KTR_SRV_QUEUED;
    if (queued >= KTR_SRV_QUEUE_MAX) return refuse(srv, s, KTR_BYE_QUEUE_FULL, "server full");
    s->state = KTR_SRV_QUEUED;
    s->state_ms = srv->now_ms;
    // queued_order grows for each enqueue across the server, giving waiting sessions a strict
    // order; queue_position is the count at entry plus one, so with three already waiting the
    // newcomer is told 4.
    s->queued_order = ++srv->queue_counter;
    s->queue_position = static_cast<uint16_t>(queued + 1);
    const ktr_msg_queued_t msg{s->queue_position};
    std::array<uint8_t, 2> body{};
    // QUEUED is sent only if the encoder wrote exactly the 2 bytes the body holds; the session is
    // queued either way.
    if (ktr_msg_queued_encode(body, &msg) == 2) (void)ktr_srv_send_prehs(srv, s, KTR_MSG_QUEUED, body);
    ktr_srv_log(srv, "[server] #%u queued at position %u", s->conn, s->queue_position);
}

// Only a CONNECTED session reaches this, so a HELLO arrives at most once per connection.
void handle_hello(ktr_srv_t* srv, ktr_srv_session_t* s, std::span<const uint8_t> payload) {
    ktr_msg_hello_t hello{};
    if (ktr_msg_hello_decode(payload, &hello) != 0) return refuse(srv, s, KTR_BYE_HANDSHAKE_FAILED, "bad HELLO");
    if (hello.protocol_version != KTR_PROTOCOL_VERSION)
        return refuse(srv, s, KTR_BYE_WRONG_VERSION, "wrong protocol version");
    // Identity, name and gender are stored before any hold or queue decision, since
    // identity_playing, register_name and ktr_srv_welcome read them later.
    s->identity_pk = hello.identity_pk;
    std::memcpy(s->hello_name, hello.name, sizeof s->hello_name);
    s->gender = hello.gender;
    // Under a silent hold the client gets no reply at all and waits in HELLO_HELD.
    if (srv->hold == KTR_SRV_HOLD_SILENT) {
        s->state = KTR_SRV_HELLO_HELD;
        s->state_ms = srv->now_ms;
        s->held = true;
        return;
    }
    // Under a queued hold every newcomer is queued, whatever the player count.
    if (srv->hold == KTR_SRV_HOLD_QUEUED) {
        s->held = true;
        return enqueue(srv, s);
    }
    // A player reconnecting after a crash is let in beside its old session,
    // which its AUTH then replaces.
    if (admitted_count(srv) >= srv->config.max_players && !identity_playing(srv, s)) return enqueue(srv, s);
    // On success the session is CHALLENGED and waits for AUTH.
    if (ktr_srv_challenge(srv, s) != 0) refuse(srv, s, KTR_BYE_HANDSHAKE_FAILED, "server error");
}

void handle_auth(ktr_srv_t* srv, ktr_srv_session_t* s, std::span<const uint8_t> payload) {
    ktr_msg_auth_t auth{};
    if (ktr_msg_auth_decode(payload, &auth) != 0) return refuse(srv, s, KTR_BYE_HANDSHAKE_FAILED, "bad AUTH");
    // On success this fills s->keys with the session keys; the decoded AUTH is wiped right after,
    // whether or not it verified.
    const int rc = ktr_auth_server_accept(&s->auth, s->identity_pk, &auth, &s->keys);
    sodium_memzero(&auth, sizeof auth);
    if (rc != 0) {
        ktr_srv_log(srv, "[server] #%u refused: AUTH does not verify", s->conn);
        return refuse(srv, s, KTR_BYE_HANDSHAKE_FAILED, "handshake failed");
    }
    // The same identity online elsewhere: the newer session wins, so that a
    // player whose client died can come straight back.
    for (ktr_srv_session_t& o : srv->sessions) {
        // Ends every other PLAYING or AUTH_HELD session with the same identity key, not just the
        // first one found.
        if (&o == s || (o.state != KTR_SRV_PLAYING && o.state != KTR_SRV_AUTH_HELD) ||
            sodium_memcmp(o.identity_pk.data(), s->identity_pk.data(), 32) != 0)
            continue;
        ktr_srv_log(srv, "[server] #%u '%s' replaced by #%u", o.conn, o.name, s->conn);
        (void)ktr_srv_bye(srv, o.conn, KTR_BYE_REPLACED, "replaced by a newer session");
    }
    // Under this hold the name is registered now so that it is reserved; ktr_srv_welcome later
    // skips registration because name_len is no longer zero.
    if (srv->hold == KTR_SRV_HOLD_AFTER_AUTH) {
        s->state = KTR_SRV_AUTH_HELD;
        s->state_ms = srv->now_ms;
        s->held = true;
        register_name(srv, s);
        return;
    }
    // On success the session is PLAYING; on failure it is ended with HANDSHAKE_FAILED.
    if (ktr_srv_welcome(srv, s) != 0) refuse(srv, s, KTR_BYE_HANDSHAKE_FAILED, "server error");
}

// ---- after the handshake ---------------------------------------------------------------

void queue_commands(ktr_srv_t* srv, ktr_srv_session_t* s, const ktr_msg_input_frame_t& frame) {
    ktr_srv_player_t& p = s->player;
    for (uint8_t i = 0; i < frame.count; ++i) {
        const ktr_input_command_t& cmd = frame.commands[i];
        // Every command travels in several frames: each tick is taken once.
        if (p.has_queued && static_cast<int32_t>(cmd.tick - p.last_queued_tick) <= 0) continue;
        // Commands cut off here leave has_queued and last_queued_tick unchanged, so a later frame
        // that repeats those ticks can still queue them.
        if (p.pending_count >= KTR_SRV_PENDING_COMMANDS) break;  // far ahead of the budget: the rest waits
        // pending is a ring buffer: the next free slot is head plus count, modulo capacity; with
        // capacity 8, head 6 and count 3 the command goes into slot 1.
        p.pending[(p.pending_head + p.pending_count) % KTR_SRV_PENDING_COMMANDS] = cmd;
        ++p.pending_count;
        p.has_queued = true;
        p.last_queued_tick = cmd.tick;
    }
    // The first INPUT_FRAME sets in_play; from then on ktr_srv_welcome also sends this session the
    // joins of later players, so each player it must know of arrives by one path or the other.
    if (!s->in_play) {
        // The client has left its lobby: now it reads events. Tell it who is here.
        s->in_play = true;
        for (ktr_srv_session_t& o : srv->sessions) {
            if (&o == s || o.state != KTR_SRV_PLAYING) continue;
            ktr_event_player_join_t join{};
            join.entity_id = o.player.entity_id;
            join.identity_pk = o.identity_pk;
            join.name_len = o.name_len;
            std::memcpy(join.name, o.name, o.name_len);
            // A join is sent only when it encodes into the 80-byte buffer with a positive length.
            std::array<uint8_t, 80> body{};
            ktr_wire_writer_t w = ktr_wire_writer(body);
            const int n = ktr_event_player_join_encode(&w, &join);
            if (n > 0) (void)ktr_srv_send_event(srv, s, KTR_EVENT_PLAYER_JOIN, std::span(body).first(static_cast<size_t>(n)));
        }
    }
}

// A client message the world will act on: here it is only checked.
bool body_decodes(uint8_t type, std::span<const uint8_t> p) {
    // Scratch space for the chat text, which the chat decoder writes out beside the message.
    std::array<char, KTR_NOTICE_TEXT_MAX + 1> text{};
    switch (type) {
        case KTR_MSG_CHAT_SEND: {
            ktr_msg_chat_send_t m{};
            return ktr_msg_chat_send_decode(p, &m, text) == 0;
        }
        case KTR_MSG_EMOTE: {
            ktr_msg_emote_c2s_t m{};
            return ktr_msg_emote_c2s_decode(p, &m) == 0;
        }
        case KTR_MSG_INTERACT: {
            ktr_msg_interact_t m{};
            return ktr_msg_interact_decode(p, &m) == 0;
        }
        case KTR_MSG_INV_MOVE: {
            ktr_msg_inv_move_t m{};
            return ktr_msg_inv_move_decode(p, &m) == 0;
        }
        case KTR_MSG_INV_DROP: {
            ktr_msg_inv_drop_t m{};
            return ktr_msg_inv_drop_decode(p, &m) == 0;
        }
        case KTR_MSG_INV_USE: {
            ktr_msg_inv_use_t m{};
            return ktr_msg_inv_use_decode(p, &m) == 0;
        }
        case KTR_MSG_NPC_TRADE_EXEC: {
            ktr_msg_npc_trade_exec_t m{};
            return ktr_msg_npc_trade_exec_decode(p, &m) == 0;
        }
        case KTR_MSG_TRADE_OPEN: {
            ktr_msg_trade_open_t m{};
            return ktr_msg_trade_open_decode(p, &m) == 0;
        }
        case KTR_MSG_TRADE_OFFER: {
            ktr_msg_trade_offer_t m{};
            return ktr_msg_trade_offer_decode(p, &m) == 0;
        }
        case KTR_MSG_TRADE_CONFIRM: {
            ktr_msg_trade_confirm_t m{};
            return ktr_msg_trade_confirm_decode(p, &m) == 0;
        }
        case KTR_MSG_TRADE_CANCEL: {
            ktr_msg_trade_cancel_t m{};
            return ktr_msg_trade_cancel_decode(p, &m) == 0;
        }
        case KTR_MSG_MUTE_TALKER: {
            ktr_msg_mute_talker_t m{};
            return ktr_msg_mute_talker_decode(p, &m) == 0;
        }
        // These three carry no body that is checked here: any payload passes.
        case KTR_MSG_RESCUE_REPORT:
        case KTR_MSG_STATS_REQUEST:
        case KTR_MSG_PLAYERS_REQUEST:
            return true;
        // A type not listed is treated as malformed, even if the message table marks it as sent by
        // clients.
        default:
            return false;
    }
}

void dispatch_session(ktr_srv_t* srv, ktr_srv_session_t* s, const ktr_packet_view_t& v) {
    switch (v.header.type) {
        case KTR_MSG_BYE: {
            // The client resets its link right after a BYE: nothing more can reach it.
            const uint8_t reason = v.payload.empty() ? uint8_t{KTR_BYE_NORMAL} : v.payload[0];
            char why[24];
            std::snprintf(why, sizeof why, "bye %u", reason);
            // No BYE is sent back: the session is ended with a reset.
            return ktr_srv_end_session(srv, s, KTR_SRV_END_RESET, reason, why);
        }
        case KTR_MSG_PING: {
            ktr_msg_ping_t ping{};
            if (ktr_msg_ping_decode(v.payload, &ping) != 0) return violation(srv, s, "PING");
            // Echoes the client's own timestamp beside the server's clock, cut to 32 bits.
            const ktr_msg_pong_t pong{ping.client_ms, static_cast<int32_t>(srv->now_ms)};
            std::array<uint8_t, 8> body{};
            if (ktr_msg_pong_encode(body, &pong) == 8) (void)ktr_srv_send_authed(srv, s, KTR_MSG_PONG, 0, body);
            return;
        }
        case KTR_MSG_INPUT_FRAME: {
            // Input frames have their own bucket, so a flood of input does not use up the control
            // budget; frames over the rate are dropped without counting as violations.
            if (!ktr_srv_bucket_take(&s->inputs, srv->now_ms, KTR_SRV_INPUTS_RATE, KTR_SRV_INPUTS_BURST)) {
                ++s->packets_dropped;
                return;
            }
            ktr_msg_input_frame_t frame{};
            if (ktr_input_frame_decode(v.payload, &frame) != 0) return violation(srv, s, "INPUT_FRAME");
            return queue_commands(srv, s, frame);
        }
        default:
            // Every other message type draws on the control bucket before its body is even
            // decoded.
            if (!ktr_srv_bucket_take(&s->control, srv->now_ms, KTR_SRV_CONTROL_RATE, KTR_SRV_CONTROL_BURST)) {
                ++s->packets_dropped;
                return;
            }
            // A body that fails to decode counts toward the violation limit and never reaches the
            // world.
            if (!body_decodes(v.header.type, v.payload)) return violation(srv, s, "message body");
            if (v.header.type == KTR_MSG_MUTE_TALKER) {
                // The voice relay's, not the world's.
                ktr_msg_mute_talker_t mute{};
                // The body was already decoded once in body_decodes; this second decode gets the
                // fields for the voice relay.
                if (ktr_msg_mute_talker_decode(v.payload, &mute) == 0)
                    (void)ktr_srv_voice_mute(srv, s, mute.audible, mute.talker_entity_id);
                return;
            }
            return ktr_srv_world_message(srv, s, v.header.type, v.payload);
    }
}

// Tag and sequence under one set of keys and its inbound state. true: accepted (and marked).
bool authenticate(const ktr_packet_view_t& v, uint8_t channel, const ktr_session_keys_t* keys,
                  ktr_srv_inbound_t* in) {
    // Missing keys or a tag that does not verify reject the packet before any sequence state is
    // touched, so an unverified packet never moves it.
    if (!keys->bytes || ktr_packet_verify(&v, keys) != 0) return false;
    if (channel == 0) {
        // Channel 0 demands strictly rising sequence numbers: a repeated or reordered packet is
        // refused.
        if (!seq_is_newer(v.header.seq, in->last_seq0)) return false;
        in->last_seq0 = static_cast<int32_t>(v.header.seq);
        return true;
    }
    // Channel 1 goes through a replay window, which accepts reordered packets but not duplicates.
    return ktr_replay_check_and_mark(&in->replay1, v.header.seq) == 1;
}

void receive_pre_session(ktr_srv_t* srv, ktr_srv_session_t* s, uint8_t channel, const ktr_packet_view_t& v) {
    const uint8_t type = v.header.type;
    // HELLO is accepted only in CONNECTED and AUTH only in CHALLENGED; BYE is accepted in any
    // pre-session state, so a HELLO repeated while queued or held is dropped.
    const bool wanted = (type == KTR_MSG_HELLO && s->state == KTR_SRV_CONNECTED) ||
                        (type == KTR_MSG_AUTH && s->state == KTR_SRV_CHALLENGED) || type == KTR_MSG_BYE;
    // These packets carry no tag, so only channel 0, the size cap, the expected type and a rising
    // sequence are checked.
    if (channel != 0 || v.payload.size() > KTR_PREHS_PAYLOAD_MAX || !wanted ||
        !seq_is_newer(v.header.seq, s->in.last_seq0)) {
        ++s->packets_dropped;
        return;
    }
    // The sequence is recorded only after every check has passed, so a dropped packet leaves it as
    // it was.
    s->in.last_seq0 = static_cast<int32_t>(v.header.seq);
    s->last_valid_ms = srv->now_ms;
    ++s->packets_accepted;
    if (type == KTR_MSG_HELLO) return handle_hello(srv, s, v.payload);
    if (type == KTR_MSG_AUTH) return handle_auth(srv, s, v.payload);
    ktr_msg_bye_t bye{};
    std::array<char, KTR_BYE_TEXT_MAX + 1> text{};
    // A BYE whose body does not decode is treated as a normal goodbye.
    const uint8_t reason = ktr_msg_bye_decode(v.payload, &bye, text) == 0 ? bye.reason : uint8_t{KTR_BYE_NORMAL};
    char why[32];
    std::snprintf(why, sizeof why, "bye %u during the handshake", reason);
    ktr_srv_end_session(srv, s, KTR_SRV_END_RESET, reason, why);
}

void receive_in_session(ktr_srv_t* srv, ktr_srv_session_t* s, uint8_t channel, const ktr_packet_view_t& v) {
    const uint8_t type = v.header.type;
    const ktr_msg_info_t* info = ktr_msg_info(type);
    // Cheap refusals first: the tag check is the expensive part.
    const bool sent_by_clients = info && (info->direction & KTR_DIR_C2S) && type != KTR_MSG_HELLO && type != KTR_MSG_AUTH;
    // Channel 0 carries every client message except INPUT_FRAME, channel 1 carries only
    // INPUT_FRAME, and anything on another channel is dropped.
    const bool right_channel = channel == 0 ? type != KTR_MSG_INPUT_FRAME : channel == 1 && type == KTR_MSG_INPUT_FRAME;
    if (!sent_by_clients || !right_channel || v.payload.size() > KTR_AUTHED_PAYLOAD_MAX) {
        ++s->packets_dropped;
        return;
    }
    bool ok = authenticate(v, channel, &s->keys, &s->in);
    if (ok) {
        // The client has the new keys: the old ones are done with.
        if (s->prev_keys_until_ms != 0) {
            s->prev_keys.bytes.reset();
            s->prev_keys_until_ms = 0;
        }
    } else if (s->prev_keys_until_ms != 0 && srv->now_ms < s->prev_keys_until_ms) {
        // Sent before the client took the REKEY in.
        ok = authenticate(v, channel, &s->prev_keys, &s->prev_in);
    }
    if (!ok) {
        ++s->packets_dropped;
        return;
    }
    // last_valid_ms and packets_accepted advance only for packets that passed authentication.
    s->last_valid_ms = srv->now_ms;
    ++s->packets_accepted;
    dispatch_session(srv, s, v);
}

}  // namespace

bool ktr_srv_bucket_take(ktr_srv_bucket_t* b, int64_t now_ms, int64_t per_second_milli, int64_t burst) {
    // Tokens are kept in thousandths: a burst of 5 is a cap of 5000 milli-tokens and each take
    // costs 1000.
    const int64_t cap = burst * 1000;
    const int64_t dt = now_ms - b->updated_ms;
    if (dt > 0) {
        // Refill is dt * per_second_milli / 1000 milli-tokens: at 5000 per second, 200 ms adds
        // 1000, one token. dt is capped at one hour to bound the product; when dt is zero or
        // negative nothing is added and updated_ms stays.
        b->milli_tokens = std::min(cap, b->milli_tokens + std::min<int64_t>(dt, 3600000) * per_second_milli / 1000);
        b->updated_ms = now_ms;
    }
    if (b->milli_tokens < 1000) return false;
    b->milli_tokens -= 1000;
    return true;
}

// Sets the bucket to its full burst, as if it had been idle for a long time.
void ktr_srv_bucket_fill(ktr_srv_bucket_t* b, int64_t now_ms, int64_t burst) {
    b->milli_tokens = burst * 1000;
    b->updated_ms = now_ms;
}

int ktr_srv_send_prehs(ktr_srv_t* srv, ktr_srv_session_t* s, uint8_t type, std::span<const uint8_t> payload) {
    std::array<uint8_t, KTR_PACKET_MAX> packet{};
    // Builds an untagged packet numbered by the channel-0 counter, the same counter later used for
    // authenticated channel-0 packets.
    const int n = ktr_packet_build_prehs(packet, type, s->seq_out0, payload);
    if (n < 0) return -1;
    // The counter advances once the packet is built, even if the send below fails.
    ++s->seq_out0;
    return send_packet(srv, s, 0, true, std::span<const uint8_t>(packet.data(), static_cast<size_t>(n)));
}

int ktr_srv_send_authed(ktr_srv_t* srv, ktr_srv_session_t* s, uint8_t type, uint8_t channel,
                        std::span<const uint8_t> payload) {
    // Outbound traffic may use channel 0, reliable, or channel 2, unreliable; any other channel
    // gets -1 without sending.
    if (channel != 0 && channel != 2) return -1;  // channel 1 is the client's alone
    std::array<uint8_t, KTR_PACKET_MAX> packet{};
    // Each outbound channel has its own counter, both reset to 0 by a rekey.
    uint32_t& counter = channel == 0 ? s->seq_out0 : s->seq_out2;
    const int n = ktr_packet_build_authed(packet, type, counter, payload, &s->keys);
    if (n < 0) return -1;
    ++counter;
    return send_packet(srv, s, channel, channel == 0, std::span<const uint8_t>(packet.data(), static_cast<size_t>(n)));
}

int ktr_srv_send_event(ktr_srv_t* srv, ktr_srv_session_t* s, uint8_t kind, std::span<const uint8_t> body) {
    std::array<uint8_t, KTR_AUTHED_PAYLOAD_MAX> payload{};
    ktr_wire_writer_t w = ktr_wire_writer(payload);
    // event_serial is server-wide and is advanced before encoding, so one session's events skip
    // numbers spent on other sessions or on failed encodes.
    const ktr_event_record_header_t h{srv->tick, kind, ++srv->event_serial, static_cast<uint16_t>(body.size())};
    if (ktr_event_record_encode_header(&w, &h) != 0) return -1;
    ktr_wire_put_bytes(&w, body);
    // failed is set when the header plus body do not fit in KTR_AUTHED_PAYLOAD_MAX.
    if (w.failed) return -1;
    // Events always travel on channel 0, so they arrive reliably and in order.
    return ktr_srv_send_authed(srv, s, KTR_MSG_EVENT, 0, std::span(payload).first(w.pos));
}

void ktr_srv_receive(ktr_srv_t* srv, ktr_srv_session_t* s, uint8_t channel, std::span<const uint8_t> packet) {
    // Packets for free or closing slots are ignored without being counted.
    if (s->state == KTR_SRV_FREE || s->state == KTR_SRV_CLOSING) return;
    // The per-session packet bucket is charged before any parsing, so every arriving packet costs
    // a token, malformed ones included.
    if (!ktr_srv_bucket_take(&s->packets, srv->now_ms, KTR_SRV_PACKETS_RATE, KTR_SRV_PACKETS_BURST)) {
        ++s->packets_dropped;
        return;
    }
    ktr_wire_reader_t r = ktr_wire_reader(packet);
    ktr_packet_header_t header{};
    ktr_packet_view_t v{};
    // Too short or unreadable headers are dropped quietly.
    if (packet.size() < KTR_PACKET_OVERHEAD || ktr_packet_header_decode(&r, &header) != 0) {
        ++s->packets_dropped;
        return;
    }
    // A wrong protocol version ends the session in any state, before any tag check.
    if (header.version != KTR_PROTOCOL_VERSION) {
        ktr_srv_log(srv, "[server] #%u sent protocol version %u", s->conn, header.version);
        return refuse(srv, s, KTR_BYE_WRONG_VERSION, "wrong protocol version");
    }
    // The full parse and the channel range are checked only after the version, so a version
    // mismatch is reported rather than dropped.
    if (ktr_packet_parse(packet, &v) != 0 || channel >= KTR_CHANNEL_COUNT) {
        ++s->packets_dropped;
        return;
    }
    // Pre-session states take the untagged path; every other state must authenticate.
    if (is_pre_session(s->state)) return receive_pre_session(srv, s, channel, v);
    receive_in_session(srv, s, channel, v);
}

int ktr_srv_challenge(ktr_srv_t* srv, ktr_srv_session_t* s) {
    ktr_msg_challenge_t challenge{};
    std::array<uint8_t, 64> body{};
    // Any failure returns -1 with the state unchanged; the caller then refuses the session.
    if (ktr_auth_server_challenge(&s->auth, &challenge) != 0 || ktr_msg_challenge_encode(body, &challenge) != 64)
        return -1;
    s->state = KTR_SRV_CHALLENGED;
    s->state_ms = srv->now_ms;
    // held is cleared, so a session let out of a hold is no longer marked as held.
    s->held = false;
    return ktr_srv_send_prehs(srv, s, KTR_MSG_CHALLENGE, body);
}

int ktr_srv_welcome(ktr_srv_t* srv, ktr_srv_session_t* s) {
    // A session held after AUTH already has its name; others get it here.
    if (s->name_len == 0) register_name(srv, s);
    ktr_srv_player_t& p = s->player;
    // The player record is reset to defaults before the world places it, so nothing from an
    // earlier run remains.
    p = ktr_srv_player_t{};
    // Entity ids come from a server-wide counter, one per welcome.
    p.entity_id = srv->next_entity_id++;
    // A join is a fresh run in the prison.
    if (ktr_srv_world_join(srv, s) != 0) return -1;
    // Voice sessions: non-zero and unique among the connected.
    for (;;) {
        s->voice_session_id = ktr_rng_next_u32(&srv->rng);
        bool unique = s->voice_session_id != 0;
        for (const ktr_srv_session_t& o : srv->sessions)
            unique = unique && (&o == s || o.voice_session_id != s->voice_session_id);
        if (unique) break;
    }

    ktr_msg_welcome_t welcome{};
    // The days the server's world has seen, and whether the bales have burned.
    const ktr_world_t* river = srv->zones[KTR_ZONE_RIVER].world.get();
    welcome.opaque0 = ktr_srv_world_clock(srv).day;
    welcome.flags = river && river->bales_burned ? 1u : 0u;
    welcome.self_entity_id = p.entity_id;
    welcome.opaque8 = srv->tick;  // the server's tick now
    welcome.opaque12 = static_cast<uint16_t>(KTR_SRV_TICK_MS);
    welcome.voice_session_id = s->voice_session_id;
    welcome.name_len = s->name_len;
    std::memcpy(welcome.name, s->name, s->name_len);
    // Spawn coordinates are cut to 16 bits for the wire.
    welcome.spawn_x = static_cast<int16_t>(p.pos.x);
    welcome.spawn_y = static_cast<int16_t>(p.pos.y);
    welcome.zone = p.zone;
    welcome.infection_stage = static_cast<uint8_t>(ktr_srv_world_resume_stage(srv, s));
    welcome.opaque_b6 = s->gender;
    std::array<uint8_t, 64> body{};
    const int n = ktr_msg_welcome_encode(body, &welcome);
    // If encoding or sending fails the state is not changed to PLAYING and -1 is returned.
    if (n < 0 || ktr_srv_send_authed(srv, s, KTR_MSG_WELCOME, 0, std::span(body).first(static_cast<size_t>(n))) != 0)
        return -1;
    s->state = KTR_SRV_PLAYING;
    s->state_ms = srv->now_ms;
    s->last_valid_ms = srv->now_ms;
    s->held = false;
    // A rekey interval of 0 or less leaves next_rekey_ms at 0.
    s->next_rekey_ms = srv->config.rekey_interval_ms > 0 ? srv->now_ms + srv->config.rekey_interval_ms : 0;
    // The chat bucket starts full, so a new player can chat at once up to the burst.
    ktr_srv_bucket_fill(&s->chat, srv->now_ms, KTR_SRV_CHAT_BURST);
    ktr_srv_roster_online(srv, s, true);

    // A fresh run: an empty grid and nothing in hand; the doors of the prison.
    (void)ktr_srv_send_inv_sync(srv, s);
    ktr_srv_world_tell_zone(srv, s);

    ktr_event_player_join_t join{};
    join.entity_id = p.entity_id;
    join.identity_pk = s->identity_pk;
    join.name_len = s->name_len;
    std::memcpy(join.name, s->name, s->name_len);
    std::array<uint8_t, 80> join_body{};
    ktr_wire_writer_t w = ktr_wire_writer(join_body);
    const int jn = ktr_event_player_join_encode(&w, &join);
    // Only players already in play are told now; those not yet in play learn of this player in
    // queue_commands.
    for (ktr_srv_session_t& o : srv->sessions)
        if (&o != s && o.state == KTR_SRV_PLAYING && o.in_play && jn > 0)
            (void)ktr_srv_send_event(srv, &o, KTR_EVENT_PLAYER_JOIN, std::span(join_body).first(static_cast<size_t>(jn)));
    ++srv->sessions_opened;
    ktr_srv_log(srv, "[server] #%u '%s' joined as entity %u in zone %u at (%d, %d)", s->conn, s->name, p.entity_id,
                p.zone, welcome.spawn_x, welcome.spawn_y);
    return 0;
}

int ktr_srv_rekey_session(ktr_srv_t* srv, ktr_srv_session_t* s) {
    // Only a playing session that already has keys can be rekeyed.
    if (s->state != KTR_SRV_PLAYING || !s->keys.bytes) return -1;
    ktr_msg_rekey_t rekey{};
    std::array<uint8_t, 52> body{};
    // The REKEY itself is sent under the current keys, before the switch.
    if (ktr_rekey_make(&rekey, s->key_epoch + 1) != 0 || ktr_msg_rekey_encode(body, &rekey) != 52 ||
        ktr_srv_send_authed(srv, s, KTR_MSG_REKEY, 0, body) != 0) {
        // On failure both the message and its encoded body are wiped before returning.
        sodium_memzero(&rekey, sizeof rekey);
        sodium_memzero(body.data(), body.size());
        return -1;
    }
    sodium_memzero(body.data(), body.size());
    // The current keys stay valid inbound for a while: the client's packets
    // already on their way carry them.
    std::array<uint8_t, KTR_SESSION_KEY_BYTES> old{};
    int rc = -1;
    {
        // The key memory is opened read-only just long enough to copy it; the access closes at the
        // end of this block.
        ktr_guarded_access access(s->keys.bytes.get(), KTR_GUARDED_READONLY);
        if (access.ok()) {
            std::memcpy(old.data(), s->keys.bytes.get(), old.size());
            rc = 0;
        }
    }
    // The copied keys become prev_keys, so packets the client sent before the switch still verify.
    if (rc == 0) rc = ktr_session_keys_set(&s->prev_keys, old);
    sodium_memzero(old.data(), old.size());
    if (rc == 0) rc = ktr_rekey_apply(&s->keys, s->identity_pk, &rekey);  // wipes the body
    sodium_memzero(&rekey, sizeof rekey);
    // REKEY has already gone out, so the client will switch keys anyway; a session that cannot
    // follow is ended.
    if (rc != 0) {
        // The client derives the new keys whatever happens here: without them
        // the session cannot go on.
        ktr_srv_end_session(srv, s, KTR_SRV_END_RESET, KTR_BYE_HANDSHAKE_FAILED, "rekey failed");
        return -1;
    }
    ++s->key_epoch;
    // Both outbound counters restart at 0 under the new keys.
    s->seq_out0 = 0;
    s->seq_out2 = 0;
    // prev_in keeps the inbound sequence state of the old keys for the grace period.
    s->prev_in = s->in;
    // -1 makes the client's first new-key packet, sequence 0, count as newer.
    s->in.last_seq0 = -1;
    ktr_replay_init(&s->in.replay1);
    // Old-key packets are accepted until this deadline, or until the first new-key packet arrives.
    s->prev_keys_until_ms = srv->now_ms + KTR_SRV_REKEY_GRACE_MS;
    s->next_rekey_ms = srv->config.rekey_interval_ms > 0 ? srv->now_ms + srv->config.rekey_interval_ms : 0;
    ktr_srv_log(srv, "[server] #%u '%s' rekeyed (epoch %u)", s->conn, s->name, s->key_epoch);
    return 0;
}
