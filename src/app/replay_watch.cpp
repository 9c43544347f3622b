/*
 * Plays a recording back by giving the solo run an input source. next_command walks the records:
 * it applies each recorded operation at once and returns each step's command, so operations land
 * between the same steps as when they were recorded. The file-scope state holds the loaded run and
 * a cursor into its records; ktr_app_state_watch_stop reports how far playback got and clears that
 * state.
 */
#include "app/replay_watch.h"

#include <algorithm>
#include <cstdio>

#include "app/app_state.h"
#include "app/cmdline.h"
#include "app/solo_run.h"
#include "sim/replay.h"

namespace {

ktr_replay_run_t s_replay;
size_t s_next = 0;
int s_speed = 1;
bool s_watching = false;

// The next step's command, after the operations recorded before it.
bool next_command(ktr_player_command_t* out) {
    // Operations go through the same solo-op path the panels use, and the cursor moves past each
    // one before the next step's command is returned.
    while (s_next < s_replay.records.size()) {
        const ktr_replay_record_t& rec = s_replay.records[s_next++];
        if (rec.kind == KTR_REPLAY_STEP) {
            *out = rec.command;
            return true;
        }
        ktr_app_state_solo_op(rec.op);
    }
    // Once the records run out, the cursor sits at the end, so stopping reports the checksum
    // comparison.
    ktr_app_state_watch_stop();
    return false;
}

}  // namespace

int ktr_app_state_watch_replay(const char* path, int speed) {
    ktr_replay_run_t replay;
    if (ktr_replay_load(path, &replay) != 0) return -1;
    s_replay = std::move(replay);
    s_next = 0;
    // The speed is kept between 1 and the command line's maximum, so 0 or a negative speed plays
    // at 1x.
    s_speed = std::clamp(speed, 1, KTR_CMDLINE_WATCH_SPEED_MAX);
    s_watching = true;
    ktr_app_state_set_input_source(next_command);
    // The run starts from the recording's own seed, clock and accumulator, so the recorded steps
    // see the same world.
    ktr_app_state_start_run_from(s_replay.seed, s_replay.clock, s_replay.clock_accum);
    g_game_mode = KTR_GAME_MODE_SOLO;
    g_screen = KTR_SCREEN_IN_GAME;
    std::fprintf(stderr, "[app_state] watching %s: %zu records at %dx\n", path, s_replay.records.size(), s_speed);
    return 0;
}

bool ktr_app_state_watching() { return s_watching; }

int ktr_app_state_watch_speed() { return s_watching ? s_speed : 1; }

void ktr_app_state_watch_stop() {
    if (!s_watching) return;
    // The cursor reaches the record count only when playback ran to the last record; an early
    // stop, such as Escape, reports a count instead.
    if (s_next >= s_replay.records.size()) {
        const uint64_t sum = ktr_world_checksum(&g_world);
        std::fprintf(stderr, "[app_state] the watched run ended on checksum %016llx (%s)\n",
                     static_cast<unsigned long long>(sum), sum == s_replay.checksum ? "as recorded" : "DIFFERS");
    } else {
        std::fprintf(stderr, "[app_state] stopped watching after %zu of %zu records\n", s_next,
                     s_replay.records.size());
    }
    s_watching = false;
    ktr_app_state_set_input_source(nullptr);
    // The stored run is replaced with an empty one, which drops its records.
    s_replay = ktr_replay_run_t{};
    s_next = 0;
}
