// Packet framing: see packet.h.
#include "net/packet.h"

#include <array>
#include <cstring>

namespace {

// Type code -> catalog index + 1 (0: not in the protocol), built at compile time.
constexpr std::array<uint8_t, 256> make_catalog_index() {
    // Value-initialised, so a code absent from the catalog reads 0; if a type appeared twice, the
    // later entry would win.
    std::array<uint8_t, 256> index{};
    // Stores the index plus one so that entry 0 stays distinguishable from "absent": HELLO, entry
    // 0 with type 1, gives index[1] = 1.
    for (size_t i = 0; i < std::size(k_msg_catalog); ++i) index[k_msg_catalog[i].type] = static_cast<uint8_t>(i + 1);
    return index;
}
constexpr std::array<uint8_t, 256> k_catalog_index = make_catalog_index();

// Header, payload and a zeroed trailer into out; the trailer's span, or empty.
std::span<uint8_t> frame(std::span<uint8_t> out, uint8_t type, uint32_t seq, std::span<const uint8_t> payload,
                         size_t max_payload, int* length) {
    *length = -1;
    // An oversized payload fails before anything is written, leaving *length at -1.
    if (payload.size() > max_payload) return {};
    ktr_wire_writer_t w = ktr_wire_writer(out);
    // The uint16_t cast cannot truncate here, because max_payload (1176 or 1200) has already
    // bounded the size.
    const ktr_packet_header_t h{KTR_PROTOCOL_VERSION, type, static_cast<uint16_t>(payload.size()), seq};
    (void)ktr_packet_header_encode(&w, &h);
    ktr_wire_put_bytes(&w, payload);
    // The one w.failed check below covers header, payload and trailer, so an out too small
    // anywhere yields an empty span.
    const std::span<uint8_t> trailer = ktr_wire_reserve(&w, KTR_PACKET_TRAILER_BYTES);
    if (w.failed) return {};
    // Example: a 10-byte payload gives 8 + 10 + 16 = 34 bytes. The authed builder then overwrites
    // the start of this zeroed trailer.
    std::memset(trailer.data(), 0, trailer.size());
    *length = static_cast<int>(w.pos);
    return trailer;
}

}  // namespace

const ktr_msg_info_t* ktr_msg_info(uint8_t type) {
    const uint8_t i = k_catalog_index[type];
    return i ? &k_msg_catalog[i - 1] : nullptr;
}

int ktr_packet_header_encode(ktr_wire_writer_t* w, const ktr_packet_header_t* h) {
    if (!w || !h) return -1;
    // Fails the cursor before any field is written when fewer than 8 bytes remain.
    ktr_wire_require(w, ktr_wire_space(w) >= KTR_PACKET_HEADER_BYTES);
    // Sizes 1 + 1 + 2 + 4 make up the 8 header bytes; decode must read them in this same order.
    ktr_wire_put_u8(w, h->version);
    ktr_wire_put_u8(w, h->type);
    ktr_wire_put_u16(w, h->payload_len);
    ktr_wire_put_u32(w, h->seq);
    return w->failed ? -1 : 0;
}

int ktr_packet_header_decode(ktr_wire_reader_t* r, ktr_packet_header_t* out) {
    if (!r || !out) return -1;
    ktr_wire_require(r, ktr_wire_remaining(r) >= KTR_PACKET_HEADER_BYTES);
    out->version = ktr_wire_get_u8(r);
    out->type = ktr_wire_get_u8(r);
    out->payload_len = ktr_wire_get_u16(r);
    out->seq = ktr_wire_get_u32(r);
    return r->failed ? -1 : 0;
}

int ktr_event_record_encode_header(ktr_wire_writer_t* w, const ktr_event_record_header_t* h) {
    if (!w || !h) return -1;
    ktr_wire_require(w, ktr_wire_space(w) >= KTR_EVENT_HEADER_BYTES);
    // Sizes 4 + 1 + 4 + 2 make up KTR_EVENT_HEADER_BYTES (11); the field order must match
    // ktr_event_record_decode_header.
    ktr_wire_put_u32(w, h->aux0);
    ktr_wire_put_u8(w, h->kind);
    ktr_wire_put_u32(w, h->aux1);
    ktr_wire_put_u16(w, h->aux2);
    return w->failed ? -1 : 0;
}

int ktr_event_record_decode_header(ktr_wire_reader_t* r, ktr_event_record_header_t* out) {
    if (!r || !out) return -1;
    ktr_wire_require(r, ktr_wire_remaining(r) >= KTR_EVENT_HEADER_BYTES);
    out->aux0 = ktr_wire_get_u32(r);
    out->kind = ktr_wire_get_u8(r);
    out->aux1 = ktr_wire_get_u32(r);
    out->aux2 = ktr_wire_get_u16(r);
    return r->failed ? -1 : 0;
}

int ktr_packet_build_prehs(std::span<uint8_t> out, uint8_t type, uint32_t seq, std::span<const uint8_t> payload) {
    int length = -1;
    (void)frame(out, type, seq, payload, KTR_PREHS_PAYLOAD_MAX, &length);
    return length;
}

int ktr_packet_build_authed(std::span<uint8_t> out, uint8_t type, uint32_t seq, std::span<const uint8_t> payload,
                            const ktr_session_keys_t* keys) {
    // Missing keys fail before anything is written to out.
    if (!keys || !keys->bytes) return -1;
    int length = -1;
    const std::span<uint8_t> trailer = frame(out, type, seq, payload, KTR_AUTHED_PAYLOAD_MAX, &length);
    if (length < 0) return -1;
    ktr_guarded_access access(keys->bytes.get(), KTR_GUARDED_READONLY);
    // The tag covers the header and payload only, never the trailer itself.
    const std::span<const uint8_t> signed_part = out.first(KTR_PACKET_HEADER_BYTES + payload.size());
    // The key bytes are read only while access is held, and only the first KTR_HMAC_KEY_BYTES
    // serve as the HMAC key.
    if (!access.ok() ||
        ktr_session_hmac_compute({keys->bytes.get(), KTR_HMAC_KEY_BYTES}, signed_part,
                                 trailer.first<KTR_TAG_BYTES>()) != 0) {
        // Clears the bytes already framed, so out never holds a packet with a zero trailer when
        // the caller asked for a signed one.
        std::memset(out.data(), 0, static_cast<size_t>(length));
        return -1;
    }
    return length;
}

int ktr_packet_parse(std::span<const uint8_t> in, ktr_packet_view_t* out) {
    // Rejects anything shorter than header plus trailer (24 bytes) before decoding.
    if (!out || in.size() < KTR_PACKET_OVERHEAD) return -1;
    ktr_wire_reader_t r = ktr_wire_reader(in);
    if (ktr_packet_header_decode(&r, &out->header) != 0) return -1;
    // A payload_len beyond the received bytes fails the reader, and so does the trailer take that
    // follows it.
    out->payload = ktr_wire_take(&r, out->header.payload_len);
    out->tag = ktr_wire_take(&r, KTR_PACKET_TRAILER_BYTES);
    if (r.failed) return -1;
    // Built from the start of in, so it matches exactly what the sender signed.
    out->authed = in.first(KTR_PACKET_HEADER_BYTES + out->header.payload_len);
    return 0;
}

int ktr_packet_verify(const ktr_packet_view_t* view, const ktr_session_keys_t* keys) {
    // The tag is checked to be exactly KTR_TAG_BYTES long before the fixed-size first<> below.
    if (!view || !keys || !keys->bytes || view->tag.size() != KTR_TAG_BYTES) return -1;
    ktr_guarded_access access(keys->bytes.get(), KTR_GUARDED_READONLY);
    if (!access.ok()) return -1;
    return ktr_session_hmac_verify({keys->bytes.get(), KTR_HMAC_KEY_BYTES}, view->authed,
                                   view->tag.first<KTR_TAG_BYTES>());
}
