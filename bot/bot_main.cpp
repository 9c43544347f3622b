// kestrune-bot: a headless player for tests and load. It makes a throwaway
// identity, joins through the network client like the game does, answers
// nothing by hand (the client pings and rekeys by itself), and walks:
// 20 input commands a second, sent 30 times a second with the last four
// commands in every frame, as the game sends them. With --move route it
// plays the game's winning route through the server instead (bot_brain.h).
// With --move chaos it plays at random for load runs: walks, strikes, picks
// up, drops, uses, trades with whoever stands near, chats and tries doors;
// --move trade walks up to another player, opens a trade and holds it open.
// --reconnect joins again (with the same identity) when the connection is
// lost, and --leave-every makes it leave and come back now and then. It
// checks that a player who left is never shown again after the leave, and
// prints the messages it sent and received by kind when it ends.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/asset_path.h"
#include "bot/bot_brain.h"
#include "net/msg_control.h"
#include "net/msg_inventory.h"
#include "net/msg_play.h"
#include "net/net_client.h"
#include "sim/dialogue.h"
#include "sim/items.h"
#include "sim/rng.h"

namespace {

// Printed by --help and after a bad command line; the exit statuses it lists are the ones main
// returns. --help goes through parse_options returning 1, which main turns into 0.
const char k_usage[] =
    "usage: kestrune-bot [options]\n"
    "  --host H        server address (default 127.0.0.1)\n"
    "  --port P        server port (default 7777)\n"
    "  --name N        player name (default bot)\n"
    "  --duration S    seconds to play before leaving with BYE (default 10)\n"
    "  --seed N        seed of the walk (default 1)\n"
    "  --move M        random (default): a new heading every second or two;\n"
    "                  circle: a slow turn; still: no movement;\n"
    "                  route: play the game's winning route, cell to ship;\n"
    "                  chaos: play at random (strikes, pick-ups, drops, uses,\n"
    "                  trades, chat, doors); trade: walk up to the player named\n"
    "                  by --trade-with, open a trade and hold it open\n"
    "  --trade-with N  the partner of --move trade\n"
    "  --reconnect     join again when the connection is lost, until the time is up\n"
    "  --leave-every S leave (BYE) and join again about every S seconds (default 0: never)\n"
    "  --assets DIR    the compiled asset tree, for --move route (default: the\n"
    "                  \"assets\" directory beside this program, else\n"
    "                  ../share/kestrune-server from it)\n"
    "  --help          this text\n"
    "Exit status: 0 after a clean leave, 1 when the connection failed or ended early (or, with\n"
    "--reconnect, it never joined), 2 for a bad command line; 3 when a player who left was shown again.\n";

// 1000 / 60 in integer arithmetic is 16, so each pass of the session loop sleeps 16 ms, while the
// client pump is told 1/60 s.
constexpr int64_t k_step_ms = 1000 / 60;
// A command falls due every 50 ms, i.e. 20 a second, whatever the pass rate of the loop.
constexpr int64_t k_command_ms = 50;

// Set from the SIGTERM and SIGINT handler and read once per loop pass. A stopped session still
// says BYE if it had joined.
volatile sig_atomic_t s_stop = 0;
void on_stop(int) { s_stop = 1; }

enum bot_move_t { BOT_MOVE_RANDOM, BOT_MOVE_CIRCLE, BOT_MOVE_STILL, BOT_MOVE_ROUTE, BOT_MOVE_CHAOS, BOT_MOVE_TRADE };

// Filled by parse_options. duration_s must be above 0, and leave_every_s of 0 means the bot never
// leaves by itself.
struct bot_options_t {
    std::string host = "127.0.0.1";
    uint16_t port = KTR_DEFAULT_PORT;
    std::string name = "bot";
    double duration_s = 10;
    uint64_t seed = 1;
    bot_move_t move = BOT_MOVE_RANDOM;
    std::string assets_dir;
    bool reconnect = false;
    double leave_every_s = 0;
    std::string trade_with;
};

// One bot_t lasts the whole run. The counters add up over every connection, while play_session
// clears the per-connection picture (seen, pack, trade, left, suspects) on each new join.
// next_tick is not cleared, so command numbers keep rising across connections.
struct bot_t {
    bot_options_t opt;
    ktr_rng_t rng{};
    // Only the random and circle walks change it in next_command. The chaos player changes it only
    // when it turns toward an item.
    float heading = 0;         // radians, screen space
    int64_t next_turn_ms = 0;
    // Shared by next_command and trade_step: every command made takes the next number.
    uint32_t next_tick = 0;    // command number
    // The newest commands, oldest first; remember drops the oldest when full, and each input frame
    // sends all of them.
    std::array<ktr_input_command_t, KTR_INPUT_FRAME_MAX> recent{};
    size_t recent_count = 0;
    // Counts every command made. The chat text and trade_step's once-every-20-commands pacing read
    // it.
    uint32_t commands = 0;
    // Set from the bot's own entity in a snapshot; until then x and y stay 0.
    bool have_position = false;
    int x = 0, y = 0;
    uint32_t snapshots = 0;
    // Messages by type, sent and received, over every connection.
    std::array<uint64_t, 256> sent{};
    std::array<uint64_t, 256> received{};
    // What the chaos and trade players know of the zone: other players and
    // items by id, from the snapshots.
    struct seen_t {
        // An id of 0 marks a free slot; tick is the snapshot tick that last carried the entity.
        uint32_t id;
        uint8_t kind;
        int16_t x, y;
        uint32_t tick;
    };
    // 128 slots. When all are taken, further entities are simply not tracked (seen_slot returns
    // null).
    std::array<seen_t, 128> seen{};
    // Indexed by pack cell c, which the drop and use messages turn into column c % KTR_INV_COLUMNS
    // and row c / KTR_INV_COLUMNS.
    std::array<uint16_t, 24> pack_counts{};  // the last INV_SYNC
    uint32_t trade_partner = 0;  // entity id; 0: no trade open
    uint32_t wanted_partner = 0;  // --trade-with's entity id, once it is known
    int64_t trade_confirm_at = 0;
    uint32_t trades_opened = 0, trades_done = 0, trades_cancelled = 0;
    // Players who left, by entity id, with the server tick of the leave.
    std::array<std::pair<uint32_t, uint32_t>, 64> left{};
    // A player shown in a snapshot newer than its leave is a ghost unless
    // its PLAYER_JOIN follows soon (a resumed player keeps its entity id, and
    // the reliable join may come after an unreliable snapshot).
    std::array<std::pair<uint32_t, int64_t>, 16> suspects{};
    // Any ghost makes the program exit with 3.
    uint32_t ghosts = 0;
    uint32_t deaths = 0, zone_changes = 0, denials = 0;
};

template <typename T>
bool parse_number(std::string_view text, T* out) {
    // from_chars alone would accept a prefix, so the check also demands a non-empty text that is
    // read to its end. For example "7777x" fails, and "70000" fails for the uint16_t port because
    // it is out of range.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// Returns 1 after --help, -1 on any error, and 0 otherwise. A value comes either after '=' in the
// same argument or as the next argument.
int parse_options(int argc, char** argv, bot_options_t* o) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i], value;
        // Only the first '=' splits, so "--name=a=b" gives the name "a=b".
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
        // --reconnect is the only flag without a value. "--reconnect=x" skips this branch and then
        // matches no option, so it is reported as unknown.
        if (arg == "--reconnect" && !inline_value) {
            o->reconnect = true;
            continue;
        }
        if (!inline_value) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "[bot] %s needs a value\n%s", argv[i], k_usage);
                return -1;
            }
            // The next argument is taken as the value even if it looks like an option: "--name
            // --reconnect" names the bot "--reconnect".
            value = argv[++i];
        }
        bool ok = true;
        if (arg == "--host") o->host = value;
        else if (arg == "--port") ok = parse_number(value, &o->port);
        else if (arg == "--name") o->name = value;
        else if (arg == "--duration") ok = (o->duration_s = std::strtod(std::string(value).c_str(), nullptr)) > 0;
        else if (arg == "--seed") ok = parse_number(value, &o->seed);
        else if (arg == "--assets") o->assets_dir = value;
        else if (arg == "--trade-with") o->trade_with = value;
        else if (arg == "--leave-every") ok = (o->leave_every_s = std::strtod(std::string(value).c_str(), nullptr)) >= 0;
        else if (arg == "--move") {
            if (value == "random") o->move = BOT_MOVE_RANDOM;
            else if (value == "circle") o->move = BOT_MOVE_CIRCLE;
            else if (value == "still") o->move = BOT_MOVE_STILL;
            else if (value == "route") o->move = BOT_MOVE_ROUTE;
            else if (value == "chaos") o->move = BOT_MOVE_CHAOS;
            else if (value == "trade") o->move = BOT_MOVE_TRADE;
            else ok = false;
        } else {
            std::fprintf(stderr, "[bot] unknown option: %s\n%s", argv[i], k_usage);
            return -1;
        }
        if (!ok) {
            // arg is a string_view that need not end in a nul, hence the explicit length.
            std::fprintf(stderr, "[bot] bad value for %.*s\n", static_cast<int>(arg.size()), arg.data());
            return -1;
        }
    }
    return 0;
}

// The next command of the walk.
ktr_input_command_t next_command(bot_t* b, int64_t now) {
    switch (b->opt.move) {
        case BOT_MOVE_RANDOM:
            // The random walk picks a new heading in [0, 2π) and keeps it for 1000 to 1999 ms.
            if (now >= b->next_turn_ms) {
                b->heading = ktr_rng_next_unit(&b->rng) * 6.2831853f;
                b->next_turn_ms = now + 1000 + static_cast<int64_t>(ktr_rng_next_u32(&b->rng) % 1000);
            }
            break;
        case BOT_MOVE_CIRCLE:
            // At 20 commands a second this turns 1 radian a second, a full circle in about 6.3 s.
            b->heading += 0.05f;
            break;
        case BOT_MOVE_STILL:
        // These modes keep whatever heading they already have. The route player never calls this,
        // and the chaos and trade players set the heading elsewhere or not at all.
        case BOT_MOVE_ROUTE:
        case BOT_MOVE_CHAOS:
        case BOT_MOVE_TRADE:
            break;
    }
    ktr_input_command_t cmd{};
    cmd.tick = b->next_tick++;
    // A still bot sends zero movement but still reports its aim.
    if (b->opt.move != BOT_MOVE_STILL) {
        // Scaled to the int8 range and truncated: heading 0 gives (127, 0), heading π/2 gives
        // about (0, 127).
        cmd.move_x = static_cast<int8_t>(std::cos(b->heading) * 127.0f);
        cmd.move_y = static_cast<int8_t>(std::sin(b->heading) * 127.0f);
    }
    float a = b->heading;
    // atan2 headings can be negative; adding a turn maps -π/2 to 3π/2 before the aim is scaled.
    if (a < 0) a += 6.2831853f;
    // Maps a turn onto 16 bits: π/2 gives 16383, and a heading just under 2π gives just under
    // 65536.
    cmd.aim = static_cast<uint16_t>(a * 10430.21875f);
    return cmd;
}

void remember(bot_t* b, const ktr_input_command_t& cmd) {
    // When full, every entry moves down one place, so the oldest command falls out and the new one
    // goes last.
    if (b->recent_count == b->recent.size()) {
        for (size_t i = 1; i < b->recent.size(); ++i) b->recent[i - 1] = b->recent[i];
        --b->recent_count;
    }
    b->recent[b->recent_count++] = cmd;
    // The route player does not pass through here; play_session counts its commands itself.
    ++b->commands;
}

void log_line(const bot_t* b, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void log_line(const bot_t* b, const char* fmt, ...) {
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    // The text is cut at 255 characters.
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "[bot] %s: %s\n", b->opt.name.c_str(), text);
}

bot_t::seen_t* seen_slot(bot_t* b, uint32_t id, bool make) {
    bot_t::seen_t* free_slot = nullptr;
    // The whole array is scanned before the free slot is used, so an id stored after a free slot
    // is found and not stored twice.
    for (bot_t::seen_t& e : b->seen) {
        if (e.id == id) return &e;
        if (e.id == 0 && !free_slot) free_slot = &e;
    }
    if (!make || !free_slot) return nullptr;
    *free_slot = bot_t::seen_t{id, 0, 0, 0, 0};
    return free_slot;
}

uint32_t left_tick(const bot_t* b, uint32_t id) {
    for (const auto& [who, tick] : b->left)
        if (who == id) return tick;
    // 0 means no leave is known; note_left never stores a tick of 0, so this is never mistaken for
    // a real leave.
    return 0;
}

void note_left(bot_t* b, uint32_t id, uint32_t tick) {
    // Reuses the slot that already holds this id or the first empty one. When all 64 are full, the
    // entry with the smallest leave tick is overwritten.
    auto* slot = &b->left[0];
    for (auto& e : b->left)
        if (e.first == id || e.first == 0) {
            slot = &e;
            break;
        } else if (e.second < slot->second) {
            slot = &e;
        }
    *slot = {id, std::max<uint32_t>(tick, 1)};
    // Forgets the player's position as well, so the chaos and trade players stop heading for
    // someone who left.
    if (bot_t::seen_t* e = seen_slot(b, id, false)) *e = bot_t::seen_t{};
}

// A PLAYER_JOIN clears the id from both lists, so a player who comes back with the same entity id
// is not taken for a ghost.
void note_back(bot_t* b, uint32_t id) {
    for (auto& e : b->left)
        if (e.first == id) e = {0, 0};
    for (auto& e : b->suspects)
        if (e.first == id) e = {0, 0};
}

void suspect(bot_t* b, uint32_t id, uint32_t tick, uint32_t gone) {
    // An id already under suspicion keeps the time it was first seen. When all 16 slots are taken,
    // the sighting goes unrecorded.
    for (auto& e : b->suspects)
        if (e.first == id) return;
    for (auto& e : b->suspects)
        if (e.first == 0) {
            e = {id, ktr_monotonic_ms()};
            log_line(b, "entity %u shown at tick %u after it left at tick %u", id, tick, gone);
            return;
        }
}

// Suspects whose join never came are ghosts.
void judge_suspects(bot_t* b) {
    for (auto& e : b->suspects)
        if (e.first != 0 && ktr_monotonic_ms() - e.second > 2000) {
            ++b->ghosts;
            log_line(b, "ghost: entity %u is still shown with no join after its leave", e.first);
            e = {0, 0};
        }
}

void send_msg(bot_t* b, ktr_net_client_t* client, uint8_t type, std::span<const uint8_t> body) {
    // Always sent on channel 0 with the flag set to true. Only a send that returns 0 is counted.
    if (ktr_net_client_send_post_handshake(client, type, 0, true, body) == 0) ++b->sent[type];
}

template <typename Msg, typename Encode>
void send_encoded(bot_t* b, ktr_net_client_t* client, uint8_t type, const Msg& msg, Encode encode) {
    std::array<uint8_t, 128> body{};
    // Bodies are built in a 128-byte buffer. A negative result means encoding failed, and nothing
    // is sent.
    const int n = encode(std::span<uint8_t>(body), &msg);
    if (n >= 0) send_msg(b, client, type, std::span<const uint8_t>(body).first(static_cast<size_t>(n)));
}

void read_event(bot_t* b, ktr_net_client_t* client, std::span<const uint8_t> payload) {
    ktr_wire_reader_t r = ktr_wire_reader(payload);
    ktr_event_record_header_t h{};
    // A record whose header does not decode is dropped whole.
    if (ktr_event_record_decode_header(&r, &h) != 0) return;
    switch (h.kind) {
        case KTR_EVENT_PLAYER_JOIN: {
            ktr_event_player_join_t join{};
            if (ktr_event_player_join_decode(&r, &join) != 0) break;
            note_back(b, join.entity_id);
            // The trade holder learns its partner's entity id only from this join, by comparing
            // names. A partner who joined before this connection began never sets it.
            if (!b->opt.trade_with.empty() && b->opt.trade_with == join.name) b->wanted_partner = join.entity_id;
            log_line(b, "%s joined (entity %u)", join.name, join.entity_id);
            break;
        }
        case KTR_EVENT_PLAYER_LEAVE: {
            ktr_event_player_leave_t leave{};
            if (ktr_event_player_leave_decode(&r, &leave) != 0) break;
            // The header's aux0 is stored as the server tick of the leave; read_snapshot compares
            // snapshot ticks against it.
            note_left(b, leave.entity_id, h.aux0);
            // The time is the system's monotonic clock, comparable across programs.
            log_line(b, "entity %u left at %lld ms (tick %u)", leave.entity_id, static_cast<long long>(ktr_monotonic_ms()),
                     h.aux0);
            break;
        }
        case KTR_EVENT_DEATH: {
            ktr_event_death_t death{};
            // Only the bot's own deaths are counted.
            if (ktr_event_death_decode(&r, &death) == 0 && death.victim_id == ktr_net_client_self_entity_id(client)) ++b->deaths;
            break;
        }
        case KTR_EVENT_ZONE_CHANGE:
            ++b->zone_changes;
            // Entity ids seen in the old zone no longer apply, so every seen slot is cleared. The
            // left list is kept.
            for (bot_t::seen_t& e : b->seen) e = bot_t::seen_t{};
            break;
        case KTR_EVENT_INTERACT_DENY: ++b->denials; break;
        default: break;
    }
}

void read_snapshot(bot_t* b, uint32_t self, std::span<const uint8_t> payload) {
    // Static, so the large decoded snapshot is not on the stack; this also means only one call can
    // use it at a time.
    static ktr_snapshot_t snap;
    const int count = ktr_snapshot_decode(payload, &snap);
    for (int i = 0; i < count; ++i) {
        const ktr_snapshot_record_t& rec = snap.records[static_cast<size_t>(i)];
        const ktr_snapshot_entity_t& e = rec.base;
        // The bot's own entity only updates its position and is never tracked as seen or checked
        // as a ghost.
        if (e.entity_id == self) {
            b->x = e.x;
            b->y = e.y;
            b->have_position = true;
            continue;
        }
        // A set low bit of state is treated as the entity being gone. Only players shown without
        // it are checked against their leave tick. The signed difference keeps the comparison
        // right when the tick wraps.
        if (e.kind == KTR_ENTITY_PLAYER && !(e.state & 1u)) {
            const uint32_t gone = left_tick(b, e.entity_id);
            if (gone != 0 && static_cast<int32_t>(snap.header.tick - gone) > 0) suspect(b, e.entity_id, snap.header.tick, gone);
        }
        // Only players and items are tracked; NPCs and zombies are ignored here.
        if (e.kind != KTR_ENTITY_PLAYER && e.kind != KTR_ENTITY_ITEM) continue;
        // A gone entity is removed from seen instead of being stored.
        if (e.state & 1u) {
            if (bot_t::seen_t* s = seen_slot(b, e.entity_id, false)) *s = bot_t::seen_t{};
            continue;
        }
        if (bot_t::seen_t* s = seen_slot(b, e.entity_id, true)) *s = bot_t::seen_t{e.entity_id, e.kind, e.x, e.y, snap.header.tick};
    }
    // Counted for every SNAPSHOT message, even one that decodes to no records.
    ++b->snapshots;
    // What no snapshot carried for a second is out of sight.
    for (bot_t::seen_t& s : b->seen)
        if (s.id != 0 && static_cast<int32_t>(snap.header.tick - s.tick) > 20) s = bot_t::seen_t{};
}

void read_inbox(bot_t* b, ktr_net_client_t* client, ktr_bot_t* brain) {
    std::array<ktr_net_msg_t, 32> msgs{};
    // Up to 32 messages are taken per loop pass.
    const size_t n = ktr_net_client_drain(client, msgs);
    const uint32_t self = ktr_net_client_self_entity_id(client);
    for (size_t i = 0; i < n; ++i) {
        const ktr_net_msg_t& m = msgs[i];
        ++b->received[m.type];
        // In route mode every message reaches the brain first, and the counting below still runs,
        // so the totals at the end cover route runs too.
        if (brain) ktr_bot_receive(brain, m.type, m.payload);
        switch (m.type) {
            case KTR_MSG_SNAPSHOT: read_snapshot(b, self, m.payload); break;
            case KTR_MSG_EVENT: read_event(b, client, m.payload); break;
            case KTR_MSG_INV_SYNC: {
                ktr_msg_inv_sync_t inv{};
                if (ktr_msg_inv_sync_decode(m.payload, &inv) != 0) break;
                // The sync's counts replace the whole pack picture, cell by cell.
                for (size_t c = 0; c < b->pack_counts.size(); ++c) b->pack_counts[c] = inv.counts[c];
                break;
            }
            case KTR_MSG_TRADE_OPEN: {
                ktr_msg_trade_open_t open{};
                if (ktr_msg_trade_open_decode(m.payload, &open) != 0) break;
                // The trade holder refuses any trade that its wanted partner did not open,
                // including every trade while it does not yet know that partner.
                if (b->opt.move == BOT_MOVE_TRADE && open.entity_id != b->wanted_partner) {
                    // Somebody else: no, thanks.
                    send_encoded(b, client, KTR_MSG_TRADE_CANCEL, ktr_msg_trade_cancel_t{1}, ktr_msg_trade_cancel_encode);
                    break;
                }
                b->trade_partner = open.entity_id;
                ++b->trades_opened;
                log_line(b, "trade open with entity %u at %lld ms", open.entity_id, static_cast<long long>(ktr_monotonic_ms()));
                // The trade holder keeps the trade open without offering or confirming. Every
                // other mode but chaos records the partner and does nothing more.
                if (b->opt.move != BOT_MOVE_CHAOS) break;
                // Offer one stack, if there is one, and say yes a moment later.
                ktr_msg_trade_offer_t offer{};
                // Each non-empty cell gets a coin toss in order, and the first that wins is
                // offered as one item. If every toss fails, an empty offer is still sent.
                for (size_t c = 0; c < b->pack_counts.size() && offer.count == 0; ++c)
                    if (b->pack_counts[c] != 0 && ktr_rng_next_unit(&b->rng) < 0.5f)
                        offer.entries[offer.count++] = {static_cast<uint8_t>(c), 1};
                send_encoded(b, client, KTR_MSG_TRADE_OFFER, offer, ktr_msg_trade_offer_encode);
                // chaos_step answers once this time has passed, with a confirm or a cancel.
                b->trade_confirm_at = ktr_monotonic_ms() + 500;
                break;
            }
            case KTR_MSG_TRADE_OFFER_UPDATE:
                // Any change withdraws both confirmations: say yes again.
                if (b->opt.move == BOT_MOVE_CHAOS && b->trade_partner != 0) b->trade_confirm_at = ktr_monotonic_ms() + 300;
                break;
            case KTR_MSG_TRADE_RESULT:
            case KTR_MSG_TRADE_CANCEL: {
                if (m.type == KTR_MSG_TRADE_RESULT) ++b->trades_done;
                else ++b->trades_cancelled;
                log_line(b, "trade %s (%u) at %lld ms", m.type == KTR_MSG_TRADE_RESULT ? "ended" : "cancelled",
                         m.payload.empty() ? 0u : m.payload[0], static_cast<long long>(ktr_monotonic_ms()));
                // Either ending frees the bot to open or accept another trade.
                b->trade_partner = 0;
                b->trade_confirm_at = 0;
                break;
            }
            case KTR_MSG_BROADCAST: {
                ktr_msg_broadcast_t msg{};
                // One byte more than the longest text, for the terminating nul that log_line
                // needs.
                std::array<char, KTR_NOTICE_TEXT_MAX + 1> text{};
                if (ktr_msg_broadcast_decode(m.payload, &msg, text) == 0) log_line(b, "broadcast: %s", text.data());
                break;
            }
            case KTR_MSG_KICKED: {
                ktr_msg_kicked_t msg{};
                std::array<char, KTR_NOTICE_TEXT_MAX + 1> text{};
                if (ktr_msg_kicked_decode(m.payload, &msg, text) == 0) log_line(b, "kicked: %s", text.data());
                break;
            }
            default: break;
        }
    }
}

// The nearest other player or item seen, or null.
const bot_t::seen_t* nearest(const bot_t* b, uint8_t kind) {
    const bot_t::seen_t* best = nullptr;
    // Distances are squared in 64 bits. On equal distances the earlier slot wins, and an empty
    // picture gives null.
    int64_t best_d2 = INT64_MAX;
    for (const bot_t::seen_t& s : b->seen) {
        if (s.id == 0 || s.kind != kind) continue;
        // The subtraction widens to 64 bits before squaring, so a pair of int16 map positions far
        // apart cannot overflow.
        const int64_t dx = s.x - b->x, dy = s.y - b->y, d2 = dx * dx + dy * dy;
        if (d2 < best_d2) {
            best_d2 = d2;
            best = &s;
        }
    }
    return best;
}

int64_t dist2(const bot_t* b, const bot_t::seen_t& s) {
    const int64_t dx = s.x - b->x, dy = s.y - b->y;
    return dx * dx + dy * dy;
}

// The chaos player's command and messages for one 50 ms step.
ktr_input_command_t chaos_step(bot_t* b, ktr_net_client_t* client, int64_t now) {
    ktr_rng_t* rng = &b->rng;
    auto chance = [rng](float p) { return ktr_rng_next_unit(rng) < p; };
    const bot_t::seen_t* item = nearest(b, KTR_ENTITY_ITEM);
    // With a 5% chance per step, the bot turns toward the nearest item within 160 units. That
    // heading then stays, because next_command leaves a chaos heading alone.
    if (item && dist2(b, *item) < 160 * 160 && chance(0.05f))  // wander over to what lies about
        b->heading = std::atan2(static_cast<float>(item->y - b->y), static_cast<float>(item->x - b->x));
    ktr_input_command_t cmd = next_command(b, now);
    // 3% of commands stand still for that one command.
    if (chance(0.03f)) cmd.move_x = cmd.move_y = 0;
    if (chance(0.04f)) cmd.buttons = 1;  // a swing the way it walks
    // Within 28 units, each step has a 20% chance of asking to pick the item up, so a pick-up is
    // usually asked for within a few steps.
    if (item && dist2(b, *item) <= 28 * 28 && chance(0.2f))
        send_encoded(b, client, KTR_MSG_INTERACT, ktr_msg_interact_t{item->id, KTR_INTERACT_PICK_UP}, ktr_msg_interact_encode);
    if (chance(0.01f)) {  // a drop or a use of something in the pack
        std::array<uint8_t, 24> cells{};
        size_t n = 0;
        for (size_t c = 0; c < b->pack_counts.size(); ++c)
            if (b->pack_counts[c] != 0) cells[n++] = static_cast<uint8_t>(c);
        if (n > 0) {
            // A random non-empty cell is chosen. The drop or use then goes out with its column and
            // row, and the use also gets a random last field of 0 or 1.
            const uint8_t c = cells[ktr_rng_next_u32(rng) % n];
            const uint8_t col = c % KTR_INV_COLUMNS, row = c / KTR_INV_COLUMNS;
            if (chance(0.5f))
                send_encoded(b, client, KTR_MSG_INV_DROP, ktr_msg_inv_drop_t{0, col, row}, ktr_msg_inv_drop_encode);
            else
                send_encoded(b, client, KTR_MSG_INV_USE, ktr_msg_inv_use_t{0, col, row, static_cast<uint8_t>(chance(0.5f))},
                             ktr_msg_inv_use_encode);
        }
    }
    // A door try with entity id 0, 1% of steps.
    if (chance(0.01f)) send_encoded(b, client, KTR_MSG_INTERACT, ktr_msg_interact_t{0, KTR_INTERACT_DOOR}, ktr_msg_interact_encode);
    // 0.2% of steps, about one chat every 500 steps, or 25 s.
    if (chance(0.002f)) {
        std::array<uint8_t, 96> body{};
        char text[64];
        std::snprintf(text, sizeof text, "%s says hello at step %u", b->opt.name.c_str(), b->commands);
        const int len = ktr_msg_chat_send_encode(body, 0, text);
        if (len > 0) send_msg(b, client, KTR_MSG_CHAT_SEND, std::span<const uint8_t>(body).first(static_cast<size_t>(len)));
    }
    // A new trade is asked for only while none is open, and only with a player within 40 units, at
    // 5% per step.
    if (b->trade_partner == 0) {
        const bot_t::seen_t* other = nearest(b, KTR_ENTITY_PLAYER);
        if (other && dist2(b, *other) <= 40 * 40 && chance(0.05f))
            send_encoded(b, client, KTR_MSG_TRADE_OPEN, ktr_msg_trade_open_t{other->id}, ktr_msg_trade_open_encode);
    } else if (b->trade_confirm_at != 0 && now >= b->trade_confirm_at) {
        b->trade_confirm_at = 0;
        if (chance(0.1f))
            send_encoded(b, client, KTR_MSG_TRADE_CANCEL, ktr_msg_trade_cancel_t{1}, ktr_msg_trade_cancel_encode);
        else
            send_encoded(b, client, KTR_MSG_TRADE_CONFIRM, ktr_msg_trade_confirm_t{1}, ktr_msg_trade_confirm_encode);
    }
    return cmd;
}

// The trade holder: walks up to its partner, opens a trade and then stands
// still with it open.
ktr_input_command_t trade_step(bot_t* b, ktr_net_client_t* client, int64_t now) {
    // Only the tick is set, so while a trade is open the holder stands still with aim 0.
    ktr_input_command_t cmd{};
    cmd.tick = b->next_tick++;
    if (b->trade_partner != 0) return cmd;
    const bot_t::seen_t* other = b->wanted_partner ? seen_slot(b, b->wanted_partner, false) : nullptr;
    if (!other) {
        // next_command leaves the trade holder's heading alone, so it keeps walking its last
        // heading.
        cmd = next_command(b, now);  // look about
        return cmd;
    }
    const float dx = static_cast<float>(other->x - b->x), dy = static_cast<float>(other->y - b->y);
    // It stops moving within 24 units. A fifth of its steps bend the heading by up to ±1.5 rad, to
    // get round obstacles.
    if (dx * dx + dy * dy > 24.0f * 24.0f) {
        float heading = std::atan2(dy, dx);
        if (ktr_rng_next_unit(&b->rng) < 0.2f) heading += (ktr_rng_next_unit(&b->rng) - 0.5f) * 3.0f;  // around corners
        cmd.move_x = static_cast<int8_t>(std::cos(heading) * 127.0f);
        cmd.move_y = static_cast<int8_t>(std::sin(heading) * 127.0f);
    }
    // Within 40 units it asks again every 20th command, once a second, until a TRADE_OPEN arrives.
    if (dx * dx + dy * dy <= 40.0f * 40.0f && b->commands % 20 == 0)
        send_encoded(b, client, KTR_MSG_TRADE_OPEN, ktr_msg_trade_open_t{other->id}, ktr_msg_trade_open_encode);
    return cmd;
}

// The "assets" directory beside the executable, or the installed maps in
// ../share/kestrune-server.
std::string default_assets_dir() {
    char dir[KTR_ASSET_PATH_MAX], root[KTR_ASSET_PATH_MAX];
    // If either lookup fails, the fallback "assets" is relative to the working directory.
    if (ktr_asset_path_executable_dir(dir) != 0 || ktr_asset_path_locate(dir, "kestrune-server", root) != 0)
        return "assets";
    return root;
}

// The route player: what the server sends goes to its brain, and every 50
// ms its messages go out.
void route_step(ktr_bot_t* brain, ktr_net_client_t* client, bot_t* counts) {
    ktr_bot_step(brain);
    for (int i = 0; i < brain->out_count; ++i) {
        const ktr_bot_msg_t& m = brain->outbox[static_cast<size_t>(i)];
        // The brain's messages go out as it made them: only those on channel 1, its input frames,
        // are sent with the flag false.
        if (ktr_net_client_send_post_handshake(client, m.type, m.channel, m.channel != 1,
                                           std::span<const uint8_t>(m.body.data(), m.len)) == 0)
        ++counts->sent[m.type];
    }
    // The outbox is emptied even when a send failed, so a failed message is not sent again.
    brain->out_count = 0;
}

void sleep_ms(int64_t ms) {
    // nanosleep returns early when a signal arrives, so a stop is noticed at the next pass.
    const timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
    nanosleep(&ts, nullptr);
}


// main decides from this value whether to stop, join again with the same identity, or join with a
// new one.
enum session_end_t { SESSION_TIME_UP, SESSION_LOST, SESSION_LEFT, SESSION_STOPPED, SESSION_FATAL, SESSION_AFRESH };

// A trade holder that finds no partner within reach this long after joining
// joins again as somebody new, at another spawn.
constexpr int64_t k_trade_seek_ms = 6000;

// One connection: it joins, and plays until the time is up, the connection
// ends, or a leave of its own is due (it then says BYE).
session_end_t play_session(bot_t* bot, const ktr_client_identity_t& identity, int64_t end, bool* joined_ever) {
    // The brain is made fresh for each connection, so a route run starts over after every join.
    const bool route = bot->opt.move == BOT_MOVE_ROUTE;
    std::unique_ptr<ktr_bot_t> brain;
    if (route) {
        brain = std::make_unique<ktr_bot_t>();
        if (ktr_bot_init(brain.get(), bot->opt.assets_dir.c_str(), k_winning_route, static_cast<uint32_t>(bot->opt.seed)) != 0) {
            std::fprintf(stderr, "[bot] cannot start the route player\n");
            return SESSION_FATAL;
        }
    }
    ktr_net_client_ptr client;
    if (ktr_net_client_create(&client, &identity) != 0) {
        std::fprintf(stderr, "[bot] cannot start the network client\n");
        return SESSION_FATAL;
    }
    ktr_net_client_set_display_name(client.get(), bot->opt.name);
    if (ktr_net_client_connect(client.get(), bot->opt.host.c_str(), bot->opt.port) != 0) {
        std::fprintf(stderr, "[bot] cannot connect to %s:%u\n", bot->opt.host.c_str(), bot->opt.port);
        // A connect that fails counts as a lost connection, so --reconnect retries it. A client
        // that cannot be created at all ends the run.
        return SESSION_LOST;
    }
    bot->recent_count = 0;
    bot->trade_partner = 0;
    bot->trade_confirm_at = 0;
    bot->seen.fill(bot_t::seen_t{});
    bot->pack_counts.fill(0);
    // Entity ids belong to one server run: what was seen before is forgotten.
    bot->left.fill({0, 0});
    bot->suspects.fill({0, 0});
    bot->wanted_partner = 0;
    int64_t command_due = 0, leave_at = 0, joined_at = 0;
    bool joined = false, reported = false;
    session_end_t outcome = SESSION_TIME_UP;
    for (uint32_t step = 0;; ++step) {
        if (s_stop != 0) {
            outcome = SESSION_STOPPED;
            break;
        }
        // The same end time covers all sessions of the run, so a later session gets only what is
        // left.
        if (ktr_monotonic_ms() >= end) break;
        ktr_net_client_pump(client.get(), 1.0f / 60);
        const int32_t state = ktr_net_client_state(client.get());
        // A failed or idle client ends the session without BYE.
        if (state == KTR_NET_FAILED || state == KTR_NET_IDLE) {
            if (joined)
                log_line(bot, "connection ended (reason %u) at %lld ms", ktr_net_client_disconnect_reason(client.get()),
                         static_cast<long long>(ktr_monotonic_ms()));
            else
                log_line(bot, "connection ended (reason %u)", ktr_net_client_disconnect_reason(client.get()));
            return SESSION_LOST;
        }
        read_inbox(bot, client.get(), brain.get());
        judge_suspects(bot);
        if (state == KTR_NET_CONNECTED) {
            const int64_t now = ktr_monotonic_ms();
            if (!joined) {
                // Done on the first connected pass only. Commands are due from now on, and the
                // trade holder's 6 s search starts here.
                joined = *joined_ever = true;
                command_due = joined_at = now;
                if (bot->opt.leave_every_s > 0)
                    leave_at = now + static_cast<int64_t>(bot->opt.leave_every_s * 1000 * (0.5 + ktr_rng_next_unit(&bot->rng)));
                if (route && ktr_bot_welcome(brain.get(), ktr_net_client_welcome(client.get())) != 0) {
                    log_line(bot, "cannot load the zone it starts in");
                    return SESSION_FATAL;
                }
                std::array<char, KTR_NAME_MAX + 1> name{};
                (void)ktr_net_client_welcome_name(client.get(), name);
                const ktr_msg_welcome_t* w = ktr_net_client_welcome(client.get());
                log_line(bot, "joined as '%s', entity %u, zone %u at (%d, %d) since %lld ms", name.data(),
                         w->self_entity_id, w->zone, w->spawn_x, w->spawn_y, static_cast<long long>(ktr_monotonic_ms()));
            }
            if (route) {
                // At most 4 commands catch up in one pass; at 16 ms passes there are usually 0 or
                // 1.
                for (int made = 0; now >= command_due && made < 4; ++made, command_due += k_command_ms) {
                    route_step(brain.get(), client.get(), bot);
                    ++bot->commands;
                }
                // When more than 200 ms behind, the missed commands are skipped, not sent in a
                // burst. After a 1 s stall, 4 commands are made and the rest are dropped.
                if (now - command_due > 200) command_due = now;
                if (brain->run_complete && !reported) {
                    reported = true;
                    log_line(bot, "rescued with %d points%s", brain->score, brain->self_listed ? ", on the leaderboard" : "");
                }
            } else {
                for (int made = 0; now >= command_due && made < 4; ++made, command_due += k_command_ms) {
                    if (bot->opt.move == BOT_MOVE_CHAOS) remember(bot, chaos_step(bot, client.get(), now));
                    else if (bot->opt.move == BOT_MOVE_TRADE) remember(bot, trade_step(bot, client.get(), now));
                    else remember(bot, next_command(bot, now));
                }
                if (now - command_due > 200) command_due = now;
                // Every second pass, about 30 times a second, sends all remembered commands. Each
                // command therefore goes out in several frames, and a lost frame costs nothing.
                if (step % 2 == 0 && bot->recent_count > 0 &&
                    ktr_net_client_send_input(client.get(), std::span(bot->recent).first(bot->recent_count)) == 0)
                    ++bot->sent[KTR_MSG_INPUT_FRAME];
            }
            // After 6 s without an open trade, a partner who is unknown, unseen or farther than 40
            // units ends the session. main then joins again with a new identity.
            if (bot->opt.move == BOT_MOVE_TRADE && bot->trade_partner == 0 && now - joined_at > k_trade_seek_ms) {
                const bot_t::seen_t* other = bot->wanted_partner ? seen_slot(bot, bot->wanted_partner, false) : nullptr;
                if (!other || dist2(bot, *other) > 40 * 40) {
                    log_line(bot, "no partner within reach: joining afresh elsewhere");
                    outcome = SESSION_AFRESH;
                    break;
                }
            }
            if (leave_at != 0 && now >= leave_at) {
                log_line(bot, "leaving as entity %u at %lld ms", ktr_net_client_self_entity_id(client.get()),
                         static_cast<long long>(now));
                outcome = SESSION_LEFT;
                break;
            }
        }
        sleep_ms(k_step_ms);
    }
    // A run with --reconnect whose time ran out before any join stops there. Every other session
    // that never joined reports a lost connection, and main exits with 1 when nothing ever joined.
    if (!joined) {
        log_line(bot, "never joined (state %d)", ktr_net_client_state(client.get()));
        return bot->opt.reconnect && outcome == SESSION_TIME_UP ? SESSION_TIME_UP : SESSION_LOST;
    }
    const int64_t bye_ms = ktr_monotonic_ms();
    // BYE, then up to 2 s of pumping while the client is closing, so the leave can reach the
    // server before the client is destroyed on return.
    ktr_net_client_disconnect(client.get(), KTR_BYE_NORMAL);
    for (const int64_t until = bye_ms + 2000;
         ktr_net_client_state(client.get()) == KTR_NET_CLOSING && ktr_monotonic_ms() < until;) {
        ktr_net_client_pump(client.get(), 1.0f / 60);
        sleep_ms(10);
    }
    return outcome;
}

// The messages by kind, "type=count" separated by spaces.
std::string counts_text(const std::array<uint64_t, 256>& counts) {
    std::string text;
    for (size_t t = 0; t < counts.size(); ++t)
        if (counts[t] != 0) text += (text.empty() ? "" : " ") + std::to_string(t) + "=" + std::to_string(counts[t]);
    return text.empty() ? "none" : text;
}

}  // namespace

int main(int argc, char** argv) {
    bot_t bot;
    const int parsed = parse_options(argc, argv, &bot.opt);
    // --help exits with 0 and a bad command line with 2.
    if (parsed != 0) return parsed > 0 ? 0 : 2;
    ktr_rng_seed(&bot.rng, bot.opt.seed);
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    // Only the route player needs the asset tree and the item and dialogue data.
    if (bot.opt.move == BOT_MOVE_ROUTE) {
        if (bot.opt.assets_dir.empty()) bot.opt.assets_dir = default_assets_dir();
        if (ktr_item_registry_init() != 0 || ktr_dialogue_init() != 0) {
            std::fprintf(stderr, "[bot] cannot start the route player\n");
            return 1;
        }
    }
    // One identity for the whole run, so a reconnect or a periodic leave comes back as the same
    // player. Only SESSION_AFRESH makes a new one.
    ktr_client_identity_t identity;
    if (ktr_client_identity_generate(&identity) != 0) {
        std::fprintf(stderr, "[bot] cannot start the network client\n");
        return 1;
    }
    const int64_t end = ktr_monotonic_ms() + static_cast<int64_t>(bot.opt.duration_s * 1000);
    bool joined = false;
    uint32_t sessions = 0;
    session_end_t last = SESSION_TIME_UP;
    for (;;) {
        last = play_session(&bot, identity, end, &joined);
        ++sessions;
        // These end the run whatever the options. A loss ends it too unless --reconnect is given.
        if (last == SESSION_TIME_UP || last == SESSION_STOPPED || last == SESSION_FATAL) break;
        if (last == SESSION_LOST && !bot.opt.reconnect) break;
        if (last == SESSION_AFRESH && ktr_client_identity_generate(&identity) != 0) break;
        // Back after a pause: a second or two after a leave, a second after a loss.
        const int64_t pause = last == SESSION_LEFT     ? 500 + static_cast<int64_t>(ktr_rng_next_u32(&bot.rng) % 2000)
                              : last == SESSION_AFRESH ? 200
                                                       : 1000;
        // No session is started if the pause would reach the end time.
        if (ktr_monotonic_ms() + pause >= end) break;
        sleep_ms(pause);
    }
    std::fprintf(stderr, "[bot] %s: left after %u commands, %u snapshots, last at (%d, %d)\n", bot.opt.name.c_str(),
                 bot.commands, bot.snapshots, bot.x, bot.y);
    std::fprintf(stderr,
                 "[bot] %s: totals: %u connections, %u deaths, %u zone changes, %u refusals, trades %u opened %u ended "
                 "%u cancelled, %u ghosts; sent %s; received %s\n",
                 bot.opt.name.c_str(), sessions, bot.deaths, bot.zone_changes, bot.denials, bot.trades_opened,
                 bot.trades_done, bot.trades_cancelled, bot.ghosts, counts_text(bot.sent).c_str(),
                 counts_text(bot.received).c_str());
    // Ghosts come first: a run that saw one exits with 3, however it ended.
    if (bot.ghosts != 0) return 3;
    if (last == SESSION_FATAL || !joined) return 1;
    // With --reconnect, a lost last connection still exits with 0, as long as the bot joined at
    // least once.
    return last == SESSION_LOST && !bot.opt.reconnect ? 1 : 0;
}
