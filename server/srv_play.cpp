// What players say and ask beside the world: chat across the server, emotes
// to the zone, their run's figures, who plays here, and the rescue report
// that ends a run with its place on the leaderboard.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "net/msg_inventory.h"
#include "server/srv_internal.h"
#include "sim/run_stats.h"

namespace {

// Encodes one authenticated message body into a buffer of KTR_AUTHED_PAYLOAD_MAX bytes and sends
// it reliably on channel 0. When the encoder returns a negative length nothing is sent, and a
// failed send is ignored, so every caller's reply is best effort.
template <typename Encode>
void send_body(ktr_srv_t* srv, ktr_srv_session_t* s, uint8_t type, Encode encode) {
    std::array<uint8_t, KTR_AUTHED_PAYLOAD_MAX> body{};
    const int n = encode(std::span<uint8_t>(body));
    if (n >= 0) (void)ktr_srv_send_authed(srv, s, type, 0, std::span<const uint8_t>(body).first(static_cast<size_t>(n)));
}

// Callers pass sender 0 for lines the server itself says, such as the rate-limit and
// unknown-player notices.
void chat_to(ktr_srv_t* srv, ktr_srv_session_t* s, uint8_t channel, uint32_t sender, std::string_view text) {
    send_body(srv, s, KTR_MSG_CHAT_RECV,
              [&](std::span<uint8_t> out) { return ktr_msg_chat_recv_encode(out, channel, sender, text); });
}

// ASCII case-insensitive equality. The unsigned char cast keeps std::tolower defined for bytes
// above 127; strings of different lengths never match.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// A whisper's recipient: a name (any case), "player#<id>" or "#<id>".
ktr_srv_session_t* recipient(ktr_srv_t* srv, std::string_view who) {
    // id stays 0 unless `who` starts with "player#" or "#"; 0 never matches an entity, so a plain
    // name is matched by name alone.
    uint32_t id = 0;
    std::string_view digits;
    if (who.substr(0, 7) == "player#") digits = who.substr(7);
    if (who.substr(0, 1) == "#") digits = who.substr(1);
    // A digit is appended only while id is below 100000000, so id keeps to nine digits and cannot
    // overflow uint32_t. A non-digit, or a tenth digit, sets id back to 0.
    for (char c : digits) id = c >= '0' && c <= '9' && id < 100000000u ? id * 10 + static_cast<uint32_t>(c - '0') : 0;
    for (ktr_srv_session_t& o : srv->sessions) {
        if (o.state != KTR_SRV_PLAYING) continue;
        // Only PLAYING sessions are candidates, and the first in session order wins. The name is
        // compared with the whole of `who`, prefix included, so a player literally named "#12" is
        // also found.
        if ((id != 0 && o.player.entity_id == id) || iequals(std::string_view(o.name, o.name_len), who)) return &o;
    }
    return nullptr;
}

// An undecodable CHAT_SEND is dropped silently. The chat bucket is charged before any channel is
// handled, so a refused whisper or unknown command still uses a token.
void chat(ktr_srv_t* srv, ktr_srv_session_t* s, std::span<const uint8_t> payload) {
    ktr_msg_chat_send_t m{};
    std::array<char, KTR_CHAT_TEXT_MAX + 1> text{};
    if (ktr_msg_chat_send_decode(payload, &m, text) != 0) return;
    if (!ktr_srv_bucket_take(&s->chat, srv->now_ms, KTR_SRV_CHAT_RATE, KTR_SRV_CHAT_BURST)) {
        chat_to(srv, s, KTR_CHAT_NORMAL, 0, "You are sending too fast.");
        return;
    }
    // Sanitizing works in place on the decoded text_len characters; every channel below sees only
    // the sanitized line.
    ktr_chat_sanitize_text(std::span<char>(text.data(), m.text_len));
    const std::string_view line(text.data(), m.text_len);
    const uint32_t me = s->player.entity_id;
    switch (m.channel) {
        case KTR_CHAT_NORMAL:
            // Slash commands are not handled on the normal channel. Only the sender gets the
            // notice and nothing is broadcast.
            if (!line.empty() && line[0] == '/') return chat_to(srv, s, KTR_CHAT_NORMAL, 0, "Unknown command.");
            // Normal chat goes across the whole server: every PLAYING session that is in play, the
            // sender included, whatever its zone.
            for (ktr_srv_session_t& o : srv->sessions)
                if (o.state == KTR_SRV_PLAYING && o.in_play) chat_to(srv, &o, KTR_CHAT_NORMAL, me, line);
            return;
        case KTR_CHAT_ACTION: {
            char action[KTR_CHAT_TEXT_MAX + 1];
            // The action line is the sender's name, a space, then the text. snprintf returns the
            // length it would have written, so the clamp keeps the view inside the buffer when the
            // name pushes the line past KTR_CHAT_TEXT_MAX.
            const int n = std::snprintf(action, sizeof action, "%s %.*s", s->name, static_cast<int>(line.size()), line.data());
            const std::string_view said(action, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(KTR_CHAT_TEXT_MAX))));
            for (ktr_srv_session_t& o : srv->sessions)
                if (o.state == KTR_SRV_PLAYING && o.in_play) chat_to(srv, &o, KTR_CHAT_ACTION, me, said);
            return;
        }
        case KTR_CHAT_WHISPER: {
            // The first word names the recipient and the rest is the message. "bob hi there" gives
            // who "bob" and what "hi there"; with no space the whole line is the name and the
            // message is empty.
            const size_t space = line.find(' ');
            const std::string_view who = line.substr(0, space);
            const std::string_view what = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
            ktr_srv_session_t* to = recipient(srv, who);
            if (!to) {
                char sorry[96];
                const int n = std::snprintf(sorry, sizeof sorry, "No such player: %.*s", static_cast<int>(who.size()), who.data());
                return chat_to(srv, s, KTR_CHAT_NORMAL, 0, std::string_view(sorry, static_cast<size_t>(std::max(n, 0))));
            }
            // The recipient and the sender both get a copy, but a whisper to oneself is delivered
            // only once.
            chat_to(srv, to, KTR_CHAT_WHISPER, me, what);
            if (to != s) chat_to(srv, s, KTR_CHAT_WHISPER, me, what);
            return;
        }
        default: return;
    }
}

// Emotes reach only in-play sessions in the sender's zone, the sender included. A body that fails
// to decode is dropped.
void emote(ktr_srv_t* srv, ktr_srv_session_t* s, std::span<const uint8_t> payload) {
    ktr_msg_emote_c2s_t m{};
    if (ktr_msg_emote_c2s_decode(payload, &m) != 0) return;
    const ktr_msg_emote_s2c_t out{s->player.entity_id, m.emote};
    for (ktr_srv_session_t& o : srv->sessions)
        if (o.state == KTR_SRV_PLAYING && o.in_play && o.player.zone == s->player.zone)
            send_body(srv, &o, KTR_MSG_EMOTE, [&](std::span<uint8_t> b) { return ktr_msg_emote_s2c_encode(b, &out); });
}

// The score is derived from the same figures it is sent with, so the two always agree.
void stats(ktr_srv_t* srv, ktr_srv_session_t* s) {
    ktr_msg_stats_response_t m{};
    m.stats = ktr_srv_run_figures(srv, s);
    m.score = static_cast<int32_t>(ktr_run_stats_score(&m.stats));
    send_body(srv, s, KTR_MSG_STATS_RESPONSE, [&](std::span<uint8_t> b) { return ktr_msg_stats_response_encode(b, &m); });
}

// Online players first, the rest by how recently they were here, as many as
// fit one message.
void players(ktr_srv_t* srv, ktr_srv_session_t* s) {
    // The list is built from pointers into the roster, so sorting leaves the roster itself in
    // place.
    ktr_msg_players_list_t m{};
    std::array<const ktr_srv_roster_entry_t*, KTR_SRV_ROSTER_MAX> order{};
    const size_t n = static_cast<size_t>(srv->roster_count);
    for (size_t i = 0; i < n; ++i) order[i] = &srv->roster[i];
    // Online entries come first, then the most recent since_ms first. since_ms is set when an
    // entry comes online or goes offline, so online players are ordered by when they arrived and
    // offline ones by how recently they left. The stable sort keeps roster order among ties.
    std::stable_sort(order.begin(), order.begin() + static_cast<long>(n), [](const auto* a, const auto* b) {
        if (a->online != b->online) return a->online;
        return a->since_ms > b->since_ms;
    });
    // This reckons the encoded size as the entries are added: 2 bytes ahead of them, then for each
    // entry 1 length byte, the name, 1 byte for online and 4 for seconds. A 24-character name
    // costs 30 bytes. The list stops at the first entry that would go past KTR_AUTHED_PAYLOAD_MAX.
    size_t bytes = 2;
    for (size_t i = 0; i < n && m.count < KTR_PLAYERS_LIST_MAX; ++i) {
        const ktr_srv_roster_entry_t& r = *order[i];
        const size_t len = std::min(std::strlen(r.name), size_t{24});
        if (bytes + 1 + len + 1 + 4 > KTR_AUTHED_PAYLOAD_MAX) break;
        bytes += 1 + len + 1 + 4;
        ktr_player_entry_t& e = m.entries[m.count++];
        e.name_len = static_cast<uint8_t>(len);
        std::memcpy(e.name, r.name, len);
        e.online = r.online ? 1 : 0;
        // The seconds since the entry last changed state: how long an online player has been here,
        // or how long an offline one has been gone. A negative span counts as 0.
        e.seconds = static_cast<uint32_t>(std::max<int64_t>(0, srv->now_ms - r.since_ms) / 1000);
    }
    send_body(srv, s, KTR_MSG_PLAYERS_LIST, [&](std::span<uint8_t> b) { return ktr_msg_players_list_encode(b, &m); });
}

// The name is cut to KTR_LEADERBOARD_NAME_MAX bytes, and the row's opaque_i carries the run's play
// seconds.
ktr_leaderboard_row_t row_of(const ktr_srv_leader_t& l, bool self) {
    ktr_leaderboard_row_t row{};
    row.identity_pk = l.identity_pk;
    row.name_len = static_cast<uint8_t>(std::min(std::strlen(l.name), size_t{KTR_LEADERBOARD_NAME_MAX}));
    std::memcpy(row.name, l.name, row.name_len);
    row.score = l.score;
    row.opaque_i = l.play_seconds;
    row.is_self = self ? 1 : 0;
    return row;
}

// The rescue report: the run's end, always answered (the results screen
// waits for it). Only a run that was at sea long enough to have boarded
// the ship is entered in the leaderboard.
void rescue(ktr_srv_t* srv, ktr_srv_session_t* s) {
    ktr_srv_player_t& p = s->player;
    // A run counts only while it is at sea and has been there for at least KTR_SRV_RESCUE_MIN_MS.
    // A second report after FINISHED is therefore never entered again.
    const bool believable = p.phase == KTR_SRV_AT_SEA && srv->now_ms - p.phase_ms >= KTR_SRV_RESCUE_MIN_MS;
    ktr_msg_run_complete_t m{};
    // Runs that have left the world report the figures kept when they left, and runs still at sea
    // have their play time recomputed up to now. Any other phase reports the live figures.
    if (p.phase == KTR_SRV_AT_SEA || p.phase == KTR_SRV_FINISHED) {
        m.stats = p.final_stats;
        if (p.phase == KTR_SRV_AT_SEA)
            m.stats.total_play_time_sec = static_cast<uint32_t>(std::max<int64_t>(0, srv->now_ms - p.run_started_ms) / 1000);
    } else {
        m.stats = ktr_srv_run_figures(srv, s);
    }
    m.score = static_cast<int32_t>(ktr_run_stats_score(&m.stats));
    ktr_srv_leader_t mine{};
    mine.identity_pk = s->identity_pk;
    std::memcpy(mine.name, s->name, s->name_len);
    mine.score = m.score;
    mine.play_seconds = static_cast<int32_t>(m.stats.total_play_time_sec);
    int mine_at = -1;
    // Only a believable run advances leader_order and may enter the board.
    if (believable) {
        mine.order = ++srv->leader_order;
        // Ranked by score, the earlier run first among equals; the lowest
        // falls off a full board.
        int at = srv->leader_count;
        while (at > 0 && srv->leaders[static_cast<size_t>(at - 1)].score < mine.score) --at;
        // When `at` equals KTR_SRV_LEADERBOARD_MAX the run ranks below a full board. It is not
        // entered, but it still finishes.
        if (at < KTR_SRV_LEADERBOARD_MAX) {
            // The shift runs down from min(count, MAX - 1), so a full board loses its last row.
            // With MAX 10 and 10 rows, inserting at 4 moves rows 4 to 8 down one and overwrites
            // row 9.
            const int last = std::min(srv->leader_count, KTR_SRV_LEADERBOARD_MAX - 1);
            for (int i = last; i > at; --i) srv->leaders[static_cast<size_t>(i)] = srv->leaders[static_cast<size_t>(i - 1)];
            srv->leaders[static_cast<size_t>(at)] = mine;
            srv->leader_count = std::min(srv->leader_count + 1, KTR_SRV_LEADERBOARD_MAX);
            mine_at = at;
        }
        // Setting FINISHED here makes the kept figures final and makes any later report fail the
        // believable test.
        p.final_stats = m.stats;
        p.phase = KTR_SRV_FINISHED;
        p.phase_ms = srv->now_ms;
        ktr_srv_log(srv, "[server] #%u '%s' was rescued with %d points", s->conn, s->name, m.score);
    } else {
        ktr_srv_log(srv, "[server] #%u '%s' reported a rescue it cannot have had", s->conn, s->name);
    }
    // Only the top KTR_LEADERBOARD_ROWS_MAX rows are sent. self_listed is set only when the
    // reporter's entry is among them.
    const int rows = std::min(srv->leader_count, int{KTR_LEADERBOARD_ROWS_MAX});
    m.row_count = static_cast<uint8_t>(rows);
    for (int i = 0; i < rows; ++i) m.rows[static_cast<size_t>(i)] = row_of(srv->leaders[static_cast<size_t>(i)], i == mine_at);
    m.self_listed = mine_at >= 0 && mine_at < rows ? 1 : 0;
    // player_row always carries the reporter's own figures, even when the run was not entered.
    m.player_row = row_of(mine, true);
    send_body(srv, s, KTR_MSG_RUN_COMPLETE, [&](std::span<uint8_t> b) { return ktr_msg_run_complete_encode(b, &m); });
}

// ---- trade between players ----------------------------------------------------------

ktr_srv_session_t* partner_of(ktr_srv_t* srv, const ktr_srv_session_t* s) {
    // A trade exists only when both sides name each other's conn, so a one-sided link returns
    // null. trade_with 0 means no trade.
    if (s->player.trade_with == 0) return nullptr;
    for (ktr_srv_session_t& o : srv->sessions)
        if (o.state == KTR_SRV_PLAYING && o.conn == s->player.trade_with && o.player.trade_with == s->conn) return &o;
    return nullptr;
}

// Clears one side only; callers clear both sides when a trade ends for both.
void end_trade(ktr_srv_session_t* s) {
    s->player.trade_with = 0;
    s->player.offer_count = 0;
    s->player.trade_confirmed = false;
}

// What one side offers, as the other sees it.
void send_offer(ktr_srv_t* srv, ktr_srv_session_t* to, const ktr_srv_session_t* whose) {
    ktr_msg_trade_offer_update_t m{};
    m.entity_id = whose->player.entity_id;
    m.count = whose->player.offer_count;
    for (uint8_t i = 0; i < m.count; ++i) {
        const ktr_inv_give_t& g = whose->player.offer[i];
        // A count of 0 in an offer stands for the whole stack. It is shown with the stack's
        // current size, or as 0 when the player has no world record.
        uint16_t units = g.count;
        if (units == 0)
            if (const ktr_world_player_t* p = ktr_srv_world_player(srv, whose))
                units = p->body.inventory.counts[static_cast<size_t>(g.row * KTR_INV_COLUMNS + g.column)];
        m.items[i] = {g.definition, units, g.column, g.row};
    }
    send_body(srv, to, KTR_MSG_TRADE_OFFER_UPDATE,
              [&](std::span<uint8_t> b) { return ktr_msg_trade_offer_update_encode(b, &m); });
}

void send_trade_result(ktr_srv_t* srv, ktr_srv_session_t* s, uint8_t result) {
    const ktr_msg_trade_result_t m{result};
    send_body(srv, s, KTR_MSG_TRADE_RESULT, [&](std::span<uint8_t> b) { return ktr_msg_trade_result_encode(b, &m); });
}

// INTERACT_DENY with KTR_DENY_OTHER is the one refusal the trade requests send.
void deny(ktr_srv_t* srv, ktr_srv_session_t* s) {
    const ktr_event_interact_deny_t d{KTR_DENY_OTHER};
    (void)ktr_srv_send_event_of(srv, s, KTR_EVENT_INTERACT_DENY, d, ktr_event_interact_deny_encode);
}

// A player can trade only while in the world with a live world record; this rules out players at
// sea, finished or dead.
bool can_trade(ktr_srv_t* srv, const ktr_srv_session_t* s) {
    return s->player.phase == KTR_SRV_IN_WORLD && ktr_srv_world_player(srv, s) != nullptr;
}

void trade_open(ktr_srv_t* srv, ktr_srv_session_t* s, std::span<const uint8_t> payload) {
    ktr_msg_trade_open_t m{};
    if (ktr_msg_trade_open_decode(payload, &m) != 0) return;
    ktr_srv_session_t* other = nullptr;
    for (ktr_srv_session_t& o : srv->sessions)
        if (o.state == KTR_SRV_PLAYING && &o != s && o.player.entity_id == m.entity_id) other = &o;
    // The reach gets some slack beyond KTR_PLAYER_TRADE_REACH and is compared squared, so no
    // square root is needed.
    const float reach = KTR_PLAYER_TRADE_REACH + KTR_SRV_REACH_SLACK;
    if (!other || !can_trade(srv, s) || !can_trade(srv, other) || s->player.trade_with != 0 ||
        other->player.trade_with != 0 || other->player.zone != s->player.zone ||
        ktr_vec2_dist2(s->player.pos, other->player.pos) > reach * reach)
        return deny(srv, s);
    // Both sides start clean with no offer and no confirmation. The timeout counts from here, and
    // later offers do not restart it.
    for (ktr_srv_session_t* side : {s, other}) {
        end_trade(side);
        side->player.trade_started_ms = srv->now_ms;
    }
    s->player.trade_with = other->conn;
    other->player.trade_with = s->conn;
    // Each side is told whom it trades with and then sees the partner's offer, which is empty at
    // this point.
    for (auto [to, partner] : {std::pair{s, other}, std::pair{other, s}}) {
        const ktr_msg_trade_open_t open{partner->player.entity_id};
        send_body(srv, to, KTR_MSG_TRADE_OPEN, [&](std::span<uint8_t> b) { return ktr_msg_trade_open_encode(b, &open); });
        send_offer(srv, to, partner);
    }
}

// A new offer: it must name stacks the player has; both confirmations are
// withdrawn and both sides see it.
void trade_offer(ktr_srv_t* srv, ktr_srv_session_t* s, std::span<const uint8_t> payload) {
    ktr_msg_trade_offer_t m{};
    ktr_srv_session_t* other = partner_of(srv, s);
    const ktr_world_player_t* p = ktr_srv_world_player(srv, s);
    // A bad body, a missing partner or a missing world record is each answered with a deny.
    if (ktr_msg_trade_offer_decode(payload, &m) != 0 || !other || !p) return deny(srv, s);
    std::array<ktr_inv_give_t, KTR_TRADE_ITEMS_MAX> offer{};
    for (uint8_t i = 0; i < m.count; ++i) {
        const size_t cell = m.entries[i].cell;
        const uint16_t have = p->body.inventory.counts[cell];
        // A count of 0 passes as long as the cell holds something, and it means the whole stack.
        // Asking for more than the stack holds denies the whole offer, and the previous offer
        // stands.
        if (have == 0 || m.entries[i].count > have) return deny(srv, s);
        // Column and row reverse the cell index row * KTR_INV_COLUMNS + column that send_offer
        // uses to read the stack back.
        offer[i] = {static_cast<uint8_t>(cell % KTR_INV_COLUMNS), static_cast<uint8_t>(cell / KTR_INV_COLUMNS),
                    p->body.inventory.definitions[cell], m.entries[i].count};
    }
    // A new offer replaces the old one whole. Withdrawing both confirmations makes both players
    // agree again to what is now on the table.
    s->player.offer = offer;
    s->player.offer_count = m.count;
    s->player.trade_confirmed = false;
    other->player.trade_confirmed = false;
    send_offer(srv, s, s);
    send_offer(srv, other, s);
}

void trade_confirm(ktr_srv_t* srv, ktr_srv_session_t* s, std::span<const uint8_t> payload) {
    ktr_msg_trade_confirm_t m{};
    ktr_srv_session_t* other = partner_of(srv, s);
    if (ktr_msg_trade_confirm_decode(payload, &m) != 0 || !other) return;
    // A confirmed of 0 takes back a yes. The exchange runs only on the call that finds both sides
    // confirmed.
    s->player.trade_confirmed = m.confirmed != 0;
    if (!s->player.trade_confirmed || !other->player.trade_confirmed) return;
    // Both have said yes: the exchange happens whole, or not at all.
    ktr_world_player_t* a = ktr_srv_world_player(srv, s);
    ktr_world_player_t* b = ktr_srv_world_player(srv, other);
    // The result codes sent to both sides: 0 done, 1 an offered item is gone, 2 no room, 3 a side
    // has no world record, 5 any other outcome.
    uint8_t result = 3;  // the partner is gone
    if (a && b) {
        // Copies of both packs from before the trade let the audit check that the two together
        // still hold the same items.
        const ktr_inv_t a_before = a->body.inventory, b_before = b->body.inventory;
        switch (ktr_inv_trade(&a->body.inventory, std::span(s->player.offer).first(s->player.offer_count),
                              &b->body.inventory, std::span(other->player.offer).first(other->player.offer_count))) {
            case KTR_INV_TRADE_DONE: result = 0; break;
            case KTR_INV_TRADE_ITEM_GONE: result = 1; break;
            case KTR_INV_TRADE_FULL: result = 2; break;
            default: result = 5; break;
        }
        ktr_srv_audit_exchange(srv, a_before, b_before, a->body.inventory, b->body.inventory, result == 0);
    }
    // Whatever the result, the trade ends on both sides and each gets a fresh INV_SYNC, so clients
    // never keep a guessed inventory.
    for (ktr_srv_session_t* side : {s, other}) {
        send_trade_result(srv, side, result);
        end_trade(side);
        (void)ktr_srv_send_inv_sync(srv, side);
    }
    ktr_srv_log(srv, "[server] #%u '%s' and #%u '%s' traded: result %u", s->conn, s->name, other->conn, other->name,
                result);
}

}  // namespace

// `other` may be null when the link is one-sided; `s` is still cleared then. Only PLAYING sessions
// are told, but the trade state of both sides is cleared regardless.
void ktr_srv_trade_cancel(ktr_srv_t* srv, ktr_srv_session_t* s, uint8_t reason) {
    ktr_srv_session_t* other = partner_of(srv, s);
    const ktr_msg_trade_cancel_t m{reason};
    for (ktr_srv_session_t* side : {s, other}) {
        if (!side || side->player.trade_with == 0) continue;
        if (side->state == KTR_SRV_PLAYING)
            send_body(srv, side, KTR_MSG_TRADE_CANCEL,
                      [&](std::span<uint8_t> b) { return ktr_msg_trade_cancel_encode(b, &m); });
        end_trade(side);
    }
}

void ktr_srv_trade_watch(ktr_srv_t* srv) {
    // The distance at which an open trade breaks, compared squared just like the reach at opening.
    const float apart = KTR_PLAYER_TRADE_APART;
    for (ktr_srv_session_t& s : srv->sessions) {
        if (s.state != KTR_SRV_PLAYING || s.player.trade_with == 0) continue;
        const ktr_srv_session_t* other = partner_of(srv, &s);
        if (!other) {
            // The reason codes used here are 2 for no mutual partner, 3 for a side that can no
            // longer trade or has moved away, and 4 for the timeout. Cancelling clears both sides,
            // so the partner is skipped later in this same loop.
            ktr_srv_trade_cancel(srv, &s, 2);
        } else if (!can_trade(srv, &s) || !can_trade(srv, other) || other->player.zone != s.player.zone ||
                   ktr_vec2_dist2(s.player.pos, other->player.pos) > apart * apart) {
            ktr_srv_trade_cancel(srv, &s, 3);
        } else if (srv->now_ms - s.player.trade_started_ms > KTR_SRV_TRADE_TIMEOUT_MS) {
            ktr_srv_trade_cancel(srv, &s, 4);
        }
    }
}

// Unknown types are ignored without a reply.
void ktr_srv_world_play_message(ktr_srv_t* srv, ktr_srv_session_t* s, uint8_t type, std::span<const uint8_t> payload) {
    switch (type) {
        case KTR_MSG_CHAT_SEND: return chat(srv, s, payload);
        case KTR_MSG_EMOTE: return emote(srv, s, payload);
        case KTR_MSG_STATS_REQUEST: return stats(srv, s);
        case KTR_MSG_PLAYERS_REQUEST: return players(srv, s);
        case KTR_MSG_RESCUE_REPORT: return rescue(srv, s);
        case KTR_MSG_TRADE_OPEN: return trade_open(srv, s, payload);
        case KTR_MSG_TRADE_OFFER: return trade_offer(srv, s, payload);
        case KTR_MSG_TRADE_CONFIRM: return trade_confirm(srv, s, payload);
        case KTR_MSG_TRADE_CANCEL: {
            ktr_msg_trade_cancel_t m{};
            // The decoded body is used only as a check; a player's own cancel is always sent with
            // reason 1.
            if (ktr_msg_trade_cancel_decode(payload, &m) == 0) ktr_srv_trade_cancel(srv, s, 1);
            return;
        }
        default: return;
    }
}

// Entries are keyed by identity_pk, so a player who returns under a new connection reuses its
// entry.
void ktr_srv_roster_online(ktr_srv_t* srv, const ktr_srv_session_t* s, bool online) {
    ktr_srv_roster_entry_t* entry = nullptr;
    for (int i = 0; i < srv->roster_count && !entry; ++i)
        if (srv->roster[static_cast<size_t>(i)].identity_pk == s->identity_pk) entry = &srv->roster[static_cast<size_t>(i)];
    if (!entry) {
        if (srv->roster_count < KTR_SRV_ROSTER_MAX) {
            entry = &srv->roster[static_cast<size_t>(srv->roster_count++)];
        } else {
            // Full: the one gone longest makes room.
            entry = &srv->roster[0];
            for (ktr_srv_roster_entry_t& r : srv->roster)
                if (!r.online && (entry->online || r.since_ms < entry->since_ms)) entry = &r;
        }
        *entry = ktr_srv_roster_entry_t{};
        entry->identity_pk = s->identity_pk;
    }
    // The name is copied on every call, so the roster shows the name last used by that identity.
    std::memcpy(entry->name, s->name, sizeof entry->name);
    entry->online = online;
    // since_ms marks the last change of online state, which the players list turns into seconds.
    entry->since_ms = srv->now_ms;
}
