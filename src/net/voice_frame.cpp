// The voice frame codec: see voice_frame.h.
#include "net/voice_frame.h"

#include <array>
#include <cstring>

#include "base/wire_io.h"

// Every check runs before any byte is written. The room test includes the tag even though only the
// header and Opus bytes are written here.
int ktr_voice_frame_encode(std::span<uint8_t> out, const ktr_voice_header_t* header, std::span<const uint8_t> opus) {
    if (!header || header->version != KTR_VOICE_VERSION || opus.size() > KTR_VOICE_OPUS_MAX ||
        header->opus_len != opus.size() || out.size() < opus.size() + KTR_VOICE_FRAME_MIN)
        return -1;
    ktr_wire_writer_t w = ktr_wire_writer(out);
    ktr_wire_put_u8(&w, header->version);
    ktr_wire_put_u32(&w, header->session_id);
    ktr_wire_put_u32(&w, header->seq);
    ktr_wire_put_u16(&w, header->timestamp_ms);
    ktr_wire_put_u16(&w, header->opus_len);
    ktr_wire_put_bytes(&w, opus);
    return ktr_wire_writer_result(&w);
}

int ktr_voice_frame_set_mac(std::span<uint8_t> out, size_t offset, std::span<const uint8_t, KTR_VOICE_TAG_BYTES> tag) {
    // The offset is tested first so that size minus offset cannot wrap.
    if (offset > out.size() || out.size() - offset < KTR_VOICE_TAG_BYTES) return -1;
    std::memcpy(out.data() + offset, tag.data(), KTR_VOICE_TAG_BYTES);
    return static_cast<int>(offset + KTR_VOICE_TAG_BYTES);
}

int ktr_voice_frame_decode(std::span<const uint8_t> in, ktr_voice_header_t* header_out,
                           std::span<const uint8_t>* opus_out) {
    if (!header_out || in.size() < KTR_VOICE_FRAME_MIN) return -1;
    ktr_wire_reader_t r = ktr_wire_reader(in);
    ktr_voice_header_t h{};
    h.version = ktr_wire_get_u8(&r);
    h.session_id = ktr_wire_get_u32(&r);
    h.seq = ktr_wire_get_u32(&r);
    h.timestamp_ms = ktr_wire_get_u16(&r);
    h.opus_len = ktr_wire_get_u16(&r);
    // A bad version or length marks the reader failed before any Opus bytes are taken.
    ktr_wire_require(&r, h.version == KTR_VOICE_VERSION && h.opus_len <= KTR_VOICE_OPUS_MAX);
    if (r.failed) return -1;
    const std::span<const uint8_t> opus = ktr_wire_take(&r, h.opus_len);
    // The tag must be present after the Opus bytes. Any further bytes are ignored.
    if (r.failed || ktr_wire_remaining(&r) < KTR_VOICE_TAG_BYTES) return -1;
    *header_out = h;
    // The Opus view points into in and stays valid only while in does.
    if (opus_out) *opus_out = opus;
    // The return value is the tag's offset, which is what ktr_voice_frame_verify expects.
    return static_cast<int>(KTR_VOICE_HEADER_BYTES + h.opus_len);
}

int ktr_voice_frame_seal(std::span<uint8_t> out, const ktr_voice_header_t* header, std::span<const uint8_t> opus,
                         std::span<const uint8_t, KTR_VOICE_KEY_BYTES> key) {
    const int offset = ktr_voice_frame_encode(out, header, opus);
    if (offset < 0) return -1;
    std::array<uint8_t, KTR_VOICE_TAG_BYTES> tag{};
    // The MAC covers the header and Opus bytes. encode has already checked room for the tag, so
    // set_mac gets space right after them.
    int rc = ktr_session_hmac_compute_short(key, out.first(static_cast<size_t>(offset)), tag);
    if (rc == 0) rc = ktr_voice_frame_set_mac(out, static_cast<size_t>(offset), tag);
    // The tag copy is wiped whether or not computing or placing it succeeded. A failing HMAC
    // call's code is returned as it is.
    ktr_crypto_memzero(tag.data(), tag.size());
    return rc;
}

int ktr_voice_frame_verify(std::span<const uint8_t> frame, size_t tag_offset,
                           std::span<const uint8_t, KTR_VOICE_KEY_BYTES> key) {
    // The same wrap-safe guard as set_mac. Bytes after the tag are not covered by the check.
    if (tag_offset > frame.size() || frame.size() - tag_offset < KTR_VOICE_TAG_BYTES) return -1;
    const std::span<const uint8_t, KTR_VOICE_TAG_BYTES> tag(frame.data() + tag_offset, KTR_VOICE_TAG_BYTES);
    return ktr_session_hmac_verify_short(key, frame.first(tag_offset), tag);
}
