// The operator's console: see srv_console.h.
#include "server/srv_console.h"

#include <charconv>
#include <cstdio>

namespace {

// Printed for `help` and appended after any unknown command.
const char k_help[] =
    "commands: list | kick <name|#id> [text] | broadcast <text> | notice <seconds> | rekey <name|#id|all> |\n"
    "          mute <name|#id> | unmute <name|#id> | voice | stats | quit\n";

// Strips only spaces and tabs, from both ends.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The first word, and the rest after it.
std::string_view next_word(std::string_view* rest) {
    *rest = trim(*rest);
    // With no separator, npos makes the word the whole remainder, and the rest becomes empty.
    const size_t end = rest->find_first_of(" \t");
    const std::string_view word = rest->substr(0, end);
    *rest = end == std::string_view::npos ? std::string_view{} : trim(rest->substr(end));
    return word;
}

// Any state not listed here, including KTR_SRV_FREE, reads as "free".
const char* state_name(uint8_t state) {
    switch (state) {
        case KTR_SRV_CONNECTED: return "waiting for HELLO";
        case KTR_SRV_HELLO_HELD: return "HELLO held";
        case KTR_SRV_QUEUED: return "queued";
        case KTR_SRV_CHALLENGED: return "challenged";
        case KTR_SRV_AUTH_HELD: return "WELCOME held";
        case KTR_SRV_PLAYING: return "playing";
        case KTR_SRV_CLOSING: return "closing";
        default: return "free";
    }
}

// A count line, then one line per non-free session. Playing sessions show entity id, name, zone
// and a position truncated to whole units; the others show their connection and handshake state.
// snprintf cuts any line longer than 159 characters.
void list(const ktr_srv_t* srv, std::string* out) {
    char line[160];
    std::snprintf(line, sizeof line, "%d of %d players\n", ktr_srv_player_count(srv), srv->config.max_players);
    *out += line;
    for (const ktr_srv_session_t& s : srv->sessions) {
        if (s.state == KTR_SRV_FREE) continue;
        if (s.state == KTR_SRV_PLAYING)
            std::snprintf(line, sizeof line, "  #%u %s: zone %u at (%d, %d), %u commands, connection %u\n",
                          s.player.entity_id, s.name, s.player.zone, static_cast<int>(s.player.pos.x),
                          static_cast<int>(s.player.pos.y), s.player.commands_applied, s.conn);
        else
            std::snprintf(line, sizeof line, "  connection %u: %s\n", s.conn, state_name(s.state));
        *out += line;
    }
}

}  // namespace

// The first word picks the command and `rest` holds its arguments. Answers are appended to *out
// and never replace it. A blank line succeeds and writes nothing.
int ktr_srv_console_execute(ktr_srv_t* srv, std::string_view line, std::string* out) {
    std::string_view rest = line;
    const std::string_view cmd = next_word(&rest);
    if (cmd.empty()) return KTR_SRV_CONSOLE_OK;
    if (cmd == "help") {
        *out += k_help;
        return KTR_SRV_CONSOLE_OK;
    }
    if (cmd == "list") {
        list(srv, out);
        return KTR_SRV_CONSOLE_OK;
    }
    if (cmd == "stats") {
        *out += ktr_srv_stats_line(srv) + "\n";
        return KTR_SRV_CONSOLE_OK;
    }
    if (cmd == "quit") {
        *out += "stopping\n";
        return KTR_SRV_CONSOLE_QUIT;
    }
    if (cmd == "broadcast") {
        if (rest.empty()) {
            *out += "usage: broadcast <text>\n";
            return KTR_SRV_CONSOLE_ERROR;
        }
        *out += "sent to " + std::to_string(ktr_srv_broadcast(srv, rest)) + " players\n";
        return KTR_SRV_CONSOLE_OK;
    }
    if (cmd == "notice") {
        uint32_t seconds = 0;
        // The whole remainder must parse as a number: "10s", "-1" and "10 20" are refused. A value
        // too big for uint32_t sets `ec` and is refused as well.
        const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), seconds);
        if (rest.empty() || ec != std::errc() || end != rest.data() + rest.size()) {
            *out += "usage: notice <seconds>\n";
            return KTR_SRV_CONSOLE_ERROR;
        }
        (void)ktr_srv_notice(srv, seconds);
        *out += "shutting down in " + std::to_string(seconds) + " seconds\n";
        return KTR_SRV_CONSOLE_OK;
    }
    if (cmd == "voice") {
        const ktr_srv_voice_stats_t& v = srv->voice;
        char text[200];
        std::snprintf(text, sizeof text,
                      "voice: %llu datagrams, %llu frames, %llu keep-alives, %llu copies sent; refused: %llu malformed, "
                      "%llu unknown, %llu bad tag, %llu replayed, %llu over rate\n",
                      static_cast<unsigned long long>(v.datagrams), static_cast<unsigned long long>(v.frames),
                      static_cast<unsigned long long>(v.keepalives), static_cast<unsigned long long>(v.forwarded),
                      static_cast<unsigned long long>(v.malformed), static_cast<unsigned long long>(v.unknown_session),
                      static_cast<unsigned long long>(v.bad_tag), static_cast<unsigned long long>(v.replayed),
                      static_cast<unsigned long long>(v.rate_limited));
        *out += text;
        return KTR_SRV_CONSOLE_OK;
    }
    if (cmd == "kick" || cmd == "rekey" || cmd == "mute" || cmd == "unmute") {
        // The second word names the target; whatever follows stays in `rest` and becomes the kick
        // text.
        const std::string_view who = next_word(&rest);
        if (who.empty()) {
            *out += cmd == "kick"    ? "usage: kick <name|#id> [text]\n"
                    : cmd == "rekey" ? "usage: rekey <name|#id|all>\n"
                                     : "usage: " + std::string(cmd) + " <name|#id>\n";
            return KTR_SRV_CONSOLE_ERROR;
        }
        // "all" is special only for rekey; `mute all` looks for a player named "all".
        if (cmd == "rekey" && who == "all") {
            *out += "rekeyed " + std::to_string(ktr_srv_rekey_all(srv)) + " players\n";
            return KTR_SRV_CONSOLE_OK;
        }
        // ktr_srv_find matches only playing sessions and returns 0 for no match.
        const uint32_t conn = ktr_srv_find(srv, who);
        if (conn == 0) {
            *out += "no such player: " + std::string(who) + "\n";
            return KTR_SRV_CONSOLE_ERROR;
        }
        // mute passes true and unmute false to the same call. Any non-zero result is reported as
        // "failed".
        const int rc = cmd == "kick"    ? ktr_srv_kick(srv, conn, rest)
                       : cmd == "rekey" ? ktr_srv_rekey(srv, conn)
                                        : ktr_srv_voice_silence(srv, conn, cmd == "mute");
        *out += rc == 0 ? std::string(cmd) + " done\n" : std::string(cmd) + " failed\n";
        return rc == 0 ? KTR_SRV_CONSOLE_OK : KTR_SRV_CONSOLE_ERROR;
    }
    *out += "unknown command: " + std::string(cmd) + "\n" + k_help;
    return KTR_SRV_CONSOLE_ERROR;
}
