/*
 * Reads and writes the client settings file, a text of "[section]" headers and "key = value"
 * lines, to and from ktr_settings_t. Loading starts from ktr_settings_defaults, opens the file
 * with checks on links, file type and size, and hands the text to one Reader pass. That pass
 * applies the keys it knows, reports each bad line on stderr with its line number, and keeps
 * unknown keys and sections as written in the extras table. Formatting writes the known sections
 * in a fixed order, each followed by its extras, then every unknown section once. Saving writes
 * that text to "<path>.tmp", flushes it and renames it over the file. ktr_settings_set_quiet
 * silences every message without changing any result.
 */
#include "persist/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// The process-wide settings, value-initialized here; nothing in this file reads or fills it.
ktr_settings_t g_app_settings{};

namespace {

// When true, report and Reader::problem print nothing, but problems are still counted and the same
// values are applied.
bool s_quiet = false;

// The format attribute lets the compiler check each call's arguments against its printf format.
__attribute__((format(printf, 1, 2))) void report(const char* format, ...) {
    if (s_quiet) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

// One row of the key table: a name as written in the [controls] section and the code stored in
// ktr_settings_t::bindings.
struct KeyName {
    const char* name;
    int code;
};

// Searched from the top: names case-insensitively, codes by first match (so
// 67 is written "Enter", 215 "Shift", 217 "Ctrl" and 219 "Alt").
constexpr KeyName k_key_table[] = {
    {"A", 1},          {"B", 2},          {"C", 3},           {"D", 4},          {"E", 5},
    {"F", 6},          {"G", 7},          {"H", 8},           {"I", 9},          {"J", 10},
    {"K", 11},         {"L", 12},         {"M", 13},          {"N", 14},         {"O", 15},
    {"P", 16},         {"Q", 17},         {"R", 18},          {"S", 19},         {"T", 20},
    {"U", 21},         {"V", 22},         {"W", 23},          {"X", 24},         {"Y", 25},
    {"Z", 26},         {"0", 27},         {"1", 28},          {"2", 29},         {"3", 30},
    {"4", 31},         {"5", 32},         {"6", 33},          {"7", 34},         {"8", 35},
    {"9", 36},         {"F1", 47},        {"F2", 48},         {"F3", 49},        {"F4", 50},
    {"F5", 51},        {"F6", 52},        {"F7", 53},         {"F8", 54},        {"F9", 55},
    {"F10", 56},       {"F11", 57},       {"F12", 58},        {"Up", 84},        {"Down", 85},
    {"Left", 82},      {"Right", 83},     {"Enter", 67},      {"Return", 67},    {"Escape", 59},
    {"Space", 75},     {"Tab", 64},       {"Shift", 215},     {"LShift", 215},   {"RShift", 216},
    {"Ctrl", 217},     {"LCtrl", 217},    {"RCtrl", 218},     {"Alt", 219},      {"LAlt", 219},
    {"RAlt", 220},     {"Backspace", 63}, {"Delete", 77},     {"Insert", 76},    {"Home", 78},
    {"End", 79},       {"PageUp", 80},    {"PageDown", 81},   {"Minus", 61},     {"Equals", 62},
    {"LBracket", 65},  {"RBracket", 66},  {"Semicolon", 68},  {"Quote", 69},     {"Comma", 72},
    {"Period", 73},    {"Slash", 74},     {"Backslash", 70},  {"Grave", 60},     {"MouseLeft", 257},
    {"MouseRight", 258}, {"MouseMiddle", 259},
};
// Pins the table's size, so a row added or lost shows up at build time.
static_assert(std::size(k_key_table) == 87);

// None holds before the first header and after an empty "[]"; Unknown covers any other name not in
// k_sections, whose lines are then kept as written.
enum class Section { None, Display, Audio, Voice, Controls, Network, Client, Unknown };

struct SectionName {
    Section section;
    const char* name;
};
// Header names are matched exactly and case-sensitively. "audio.voice" is a section name of its
// own, not a part of "audio".
constexpr SectionName k_sections[] = {
    {Section::Display, "display"}, {Section::Audio, "audio"},   {Section::Controls, "controls"},
    {Section::Network, "network"}, {Section::Voice, "audio.voice"}, {Section::Client, "client"},
};

// Blanks around keys and values; a CR before the line end counts as one.
constexpr std::string_view kBlank = " \t\r";

// Returns an empty view when s is all blanks; for example "  a b \r" gives "a b".
std::string_view trim(std::string_view s) {
    const size_t first = s.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kBlank) - first + 1);
}

// Lowers only ASCII "A"-"Z", so other bytes must match exactly; views of different lengths never
// match.
bool equal_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Copies at most `cap - 1` bytes and terminates.
void copy_cut(char* dst, size_t cap, std::string_view src) {
    // With cap 4 and "abcdef", three bytes "abc" and a terminator are written.
    const size_t n = std::min(src.size(), cap - 1);
    if (n > 0) std::memcpy(dst, src.data(), n);  // an empty view may have no data at all
    dst[n] = '\0';
}

// Rejects control bytes below 32, DEL and the double quote, the bytes that could end or break a
// quoted value; bytes from 128 up pass, so UTF-8 text is kept.
bool printable(std::string_view s) {
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 32 || u == 127 || c == '"') return false;
    }
    return true;
}

// Exactly 64 hexadecimal digits, either case; anything else, including 63 or 65 digits, is
// refused.
bool is_hex_key(std::string_view s) {
    if (s.size() != 64) return false;
    for (const char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// One reader pass over a whole text.
class Reader {
public:
    // The reader writes straight into *s, so a key the text does not mention keeps whatever value
    // *s already held.
    explicit Reader(ktr_settings_t* s) : s_(s) {}

    // Splits the text at '\n' and returns the number of problems found. Lines are numbered from 1
    // for the messages.
    int run(std::string_view text) {
        size_t pos = 0;
        for (;;) {
            const size_t nl = text.find('\n', pos);
            // When the text ends with '\n', the empty rest after it is not a line: "a\n" gives one
            // line, "a\nb" two.
            if (nl == std::string_view::npos && pos == text.size()) break;  // no partial last line
            std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
            ++number_;
            while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            one_line(line);
            if (nl == std::string_view::npos) break;
            pos = nl + 1;
        }
        return problems_;
    }

private:
    // Each call counts one problem even when quiet; the message is cut to 511 bytes.
    __attribute__((format(printf, 2, 3))) void problem(const char* format, ...) {
        ++problems_;
        if (s_quiet) return;
        char text[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        std::fprintf(stderr, "[settings] line %d: %s\n", number_, text);
    }

    // Comments and headers are recognised only after leading blanks. A '#' after a value is
    // handled later by value_of, and never for a key.
    void one_line(std::string_view line) {
        if (line.find('\0') != std::string_view::npos) {
            problem("contains a NUL byte \u2014 skipped");
            return;
        }
        const size_t start = line.find_first_not_of(kBlank);
        if (start == std::string_view::npos) return;
        line.remove_prefix(start);
        if (line[0] == '#') return;
        if (line[0] == '[') {
            header(line);
            return;
        }
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            problem("expected 'key = value' \u2014 skipped");
            return;
        }
        const std::string_view key = trim(line.substr(0, eq));
        std::string_view raw = line.substr(eq + 1);
        const size_t vstart = raw.find_first_not_of(kBlank);
        raw = vstart == std::string_view::npos ? std::string_view{} : trim(raw.substr(vstart));
        // The key is split off before this check, so a line without '=' before the first header
        // still counts as a problem.
        if (section_ == Section::None) return;  // keys before the first header mean nothing
        if (key.empty()) {
            problem("missing key before '=' \u2014 skipped");
            return;
        }
        // A longer key could not fit the extras' key field, so it is refused rather than cut.
        if (key.size() > static_cast<size_t>(KTR_SETTINGS_NAME_MAX)) {
            problem("key name longer than %d characters \u2014 skipped", KTR_SETTINGS_NAME_MAX);
            return;
        }
        entry(key, raw);
    }

    // Text after ']' is ignored: "[audio] x" selects audio. A name longer than
    // KTR_SETTINGS_NAME_MAX is cut before matching, so it cannot match any known section.
    void header(std::string_view line) {
        const size_t close = line.find(']');
        if (close == std::string_view::npos) {
            problem("malformed section header");
            return;
        }
        const std::string_view name = line.substr(1, std::min<size_t>(close - 1, KTR_SETTINGS_NAME_MAX));
        copy_cut(section_name_, sizeof section_name_, name);
        section_ = Section::Unknown;
        for (const SectionName& s : k_sections)
            if (name == s.name) section_ = s.section;
        // "[]" returns to the state before any header, so the keys that follow it are ignored
        // silently.
        if (name.empty()) section_ = Section::None;
    }

    // The value as the reader uses it: a quoted text up to the next quote, or
    // the text up to a '#' comment.
    static std::string_view value_of(std::string_view raw) {
        // An unterminated quote makes find return npos, so the value runs to the end of the line,
        // cut to KTR_SETTINGS_VALUE_MAX.
        if (!raw.empty() && raw[0] == '"') {
            raw.remove_prefix(1);
            return raw.substr(0, std::min(raw.find('"'), static_cast<size_t>(KTR_SETTINGS_VALUE_MAX)));
        }
        raw = trim(raw.substr(0, raw.find('#')));
        return raw.substr(0, std::min(raw.size(), static_cast<size_t>(KTR_SETTINGS_VALUE_MAX)));
    }

    // Known keys are handled by exact, case-sensitive name. Any other key in a known section falls
    // through to keep with an "unknown key" message, as do all keys of an unknown section.
    void entry(std::string_view key, std::string_view raw) {
        const std::string_view v = value_of(raw);
        const int klen = static_cast<int>(key.size());
        char message[256];
        switch (section_) {
            case Section::Display:
                if (key == "resolution") return resolution(v);
                if (key == "fullscreen") return boolean(key, v, &s_->fullscreen);
                if (key == "vsync") return boolean(key, v, &s_->vsync);
                if (key == "renderer") return text(key, v, s_->renderer, sizeof s_->renderer);
                if (key == "colorblind") return text(key, v, s_->colorblind, sizeof s_->colorblind);
                break;
            case Section::Audio:
                if (key == "master") return gain(key, v, &s_->vol_master);
                if (key == "music") return gain(key, v, &s_->vol_music);
                if (key == "sfx") return gain(key, v, &s_->vol_sfx);
                if (key == "voice") return gain(key, v, &s_->vol_voice);
                if (key == "mic_gain") return gain(key, v, &s_->audio_mic_gain);
                if (key == "push_to_talk") return boolean(key, v, &s_->push_to_talk);
                break;
            case Section::Voice:
                if (key == "open_mic") return boolean(key, v, &s_->voice_open_mic);
                if (key == "ptt_key") return text(key, v, s_->voice_ptt_key, sizeof s_->voice_ptt_key);
                if (key == "mic_gain") return gain(key, v, &s_->voice_mic_gain);
                if (key == "output_gain") return gain(key, v, &s_->voice_output_gain);
                // The list gets the raw value, because value_of would cut it at its first quote.
                if (key == "muted_pubkeys") return muted_list(raw);
                break;
            case Section::Controls:
                for (int slot = 0; slot < KTR_ACTION_NAMED_SLOTS; ++slot)
                    if (key == k_action_names[static_cast<size_t>(slot)]) return binding(slot, v);
                std::snprintf(message, sizeof message, "unknown control action '%.*s' \u2014 kept as written", klen,
                              key.data());
                keep(key, raw, message);
                return;
            case Section::Network:
                if (key == "last_server") return text(key, v, s_->last_server, sizeof s_->last_server);
                break;
            case Section::Client:
                if (key == "tutorial_complete") return boolean(key, v, &s_->tutorial_complete);
                break;
            case Section::Unknown:
                std::snprintf(message, sizeof message, "unknown section [%s] \u2014 kept as written", section_name_);
                keep(key, raw, message);
                return;
            case Section::None:
                return;
        }
        std::snprintf(message, sizeof message, "unknown key [%s].%.*s \u2014 kept as written", section_name_, klen,
                      key.data());
        keep(key, raw, message);
    }

    // Remembers a line this version does not use, with the message that says so.
    void keep(std::string_view key, std::string_view raw, const char* message) {
        const int klen = static_cast<int>(key.size());
        // Raw is not cut by value_of, so a longer value is refused whole rather than kept cut.
        if (raw.size() > static_cast<size_t>(KTR_SETTINGS_VALUE_MAX)) {
            problem("value of '%.*s' longer than %d characters \u2014 skipped", klen, key.data(),
                    KTR_SETTINGS_VALUE_MAX);
            return;
        }
        problem("%s", message);
        for (int i = 0; i < s_->extra_count; ++i) {
            ktr_settings_extra_t& e = s_->extras[i];
            if (key == e.key && std::strcmp(e.section, section_name_) == 0) {
                copy_cut(e.value, sizeof e.value, raw);
                return;
            }
        }
        if (s_->extra_count >= KTR_SETTINGS_EXTRA_MAX) {
            problem("more than %d unknown keys \u2014 '%.*s' dropped", KTR_SETTINGS_EXTRA_MAX, klen, key.data());
            return;
        }
        ktr_settings_extra_t& e = s_->extras[s_->extra_count++];
        copy_cut(e.section, sizeof e.section, section_name_);
        copy_cut(e.key, sizeof e.key, key);
        copy_cut(e.value, sizeof e.value, raw);
    }

    // Only the exact, lower-case words and the digits are accepted: "True" or "yes" is reported
    // and the value is left as it was.
    void boolean(std::string_view key, std::string_view v, bool* out) {
        if (v == "true" || v == "1") {
            *out = true;
        } else if (v == "false" || v == "0") {
            *out = false;
        } else {
            problem("%.*s: expected true or false, not '%.*s' \u2014 skipped", static_cast<int>(key.size()),
                    key.data(), static_cast<int>(v.size()), v.data());
        }
    }

    // The whole value must be one finite number: "1.5abc", "" and "inf" are refused, and so is
    // "+1", since from_chars accepts no leading plus sign.
    void gain(std::string_view key, std::string_view v, float* out) {
        float f = 0.0f;
        const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), f);
        if (v.empty() || ec != std::errc{} || end != v.data() + v.size() || !std::isfinite(f)) {
            problem("%.*s: '%.*s' is not a number \u2014 skipped", static_cast<int>(key.size()), key.data(),
                    static_cast<int>(v.size()), v.data());
            return;
        }
        // Out-of-range values are clamped rather than refused: "-0.5" is stored as 0 with a
        // message saying "using 0.00".
        if (f < 0.0f || f > KTR_SETTINGS_GAIN_MAX) {
            f = std::clamp(f, 0.0f, KTR_SETTINGS_GAIN_MAX);
            problem("%.*s: out of range 0..2 \u2014 using %.2f", static_cast<int>(key.size()), key.data(),
                    static_cast<double>(f));
        }
        *out = f;
    }

    // An accepted value may still be cut to cap - 1 bytes by copy_cut without any message.
    void text(std::string_view key, std::string_view v, char* out, size_t cap) {
        if (!printable(v)) {
            problem("%.*s: control character or quote in value \u2014 skipped", static_cast<int>(key.size()),
                    key.data());
            return;
        }
        copy_cut(out, cap, v);
    }

    // Fails on no digits, on overflow and on sizes outside 1..KTR_SETTINGS_RES_MAX; *p advances
    // only past digits that were read.
    static bool parse_dimension(const char** p, const char* end, int* out) {
        const auto [next, ec] = std::from_chars(*p, end, *out);
        if (ec != std::errc{} || next == *p) return false;
        *p = next;
        return *out >= 1 && *out <= KTR_SETTINGS_RES_MAX;
    }

    // "1280x720" gives 1280 and 720. Blanks around the 'x', a capital 'X' or trailing text make
    // the line a problem, and the stored size is then left unchanged.
    void resolution(std::string_view v) {
        const char* p = v.data();
        const char* end = v.data() + v.size();
        int w = 0, h = 0;
        if (!parse_dimension(&p, end, &w) || p == end || *p++ != 'x' || !parse_dimension(&p, end, &h) ||
            p != end) {
            problem("resolution: expected WxH with sizes from 1 to %d, not '%.*s' \u2014 skipped",
                    KTR_SETTINGS_RES_MAX, static_cast<int>(v.size()), v.data());
            return;
        }
        s_->res_w = w;
        s_->res_h = h;
    }

    // An empty value unbinds the action with no message; an unknown name also leaves it unbound
    // (code 0), but is reported.
    void binding(int slot, std::string_view v) {
        char name[64];
        copy_cut(name, sizeof name, v);
        const int code = ktr_settings_keyname_to_code(name);
        if (code == 0 && !v.empty())
            problem("%s: unknown key name '%.*s' \u2014 left unbound", k_action_names[static_cast<size_t>(slot)],
                    static_cast<int>(v.size()), v.data());
        // One key drives one action: a later line takes the key from an earlier one.
        if (code != 0) {
            // Every slot is searched, the unnamed ones beyond KTR_ACTION_NAMED_SLOTS too. A
            // default binding that collides is cleared silently; only a binding set earlier in
            // this text is reported.
            for (int other = 0; other < KTR_ACTION_SLOTS; ++other) {
                if (other == slot || s_->bindings[static_cast<size_t>(other)] != code) continue;
                if (bound_on_line_[other] != 0)
                    problem("%s is also bound on line %d \u2014 %s unbound", name, bound_on_line_[other],
                            k_action_names[static_cast<size_t>(other)]);
                s_->bindings[static_cast<size_t>(other)] = 0;
                bound_on_line_[other] = 0;
            }
        }
        s_->bindings[static_cast<size_t>(slot)] = code;
        bound_on_line_[slot] = number_;
    }

    // Items go to a local array first, so a malformed list leaves the previous keys in place. Bad
    // or surplus items are only counted, and text after ']' is ignored.
    void muted_list(std::string_view raw) {
        if (raw.empty() || raw[0] != '[') {
            problem("muted_pubkeys: expected a list [\"...\", ...] \u2014 skipped");
            return;
        }
        char keys[KTR_SETTINGS_MUTED_MAX][65];
        int count = 0, bad = 0, over = 0;
        size_t i = 1;
        for (;;) {
            while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t' || raw[i] == ',')) ++i;
            if (i >= raw.size() || raw[i] == ']') break;
            if (raw[i] != '"') {
                problem("muted_pubkeys: expected a quoted key at column %zu \u2014 skipped", i + 1);
                return;
            }
            const size_t close = raw.find('"', i + 1);
            if (close == std::string_view::npos) {
                problem("muted_pubkeys: unterminated quote \u2014 skipped");
                return;
            }
            const std::string_view item = raw.substr(i + 1, close - i - 1);
            i = close + 1;
            if (!is_hex_key(item)) {
                ++bad;
            } else if (count >= KTR_SETTINGS_MUTED_MAX) {
                ++over;
            } else {
                copy_cut(keys[count++], 65, item);
            }
        }
        if (bad) problem("muted_pubkeys: %d entries are not 64 hexadecimal digits \u2014 those skipped", bad);
        if (over) problem("muted_pubkeys: more than %d keys \u2014 %d ignored", KTR_SETTINGS_MUTED_MAX, over);
        for (int k = 0; k < count; ++k) std::memcpy(s_->muted_pubkeys[k], keys[k], 65);
        s_->muted_count = count;
    }

    // The settings being filled; they are owned by the caller.
    ktr_settings_t* s_;
    Section section_ = Section::None;
    char section_name_[KTR_SETTINGS_NAME_MAX + 1] = "";
    int number_ = 0;
    int problems_ = 0;
    // For each action slot, the line that bound it in this text, or 0 when this text has not bound
    // it.
    int bound_on_line_[KTR_ACTION_SLOTS] = {};
};

// --- writing ---------------------------------------------------------------

void put(std::string* out, std::string_view s) { out->append(s); }

// A text field between quotes: only what the reader gives back unchanged.
void put_quoted(std::string* out, const char* s) {
    // Bytes that printable refuses are dropped, so a quote in the stored value cannot end the
    // field early; such a value is written changed.
    out->push_back('"');
    for (const char* p = s; *p; ++p)
        if (printable(std::string_view(p, 1))) out->push_back(*p);
    out->push_back('"');
}

void put_bool(std::string* out, bool b) { put(out, b ? "true" : "false"); }

// "%.2f" without the C locale's say in it.
void put_gain(std::string* out, float f) {
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<double>(f), std::chars_format::fixed, 2);
    if (ec == std::errc{}) out->append(buf, end);
}

// Writes "key = " followed by value_prefix; callers append the value itself.
void put_line(std::string* out, const char* key, std::string_view value_prefix = {}) {
    put(out, key);
    put(out, " = ");
    put(out, value_prefix);
}

// Writes the kept lines of one section in the order they were first met, each value exactly as it
// was read.
void put_extras(std::string* out, const ktr_settings_t* s, const char* section) {
    for (int i = 0; i < s->extra_count; ++i) {
        const ktr_settings_extra_t& e = s->extras[i];
        if (std::strcmp(e.section, section) != 0) continue;
        put(out, e.key);
        put(out, " = ");
        put(out, e.value);
        put(out, "\n");
    }
}

bool known_section(const char* name) {
    for (const SectionName& s : k_sections)
        if (std::strcmp(name, s.name) == 0) return true;
    return false;
}

// Closes fd on scope exit; setting fd to -1 beforehand hands the descriptor back to the code that
// will close it.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// Loops over short writes and retries on EINTR. A write of zero bytes is reported as ENOSPC, so
// the caller's message has an error to show.
int write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Makes the rename itself durable: flush the directory that holds the file.
void sync_parent_dir(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "a/b.ini" gives "a", "/b.ini" gives "/", and "b.ini" gives ".". Failures to open or flush
    // the directory are ignored.
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    FdCloser d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (d.fd >= 0) ::fsync(d.fd);
}

}  // namespace

void ktr_settings_set_quiet(bool quiet) { s_quiet = quiet; }

// Case-insensitive and first match wins, so "return" and "Enter" give the same code. A null, empty
// or unknown name gives 0, meaning unbound.
int ktr_settings_keyname_to_code(const char* name) {
    if (!name || name[0] == '\0') return 0;
    for (const KeyName& k : k_key_table)
        if (equal_ci(name, k.name)) return k.code;
    return 0;
}

// 0 gives "" and an unknown code gives "?". Since "?" is not in the table, reading it back reports
// it and leaves the action unbound.
const char* ktr_settings_code_to_keyname(int code) {
    if (code == 0) return "";
    for (const KeyName& k : k_key_table)
        if (k.code == code) return k.name;
    return "?";
}

// Resets every field first, then sets the values that differ from zero; the extras and the muted
// list start empty.
void ktr_settings_defaults(ktr_settings_t* s) {
    if (!s) return;
    *s = ktr_settings_t{};
    s->res_w = 1920;
    s->res_h = 1080;
    s->fullscreen = true;
    s->vsync = true;
    copy_cut(s->renderer, sizeof s->renderer, "shader");
    copy_cut(s->colorblind, sizeof s->colorblind, "none");
    s->vol_master = 0.80f;
    s->vol_music = 0.60f;
    s->vol_sfx = 1.00f;
    s->vol_voice = 0.90f;
    s->audio_mic_gain = 1.00f;
    s->push_to_talk = true;
    s->voice_open_mic = false;
    s->voice_mic_gain = 1.00f;
    s->voice_output_gain = 1.00f;
    copy_cut(s->voice_ptt_key, sizeof s->voice_ptt_key, "V");
    s->muted_count = 0;
    for (int i = 0; i < KTR_ACTION_SLOTS; ++i)
        s->bindings[static_cast<size_t>(i)] = k_action_default_bindings[static_cast<size_t>(i)];
    copy_cut(s->last_server, sizeof s->last_server, "127.0.0.1:7777");
    s->tutorial_complete = false;
    s->extra_count = 0;
}

// Applies the text over *settings as it already stands, without resetting to defaults, and returns
// the number of problems; a null settings gives 0.
int ktr_settings_parse(std::string_view text, ktr_settings_t* settings) {
    if (!settings) return 0;
    return Reader(settings).run(text);
}

// Always returns 0. The defaults are applied first, so a missing, refused or unreadable file
// leaves the defaults in place. The number of problems in the text is not returned.
int ktr_settings_load(const char* path, ktr_settings_t* settings) {
    if (!settings) return 0;
    ktr_settings_defaults(settings);
    if (!path || path[0] == '\0') return 0;
    // No symbolic links; O_NONBLOCK so that a FIFO cannot hang the start-up.
    FdCloser f{::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (f.fd < 0) {
        if (errno == ENOENT) return 0;
        if (errno == ELOOP)
            report("[settings] '%s' is a symbolic link \u2014 not read, using defaults\n", path);
        else
            report("[settings] cannot open '%s': %s \u2014 using defaults\n", path, std::strerror(errno));
        return 0;
    }
    struct stat st {};
    // Refuses directories, devices and FIFOs, and the start-up then goes on with the defaults.
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        report("[settings] '%s' is not a regular file \u2014 not read, using defaults\n", path);
        return 0;
    }
    if (st.st_size > static_cast<off_t>(KTR_SETTINGS_FILE_MAX)) {
        report("[settings] '%s' is larger than %zu bytes \u2014 not read, using defaults\n", path,
               KTR_SETTINGS_FILE_MAX);
        return 0;
    }
    // Read at most one byte past the limit, in case the file grew since fstat.
    std::string text(KTR_SETTINGS_FILE_MAX + 1, '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(f.fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            report("[settings] read error on '%s': %s \u2014 using defaults\n", path, std::strerror(errno));
            return 0;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    // got reaches KTR_SETTINGS_FILE_MAX + 1 only when the file grew past the limit after fstat.
    if (got > KTR_SETTINGS_FILE_MAX) {
        report("[settings] '%s' is larger than %zu bytes \u2014 not read, using defaults\n", path,
               KTR_SETTINGS_FILE_MAX);
        return 0;
    }
    text.resize(got);
    Reader(settings).run(text);
    return 0;
}

// The text holds only what the reader gives back: known sections in a fixed order, each followed
// by its kept lines, then every unknown section.
std::string ktr_settings_format(const ktr_settings_t* s) {
    std::string out;
    if (!s) return out;
    out.reserve(4096);
    put(&out, "# Kestrune client settings\n# Edited by the in-game Settings screen.\n\n");

    put(&out, "[display]\n");
    put(&out, "resolution = \"");
    put(&out, std::to_string(s->res_w));
    put(&out, "x");
    put(&out, std::to_string(s->res_h));
    put(&out, "\"\nfullscreen = ");
    put_bool(&out, s->fullscreen);
    put(&out, "\nvsync = ");
    put_bool(&out, s->vsync);
    put(&out, "\nrenderer = ");
    put_quoted(&out, s->renderer);
    put(&out, "\ncolorblind = ");
    put_quoted(&out, s->colorblind);
    put(&out, "\n");
    put_extras(&out, s, "display");

    put(&out, "\n[audio]\n");
    const struct {
        const char* key;
        float value;
    } gains[] = {{"master", s->vol_master}, {"music", s->vol_music},        {"sfx", s->vol_sfx},
                 {"voice", s->vol_voice},   {"mic_gain", s->audio_mic_gain}};
    for (const auto& g : gains) {
        put_line(&out, g.key);
        put_gain(&out, g.value);
        put(&out, "\n");
    }
    put(&out, "push_to_talk = ");
    put_bool(&out, s->push_to_talk);
    put(&out, "\n");
    put_extras(&out, s, "audio");

    put(&out, "\n[controls]\n");
    for (int slot = 0; slot < KTR_ACTION_NAMED_SLOTS; ++slot) {
        put_line(&out, k_action_names[static_cast<size_t>(slot)]);
        put_quoted(&out, ktr_settings_code_to_keyname(s->bindings[static_cast<size_t>(slot)]));
        put(&out, "\n");
    }
    put_extras(&out, s, "controls");

    put(&out, "\n[network]\nlast_server = ");
    put_quoted(&out, s->last_server);
    put(&out, "\n");
    put_extras(&out, s, "network");

    put(&out, "\n[audio.voice]\nopen_mic = ");
    put_bool(&out, s->voice_open_mic);
    put(&out, "\nptt_key = ");
    put_quoted(&out, s->voice_ptt_key);
    put(&out, "\nmic_gain = ");
    put_gain(&out, s->voice_mic_gain);
    put(&out, "\noutput_gain = ");
    put_gain(&out, s->voice_output_gain);
    put(&out, "\nmuted_pubkeys = [");
    bool first = true;
    // The count is clamped and each key is checked again, so only well-formed keys are written.
    for (int i = 0; i < std::clamp(s->muted_count, 0, KTR_SETTINGS_MUTED_MAX); ++i) {
        const std::string_view key(s->muted_pubkeys[i], strnlen(s->muted_pubkeys[i], 65));
        if (!is_hex_key(key)) continue;
        if (!first) put(&out, ", ");
        first = false;
        out.push_back('"');
        put(&out, key);
        out.push_back('"');
    }
    put(&out, "]\n");
    put_extras(&out, s, "audio.voice");

    put(&out, "\n[client]\ntutorial_complete = ");
    put_bool(&out, s->tutorial_complete);
    put(&out, "\n");
    put_extras(&out, s, "client");

    // Sections of a newer version, each once, in the order they were met.
    const int extras = std::clamp(s->extra_count, 0, KTR_SETTINGS_EXTRA_MAX);
    for (int i = 0; i < extras; ++i) {
        const char* section = s->extras[i].section;
        if (known_section(section)) continue;
        bool seen = false;
        // Finds whether an earlier extra already named this section, so its header is written once
        // even when its lines were not contiguous.
        for (int j = 0; j < i && !seen; ++j) seen = std::strcmp(s->extras[j].section, section) == 0;
        if (seen) continue;
        put(&out, "\n[");
        put(&out, section);
        put(&out, "]\n");
        put_extras(&out, s, section);
    }
    return out;
}

bool ktr_settings_same(const ktr_settings_t* a, const ktr_settings_t* b) {
    if (!a || !b) return a == b;
    return ktr_settings_format(a) == ktr_settings_format(b);
}

// Returns 0 once the file is replaced, or -1 after removing the temporary file. The file at path
// is never written directly.
int ktr_settings_save(const char* path, const ktr_settings_t* settings) {
    if (!path || path[0] == '\0' || !settings) return -1;
    const std::string text = ktr_settings_format(settings);
    const std::string tmp = std::string(path) + ".tmp";
    // Never written in place: if the temporary file cannot be made, the old
    // file stays as it is.
    FdCloser f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (f.fd < 0) {
        report("[settings] save: cannot open '%s': %s\n", path, std::strerror(errno));
        return -1;
    }
    // errno is copied before report, whose printing may change it.
    const auto fail = [&](const char* what) {
        const int err = errno;
        report("[settings] save: %s '%s': %s\n", what, tmp.c_str(), std::strerror(err));
        ::unlink(tmp.c_str());
        return -1;
    };
    if (write_all(f.fd, text) != 0) return fail("write error on");
    if (::fsync(f.fd) != 0) return fail("write error on");
    const int fd = f.fd;
    // Taken from the closer first, so the close result can be checked and the descriptor is not
    // closed a second time.
    f.fd = -1;
    if (::close(fd) != 0) return fail("write error on");
    // The rename replaces the file in one step, so a reader sees either the old text or the whole
    // new one.
    if (::rename(tmp.c_str(), path) != 0) {
        report("[settings] save: rename failed: %s\n", std::strerror(errno));
        ::unlink(tmp.c_str());
        return -1;
    }
    // Only after the rename, so that the rename itself reaches the disk.
    sync_parent_dir(path);
    return 0;
}
