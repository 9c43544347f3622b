// Both halves of the session handshake and of REKEY, without any transport.
//
// The client answers CHALLENGE with AUTH: an ephemeral X25519 key pair, the
// shared secret with the server's ephemeral key, 32 session bytes derived
// from it with the server's nonce as salt, and an Ed25519 signature by the
// identity key over the transcript nonce || client ephemeral key || server
// ephemeral key, which binds both ephemeral keys to the identity so that a
// man in the middle cannot swap either of them. The server checks that
// signature against the key from HELLO and derives the same bytes.
//
// REKEY derives the next keys from material XOR the identity public key XOR
// the current 32 session bytes, salted with the message's 16 salt bytes and
// 16 zeros: the current keys are the secret input, so an eavesdropper who
// sees the (clear) REKEY body still cannot compute the new keys.
#pragma once

#include <array>
#include <cstdint>

#include "net/crypto.h"
#include "net/identity.h"
#include "net/msg_control.h"

inline constexpr size_t KTR_AUTH_TRANSCRIPT_BYTES = 96;

// The client's handshake state, from CHALLENGE until the client is destroyed.
struct ktr_auth_ctx_t {
    std::array<uint8_t, 32> nonce;
    std::array<uint8_t, 32> server_eph_pk;
    std::array<uint8_t, 32> client_eph_pk;
    ktr_guarded_ptr eph_sk;   // 32 bytes, wiped once AUTH is built
    ktr_session_keys_t keys;  // the derived session keys
};

// The server's handshake state for one connection.
struct ktr_auth_server_t {
    std::array<uint8_t, 32> nonce;
    std::array<uint8_t, 32> server_eph_pk;
    ktr_guarded_ptr eph_sk;
};

// nonce || client_eph_pk || server_eph_pk, the bytes AUTH signs.
void ktr_auth_transcript(std::span<uint8_t, KTR_AUTH_TRANSCRIPT_BYTES> out, std::span<const uint8_t, 32> nonce,
                         std::span<const uint8_t, 32> client_eph_pk, std::span<const uint8_t, 32> server_eph_pk);

// Client, on CHALLENGE: fills auth_out and ctx->keys. 0 or -1 (nothing usable
// is left in ctx on failure).
[[nodiscard]] int ktr_auth_client_respond(ktr_auth_ctx_t* ctx, const ktr_client_identity_t* identity,
                                          const ktr_msg_challenge_t* challenge, ktr_msg_auth_t* auth_out);
// Zeroes the context's session keys, ephemeral secret and nonce.
void ktr_auth_ctx_zero(ktr_auth_ctx_t* ctx);

// Server: a fresh nonce and ephemeral key pair. 0 or -1.
[[nodiscard]] int ktr_auth_server_challenge(ktr_auth_server_t* server, ktr_msg_challenge_t* challenge_out);
// Server, on AUTH: verifies the signature under the HELLO key and derives the
// session keys. 0, or -1 for a bad signature or a degenerate ephemeral key.
[[nodiscard]] int ktr_auth_server_accept(ktr_auth_server_t* server, std::span<const uint8_t, 32> identity_pk,
                                         const ktr_msg_auth_t* auth, ktr_session_keys_t* keys_out);

// Server: fresh salt and material for a REKEY body. 0 or -1.
[[nodiscard]] int ktr_rekey_make(ktr_msg_rekey_t* rekey_out, uint32_t opaque0);
// Both sides: replaces keys with the keys the REKEY body derives. On failure
// the keys are unchanged. The caller then resets its counters and replay
// window and hands bytes 16..31 to voice. The REKEY body is wiped in every
// case. 0 or -1.
[[nodiscard]] int ktr_rekey_apply(ktr_session_keys_t* keys, std::span<const uint8_t, 32> identity_pk,
                                  ktr_msg_rekey_t* rekey);
