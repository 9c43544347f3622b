/*
 * Turns the client's argv into a ktr_cmdline_t and prints its usage text. ktr_cmdline_parse walks
 * the arguments once, left to right. It matches each one against exact options or, through
 * has_prefix, against option prefixes, and hands values to the small parsers in the anonymous
 * namespace; a later option overwrites what an earlier one set. Checks that need the whole line
 * (--watch without --replay, and the port range) run after the loop. Every failure prints to err,
 * stores an exit code and returns -1, so the caller ends the process instead of starting the game.
 */
#include "app/cmdline.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "persist/asset_bootstrap.h"
#include "render/framebuffer_size.h"

namespace {

// On a match *rest points just past the prefix inside s itself, so option values are slices of
// argv and are not copied; on a mismatch *rest is left untouched.
bool has_prefix(const char* s, const char* prefix, const char** rest) {
    const size_t n = std::strlen(prefix);
    if (std::strncmp(s, prefix, n) != 0) return false;
    *rest = s + n;
    return true;
}

// Copies at most KTR_HOST_MAX bytes and always terminates, which fits a host array of KTR_HOST_MAX
// + 1; a longer host is cut short rather than rejected.
void copy_host(char* dst, const char* src, size_t len) {
    if (len > KTR_HOST_MAX) len = KTR_HOST_MAX;
    std::memcpy(dst, src, len);
    dst[len] = '\0';
}

// strtol with the result clamped into int, so an absurd port cannot wrap.
int parse_port(const char* s) {
    // errno is cleared first because strtol only sets it on overflow. No end pointer is checked,
    // so trailing text is ignored and text with no digits reads as 0.
    errno = 0;
    const long v = std::strtol(s, nullptr, 10);
    // Overflow on either side sets ERANGE and lands on INT_MAX here, which the port range check in
    // ktr_cmdline_parse then rejects; v > INT_MAX only matters where long is wider than int.
    if (errno == ERANGE || v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// One decimal integer as scanf's %d reads it (leading white space, optional
// sign, at least one digit). Overflow counts as a malformed number.
bool scan_int(const char** p, int* out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(*p, &end, 10);
    // end == *p means no digit was read; *p advances only on success, so a failed scan leaves the
    // caller's cursor where it was.
    if (end == *p || errno == ERANGE || v > INT_MAX || v < INT_MIN) return false;
    *out = static_cast<int>(v);
    *p = end;
    return true;
}

// "WxH": two integers separated by 'x'; anything after the second is ignored.
bool parse_window_size(const char* text, int* w, int* h) {
    const char* p = text;
    if (!scan_int(&p, w)) return false;
    // The separator is a lowercase x directly after the width: "960x540" passes, "960X540" and
    // "960 x540" fail, while "960x 540" passes because strtol skips white space.
    if (*p != 'x') return false;
    ++p;
    return scan_int(&p, h);
}

// Downloads go over HTTPS only; anything else is a typing error.
bool is_https_url(const char* text) {
    return strncasecmp(text, "https://", 8) == 0 && text[8] != '\0' && std::strlen(text) <= KTR_ASSET_SOURCE_MAX;
}

}  // namespace

void ktr_cmdline_print_usage(FILE* err, const char* program) {
    std::fprintf(err,
                 "Usage: %s [--renderer=shader|software] [--windowed[=WxH]]\n"
                 "         [--multiplayer] [--host=H[:P]] [--port=P] [--profile=NAME]\n"
                 "         [--asset-manifest=URL] [--asset-ca=FILE]\n"
                 "         [--record=FILE] [--replay=FILE [--watch[=N]]] [--test-card]\n"
                 "         [--startup-time]\n"
                 "  --renderer=shader    Use GLSL palette-LUT shader (default)\n"
                 "  --renderer=software  Use CPU software palette blitter (fallback)\n"
                 "  --windowed           Run in a window sized to an integer multiple of\n"
                 "                       the internal %dx%d resolution that fits the desktop.\n"
                 "  --windowed=WxH       Run in a window of the given size (e.g. --windowed=960x540).\n"
                 "  --multiplayer        Skip the title: choose a profile, then join --host.\n"
                 "  --host=H[:P]         Multiplayer server host (default %s:%d).\n"
                 "  --port=P             Override port independently of --host.\n"
                 "  --profile=NAME       Play multiplayer as this player profile (made on first\n"
                 "                       use) and join at once, without the profile screen.\n"
                 "  --asset-manifest=URL Where missing or outdated assets are downloaded from\n"
                 "                       (default $%s, else %s).\n"
                 "  --asset-ca=FILE      CA certificates that verify the asset server\n"
                 "                       (default $%s, else the system's).\n"
                 "  --record=FILE        Record the first solo run (seed, commands) to FILE.\n"
                 "  --replay=FILE        Play a recorded run back without a window and check\n"
                 "                       that it ends on the same world (exit 0 when it does).\n"
                 "  --watch[=N]          With --replay: watch the recorded run in the window,\n"
                 "                       N times as fast (1..%d, default 1), then go on playing\n"
                 "                       (a won run ends on the survival screen).\n"
                 "  --test-card          Open on the palette test card (any key: title menu).\n"
                 "  --startup-time       Quit after the first frame is shown, printing how long\n"
                 "                       each stage of start-up took.\n"
                 "  --help               Print this text and exit.\n",
                 program ? program : "kestrune", KTR_INTERNAL_W, KTR_INTERNAL_H, KTR_DEFAULT_HOST,
                 KTR_CMDLINE_DEFAULT_PORT, KTR_ASSET_MANIFEST_URL_ENV, ktr_asset_bootstrap_default_manifest_url(),
                 KTR_ASSET_CA_FILE_ENV, KTR_CMDLINE_WATCH_SPEED_MAX);
}

int ktr_cmdline_parse(int argc, const char* const* argv, ktr_cmdline_t* out, int* exit_code, FILE* err) {
    // Without out or exit_code nothing can be reported, so -1 comes back with no exit code stored.
    if (!out || !exit_code) return -1;
    *out = ktr_cmdline_t{};
    // *out was just cleared to zeros and nulls; the host and port get their defaults here so
    // --host and --port only overwrite them.
    copy_host(out->host, KTR_DEFAULT_HOST, std::strlen(KTR_DEFAULT_HOST));
    out->port = KTR_CMDLINE_DEFAULT_PORT;
    // Only used to name the program in the usage text when argv[0] is missing.
    const char* program = (argc > 0 && argv && argv[0]) ? argv[0] : "kestrune";

    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* rest = nullptr;
        if (!arg) continue;
        if (std::strcmp(arg, "--renderer=software") == 0) {
            out->software_renderer = true;
            out->renderer_given = true;
        } else if (std::strcmp(arg, "--renderer=shader") == 0) {
            out->software_renderer = false;
            out->renderer_given = true;
        } else if (std::strcmp(arg, "--windowed") == 0) {
            out->windowed = true;
        } else if (has_prefix(arg, "--windowed=", &rest)) {
            int w = 0, h = 0;
            // Both sizes must be positive, so "0x540" parses but is rejected. A valid size also
            // turns on windowed mode, so no plain --windowed is needed.
            if (!parse_window_size(rest, &w, &h) || w <= 0 || h <= 0) {
                std::fprintf(err, "[main] invalid --windowed= value '%s' (expected WxH)\n", rest);
                *exit_code = KTR_EXIT_USAGE;
                return -1;
            }
            out->window_w = w;
            out->window_h = h;
            out->windowed = true;
        } else if (std::strcmp(arg, "--multiplayer") == 0) {
            out->multiplayer = true;
        } else if (has_prefix(arg, "--host=", &rest)) {
            out->server_given = true;
            const char* colon = std::strchr(rest, ':');
            // "example.org:9000" gives host example.org and port 9000; without a colon only the
            // host changes and an earlier port stays.
            if (colon) {
                copy_host(out->host, rest, static_cast<size_t>(colon - rest));
                out->port = parse_port(colon + 1);
            } else {
                copy_host(out->host, rest, std::strlen(rest));
            }
        } else if (has_prefix(arg, "--port=", &rest)) {
            // Whichever of --port and --host=H:P comes last sets the port, because each simply
            // overwrites out->port.
            out->server_given = true;
            out->port = parse_port(rest);
        } else if (has_prefix(arg, "--asset-manifest=", &rest)) {
            if (!is_https_url(rest)) {
                std::fprintf(err, "[main] invalid --asset-manifest= value '%s' (expected an https:// URL)\n", rest);
                *exit_code = KTR_EXIT_USAGE;
                return -1;
            }
            out->asset_manifest_url = rest;
        } else if (has_prefix(arg, "--asset-ca=", &rest)) {
            // Only emptiness and length are checked; the file is not opened here.
            if (rest[0] == '\0' || std::strlen(rest) > KTR_ASSET_SOURCE_MAX) {
                std::fprintf(err, "[main] invalid --asset-ca= value '%s' (expected a file name)\n", rest);
                *exit_code = KTR_EXIT_USAGE;
                return -1;
            }
            out->asset_ca_file = rest;
        } else if (has_prefix(arg, "--record=", &rest) || has_prefix(arg, "--replay=", &rest)) {
            if (rest[0] == '\0') {
                // %.9s prints just the option name, since "--record=" and "--replay=" are both
                // nine characters.
                std::fprintf(err, "[main] invalid %.9s value (expected a file name)\n", arg);
                *exit_code = KTR_EXIT_USAGE;
                return -1;
            }
            (arg[4] == 'c' ? out->record_path : out->replay_path) = rest;
        } else if (std::strcmp(arg, "--watch") == 0) {
            out->watch = true;
            out->watch_speed = 1;
        } else if (has_prefix(arg, "--watch=", &rest)) {
            int speed = 0;
            const char* p = rest;
            // Unlike the window size, the whole value must be the number: "4x" fails on *p !=
            // '\0', as do 0 and anything above KTR_CMDLINE_WATCH_SPEED_MAX.
            if (!scan_int(&p, &speed) || *p != '\0' || speed < 1 || speed > KTR_CMDLINE_WATCH_SPEED_MAX) {
                std::fprintf(err, "[main] invalid --watch= value '%s' (expected 1..%d)\n", rest,
                             KTR_CMDLINE_WATCH_SPEED_MAX);
                *exit_code = KTR_EXIT_USAGE;
                return -1;
            }
            out->watch = true;
            out->watch_speed = speed;
        } else if (has_prefix(arg, "--profile=", &rest)) {
            if (rest[0] == '\0') {
                std::fprintf(err, "[main] invalid --profile= value (expected a profile name)\n");
                *exit_code = KTR_EXIT_USAGE;
                return -1;
            }
            out->profile_name = rest;
        } else if (std::strcmp(arg, "--test-card") == 0) {
            out->test_card = true;
        } else if (std::strcmp(arg, "--startup-time") == 0) {
            out->startup_time = true;
        } else if (std::strcmp(arg, "--help") == 0) {
            ktr_cmdline_print_usage(err, program);
            *exit_code = KTR_EXIT_OK;
            return -1;
        } else {
            // Anything matching no branch, including a bare value without an option name, prints
            // usage and fails.
            ktr_cmdline_print_usage(err, program);
            *exit_code = KTR_EXIT_USAGE;
            return -1;
        }
    }
    // Checked after the loop so --watch and --replay may come in either order.
    if (out->watch && !out->replay_path) {
        std::fprintf(err, "[main] --watch needs --replay=FILE\n");
        *exit_code = KTR_EXIT_USAGE;
        return -1;
    }
    // Port 0, negative ports and digitless text fall back to the default instead of failing.
    if (out->port < 1) out->port = KTR_CMDLINE_DEFAULT_PORT;
    // A port is 16 bits on the wire; a larger number is a typing error, not a
    // port to wrap around.
    if (out->port > 65535) {
        std::fprintf(err, "[main] invalid port %d (expected 1..65535)\n", out->port);
        *exit_code = KTR_EXIT_USAGE;
        return -1;
    }
    *exit_code = KTR_EXIT_OK;
    return 0;
}

int ktr_cmdline_window_scale(int desktop_w, int desktop_h) {
    // 9w/4800 = whole 480-px multiples within 90 % of the width; h/300 the same
    // for 270-px multiples of the height.
    const long long sx = 9LL * desktop_w / 4800;
    const long long sy = desktop_h / 300;
    // The smaller axis decides: 1920x1080 gives sx = 17280 / 4800 = 3 and sy = 1080 / 300 = 3, so
    // scale 3; 2560x1080 gives sx 4 and sy 3, still 3. long long keeps 9 * desktop_w from
    // overflowing int.
    long long scale = sx < sy ? sx : sy;
    // A desktop too small for even one 90 % multiple still gets scale 1.
    if (scale < 1) scale = 1;
    return static_cast<int>(scale);
}
