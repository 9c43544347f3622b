// The server core: connections, the tick and its deadlines, the queue, the
// operator's commands and the test hooks. See srv_core.h.
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "server/srv_internal.h"

namespace {

// Relies on every state from CONNECTED to AUTH_HELD having contiguous enum values; test_send uses
// it to pick unauthenticated packets.
bool is_pre_session(uint8_t state) { return state >= KTR_SRV_CONNECTED && state <= KTR_SRV_AUTH_HELD; }

// Every field returns to its default, state included, so callers that reuse the slot must set what
// they need afterwards, as on_connect and end_session do.
void free_session(ktr_srv_session_t* s) {
    ktr_srv_session_t empty{};
    *s = std::move(empty);  // the guarded key blocks are wiped and freed
}

// Ends the link now and forgets the session.
void reset_link(ktr_srv_t* srv, ktr_srv_session_t* s, uint32_t data) {
    // Passes true, whereas the graceful close in run_deadlines and end_session passes false first.
    if (srv->io.disconnect) srv->io.disconnect(srv->io.context, s->link, data, true);
    free_session(s);
}

// Applies the per-state timeouts. The HELLO timeout counts from connection, the handshake timeout
// from entering CHALLENGED. HELLO_HELD, QUEUED and AUTH_HELD have no deadline here.
void run_deadlines(ktr_srv_t* srv, ktr_srv_session_t* s) {
    const int64_t now = srv->now_ms;
    switch (s->state) {
        case KTR_SRV_CONNECTED:
            if (now - s->connected_ms > KTR_SRV_HELLO_TIMEOUT_MS)
                (void)ktr_srv_bye(srv, s->conn, KTR_BYE_CONNECTION_LOST, "no HELLO");
            break;
        case KTR_SRV_CHALLENGED:
            if (now - s->state_ms > KTR_SRV_AUTH_TIMEOUT_MS)
                (void)ktr_srv_bye(srv, s->conn, KTR_BYE_CONNECTION_LOST, "handshake timed out");
            break;
        case KTR_SRV_PLAYING:
            // The previous keys are dropped once their grace period ends.
            if (s->prev_keys_until_ms != 0 && now >= s->prev_keys_until_ms) {
                s->prev_keys.bytes.reset();
                s->prev_keys_until_ms = 0;
            }
            // The idle check comes before the rekey and breaks, so a session being closed for
            // idleness is never rekeyed.
            if (now - s->last_valid_ms > KTR_SRV_IDLE_TIMEOUT_MS) {
                (void)ktr_srv_bye(srv, s->conn, KTR_BYE_IDLE, "idle timeout");
                break;
            }
            if (s->next_rekey_ms != 0 && now >= s->next_rekey_ms) (void)ktr_srv_rekey_session(srv, s);
            break;
        case KTR_SRV_CLOSING:
            // CLOSING runs in two phases. At close_at_ms a graceful disconnect goes out, and a
            // second deadline is set CLOSING_LIMIT_MS later. At that deadline the link is reset.
            // AFTER_SEND enters with close_sent already true, so only the reset remains.
            if (now < s->close_at_ms) break;
            if (!s->close_sent) {
                if (srv->io.disconnect) srv->io.disconnect(srv->io.context, s->link, s->close_reason, false);
                s->close_sent = true;
                s->close_at_ms = now + KTR_SRV_CLOSING_LIMIT_MS;
            } else {
                reset_link(srv, s, s->close_reason);
            }
            break;
        default:
            break;
    }
}

// Free slots go to the queue in order; the rest learn their new places.
void admit_from_queue(ktr_srv_t* srv) {
    // Challenged, auth-held and playing sessions hold a player slot; queued ones do not.
    int admitted = 0;
    for (const ktr_srv_session_t& s : srv->sessions)
        admitted += s.state == KTR_SRV_CHALLENGED || s.state == KTR_SRV_AUTH_HELD || s.state == KTR_SRV_PLAYING;
    while (admitted < srv->config.max_players) {
        ktr_srv_session_t* first = nullptr;
        for (ktr_srv_session_t& s : srv->sessions)
            if (s.state == KTR_SRV_QUEUED && !s.held && (!first || s.queued_order < first->queued_order)) first = &s;
        if (!first) break;
        // A failed challenge sends BYE, which moves the session to CLOSING, so it cannot be picked
        // again. `admitted` stays the same and the next in line gets the slot.
        if (ktr_srv_challenge(srv, first) != 0) {
            (void)ktr_srv_bye(srv, first->conn, KTR_BYE_HANDSHAKE_FAILED, "server error");
            continue;
        }
        ktr_srv_log(srv, "[server] #%u admitted from the queue", first->conn);
        ++admitted;
    }
    for (ktr_srv_session_t& s : srv->sessions) {
        if (s.state != KTR_SRV_QUEUED) continue;
        // The position is 1 plus the number queued ahead, held sessions included. For example,
        // orders 4, 7 and 9 give positions 1, 2 and 3. QUEUED goes out only when a position
        // changes and encodes to exactly 2 bytes.
        uint16_t position = 1;
        for (const ktr_srv_session_t& o : srv->sessions)
            position += o.state == KTR_SRV_QUEUED && o.queued_order < s.queued_order;
        if (position == s.queue_position) continue;
        s.queue_position = position;
        const ktr_msg_queued_t msg{position};
        std::array<uint8_t, 2> body{};
        if (ktr_msg_queued_encode(body, &msg) == 2) (void)ktr_srv_send_prehs(srv, &s, KTR_MSG_QUEUED, body);
    }
}

// One 50 ms tick: each player's commands that the budget allows become due,
// every zone with players steps, and the snapshots go out.
void run_world_tick(ktr_srv_t* srv) {
    // Each in-play session earns one command of budget per tick, capped at KTR_SRV_COMMAND_BURST.
    // Pending commands then move from the ring to `due` while budget lasts. For example, with a
    // burst of 3, an idle player with 5 pending gets 3 due now and 1 on each tick after.
    // `due_count` is reset every tick, so nothing carries over.
    ++srv->tick;
    for (ktr_srv_session_t& s : srv->sessions) {
        if (s.state != KTR_SRV_PLAYING || !s.in_play) continue;
        ktr_srv_player_t& p = s.player;
        p.budget = std::min(p.budget + 1, KTR_SRV_COMMAND_BURST);
        p.due_count = 0;
        while (p.budget > 0 && p.pending_count > 0) {
            p.due[p.due_count++] = p.pending[p.pending_head];
            p.pending_head = static_cast<uint8_t>((p.pending_head + 1) % KTR_SRV_PENDING_COMMANDS);
            --p.pending_count;
            --p.budget;
        }
    }
    ktr_srv_world_tick(srv);
}

// The cast to unsigned char keeps tolower defined for bytes above 127. Comparison is per byte, so
// only single-byte letters fold.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

ktr_srv_session_t* playing(ktr_srv_t* srv, uint32_t conn) {
    ktr_srv_session_t* s = ktr_srv_session_mut(srv, conn);
    return s && s->state == KTR_SRV_PLAYING ? s : nullptr;
}

}  // namespace

// ---- shared helpers -------------------------------------------------------------

void ktr_srv_log(const ktr_srv_t* srv, const char* fmt, ...) {
    // Without a log callback nothing is formatted; longer lines are cut at 511 characters.
    if (!srv->config.log) return;
    char line[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    srv->config.log(srv->config.log_context, line);
}

// A linear scan over the slots. Connection 0 never matches, so 0 can mean "none" throughout.
ktr_srv_session_t* ktr_srv_session_mut(ktr_srv_t* srv, uint32_t conn) {
    if (!srv || conn == 0) return nullptr;
    for (ktr_srv_session_t& s : srv->sessions)
        if (s.state != KTR_SRV_FREE && s.conn == conn) return &s;
    return nullptr;
}

// Teardown order for a playing session: cancel any trade, leave the world, go offline in the
// roster, tell every other in-play player with PLAYER_LEAVE, then log. A session already CLOSING
// is not logged again, and a free one is ignored.
void ktr_srv_end_session(ktr_srv_t* srv, ktr_srv_session_t* s, ktr_srv_end_t how, uint8_t reason, const char* why) {
    if (s->state == KTR_SRV_FREE) return;
    if (s->state == KTR_SRV_PLAYING) {
        ktr_srv_trade_cancel(srv, s, 2);
        // The flag is false only for refused and shutdown reasons.
        ktr_srv_world_leave(srv, s, reason != KTR_BYE_REFUSED && reason != KTR_BYE_SHUTDOWN);
        ktr_srv_roster_online(srv, s, false);
        const ktr_event_player_leave_t leave{s->player.entity_id, reason};
        std::array<uint8_t, 8> body{};
        ktr_wire_writer_t w = ktr_wire_writer(body);
        const int n = ktr_event_player_leave_encode(&w, &leave);
        for (ktr_srv_session_t& o : srv->sessions)
            if (&o != s && o.state == KTR_SRV_PLAYING && o.in_play && n > 0)
                (void)ktr_srv_send_event(srv, &o, KTR_EVENT_PLAYER_LEAVE, std::span(body).first(static_cast<size_t>(n)));
        ktr_srv_log(srv, "[server] #%u '%s' left (%s) at (%d, %d) after %u commands", s->conn, s->name, why,
                    static_cast<int>(s->player.pos.x), static_cast<int>(s->player.pos.y), s->player.commands_applied);
    } else if (s->state != KTR_SRV_CLOSING) {
        ktr_srv_log(srv, "[server] #%u closed before playing (%s)", s->conn, why);
    }
    switch (how) {
        case KTR_SRV_END_LINK_GONE:
            free_session(s);
            break;
        case KTR_SRV_END_RESET:
            reset_link(srv, s, reason);
            break;
        case KTR_SRV_END_AFTER_SEND:
        // The slot is wiped but keeps conn and link, so session lookups still find it while it
        // closes. AFTER_SEND disconnects gracefully at once and resets after CLOSING_LIMIT_MS.
        // DELAYED waits KICK_DELAY_MS and then goes through both phases in run_deadlines.
        case KTR_SRV_END_DELAYED: {
            // Keep only what a closing link needs: the transport handle.
            const uint32_t conn = s->conn, link = s->link;
            free_session(s);
            s->state = KTR_SRV_CLOSING;
            s->conn = conn;
            s->link = link;
            s->close_reason = reason;
            s->state_ms = srv->now_ms;
            if (how == KTR_SRV_END_AFTER_SEND) {
                if (srv->io.disconnect) srv->io.disconnect(srv->io.context, link, reason, false);
                s->close_sent = true;
                s->close_at_ms = srv->now_ms + KTR_SRV_CLOSING_LIMIT_MS;
            } else {
                s->close_at_ms = srv->now_ms + KTR_SRV_KICK_DELAY_MS;
            }
            break;
        }
    }
}

// ---- lifecycle and transport events ----------------------------------------------------

ktr_srv_t::~ktr_srv_t() {
    // The sessions are freed first, so their key blocks are released before crypto shuts down.
    // crypto_ready keeps the shutdown paired with a successful init.
    for (ktr_srv_session_t& s : sessions) free_session(&s);
    if (crypto_ready) ktr_client_crypto_shutdown();
}

// On any failure *out is untouched and the half-built server is destroyed by its unique_ptr. When
// the world fails to load after crypto init, crypto_ready makes the destructor undo that init.
int ktr_srv_create(ktr_srv_ptr* out, const ktr_srv_config_t* config, const ktr_srv_io_t* io) {
    if (!out || !config || !io) return -1;
    if (config->max_players < 1 || config->max_players > KTR_SRV_MAX_PLAYERS || config->rekey_interval_ms < 0) return -1;
    auto srv = std::make_unique<ktr_srv_t>();
    srv->config = *config;
    srv->io = *io;
    if (ktr_client_crypto_init() != 0) return -1;
    srv->crypto_ready = true;
    ktr_rng_seed(&srv->rng, config->seed);
    if (config->assets_dir && ktr_srv_world_load(srv.get(), config->assets_dir) != 0) return -1;
    *out = std::move(srv);
    return 0;
}

// Takes the first free slot and numbers it from `next_conn`. Timers start now and every rate
// bucket starts full. On success `prev_in` starts as a copy of `in`. Returns 0 when all slots are
// busy.
uint32_t ktr_srv_on_connect(ktr_srv_t* srv, uint32_t link) {
    if (!srv) return 0;
    for (ktr_srv_session_t& s : srv->sessions) {
        if (s.state != KTR_SRV_FREE) continue;
        free_session(&s);
        s.state = KTR_SRV_CONNECTED;
        s.conn = srv->next_conn++;
        s.link = link;
        s.connected_ms = srv->now_ms;
        s.state_ms = srv->now_ms;
        s.last_valid_ms = srv->now_ms;
        s.in.last_seq0 = -1;
        ktr_replay_init(&s.in.replay1);
        s.prev_in = s.in;
        ktr_srv_bucket_fill(&s.packets, srv->now_ms, KTR_SRV_PACKETS_BURST);
        ktr_srv_bucket_fill(&s.inputs, srv->now_ms, KTR_SRV_INPUTS_BURST);
        ktr_srv_bucket_fill(&s.control, srv->now_ms, KTR_SRV_CONTROL_BURST);
        ktr_srv_bucket_fill(&s.violations, srv->now_ms, KTR_SRV_VIOLATION_BURST);
        return s.conn;
    }
    ktr_srv_log(srv, "[server] connection refused: all %d session slots in use", KTR_SRV_MAX_CONNECTIONS);
    return 0;
}

// Packets for an unknown or free connection are dropped.
void ktr_srv_on_receive(ktr_srv_t* srv, uint32_t conn, uint8_t channel, std::span<const uint8_t> packet) {
    ktr_srv_session_t* s = ktr_srv_session_mut(srv, conn);
    if (s) ktr_srv_receive(srv, s, channel, packet);
}

void ktr_srv_on_disconnect(ktr_srv_t* srv, uint32_t conn) {
    ktr_srv_session_t* s = ktr_srv_session_mut(srv, conn);
    if (s) ktr_srv_end_session(srv, s, KTR_SRV_END_LINK_GONE, KTR_BYE_CONNECTION_LOST, "link lost");
}

// The first call aligns the tick counter with the clock, so there is no catch-up from zero.
// `now_ms` never moves backward. Each call runs deadlines, the scheduled shutdown and the queue,
// then the world ticks.
void ktr_srv_tick(ktr_srv_t* srv, int64_t now_ms) {
    if (!srv) return;
    if (!srv->started) {
        srv->started = true;
        srv->tick = static_cast<uint32_t>(now_ms / KTR_SRV_TICK_MS);
    }
    srv->now_ms = std::max(srv->now_ms, now_ms);
    for (ktr_srv_session_t& s : srv->sessions)
        if (s.state != KTR_SRV_FREE) run_deadlines(srv, &s);
    // `shutdown_due` makes the shutdown fire once and is what ktr_srv_shutdown_due reports.
    if (srv->shutdown_at_ms != 0 && srv->now_ms >= srv->shutdown_at_ms && !srv->shutdown_due) {
        ktr_srv_shutdown(srv);
        srv->shutdown_due = true;
    }
    admit_from_queue(srv);
    const uint32_t target = static_cast<uint32_t>(srv->now_ms / KTR_SRV_TICK_MS);
    // The signed difference keeps working across wraparound. For example, at 50 ms a tick, tick
    // 100 and now 5260 give target 105. If KTR_SRV_MAX_CATCHUP_TICKS were 4, four ticks would run
    // and the counter would then jump to 105, skipping one.
    for (int n = 0; static_cast<int32_t>(target - srv->tick) > 0 && n < KTR_SRV_MAX_CATCHUP_TICKS; ++n)
        run_world_tick(srv);
    if (static_cast<int32_t>(target - srv->tick) > 0) srv->tick = target;  // too far behind: skip ahead
}

// ---- operator commands ------------------------------------------------------------------

const ktr_srv_session_t* ktr_srv_session(const ktr_srv_t* srv, uint32_t conn) {
    if (!srv || conn == 0) return nullptr;
    for (const ktr_srv_session_t& s : srv->sessions)
        if (s.state != KTR_SRV_FREE && s.conn == conn) return &s;
    return nullptr;
}

// "#" followed only by digits matches an entity id. A lone "#", "#12x" or an overflowing number
// falls back to a name match that ignores case. Only playing sessions match, and the result is a
// connection number, not the entity id.
uint32_t ktr_srv_find(const ktr_srv_t* srv, std::string_view who) {
    if (!srv || who.empty()) return 0;
    uint32_t id = 0;
    const bool by_id = who[0] == '#' &&
                       std::from_chars(who.data() + 1, who.data() + who.size(), id).ptr == who.data() + who.size() &&
                       who.size() > 1;
    for (const ktr_srv_session_t& s : srv->sessions) {
        if (s.state != KTR_SRV_PLAYING) continue;
        if (by_id ? s.player.entity_id == id : iequals(std::string_view(s.name, s.name_len), who)) return s.conn;
    }
    return 0;
}

int ktr_srv_player_count(const ktr_srv_t* srv) {
    int n = 0;
    if (srv)
        for (const ktr_srv_session_t& s : srv->sessions) n += s.state == KTR_SRV_PLAYING;
    return n;
}

// KICKED carries reason REFUSED and at most KTR_NOTICE_TEXT_MAX bytes of text. If it cannot be
// encoded or sent, -1 comes back and the session keeps playing.
int ktr_srv_kick(ktr_srv_t* srv, uint32_t conn, std::string_view text) {
    ktr_srv_session_t* s = playing(srv, conn);
    if (!s) return -1;
    std::array<uint8_t, KTR_NOTICE_TEXT_MAX + 3> body{};
    const int n = ktr_msg_kicked_encode(body, KTR_BYE_REFUSED, text.substr(0, KTR_NOTICE_TEXT_MAX));
    if (n < 0 || ktr_srv_send_authed(srv, s, KTR_MSG_KICKED, 0, std::span(body).first(static_cast<size_t>(n))) != 0)
        return -1;
    // The link stays up a moment so that the client reads KICKED before it
    // sees the disconnect.
    ktr_srv_end_session(srv, s, KTR_SRV_END_DELAYED, KTR_BYE_REFUSED, "kicked");
    return 0;
}

// A session already closing is refused. Playing sessions get an authenticated BYE, the others a
// pre-handshake one. The session ends even when the send failed, and the send's result is
// returned. The log keeps at most 63 characters of the text.
int ktr_srv_bye(ktr_srv_t* srv, uint32_t conn, uint8_t reason, std::string_view text) {
    ktr_srv_session_t* s = ktr_srv_session_mut(srv, conn);
    if (!s || s->state == KTR_SRV_CLOSING) return -1;
    std::array<uint8_t, KTR_BYE_TEXT_CLIENT_MAX + 3> body{};
    const int n = ktr_msg_bye_encode(body, reason, text.substr(0, KTR_BYE_TEXT_CLIENT_MAX));
    if (n < 0) return -1;
    const std::span<const uint8_t> payload = std::span(body).first(static_cast<size_t>(n));
    const int rc = s->state == KTR_SRV_PLAYING ? ktr_srv_send_authed(srv, s, KTR_MSG_BYE, 0, payload)
                                                : ktr_srv_send_prehs(srv, s, KTR_MSG_BYE, payload);
    char why[96];
    std::snprintf(why, sizeof why, "server bye %u: %.*s", reason, static_cast<int>(std::min<size_t>(text.size(), 63)),
                  text.data());
    ktr_srv_end_session(srv, s, KTR_SRV_END_AFTER_SEND, reason, why);
    return rc;
}

int ktr_srv_rekey(ktr_srv_t* srv, uint32_t conn) {
    ktr_srv_session_t* s = playing(srv, conn);
    return s ? ktr_srv_rekey_session(srv, s) : -1;
}

// Counts only the sessions whose rekey succeeded; -1 comes back only for a null server.
int ktr_srv_rekey_all(ktr_srv_t* srv) {
    if (!srv) return -1;
    int n = 0;
    for (ktr_srv_session_t& s : srv->sessions)
        if (s.state == KTR_SRV_PLAYING && ktr_srv_rekey_session(srv, &s) == 0) ++n;
    return n;
}

// The text is cut to KTR_NOTICE_TEXT_MAX. The result counts successful sends, and the log keeps
// the full text.
int ktr_srv_broadcast(ktr_srv_t* srv, std::string_view text) {
    if (!srv) return -1;
    std::array<uint8_t, KTR_NOTICE_TEXT_MAX + 2> body{};
    const int n = ktr_msg_broadcast_encode(body, text.substr(0, KTR_NOTICE_TEXT_MAX));
    if (n < 0) return -1;
    int reached = 0;
    for (ktr_srv_session_t& s : srv->sessions)
        if (s.state == KTR_SRV_PLAYING &&
            ktr_srv_send_authed(srv, &s, KTR_MSG_BROADCAST, 0, std::span(body).first(static_cast<size_t>(n))) == 0)
            ++reached;
    ktr_srv_log(srv, "[server] broadcast to %d players: %.*s", reached, static_cast<int>(text.size()), text.data());
    return reached;
}

// Schedules the shutdown for ktr_srv_tick, and a later notice reschedules it. Because 0 means
// "none scheduled", a result of 0 (seconds 0 at time 0) becomes 1. The result is the number of
// players reached.
int ktr_srv_notice(ktr_srv_t* srv, uint32_t seconds) {
    if (!srv) return -1;
    const ktr_msg_shutdown_notice_t msg{seconds};
    std::array<uint8_t, 4> body{};
    if (ktr_msg_shutdown_notice_encode(body, &msg) != 4) return -1;
    int reached = 0;
    for (ktr_srv_session_t& s : srv->sessions)
        if (s.state == KTR_SRV_PLAYING && ktr_srv_send_authed(srv, &s, KTR_MSG_SHUTDOWN_NOTICE, 0, body) == 0) ++reached;
    srv->shutdown_at_ms = srv->now_ms + int64_t{seconds} * 1000;
    if (srv->shutdown_at_ms == 0) srv->shutdown_at_ms = 1;
    ktr_srv_log(srv, "[server] shutting down in %u seconds", seconds);
    return reached;
}

// Sessions still waiting for HELLO are reset without a BYE; every other live session gets BYE
// SHUTDOWN and then closes. Free and closing slots are left alone.
void ktr_srv_shutdown(ktr_srv_t* srv) {
    if (!srv) return;
    for (ktr_srv_session_t& s : srv->sessions) {
        if (s.state == KTR_SRV_FREE || s.state == KTR_SRV_CLOSING) continue;
        if (s.state == KTR_SRV_CONNECTED) reset_link(srv, &s, KTR_BYE_SHUTDOWN);
        else (void)ktr_srv_bye(srv, s.conn, KTR_BYE_SHUTDOWN, "server shutting down");
    }
}

bool ktr_srv_shutdown_due(const ktr_srv_t* srv) { return srv && srv->shutdown_due; }

// ---- test hooks --------------------------------------------------------------------------

void ktr_srv_test_hold(ktr_srv_t* srv, ktr_srv_hold_t hold) {
    // The hold set here decides which handshake steps later sessions stop at.
    if (srv) srv->hold = hold;
}

// Clears the hold and resumes the stopped step: the challenge, queue admission or WELCOME. Any
// other state returns -1 with the hold already cleared.
int ktr_srv_test_release(ktr_srv_t* srv, uint32_t conn) {
    ktr_srv_session_t* s = ktr_srv_session_mut(srv, conn);
    if (!s || !s->held) return -1;
    s->held = false;
    switch (s->state) {
        case KTR_SRV_HELLO_HELD:
            return ktr_srv_challenge(srv, s);
        case KTR_SRV_QUEUED:
            admit_from_queue(srv);
            return 0;
        case KTR_SRV_AUTH_HELD:
            return ktr_srv_welcome(srv, s);
        default:
            return -1;
    }
}

// Channel 2 has its own outgoing counter and all other channels share the channel-0 counter. The
// counter advances only after the packet is built. A packet is authenticated when keys exist and
// the session is past the handshake.
int ktr_srv_test_send(ktr_srv_t* srv, uint32_t conn, uint8_t type, uint8_t channel, bool reliable,
                      std::span<const uint8_t> payload) {
    ktr_srv_session_t* s = ktr_srv_session_mut(srv, conn);
    if (!s || !srv->io.send || channel >= KTR_CHANNEL_COUNT) return -1;
    std::array<uint8_t, KTR_PACKET_MAX> packet{};
    uint32_t& counter = channel == 2 ? s->seq_out2 : s->seq_out0;
    const int n = s->keys.bytes && !is_pre_session(s->state)
                      ? ktr_packet_build_authed(packet, type, counter, payload, &s->keys)
                      : ktr_packet_build_prehs(packet, type, counter, payload);
    if (n < 0) return -1;
    ++counter;
    return srv->io.send(srv->io.context, s->link, channel, reliable,
                        std::span<const uint8_t>(packet.data(), static_cast<size_t>(n)));
}

// The header takes version, type and seq from `raw`, and the length from the payload size. The tag
// is zero, or an HMAC over header and payload; INVALID flips one bit of that HMAC. A non-zero tag
// needs session keys, or the call returns -1.
int ktr_srv_test_send_raw(ktr_srv_t* srv, uint32_t conn, const ktr_srv_raw_t* raw) {
    ktr_srv_session_t* s = ktr_srv_session_mut(srv, conn);
    if (!s || !raw || !srv->io.send || raw->payload.size() > KTR_INBOX_PAYLOAD_MAX) return -1;
    std::array<uint8_t, KTR_PACKET_MAX> packet{};
    ktr_wire_writer_t w = ktr_wire_writer(packet);
    const ktr_packet_header_t h{raw->version, raw->type, static_cast<uint16_t>(raw->payload.size()), raw->seq};
    (void)ktr_packet_header_encode(&w, &h);
    ktr_wire_put_bytes(&w, raw->payload);
    const std::span<uint8_t> tag = ktr_wire_reserve(&w, KTR_TAG_BYTES);
    if (w.failed) return -1;
    std::fill(tag.begin(), tag.end(), 0);
    if (raw->tag != KTR_SRV_TAG_ZERO) {
        if (!s->keys.bytes) return -1;
        ktr_guarded_access access(s->keys.bytes.get(), KTR_GUARDED_READONLY);
        if (!access.ok() || ktr_session_hmac_compute({s->keys.bytes.get(), KTR_HMAC_KEY_BYTES},
                                                     std::span(packet).first(w.pos - KTR_TAG_BYTES),
                                                     tag.first<KTR_TAG_BYTES>()) != 0)
            return -1;
        if (raw->tag == KTR_SRV_TAG_INVALID) tag[0] ^= 1;
    }
    return srv->io.send(srv->io.context, s->link, raw->channel, raw->reliable, std::span(packet).first(w.pos));
}

// The bytes go out exactly as given, on any channel, with no check.
int ktr_srv_test_send_bytes(ktr_srv_t* srv, uint32_t conn, uint8_t channel, bool reliable,
                            std::span<const uint8_t> bytes) {
    ktr_srv_session_t* s = ktr_srv_session_mut(srv, conn);
    if (!s || !srv->io.send) return -1;
    return srv->io.send(srv->io.context, s->link, channel, reliable, bytes);
}

// Only a session still waiting for HELLO can be placed. The keys, identity, the name "placed" and
// sequence numbers are set as after a completed handshake, then WELCOME runs as usual.
int ktr_srv_test_place_playing(ktr_srv_t* srv, uint32_t conn, std::span<const uint8_t, 32> keys,
                               std::span<const uint8_t, 32> identity_pk) {
    ktr_srv_session_t* s = ktr_srv_session_mut(srv, conn);
    if (!s || s->state != KTR_SRV_CONNECTED || ktr_session_keys_set(&s->keys, keys) != 0) return -1;
    std::memcpy(s->identity_pk.data(), identity_pk.data(), 32);
    std::snprintf(s->hello_name, sizeof s->hello_name, "placed");
    s->in.last_seq0 = 1;  // as after HELLO 0 and AUTH 1
    s->seq_out0 = 1;      // as after CHALLENGE 0
    return ktr_srv_welcome(srv, s);
}
