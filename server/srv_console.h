// The operator's console: one command a line on standard input.
//
//   list                          players, and connections still in the handshake
//   kick <name|#id> [text]        KICKED with the text; the link drops a second later
//   broadcast <text>              BROADCAST to every player
//   notice <seconds>              SHUTDOWN_NOTICE, then BYE 7 to all and the server stops
//   rekey <name|#id|all>          fresh session keys
//   mute <name|#id>               nobody hears this player's voice
//   unmute <name|#id>             its voice is relayed again
//   voice                         the voice relay's counters
//   stats                         sessions, tick times and the item audit, one line
//   quit                          BYE 7 to all and stop
//   help                          this list
#pragma once

#include <string>
#include <string_view>

#include "server/srv_core.h"

enum ktr_srv_console_result_t : int {
    KTR_SRV_CONSOLE_ERROR = -1,  // unknown command or bad arguments (the answer says why)
    KTR_SRV_CONSOLE_OK = 0,
    KTR_SRV_CONSOLE_QUIT = 1,
};

// Runs one line; the answer, one or more lines, goes to *out.
int ktr_srv_console_execute(ktr_srv_t* srv, std::string_view line, std::string* out);

// Collects bytes from standard input into lines.
struct ktr_srv_console_input_t {
    std::string pending;
};
// Appends bytes; every complete line (without its newline) goes to `line_fn`.
template <typename F>
void ktr_srv_console_feed(ktr_srv_console_input_t* in, std::string_view bytes, F&& line_fn) {
    in->pending.append(bytes);
    for (size_t nl; (nl = in->pending.find('\n')) != std::string::npos;) {
        std::string line = in->pending.substr(0, nl);
        in->pending.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line_fn(std::string_view(line));
    }
    if (in->pending.size() > 4096) in->pending.clear();  // no line is that long
}
