// kestrune-bot: a headless player for tests and load. It makes a throwaway
// identity, joins through the network client like the game does, answers
// nothing by hand (the client pings and rekeys by itself), and walks:
// 20 input commands a second, sent 30 times a second with the last four
// commands in every frame, as the game sends them. With --move route it
// plays the game's winning route through the server instead (bot_brain.h).
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "net/msg_control.h"
#include "net/msg_play.h"
#include "net/net_client.h"
#include "server/bot_brain.h"
#include "sim/dialogue.h"
#include "sim/items.h"
#include "sim/rng.h"

namespace {

// Printed to stdout for --help and to stderr after a command-line error; its exit-status line
// matches what main returns for each case.
const char k_usage[] =
    "usage: kestrune-bot [options]\n"
    "  --host H        server address (default 127.0.0.1)\n"
    "  --port P        server port (default 7777)\n"
    "  --name N        player name (default bot)\n"
    "  --duration S    seconds to play before leaving with BYE (default 10)\n"
    "  --seed N        seed of the walk (default 1)\n"
    "  --move M        random (default): a new heading every second or two;\n"
    "                  circle: a slow turn; still: no movement;\n"
    "                  route: play the game's winning route, cell to ship\n"
    "  --assets DIR    the compiled asset tree, for --move route (default: the\n"
    "                  \"assets\" directory beside this program)\n"
    "  --help          this text\n"
    "Exit status: 0 after a clean leave, 1 when the connection failed or ended early, 2 for a bad command line.\n";

// Integer division gives 16 ms, so the main loop makes roughly 60 passes a second, each sleeping
// this long.
constexpr int64_t k_step_ms = 1000 / 60;
// One input command every 50 ms, which is 20 commands a second.
constexpr int64_t k_command_ms = 50;

// Set only by the SIGTERM/SIGINT handler; volatile sig_atomic_t lets the main loop see the
// handler's write. It ends the play loop, after which a joined bot still leaves with BYE.
volatile sig_atomic_t s_stop = 0;
void on_stop(int) { s_stop = 1; }

enum bot_move_t { BOT_MOVE_RANDOM, BOT_MOVE_CIRCLE, BOT_MOVE_STILL, BOT_MOVE_ROUTE };

// Defaults apply when an option is absent. An empty assets_dir is replaced by the directory beside
// the program, and only for --move route.
struct bot_options_t {
    std::string host = "127.0.0.1";
    uint16_t port = KTR_DEFAULT_PORT;
    std::string name = "bot";
    double duration_s = 10;
    uint64_t seed = 1;
    bot_move_t move = BOT_MOVE_RANDOM;
    std::string assets_dir;
};

// The walker's state. `recent` holds the latest commands oldest first, `recent_count` of them
// valid; `commands` counts every command made. x and y are the last position of our own entity
// seen in a snapshot.
struct bot_t {
    bot_options_t opt;
    ktr_rng_t rng{};
    float heading = 0;         // radians, screen space
    int64_t next_turn_ms = 0;
    uint32_t next_tick = 0;    // command number
    std::array<ktr_input_command_t, KTR_INPUT_FRAME_MAX> recent{};
    size_t recent_count = 0;
    uint32_t commands = 0;
    bool have_position = false;
    int x = 0, y = 0;
    uint32_t snapshots = 0;
};

// Accepts only text that from_chars consumes whole: an empty string, trailing junk or an
// out-of-range value fails. For example, "70000" fails for the uint16_t port.
template <typename T>
bool parse_number(std::string_view text, T* out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// Returns 1 after printing help, -1 after reporting an error, and 0 otherwise. Each option takes
// its value either inline ("--port=7000") or from the next argument ("--port 7000").
int parse_options(int argc, char** argv, bot_options_t* o) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i], value;
        // The split is at the first '=', so "--name=a=b" sets the name to "a=b".
        const size_t eq = arg.find('=');
        const bool inline_value = eq != std::string_view::npos;
        if (inline_value) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        if (arg == "--help") {
            std::fputs(k_usage, stdout);
            return 1;
        }
        // The value is the following argument, which is consumed here so the loop skips it.
        if (!inline_value) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "[bot] %s needs a value\n%s", argv[i], k_usage);
                return -1;
            }
            value = argv[++i];
        }
        bool ok = true;
        if (arg == "--host") o->host = value;
        else if (arg == "--port") ok = parse_number(value, &o->port);
        else if (arg == "--name") o->name = value;
        else if (arg == "--duration") ok = (o->duration_s = std::strtod(std::string(value).c_str(), nullptr)) > 0;
        else if (arg == "--seed") ok = parse_number(value, &o->seed);
        else if (arg == "--assets") o->assets_dir = value;
        else if (arg == "--move") {
            // Any other word is a bad value, reported below.
            if (value == "random") o->move = BOT_MOVE_RANDOM;
            else if (value == "circle") o->move = BOT_MOVE_CIRCLE;
            else if (value == "still") o->move = BOT_MOVE_STILL;
            else if (value == "route") o->move = BOT_MOVE_ROUTE;
            else ok = false;
        } else {
            std::fprintf(stderr, "[bot] unknown option: %s\n%s", argv[i], k_usage);
            return -1;
        }
        if (!ok) {
            // %.* is needed because arg is a string_view cut before the '=', so it is not
            // NUL-terminated.
            std::fprintf(stderr, "[bot] bad value for %.*s\n", static_cast<int>(arg.size()), arg.data());
            return -1;
        }
    }
    return 0;
}

// The next command of the walk.
ktr_input_command_t next_command(bot_t* b, int64_t now) {
    // Only random and circle change the heading; route commands come from the brain instead, and
    // still sends zero movement.
    switch (b->opt.move) {
        case BOT_MOVE_RANDOM:
            if (now >= b->next_turn_ms) {
                b->heading = ktr_rng_next_unit(&b->rng) * 6.2831853f;
                // The next turn comes 1000 to 1999 ms later, since the remainder of the draw lies
                // between 0 and 999.
                b->next_turn_ms = now + 1000 + static_cast<int64_t>(ktr_rng_next_u32(&b->rng) % 1000);
            }
            break;
        case BOT_MOVE_CIRCLE:
            // At 20 commands a second this turns one radian per second, so a full circle takes
            // about 6.3 s.
            b->heading += 0.05f;
            break;
        case BOT_MOVE_STILL:
        case BOT_MOVE_ROUTE:
            break;
    }
    ktr_input_command_t cmd{};
    // Commands are numbered consecutively from 0, one number per command.
    cmd.tick = b->next_tick++;
    if (b->opt.move != BOT_MOVE_STILL) {
        // The unit direction is scaled to the int8 range: heading 0 gives move_x 127 and move_y 0.
        cmd.move_x = static_cast<int8_t>(std::cos(b->heading) * 127.0f);
        cmd.move_y = static_cast<int8_t>(std::sin(b->heading) * 127.0f);
    }
    // A negative heading is wrapped once into [0, 2π), then scaled so that a full turn just fits
    // 16 bits; for example, π gives an aim of about 32767.
    float a = b->heading;
    if (a < 0) a += 6.2831853f;
    cmd.aim = static_cast<uint16_t>(a * 10430.21875f);
    return cmd;
}

// Keeps a sliding window of the latest commands. When full, it shifts every entry left to drop the
// oldest before appending, so sends always carry the newest commands in order.
void remember(bot_t* b, const ktr_input_command_t& cmd) {
    if (b->recent_count == b->recent.size()) {
        for (size_t i = 1; i < b->recent.size(); ++i) b->recent[i - 1] = b->recent[i];
        --b->recent_count;
    }
    b->recent[b->recent_count++] = cmd;
    ++b->commands;
}

// Drains up to 32 messages per call. The route brain, when present, sees each message before the
// walker's own handling, which tracks our position and logs broadcasts, kicks, joins and leaves.
void read_inbox(bot_t* b, ktr_net_client_t* client, ktr_bot_t* brain) {
    std::array<ktr_net_msg_t, 32> msgs{};
    const size_t n = ktr_net_client_drain(client, msgs);
    const uint32_t self = ktr_net_client_self_entity_id(client);
    for (size_t i = 0; i < n; ++i) {
        const ktr_net_msg_t& m = msgs[i];
        if (brain) ktr_bot_receive(brain, m.type, m.payload);
        if (m.type == KTR_MSG_SNAPSHOT) {
            // A single static buffer, reused for every snapshot. A negative count from a failed
            // decode skips the loop.
            static ktr_snapshot_t snap;
            const int count = ktr_snapshot_decode(m.payload, &snap);
            for (int r = 0; r < count; ++r) {
                // Only the record carrying our own entity id updates the position.
                if (snap.records[static_cast<size_t>(r)].base.entity_id != self) continue;
                b->x = snap.records[static_cast<size_t>(r)].base.x;
                b->y = snap.records[static_cast<size_t>(r)].base.y;
                b->have_position = true;
            }
            // Counted even when decoding failed or no record was ours.
            ++b->snapshots;
        } else if (m.type == KTR_MSG_BROADCAST) {
            ktr_msg_broadcast_t msg{};
            std::array<char, KTR_NOTICE_TEXT_MAX + 1> text{};
            if (ktr_msg_broadcast_decode(m.payload, &msg, text) == 0)
                std::fprintf(stderr, "[bot] %s: broadcast: %s\n", b->opt.name.c_str(), text.data());
        } else if (m.type == KTR_MSG_KICKED) {
            ktr_msg_kicked_t msg{};
            std::array<char, KTR_NOTICE_TEXT_MAX + 1> text{};
            if (ktr_msg_kicked_decode(m.payload, &msg, text) == 0)
                std::fprintf(stderr, "[bot] %s: kicked: %s\n", b->opt.name.c_str(), text.data());
        } else if (m.type == KTR_MSG_EVENT) {
            ktr_wire_reader_t r = ktr_wire_reader(m.payload);
            ktr_event_record_header_t h{};
            // A malformed event is skipped and the next message is handled.
            if (ktr_event_record_decode_header(&r, &h) != 0) continue;
            if (h.kind == KTR_EVENT_PLAYER_JOIN) {
                ktr_event_player_join_t join{};
                if (ktr_event_player_join_decode(&r, &join) == 0)
                    std::fprintf(stderr, "[bot] %s: %s joined (entity %u)\n", b->opt.name.c_str(), join.name,
                                 join.entity_id);
            } else if (h.kind == KTR_EVENT_PLAYER_LEAVE) {
                ktr_event_player_leave_t leave{};
                if (ktr_event_player_leave_decode(&r, &leave) == 0)
                    std::fprintf(stderr, "[bot] %s: entity %u left\n", b->opt.name.c_str(), leave.entity_id);
            }
        }
    }
}

// The "assets" directory beside the executable.
std::string default_assets_dir() {
    // readlink does not add a terminator, hence the one byte kept free and path[n] set by hand. On
    // failure the result is the relative "assets".
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "assets";
    path[n] = '\0';
    const std::string exe(path);
    const size_t slash = exe.rfind('/');
    // For example, /opt/k/bin/kestrune-bot gives /opt/k/bin/assets; a path with no slash gives
    // ./assets.
    return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "/assets";
}

// The route player: what the server sends goes to its brain, and every 50
// ms its messages go out.
void route_step(ktr_bot_t* brain, ktr_net_client_t* client) {
    // The brain fills its outbox during the step. Each message is sent with the flag set for every
    // channel except 1, and send results are ignored.
    ktr_bot_step(brain);
    for (int i = 0; i < brain->out_count; ++i) {
        const ktr_bot_msg_t& m = brain->outbox[static_cast<size_t>(i)];
        (void)ktr_net_client_send_post_handshake(client, m.type, m.channel, m.channel != 1,
                                                 std::span<const uint8_t>(m.body.data(), m.len));
    }
    // Emptied after sending, so the next step starts with a clear outbox.
    brain->out_count = 0;
}

void sleep_ms(int64_t ms) {
    // Splits milliseconds into seconds and nanoseconds: 16 gives {0, 16000000}.
    const timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
    nanosleep(&ts, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    bot_t bot;
    const int parsed = parse_options(argc, argv, &bot.opt);
    // Help exits 0 and a bad command line exits 2.
    if (parsed != 0) return parsed > 0 ? 0 : 2;
    ktr_rng_seed(&bot.rng, bot.opt.seed);
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    const bool route = bot.opt.move == BOT_MOVE_ROUTE;
    ktr_bot_t brain;
    bool reported = false;
    // The route player's item registry, dialogue and brain are set up before connecting, so a
    // failure costs no connection.
    if (route) {
        if (bot.opt.assets_dir.empty()) bot.opt.assets_dir = default_assets_dir();
        if (ktr_item_registry_init() != 0 || ktr_dialogue_init() != 0 ||
            ktr_bot_init(&brain, bot.opt.assets_dir.c_str(), k_winning_route, static_cast<uint32_t>(bot.opt.seed)) != 0) {
            std::fprintf(stderr, "[bot] cannot start the route player\n");
            return 1;
        }
    }
    ktr_client_identity_t identity;
    ktr_net_client_ptr client;
    // A new identity is generated on every run.
    if (ktr_client_identity_generate(&identity) != 0 || ktr_net_client_create(&client, &identity) != 0) {
        std::fprintf(stderr, "[bot] cannot start the network client\n");
        return 1;
    }
    ktr_net_client_set_display_name(client.get(), bot.opt.name);
    if (ktr_net_client_connect(client.get(), bot.opt.host.c_str(), bot.opt.port) != 0) {
        std::fprintf(stderr, "[bot] cannot connect to %s:%u\n", bot.opt.host.c_str(), bot.opt.port);
        return 1;
    }
    const int64_t start = ktr_monotonic_ms();
    // With the default 10 s duration, play stops 10000 ms after start.
    const int64_t end = start + static_cast<int64_t>(bot.opt.duration_s * 1000);
    int64_t command_due = 0;
    bool joined = false;
    for (uint32_t step = 0; s_stop == 0 && ktr_monotonic_ms() < end; ++step) {
        ktr_net_client_pump(client.get(), 1.0f / 60);
        const int32_t state = ktr_net_client_state(client.get());
        // Reaching FAILED or IDLE during play counts as an early end and exits 1.
        if (state == KTR_NET_FAILED || state == KTR_NET_IDLE) {
            std::fprintf(stderr, "[bot] %s: connection ended (reason %u)\n", bot.opt.name.c_str(),
                         ktr_net_client_disconnect_reason(client.get()));
            return 1;
        }
        // The inbox is read on every pass, even before the client is connected.
        read_inbox(&bot, client.get(), route ? &brain : nullptr);
        if (state == KTR_NET_CONNECTED) {
            const int64_t now = ktr_monotonic_ms();
            // The first connected pass sets command_due to now, so commands start at once.
            if (!joined) {
                joined = true;
                command_due = now;
                if (route && ktr_bot_welcome(&brain, ktr_net_client_welcome(client.get())) != 0) {
                    std::fprintf(stderr, "[bot] %s: cannot load the zone it starts in\n", bot.opt.name.c_str());
                    return 1;
                }
                std::array<char, KTR_NAME_MAX + 1> name{};
                (void)ktr_net_client_welcome_name(client.get(), name);
                const ktr_msg_welcome_t* w = ktr_net_client_welcome(client.get());
                std::fprintf(stderr, "[bot] %s: joined as '%s', entity %u, zone %u at (%d, %d)\n",
                             bot.opt.name.c_str(), name.data(), w->self_entity_id, w->zone, w->spawn_x, w->spawn_y);
            }
            if (route) {
                // Makes the commands that are due, 50 ms apart, but at most four per pass.
                for (int made = 0; now >= command_due && made < 4; ++made, command_due += k_command_ms) {
                    route_step(&brain, client.get());
                    ++bot.commands;
                }
                // When more than 200 ms behind, the backlog is dropped rather than sent in bursts.
                if (now - command_due > 200) command_due = now;
                if (brain.run_complete && !reported) {
                    reported = true;
                    std::fprintf(stderr, "[bot] %s: rescued with %d points%s\n", bot.opt.name.c_str(), brain.score,
                                 brain.self_listed ? ", on the leaderboard" : "");
                }
            } else {
                for (int made = 0; now >= command_due && made < 4; ++made, command_due += k_command_ms)
                    remember(&bot, next_command(&bot, now));
                if (now - command_due > 200) command_due = now;
                // Every other pass, about 30 times a second, one frame goes out carrying the whole
                // window of recent commands.
                if (step % 2 == 0 && bot.recent_count > 0)
                    (void)ktr_net_client_send_input(client.get(), std::span(bot.recent).first(bot.recent_count));
            }
        }
        sleep_ms(k_step_ms);
    }
    // A run that never reached CONNECTED exits 1 without sending BYE.
    if (!joined) {
        std::fprintf(stderr, "[bot] %s: never joined (state %d)\n", bot.opt.name.c_str(),
                     ktr_net_client_state(client.get()));
        return 1;
    }
    ktr_net_client_disconnect(client.get(), KTR_BYE_NORMAL);
    // The client keeps pumping for up to 2 s while it is CLOSING, so the BYE can be delivered.
    for (const int64_t until = ktr_monotonic_ms() + 2000;
         ktr_net_client_state(client.get()) == KTR_NET_CLOSING && ktr_monotonic_ms() < until;) {
        ktr_net_client_pump(client.get(), 1.0f / 60);
        sleep_ms(10);
    }
    std::fprintf(stderr, "[bot] %s: left after %u commands, %u snapshots, last at (%d, %d)\n", bot.opt.name.c_str(),
                 bot.commands, bot.snapshots, bot.x, bot.y);
    return 0;
}
