// Handshake and rekey: see handshake.h.
#include "net/handshake.h"

#include <sodium.h>

#include <cstring>

namespace {

// Wipes a stack secret when the scope ends, whatever the exit path.
template <size_t N>
struct wiped_array {
    std::array<uint8_t, N> bytes{};
    // The destructor runs on every return path, so each early exit still wipes the secret.
    ~wiped_array() { sodium_memzero(bytes.data(), N); }
};

}  // namespace

void ktr_auth_transcript(std::span<uint8_t, KTR_AUTH_TRANSCRIPT_BYTES> out, std::span<const uint8_t, 32> nonce,
                         std::span<const uint8_t, 32> client_eph_pk, std::span<const uint8_t, 32> server_eph_pk) {
    // Offsets 0, 32 and 64; client and server must build this exact order, or the signature check
    // fails.
    std::memcpy(out.data(), nonce.data(), 32);
    std::memcpy(out.data() + 32, client_eph_pk.data(), 32);
    std::memcpy(out.data() + 64, server_eph_pk.data(), 32);
}

int ktr_auth_client_respond(ktr_auth_ctx_t* ctx, const ktr_client_identity_t* identity,
                            const ktr_msg_challenge_t* challenge, ktr_msg_auth_t* auth_out) {
    if (!ctx || !identity || !identity->sk || !challenge || !auth_out) return -1;
    // Starting from a zeroed context drops any keys from an earlier handshake before new ones are
    // derived.
    ktr_auth_ctx_zero(ctx);
    ctx->nonce = challenge->nonce;
    ctx->server_eph_pk = challenge->server_eph_pk;
    ctx->eph_sk = ktr_guarded_alloc(KTR_X25519_BYTES);
    // Either allocation failing clears ctx again, so no partial state is left.
    if (!ctx->eph_sk || ktr_session_keys_create(&ctx->keys) != 0) {
        ktr_auth_ctx_zero(ctx);
        return -1;
    }
    wiped_array<KTR_X25519_BYTES> shared;
    wiped_array<KTR_SESSION_KEY_BYTES> keys;
    int rc = -1;
    {
        ktr_guarded_access access(ctx->eph_sk.get(), KTR_GUARDED_READWRITE);
        // The keypair call writes the secret into eph_sk and the public key into
        // ctx->client_eph_pk; the shared call fails for a degenerate server key.
        if (access.ok() && ktr_crypto_x25519_keypair(ctx->client_eph_pk, ctx->eph_sk.get()) == 0 &&
            ktr_crypto_x25519_shared(shared.bytes.data(), ctx->eph_sk.get(), ctx->server_eph_pk) == 0)
            rc = 0;
    }
    // Freed on success and failure alike, after the access scope has closed, so the secret never
    // outlives this call.
    ctx->eph_sk.reset();  // the ephemeral secret has done its work
    // The server's nonce is the salt on both sides, so the same shared secret gives both the same
    // 32 bytes.
    if (rc == 0) rc = ktr_session_derive(keys.bytes, shared.bytes, ctx->nonce);
    if (rc == 0) rc = ktr_session_keys_set(&ctx->keys, keys.bytes);
    if (rc == 0) {
        std::array<uint8_t, KTR_AUTH_TRANSCRIPT_BYTES> transcript{};
        ktr_auth_transcript(transcript, ctx->nonce, ctx->client_eph_pk, ctx->server_eph_pk);
        rc = ktr_client_identity_sign(identity, auth_out->signature, transcript);
        // The caller sends auth_out only when rc is 0.
        auth_out->client_eph_pk = ctx->client_eph_pk;
    }
    // Any failure wipes keys and handshake state, so ctx holds nothing half-derived.
    if (rc != 0) ktr_auth_ctx_zero(ctx);
    return rc;
}

void ktr_auth_ctx_zero(ktr_auth_ctx_t* ctx) {
    if (!ctx) return;
    ctx->keys.bytes.reset();  // sodium_free wipes the block
    ctx->eph_sk.reset();
    sodium_memzero(ctx->nonce.data(), ctx->nonce.size());
    sodium_memzero(ctx->server_eph_pk.data(), ctx->server_eph_pk.size());
    sodium_memzero(ctx->client_eph_pk.data(), ctx->client_eph_pk.size());
}

int ktr_auth_server_challenge(ktr_auth_server_t* server, ktr_msg_challenge_t* challenge_out) {
    if (!server || !challenge_out) return -1;
    // Replaces any earlier ephemeral secret for this connection; the old block is freed by its
    // owner.
    server->eph_sk = ktr_guarded_alloc(KTR_X25519_BYTES);
    if (!server->eph_sk) return -1;
    ktr_crypto_random_bytes(server->nonce);
    // Held until return, so the block is made inaccessible again on every exit.
    ktr_guarded_access access(server->eph_sk.get(), KTR_GUARDED_READWRITE);
    if (!access.ok() || ktr_crypto_x25519_keypair(server->server_eph_pk, server->eph_sk.get()) != 0) return -1;
    challenge_out->nonce = server->nonce;
    challenge_out->server_eph_pk = server->server_eph_pk;
    return 0;
}

int ktr_auth_server_accept(ktr_auth_server_t* server, std::span<const uint8_t, 32> identity_pk,
                           const ktr_msg_auth_t* auth, ktr_session_keys_t* keys_out) {
    // A null eph_sk means no challenge is pending or it was already used, so a second AUTH for the
    // same challenge fails.
    if (!server || !server->eph_sk || !auth || !keys_out) return -1;
    std::array<uint8_t, KTR_AUTH_TRANSCRIPT_BYTES> transcript{};
    ktr_auth_transcript(transcript, server->nonce, auth->client_eph_pk, server->server_eph_pk);
    // On a bad signature eph_sk is kept, so the pending challenge stays open.
    if (ktr_crypto_ed25519_verify(auth->signature, transcript, identity_pk) != 0) return -1;
    wiped_array<KTR_X25519_BYTES> shared;
    wiped_array<KTR_SESSION_KEY_BYTES> keys;
    int rc = -1;
    {
        ktr_guarded_access access(server->eph_sk.get(), KTR_GUARDED_READONLY);
        if (access.ok()) rc = ktr_crypto_x25519_shared(shared.bytes.data(), server->eph_sk.get(), auth->client_eph_pk);
    }
    // The secret is used for one key agreement only, whether or not it succeeded.
    server->eph_sk.reset();
    if (rc == 0) rc = ktr_session_derive(keys.bytes, shared.bytes, server->nonce);
    if (rc == 0) rc = ktr_session_keys_set(keys_out, keys.bytes);
    return rc;
}

int ktr_rekey_make(ktr_msg_rekey_t* rekey_out, uint32_t opaque0) {
    if (!rekey_out) return -1;
    rekey_out->opaque0 = opaque0;
    ktr_crypto_random_bytes(rekey_out->salt);
    ktr_crypto_random_bytes(rekey_out->material);
    return 0;
}

int ktr_rekey_apply(ktr_session_keys_t* keys, std::span<const uint8_t, 32> identity_pk, ktr_msg_rekey_t* rekey) {
    if (!rekey) return -1;
    int rc = -1;
    if (keys && keys->bytes) {
        wiped_array<32> input;
        wiped_array<32> salt;
        wiped_array<KTR_SESSION_KEY_BYTES> next;
        {
            ktr_guarded_access access(keys->bytes.get(), KTR_GUARDED_READONLY);
            if (access.ok()) {
                // The current session bytes are read only inside the access scope, while the block
                // is readable.
                for (size_t i = 0; i < 32; ++i)
                    input.bytes[i] = rekey->material[i] ^ identity_pk[i] ^ keys->bytes.get()[i];
                rc = 0;
            }
        }
        // salt is zero-initialised, so copying the message's salt leaves the remaining bytes zero.
        std::memcpy(salt.bytes.data(), rekey->salt.data(), rekey->salt.size());  // then 16 zeros
        if (rc == 0) rc = ktr_session_derive(next.bytes, input.bytes, salt.bytes);
        // The block is overwritten only after derivation succeeded, so a failure leaves the old
        // keys in place.
        if (rc == 0) rc = ktr_session_keys_set(keys, next.bytes);
    }
    // Runs even when keys or its block is missing.
    sodium_memzero(rekey, sizeof *rekey);
    return rc;
}
