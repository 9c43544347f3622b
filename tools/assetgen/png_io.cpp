/*
 * Encodes 8-bit paletted PNGs into memory and decodes them back with their palette indices intact.
 * Both directions give libpng callbacks that append to or read from a byte vector; files are
 * touched only through read_indexed_png and through OutputTree in write_indexed_png. A libpng
 * error longjmps to a setjmp placed after the wrapper objects exist, so the function returns false
 * and the wrappers still free the libpng structs.
 */
#include "png_io.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "diag.h"
#include "text_source.h"

namespace assetgen {

namespace {

// Owns a libpng write or read struct with its info struct.
class PngWriter {
public:
    // The info struct is created only when the write struct exists, so callers must check both
    // getters before use.
    PngWriter() {
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        if (png_) info_ = png_create_info_struct(png_);
    }
    // Passes the info struct only when it was created.
    ~PngWriter() {
        if (png_) png_destroy_write_struct(&png_, info_ ? &info_ : nullptr);
    }
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;
    png_structp png() const { return png_; }
    png_infop info() const { return info_; }

private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

class PngReader {
public:
    PngReader() {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        if (png_) info_ = png_create_info_struct(png_);
    }
    ~PngReader() {
        if (png_) png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr);
    }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;
    png_structp png() const { return png_; }
    png_infop info() const { return info_; }

private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

// libpng write callback: appends each chunk of output to the vector given as the io pointer.
void write_to_vector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Writing to memory leaves nothing to flush.
void flush_nothing(png_structp) {}

struct ReadCursor {
    const std::vector<uint8_t>* bytes;
    size_t pos;
};

// Copies the next length bytes. A request past the end raises png_error, which longjmps to the
// decoder's setjmp and makes it return false.
void read_from_vector(png_structp png, png_bytep data, png_size_t length) {
    auto* cur = static_cast<ReadCursor*>(png_get_io_ptr(png));
    if (cur->pos + length > cur->bytes->size()) png_error(png, "truncated PNG");
    std::memcpy(data, cur->bytes->data() + cur->pos, length);
    cur->pos += length;
}

}  // namespace

// Assumes one byte per pixel, with row y starting at y*w in img.px. The full 256-entry palette
// goes into PLTE. With a key, tRNS lists alphas up to that index, so transparent 1 gives {255, 0};
// any value outside 0..255 writes no tRNS.
bool encode_indexed_png(const Image& img, const PaletteColours& palette, int transparent, std::vector<uint8_t>* out) {
    out->clear();
    if (img.w < 1 || img.h < 1) {
        error("cannot encode an empty %dx%d image", img.w, img.h);
        return false;
    }
    PngWriter writer;
    if (!writer.png() || !writer.info()) {
        error("libpng could not start a writer");
        return false;
    }
    std::vector<png_bytep> rows(static_cast<size_t>(img.h));
    for (int y = 0; y < img.h; ++y) rows[y] = const_cast<png_bytep>(img.px.data() + static_cast<size_t>(y) * img.w);
    std::array<png_color, 256> plte{};
    for (int i = 0; i < 256; ++i) plte[i] = png_color{palette[i].r, palette[i].g, palette[i].b};
    std::array<png_byte, 256> alpha{};
    alpha.fill(255);
    // Placed after the rows and tables are built and before the first libpng call that can fail;
    // out is cleared so partial output is never returned.
    if (setjmp(png_jmpbuf(writer.png()))) {
        error("libpng failed to encode a %dx%d image", img.w, img.h);
        out->clear();
        return false;
    }
    png_set_write_fn(writer.png(), out, write_to_vector, flush_nothing);
    png_set_IHDR(writer.png(), writer.info(), img.w, img.h, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(writer.png(), writer.info(), plte.data(), 256);
    if (transparent >= 0 && transparent < 256) {
        alpha[transparent] = 0;
        png_set_tRNS(writer.png(), writer.info(), alpha.data(), transparent + 1, nullptr);
    }
    // Level 9 gives the smallest files at the cost of encoding time.
    png_set_compression_level(writer.png(), 9);
    png_set_rows(writer.png(), writer.info(), rows.data());
    png_write_png(writer.png(), writer.info(), PNG_TRANSFORM_IDENTITY, nullptr);
    return true;
}

// out is reset first, so a failure leaves defaults. For anything other than 8-bit paletted it
// still returns true with only bit_depth and colour_type set, so callers must check those.
// transparent becomes the first tRNS entry with alpha 0.
bool decode_indexed_png(const std::vector<uint8_t>& bytes, DecodedPng* out) {
    *out = DecodedPng{};
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) return false;
    PngReader reader;
    if (!reader.png() || !reader.info()) return false;
    ReadCursor cursor{&bytes, 0};
    if (setjmp(png_jmpbuf(reader.png()))) return false;
    png_set_read_fn(reader.png(), &cursor, read_from_vector);
    png_read_png(reader.png(), reader.info(), PNG_TRANSFORM_IDENTITY, nullptr);
    png_uint_32 w = 0, h = 0;
    int depth = 0, type = 0;
    png_get_IHDR(reader.png(), reader.info(), &w, &h, &depth, &type, nullptr, nullptr, nullptr);
    out->bit_depth = depth;
    out->colour_type = type;
    if (type != PNG_COLOR_TYPE_PALETTE || depth != 8) return true;
    png_colorp plte = nullptr;
    int count = 0;
    if (png_get_PLTE(reader.png(), reader.info(), &plte, &count) & PNG_INFO_PLTE) {
        out->palette_entries = count;
        // At most 256 entries are copied.
        for (int i = 0; i < count && i < 256; ++i) out->palette[i] = Rgb{plte[i].red, plte[i].green, plte[i].blue};
    }
    png_bytep trans = nullptr;
    int trans_count = 0;
    if (png_get_tRNS(reader.png(), reader.info(), &trans, &trans_count, nullptr) & PNG_INFO_tRNS) {
        for (int i = 0; i < trans_count; ++i) {
            if (trans[i] == 0) {
                out->transparent = i;
                break;
            }
        }
    }
    png_bytepp rows = png_get_rows(reader.png(), reader.info());
    out->image = Image(static_cast<int>(w), static_cast<int>(h));
    // With PNG_TRANSFORM_IDENTITY and depth 8, each pixel stays one index byte, so every row is
    // exactly w bytes.
    for (png_uint_32 y = 0; y < h; ++y) std::memcpy(out->image.px.data() + y * w, rows[y], w);
    return true;
}

bool read_indexed_png(const std::string& path, DecodedPng* out) {
    std::string data;
    if (!read_file(path, &data)) return false;
    // The file is read into a string and copied into a vector for the decoder.
    return decode_indexed_png(std::vector<uint8_t>(data.begin(), data.end()), out);
}

// An encoding failure is reported with the file name. Otherwise OutputTree::write stores the
// bytes, or leaves the file alone when its bytes are unchanged.
bool write_indexed_png(OutputTree* tree, const std::string& relative, const Image& img,
                       const PaletteColours& palette, int transparent) {
    std::vector<uint8_t> bytes;
    if (!encode_indexed_png(img, palette, transparent, &bytes)) {
        error("cannot encode %s", relative.c_str());
        return false;
    }
    return tree->write(relative, bytes);
}

}  // namespace assetgen
