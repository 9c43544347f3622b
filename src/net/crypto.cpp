// Session cryptography: see crypto.h.
#include "net/crypto.h"

#include <sodium.h>

#include <array>
#include <cstdio>
#include <cstring>

// The installed operation table; zero-initialised, every entry is null, so derive, compute and
// verify return -1 until ktr_client_crypto_init installs one.
ktr_crypto_vtable_t g_vt{};

namespace {
// libsodium declares its pointers non-null even for zero lengths; an empty
// span may carry a null pointer.
const uint8_t* nonnull(std::span<const uint8_t> s) {
    // Handed out only with a zero length, so its value is never read; it only gives libsodium a
    // non-null address.
    static const uint8_t k_empty = 0;
    return s.data() ? s.data() : &k_empty;
}
}  // namespace

// ---- guarded memory -------------------------------------------------------

void ktr_guarded_free::operator()(uint8_t* p) const {
    // Guarded blocks must go back through sodium_free, not delete; a null pointer is ignored.
    if (p) sodium_free(p);
}

ktr_guarded_ptr ktr_guarded_alloc(size_t size) {
    // Zero bytes or a libsodium that cannot initialise gives null.
    if (size == 0 || sodium_init() < 0) return nullptr;
    auto* p = static_cast<uint8_t*>(sodium_malloc(size));
    if (!p) {
        std::fprintf(stderr, "[net] guarded allocation of %zu bytes failed\n", size);
        return nullptr;
    }
    // The block is zeroed while still accessible, then locked; from here every read or write needs
    // a ktr_guarded_access.
    sodium_memzero(p, size);
    // Ownership is taken before locking so that, if sodium_mprotect_noaccess fails, returning null
    // destroys owner and frees the block.
    ktr_guarded_ptr owner(p);
    if (sodium_mprotect_noaccess(p) != 0) return nullptr;
    return owner;
}

// Unlocks for read-write or read-only as asked; ok() tells whether the unlock worked, and callers
// must check it before touching the block.
ktr_guarded_access::ktr_guarded_access(uint8_t* block, ktr_guarded_mode_t mode) : block_(block), ok_(false) {
    if (!block_) return;
    const int rc = mode == KTR_GUARDED_READWRITE ? sodium_mprotect_readwrite(block_) : sodium_mprotect_readonly(block_);
    ok_ = rc == 0;
}

ktr_guarded_access::~ktr_guarded_access() {
    // Relocks whenever a block was given, even when the unlock failed, so the block ends no-access
    // at scope exit.
    if (block_) (void)sodium_mprotect_noaccess(block_);
}

int ktr_session_keys_create(ktr_session_keys_t* keys) {
    if (!keys) return -1;
    // Allocates only once; an existing block is kept, so repeated calls never lose keys already
    // stored.
    if (!keys->bytes) keys->bytes = ktr_guarded_alloc(KTR_SESSION_KEY_BYTES);
    return keys->bytes ? 0 : -1;
}

int ktr_session_keys_set(ktr_session_keys_t* keys, std::span<const uint8_t, KTR_SESSION_KEY_BYTES> bytes) {
    if (ktr_session_keys_create(keys) != 0) return -1;
    // The access object lives to the end of the function, so the block is relocked after the copy
    // on every return path.
    ktr_guarded_access access(keys->bytes.get(), KTR_GUARDED_READWRITE);
    if (!access.ok()) return -1;
    std::memcpy(keys->bytes.get(), bytes.data(), KTR_SESSION_KEY_BYTES);
    return 0;
}

// ---- HKDF-SHA256 ----------------------------------------------------------


int ktr_hkdf_sha256_extract(std::span<uint8_t, KTR_SHA256_BYTES> prk, std::span<const uint8_t> salt,
                            std::span<const uint8_t> ikm) {
    // HMAC pads a short key with zeros, so an empty salt is the RFC's 32 zeros.
    crypto_auth_hmacsha256_state st;
    // The salt is the HMAC key and the input keying material the message; the state holds
    // key-derived data, so it is wiped on failure as well as success.
    if (crypto_auth_hmacsha256_init(&st, nonnull(salt), salt.size()) != 0 ||
        crypto_auth_hmacsha256_update(&st, nonnull(ikm), ikm.size()) != 0 ||
        crypto_auth_hmacsha256_final(&st, prk.data()) != 0) {
        sodium_memzero(&st, sizeof st);
        return -1;
    }
    sodium_memzero(&st, sizeof st);
    return 0;
}

int ktr_hkdf_sha256_expand(std::span<uint8_t> okm, std::span<const uint8_t> prk, std::span<const uint8_t> info) {
    // 255 blocks of 32 bytes is the most a one-byte counter can number, so with okm at most 8160
    // bytes the counter never wraps; a PRK shorter than one hash is refused. An empty okm skips
    // the loop and succeeds.
    if (okm.size() > 255 * KTR_SHA256_BYTES || prk.size() < KTR_SHA256_BYTES) return -1;
    std::array<uint8_t, KTR_SHA256_BYTES> t{};
    size_t t_len = 0, done = 0;
    crypto_auth_hmacsha256_state st;
    int rc = 0;
    // For 40 bytes: round 1 hashes the empty T(0), info and 1 into 32 bytes; round 2 hashes T(1),
    // info and 2, and its first 8 bytes finish okm.
    for (uint8_t counter = 1; done < okm.size(); ++counter) {
        // T(i) = HMAC(PRK, T(i-1) || info || i)
        if (crypto_auth_hmacsha256_init(&st, prk.data(), prk.size()) != 0 ||
            crypto_auth_hmacsha256_update(&st, t.data(), t_len) != 0 ||
            crypto_auth_hmacsha256_update(&st, nonnull(info), info.size()) != 0 ||
            crypto_auth_hmacsha256_update(&st, &counter, 1) != 0 || crypto_auth_hmacsha256_final(&st, t.data()) != 0) {
            rc = -1;
            break;
        }
        // After the first round T(i-1) is the whole 32-byte block.
        t_len = t.size();
        const size_t n = okm.size() - done < t.size() ? okm.size() - done : t.size();
        std::memcpy(okm.data() + done, t.data(), n);
        done += n;
    }
    sodium_memzero(&st, sizeof st);
    sodium_memzero(t.data(), t.size());
    // A failed round wipes the partial output so callers never see half a key.
    if (rc != 0) sodium_memzero(okm.data(), okm.size());
    return rc;
}

// ---- the six table operations ---------------------------------------------

namespace {

int derive_session_key(uint8_t* out32, const uint8_t* ikm32, const uint8_t* salt32) {
    std::array<uint8_t, KTR_SHA256_BYTES> prk{};
    // The info bytes exclude the terminator that sizeof counts on a string literal.
    const auto info = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(KTR_SESSION_INFO),
                                               sizeof KTR_SESSION_INFO - 1);
    // Extract with the 32-byte salt, then expand straight into the caller's KTR_SESSION_KEY_BYTES;
    // the PRK is wiped either way.
    int rc = ktr_hkdf_sha256_extract(prk, {salt32, 32}, {ikm32, 32});
    if (rc == 0) rc = ktr_hkdf_sha256_expand({out32, KTR_SESSION_KEY_BYTES}, prk, info);
    sodium_memzero(prk.data(), prk.size());
    return rc;
}

int hmac_full(const uint8_t* key16, const uint8_t* data, size_t len, uint8_t* mac32) {
    crypto_auth_hmacsha256_state st;
    // The key is always KTR_HMAC_KEY_BYTES long; the result is the full 32-byte MAC.
    const int rc = crypto_auth_hmacsha256_init(&st, key16, KTR_HMAC_KEY_BYTES) == 0 &&
                           crypto_auth_hmacsha256_update(&st, data, len) == 0 &&
                           crypto_auth_hmacsha256_final(&st, mac32) == 0
                       ? 0
                       : -1;
    sodium_memzero(&st, sizeof st);
    return rc;
}

int hmac_truncated(const uint8_t* key16, const uint8_t* data, size_t len, uint8_t* tag, size_t tag_len) {
    std::array<uint8_t, KTR_SHA256_BYTES> mac{};
    const int rc = hmac_full(key16, data, len, mac.data());
    // Keeps the leading tag_len bytes, which must not exceed the 32 computed.
    if (rc == 0) std::memcpy(tag, mac.data(), tag_len);
    sodium_memzero(mac.data(), mac.size());
    return rc;
}

int verify_truncated(const uint8_t* key16, const uint8_t* data, size_t len, const uint8_t* tag, size_t tag_len) {
    std::array<uint8_t, KTR_SHA256_BYTES> mac{};
    int rc = hmac_full(key16, data, len, mac.data());
    // sodium_memcmp takes the same time wherever the bytes differ; 0 means the tags match.
    if (rc == 0) rc = sodium_memcmp(mac.data(), tag, tag_len) == 0 ? 0 : -1;
    sodium_memzero(mac.data(), mac.size());
    return rc;
}

int hmac_compute_full(const uint8_t* key16, const uint8_t* data, size_t len, uint8_t* tag16) {
    return hmac_truncated(key16, data, len, tag16, KTR_TAG_BYTES);
}
int hmac_verify_truncated(const uint8_t* key16, const uint8_t* data, size_t len, const uint8_t* tag16) {
    return verify_truncated(key16, data, len, tag16, KTR_TAG_BYTES);
}
int hmac_compute_short8(const uint8_t* key16, const uint8_t* data, size_t len, uint8_t* tag8) {
    return hmac_truncated(key16, data, len, tag8, KTR_SHORT_TAG_BYTES);
}
int hmac_verify_short8(const uint8_t* key16, const uint8_t* data, size_t len, const uint8_t* tag8) {
    return verify_truncated(key16, data, len, tag8, KTR_SHORT_TAG_BYTES);
}
void crypto_memzero_fn(void* p, size_t len) { sodium_memzero(p, len); }

// Positional initialisation: each function lands in the member at the same position of
// ktr_crypto_vtable_t, so this order must follow that struct's.
constexpr ktr_crypto_vtable_t k_vtable = {
    derive_session_key, hmac_compute_full, hmac_verify_truncated,
    crypto_memzero_fn,  hmac_compute_short8, hmac_verify_short8,
};

// Users of the table: a client and a server may share one process (tests, a
// later local server), and one of them shutting down must not pull the table
// from under the other.
int s_crypto_users = 0;

}  // namespace

int ktr_client_crypto_init() {
    // A failed sodium_init installs nothing and counts no user.
    if (sodium_init() < 0) {
        std::fprintf(stderr, "[net] sodium_init failed\n");
        return -1;
    }
    ktr_session_install_crypto(&k_vtable);
    // Each successful init counts one user and reinstalls the same table.
    ++s_crypto_users;
    return 0;
}

void ktr_client_crypto_shutdown() {
    // Client and server both initialised make 2; the first shutdown leaves 1 and the table stays;
    // the second clears it. An unpaired shutdown at 0 still clears it.
    if (s_crypto_users > 0) --s_crypto_users;
    if (s_crypto_users == 0) ktr_session_install_crypto(nullptr);
}

// The table is copied by value, so the caller's table need not outlive the call; null installs
// all-null entries.
void ktr_session_install_crypto(const ktr_crypto_vtable_t* table) { g_vt = table ? *table : ktr_crypto_vtable_t{}; }

int ktr_session_derive(std::span<uint8_t, KTR_SESSION_KEY_BYTES> keys_out, std::span<const uint8_t, 32> ikm,
                       std::span<const uint8_t, 32> salt) {
    if (!g_vt.derive) return -1;
    // The result goes through a temporary so keys_out is written only on success, and the
    // temporary is wiped.
    std::array<uint8_t, KTR_SESSION_KEY_BYTES> tmp{};
    const int rc = g_vt.derive(tmp.data(), ikm.data(), salt.data());
    if (rc == 0) std::memcpy(keys_out.data(), tmp.data(), tmp.size());
    sodium_memzero(tmp.data(), tmp.size());
    return rc == 0 ? 0 : -1;
}

int ktr_session_hmac_compute(std::span<const uint8_t> key, std::span<const uint8_t> data,
                             std::span<uint8_t, KTR_TAG_BYTES> tag_out) {
    // Keys shorter than KTR_HMAC_KEY_BYTES are refused; the installed entries read only that many
    // bytes of a longer key.
    if (key.size() < KTR_HMAC_KEY_BYTES || !g_vt.hmac) return -1;
    return g_vt.hmac(key.data(), nonnull(data), data.size(), tag_out.data()) == 0 ? 0 : -1;
}

int ktr_session_hmac_verify(std::span<const uint8_t> key, std::span<const uint8_t> data,
                            std::span<const uint8_t, KTR_TAG_BYTES> tag) {
    if (key.size() < KTR_HMAC_KEY_BYTES || !g_vt.verify) return -1;
    return g_vt.verify(key.data(), nonnull(data), data.size(), tag.data()) == 0 ? 0 : -1;
}

int ktr_session_hmac_compute_short(std::span<const uint8_t> key, std::span<const uint8_t> data,
                                   std::span<uint8_t, KTR_SHORT_TAG_BYTES> tag_out) {
    if (key.size() < KTR_HMAC_KEY_BYTES) return -1;
    if (g_vt.hmac_short) return g_vt.hmac_short(key.data(), nonnull(data), data.size(), tag_out.data()) == 0 ? 0 : -1;
    // Without the short entry the short tag is the head of the full one.
    std::array<uint8_t, KTR_TAG_BYTES> full{};
    const int rc = ktr_session_hmac_compute(key, data, full);
    if (rc == 0) std::memcpy(tag_out.data(), full.data(), KTR_SHORT_TAG_BYTES);
    sodium_memzero(full.data(), full.size());
    return rc;
}

int ktr_session_hmac_verify_short(std::span<const uint8_t> key, std::span<const uint8_t> data,
                                  std::span<const uint8_t, KTR_SHORT_TAG_BYTES> tag) {
    if (key.size() < KTR_HMAC_KEY_BYTES) return -1;
    if (g_vt.verify_short) return g_vt.verify_short(key.data(), nonnull(data), data.size(), tag.data()) == 0 ? 0 : -1;
    std::array<uint8_t, KTR_SHORT_TAG_BYTES> mine{};
    int rc = ktr_session_hmac_compute_short(key, data, mine);
    // The fallback recomputes the short tag and compares it in constant time, as the installed
    // entry does.
    if (rc == 0) rc = sodium_memcmp(mine.data(), tag.data(), KTR_SHORT_TAG_BYTES) == 0 ? 0 : -1;
    sodium_memzero(mine.data(), mine.size());
    return rc;
}

void ktr_session_keys_zero(std::span<uint8_t, KTR_SESSION_KEY_BYTES> keys) {
    // The volatile loop zeroes the keys even with no table installed; an installed memzero then
    // wipes them again.
    volatile uint8_t* p = keys.data();
    for (size_t i = 0; i < keys.size(); ++i) p[i] = 0;
    if (g_vt.memzero) g_vt.memzero(keys.data(), keys.size());
}

// ---- primitives -----------------------------------------------------------

int ktr_crypto_ed25519_sign(std::span<uint8_t, KTR_ED25519_SIG_BYTES> sig_out, std::span<const uint8_t> msg,
                            const uint8_t* sk64) {
    if (!sk64) return -1;
    // A detached signature over the message; its length output is not asked for.
    return crypto_sign_ed25519_detached(sig_out.data(), nullptr, nonnull(msg), msg.size(), sk64) == 0 ? 0 : -1;
}

int ktr_crypto_ed25519_verify(std::span<const uint8_t, KTR_ED25519_SIG_BYTES> sig, std::span<const uint8_t> msg,
                              std::span<const uint8_t, KTR_ED25519_PK_BYTES> pk) {
    return crypto_sign_ed25519_verify_detached(sig.data(), nonnull(msg), msg.size(), pk.data()) == 0 ? 0 : -1;
}

int ktr_crypto_ed25519_pk_to_x25519(std::span<uint8_t, KTR_X25519_BYTES> x_pk_out,
                                    std::span<const uint8_t, KTR_ED25519_PK_BYTES> ed_pk) {
    // Points that libsodium cannot convert give -1 here.
    return crypto_sign_ed25519_pk_to_curve25519(x_pk_out.data(), ed_pk.data()) == 0 ? 0 : -1;
}

int ktr_crypto_x25519_keypair(std::span<uint8_t, KTR_X25519_BYTES> pk_out, uint8_t* sk_out32) {
    if (!sk_out32) return -1;
    randombytes_buf(sk_out32, KTR_X25519_BYTES);
    // Clamping: clear the three low bits, clear the top bit and set bit 254; a first byte of 0xFF
    // becomes 0xF8 and a last byte of 0xFF becomes 0x7F.
    sk_out32[0] &= 248;
    sk_out32[31] &= 127;
    sk_out32[31] |= 64;
    if (crypto_scalarmult_base(pk_out.data(), sk_out32) != 0) {
        // The secret is wiped when the public key cannot be made.
        sodium_memzero(sk_out32, KTR_X25519_BYTES);
        return -1;
    }
    return 0;
}

int ktr_crypto_x25519_shared(uint8_t* out32, const uint8_t* sk32, std::span<const uint8_t, KTR_X25519_BYTES> peer_pk) {
    if (!out32 || !sk32) return -1;
    // On failure the output is wiped so a caller cannot use it.
    if (crypto_scalarmult(out32, sk32, peer_pk.data()) != 0) {
        sodium_memzero(out32, KTR_X25519_BYTES);
        return -1;
    }
    return 0;
}

void ktr_crypto_random_bytes(std::span<uint8_t> buf) { randombytes_buf(buf.data(), buf.size()); }

void ktr_crypto_memzero(void* buf, size_t len) {
    if (buf) sodium_memzero(buf, len);
}

// ---- replay window --------------------------------------------------------

void ktr_replay_init(ktr_replay_t* window) {
    if (!window) return;
    window->bitmap = 0;
    // last = -1 makes the first sequence count as newer: for seq 0, d = 0 - 0xFFFFFFFF = 1, so
    // bitmap becomes 1 and last 0.
    window->last = -1;
}

int ktr_replay_check_and_mark(ktr_replay_t* window, uint32_t seq) {
    // A null window rejects everything.
    if (!window) return 0;
    // Signed 32-bit distance, so the window keeps working across the wrap.
    const int32_t d = static_cast<int32_t>(seq - static_cast<uint32_t>(window->last));
    if (d <= 0) {
        // Bit k of bitmap stands for last - k. d = 0 is last itself, whose bit 0 is already set,
        // so its repeat is rejected; anything over 63 behind is rejected outright.
        if (d < -63) return 0;
        const uint64_t bit = uint64_t{1} << static_cast<unsigned>(-d);
        if (window->bitmap & bit) return 0;
        window->bitmap |= bit;
        return 1;
    }
    // A newer sequence shifts the history up by d and marks itself in bit 0: with last 100 and 98
    // seen, 105 moves them to bits 5 and 7. A jump over 63 drops all history; last 0xFFFFFFFE with
    // seq 1 gives d = 3.
    window->bitmap = d > 63 ? 1 : (window->bitmap << d) | 1;
    window->last = static_cast<int32_t>(seq);
    return 1;
}
