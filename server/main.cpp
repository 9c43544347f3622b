// kestrune-server: the reference game server. Options, the operator's
// console on standard input, and the loop that services the network at the
// world's 20 Hz; SIGTERM and SIGINT stop it as `quit` does.
#include <signal.h>
#include <unistd.h>

#include <sodium.h>

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/asset_path.h"
#include "base/version.h"
#include "server/srv_agones.h"
#include "server/srv_console.h"
#include "server/srv_host.h"

namespace {

const char k_usage[] =
    "usage: kestrune-server [options]\n"
    "  --port P             UDP port of the game (default 7777; 0 picks a free one)\n"
    "  --voice-port P       UDP port of the voice relay (default 7778; 0 picks a free one)\n"
    "  --bind ADDR          listen on this IPv4 address only (default: every interface)\n"
    "  --assets DIR         the compiled asset tree (default: the \"assets\" directory\n"
    "                       beside this program, else ../share/kestrune-server from it)\n"
    "  --max-players N      players at once, 1..32 (default 25); others wait in a queue\n"
    "  --seed N             seed of the world's generator (default: random)\n"
    "  --rekey-interval S   fresh session keys every S seconds (default 600; 0: never)\n"
    "  --peaceful           no zombies anywhere (for trying the way through, and tests)\n"
    "  --help               this text\n"
    "Console commands on standard input: list, kick <name|#id> [text], broadcast <text>,\n"
    "notice <seconds>, rekey <name|#id|all>, mute <name|#id>, unmute <name|#id>, voice, stats, quit.\n";

volatile sig_atomic_t s_stop_signal = 0;

void on_stop_signal(int sig) { s_stop_signal = sig; }

// Holds the defaults that stand until an option overrides them. `voice_port` is signed, but
// parsing keeps it in 0..65535.
struct options_t {
    uint16_t port = 7777;
    int32_t voice_port = 7778;
    std::string bind_address;
    std::string assets_dir;
    int max_players = KTR_SRV_DEFAULT_MAX_PLAYERS;
    bool seed_given = false;
    uint64_t seed = 0;
    // Kept in seconds and multiplied by 1000 for the host config. Parsing caps it at INT64_MAX /
    // 1000, so that product cannot overflow.
    int64_t rekey_s = KTR_SRV_DEFAULT_REKEY_MS / 1000;
    bool peaceful = false;
};

// Succeeds only when the whole text is one number within [lo, hi], and leaves `*out` untouched
// otherwise. For a `uint16_t`, "70000" fails as out of range, "12x" fails because parsing stops
// before the end, and "-1" fails because from_chars takes no sign for unsigned types.
template <typename T>
bool parse_number(std::string_view text, T lo, T hi, T* out) {
    T v{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// 0, 1 after --help, -1 for a bad command line (the message is printed).
int parse_options(int argc, char** argv, options_t* o) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i], value;
        const size_t eq = arg.find('=');
        // Only arguments that begin with "--" are split at the first '='. For example, "--port=0"
        // becomes arg "--port" and value "0".
        const bool has_inline = arg.substr(0, 2) == "--" && eq != std::string_view::npos;
        if (has_inline) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        if (arg == "--help") {
            std::fputs(k_usage, stdout);
            return 1;
        }
        if (arg == "--peaceful" && !has_inline) {
            o->peaceful = true;
            continue;
        }
        const bool takes_value = arg == "--port" || arg == "--voice-port" || arg == "--bind" || arg == "--assets" ||
                                 arg == "--max-players" || arg == "--seed" || arg == "--rekey-interval";
        if (!takes_value) {
            std::fprintf(stderr, "[server] unknown option: %s\n%s", argv[i], k_usage);
            return -1;
        }
        if (!has_inline) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "[server] %s needs a value\n", argv[i]);
                return -1;
            }
            // The next argument is taken as the value whatever it looks like. "--bind --peaceful"
            // stores "--peaceful" as the bind address.
            value = argv[++i];
        }
        bool ok = true;
        if (arg == "--port") ok = parse_number<uint16_t>(value, 0, 65535, &o->port);
        else if (arg == "--voice-port") ok = parse_number<int32_t>(value, 0, 65535, &o->voice_port);
        else if (arg == "--bind") o->bind_address = value;
        else if (arg == "--assets") o->assets_dir = value;
        else if (arg == "--max-players") ok = parse_number<int>(value, 1, KTR_SRV_MAX_PLAYERS, &o->max_players);
        else if (arg == "--seed") ok = o->seed_given = parse_number<uint64_t>(value, 0, UINT64_MAX, &o->seed);
        else if (arg == "--rekey-interval") ok = parse_number<int64_t>(value, 0, INT64_MAX / 1000, &o->rekey_s);
        if (!ok) {
            std::fprintf(stderr, "[server] bad value for %.*s: %.*s\n", static_cast<int>(arg.size()), arg.data(),
                         static_cast<int>(value.size()), value.data());
            return -1;
        }
    }
    return 0;
}

// The "assets" directory beside the executable, or the installed maps in
// ../share/kestrune-server.
std::string default_assets_dir() {
    // If either the executable's directory or the installed tree cannot be found, the default is
    // the relative "assets", which is resolved against the working directory.
    char dir[KTR_ASSET_PATH_MAX], root[KTR_ASSET_PATH_MAX];
    if (ktr_asset_path_executable_dir(dir) != 0 || ktr_asset_path_locate(dir, "kestrune-server", root) != 0)
        return "assets";
    return root;
}

// Used as the core's log callback; the flush makes each line appear at once even when stderr is
// redirected.
void log_line(void* /*context*/, const char* line) {
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
    options_t opt;
    const int parsed = parse_options(argc, argv, &opt);
    // Exit status 0 after --help and 2 for a bad command line; the message has already been
    // printed.
    if (parsed != 0) return parsed > 0 ? 0 : 2;
    if (opt.assets_dir.empty()) opt.assets_dir = default_assets_dir();
    // libsodium is only initialised when it has to draw a random seed; if that set-up fails, the
    // server exits with 1.
    if (!opt.seed_given) {
        if (sodium_init() < 0) return 1;
        randombytes_buf(&opt.seed, sizeof opt.seed);
    }

    // The handler only records the signal. The loop notices it at the top of its next pass, after
    // the current wait and service have finished. SIGPIPE is ignored so that writing to a closed
    // pipe returns an error instead of ending the process.
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    ktr_srv_agones_ptr agones;  // under a fleet manager (AGONES_SDK_HTTP_PORT)
    // With the port variable unset this returns 0 and leaves `agones` empty, and every later
    // agones call with that null pointer does nothing. A malformed environment value returns -1,
    // which exits with 2.
    if (ktr_srv_agones_start_from_env(&agones) != 0) return 2;

    ktr_srv_config_t config{};
    config.max_players = opt.max_players;
    config.seed = opt.seed;
    config.peaceful = opt.peaceful;
    config.rekey_interval_ms = opt.rekey_s * 1000;
    config.assets_dir = opt.assets_dir.c_str();
    config.log = log_line;
    ktr_srv_host_config_t host_config{};
    host_config.bind_address = opt.bind_address.empty() ? nullptr : opt.bind_address.c_str();
    host_config.port = opt.port;
    host_config.voice_port = opt.voice_port;
    ktr_srv_host_ptr host;
    if (ktr_srv_host_create(&host, &config, &host_config) != 0) {
        std::fprintf(stderr, "[server] start-up failed\n");
        return 1;
    }
    // The actual ports are read back from the host, because port 0 asks for a free one.
    std::fprintf(stderr,
                 "[server] kestrune-server %s listening on UDP port %u, voice relay port %u, "
                 "up to %d players, assets %s\n",
                 KTR_VERSION, host->port, host->voice_port, opt.max_players, opt.assets_dir.c_str());
    std::fflush(stderr);
    // Ready is only announced once the host exists and is listening.
    ktr_srv_agones_ready(agones.get());

    ktr_srv_console_input_t console;
    bool console_open = true, quit = false;
    while (!quit && s_stop_signal == 0) {
        const int64_t now = ktr_srv_host_now(host.get());
        // Sleeps until the next tick boundary rather than for a whole tick, so the loop keeps to
        // the grid. With 50 ms ticks, a now of 1234 gives a wait of 16 and a wake at 1250.
        const int wait = static_cast<int>(KTR_SRV_TICK_MS - now % KTR_SRV_TICK_MS);
        // A result of 1 means standard input is readable. Once the console has closed, -1 is
        // passed so that end-of-file does not wake the loop on every pass.
        if (ktr_srv_host_wait(host.get(), wait, console_open ? STDIN_FILENO : -1) == 1) {
            char buf[512];
            const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) {
                console_open = false;  // no console (or it closed): the server runs on
            } else {
                // The console object keeps partial lines across reads; each complete line is
                // executed against the core and its answer printed.
                ktr_srv_console_feed(&console, std::string_view(buf, static_cast<size_t>(n)), [&](std::string_view line) {
                    std::string answer;
                    if (ktr_srv_console_execute(host->core.get(), line, &answer) == KTR_SRV_CONSOLE_QUIT) quit = true;
                    std::fputs(answer.c_str(), stdout);
                    std::fflush(stdout);
                });
            }
        }
        // The network is serviced on every pass, whether the wake came from the timer or from the
        // console.
        ktr_srv_host_service(host.get());
        // Each call counts as a heartbeat for the health reports and carries the current player
        // count for the label.
        ktr_srv_agones_tick(agones.get(), ktr_srv_player_count(host->core.get()));
        if (ktr_srv_shutdown_due(host->core.get())) quit = true;
    }
    if (s_stop_signal != 0) std::fprintf(stderr, "[server] %s: stopping\n", strsignal(s_stop_signal));
    // The host shuts down first; resetting `agones` then joins its worker, which sends Shutdown.
    // The final stats line is read after both.
    ktr_srv_host_shutdown(host.get());
    agones.reset();  // Shutdown to the fleet manager
    std::fprintf(stderr, "[server] %s\n[server] stopped\n", ktr_srv_stats_line(host->core.get()).c_str());
    return 0;
}
