// The voice relay: see srv_voice.h.
#include "server/srv_voice.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "net/voice_frame.h"
#include "server/srv_internal.h"

namespace {

// Which of a session's keys a frame verified under.
enum which_key_t { KEY_NONE, KEY_CURRENT, KEY_PREVIOUS };

ktr_srv_session_t* session_by_voice_id(ktr_srv_t* srv, uint32_t voice_session_id) {
    // Id 0 never matches, and only sessions in PLAYING are searched.
    if (voice_session_id == 0) return nullptr;
    for (ktr_srv_session_t& s : srv->sessions)
        if (s.state == KTR_SRV_PLAYING && s.voice_session_id == voice_session_id) return &s;
    return nullptr;
}

// Same rules as the voice lookup, keyed by the player's entity id.
ktr_srv_session_t* player_by_entity(ktr_srv_t* srv, uint32_t entity_id) {
    if (entity_id == 0) return nullptr;
    for (ktr_srv_session_t& s : srv->sessions)
        if (s.state == KTR_SRV_PLAYING && s.player.entity_id == entity_id) return &s;
    return nullptr;
}

// The zone a player talks in; players in open water hear and are heard by nobody.
uint8_t voice_zone(const ktr_srv_session_t& s) { return s.player.zone; }

// The voice half (bytes 16..31) of a set of session keys, copied out. false
// when the keys are missing or cannot be read.
bool voice_key_of(const ktr_session_keys_t& keys, std::array<uint8_t, KTR_VOICE_KEY_BYTES>& out) {
    if (!keys.bytes) return false;
    // The bytes are read only while the read-only guard holds; if it cannot be taken nothing is
    // copied.
    ktr_guarded_access access(keys.bytes.get(), KTR_GUARDED_READONLY);
    if (!access.ok()) return false;
    std::memcpy(out.data(), keys.bytes.get() + 16, out.size());
    return true;
}

bool verifies(const ktr_session_keys_t& keys, std::span<const uint8_t> frame, size_t tag_at) {
    std::array<uint8_t, KTR_VOICE_KEY_BYTES> key{};
    const bool ok = voice_key_of(keys, key) && ktr_voice_frame_verify(frame, tag_at, key) == 0;
    // The copy is wiped whether or not verification succeeded.
    ktr_crypto_memzero(key.data(), key.size());
    return ok;
}

which_key_t verify_frame(const ktr_srv_t* srv, const ktr_srv_session_t& s, std::span<const uint8_t> frame,
                         size_t tag_at) {
    if (verifies(s.keys, frame, tag_at)) return KEY_CURRENT;
    // The previous keys are tried only before prev_keys_until_ms.
    if (s.prev_keys.bytes && srv->now_ms < s.prev_keys_until_ms && verifies(s.prev_keys, frame, tag_at))
        return KEY_PREVIOUS;
    return KEY_NONE;
}

bool same_ip(const sockaddr_storage& a, const sockaddr* b) {
    // Only addresses are compared, not ports, so another port on the same host passes; families
    // other than IPv4 and IPv6 never match.
    if (a.ss_family != b->sa_family) return false;
    if (a.ss_family == AF_INET)
        return std::memcmp(&reinterpret_cast<const sockaddr_in*>(&a)->sin_addr,
                           &reinterpret_cast<const sockaddr_in*>(b)->sin_addr, sizeof(in_addr)) == 0;
    if (a.ss_family == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6*>(b)->sin6_addr, sizeof(in6_addr)) == 0;
    return false;
}

// The replay window for a frame under the key of `epoch`: the current one,
// the one before it, or a fresh one when the sender has moved on to a newer
// key (its numbering starts again). Null for a key older than that.
ktr_replay_t* replay_window(ktr_srv_voice_peer_t& peer, uint32_t epoch) {
    if (!peer.ready) {
        peer.ready = true;
        peer.key_epoch = epoch;
        ktr_replay_init(&peer.replay);
        ktr_replay_init(&peer.prev_replay);
    }
    // The difference is taken in unsigned arithmetic and read as signed, so it holds across
    // wraparound: epoch 0 after 0xFFFFFFFF gives 1.
    const int32_t d = static_cast<int32_t>(epoch - peer.key_epoch);
    if (d == 0) return &peer.replay;
    if (d == -1) return &peer.prev_replay;
    if (d < -1) return nullptr;
    // One step ahead, the current window becomes the previous one; further ahead, both start
    // empty. With key_epoch 5, epoch 6 keeps the old window as previous, epoch 8 clears both.
    peer.prev_replay = d == 1 ? peer.replay : ktr_replay_t{};
    if (d != 1) ktr_replay_init(&peer.prev_replay);
    ktr_replay_init(&peer.replay);
    peer.key_epoch = epoch;
    return &peer.replay;
}

bool take_rate_token(ktr_srv_voice_peer_t& peer, int64_t now_ms) {
    const int64_t cap = KTR_SRV_VOICE_BURST * 1000;
    // Both fields zero means the bucket was never used, so it starts full.
    if (peer.rate_updated_ms == 0 && peer.rate_milli == 0) {
        peer.rate_milli = cap;  // starts full
        peer.rate_updated_ms = now_ms;
    }
    const int64_t dt = now_ms - peer.rate_updated_ms;
    if (dt > 0) {
        // Refill in thousandths of a frame: RATE per second times elapsed ms over 1000, with the
        // gap capped at a minute and the total at the burst; at a rate of 50, 20 ms buys one
        // frame.
        peer.rate_milli = std::min(cap, peer.rate_milli + std::min<int64_t>(dt, 60000) * KTR_SRV_VOICE_RATE / 1000);
        peer.rate_updated_ms = now_ms;
    }
    // Each frame costs one whole token, 1000 thousandths.
    if (peer.rate_milli < 1000) return false;
    peer.rate_milli -= 1000;
    return true;
}

bool has_muted(const ktr_srv_voice_peer_t& listener, uint32_t talker_entity_id) {
    // Only the first muted_count entries count.
    const auto end = listener.muted.begin() + listener.muted_count;
    return std::find(listener.muted.begin(), end, talker_entity_id) != end;
}

// Whether the receiver's floor lets this talker through now (and gives it
// the floor when it does).
bool take_floor(ktr_srv_voice_peer_t& receiver, uint32_t talker_conn, int64_t now_ms) {
    // A receiver hears one talker at a time: another is refused until KTR_SRV_VOICE_FLOOR_MS has
    // passed since the holder's last frame; 0 means the floor is free.
    if (receiver.floor_conn != 0 && receiver.floor_conn != talker_conn &&
        now_ms - receiver.floor_last_ms < KTR_SRV_VOICE_FLOOR_MS)
        return false;
    receiver.floor_conn = talker_conn;
    receiver.floor_last_ms = now_ms;
    return true;
}

// One copy of the talker's frame for a receiver, under the receiver's key
// and numbering. 0 or -1.
int forward(ktr_srv_t* srv, const ktr_srv_voice_io_t* io, const ktr_srv_session_t& talker, ktr_srv_session_t& receiver,
            const ktr_voice_header_t& in, std::span<const uint8_t> opus) {
    std::array<uint8_t, KTR_VOICE_KEY_BYTES> key{};
    if (!voice_key_of(receiver.keys, key)) return -1;
    // The talker's voice id and timestamp are kept, but the sequence is the receiver's own.
    const ktr_voice_header_t out{KTR_VOICE_VERSION, talker.voice_session_id, receiver.voice.out_seq, in.timestamp_ms,
                                 in.opus_len};
    std::array<uint8_t, KTR_VOICE_FRAME_MAX> frame{};
    const int len = ktr_voice_frame_seal(frame, &out, opus, key);
    ktr_crypto_memzero(key.data(), key.size());
    if (len < 0) return -1;
    // The sequence advances once a frame is sealed, even if the send then fails.
    ++receiver.voice.out_seq;
    if (io->send(io->context, reinterpret_cast<const sockaddr*>(&receiver.voice.addr), receiver.voice.addr_len,
                 std::span<const uint8_t>(frame.data(), static_cast<size_t>(len))) != 0) {
        ++srv->voice.send_failures;
        return -1;
    }
    ++receiver.voice.frames_out;
    ++srv->voice.forwarded;
    return 0;
}

}  // namespace

int ktr_srv_voice_receive(ktr_srv_t* srv, const ktr_srv_voice_io_t* io, std::span<const uint8_t> datagram,
                          const sockaddr* from, socklen_t from_len) {
    // The address length must fit a sockaddr_storage, as it is copied into one below.
    if (!srv || !io || !io->send || !from || from_len <= 0 || static_cast<size_t>(from_len) > sizeof(sockaddr_storage))
        return -1;
    ++srv->voice.datagrams;
    ktr_voice_header_t h{};
    std::span<const uint8_t> opus;
    // A negative return means the datagram did not parse; otherwise it is where the tag starts.
    const int tag_at = ktr_voice_frame_decode(datagram, &h, &opus);
    if (tag_at < 0) {
        ++srv->voice.malformed;
        return -1;
    }
    ktr_srv_session_t* talker = session_by_voice_id(srv, h.session_id);
    if (!talker) {
        ++srv->voice.unknown_session;
        return -1;
    }
    const which_key_t which = verify_frame(srv, *talker, datagram, static_cast<size_t>(tag_at));
    if (which == KEY_NONE) {
        ++srv->voice.bad_tag;
        return -1;
    }
    sockaddr_storage game_addr{};
    // Skipped when the io gives no link address; with one, the datagram must come from the host of
    // the player's game connection.
    if (io->link_address && io->link_address(io->context, talker->link, &game_addr) && !same_ip(game_addr, from)) {
        ++srv->voice.wrong_address;
        return -1;
    }
    ktr_srv_voice_peer_t& peer = talker->voice;
    // Frames under the previous key use the epoch one below the current.
    ktr_replay_t* window = replay_window(peer, which == KEY_CURRENT ? talker->key_epoch : talker->key_epoch - 1);
    // Anything but 1 from the check counts as a replay, as does a key too old for any window.
    if (!window || ktr_replay_check_and_mark(window, h.seq) != 1) {
        ++srv->voice.replayed;
        return -1;
    }
    if (!take_rate_token(peer, srv->now_ms)) {
        ++srv->voice.rate_limited;
        return -1;
    }
    // Genuine, new and from the player's own host: this is where it listens.
    std::memcpy(&peer.addr, from, static_cast<size_t>(from_len));
    // The address is learned only after every check above has passed; it is where this player's
    // copies are sent.
    peer.addr_len = from_len;
    peer.addr_known = true;
    ++peer.frames_in;
    // An empty frame is a keepalive: it counts and refreshes the address but is not forwarded.
    if (opus.empty()) {
        ++srv->voice.keepalives;
        return 0;
    }
    ++srv->voice.frames;
    const uint8_t zone = voice_zone(*talker);
    int copies = 0;
    // A silenced talker still keeps its address fresh but reaches nobody.
    if (!peer.silenced && zone != KTR_SRV_VOICE_NO_ZONE) {
        for (ktr_srv_session_t& r : srv->sessions) {
            // Receivers need a learned address, so a player who has sent no accepted frame yet
            // hears nothing.
            if (&r == talker || r.state != KTR_SRV_PLAYING || !r.voice.addr_known || voice_zone(r) != zone) continue;
            if (has_muted(r.voice, talker->player.entity_id)) {
                ++srv->voice.muted_skips;
                continue;
            }
            if (!take_floor(r.voice, talker->conn, srv->now_ms)) {
                ++srv->voice.floor_skips;
                continue;
            }
            if (forward(srv, io, *talker, r, h, opus) == 0) ++copies;
        }
    }
    // The return is the number of copies sent; 0 for an accepted frame nobody got.
    if (copies == 0) ++srv->voice.unheard;
    return copies;
}

int ktr_srv_voice_mute(ktr_srv_t* srv, ktr_srv_session_t* listener, uint8_t audible, uint32_t talker_entity_id) {
    // audible is 0 to mute and 1 to unmute; any other value is refused.
    if (!srv || !listener || audible > 1) return -1;
    const ktr_srv_session_t* talker = player_by_entity(srv, talker_entity_id);
    // The talker must be a playing session other than the listener.
    if (!talker || talker == listener) return -1;
    ktr_srv_voice_peer_t& v = listener->voice;
    const auto end = v.muted.begin() + v.muted_count;
    const auto at = std::find(v.muted.begin(), end, talker_entity_id);
    // Unmuting moves the last entry into the freed place and zeroes the old last; a talker not in
    // the list is no error.
    if (audible == 1) {
        if (at != end) {
            *at = v.muted[v.muted_count - 1u];
            v.muted[--v.muted_count] = 0;
        }
        return 0;
    }
    // Muting twice changes nothing.
    if (at != end) return 0;
    // The list is compacted only when full, dropping entity ids that no longer belong to a playing
    // session.
    if (v.muted_count >= v.muted.size()) {
        // Players who have left take no place: keep only those still here.
        uint8_t kept = 0;
        for (uint8_t i = 0; i < v.muted_count; ++i)
            if (player_by_entity(srv, v.muted[i])) v.muted[kept++] = v.muted[i];
        std::fill(v.muted.begin() + kept, v.muted.end(), 0u);
        v.muted_count = kept;
    }
    // Still full after compaction: the mute is refused.
    if (v.muted_count >= v.muted.size()) return -1;
    v.muted[v.muted_count++] = talker_entity_id;
    // A muted talker gives up this listener's floor at once.
    if (v.floor_conn == talker->conn) v.floor_conn = 0;
    return 0;
}

int ktr_srv_voice_silence(ktr_srv_t* srv, uint32_t conn, bool silenced) {
    ktr_srv_session_t* s = ktr_srv_session_mut(srv, conn);
    if (!s || s->state != KTR_SRV_PLAYING) return -1;
    // Only sessions in PLAYING can be silenced; ktr_srv_voice_receive reads the flag.
    s->voice.silenced = silenced;
    return 0;
}
