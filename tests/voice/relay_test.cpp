// The voice relay in the server core, driven datagram by datagram with the
// core's clock in hand: who hears whom (zones, open water, mutes, the floor,
// the operator), what each receiver gets (its own numbering and key), and
// what is refused before anything is learned (tags, addresses, replays, rate).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "net/msg_control.h"
#include "net/packet.h"
#include "server/srv_console.h"
#include "server/srv_core.h"
#include "voice_test_util.h"

namespace {

using ktr_test::bytes;

// One datagram the relay handed to the voice output: the destination port converted to host order,
// and a copy of the payload bytes.
struct datagram_t {
    uint16_t port;
    bytes data;
};

// Shared context for record_voice and game_address, passed in through the voice io that deliver
// builds. sent grows until a test clears it, so copies_to sees every copy sent so far, not only
// the latest frame's.
struct voice_wire_t {
    std::vector<datagram_t> sent;
    uint32_t game_ip = htonl(INADDR_LOOPBACK);  // where every player's game connection comes from
};

// Output callback. It reads the address as IPv4 without checking the family or the length, records
// the port and the bytes, and returns 0 so the relay counts the copy as sent.
int record_voice(void* context, const sockaddr* addr, socklen_t, std::span<const uint8_t> d) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    static_cast<voice_wire_t*>(context)->sent.push_back({ntohs(in->sin_port), bytes(d.begin(), d.end())});
    return 0;
}

// Address lookup callback. It ignores the connection id, so every player seems to play from
// game_ip with no port, and it returns true as if the address were always known. The wrong_address
// case depends on a source IP that differs from game_ip.
bool game_address(void* context, uint32_t, sockaddr_storage* out) {
    *out = sockaddr_storage{};
    auto* in = reinterpret_cast<sockaddr_in*>(out);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = static_cast<voice_wire_t*>(context)->game_ip;
    return true;
}

// Session-layer sends and disconnects go nowhere, because these tests observe only the voice
// output.
int ignore_send(void*, uint32_t, uint8_t, bool, std::span<const uint8_t>) { return 0; }
void ignore_disconnect(void*, uint32_t, uint32_t, bool) {}

// One simulated player. keys seeds both the server's session and packet_keys, so MUTE_TALKER
// packets built here authenticate against the session the server holds.
struct player_t {
    uint32_t conn = 0;
    uint16_t port = 0;  // where its voice comes from
    std::array<uint8_t, 32> keys{};
    ktr_session_keys_t packet_keys;
    uint32_t seq = 0;       // its voice numbering
    uint32_t packet_seq = 2; // its channel-0 numbering after the handshake
};

// Drives the core with no sockets. Datagrams go in through deliver, copies come out into wire_,
// and time moves only when a test calls tick, so floor, rate and grace windows can be hit to the
// millisecond.
class Relay : public ::testing::Test {
protected:
    void SetUp() override {
        ktr_srv_config_t config{};
        config.max_players = 8;
        config.seed = 3;
        const ktr_srv_io_t io{nullptr, ignore_send, ignore_disconnect};
        ASSERT_EQ(ktr_srv_create(&srv_, &config, &io), 0);
        // The clock starts at 1000 ms, and every later tick in the tests is now_ plus an offset.
        tick(1000);
    }

    void tick(int64_t ms) {
        now_ = ms;
        ktr_srv_tick(srv_.get(), now_);
    }

    // Player n (counting from 1) gets connection id n, voice port 41000 + n, and key byte i = 31n
    // + 7i truncated to 8 bits; for player 1 that is 31, 38, 45 and so on. The second key array
    // differs between players only in its first byte. The zone is written straight into the
    // session after placement and defaults to 0.
    player_t* join(uint8_t zone = 0) {
        players_.push_back(std::make_unique<player_t>());
        player_t* p = players_.back().get();
        p->conn = ktr_srv_on_connect(srv_.get(), static_cast<uint32_t>(players_.size()));
        p->port = static_cast<uint16_t>(41000 + players_.size());
        for (size_t i = 0; i < 32; ++i) p->keys[i] = static_cast<uint8_t>(players_.size() * 31 + i * 7);
        std::array<uint8_t, 32> pk{};
        pk[0] = static_cast<uint8_t>(players_.size());
        EXPECT_EQ(ktr_srv_test_place_playing(srv_.get(), p->conn, p->keys, pk), 0);
        EXPECT_EQ(ktr_session_keys_set(&p->packet_keys, p->keys), 0);
        session(p)->player.zone = zone;
        return p;
    }

    // The session record, for the few things a test sets or reads directly.
    ktr_srv_session_t* session(const player_t* p) {
        // The core hands out a const record, and the cast lets tests set the zone and read the
        // voice state.
        return const_cast<ktr_srv_session_t*>(ktr_srv_session(srv_.get(), p->conn));
    }
    uint32_t entity(const player_t* p) { return session(p)->player.entity_id; }
    uint32_t voice_id(const player_t* p) { return session(p)->voice_session_id; }

    // The voice key the server holds for a player now (it changes on rekey).
    std::array<uint8_t, 16> voice_key(const player_t* p) {
        // The voice key is the second 16 bytes of the session's key buffer, copied while a
        // read-only access object is in scope. After ktr_srv_rekey this returns the new key.
        std::array<uint8_t, 16> key{};
        const ktr_session_keys_t& keys = session(p)->keys;
        ktr_guarded_access access(keys.bytes.get(), KTR_GUARDED_READONLY);
        std::memcpy(key.data(), keys.bytes.get() + 16, 16);
        return key;
    }

    // If sealing fails, the negative length yields an empty datagram instead of a bad range. The
    // fourth header field is 0 in every frame built here.
    bytes frame(const player_t* p, uint32_t seq, const bytes& opus, std::span<const uint8_t, 16> key) {
        const ktr_voice_header_t h{KTR_VOICE_VERSION, voice_id(p), seq, 0, static_cast<uint16_t>(opus.size())};
        std::array<uint8_t, KTR_VOICE_FRAME_MAX> out{};
        const int len = ktr_voice_frame_seal(out, &h, opus, key);
        return bytes(out.begin(), out.begin() + std::max(len, 0));
    }

    // Passes on the result of ktr_srv_voice_receive. In these tests that is -1 for a refused
    // datagram, and otherwise the number of copies sent: 0 for a keep-alive or when nobody hears.
    int deliver(const bytes& d, uint16_t from_port, uint32_t from_ip = htonl(INADDR_LOOPBACK)) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_port = htons(from_port);
        from.sin_addr.s_addr = from_ip;
        const ktr_srv_voice_io_t io{&wire_, record_voice, game_address};
        return ktr_srv_voice_receive(srv_.get(), &io, d, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    }

    // The player's next frame (or keep-alive, with no Opus) from its own port.
    int talk(player_t* p, const bytes& opus) { return deliver(frame(p, p->seq++, opus, voice_key(p)), p->port); }
    int talk(player_t* p) { return talk(p, voice_); }
    // An empty payload is a keep-alive. It still uses up and advances the player's number, and it
    // tells the relay which port the player's voice comes from.
    int register_voice(player_t* p) { return talk(p, {}); }

    // MUTE_TALKER as the player's client sends it, through the session layer.
    void mute(player_t* p, uint8_t audible, uint32_t talker) {
        // The body is five bytes. audible 0 mutes the talker for this listener and 1 unmutes it,
        // as MutesComeByMuteTalkerAndHoldPerListener shows.
        const ktr_msg_mute_talker_t m{audible, talker};
        std::array<uint8_t, 5> body{};
        ASSERT_EQ(ktr_msg_mute_talker_encode(body, &m), 5);
        std::array<uint8_t, KTR_PACKET_MAX> packet{};
        // Each call uses and advances packet_seq, so repeated mutes are never replays at the
        // session layer.
        const int n = ktr_packet_build_authed(packet, KTR_MSG_MUTE_TALKER, p->packet_seq++, body, &p->packet_keys);
        ASSERT_GT(n, 0);
        ktr_srv_on_receive(srv_.get(), p->conn, 0, std::span<const uint8_t>(packet.data(), static_cast<size_t>(n)));
    }

    struct received_copy_t {
        ktr_voice_header_t header;
        bytes opus;
        bool tag_ok;
    };
    // What was sent to a player's port: decoded and checked under its key now.
    std::vector<received_copy_t> copies_to(const player_t* p) {
        std::vector<received_copy_t> found;
        const std::array<uint8_t, 16> key = voice_key(p);
        for (const datagram_t& d : wire_.sent) {
            // Copies are matched by destination port only, so once a player's port changes, copies
            // sent to its old port no longer count.
            if (d.port != p->port) continue;
            received_copy_t c{};
            std::span<const uint8_t> opus;
            // decode returns the tag's offset, which verify needs. Verification uses the
            // receiver's key at call time, so a copy sealed under a key that has since been
            // replaced shows tag_ok false.
            const int tag_at = ktr_voice_frame_decode(d.data, &c.header, &opus);
            EXPECT_GT(tag_at, 0);
            c.opus.assign(opus.begin(), opus.end());
            c.tag_ok = ktr_voice_frame_verify(d.data, static_cast<size_t>(tag_at), key) == 0;
            found.push_back(c);
        }
        return found;
    }

    ktr_srv_ptr srv_;
    int64_t now_ = 0;
    voice_wire_t wire_;
    std::vector<std::unique_ptr<player_t>> players_;
    bytes voice_ = bytes{0x48, 0x01, 0x02, 0x03, 0x04, 0x05};
};

TEST_F(Relay, FramesReachTheOthersInTheZoneResealedAndRenumberedForEach) {
    player_t* a = join();
    player_t* b = join();
    player_t* c = join();
    player_t* elsewhere = join(3);
    for (player_t* p : {a, b, c, elsewhere}) EXPECT_EQ(register_voice(p), 0) << "a keep-alive is never forwarded";
    EXPECT_TRUE(wire_.sent.empty());

    // Two listeners share zone 0 with A, so each of A's frames yields 2 copies, each numbered on
    // that receiver's own counter (0 then 1).
    EXPECT_EQ(talk(a), 2);
    EXPECT_EQ(talk(a), 2);
    for (const player_t* r : {b, c}) {
        const auto got = copies_to(r);
        ASSERT_EQ(got.size(), 2u);
        for (uint32_t i = 0; i < 2; ++i) {
            EXPECT_TRUE(got[i].tag_ok) << "sealed with the receiver's own key";
            EXPECT_EQ(got[i].header.seq, i) << "the receiver's own numbering";
            EXPECT_EQ(got[i].header.session_id, voice_id(a));
            EXPECT_EQ(got[i].opus, voice_);
        }
    }
    EXPECT_TRUE(copies_to(a).empty()) << "never back to the talker";
    EXPECT_TRUE(copies_to(elsewhere).empty()) << "another zone hears nothing";

    // B answers once A has been quiet for the floor's 300 ms.
    tick(now_ + KTR_SRV_VOICE_FLOOR_MS);
    // Clearing the list leaves only B's frame in view. C's copy is number 2 because C already
    // received 0 and 1 from A.
    wire_.sent.clear();
    EXPECT_EQ(talk(b), 2);
    ASSERT_EQ(copies_to(a).size(), 1u);
    EXPECT_EQ(copies_to(a)[0].header.seq, 0u);
    ASSERT_EQ(copies_to(c).size(), 1u);
    EXPECT_EQ(copies_to(c)[0].header.seq, 2u) << "C's numbering goes on whoever talks";
    // frames counts two from A and one from B; the four registrations count only as keepalives.
    EXPECT_EQ(srv_->voice.frames, 3u);
    EXPECT_EQ(srv_->voice.keepalives, 4u);
}

TEST_F(Relay, RefusedFramesTeachNothing) {
    player_t* a = join();
    player_t* b = join();
    ASSERT_EQ(register_voice(a), 0);
    ASSERT_EQ(register_voice(b), 0);
    const std::array<uint8_t, 16> wrong{};
    const bytes good = frame(a, 50, voice_, voice_key(a));
    bytes unknown = good;
    unknown[1] ^= 0x55;  // another session id: not a player's
    struct Case {
        const char* what;
        bytes datagram;
        uint16_t port;
        uint32_t ip;
        uint64_t ktr_srv_voice_stats_t::*counter;
    } cases[] = {
        {"20 bytes", bytes(20, 1), 7000, htonl(INADDR_LOOPBACK), &ktr_srv_voice_stats_t::malformed},
        {"an unknown session", unknown, 7000, htonl(INADDR_LOOPBACK), &ktr_srv_voice_stats_t::unknown_session},
        {"a wrong tag", frame(a, 51, voice_, wrong), 7000, htonl(INADDR_LOOPBACK), &ktr_srv_voice_stats_t::bad_tag},
        {"from another host", frame(a, 52, voice_, voice_key(a)), 7000, htonl(0x0A000009),
         &ktr_srv_voice_stats_t::wrong_address},
        {"a replay from elsewhere", frame(a, 0, {}, voice_key(a)), 7000, htonl(INADDR_LOOPBACK),
         &ktr_srv_voice_stats_t::replayed},
    };
    // Every case comes from port 7000 while A registered from its own port, so any learned address
    // would show. The replay case reuses number 0, which A's registration already used. Each case
    // must return -1, move only its own counter by one, and send nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t before = srv_->voice.*c.counter;
        EXPECT_EQ(deliver(c.datagram, c.port, c.ip), -1);
        EXPECT_EQ(srv_->voice.*c.counter, before + 1);
        EXPECT_TRUE(wire_.sent.empty());
        const auto* peer = reinterpret_cast<const sockaddr_in*>(&session(a)->voice.addr);
        EXPECT_EQ(ntohs(peer->sin_port), a->port) << "where A listens is unchanged";
    }
    // The genuine frame still goes through, once.
    EXPECT_EQ(deliver(good, a->port), 1);
    // Number 50 has now been seen, so the same bytes from the right port are refused the second
    // time. The first delivery reached B alone, hence 1.
    EXPECT_EQ(deliver(good, a->port), -1);
}

TEST_F(Relay, AFrameFromANewPortMovesTheListeningAddress) {
    player_t* a = join();
    player_t* b = join();
    ASSERT_EQ(register_voice(a), 0);
    ASSERT_EQ(register_voice(b), 0);
    b->port = 45000;  // its NAT picked a new port
    // B's second keep-alive comes from 45000 with a fresh number and a valid tag, so the relay
    // moves B's address there. copies_to(b) now looks only at 45000, so one copy proves A's frame
    // went to the new port.
    ASSERT_EQ(register_voice(b), 0);
    EXPECT_EQ(talk(a), 1);
    ASSERT_EQ(copies_to(b).size(), 1u);
}

TEST_F(Relay, EachTalkerIsRateLimited) {
    player_t* a = join();
    player_t* b = join();
    ASSERT_EQ(register_voice(b), 0);
    int through = 0;
    // No tick happens between sends, so nothing refills the bucket. Of 40 frames, 30 pass and 10
    // are counted as rate_limited, each passing one reaching only B.
    for (int i = 0; i < 40; ++i) through += talk(a) == 1;
    EXPECT_EQ(through, KTR_SRV_VOICE_BURST) << "a burst of 30 at one instant";
    EXPECT_EQ(srv_->voice.rate_limited, 10u);
    tick(now_ + 1000);
    through = 0;
    // A hundred tries again yield exactly the burst, so a full second refills the bucket to its
    // cap and no further.
    for (int i = 0; i < 100; ++i) through += talk(a) == 1;
    EXPECT_EQ(through, KTR_SRV_VOICE_BURST) << "a second later the bucket is full again";
}

TEST_F(Relay, MutesComeByMuteTalkerAndHoldPerListener) {
    player_t* a = join();
    player_t* b = join();
    player_t* c = join();
    for (player_t* p : {a, b, c}) ASSERT_EQ(register_voice(p), 0);
    mute(b, 0, entity(a));
    EXPECT_EQ(talk(a), 1);
    EXPECT_TRUE(copies_to(b).empty());
    EXPECT_EQ(copies_to(c).size(), 1u);
    EXPECT_EQ(srv_->voice.muted_skips, 1u);

    // Ids that are no player's, and the listener itself, are ignored.
    mute(b, 0, 999999);
    mute(b, 0, entity(b));
    mute(b, 0, entity(a));  // again: still one entry
    EXPECT_EQ(session(b)->voice.muted_count, 1);

    // After the unmute A reaches both. copies_to(b) counts everything sent since the test began,
    // so its single copy is this one; the earlier frame to B was skipped.
    mute(b, 1, entity(a));
    EXPECT_EQ(talk(a), 2);
    EXPECT_EQ(copies_to(b).size(), 1u);
    EXPECT_EQ(session(b)->voice.muted_count, 0);
}

TEST_F(Relay, EachReceiverHearsOneTalkerAtATime) {
    player_t* a = join();
    player_t* b = join();
    player_t* c = join();
    for (player_t* p : {a, b, c}) ASSERT_EQ(register_voice(p), 0);
    EXPECT_EQ(talk(a), 2);   // A holds B's and C's floors
    tick(now_ + 100);
    EXPECT_EQ(talk(c), 1);   // C reaches A only: B is hearing A
    EXPECT_EQ(srv_->voice.floor_skips, 1u);
    EXPECT_EQ(copies_to(b).size(), 1u);
    tick(now_ + 100);
    EXPECT_EQ(talk(a), 2);   // A still holds B's and C's floors: both renewed
    // A last spoke at t+200 and this is t+499, still inside B's 300 ms floor for A, so C again
    // reaches only A.
    tick(now_ + KTR_SRV_VOICE_FLOOR_MS - 1);
    EXPECT_EQ(talk(c), 1) << "299 ms after A's last frame B still hears A";
    tick(now_ + 1);
    EXPECT_EQ(talk(c), 2) << "300 ms: C has B's floor";
    // A muted talker gives its listener's floor up at once.
    EXPECT_EQ(talk(a), 1);
    // At t+500 A reached only C, because B's floor had just passed to C. B muting C frees B's
    // floor at once, so A's next frame, at the same instant, reaches both B and C.
    mute(b, 0, entity(c));
    EXPECT_EQ(talk(a), 2);
}

TEST_F(Relay, OpenWaterNeitherTalksNorHears) {
    player_t* a = join(KTR_SRV_VOICE_NO_ZONE);
    player_t* b = join(KTR_SRV_VOICE_NO_ZONE);
    for (player_t* p : {a, b}) ASSERT_EQ(register_voice(p), 0);
    // Neither player is in a zone, so nobody hears the talker. The frame is counted as unheard and
    // returns 0 with nothing sent.
    EXPECT_EQ(talk(a), 0);
    EXPECT_TRUE(wire_.sent.empty());
    EXPECT_EQ(srv_->voice.unheard, 1u);
}

TEST_F(Relay, RekeysOnBothSidesKeepVoiceFlowing) {
    player_t* a = join();
    player_t* b = join();
    for (player_t* p : {a, b}) ASSERT_EQ(register_voice(p), 0);
    EXPECT_EQ(talk(a), 1);
    const std::array<uint8_t, 16> a_old = voice_key(a);
    // A has used numbers 0 (registration) and 1, so old_seq is 2, the next unused number under the
    // old key.
    const uint32_t old_seq = a->seq;

    // A's keys change: A numbers from 0 again under the new key, while its
    // last frames under the old key are still on their way.
    ASSERT_EQ(ktr_srv_rekey(srv_.get(), a->conn), 0);
    ASSERT_NE(voice_key(a), a_old);
    // The counter is reset by hand, as a client numbers from 0 after a rekey.
    a->seq = 0;
    EXPECT_EQ(talk(a), 1) << "new key, number 0";
    EXPECT_EQ(deliver(frame(a, old_seq, voice_, a_old), a->port), 1) << "old key, late, within the grace";
    EXPECT_EQ(deliver(frame(a, old_seq, voice_, a_old), a->port), -1) << "and not twice";
    EXPECT_EQ(deliver(frame(a, 0, voice_, voice_key(a)), a->port), -1) << "new-key replay";

    // B's keys change: its copies come under its new key, numbered on.
    ASSERT_EQ(ktr_srv_rekey(srv_.get(), b->conn), 0);
    wire_.sent.clear();
    EXPECT_EQ(talk(a), 1);
    // B has received copies at numbers 0, 1 and 2: the talk before the rekey, the new-key frame,
    // and the late old-key frame. So this copy is 3, and tag_ok under B's current key shows it was
    // sealed with B's new key.
    const auto got = copies_to(b);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].tag_ok);
    EXPECT_EQ(got[0].header.seq, 3u) << "a receiver's numbering is never reset";

    // After the grace the old key is refused.
    tick(now_ + KTR_SRV_REKEY_GRACE_MS);
    // No tick has passed since the rekey, so this is exactly the grace after it. Even a number
    // never used under the old key is now refused.
    EXPECT_EQ(deliver(frame(a, old_seq + 1, voice_, a_old), a->port), -1);
}

TEST_F(Relay, TheOperatorSilencesATalkerForEveryone) {
    player_t* a = join();
    player_t* b = join();
    for (player_t* p : {a, b}) ASSERT_EQ(register_voice(p), 0);
    std::string out;
    // The console names a player by '#' followed by its entity id.
    const std::string who = "#" + std::to_string(entity(a));
    EXPECT_EQ(ktr_srv_console_execute(srv_.get(), "mute " + who, &out), KTR_SRV_CONSOLE_OK) << out;
    // While the operator's mute holds, A's frame goes to nobody, although B is registered and in
    // the same zone.
    EXPECT_EQ(talk(a), 0);
    EXPECT_EQ(ktr_srv_console_execute(srv_.get(), "unmute " + who, &out), KTR_SRV_CONSOLE_OK) << out;
    EXPECT_EQ(talk(a), 1);
    out.clear();
    EXPECT_EQ(ktr_srv_console_execute(srv_.get(), "voice", &out), KTR_SRV_CONSOLE_OK);
    // Two frames are reported: both of A's talks, the silenced one included, while the
    // registrations count as keep-alives.
    EXPECT_NE(out.find("2 frames"), std::string::npos) << out;
    // A bare mute with no target is an error.
    EXPECT_EQ(ktr_srv_console_execute(srv_.get(), "mute", &out), KTR_SRV_CONSOLE_ERROR);
}

TEST_F(Relay, ALeavingPlayerIsForgotten) {
    player_t* a = join();
    player_t* b = join();
    for (player_t* p : {a, b}) ASSERT_EQ(register_voice(p), 0);
    const uint32_t b_voice = voice_id(b);
    ktr_srv_on_disconnect(srv_.get(), b->conn);
    // With B gone, A has no listener left, so nothing is sent.
    EXPECT_EQ(talk(a), 0);
    const ktr_voice_header_t h{KTR_VOICE_VERSION, b_voice, 99, 0, 1};
    std::array<uint8_t, KTR_VOICE_FRAME_MAX> out{};
    const std::array<uint8_t, 16> key{};
    const int len = ktr_voice_frame_seal(out, &h, bytes{1}, key);
    EXPECT_EQ(deliver(bytes(out.begin(), out.begin() + len), b->port), -1);
    // B's former session id is unknown now, and the frame is counted there rather than under any
    // later check.
    EXPECT_EQ(srv_->voice.unknown_session, 1u);
    // A new player in the freed slot starts with no address and no mutes.
    player_t* c = join();
    EXPECT_FALSE(session(c)->voice.addr_known);
    EXPECT_EQ(session(c)->voice.muted_count, 0);
}

}  // namespace
