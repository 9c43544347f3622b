// The player's long-term Ed25519 identity and its key file (104 bytes, mode
// 0600: "KDIK", version 1, public key, secret key). The secret key lives in
// guarded memory that is inaccessible except while it is filled, used for a
// signature or written out.
#pragma once

#include <array>
#include <cstdint>

#include "net/crypto.h"

inline constexpr uint32_t KTR_IDENTITY_MAGIC = 0x4B49444B;  // "KDIK" as the file's first four bytes
inline constexpr uint32_t KTR_IDENTITY_VERSION = 1;
inline constexpr size_t KTR_IDENTITY_FILE_BYTES = 104;

struct ktr_client_identity_t {
    std::array<uint8_t, KTR_ED25519_PK_BYTES> pk;
    ktr_guarded_ptr sk;  // 64 bytes: seed then public key
};

// 0 loaded, 1 newly generated and written (the file did not exist), -1 failure
// with errno set: EACCES for a file readable or writable by group or others,
// ELOOP for a symbolic link, EINVAL for a file that is not a sound key file.
// A refused file is never replaced.
[[nodiscard]] int ktr_client_identity_load_or_generate(ktr_client_identity_t* identity, const char* path);

// A fresh key pair in memory only. 0 or -1.
[[nodiscard]] int ktr_client_identity_generate(ktr_client_identity_t* identity);

// Writes the key file atomically: "<path>.tmp" created exclusively with mode
// 0600 without following links, written, flushed, renamed. 0 or -1.
[[nodiscard]] int ktr_client_identity_write(const char* path, const ktr_client_identity_t* identity);

// Frees the secret and zeroes the public key.
void ktr_client_identity_free(ktr_client_identity_t* identity);

// Ed25519 signature of msg with the identity's secret key, which is readable
// only for the duration of the call. 0 or -1.
[[nodiscard]] int ktr_client_identity_sign(const ktr_client_identity_t* identity,
                                           std::span<uint8_t, KTR_ED25519_SIG_BYTES> sig_out,
                                           std::span<const uint8_t> msg);
