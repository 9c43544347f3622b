// The whole life of the client process: command line, platform start-up, the
// fixed-step frame loop, shutdown.
#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/app_state.h"
#include "base/asset_path.h"
#include "app/cmdline.h"
#include "app/frame_clock.h"
#include "app/replay_watch.h"
#include "audio/audio.h"
#include "input/input.h"
#include "mp/mp_session.h"
#include "persist/asset_bootstrap.h"
#include "persist/crash_reporter.h"
#include "persist/settings.h"
#include "render/render.h"
#include "sim/dialogue.h"
#include "sim/items.h"
#include "sim/replay.h"
#include "ui/menu_title.h"

namespace {

struct DisplayDeleter {
    void operator()(ALLEGRO_DISPLAY* d) const { al_destroy_display(d); }
};
struct QueueDeleter {
    void operator()(ALLEGRO_EVENT_QUEUE* q) const { al_destroy_event_queue(q); }
};
using DisplayPtr = std::unique_ptr<ALLEGRO_DISPLAY, DisplayDeleter>;
using QueuePtr = std::unique_ptr<ALLEGRO_EVENT_QUEUE, QueueDeleter>;

constexpr int kGlFlags = ALLEGRO_OPENGL | ALLEGRO_PROGRAMMABLE_PIPELINE;

// Start-up stages and when each ended, in milliseconds since main began,
// printed by --startup-time once the first frame is on the screen.
struct StartupStage {
    const char* name;
    double end_ms;
};
std::chrono::steady_clock::time_point s_main_start;
std::array<StartupStage, 12> s_startup_stages;
size_t s_startup_stage_count = 0;

void startup_stage_done(const char* name) {
    const std::chrono::duration<double, std::milli> since = std::chrono::steady_clock::now() - s_main_start;
    if (s_startup_stage_count < s_startup_stages.size()) s_startup_stages[s_startup_stage_count++] = {name, since.count()};
}

void print_startup_stages() {
    double previous = 0.0;
    for (size_t i = 0; i < s_startup_stage_count; ++i) {
        const StartupStage& st = s_startup_stages[i];
        std::printf("startup: %-14s %8.1f ms\n", st.name, st.end_ms - previous);
        previous = st.end_ms;
    }
    std::printf("startup: total          %8.1f ms from main to the first frame\n", previous);
    std::fflush(stdout);
}

// Full-screen: ask for 0 x 0 (the desktop's size) first. Stock Allegro builds
// refuse that size, so ask again with the first monitor's size before giving up.
DisplayPtr create_fullscreen_display() {
    al_set_new_display_flags(ALLEGRO_FULLSCREEN_WINDOW | kGlFlags);
    DisplayPtr display(al_create_display(0, 0));
    if (display) return display;
    ALLEGRO_MONITOR_INFO info;
    if (al_get_monitor_info(0, &info)) {
        const int w = info.x2 - info.x1;
        const int h = info.y2 - info.y1;
        std::fprintf(stderr, "[main] full-screen window of 0x0 refused; asking for the monitor's %dx%d\n", w, h);
        display.reset(al_create_display(w, h));
        if (display) return display;
    }
    std::fprintf(stderr, "[main] al_create_display failed (%dx%d)\n", 0, 0);
    std::fprintf(stderr,
                 "[main] fullscreen mode passes (0, 0) and relies on the ALLEGRO_FULLSCREEN_WINDOW contract "
                 "documented in al_create_display. Upstream X11/macOS backends prior to PR liballeg/allegro5#1745 "
                 "reject (0, 0); install the patched build or run --windowed.\n");
    return nullptr;
}

// Windowed: the given size, or the largest whole multiple of 480 x 270 that
// fits in 90 % of the first monitor. Returns null after printing why.
DisplayPtr create_windowed_display(int* w, int* h) {
    if (*w < 1 || *h < 1) {
        ALLEGRO_MONITOR_INFO info;
        if (!al_get_monitor_info(0, &info)) {
            std::fprintf(stderr, "[main] al_get_monitor_info(0) failed\n");
            return nullptr;
        }
        const int scale = ktr_cmdline_window_scale(info.x2 - info.x1, info.y2 - info.y1);
        *w = KTR_INTERNAL_W * scale;
        *h = KTR_INTERNAL_H * scale;
    }
    al_set_new_display_flags(ALLEGRO_WINDOWED | ALLEGRO_RESIZABLE | kGlFlags);
    DisplayPtr display(al_create_display(*w, *h));
    if (!display) std::fprintf(stderr, "[main] al_create_display failed (%dx%d)\n", *w, *h);
    return display;
}

const char* vsync_text(ALLEGRO_DISPLAY* display) {
    switch (al_get_display_option(display, ALLEGRO_VSYNC)) {
        case 1: return "on";
        case 2: return "off";
        default: return "driver-default";
    }
}

// The window and presenter saved by the settings screen, unless the command
// line names its own.
void apply_saved_display_choices(ktr_cmdline_t* cmd, bool* window_from_settings) {
    const ktr_settings_t& s = g_app_settings;
    if (!cmd->renderer_given) cmd->software_renderer = std::strcmp(s.renderer, "software") == 0;
    *window_from_settings = !cmd->windowed && !s.fullscreen;
    if (*window_from_settings) {
        cmd->windowed = true;
        cmd->window_w = s.res_w;
        cmd->window_h = s.res_h;
    }
    al_set_new_display_option(ALLEGRO_VSYNC, s.vsync ? 1 : 2, ALLEGRO_SUGGEST);
}

// Sound effects decoded after each frame until all are in (about a
// millisecond each), so that the title shows without waiting for them.
constexpr size_t kRecordingsPerFrame = 4;

// Runs until the player quits; with `first_frame_only`, until the first frame
// has been presented.
void run_frame_loop(ALLEGRO_DISPLAY* display, ALLEGRO_EVENT_QUEUE* queue, bool first_frame_only) {
    ktr_frame_clock_t clock;
    // Started one step back, so that the first step and frame are due at once.
    ktr_frame_clock_start(&clock, al_get_time() - KTR_STEP_SECONDS);
    for (;;) {
        if (ktr_input_quit_requested() || ktr_app_state_quit_requested()) break;
        ALLEGRO_EVENT event;
        while (al_get_next_event(queue, &event)) {
            if (event.type == ALLEGRO_EVENT_DISPLAY_RESIZE) al_acknowledge_resize(event.display.source);
            ktr_app_state_handle_event(&event);
            ktr_input_handle_event(&event);
        }
        const int steps = ktr_frame_clock_steps_due(&clock, al_get_time());
        if (steps == 0) {
            al_rest(KTR_IDLE_REST);
            continue;
        }
        for (int i = 0; i < steps; ++i) {
            ktr_input_poll();
            ktr_app_state_tick(KTR_STEP_DT);
        }
        ktr_app_state_render(display);
        if (first_frame_only) return;
        (void)ktr_audio_load_pending(kRecordingsPerFrame);
    }
}

// Plays a recorded run without a window: 0 when it ends on the world it was
// recorded on, 1 when not (or when the file is refused).
int play_back(const char* path) {
    ktr_replay_run_t replay;
    if (ktr_replay_load(path, &replay) != 0) return 1;
    if (ktr_item_registry_init() != 0 || ktr_dialogue_init() != 0) return 1;
    auto world = std::make_unique<ktr_world_t>();
    ktr_world_init(world.get(), replay.seed);
    const uint64_t sum = ktr_replay_play(&replay, world.get());
    ktr_world_unload(world.get());
    const bool same = sum == replay.checksum;
    std::printf("replay: %zu records, world checksum %016llx (%s)\n", replay.records.size(),
                static_cast<unsigned long long>(sum), same ? "as recorded" : "DIFFERS from the recording");
    return same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    s_main_start = std::chrono::steady_clock::now();
    ktr_cmdline_t cmd;
    int exit_code = 0;
    if (ktr_cmdline_parse(argc, argv, &cmd, &exit_code, stderr) != 0) return exit_code;

    if (!al_init()) {
        std::fprintf(stderr, "[main] al_init failed\n");
        return 1;
    }
    ktr_crash_reporter_init();
    if (!al_install_keyboard()) {
        std::fprintf(stderr, "[main] al_install_keyboard failed\n");
        return 1;
    }
    if (!al_init_image_addon()) {
        std::fprintf(stderr, "[main] al_init_image_addon failed\n");
        return 1;
    }
    startup_stage_done("allegro");
    if (ktr_asset_path_init() != 0) {
        std::fprintf(stderr, "[main] ktr_asset_path_init failed\n");
        return 1;
    }
    if (ktr_asset_bootstrap_set_source(cmd.asset_manifest_url, cmd.asset_ca_file) != 0) return 1;
    if (ktr_asset_bootstrap_check() != 0 || ktr_asset_bootstrap_check_zones() != 0) return 1;
    startup_stage_done("asset check");
    if (cmd.replay_path && !cmd.watch) {
        const int rc = play_back(cmd.replay_path);
        ktr_crash_reporter_shutdown();
        return rc;
    }

    ktr_app_state_load_settings();
    startup_stage_done("settings");
    bool window_from_settings = false;
    apply_saved_display_choices(&cmd, &window_from_settings);
    int window_w = cmd.window_w;
    int window_h = cmd.window_h;
    DisplayPtr display = cmd.windowed ? create_windowed_display(&window_w, &window_h) : create_fullscreen_display();
    if (!display && window_from_settings) {
        // A saved size this desktop cannot open must not lock the player out.
        window_w = window_h = 0;
        display = create_windowed_display(&window_w, &window_h);
    }
    if (!display) return 1;
    al_set_window_title(display.get(), "Kestrune");
    startup_stage_done("display");

    QueuePtr queue(al_create_event_queue());
    if (!queue) {
        std::fprintf(stderr, "[main] al_create_event_queue failed\n");
        return 1;
    }
    al_register_event_source(queue.get(), al_get_display_event_source(display.get()));
    al_register_event_source(queue.get(), al_get_keyboard_event_source());
    if (cmd.windowed)
        std::fprintf(stderr, "[main] windowed mode: %dx%d (internal %dx%d)\n", window_w, window_h, KTR_INTERNAL_W,
                     KTR_INTERNAL_H);

    if (ktr_render_init(display.get(), cmd.software_renderer ? 1 : 0) != 0) {
        std::fprintf(stderr, "[main] ktr_render_init failed\n");
        return 1;
    }
    std::fprintf(stderr, "[render] active mode: %s\n", ktr_render_active_mode() == 0 ? "shader" : "software");
    std::fprintf(stderr, "[render] vsync: %s\n", vsync_text(display.get()));
    startup_stage_done("renderer");

    if (ktr_input_init(queue.get()) != 0) {
        std::fprintf(stderr, "[main] ktr_input_init failed\n");
        ktr_render_shutdown();
        return 1;
    }
    if (ktr_app_state_init(display.get()) != 0) {
        std::fprintf(stderr, "[main] ktr_app_state_init failed\n");
        ktr_input_shutdown();
        ktr_render_shutdown();
        return 1;
    }
    startup_stage_done("screen flow");
    // The command line's server wins over the last one joined.
    if (cmd.server_given) ktr_ui_menu_title_set_join_target(cmd.host, static_cast<uint16_t>(cmd.port));
    ktr_app_state_mp_set_profile_name(cmd.profile_name);
    if (cmd.multiplayer) {
        // A named profile joins at once; otherwise the profile screen comes first.
        if (cmd.profile_name)
            ktr_app_state_mp_join(cmd.host, static_cast<uint16_t>(cmd.port));
        else
            ktr_app_state_connect_mp(cmd.host, static_cast<uint16_t>(cmd.port));
    }
    if (cmd.record_path) ktr_app_state_record_next_run(cmd.record_path);
    if (cmd.test_card) ktr_ui_menu_title_show_test_card();
    if (cmd.watch && ktr_app_state_watch_replay(cmd.replay_path, cmd.watch_speed) != 0) {
        ktr_app_state_shutdown();
        ktr_input_shutdown();
        ktr_render_shutdown();
        ktr_crash_reporter_shutdown();
        return 1;
    }

    run_frame_loop(display.get(), queue.get(), cmd.startup_time);
    if (cmd.startup_time) {
        startup_stage_done("first frame");
        print_startup_stages();
    }

    ktr_app_state_shutdown();
    ktr_input_shutdown();
    ktr_render_shutdown();
    ktr_crash_reporter_shutdown();
    queue.reset();
    display.reset();
    return 0;
}
