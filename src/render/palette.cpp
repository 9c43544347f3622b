/*
 * Turns GIMP palette text into palettes and holds which palettes the renderer sees.
 * ktr_render_palette_init loads the master and the colour-vision variants and derives a night
 * palette for each; until it succeeds, and again after shutdown, current, day and night return
 * null. The day and night getters follow the variant chosen by name, falling back to the master
 * when that variant is not loaded. The conversion functions read only the working colours: a
 * 32-bit table is built once per frame, then each index becomes one four-byte pixel, row by row at
 * the caller's pitch.
 */
#include "render/palette.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/asset_path.h"

namespace {

ktr_palette_t g_day;
ktr_palette_t g_night;
// Indexed by ktr_palette_variant_t; slot 0 (none) is never filled, since NONE uses g_day and
// g_night.
ktr_palette_t g_variant_day[KTR_PALETTE_VARIANT_COUNT];
ktr_palette_t g_variant_night[KTR_PALETTE_VARIANT_COUNT];
ktr_palette_t g_blended;
// 1 when that variant's file parsed; slot 0 is set to 1 by init.
uint8_t g_variant_loaded[KTR_PALETTE_VARIANT_COUNT];
// Keeps the fallback message to one per variant between inits.
uint8_t g_variant_fallback_logged[KTR_PALETTE_VARIANT_COUNT];
int g_active_variant = KTR_PALETTE_VARIANT_NONE;
// Returned by ktr_palette_current only while s_loaded is set; init points it at g_day.
const ktr_palette_t* s_active = nullptr;
bool s_loaded = false;

struct VariantName {
    const char* setting;
    const char* file;
};
// Order matches the enum values; entry 0 has no file, so loops over files start at 1.
constexpr VariantName s_variant_filenames[KTR_PALETTE_VARIANT_COUNT] = {
    {"none", nullptr},
    {"deuteranopia", "master_deuteranopia.gpl"},
    {"protanopia", "master_protanopia.gpl"},
    {"tritanopia", "master_tritanopia.gpl"},
};

struct FileCloser {
    // unique_ptr never calls its deleter on null, so fclose only ever sees an opened file.
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Lines are cut into pieces of at most kLineBuffer - 1 bytes plus the terminating NUL.
constexpr int kLineBuffer = 512;
// Far above any palette of 256 lines; a bigger file is not a palette.
constexpr size_t kFileMax = 1u << 20;

bool blank(const char* s) {
    for (; *s; ++s)
        if (!std::isspace(static_cast<unsigned char>(*s))) return false;
    return true;
}

bool starts_with(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// Parses the three components of entry `n` from `line` into rgb. 0 or -1.
int parse_entry(const char* path, int n, const char* line, uint8_t rgb[3]) {
    const char* p = line;
    for (int c = 0; c < 3; ++c) {
        while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
        if (*p == '\0') {
            std::fprintf(stderr, "[palette_parse] '%s': entry %d: too few components\n", path, n);
            return -1;
        }
        char* end = nullptr;
        // Cleared first so ERANGE can only come from this strtol call.
        errno = 0;
        const long v = std::strtol(p, &end, 10);
        if (end == p || errno == ERANGE) {
            std::fprintf(stderr, "[palette_parse] '%s': entry %d: invalid integer\n", path, n);
            return -1;
        }
        if (v < 0 || v > 255) {
            std::fprintf(stderr, "[palette_parse] '%s': entry %d: component value %ld out of [0,255]\n", path, n,
                         v);
            return -1;
        }
        rgb[c] = static_cast<uint8_t>(v);
        p = end;
    }
    return 0;
}

int load_named(ktr_palette_t* palette, const char* relative) {
    char path[KTR_ASSET_PATH_MAX];
    // Resolves the name under the asset root; a longer path is truncated to KTR_ASSET_PATH_MAX - 1
    // bytes.
    std::snprintf(path, sizeof path, "%s", ktr_asset_path(relative));
    return ktr_palette_load_from_gpl(palette, path);
}

}  // namespace

int ktr_palette_parse_gpl(std::string_view text, const char* where, ktr_palette_t* palette) {
    if (!palette || !where) {
        std::fprintf(stderr, "[palette_parse] null argument\n");
        return -1;
    }
    const char* path = where;
    char line[kLineBuffer];
    bool header_seen = false;
    int count = 0;
    size_t at = 0;
    // Lines are read as a 512-byte line buffer would read them: a longer line
    // comes in pieces of 511 bytes, and a NUL byte ends what is seen of one.
    while (at < text.size()) {
        // A 600-byte line is seen as one 511-byte piece, then the remaining 89 bytes with the
        // newline as a separate line.
        size_t piece = std::min(text.size() - at, sizeof line - 1);
        const size_t newline = text.substr(at, piece).find('\n');
        if (newline != std::string_view::npos) piece = newline + 1;
        std::memcpy(line, text.data() + at, piece);
        // strlen below stops at an embedded NUL, so the rest of that piece is ignored.
        line[piece] = '\0';
        at += piece;
        size_t len = std::strlen(line);
        while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = '\0';
        if (len == 0 || blank(line)) continue;
        if (!header_seen) {
            // The header must be the first non-blank line; nothing, not even a comment, may come
            // before it.
            if (!starts_with(line, "GIMP Palette")) {
                std::fprintf(stderr, "[palette_parse] '%s': first non-blank line is not 'GIMP Palette' (got '%s')\n",
                             path, line);
                return -1;
            }
            header_seen = true;
            continue;
        }
        // Name, Columns and comment lines are skipped only once the header has been seen.
        if (starts_with(line, "Name:") || starts_with(line, "Columns:") || line[0] == '#') continue;
        // Fails on the 257th entry as soon as it is reached, without reading further.
        if (count >= KTR_PALETTE_ENTRIES) {
            std::fprintf(stderr, "[palette_parse] '%s': more than %d palette entries\n", path, KTR_PALETTE_ENTRIES);
            return -1;
        }
        uint8_t rgb[3];
        if (parse_entry(path, count, line, rgb) != 0) return -1;
        // Both copies start equal. Entries are written as they parse, so a parse that fails can
        // leave earlier entries changed; hit_flash_frames is never written here.
        for (int c = 0; c < 3; ++c) {
            palette->base[static_cast<size_t>(count) * 3 + c] = rgb[c];
            palette->working[static_cast<size_t>(count) * 3 + c] = rgb[c];
        }
        ++count;
    }
    if (!header_seen) {
        std::fprintf(stderr, "[palette_parse] '%s': empty or missing GIMP Palette header\n", path);
        return -1;
    }
    // Exactly 256 entries; fewer is an error too.
    if (count != KTR_PALETTE_ENTRIES) {
        std::fprintf(stderr, "[palette_parse] '%s': expected %d entries, got %d\n", path, KTR_PALETTE_ENTRIES, count);
        return -1;
    }
    return 0;
}

int ktr_palette_load_from_gpl(ktr_palette_t* palette, const char* path) {
    if (!palette || !path) {
        std::fprintf(stderr, "[palette_parse] null argument\n");
        return -1;
    }
    FilePtr file(std::fopen(path, "rb"));
    if (!file) {
        std::fprintf(stderr, "[palette_parse] cannot open '%s': %s\n", path, std::strerror(errno));
        return -1;
    }
    std::string text;
    char chunk[4096];
    // Reads in 4 KB chunks and stops as soon as the total would pass kFileMax, before appending.
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0;) {
        if (text.size() + n > kFileMax) {
            std::fprintf(stderr, "[palette_parse] '%s': larger than %zu bytes\n", path, kFileMax);
            return -1;
        }
        text.append(chunk, n);
    }
    // fread returning 0 means end of file or an error; ferror tells the two apart.
    if (std::ferror(file.get())) {
        std::fprintf(stderr, "[palette_parse] cannot read '%s': %s\n", path, std::strerror(errno));
        return -1;
    }
    return ktr_palette_parse_gpl(text, path, palette);
}

void ktr_palette_make_night(const ktr_palette_t* day, ktr_palette_t* night) {
    if (!day || !night) return;
    *night = *day;
    // The interface colours (2-15) stay as they are by day: the HUD is not
    // part of the world and must read the same at midnight.
    for (int i = 16; i < KTR_PALETTE_ENTRIES; ++i) {
        const size_t o = static_cast<size_t>(i) * 3;
        // The arithmetic is done in int, so no product overflows: day (200, 100, 50) becomes (110,
        // 55, 62). Blue at most reaches 255 * 65 / 100 + 30 = 195.
        const uint8_t r = static_cast<uint8_t>(day->working[o] * 55 / 100);
        const uint8_t g = static_cast<uint8_t>(day->working[o + 1] * 55 / 100);
        const uint8_t b = static_cast<uint8_t>(day->working[o + 2] * 65 / 100 + 30);
        night->base[o] = night->working[o] = r;
        night->base[o + 1] = night->working[o + 1] = g;
        night->base[o + 2] = night->working[o + 2] = b;
    }
    // Bytes 0 to 5 are entries 0 and 1, the keys: their base is set equal to their working colour.
    for (size_t o = 0; o < 6; ++o) night->base[o] = night->working[o];
}

int ktr_render_palette_init() {
    // Only the master palette is required; each variant below may fail without stopping init.
    if (load_named(&g_day, "palette/master.gpl") != 0) {
        std::fprintf(stderr, "[palette] failed to load palette\n");
        return -1;
    }
    ktr_palette_make_night(&g_day, &g_night);
    // Seeds the blended buffer with the day colours so it holds a full palette before anything
    // writes to it.
    g_blended = g_day;
    for (int i = 1; i < KTR_PALETTE_VARIANT_COUNT; ++i) {
        char relative[64];
        std::snprintf(relative, sizeof relative, "palette/%s", s_variant_filenames[i].file);
        // A failed variant keeps its loaded flag at 0, so the getters and set_variant_from_name
        // never hand it out.
        if (load_named(&g_variant_day[i], relative) != 0) {
            std::fprintf(stderr, "[palette] variant %s not loaded (non-fatal)\n", s_variant_filenames[i].file);
            g_variant_loaded[i] = 0;
        } else {
            ktr_palette_make_night(&g_variant_day[i], &g_variant_night[i]);
            g_variant_loaded[i] = 1;
        }
        g_variant_fallback_logged[i] = 0;
    }
    g_variant_loaded[0] = 1;
    g_variant_fallback_logged[0] = 0;
    s_active = &g_day;
    s_loaded = true;
    return 0;
}

void ktr_render_palette_shutdown() {
    // With s_loaded cleared, the getters return null until init runs again.
    s_active = nullptr;
    s_loaded = false;
    g_day = ktr_palette_t{};
    g_night = ktr_palette_t{};
    g_active_variant = KTR_PALETTE_VARIANT_NONE;
}

// Stores the pointer without copying; the palette must outlive its use as the current one.
void ktr_palette_set_active(const ktr_palette_t* palette) { s_active = palette; }

const ktr_palette_t* ktr_palette_current() { return s_loaded ? s_active : nullptr; }

const ktr_palette_t* ktr_palette_day() {
    if (!s_loaded) return nullptr;
    // A variant is used only if its file loaded; otherwise the master palette is returned.
    if (g_active_variant != 0 && g_variant_loaded[g_active_variant]) return &g_variant_day[g_active_variant];
    return &g_day;
}

const ktr_palette_t* ktr_palette_night() {
    if (!s_loaded) return nullptr;
    if (g_active_variant != 0 && g_variant_loaded[g_active_variant]) return &g_variant_night[g_active_variant];
    return &g_night;
}

ktr_palette_t* ktr_palette_blended_buffer() { return &g_blended; }

void ktr_palette_set_variant_from_name(const char* name) {
    // Null, empty and "none" all select the master palette without a message.
    if (!name || name[0] == '\0' || std::strcmp(name, "none") == 0) {
        g_active_variant = KTR_PALETTE_VARIANT_NONE;
        return;
    }
    for (int i = 1; i < KTR_PALETTE_VARIANT_COUNT; ++i) {
        if (std::strcmp(name, s_variant_filenames[i].setting) != 0) continue;
        if (g_variant_loaded[i]) {
            g_active_variant = i;
            return;
        }
        // A known but unloaded variant reports once, then falls back to NONE.
        if (!g_variant_fallback_logged[i]) {
            std::fprintf(stderr, "[palette] variant %s unavailable, falling back to NONE\n",
                         s_variant_filenames[i].file);
            g_variant_fallback_logged[i] = 1;
        }
        g_active_variant = KTR_PALETTE_VARIANT_NONE;
        return;
    }
    // An unrecognised name also falls back to NONE, silently.
    g_active_variant = KTR_PALETTE_VARIANT_NONE;
}

int ktr_palette_active_variant() { return g_active_variant; }

void ktr_palette_blit_indexed_to_rgba(const uint8_t* indices, size_t count, const ktr_palette_t* palette,
                                      uint8_t* out) {
    if (!indices || !palette || !out) return;
    const uint8_t* rgb = palette->working.data();
    for (size_t i = 0; i < count; ++i) {
        // The largest index, 255, reads bytes 765 to 767, the last three of the 768, so no index
        // can read past the array.
        const uint8_t* c = rgb + static_cast<size_t>(indices[i]) * 3;
        out[0] = c[0];
        out[1] = c[1];
        out[2] = c[2];
        out[3] = 255;
        out += 4;
    }
}

void ktr_palette_make_rgba_lut(const ktr_palette_t* palette, ktr_rgba_lut_t* lut) {
    if (!palette || !lut) return;
    for (size_t i = 0; i < lut->size(); ++i) {
        const uint8_t bytes[4] = {palette->working[i * 3], palette->working[i * 3 + 1], palette->working[i * 3 + 2],
                                  255};
        // Copying the bytes rather than shifting them gives memory order R, G, B, 255 on any byte
        // order.
        std::memcpy(&(*lut)[i], bytes, sizeof bytes);
    }
}

void ktr_palette_convert_indexed(const uint8_t* indices, size_t count, const ktr_rgba_lut_t& lut, uint8_t* out) {
    if (!indices || !out) return;
    // Four pixels a round: four independent loads and stores keep the
    // processor's load and store units busy (measured faster than one at a
    // time, two pixels merged into one 64-bit store, or eight through a
    // buffer; bench/presenter_bench).
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const uint32_t a = lut[indices[i]], b = lut[indices[i + 1]], c = lut[indices[i + 2]], d = lut[indices[i + 3]];
        std::memcpy(out + i * 4, &a, 4);
        std::memcpy(out + i * 4 + 4, &b, 4);
        std::memcpy(out + i * 4 + 8, &c, 4);
        std::memcpy(out + i * 4 + 12, &d, 4);
    }
    // Converts what the rounds of four leave over: count 10 runs two rounds, then two single
    // pixels.
    for (; i < count; ++i) std::memcpy(out + i * 4, &lut[indices[i]], 4);
}

void ktr_palette_convert_frame(const uint8_t* indices, size_t width, size_t height, const ktr_palette_t* palette,
                               uint8_t* out, ptrdiff_t out_pitch) {
    if (!indices || !palette || !out) return;
    // The table is built once and reused for every row of the frame.
    ktr_rgba_lut_t lut;
    ktr_palette_make_rgba_lut(palette, &lut);
    // Row y goes to out + y * out_pitch, so a negative pitch walks a bottom-up target upward in
    // memory.
    for (size_t y = 0; y < height; ++y)
        ktr_palette_convert_indexed(indices + y * width, width, lut, out + static_cast<ptrdiff_t>(y) * out_pitch);
}
