// Handshake and control message codecs: see msg_control.h.
#include "net/msg_control.h"

#include <cstring>

#include "base/wire_io.h"

namespace {

// Spawn bounds for WELCOME, checked on both sides. The encoder refuses a value outside them, and
// the decoder fails rather than clamping. The range is that of a 12-bit signed number: 4096
// positions.
constexpr int16_t kSpawnMin = -2048, kSpawnMax = 2047;

// Control means bytes 0..31 and 127. Bytes 128 and above pass unchanged.
bool is_control(uint8_t c) { return c < 32 || c == 127; }

// Copies a name of n bytes into dst (n + 1 bytes), replacing control bytes
// with `replacement` unless it is 0, and NUL-terminates.
void copy_name(std::span<const uint8_t> src, char* dst, char replacement) {
    // dst must hold src.size() + 1 bytes. Both callers check the length against KTR_NAME_MAX
    // first, so at most 24 bytes land in the 25-byte name arrays.
    for (size_t i = 0; i < src.size(); ++i) {
        const uint8_t c = src[i];
        // When replacement is 0 the test short-circuits and every byte is copied as it is. That is
        // how WELCOME keeps a name raw while HELLO turns, for example, a tab (9) into '_'.
        dst[i] = replacement && is_control(c) ? replacement : static_cast<char>(c);
    }
    // The terminator goes at src.size(), so an empty name yields a lone NUL.
    dst[src.size()] = '\0';
}

// The length comes from the struct rather than strlen. Bytes after len in name are never sent, and
// a NUL inside the first len bytes is sent as data.
void put_name(ktr_wire_writer_t* w, uint8_t len, const char* name) {
    ktr_wire_require(w, len <= KTR_NAME_MAX);
    ktr_wire_put_u8(w, len);
    // When len is over KTR_NAME_MAX the guard keeps name from being read for len bytes, which
    // could pass the end of the 25-byte array. The encode still returns -1.
    if (!w->failed) ktr_wire_put_bytes(w, {reinterpret_cast<const uint8_t*>(name), len});
}

// u8/u16 length-prefixed text whose length may not exceed max.
int put_text_u16(ktr_wire_writer_t* w, std::string_view text, size_t max) {
    // max is at most 512 at every call site, so once this check passes the u16 cast below cannot
    // truncate. A longer text makes the whole encode return -1.
    ktr_wire_require(w, text.size() <= max);
    ktr_wire_put_u16(w, static_cast<uint16_t>(text.size()));
    ktr_wire_put_text(w, text);
    // The BYE, KICKED and BROADCAST encoders return this value directly. It therefore has to count
    // the whole body written so far, such as the reason byte plus the prefix plus the text.
    return ktr_wire_writer_result(w);
}

}  // namespace

// Fields go out in the same order the decoder reads them: version, 32-byte key, name, gender. A
// 5-byte name gives 1 + 32 + 1 + 5 + 1 = 40 bytes.
int ktr_msg_hello_encode(std::span<uint8_t> out, const ktr_msg_hello_t* msg) {
    if (!msg) return -1;
    ktr_wire_writer_t w = ktr_wire_writer(out);
    ktr_wire_put_u8(&w, msg->protocol_version);
    ktr_wire_put_bytes(&w, msg->identity_pk);
    put_name(&w, msg->name_len, msg->name);
    // Gender is checked after the name has gone out. Any failed check still turns the whole result
    // into -1.
    ktr_wire_require(&w, msg->gender <= 2);
    ktr_wire_put_u8(&w, msg->gender);
    return ktr_wire_writer_result(&w);
}

int ktr_msg_hello_decode(std::span<const uint8_t> in, ktr_msg_hello_t* out) {
    if (!out) return -1;
    ktr_wire_reader_t r = ktr_wire_reader(in);
    out->protocol_version = ktr_wire_get_u8(&r);
    ktr_wire_get_bytes(&r, out->identity_pk);
    out->name_len = ktr_wire_get_u8(&r);
    // The length is checked before the take. A length of 25 fails the decode even when 25 bytes
    // are present.
    ktr_wire_require(&r, out->name_len <= KTR_NAME_MAX);
    const std::span<const uint8_t> name = ktr_wire_take(&r, out->name_len);
    const uint8_t gender = ktr_wire_get_u8(&r);
    // Every read finishes before anything is copied. On failure out->name is untouched, but
    // protocol_version, identity_pk and name_len are already written.
    if (r.failed) return -1;
    copy_name(name, out->name, '_');
    // Here the decoder is lenient while the encoder is strict: a gender byte of 7 decodes as 0
    // instead of failing.
    out->gender = gender <= 2 ? gender : 0;
    return 0;
}

int ktr_msg_challenge_encode(std::span<uint8_t> out, const ktr_msg_challenge_t* msg) {
    if (!msg) return -1;
    ktr_wire_writer_t w = ktr_wire_writer(out);
    // Fixed 64-byte body: the 32-byte nonce, then the 32-byte ephemeral key, with no length
    // fields.
    ktr_wire_put_bytes(&w, msg->nonce);
    ktr_wire_put_bytes(&w, msg->server_eph_pk);
    return ktr_wire_writer_result(&w);
}

int ktr_msg_challenge_decode(std::span<const uint8_t> in, ktr_msg_challenge_t* out) {
    if (!out) return -1;
    ktr_wire_reader_t r = ktr_wire_reader(in);
    ktr_wire_get_bytes(&r, out->nonce);
    ktr_wire_get_bytes(&r, out->server_eph_pk);
    return ktr_wire_reader_result(&r);
}

int ktr_msg_auth_encode(std::span<uint8_t> out, const ktr_msg_auth_t* msg) {
    if (!msg) return -1;
    ktr_wire_writer_t w = ktr_wire_writer(out);
    // Fixed 96-byte body: the 64-byte signature, then the 32-byte ephemeral key.
    ktr_wire_put_bytes(&w, msg->signature);
    ktr_wire_put_bytes(&w, msg->client_eph_pk);
    return ktr_wire_writer_result(&w);
}

int ktr_msg_auth_decode(std::span<const uint8_t> in, ktr_msg_auth_t* out) {
    if (!out) return -1;
    ktr_wire_reader_t r = ktr_wire_reader(in);
    ktr_wire_get_bytes(&r, out->signature);
    ktr_wire_get_bytes(&r, out->client_eph_pk);
    return ktr_wire_reader_result(&r);
}

int ktr_msg_welcome_encode(std::span<uint8_t> out, const ktr_msg_welcome_t* msg) {
    if (!msg) return -1;
    ktr_wire_writer_t w = ktr_wire_writer(out);
    // The layout is a fixed 18-byte head (4 + 4 + 4 + 2 + 4), then the name, two i16 spawn values,
    // seven single bytes and the u32 flags. A 10-byte name gives 18 + 1 + 10 + 4 + 7 + 4 = 44
    // bytes.
    ktr_wire_put_u32(&w, msg->opaque0);
    ktr_wire_put_u32(&w, msg->self_entity_id);
    ktr_wire_put_u32(&w, msg->opaque8);
    ktr_wire_put_u16(&w, msg->opaque12);
    ktr_wire_put_u32(&w, msg->voice_session_id);
    put_name(&w, msg->name_len, msg->name);
    // The range checks come before the values are written. A failure still yields -1 for the whole
    // message.
    ktr_wire_require(&w, msg->spawn_x >= kSpawnMin && msg->spawn_x <= kSpawnMax);
    ktr_wire_require(&w, msg->spawn_y >= kSpawnMin && msg->spawn_y <= kSpawnMax);
    ktr_wire_require(&w, msg->opaque_b6 <= 2);
    ktr_wire_put_i16(&w, msg->spawn_x);
    ktr_wire_put_i16(&w, msg->spawn_y);
    ktr_wire_put_u8(&w, msg->opaque_b0);
    ktr_wire_put_u8(&w, msg->opaque_b1);
    ktr_wire_put_u8(&w, msg->opaque_b2);
    ktr_wire_put_u8(&w, msg->infection_stage);
    ktr_wire_put_u8(&w, msg->opaque_b4);
    ktr_wire_put_u8(&w, msg->zone);
    ktr_wire_put_u8(&w, msg->opaque_b6);
    ktr_wire_put_u32(&w, msg->flags);
    return ktr_wire_writer_result(&w);
}

int ktr_msg_welcome_decode(std::span<const uint8_t> in, ktr_msg_welcome_t* out) {
    if (!out) return -1;
    ktr_wire_reader_t r = ktr_wire_reader(in);
    out->opaque0 = ktr_wire_get_u32(&r);
    out->self_entity_id = ktr_wire_get_u32(&r);
    out->opaque8 = ktr_wire_get_u32(&r);
    out->opaque12 = ktr_wire_get_u16(&r);
    out->voice_session_id = ktr_wire_get_u32(&r);
    out->name_len = ktr_wire_get_u8(&r);
    ktr_wire_require(&r, out->name_len <= KTR_NAME_MAX);
    const std::span<const uint8_t> name = ktr_wire_take(&r, out->name_len);
    out->spawn_x = ktr_wire_get_i16(&r);
    out->spawn_y = ktr_wire_get_i16(&r);
    out->opaque_b0 = ktr_wire_get_u8(&r);
    out->opaque_b1 = ktr_wire_get_u8(&r);
    out->opaque_b2 = ktr_wire_get_u8(&r);
    out->infection_stage = ktr_wire_get_u8(&r);
    out->opaque_b4 = ktr_wire_get_u8(&r);
    out->zone = ktr_wire_get_u8(&r);
    out->opaque_b6 = ktr_wire_get_u8(&r);
    out->flags = ktr_wire_get_u32(&r);
    // Spawn is checked only after every field is read. A bad spawn fails the decode instead of
    // being clamped, yet leaves the later fields filled in.
    ktr_wire_require(&r, out->spawn_x >= kSpawnMin && out->spawn_x <= kSpawnMax);
    ktr_wire_require(&r, out->spawn_y >= kSpawnMin && out->spawn_y <= kSpawnMax);
    if (r.failed) return -1;
    // Replacement 0 copies control bytes in the server's name unchanged, unlike HELLO.
    copy_name(name, out->name, 0);
    // opaque_b6 is normalised rather than rejected. zone gets no check here at all.
    if (out->opaque_b6 > 2) out->opaque_b6 = 0;
    return 0;
}

int ktr_msg_bye_encode(std::span<uint8_t> out, uint8_t reason, std::string_view text) {
    ktr_wire_writer_t w = ktr_wire_writer(out);
    // No struct pointer is taken, so there is no null check. The reason byte is not range-checked,
    // so any value can be sent.
    ktr_wire_put_u8(&w, reason);
    return put_text_u16(&w, text, KTR_BYE_TEXT_MAX);
}

int ktr_msg_bye_decode(std::span<const uint8_t> in, ktr_msg_bye_t* out, std::span<char> text) {
    if (!out) return -1;
    ktr_wire_reader_t r = ktr_wire_reader(in);
    out->reason = ktr_wire_get_u8(&r);
    out->text_len = ktr_wire_get_u16(&r);
    // BYE allows 512 bytes, twice the 256 of KICKED and BROADCAST.
    ktr_wire_require(&r, out->text_len <= KTR_BYE_TEXT_MAX);
    const std::span<const uint8_t> body = ktr_wire_take(&r, out->text_len);
    if (r.failed) return -1;
    // Unlike the notices, a BYE text that does not fit is an error, not a cut.
    if (out->text_len > 0 && text.size() < static_cast<size_t>(out->text_len) + 1) return -1;
    // An empty buffer is skipped, which is only reachable here when text_len is 0.
    if (!text.empty()) ktr_wire_copy_text(&r, body, text);
    return 0;
}

int ktr_msg_ping_encode(std::span<uint8_t> out, const ktr_msg_ping_t* msg) {
    if (!msg) return -1;
    ktr_wire_writer_t w = ktr_wire_writer(out);
    ktr_wire_put_u32(&w, msg->client_ms);
    return ktr_wire_writer_result(&w);
}

int ktr_msg_ping_decode(std::span<const uint8_t> in, ktr_msg_ping_t* out) {
    if (!out) return -1;
    ktr_wire_reader_t r = ktr_wire_reader(in);
    out->client_ms = ktr_wire_get_u32(&r);
    return ktr_wire_reader_result(&r);
}

int ktr_msg_pong_encode(std::span<uint8_t> out, const ktr_msg_pong_t* msg) {
    if (!msg) return -1;
    ktr_wire_writer_t w = ktr_wire_writer(out);
    ktr_wire_put_u32(&w, msg->echo_ms);
    // echo_ms is unsigned, as sent in PING. server_ms is signed.
    ktr_wire_put_i32(&w, msg->server_ms);
    return ktr_wire_writer_result(&w);
}

int ktr_msg_pong_decode(std::span<const uint8_t> in, ktr_msg_pong_t* out) {
    if (!out) return -1;
    ktr_wire_reader_t r = ktr_wire_reader(in);
    out->echo_ms = ktr_wire_get_u32(&r);
    out->server_ms = ktr_wire_get_i32(&r);
    return ktr_wire_reader_result(&r);
}

int ktr_msg_rekey_encode(std::span<uint8_t> out, const ktr_msg_rekey_t* msg) {
    if (!msg) return -1;
    ktr_wire_writer_t w = ktr_wire_writer(out);
    // Fixed 52-byte body: the u32, the 16-byte salt and the 32-byte material.
    ktr_wire_put_u32(&w, msg->opaque0);
    ktr_wire_put_bytes(&w, msg->salt);
    ktr_wire_put_bytes(&w, msg->material);
    return ktr_wire_writer_result(&w);
}

int ktr_msg_rekey_decode(std::span<const uint8_t> in, ktr_msg_rekey_t* out) {
    if (!out) return -1;
    ktr_wire_reader_t r = ktr_wire_reader(in);
    out->opaque0 = ktr_wire_get_u32(&r);
    ktr_wire_get_bytes(&r, out->salt);
    ktr_wire_get_bytes(&r, out->material);
    return ktr_wire_reader_result(&r);
}

int ktr_msg_queued_encode(std::span<uint8_t> out, const ktr_msg_queued_t* msg) {
    if (!msg) return -1;
    ktr_wire_writer_t w = ktr_wire_writer(out);
    // A 2-byte body.
    ktr_wire_put_u16(&w, msg->position);
    return ktr_wire_writer_result(&w);
}

int ktr_msg_queued_decode(std::span<const uint8_t> in, ktr_msg_queued_t* out) {
    if (!out) return -1;
    ktr_wire_reader_t r = ktr_wire_reader(in);
    out->position = ktr_wire_get_u16(&r);
    return ktr_wire_reader_result(&r);
}

int ktr_msg_mute_talker_encode(std::span<uint8_t> out, const ktr_msg_mute_talker_t* msg) {
    if (!msg) return -1;
    ktr_wire_writer_t w = ktr_wire_writer(out);
    // audible must be exactly 0 or 1. Unlike the trade confirm byte, it is not folded to 1.
    ktr_wire_require(&w, msg->audible <= 1);
    ktr_wire_put_u8(&w, msg->audible);
    ktr_wire_put_u32(&w, msg->talker_entity_id);
    return ktr_wire_writer_result(&w);
}

int ktr_msg_mute_talker_decode(std::span<const uint8_t> in, ktr_msg_mute_talker_t* out) {
    if (!out) return -1;
    ktr_wire_reader_t r = ktr_wire_reader(in);
    out->audible = ktr_wire_get_u8(&r);
    out->talker_entity_id = ktr_wire_get_u32(&r);
    // The check runs after both reads. A bad audible fails the decode even though talker_entity_id
    // has been filled in.
    ktr_wire_require(&r, out->audible <= 1);
    return ktr_wire_reader_result(&r);
}

int ktr_msg_kicked_encode(std::span<uint8_t> out, uint8_t reason, std::string_view text) {
    ktr_wire_writer_t w = ktr_wire_writer(out);
    ktr_wire_put_u8(&w, reason);
    // Same layout as BYE, but capped at KTR_NOTICE_TEXT_MAX.
    return put_text_u16(&w, text, KTR_NOTICE_TEXT_MAX);
}

int ktr_msg_kicked_decode(std::span<const uint8_t> in, ktr_msg_kicked_t* out, std::span<char> text) {
    if (!out) return -1;
    ktr_wire_reader_t r = ktr_wire_reader(in);
    out->reason = ktr_wire_get_u8(&r);
    out->text_len = ktr_wire_get_u16(&r);
    ktr_wire_require(&r, out->text_len <= KTR_NOTICE_TEXT_MAX);
    const std::span<const uint8_t> body = ktr_wire_take(&r, out->text_len);
    // The copy is attempted even after an earlier failed check. The reader's result alone decides
    // the return.
    ktr_wire_copy_text(&r, body, text);
    return ktr_wire_reader_result(&r);
}

int ktr_msg_shutdown_notice_encode(std::span<uint8_t> out, const ktr_msg_shutdown_notice_t* msg) {
    if (!msg) return -1;
    ktr_wire_writer_t w = ktr_wire_writer(out);
    ktr_wire_put_u32(&w, msg->seconds);
    return ktr_wire_writer_result(&w);
}

int ktr_msg_shutdown_notice_decode(std::span<const uint8_t> in, ktr_msg_shutdown_notice_t* out) {
    if (!out) return -1;
    ktr_wire_reader_t r = ktr_wire_reader(in);
    out->seconds = ktr_wire_get_u32(&r);
    return ktr_wire_reader_result(&r);
}

// No reason byte: the body is just the u16 length and the text.
int ktr_msg_broadcast_encode(std::span<uint8_t> out, std::string_view text) {
    ktr_wire_writer_t w = ktr_wire_writer(out);
    return put_text_u16(&w, text, KTR_NOTICE_TEXT_MAX);
}

int ktr_msg_broadcast_decode(std::span<const uint8_t> in, ktr_msg_broadcast_t* out, std::span<char> text) {
    if (!out) return -1;
    ktr_wire_reader_t r = ktr_wire_reader(in);
    out->text_len = ktr_wire_get_u16(&r);
    ktr_wire_require(&r, out->text_len <= KTR_NOTICE_TEXT_MAX);
    const std::span<const uint8_t> body = ktr_wire_take(&r, out->text_len);
    // The text is cut to fit the buffer rather than rejected, unlike BYE.
    ktr_wire_copy_text(&r, body, text);
    return ktr_wire_reader_result(&r);
}
