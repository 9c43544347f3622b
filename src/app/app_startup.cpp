// Start-up and shutdown of the client's subsystems around the screen flow:
// the settings, the sheets, sound and music, the leaderboard, fonts and
// tables, the panels, the menus, the first world and its generators.
#include <sodium.h>

#include <cstdio>

#include "app/app_state_internal.h"
#include "app/replay_watch.h"
#include "app/solo_run.h"
#include "app/world_view.h"
#include "audio/audio.h"
#include "audio/music.h"
#include "base/asset_path.h"
#include "mp/mp_session.h"
#include "net/trade_client.h"
#include "persist/settings.h"
#include "persist/solo_stats.h"
#include "render/tile.h"
#include "sim/dialogue.h"
#include "sim/items.h"
#include "sim/rng.h"
#include "ui/chat.h"
#include "ui/font.h"
#include "ui/hud.h"
#include "ui/intro.h"
#include "ui/inventory_screen.h"
#include "ui/players_overlay.h"
#include "ui/stats_view.h"
#include "ui/strings.h"
#include "ui/survived.h"
#include "ui/trade_window.h"
#include "ui/tutorial.h"
#include "voice/voice_io.h"
#include "voice/voice_session.h"
#include "voice/voice_transport.h"

// Any failure returns -1 before g_inited is set, and ktr_app_state_shutdown does nothing while
// g_inited is 0, so it acts only after a complete start-up.
int ktr_app_state_init(ALLEGRO_DISPLAY* display) {
    (void)display;
    // libsodium must be ready before randombytes_buf draws the run seed further down.
    if (sodium_init() < 0) {
        std::fprintf(stderr, "[app_state] sodium_init failed\n");
        return -1;
    }
    // The settings come first because the bindings and the colour-vision palette below are read
    // from g_app_settings; the load is skipped if the entry point already made it.
    ktr_app_state_load_settings();
    ktr_app_state_apply_bindings();
    ktr_app_state_apply_colour_vision(g_app_settings.colorblind);
    // The sheets load before the inventory and trade panels, which are handed the items sheet.
    if (ktr_world_view_load_sheets() != 0) return -1;
    // Without a sound device these run silent; none stops the game.
    ktr_audio_init();
    (void)ktr_audio_voice_io_init(KTR_VOICE_RATE, KTR_VOICE_FRAME_SAMPLES);
    ktr_strings_init(ktr_asset_path("strings/en.json"));
    ktr_music_init();
    // The leaderboard: opened once; without it runs are shown but not kept.
    ktr_solo_stats_init();
    ktr_ui_font_init(ktr_asset_path("ui/font_8x8.png"));
    ktr_ui_font_init_heading(ktr_asset_path("ui/font_16x16.png"));
    // Both tables are required, so either one failing stops start-up.
    if (ktr_item_registry_init() != 0 || ktr_dialogue_init() != 0) {
        std::fprintf(stderr, "[app_state] item or dialogue tables are broken\n");
        return -1;
    }
    ktr_ui_init();
    ktr_ui_hud_init();
    ktr_ui_inventory_init(ktr_world_view_sheet(KTR_SHEET_ITEMS));
    ktr_ui_chat_init(&g_chat);
    ktr_trade_client_init(&g_trade);
    (void)ktr_ui_trade_init(ktr_world_view_sheet(KTR_SHEET_ITEMS));
    ktr_ui_trade_set_state(&g_trade);
    ktr_app_state_init_menus();
    ktr_tutorial_init(g_app_settings.tutorial_complete);
    ktr_ui_intro_reset();
    ktr_ui_survived_reset();
    ktr_survivors_init(&g_survivors);
    ktr_app_state_mp_reset_tables();
    s_intro_shown = false;

    // One random seed feeds both the game RNG and the world, so the two start from the same value.
    uint64_t seed = 0;
    randombytes_buf(&seed, sizeof seed);
    ktr_rng_seed(&g_rng, seed);

    ktr_world_init(&g_world, seed);
    ktr_camera_init(&g_camera, 48, 36);
    ktr_camera_shake_init(&g_camera_shake, 0);
    g_particles = ktr_particle_system_new(256);
    ktr_cine_rng_seed();

    // s_last_screen matches g_screen, so the first tick does not treat the title as a screen
    // change and flush menu keys.
    g_screen = KTR_SCREEN_TITLE;
    s_last_screen = KTR_SCREEN_TITLE;
    g_game_mode = KTR_GAME_MODE_SOLO;
    g_quit = 0;
    g_inited = 1;
    return 0;
}

void ktr_app_state_shutdown() {
    if (!g_inited) return;
    // A multiplayer session is left first, while networking and the rest are still up.
    if (g_net_client) ktr_app_state_mp_leave();
    g_game_mode = KTR_GAME_MODE_SOLO;
    ktr_app_state_watch_stop();
    ktr_voice_session_stop(nullptr);
    ktr_music_shutdown();
    ktr_solo_stats_shutdown();
    ktr_audio_voice_io_shutdown();
    ktr_audio_shutdown();
    ktr_app_state_shutdown_menus();
    ktr_ui_inventory_shutdown();
    ktr_ui_trade_shutdown();
    ktr_ui_chat_shutdown(&g_chat);
    ktr_ui_stats_overlay_handle_input();
    ktr_ui_players_overlay_handle_input();
    ktr_ui_font_shutdown_heading();
    ktr_ui_font_shutdown();
    ktr_strings_shutdown();
    ktr_world_view_unload_sheets();
    ktr_render_tile_unload();
    ktr_world_unload(&g_world);
    g_particles.reset();
    // Clearing the flag lets a later ktr_app_state_init read the settings file again instead of
    // skipping the load.
    s_settings_loaded = false;
    g_inited = 0;
}
