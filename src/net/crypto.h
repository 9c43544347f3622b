// Session cryptography on libsodium: guarded memory for secrets, HKDF-SHA256
// (built on HMAC-SHA256, which the libsodium we ship has; it has no HKDF),
// the session key derivation, the 16- and 8-byte HMAC tags, Ed25519 and X25519
// wrappers and the 64-entry replay window. The six session operations go
// through one table (`g_vt`) installed by ktr_client_crypto_init.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

inline constexpr size_t KTR_SESSION_KEY_BYTES = 32;  // 0..15 packet key, 16..31 voice key
inline constexpr size_t KTR_HMAC_KEY_BYTES = 16;
inline constexpr size_t KTR_TAG_BYTES = 16;
inline constexpr size_t KTR_SHORT_TAG_BYTES = 8;
inline constexpr size_t KTR_SHA256_BYTES = 32;
inline constexpr size_t KTR_ED25519_PK_BYTES = 32;
inline constexpr size_t KTR_ED25519_SK_BYTES = 64;
inline constexpr size_t KTR_ED25519_SIG_BYTES = 64;
inline constexpr size_t KTR_X25519_BYTES = 32;
inline constexpr char KTR_SESSION_INFO[] = "kestrune-session-v1";  // 19 bytes, used without the NUL

// ---- guarded memory -------------------------------------------------------

// A sodium_malloc block, freed (and wiped) by sodium_free.
struct ktr_guarded_free {
    void operator()(uint8_t* p) const;
};
using ktr_guarded_ptr = std::unique_ptr<uint8_t, ktr_guarded_free>;

// size bytes of guarded memory, zeroed and left inaccessible; null on failure.
ktr_guarded_ptr ktr_guarded_alloc(size_t size);

enum ktr_guarded_mode_t {
    KTR_GUARDED_READONLY = 0,
    KTR_GUARDED_READWRITE = 1,
};

// Opens a guarded block for the lifetime of the scope and makes it
// inaccessible again when the scope ends. ok() is false when the block is
// null or the protection could not be changed.
class ktr_guarded_access {
public:
    ktr_guarded_access(uint8_t* block, ktr_guarded_mode_t mode);
    ~ktr_guarded_access();
    ktr_guarded_access(const ktr_guarded_access&) = delete;
    ktr_guarded_access& operator=(const ktr_guarded_access&) = delete;
    bool ok() const { return ok_; }

private:
    uint8_t* block_;
    bool ok_;
};

// 32 session key bytes in guarded memory.
struct ktr_session_keys_t {
    ktr_guarded_ptr bytes;
};

// Allocates the guarded block (zeroed) unless it exists. 0 or -1.
int ktr_session_keys_create(ktr_session_keys_t* keys);
// Copies 32 bytes into the block (creating it when needed). 0 or -1.
int ktr_session_keys_set(ktr_session_keys_t* keys, std::span<const uint8_t, KTR_SESSION_KEY_BYTES> bytes);

// ---- operation table ------------------------------------------------------

struct ktr_crypto_vtable_t {
    int (*derive)(uint8_t* out32, const uint8_t* ikm32, const uint8_t* salt32);
    int (*hmac)(const uint8_t* key16, const uint8_t* data, size_t len, uint8_t* tag16);
    int (*verify)(const uint8_t* key16, const uint8_t* data, size_t len, const uint8_t* tag16);
    void (*memzero)(void* p, size_t len);
    int (*hmac_short)(const uint8_t* key16, const uint8_t* data, size_t len, uint8_t* tag8);
    int (*verify_short)(const uint8_t* key16, const uint8_t* data, size_t len, const uint8_t* tag8);
};

extern ktr_crypto_vtable_t g_vt;

// 0, or -1 when sodium_init fails; installs the operation table. Calls are
// counted: the table is cleared when the last user shuts down.
[[nodiscard]] int ktr_client_crypto_init();
void ktr_client_crypto_shutdown();
// Copies the six entries; null clears them.
void ktr_session_install_crypto(const ktr_crypto_vtable_t* table);

// ---- HKDF-SHA256 (RFC 5869) -----------------------------------------------

// PRK = HMAC-SHA256(key = salt, ikm). An empty salt means 32 zero bytes. 0 or -1.
[[nodiscard]] int ktr_hkdf_sha256_extract(std::span<uint8_t, KTR_SHA256_BYTES> prk, std::span<const uint8_t> salt,
                                          std::span<const uint8_t> ikm);
// OKM of okm.size() bytes (at most 255 * 32). 0 or -1.
[[nodiscard]] int ktr_hkdf_sha256_expand(std::span<uint8_t> okm, std::span<const uint8_t> prk,
                                         std::span<const uint8_t> info);

// ---- session operations ---------------------------------------------------

// 32 key bytes = HKDF-SHA256(salt, ikm, info "kestrune-session-v1"). 0 or -1.
[[nodiscard]] int ktr_session_derive(std::span<uint8_t, KTR_SESSION_KEY_BYTES> keys_out,
                                     std::span<const uint8_t, 32> ikm, std::span<const uint8_t, 32> salt);
// Tags are HMAC-SHA256 keyed with the first 16 bytes of key, cut to 16 or 8
// bytes. 0 on success or match, -1 otherwise (also for a key under 16 bytes or
// a missing table entry).
[[nodiscard]] int ktr_session_hmac_compute(std::span<const uint8_t> key, std::span<const uint8_t> data,
                                           std::span<uint8_t, KTR_TAG_BYTES> tag_out);
[[nodiscard]] int ktr_session_hmac_verify(std::span<const uint8_t> key, std::span<const uint8_t> data,
                                          std::span<const uint8_t, KTR_TAG_BYTES> tag);
[[nodiscard]] int ktr_session_hmac_compute_short(std::span<const uint8_t> key, std::span<const uint8_t> data,
                                                 std::span<uint8_t, KTR_SHORT_TAG_BYTES> tag_out);
[[nodiscard]] int ktr_session_hmac_verify_short(std::span<const uint8_t> key, std::span<const uint8_t> data,
                                                std::span<const uint8_t, KTR_SHORT_TAG_BYTES> tag);
// Zeros, then the table's memzero.
void ktr_session_keys_zero(std::span<uint8_t, KTR_SESSION_KEY_BYTES> keys);

// ---- primitives -----------------------------------------------------------

[[nodiscard]] int ktr_crypto_ed25519_sign(std::span<uint8_t, KTR_ED25519_SIG_BYTES> sig_out,
                                          std::span<const uint8_t> msg, const uint8_t* sk64);
[[nodiscard]] int ktr_crypto_ed25519_verify(std::span<const uint8_t, KTR_ED25519_SIG_BYTES> sig,
                                            std::span<const uint8_t> msg,
                                            std::span<const uint8_t, KTR_ED25519_PK_BYTES> pk);
[[nodiscard]] int ktr_crypto_ed25519_pk_to_x25519(std::span<uint8_t, KTR_X25519_BYTES> x_pk_out,
                                                  std::span<const uint8_t, KTR_ED25519_PK_BYTES> ed_pk);
// Clamped random secret and its public key.
[[nodiscard]] int ktr_crypto_x25519_keypair(std::span<uint8_t, KTR_X25519_BYTES> pk_out, uint8_t* sk_out32);
// Fails for a degenerate peer key.
[[nodiscard]] int ktr_crypto_x25519_shared(uint8_t* out32, const uint8_t* sk32,
                                           std::span<const uint8_t, KTR_X25519_BYTES> peer_pk);
void ktr_crypto_random_bytes(std::span<uint8_t> buf);
void ktr_crypto_memzero(void* buf, size_t len);

// ---- replay window --------------------------------------------------------

struct ktr_replay_t {
    uint64_t bitmap;  // bit k: sequence last - k has been seen
    int32_t last;     // highest accepted sequence; -1 after ktr_replay_init
};

void ktr_replay_init(ktr_replay_t* window);
// 1 accepted (and now marked), 0 rejected (seen, or older than 63 behind last).
int ktr_replay_check_and_mark(ktr_replay_t* window, uint32_t seq);
