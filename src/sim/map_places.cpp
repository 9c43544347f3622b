/*
 * Loads a zone's named map places: the places path is built from the zone's map path by swapping
 * the ".kmap" suffix for ".places", at most 64 KiB of that file is read, and the text is parsed
 * line by line into a fixed-size table. ktr_map_places_load calls ktr_map_places_file and then
 * ktr_map_places_parse. The parser can also be given any text, with a label used in its messages.
 * A bad line is reported to stderr and skipped, so a partly valid file still yields its valid
 * places.
 */
#include "sim/map_places.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/zones.h"

namespace {

// Files larger than this are refused whole. The load reads one byte past it, so a file of exactly
// this size can be told apart from a larger one.
constexpr size_t kMaxFileBytes = 64 * 1024;

// Carriage returns are dropped only at the end, so lines ending in CRLF parse like LF lines.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// A whole number 0..4095 at the front of `s`, which is advanced past it.
bool take_coord(std::string_view* s, int16_t* out) {
    *s = trim(*s);
    int v = 0;
    size_t n = 0;
    while (n < s->size() && (*s)[n] >= '0' && (*s)[n] <= '9') {
        v = v * 10 + ((*s)[n] - '0');
        // Checking inside the loop keeps v from overflowing on a long run of digits: "40960" fails
        // at its fourth digit. A sign is not a digit, so "-1" fails with n == 0.
        if (v > 4095) return false;
        ++n;
    }
    // "12abc" is rejected. "12" at the end of the line is accepted, so a line "5 6" passes both
    // coordinates and then fails on its empty name.
    if (n == 0 || (n < s->size() && (*s)[n] != ' ' && (*s)[n] != '\t')) return false;
    s->remove_prefix(n);
    *out = static_cast<int16_t>(v);
    return true;
}

}  // namespace

int ktr_map_places_parse(std::string_view text, const char* label, ktr_map_places_t* out) {
    if (!out) return 0;
    *out = ktr_map_places_t{};
    const char* what = label ? label : "places";
    int line_no = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line with no newline has end == npos and consumes the rest. A trailing "\n"
        // leaves text empty, so no extra blank line is counted.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++line_no;
        // A '#' anywhere starts a comment, so a name can never contain '#'.
        const size_t hash = line.find('#');
        line = trim(hash == std::string_view::npos ? line : line.substr(0, hash));
        if (line.empty()) continue;
        ktr_map_place_t place{};
        // The column is read before the row: "12 40 cell block" gives column 12, row 40, name
        // "cell block".
        if (!take_coord(&line, &place.column) || !take_coord(&line, &place.row)) {
            std::fprintf(stderr, "[places] %s:%d: expected <column> <row> <name>\n", what, line_no);
            continue;
        }
        const std::string_view name = trim(line);
        bool printable = !name.empty();
        // Bytes below 0x20 (a tab inside the name included) and 0x7f reject the line. Bytes from
        // 0x80 up pass, so multi-byte UTF-8 names are accepted.
        for (const char c : name) printable = printable && static_cast<unsigned char>(c) >= 0x20 && c != 0x7f;
        // Using >= leaves room for the terminator: a 32-byte array holds names of up to 31 bytes.
        if (!printable || name.size() >= place.name.size()) {
            std::fprintf(stderr, "[places] %s:%d: a place needs a printable name of at most %d bytes\n", what, line_no,
                         KTR_MAP_PLACE_NAME_MAX - 1);
            continue;
        }
        // The limit is tested only once a line is valid, so invalid lines do not use up a slot.
        // Lines after the first one past the limit are not examined.
        if (out->count == KTR_MAP_PLACES_MAX) {
            std::fprintf(stderr, "[places] %s:%d: more than %d places; the rest are left out\n", what, line_no,
                         KTR_MAP_PLACES_MAX);
            break;
        }
        // place was value-initialised, so the bytes after the copied name are zero and terminate
        // it.
        std::memcpy(place.name.data(), name.data(), name.size());
        out->places[static_cast<size_t>(out->count++)] = place;
    }
    return out->count;
}

int ktr_map_places_file(const char* root, int zone, std::span<char> out) {
    if (ktr_zone_map_file(root, zone, out) != 0) return -1;
    const size_t len = std::strlen(out.data());
    constexpr std::string_view from = ".kmap", to = ".places";
    // The length test comes first so that len - from.size() cannot wrap around: "a/b.kmap" passes,
    // "kmap" fails.
    if (len < from.size() || std::string_view(out.data() + len - from.size()) != from) return -1;
    // The new suffix is two bytes longer: a path of length L becomes L + 2 bytes, plus 1 for the
    // terminator.
    if (len - from.size() + to.size() + 1 > out.size()) return -1;
    std::memcpy(out.data() + len - from.size(), to.data(), to.size());
    out[len - from.size() + to.size()] = '\0';
    return 0;
}

int ktr_map_places_load(const char* root, int zone, ktr_map_places_t* out) {
    if (!out) return 0;
    *out = ktr_map_places_t{};
    std::array<char, 1024> path{};
    // A zone without a valid path, or a path that does not fit in 1024 bytes, gives no places and
    // no message.
    if (ktr_map_places_file(root, zone, path) != 0) return 0;
    std::FILE* f = std::fopen(path.data(), "rb");
    if (!f) {
        // A missing file is normal and stays silent. errno is read straight after fopen, before
        // any other call can change it.
        if (errno != ENOENT) std::fprintf(stderr, "[places] cannot read %s: %s\n", path.data(), std::strerror(errno));
        return 0;
    }
    // The buffer is one byte larger than the limit, so n > kMaxFileBytes reveals an oversized file
    // without asking its size.
    std::string text(kMaxFileBytes + 1, '\0');
    const size_t n = std::fread(text.data(), 1, text.size(), f);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed || n > kMaxFileBytes) {
        std::fprintf(stderr, "[places] %s: %s; no places shown\n", path.data(), failed ? "read error" : "too large");
        return 0;
    }
    text.resize(n);
    // The path is the label, so parse messages name the file.
    return ktr_map_places_parse(text, path.data(), out);
}
