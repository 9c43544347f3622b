// What the server core's files share among themselves; not for the
// transport or the tests, which use srv_core.h (the item audit's own test
// drives it by hand from here).
#pragma once

#include <cstdarg>
#include <span>
#include <string_view>

#include "server/srv_core.h"

// One line to the configured log.
[[gnu::format(printf, 2, 3)]] void ktr_srv_log(const ktr_srv_t* srv, const char* fmt, ...);

ktr_srv_session_t* ktr_srv_session_mut(ktr_srv_t* srv, uint32_t conn);

// Pre-session framing (zero trailer) on channel 0 with the channel-0 counter. 0 or -1.
int ktr_srv_send_prehs(ktr_srv_t* srv, ktr_srv_session_t* s, uint8_t type, std::span<const uint8_t> payload);
// Tagged under the session keys: channel 0 reliable with its counter, or
// channel 2 unreliable with its own. Never channel 1. 0 or -1.
int ktr_srv_send_authed(ktr_srv_t* srv, ktr_srv_session_t* s, uint8_t type, uint8_t channel,
                        std::span<const uint8_t> payload);
// One EVENT (record header: aux0 tick, kind, aux1 serial, aux2 body length)
// on channel 0. `body` is the encoded event body. 0 or -1.
int ktr_srv_send_event(ktr_srv_t* srv, ktr_srv_session_t* s, uint8_t kind, std::span<const uint8_t> body);

// The packet checks and the dispatch of one received packet.
void ktr_srv_receive(ktr_srv_t* srv, ktr_srv_session_t* s, uint8_t channel, std::span<const uint8_t> packet);
// CHALLENGE to a HELLO'd session (state CHALLENGED). 0 or -1 (the session is refused).
int ktr_srv_challenge(ktr_srv_t* srv, ktr_srv_session_t* s);
// WELCOME, INV_SYNC and PLAYER_JOIN to the others (state PLAYING). 0 or -1.
int ktr_srv_welcome(ktr_srv_t* srv, ktr_srv_session_t* s);
// REKEY under the old keys, then the new keys and counters. 0 or -1.
int ktr_srv_rekey_session(ktr_srv_t* srv, ktr_srv_session_t* s);

// Ends a session: the player leaves (PLAYER_LEAVE to the others, a log
// line), and the session either frees at once (the link is gone or is reset
// now) or waits in CLOSING for its link to end.
enum ktr_srv_end_t : uint8_t {
    KTR_SRV_END_LINK_GONE = 0,   // the transport reported the disconnect
    KTR_SRV_END_RESET = 1,       // end the link now, without a word
    KTR_SRV_END_AFTER_SEND = 2,  // end the link once what was sent is delivered
    KTR_SRV_END_DELAYED = 3,     // end the link after KTR_SRV_KICK_DELAY_MS
};
void ktr_srv_end_session(ktr_srv_t* srv, ktr_srv_session_t* s, ktr_srv_end_t how, uint8_t reason, const char* why);

// Rate limits per connection: tokens per second (in thousandths) and burst.
inline constexpr int64_t KTR_SRV_PACKETS_RATE = 120000, KTR_SRV_PACKETS_BURST = 240;   // every packet
inline constexpr int64_t KTR_SRV_INPUTS_RATE = 60000, KTR_SRV_INPUTS_BURST = 30;       // INPUT_FRAME
inline constexpr int64_t KTR_SRV_CONTROL_RATE = 30000, KTR_SRV_CONTROL_BURST = 60;     // other channel-0 messages
// Malformed bodies from an authenticated client: ten, then one per 5 s.
inline constexpr int64_t KTR_SRV_VIOLATION_RATE = 200, KTR_SRV_VIOLATION_BURST = 10;

// Rate limit: takes one token when there is one. Buckets start full.
bool ktr_srv_bucket_take(ktr_srv_bucket_t* bucket, int64_t now_ms, int64_t per_second, int64_t burst);
void ktr_srv_bucket_fill(ktr_srv_bucket_t* bucket, int64_t now_ms, int64_t burst);

// ---- the world (srv_world.cpp: the books; srv_tick.cpp: the tick;
// srv_snapshot.cpp: what each client sees; srv_requests.cpp: what players ask) --

// Builds the ten zones' worlds from the compiled asset tree. 0 or -1.
int ktr_srv_world_load(ktr_srv_t* srv, const char* assets_dir);
// The session's player enters the game: where it stood when the same
// identity left less than a minute ago, or a fresh run in the prison at a
// player spawn. Its zone and position are WELCOME's. 0 or -1 (full).
int ktr_srv_world_join(ktr_srv_t* srv, ktr_srv_session_t* s);
// What a client needs on entering its zone: the doors standing open, and
// the bales when they have burned (BURN_BEGIN without its scene).
void ktr_srv_world_tell_zone(ktr_srv_t* srv, ktr_srv_session_t* s);
// The player leaves whatever world holds it (a session that ends); with
// `keep`, the same identity coming back within a minute resumes it.
void ktr_srv_world_leave(ktr_srv_t* srv, ktr_srv_session_t* s, bool keep);
// The infection stage a resumed player's WELCOME carries (0 none, 1
// exposed, 2 incubating).
int ktr_srv_world_resume_stage(ktr_srv_t* srv, const ktr_srv_session_t* s);
// One tick of every zone with players: their due commands, the step, what
// happened told to whom it concerns, the players who crossed to another
// zone, respawns, talks that timed out; then the snapshots.
void ktr_srv_world_tick(ktr_srv_t* srv);
// The server's one clock: every zone shows the same time of day.
ktr_world_time_t ktr_srv_world_clock(const ktr_srv_t* srv);
// The player's record in its zone's world, or null (dead, at sea, finished).
ktr_world_player_t* ktr_srv_world_player(ktr_srv_t* srv, const ktr_srv_session_t* s);
// A message of the game from a player in play (INTERACT, INV_*, NPC trade,
// chat, emotes, the rescue report, statistics and players requests).
void ktr_srv_world_message(ktr_srv_t* srv, ktr_srv_session_t* s, uint8_t type, std::span<const uint8_t> payload);
// The run's figures so far: the world's while the player is in it, those
// kept when it left it; the play time from the run's start.
ktr_run_stats_t ktr_srv_run_figures(ktr_srv_t* srv, const ktr_srv_session_t* s);
// ---- the item audit (srv_audit.cpp) -------------------------------------------

// Counts the zone's items before a world operation.
void ktr_srv_audit_before(ktr_srv_t* srv, uint8_t zone);
// After it, while its events still stand: the count must have moved exactly
// as they say; a mismatch is counted and logged.
void ktr_srv_audit_after(ktr_srv_t* srv, uint8_t zone);
// A trade between two packs: together they hold what they held before.
void ktr_srv_audit_exchange(ktr_srv_t* srv, const ktr_inv_t& a_before, const ktr_inv_t& b_before, const ktr_inv_t& a,
                            const ktr_inv_t& b, bool done);

// ---- beside the world (srv_play.cpp) ------------------------------------------

// Chat, emotes, the statistics and players requests, the rescue report.
void ktr_srv_world_play_message(ktr_srv_t* srv, ktr_srv_session_t* s, uint8_t type, std::span<const uint8_t> payload);
// Ends the player's trade, if any, telling both sides why (TRADE_CANCEL).
void ktr_srv_trade_cancel(ktr_srv_t* srv, ktr_srv_session_t* s, uint8_t reason);
// Trades whose players moved apart, left the zone, died or waited too long end.
void ktr_srv_trade_watch(ktr_srv_t* srv);
// The player of a session comes online or goes offline (the players list).
void ktr_srv_roster_online(ktr_srv_t* srv, const ktr_srv_session_t* s, bool online);

// INV_SYNC of the player's pack and firearm to its client. 0 or -1.
int ktr_srv_send_inv_sync(ktr_srv_t* srv, ktr_srv_session_t* s);
// An EVENT from a body encoder: `encode` writes the body into the writer.
template <typename Event, typename Encode>
int ktr_srv_send_event_of(ktr_srv_t* srv, ktr_srv_session_t* s, uint8_t kind, const Event& ev, Encode encode) {
    std::array<uint8_t, 128> body{};
    ktr_wire_writer_t w = ktr_wire_writer(body);
    const int n = encode(&w, &ev);
    if (n < 0 || w.failed) return -1;
    return ktr_srv_send_event(srv, s, kind, std::span<const uint8_t>(body).first(w.pos));
}
