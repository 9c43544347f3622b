/*
 * Converts between interleaved float PCM and file bytes, and measures sound levels. WAV is written
 * and read as 16-bit little-endian PCM chunk by chunk. Ogg Vorbis is encoded with libvorbis into
 * an in-memory page stream and decoded through vorbisfile with memory callbacks. measure_audio
 * reports peak, RMS, clipping runs and two loudness figures from a K-weighting filter: the loudest
 * 400 ms window and a gated integrated value. Frame i, channel c sits at index i * channels + c
 * throughout.
 */
#include "audio_io.h"

#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace assetgen {

namespace {

// Low byte first, the little-endian order RIFF uses.
void put_u16(std::vector<uint8_t>* b, uint32_t v) {
    b->push_back(static_cast<uint8_t>(v));
    b->push_back(static_cast<uint8_t>(v >> 8));
}
void put_u32(std::vector<uint8_t>* b, uint32_t v) {
    put_u16(b, v & 0xFFFF);
    put_u16(b, v >> 16);
}
void put_tag(std::vector<uint8_t>* b, const char* tag) {
    for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(tag[i]));
}

// The top byte is widened to uint32_t before shifting, so a value of 0x80 or more does not shift
// into the sign bit of int.
uint32_t get_u32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Scales by 32767 and rounds, so 1.0 gives 32767 and -1.0 gives -32767; values beyond full scale
// clamp rather than wrap.
int16_t to_s16(float v) {
    const float s = std::round(v * 32767.0f);
    return static_cast<int16_t>(std::clamp(s, -32768.0f, 32767.0f));
}

// Reading an Ogg file from memory.
struct MemReader {
    const std::vector<uint8_t>* bytes;
    size_t pos;
};
// Copies at most what is left and returns whole items read: 0 at end of data, and 0 when size is
// 0.
size_t mem_read(void* dst, size_t size, size_t n, void* src) {
    auto* r = static_cast<MemReader*>(src);
    const size_t want = size * n;
    const size_t left = r->bytes->size() - r->pos;
    const size_t got = std::min(want, left);
    std::memcpy(dst, r->bytes->data() + r->pos, got);
    r->pos += got;
    return size ? got / size : 0;
}
// A target outside 0..size fails with -1 and leaves the position unchanged; seeking exactly to the
// end is allowed.
int mem_seek(void* src, ogg_int64_t off, int whence) {
    auto* r = static_cast<MemReader*>(src);
    ogg_int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<ogg_int64_t>(r->pos)
                                                                   : static_cast<ogg_int64_t>(r->bytes->size());
    const ogg_int64_t p = base + off;
    if (p < 0 || p > static_cast<ogg_int64_t>(r->bytes->size())) return -1;
    r->pos = static_cast<size_t>(p);
    return 0;
}
long mem_tell(void* src) { return static_cast<long>(static_cast<MemReader*>(src)->pos); }

// One section of the K-weighting filter (ITU-R BS.1770), designed for any rate.
struct Section {
    double b0, b1, b2, a1, a2;
    double z1 = 0, z2 = 0;
    // Transposed direct form II with a0 already divided out; z1 and z2 carry state between calls,
    // so one Section filters one channel in sample order.
    double run(double x) {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// Filters start from zero state on each call, and the coefficients are recomputed from the sample
// rate, so any rate gets the same curve.
std::vector<double> k_weighted_squares(const Pcm& pcm, int channel) {
    const double fs = pcm.rate;
    // Stage 1: high shelf, +4 dB above about 1.7 kHz (the head's effect).
    const double pi = 3.14159265358979323846;
    // High-shelf biquad built from gain A, angular frequency w0 and the Q inside alpha, with every
    // coefficient divided by a0.
    double A = std::pow(10.0, 3.99984385397 / 40.0), w0 = 2 * pi * 1681.974450955533 / fs;
    double alpha = std::sin(w0) / (2 * 0.7071752369554193), c = std::cos(w0), sa = 2 * std::sqrt(A) * alpha;
    double a0 = (A + 1) - (A - 1) * c + sa;
    Section shelf{A * ((A + 1) + (A - 1) * c + sa) / a0, -2 * A * ((A - 1) + (A + 1) * c) / a0,
                  A * ((A + 1) + (A - 1) * c - sa) / a0, 2 * ((A - 1) - (A + 1) * c) / a0,
                  ((A + 1) - (A - 1) * c - sa) / a0};
    // Stage 2: high pass at 38 Hz.
    w0 = 2 * pi * 38.13547087602444 / fs;
    alpha = std::sin(w0) / (2 * 0.5003270373238773);
    c = std::cos(w0);
    a0 = 1 + alpha;
    Section hp{(1 + c) / 2 / a0, -(1 + c) / a0, (1 + c) / 2 / a0, -2 * c / a0, (1 - alpha) / a0};
    std::vector<double> out(pcm.frames());
    for (size_t i = 0; i < out.size(); ++i) {
        // The shelf runs before the high pass, one sample at a time.
        const double y = hp.run(shelf.run(pcm.samples[i * pcm.channels + channel]));
        out[i] = y * y;
    }
    return out;
}

// Silence gives -200 instead of negative infinity.
double lufs(double mean_square) { return mean_square > 0 ? -0.691 + 10 * std::log10(mean_square) : -200; }

}  // namespace

std::vector<uint8_t> encode_wav(const Pcm& pcm) {
    // Two bytes per interleaved sample. The header is 44 bytes, and the RIFF size counts
    // everything after its own 8 bytes, hence 36 + data_bytes.
    const uint32_t data_bytes = static_cast<uint32_t>(pcm.samples.size() * 2);
    std::vector<uint8_t> b;
    b.reserve(44 + data_bytes);
    put_tag(&b, "RIFF");
    put_u32(&b, 36 + data_bytes);
    put_tag(&b, "WAVE");
    put_tag(&b, "fmt ");
    put_u32(&b, 16);
    put_u16(&b, 1);  // PCM
    put_u16(&b, static_cast<uint32_t>(pcm.channels));
    put_u32(&b, static_cast<uint32_t>(pcm.rate));
    // Byte rate and block align follow from 16-bit samples.
    put_u32(&b, static_cast<uint32_t>(pcm.rate * pcm.channels * 2));
    put_u16(&b, static_cast<uint32_t>(pcm.channels * 2));
    put_u16(&b, 16);
    put_tag(&b, "data");
    put_u32(&b, data_bytes);
    // The int16 bit pattern is written as unsigned 16 bits, giving little-endian two's complement.
    for (float v : pcm.samples) put_u16(&b, static_cast<uint16_t>(to_s16(v)));
    return b;
}

bool decode_wav(const std::vector<uint8_t>& bytes, Pcm* out, int* format, int* bits) {
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return false;
    size_t pos = 12;
    bool have_fmt = false;
    *format = 0;
    *bits = 0;
    while (pos + 8 <= bytes.size()) {
        const uint32_t size = get_u32(&bytes[pos + 4]);
        const size_t body = pos + 8;
        // A chunk claiming more bytes than remain fails the whole decode.
        if (size > bytes.size() - body) return false;
        if (std::memcmp(&bytes[pos], "fmt ", 4) == 0 && size >= 16) {
            *format = get_u16(&bytes[body]);
            out->channels = get_u16(&bytes[body + 2]);
            out->rate = static_cast<int>(get_u32(&bytes[body + 4]));
            *bits = get_u16(&bytes[body + 14]);
            have_fmt = true;
        } else if (std::memcmp(&bytes[pos], "data", 4) == 0) {
            // Needs a fmt chunk earlier in the file declaring 16-bit integer PCM; the first data
            // chunk ends the scan either way.
            if (!have_fmt || *format != 1 || *bits != 16 || out->channels < 1) return false;
            out->samples.resize(size / 2);
            for (size_t i = 0; i < out->samples.size(); ++i)
                out->samples[i] = static_cast<int16_t>(get_u16(&bytes[body + 2 * i])) / 32768.0f;
            return true;
        }
        // Chunks are padded to even length, so an odd size skips one extra byte.
        pos = body + size + (size & 1);
    }
    return false;
}

bool encode_ogg_vorbis(const Pcm& pcm, float quality, std::vector<uint8_t>* out) {
    out->clear();
    vorbis_info vi;
    vorbis_info_init(&vi);
    // The setup can reject the channel count, rate or quality; only vi needs freeing at this
    // point.
    if (vorbis_encode_init_vbr(&vi, pcm.channels, pcm.rate, quality) != 0) {
        vorbis_info_clear(&vi);
        return false;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_comment_add_tag(&vc, "ENCODER", "kestrune-assetgen");
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 0x4B545255);  // fixed serial: identical input, identical bytes
    auto append = [&](const ogg_page& og) {
        out->insert(out->end(), og.header, og.header + og.header_len);
        out->insert(out->end(), og.body, og.body + og.body_len);
    };
    ogg_packet header, header_comm, header_code;
    // The three header packets are flushed into their own pages before any audio data.
    vorbis_analysis_headerout(&vd, &vc, &header, &header_comm, &header_code);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &header_comm);
    ogg_stream_packetin(&os, &header_code);
    ogg_page og;
    while (ogg_stream_flush(&os, &og) != 0) append(og);

    const size_t frames = pcm.frames();
    const size_t chunk = 4096;
    bool eos = false;
    for (size_t done = 0; !eos;) {
        // Feeds at most 4096 frames per pass, de-interleaving them into per-channel buffers; a
        // pass with nothing left tells the encoder the input has ended.
        const size_t n = std::min(chunk, frames - done);
        if (n == 0) {
            vorbis_analysis_wrote(&vd, 0);
        } else {
            float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
            for (size_t i = 0; i < n; ++i)
                for (int c = 0; c < pcm.channels; ++c) buffer[c][i] = pcm.samples[(done + i) * pcm.channels + c];
            vorbis_analysis_wrote(&vd, static_cast<int>(n));
            done += n;
        }
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet op;
            while (vorbis_bitrate_flushpacket(&vd, &op)) {
                ogg_stream_packetin(&os, &op);
                // Pages are appended up to the end-of-stream page; the flush after the loop writes
                // whatever is still held.
                while (!eos && ogg_stream_pageout(&os, &og) != 0) {
                    append(og);
                    if (ogg_page_eos(&og)) eos = true;
                }
            }
        }
        // After the end-of-input pass the loop stops even when no eos page has come out.
        if (n == 0) break;
    }
    while (ogg_stream_flush(&os, &og) != 0) append(og);
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    // False when not a single page was written.
    return !out->empty();
}

bool decode_ogg_vorbis(const std::vector<uint8_t>& bytes, Pcm* out) {
    MemReader reader{&bytes, 0};
    // No close callback; the reader lives in this stack frame.
    const ov_callbacks callbacks{mem_read, mem_seek, nullptr, mem_tell};
    OggVorbis_File vf;
    if (ov_open_callbacks(&reader, &vf, nullptr, 0, callbacks) != 0) return false;
    const vorbis_info* vi = ov_info(&vf, -1);
    out->rate = static_cast<int>(vi->rate);
    out->channels = vi->channels;
    out->samples.clear();
    int section = 0;
    for (;;) {
        float** pcm = nullptr;
        // Returns frames per channel, 0 at the end, and a negative value on a stream error, which
        // fails the whole decode.
        const long n = ov_read_float(&vf, &pcm, 4096, &section);
        if (n == 0) break;
        if (n < 0) {
            ov_clear(&vf);
            return false;
        }
        for (long i = 0; i < n; ++i)
            for (int c = 0; c < out->channels; ++c) out->samples.push_back(pcm[c][i]);
    }
    ov_clear(&vf);
    return true;
}

AudioStats measure_audio(const Pcm& pcm) {
    AudioStats s;
    const size_t frames = pcm.frames();
    if (frames == 0) return s;
    double sum = 0;
    int run = 0;
    for (float v : pcm.samples) {
        const float a = std::fabs(v);
        s.peak = std::max(s.peak, a);
        sum += static_cast<double>(v) * v;
        // Counts samples at or above 32767/32768 in a row across the interleaved stream. A run is
        // counted once, when it reaches three, so six clipped samples in a row count as one.
        run = a >= 32767.0f / 32768.0f ? run + 1 : 0;
        if (run == 3) ++s.clipped_runs;
    }
    // Mean square over all interleaved samples in dB of full scale; silence gives -200.
    s.rms_db = sum > 0 ? static_cast<float>(10 * std::log10(sum / pcm.samples.size())) : -200.0f;

    // Prefix sums of the K-weighted power, summed over the channels.
    std::vector<double> prefix(frames + 1, 0.0);
    for (int c = 0; c < pcm.channels; ++c) {
        const std::vector<double> sq = k_weighted_squares(pcm, c);
        double acc = 0;
        for (size_t i = 0; i < frames; ++i) {
            acc += sq[i];
            // Each channel's running sum is added into prefix, so prefix[i] is the K-weighted
            // energy of the first i frames summed over channels.
            prefix[i + 1] += acc;
        }
    }
    // Mean summed-channel power over n frames, in constant time per block.
    auto block = [&](size_t from, size_t n) { return (prefix[from + n] - prefix[from]) / static_cast<double>(n); };
    // Momentary loudness: 400 ms windows (the whole sound when shorter), 10 ms apart.
    const size_t window = std::min(frames, static_cast<size_t>(pcm.rate * 0.4));
    const size_t hop = std::max<size_t>(1, static_cast<size_t>(pcm.rate * 0.01));
    double loudest = 0;
    for (size_t from = 0; from + window <= frames; from += hop) loudest = std::max(loudest, block(from, window));
    s.loudness = static_cast<float>(lufs(loudest));
    // Integrated loudness: 400 ms blocks with 75 % overlap, gated at -70 LUFS and
    // then 10 LU below the mean of the blocks that passed.
    std::vector<double> blocks;
    // A quarter window, 4800 frames at 48000 Hz.
    const size_t step = std::max<size_t>(1, window / 4);
    for (size_t from = 0; from + window <= frames; from += step) blocks.push_back(block(from, window));
    double mean = 0;
    int n = 0;
    for (double b : blocks)
        if (lufs(b) > -70) mean += b, ++n;
    // When no block passes -70 LUFS, integrated keeps its AudioStats default.
    if (n > 0) {
        // The relative gate comes from the mean power of the passing blocks: a mean of -20 LUFS
        // gates out blocks at -30 LUFS and below.
        const double gate = lufs(mean / n) - 10;
        double kept = 0;
        int m = 0;
        for (double b : blocks)
            if (lufs(b) > -70 && lufs(b) > gate) kept += b, ++m;
        if (m > 0) s.integrated = static_cast<float>(lufs(kept / m));
    }
    return s;
}

}  // namespace assetgen
