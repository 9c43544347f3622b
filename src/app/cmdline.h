// The command line of the client:
//   --renderer=shader|software  --windowed[=WxH]  --multiplayer
//   --host=H[:P]  --port=P  --asset-manifest=URL  --asset-ca=FILE
//   --profile=NAME  --record=FILE  --replay=FILE [--watch[=N]]  --test-card
//   --startup-time  --help
#pragma once

#include <cstdio>

inline constexpr int KTR_CMDLINE_DEFAULT_PORT = 7777;
// The server the join dialog and --multiplayer use unless told otherwise: a
// reference server started on this machine.
inline constexpr char KTR_DEFAULT_HOST[] = "127.0.0.1";
inline constexpr int KTR_HOST_MAX = 255;
inline constexpr int KTR_CMDLINE_WATCH_SPEED_MAX = 64;

struct ktr_cmdline_t {
    bool software_renderer;
    bool renderer_given;  // --renderer= was on the command line (it wins over the settings file)
    bool windowed;
    int window_w;
    int window_h;
    bool multiplayer;
    char host[KTR_HOST_MAX + 1];
    int port;
    bool server_given;  // --host= or --port= was on the command line (it wins over the last server)
    // Where missing assets are downloaded from and which CA bundle verifies
    // that server; null when not given (the environment and the built-in
    // default decide). They point into argv.
    const char* asset_manifest_url;
    const char* asset_ca_file;
    // Record the first solo run to this file; or play a recorded run back
    // without a window and report whether it ends on the same world. Null
    // when not given; they point into argv.
    const char* record_path;
    const char* replay_path;
    // With --replay: watch the run in the window instead, `watch_speed` steps
    // of the recording per step of the game (1: as it was played), and stay
    // in the game afterwards (on the survival screen when the run was won).
    bool watch;
    int watch_speed;
    // With --multiplayer: join at once as this player profile (created on
    // first use) instead of choosing one on the profile screen; null when
    // not given. Points into argv.
    const char* profile_name;
    bool test_card;  // open on the palette test card instead of the title menu
    // Quit after the first frame is presented, printing how long each stage
    // of start-up took (what scripts/startup-time.sh measures).
    bool startup_time;
};

enum {
    KTR_EXIT_OK = 0,
    KTR_EXIT_FAILURE = 1,
    KTR_EXIT_USAGE = 2,
};

// Parses argv into *out. Returns 0 when the game should start; -1 when the
// process should end now with *exit_code (0 after --help, 2 for an unknown
// option or a malformed value). Usage and errors go to `err`.
int ktr_cmdline_parse(int argc, const char* const* argv, ktr_cmdline_t* out, int* exit_code, FILE* err);

void ktr_cmdline_print_usage(FILE* err, const char* program);

// The window size for a plain --windowed on a desktop of w x h: the largest
// whole multiple of 480 x 270 that fits in 90 % of it, at least 1x.
int ktr_cmdline_window_scale(int desktop_w, int desktop_h);
