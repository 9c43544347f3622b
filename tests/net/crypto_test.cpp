// Session cryptography: HKDF against RFC 5869, the tags, the operation table,
// a whole handshake and rekey between two parties in this process, packet
// authentication and the replay window.
#include <gtest/gtest.h>

#include <sodium.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "net/crypto.h"
#include "net/handshake.h"
#include "net/identity.h"
#include "net/packet.h"

namespace {

using bytes = std::vector<uint8_t>;

// Each pair of hex digits becomes one byte. The buffer starts at half the text length and is cut
// to the count sodium_hex2bin reports. A non-zero return from sodium_hex2bin fails the current
// test through EXPECT_EQ without aborting it.
bytes unhex(std::string_view s) {
    bytes out(s.size() / 2);
    size_t len = 0;
    EXPECT_EQ(sodium_hex2bin(out.data(), out.size(), s.data(), s.size(), nullptr, &len, nullptr), 0);
    out.resize(len);
    return out;
}

// Yields the consecutive byte values from `from` up to but not including `to`, each cast to
// uint8_t. So range(0xb0, 0x100) holds 80 bytes and ends with 0xff.
bytes range(int from, int to) {
    bytes b;
    for (int i = from; i < to; ++i) b.push_back(static_cast<uint8_t>(i));
    return b;
}

// Every test in this fixture starts with the crypto layer initialised and shuts it down
// afterwards, so an operation table that a test installs or removes does not outlive that test.
class Crypto : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ktr_client_crypto_init(), 0); }
    void TearDown() override { ktr_client_crypto_shutdown(); }
};

// The 32 bytes of a guarded key block, read for a comparison.
bytes key_bytes(const ktr_session_keys_t& keys) {
    // The key block is readable only while this access object lives, so its 32 bytes are copied
    // out first. A failed access yields an empty vector, which makes the comparison fail without
    // reading a block that could not be opened.
    ktr_guarded_access access(keys.bytes.get(), KTR_GUARDED_READONLY);
    EXPECT_TRUE(access.ok());
    return access.ok() ? bytes(keys.bytes.get(), keys.bytes.get() + KTR_SESSION_KEY_BYTES) : bytes{};
}

TEST(Hkdf, MatchesRfc5869TestCases) {
    struct rfc_case {
        bytes ikm, salt, info;
        const char* prk;
        const char* okm;
    };
    const rfc_case cases[] = {
        {bytes(22, 0x0b), range(0x00, 0x0d), range(0xf0, 0xfa),
         "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {range(0x00, 0x50), range(0x60, 0xb0), range(0xb0, 0x100),
         "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f09"
         "b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {bytes(22, 0x0b), {}, {}, "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    // Both halves are checked for each case: first the 32-byte key from extract, then expand with
    // the case's info. The expand buffer is sized from the expected output, so the requested
    // length always matches the reference.
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE("RFC 5869 test case " + std::to_string(i + 1));
        const rfc_case& c = cases[i];
        std::array<uint8_t, 32> prk{};
        ASSERT_EQ(ktr_hkdf_sha256_extract(prk, c.salt, c.ikm), 0);
        EXPECT_EQ(bytes(prk.begin(), prk.end()), unhex(c.prk));
        const bytes expected = unhex(c.okm);
        bytes okm(expected.size());
        ASSERT_EQ(ktr_hkdf_sha256_expand(okm, prk, c.info), 0);
        EXPECT_EQ(okm, expected);
    }
    // Expand can produce at most 255 blocks of 32 bytes, so asking for one byte more must return
    // -1.
    std::array<uint8_t, 32> prk{};
    bytes too_long(255 * 32 + 1);
    EXPECT_EQ(ktr_hkdf_sha256_expand(too_long, prk, {}), -1);
}

TEST_F(Crypto, SessionDerivationAndTagsAreStandardHmacSha256) {
    const bytes ikm = range(0, 32), salt = range(0x20, 0x40);
    std::array<uint8_t, 32> keys{};
    // The fixed-extent spans hold the derivation to exactly 32 bytes of input keying material and
    // a 32-byte salt, and it writes 32 bytes, which are compared with a fixed expected value.
    ASSERT_EQ(ktr_session_derive(keys, std::span<const uint8_t, 32>(ikm.data(), 32),
                                 std::span<const uint8_t, 32>(salt.data(), 32)),
              0);
    EXPECT_EQ(bytes(keys.begin(), keys.end()),
              unhex("2efebef2f6dfcc6427ff41079e1f5130f63957be2c9d0adeec7091599d1df8e2"));

    // "abc" under a 16-byte key: the head of standard HMAC-SHA256.
    const bytes key = range(0, 16), abc = {'a', 'b', 'c'};
    const bytes full = unhex("d601cc177559b0248459787f7e804ed7f27689b5995c59b661802d9682fdf8d2");
    std::array<uint8_t, 16> tag{};
    std::array<uint8_t, 8> tag8{};
    // The full tag is the first 16 bytes of the HMAC and the short tag its first 8, as the two
    // comparisons below check against the 32-byte reference.
    ASSERT_EQ(ktr_session_hmac_compute(key, abc, tag), 0);
    ASSERT_EQ(ktr_session_hmac_compute_short(key, abc, tag8), 0);
    EXPECT_EQ(bytes(tag.begin(), tag.end()), bytes(full.begin(), full.begin() + 16));
    EXPECT_EQ(bytes(tag8.begin(), tag8.end()), bytes(full.begin(), full.begin() + 8));
    EXPECT_EQ(ktr_session_hmac_verify(key, abc, tag), 0);
    EXPECT_EQ(ktr_session_hmac_verify_short(key, abc, tag8), 0);
    // One flipped bit is enough for each verify to return -1: the lowest bit of the full tag's
    // last byte, and the top bit of the short tag's first byte.
    tag[15] ^= 1;
    tag8[0] ^= 0x80;
    EXPECT_EQ(ktr_session_hmac_verify(key, abc, tag), -1);
    EXPECT_EQ(ktr_session_hmac_verify_short(key, abc, tag8), -1);
    // Empty data is a valid message (and an empty span has no pointer).
    ASSERT_EQ(ktr_session_hmac_compute(key, {}, tag), 0);
    EXPECT_EQ(ktr_session_hmac_verify(key, {}, tag), 0);
    // Keys shorter than 16 bytes are refused.
    EXPECT_EQ(ktr_session_hmac_compute(std::span<const uint8_t>(key.data(), 15), abc, tag), -1);
}

TEST_F(Crypto, OperationTableGatesEveryOperation) {
    const bytes key = range(0, 16), data = {1, 2, 3};
    std::array<uint8_t, 16> tag{};
    std::array<uint8_t, 8> tag8{};
    ASSERT_EQ(ktr_session_hmac_compute(key, data, tag), 0);

    // Without the short entries the short tag is the head of the full one.
    ktr_crypto_vtable_t partial = g_vt;
    // The real table stays untouched because g_vt is copied. Installing the copy with both short
    // entries null makes the short functions fall back to truncating the full HMAC.
    partial.hmac_short = nullptr;
    partial.verify_short = nullptr;
    ktr_session_install_crypto(&partial);
    ASSERT_EQ(ktr_session_hmac_compute_short(key, data, tag8), 0);
    EXPECT_EQ(bytes(tag8.begin(), tag8.end()), bytes(tag.begin(), tag.begin() + 8));
    EXPECT_EQ(ktr_session_hmac_verify_short(key, data, tag8), 0);

    // Shutting down removes the table, after which compute, verify and derive each return -1. The
    // fixture's TearDown then shuts down a second time.
    ktr_client_crypto_shutdown();
    std::array<uint8_t, 32> keys{};
    const bytes ikm(32, 1);
    EXPECT_EQ(ktr_session_hmac_compute(key, data, tag), -1);
    EXPECT_EQ(ktr_session_hmac_verify(key, data, tag), -1);
    EXPECT_EQ(ktr_session_derive(keys, std::span<const uint8_t, 32>(ikm.data(), 32),
                                 std::span<const uint8_t, 32>(ikm.data(), 32)),
              -1);
    // The non-zero fill lets the check below show that ktr_session_keys_zero wrote zeroes even
    // with no table installed.
    keys.fill(0xAA);
    ktr_session_keys_zero(keys);  // still zeroes without the table
    EXPECT_EQ(keys, (std::array<uint8_t, 32>{}));
}

// ---- handshake --------------------------------------------------------------

struct session_pair {
    // Holds every piece of one handshake, the client's side and the server's, so a single
    // value-initialisation gives all of them a zeroed start.
    ktr_client_identity_t identity;
    ktr_auth_ctx_t client;
    ktr_auth_server_t server;
    ktr_session_keys_t server_keys;
    ktr_msg_challenge_t challenge;
    ktr_msg_auth_t auth;
};

TEST_F(Crypto, HandshakeGivesBothPartiesTheSameKeys) {
    // The calls run in a fixed order. The server issues a challenge, and the client answers with
    // AUTH and derives its keys. The server then accepts AUTH against the client's public identity
    // key and derives its own keys.
    session_pair s{};
    ASSERT_EQ(ktr_client_identity_generate(&s.identity), 0);
    ASSERT_EQ(ktr_auth_server_challenge(&s.server, &s.challenge), 0);
    ASSERT_EQ(ktr_auth_client_respond(&s.client, &s.identity, &s.challenge, &s.auth), 0);
    EXPECT_FALSE(s.client.eph_sk) << "the ephemeral secret is gone once AUTH is built";
    ASSERT_EQ(ktr_auth_server_accept(&s.server, s.identity.pk, &s.auth, &s.server_keys), 0);
    const bytes client_keys = key_bytes(s.client.keys);
    EXPECT_EQ(client_keys, key_bytes(s.server_keys));
    // Equal keys on both sides would also hold if both were all zero, so this rules that case out.
    EXPECT_NE(client_keys, bytes(32, 0));

    // Zeroing the client context releases its key block as well as clearing the nonce.
    ktr_auth_ctx_zero(&s.client);
    EXPECT_FALSE(s.client.keys.bytes);
    EXPECT_EQ(s.client.nonce, (std::array<uint8_t, 32>{}));
}

TEST_F(Crypto, AuthSignatureBindsNonceAndBothEphemeralKeys) {
    ktr_client_identity_t identity{}, stranger{};
    ASSERT_EQ(ktr_client_identity_generate(&identity), 0);
    ASSERT_EQ(ktr_client_identity_generate(&stranger), 0);

    // What a man in the middle might change, and the key the server checks with.
    struct tamper_case {
        const char* what;
        // Each mutator changes the message in flight: the challenge before the client signs its
        // answer, and the auth before the server checks it. A null mutator lets that message pass
        // untouched.
        void (*challenge)(ktr_msg_challenge_t*);  // as the client receives it
        void (*auth)(ktr_msg_auth_t*);            // as the server receives it
        // When set, the server checks the signature with a second generated identity's public key,
        // as if HELLO had named a different player.
        bool stranger_key;
        int expected;
    };
    const tamper_case cases[] = {
        {"untouched", nullptr, nullptr, false, 0},
        {"server ephemeral key swapped", [](ktr_msg_challenge_t* c) { c->server_eph_pk[3] ^= 1; }, nullptr, false,
         -1},
        {"nonce swapped", [](ktr_msg_challenge_t* c) { c->nonce[0] ^= 1; }, nullptr, false, -1},
        {"client ephemeral key swapped", nullptr, [](ktr_msg_auth_t* a) { a->client_eph_pk[31] ^= 2; }, false, -1},
        {"signature damaged", nullptr, [](ktr_msg_auth_t* a) { a->signature[10] ^= 4; }, false, -1},
        {"another player's key in HELLO", nullptr, nullptr, true, -1},
    };
    // A fresh server, client and message set per case keeps one case's state from reaching the
    // next. In every tampered case the client's respond still succeeds, and only accept returns
    // -1.
    for (const tamper_case& c : cases) {
        SCOPED_TRACE(c.what);
        ktr_auth_server_t server{};
        ktr_auth_ctx_t client{};
        ktr_msg_challenge_t challenge{};
        ktr_msg_auth_t auth{};
        ktr_session_keys_t keys{};
        ASSERT_EQ(ktr_auth_server_challenge(&server, &challenge), 0);
        if (c.challenge) c.challenge(&challenge);
        ASSERT_EQ(ktr_auth_client_respond(&client, &identity, &challenge, &auth), 0);
        if (c.auth) c.auth(&auth);
        EXPECT_EQ(ktr_auth_server_accept(&server, (c.stranger_key ? stranger : identity).pk, &auth, &keys), c.expected);
    }

    // A signature of the nonce alone, as an older client made it, is refused.
    ktr_auth_server_t server{};
    ktr_msg_challenge_t challenge{};
    ASSERT_EQ(ktr_auth_server_challenge(&server, &challenge), 0);
    ktr_auth_ctx_t client{};
    ktr_msg_auth_t auth{};
    ASSERT_EQ(ktr_auth_client_respond(&client, &identity, &challenge, &auth), 0);
    // The signature is overwritten with one over the nonce alone, leaving both ephemeral keys
    // unsigned, so accept must refuse it.
    ASSERT_EQ(ktr_client_identity_sign(&identity, auth.signature, challenge.nonce), 0);
    ktr_session_keys_t keys{};
    EXPECT_EQ(ktr_auth_server_accept(&server, identity.pk, &auth, &keys), -1);
}

TEST_F(Crypto, DegenerateServerKeyFailsTheHandshake) {
    ktr_client_identity_t identity{};
    ASSERT_EQ(ktr_client_identity_generate(&identity), 0);
    ktr_msg_challenge_t challenge{};  // all-zero ephemeral key: the shared secret would be zero
    ktr_auth_ctx_t client{};
    ktr_msg_auth_t auth{};
    // Respond returns -1, and the client context is left with no key block.
    EXPECT_EQ(ktr_auth_client_respond(&client, &identity, &challenge, &auth), -1);
    EXPECT_FALSE(client.keys.bytes);
}

TEST_F(Crypto, RekeyGivesBothSidesNewKeysOnlyTheyCanCompute) {
    ktr_client_identity_t identity{};
    ASSERT_EQ(ktr_client_identity_generate(&identity), 0);
    const bytes start = range(100, 132);
    ktr_session_keys_t client{}, server{};
    // Both sides start from the same 32-byte session key, as after a handshake.
    ASSERT_EQ(ktr_session_keys_set(&client, std::span<const uint8_t, 32>(start.data(), 32)), 0);
    ASSERT_EQ(ktr_session_keys_set(&server, std::span<const uint8_t, 32>(start.data(), 32)), 0);

    ktr_msg_rekey_t body{};
    ASSERT_EQ(ktr_rekey_make(&body, 1), 0);
    // Each side applies its own copy because apply wipes the material in the body it is given, as
    // checked below. The original body stays intact for the later steps.
    ktr_msg_rekey_t client_copy = body, server_copy = body;
    ASSERT_EQ(ktr_rekey_apply(&server, identity.pk, &server_copy), 0);
    ASSERT_EQ(ktr_rekey_apply(&client, identity.pk, &client_copy), 0);
    EXPECT_EQ(key_bytes(client), key_bytes(server));
    EXPECT_NE(key_bytes(client), start);
    EXPECT_EQ(client_copy.material, (std::array<uint8_t, 32>{})) << "the body is wiped";

    // What an eavesdropper can compute from the clear body and the public
    // identity key is not the new key.
    std::array<uint8_t, 32> input{}, salt{}, guess{};
    // The guess is derived from the material XORed with the public identity key, using the clear
    // salt, and anyone who saw the body could compute these inputs. The real new key must differ
    // from this guess.
    for (size_t i = 0; i < 32; ++i) input[i] = body.material[i] ^ identity.pk[i];
    std::copy(body.salt.begin(), body.salt.end(), salt.begin());
    ASSERT_EQ(ktr_session_derive(guess, input, salt), 0);
    EXPECT_NE(bytes(guess.begin(), guess.end()), key_bytes(client));

    // A failing derivation leaves the keys as they were.
    const bytes before = key_bytes(client);
    // With a table whose derive always fails, apply returns -1 and the client's keys stay byte for
    // byte what they were.
    ktr_crypto_vtable_t broken = g_vt;
    broken.derive = [](uint8_t*, const uint8_t*, const uint8_t*) { return -1; };
    ktr_session_install_crypto(&broken);
    // A fresh copy of the unwiped body is needed, since the material in both earlier copies was
    // wiped.
    ktr_msg_rekey_t again = body;
    EXPECT_EQ(ktr_rekey_apply(&client, identity.pk, &again), -1);
    EXPECT_EQ(key_bytes(client), before);
}

// ---- packets ----------------------------------------------------------------

TEST_F(Crypto, AnyFlippedBitFailsTheTag) {
    const bytes start = range(1, 33);
    ktr_session_keys_t keys{};
    ASSERT_EQ(ktr_session_keys_set(&keys, std::span<const uint8_t, 32>(start.data(), 32)), 0);
    const bytes payload = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::array<uint8_t, KTR_PACKET_MAX> out{};
    // Built as a PING with sequence 41, the packet is the payload plus the fixed overhead, here 9
    // + KTR_PACKET_OVERHEAD bytes.
    const int n = ktr_packet_build_authed(out, KTR_MSG_PING, 41, payload, &keys);
    ASSERT_EQ(n, static_cast<int>(payload.size() + KTR_PACKET_OVERHEAD));
    const bytes packet(out.begin(), out.begin() + n);

    ktr_packet_view_t view{};
    ASSERT_EQ(ktr_packet_parse(packet, &view), 0);
    EXPECT_EQ(ktr_packet_verify(&view, &keys), 0);
    // Every bit of the packet is flipped in turn on a fresh copy, whether in header, payload or
    // tag. Each copy must fail parsing or verification. Parsing is tried first, so verify never
    // sees a view left by a failed parse.
    for (size_t bit = 0; bit < packet.size() * 8; ++bit) {
        bytes bad = packet;
        bad[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        // A flip in the length field may make the packet unparseable instead.
        const bool refused = ktr_packet_parse(bad, &view) != 0 || ktr_packet_verify(&view, &keys) != 0;
        EXPECT_TRUE(refused) << "bit " << bit;
    }
    // Another key refuses it too.
    const bytes other = range(2, 34);
    // Every byte of this key differs by one from the signing key, range(2, 34) against range(1,
    // 33), and it must refuse the untouched packet.
    ktr_session_keys_t wrong{};
    ASSERT_EQ(ktr_session_keys_set(&wrong, std::span<const uint8_t, 32>(other.data(), 32)), 0);
    // The packet is parsed again because the loop above left the view describing the last damaged
    // copy.
    ASSERT_EQ(ktr_packet_parse(packet, &view), 0);
    EXPECT_EQ(ktr_packet_verify(&view, &wrong), -1);
}

// ---- replay window -------------------------------------------------------------

TEST(ReplayWindow, AcceptsEachSequenceOnceWithinSixtyFour) {
    ktr_replay_t w{};
    // Initialisation sets last to -1 so that sequence 0 counts as newer than anything seen, and a
    // repeat of 0 is then a replay.
    ktr_replay_init(&w);
    EXPECT_EQ(w.last, -1);
    EXPECT_EQ(ktr_replay_check_and_mark(&w, 0), 1);
    EXPECT_EQ(ktr_replay_check_and_mark(&w, 0), 0);

    // last = 100 with only bit 0 set.
    w = {1, 100};
    struct step {
        uint32_t seq;
        int accepted;
    };
    // Traced against last = 100: 100 is already marked, and 36 is 64 behind, so it is too old. 37
    // is 63 behind, the oldest still in the window, and 99 is one behind. Each accepted sequence
    // is refused when repeated.
    const step steps[] = {{100, 0}, {36, 0}, {37, 1}, {37, 0}, {99, 1}, {99, 0}};
    for (const step& s : steps) EXPECT_EQ(ktr_replay_check_and_mark(&w, s.seq), s.accepted) << s.seq;
    w = {1, 100};
    // A newer sequence shifts the bitmap left by its distance and sets bit 0, so 101 turns 0b1
    // into 0b11.
    EXPECT_EQ(ktr_replay_check_and_mark(&w, 101), 1);
    EXPECT_EQ(w.bitmap, 0b11u) << "101 shifts the bitmap by one";
    w = {1, 100};
    // 165 is 65 ahead, beyond the 64-bit window, so every older bit is dropped.
    EXPECT_EQ(ktr_replay_check_and_mark(&w, 165), 1);
    EXPECT_EQ(w.bitmap, 1u) << "a jump of 65 leaves only the new bit";
    EXPECT_EQ(w.last, 165);
}

TEST(ReplayWindow, SlidesAcrossSixtyFourAndWrapsAtTwoToThe32) {
    ktr_replay_t w{};
    ktr_replay_init(&w);
    // Deliver 0..199 out of order in blocks; each is accepted exactly once.
    for (uint32_t base = 0; base < 200; base += 8)
        for (uint32_t k : {7u, 0u, 3u, 5u, 1u, 6u, 2u, 4u}) EXPECT_EQ(ktr_replay_check_and_mark(&w, base + k), 1);
    // After 0..199, last is 199 and the bits cover 136..199, from 63 behind down to 0 behind, so
    // all of these are replays. 135 is 64 behind and is refused as too old.
    for (uint32_t seq = 136; seq < 200; ++seq) EXPECT_EQ(ktr_replay_check_and_mark(&w, seq), 0) << seq;
    EXPECT_EQ(ktr_replay_check_and_mark(&w, 135), 0) << "64 behind is too old";

    // Across the wrap: 0xFFFFFFF0 .. 0x0000000F.
    ktr_replay_init(&w);
    // last is a signed 32-bit field, so 0xFFFFFFF0 is stored as -16. Sequences compare with
    // wrap-around, so each of 0xFFFFFFF1 through 0x0F is one newer than the last.
    w.last = static_cast<int32_t>(0xFFFFFFF0u);
    w.bitmap = 1;
    for (uint32_t seq = 0xFFFFFFF1u; seq != 0x10u; ++seq) EXPECT_EQ(ktr_replay_check_and_mark(&w, seq), 1) << seq;
    EXPECT_EQ(w.last, 0x0F);
    // After the wrap, last is 0x0F. 0xFFFFFFFF is 16 behind and already marked, and 0xFFFFFFC0 is
    // 79 behind, outside the window. 0x8000000F lies exactly 2^31 away, which never counts as
    // newer.
    EXPECT_EQ(ktr_replay_check_and_mark(&w, 0xFFFFFFFFu), 0) << "seen before the wrap";
    EXPECT_EQ(ktr_replay_check_and_mark(&w, 0xFFFFFFC0u), 0) << "too old across the wrap";
    EXPECT_EQ(ktr_replay_check_and_mark(&w, 0x8000000Fu), 0) << "half the space away is never newer";
}

}  // namespace
