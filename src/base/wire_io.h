// The one byte reader and writer behind every wire codec: little-endian,
// unaligned fields over a std::span, with a sticky failure flag. A read past
// the end yields zeros and marks the reader failed; a write past the end
// writes nothing and marks the writer failed. A codec is then a plain list of
// field reads or writes plus the value checks of its message, and looks at the
// flag once at the end. Depends on nothing but the standard library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

struct ktr_wire_reader_t {
    std::span<const uint8_t> in;
    size_t pos;
    bool failed;
};

struct ktr_wire_writer_t {
    std::span<uint8_t> out;
    size_t pos;
    bool failed;
};

inline ktr_wire_reader_t ktr_wire_reader(std::span<const uint8_t> in) { return {in, 0, false}; }
inline ktr_wire_writer_t ktr_wire_writer(std::span<uint8_t> out) { return {out, 0, false}; }

inline size_t ktr_wire_remaining(const ktr_wire_reader_t* r) { return r->failed ? 0 : r->in.size() - r->pos; }
inline size_t ktr_wire_space(const ktr_wire_writer_t* w) { return w->failed ? 0 : w->out.size() - w->pos; }

// Marks the reader failed unless cond holds: value checks read like asserts.
inline void ktr_wire_require(ktr_wire_reader_t* r, bool cond) {
    if (!cond) r->failed = true;
}
inline void ktr_wire_require(ktr_wire_writer_t* w, bool cond) {
    if (!cond) w->failed = true;
}

// The next n bytes, or an empty span (and the reader failed) when fewer remain.
inline std::span<const uint8_t> ktr_wire_take(ktr_wire_reader_t* r, size_t n) {
    if (r->failed || r->in.size() - r->pos < n) {
        r->failed = true;
        return {};
    }
    const std::span<const uint8_t> s = r->in.subspan(r->pos, n);
    r->pos += n;
    return s;
}

// Room for the next n bytes, or an empty span (and the writer failed).
inline std::span<uint8_t> ktr_wire_reserve(ktr_wire_writer_t* w, size_t n) {
    if (w->failed || w->out.size() - w->pos < n) {
        w->failed = true;
        return {};
    }
    const std::span<uint8_t> s = w->out.subspan(w->pos, n);
    w->pos += n;
    return s;
}

template <typename T>
inline T ktr_wire_get_le(ktr_wire_reader_t* r) {
    const std::span<const uint8_t> s = ktr_wire_take(r, sizeof(T));
    if (s.empty()) return T{};
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<uint64_t>(s[i]) << (8 * i);
    return static_cast<T>(v);
}

template <typename T>
inline void ktr_wire_put_le(ktr_wire_writer_t* w, T value) {
    const std::span<uint8_t> s = ktr_wire_reserve(w, sizeof(T));
    if (s.empty()) return;
    const uint64_t v = static_cast<uint64_t>(value);
    for (size_t i = 0; i < sizeof(T); ++i) s[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint8_t ktr_wire_get_u8(ktr_wire_reader_t* r) { return ktr_wire_get_le<uint8_t>(r); }
inline uint16_t ktr_wire_get_u16(ktr_wire_reader_t* r) { return ktr_wire_get_le<uint16_t>(r); }
inline uint32_t ktr_wire_get_u32(ktr_wire_reader_t* r) { return ktr_wire_get_le<uint32_t>(r); }
inline uint64_t ktr_wire_get_u64(ktr_wire_reader_t* r) { return ktr_wire_get_le<uint64_t>(r); }
inline int8_t ktr_wire_get_i8(ktr_wire_reader_t* r) { return ktr_wire_get_le<int8_t>(r); }
inline int16_t ktr_wire_get_i16(ktr_wire_reader_t* r) { return ktr_wire_get_le<int16_t>(r); }
inline int32_t ktr_wire_get_i32(ktr_wire_reader_t* r) { return ktr_wire_get_le<int32_t>(r); }

inline void ktr_wire_put_u8(ktr_wire_writer_t* w, uint8_t v) { ktr_wire_put_le(w, v); }
inline void ktr_wire_put_u16(ktr_wire_writer_t* w, uint16_t v) { ktr_wire_put_le(w, v); }
inline void ktr_wire_put_u32(ktr_wire_writer_t* w, uint32_t v) { ktr_wire_put_le(w, v); }
inline void ktr_wire_put_u64(ktr_wire_writer_t* w, uint64_t v) { ktr_wire_put_le(w, v); }
inline void ktr_wire_put_i8(ktr_wire_writer_t* w, int8_t v) { ktr_wire_put_le(w, static_cast<uint8_t>(v)); }
inline void ktr_wire_put_i16(ktr_wire_writer_t* w, int16_t v) { ktr_wire_put_le(w, static_cast<uint16_t>(v)); }
inline void ktr_wire_put_i32(ktr_wire_writer_t* w, int32_t v) { ktr_wire_put_le(w, static_cast<uint32_t>(v)); }

// Fixed blocks (keys, nonces, signatures) copied verbatim.
inline void ktr_wire_get_bytes(ktr_wire_reader_t* r, std::span<uint8_t> out) {
    const std::span<const uint8_t> s = ktr_wire_take(r, out.size());
    if (!s.empty()) std::memcpy(out.data(), s.data(), s.size());
}
inline void ktr_wire_put_bytes(ktr_wire_writer_t* w, std::span<const uint8_t> bytes) {
    const std::span<uint8_t> s = ktr_wire_reserve(w, bytes.size());
    if (!s.empty()) std::memcpy(s.data(), bytes.data(), bytes.size());
}
inline void ktr_wire_put_text(ktr_wire_writer_t* w, std::string_view text) {
    ktr_wire_put_bytes(w, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}
inline void ktr_wire_skip(ktr_wire_reader_t* r, size_t n) { (void)ktr_wire_take(r, n); }

// Copies min(text.size(), out.size() - 1) bytes into out and NUL-terminates;
// fails the reader for an empty buffer. Returns the number of bytes kept.
inline size_t ktr_wire_copy_text(ktr_wire_reader_t* r, std::span<const uint8_t> text, std::span<char> out) {
    if (out.empty()) {
        r->failed = true;
        return 0;
    }
    const size_t n = text.size() < out.size() - 1 ? text.size() : out.size() - 1;
    if (n > 0) std::memcpy(out.data(), text.data(), n);
    out[n] = '\0';
    return n;
}

// The end of a codec: decoders give 0 or -1, encoders the bytes written or -1.
inline int ktr_wire_reader_result(const ktr_wire_reader_t* r) { return r->failed ? -1 : 0; }
inline int ktr_wire_writer_result(const ktr_wire_writer_t* w) { return w->failed ? -1 : static_cast<int>(w->pos); }
