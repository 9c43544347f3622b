#include "app/app_state.h"

#include <sodium.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/asset_path.h"
#include "base/data_dir.h"
#include "app/scenes.h"
#include "app/solo_run.h"
#include "app/world_view.h"
#include "audio/audio.h"
#include "audio/music.h"
#include "input/input.h"
#include "render/palette.h"
#include "render/palette_fx.h"
#include "render/render.h"
#include "render/tile.h"
#include "persist/settings.h"
#include "sim/dialogue.h"
#include "sim/infection.h"
#include "sim/items.h"
#include "sim/zones.h"
#include "sim/rng.h"
#include "ui/chat.h"
#include "ui/font.h"
#include "ui/dialogue_overlay.h"
#include "ui/hud.h"
#include "ui/inventory_screen.h"
#include "ui/menu_audio.h"
#include "ui/menu_title.h"
#include "ui/settings_screen.h"
#include "ui/strings.h"
#include "ui/widgets.h"

int g_screen = KTR_SCREEN_TITLE;
int g_game_mode = KTR_GAME_MODE_SOLO;
int g_inited = 0;
uint8_t g_quit = 0;
int g_post_game_cause = KTR_POST_GAME_DIED;
float g_post_game_timer = 0.0f;
char g_join_host_pending[KTR_JOIN_HOST_MAX + 1] = "127.0.0.1";
uint16_t g_join_port_pending = 0;
char g_lobby_target[KTR_JOIN_HOST_MAX + 1] = "127.0.0.1:7777";
char g_mp_host[KTR_JOIN_HOST_MAX + 1] = "127.0.0.1";
int g_display_w = 960;
int g_display_h = 540;

namespace {

int s_last_screen = KTR_SCREEN_TITLE;
bool s_settings_loaded = false;
char s_shown_variant[16] = "none";
bool s_cursor_shown = true;
double s_last_render_time = -1.0;

void copy_host(char* dst, const char* src) {
    std::snprintf(dst, KTR_JOIN_HOST_MAX + 1, "%.*s", KTR_JOIN_HOST_MAX, src ? src : "");
}

void go_to_title() {
    // The title shows its art in its own colours, not the run's dusk or tint;
    // the next run rebuilds its palette from scratch.
    if (const ktr_palette_t* day = ktr_palette_day()) *ktr_palette_blended_buffer() = *day;
    // Nothing of the run stays open over the title or the next run.
    ktr_app_state_finish_recording();
    ktr_ui_dialogue_close();
    ktr_ui_trade_overlay_close();
    ktr_ui_inventory_close_now();
    g_last_blend = -1.0f;
    g_screen = KTR_SCREEN_TITLE;
    ktr_ui_menu_title_enter();
}

// A panel over the game that reads keys itself (and closes on Escape).
bool panel_open() {
    return ktr_ui_inventory_is_open() || ktr_ui_dialogue_is_open() || ktr_ui_trade_overlay_is_open();
}

// ---------------------------------------------------------------------------
// Settings: bindings into the input layer, the colour-vision palette, saving.
// ---------------------------------------------------------------------------

// The record's bindings into the input layer; the record then keeps what the
// input layer holds (one key drives at most one action).
void apply_bindings() {
    for (int slot = 0; slot < KTR_ACTION_COUNT; ++slot)
        ktr_input_action_set_binding(slot, g_app_settings.bindings[static_cast<size_t>(slot)]);
    for (int slot = 0; slot < KTR_ACTION_COUNT; ++slot)
        g_app_settings.bindings[static_cast<size_t>(slot)] = ktr_input_action_get_binding(slot);
}

// Picks the palettes of a colour-vision variant ("none" and unknown names:
// the master palette) and shows them from the next frame.
void apply_colour_vision(const char* name) {
    std::snprintf(s_shown_variant, sizeof s_shown_variant, "%s", name);
    ktr_palette_set_variant_from_name(name);
    if (const ktr_palette_t* day = ktr_palette_day()) *ktr_palette_blended_buffer() = *day;
    g_last_blend = -1.0f;
}

void save_settings() {
    // A first start has no data directory yet; without it the save would fail.
    ktr_platform_ensure_data_dir();
    if (ktr_settings_save(ktr_platform_settings_path(), &g_app_settings) != 0)
        std::fprintf(stderr, "[app_state] settings not saved; they stay in force until the game ends\n");
}

bool menu_confirm_pressed() {
    return ktr_input_menu_key_consume(ALLEGRO_KEY_ENTER) || ktr_input_menu_key_consume(ALLEGRO_KEY_PAD_ENTER) ||
           ktr_input_menu_key_consume(ALLEGRO_KEY_SPACE);
}

// ---------------------------------------------------------------------------
// Screens whose own modules are not in the game yet. Each keeps the flow's
// transitions working (Escape backs out, Enter confirms) and draws a card that
// says which screen it is: a dark panel with one bar per screen number.
// ---------------------------------------------------------------------------

void draw_placeholder_card(int screen) {
    ktr_render_clear(0);
    ktr_render_fill_rect(40, 40, KTR_INTERNAL_W - 80, KTR_INTERNAL_H - 80, 8);
    ktr_render_fill_rect(44, 44, KTR_INTERNAL_W - 88, KTR_INTERNAL_H - 88, 240);
    for (int i = 0; i <= screen; ++i) ktr_render_fill_rect(60 + i * 14, 60, 10, 24, 228);
}


// ---------------------------------------------------------------------------
// Per-screen ticks.
// ---------------------------------------------------------------------------

void tick_title() {
    if (ktr_ui_menu_title_tick()) {
        g_game_mode = KTR_GAME_MODE_SOLO;
        ktr_app_state_start_new_run();
        g_screen = KTR_SCREEN_IN_GAME;
    }
    if (ktr_ui_menu_title_join_requested()) {
        copy_host(g_join_host_pending, ktr_ui_menu_title_join_host());
        g_join_port_pending = ktr_ui_menu_title_join_port();
        g_screen = KTR_SCREEN_PROFILE_SELECT;
    }
    if (ktr_ui_menu_title_settings_requested()) {
        ktr_ui_settings_screen_init(&g_app_settings);
        g_screen = KTR_SCREEN_SETTINGS;
    }
    if (ktr_ui_menu_title_quit_requested()) g_quit = 1;
}

void tick_intro() {
    if (menu_confirm_pressed() || ktr_input_menu_key_consume(ALLEGRO_KEY_ESCAPE)) {
        ktr_app_state_start_new_run();
        g_screen = KTR_SCREEN_IN_GAME;
    }
}

void tick_post_game(float dt) {
    g_post_game_timer -= dt;
    if (g_post_game_timer <= 0.0f) {
        ktr_app_state_start_new_run();
        g_screen = KTR_SCREEN_IN_GAME;
    }
}

void tick_outro() {
    int action = 0;
    if (menu_confirm_pressed()) action = 1;
    else if (ktr_input_menu_key_consume(ALLEGRO_KEY_ESCAPE)) action = 2;
    if (action == 0) return;
    if (g_game_mode == KTR_GAME_MODE_MP || action == 2) {
        go_to_title();
    } else {
        ktr_app_state_start_new_run();
        g_screen = KTR_SCREEN_IN_GAME;
    }
}

// Gallery, lobby, settings and the profile screens: Escape backs out to the
// title (the profile-create form backs out to the profile list).
void tick_back_out() {
    if (!ktr_input_menu_key_consume(ALLEGRO_KEY_ESCAPE)) return;
    if (g_screen == KTR_SCREEN_PROFILE_CREATE) {
        g_screen = KTR_SCREEN_PROFILE_SELECT;
        return;
    }
    if (g_screen == KTR_SCREEN_LOBBY) g_game_mode = KTR_GAME_MODE_SOLO;
    go_to_title();
}

// Leaving the settings screen stores its copy, applies it and saves the file;
// leaving without a change does not touch the file.
void tick_settings() {
    const ktr_settings_t* edited = ktr_ui_settings_screen_get();
    if (ktr_ui_settings_screen_tick() == 0) {
        // The colour-vision choice shows while it is being made.
        if (std::strcmp(edited->colorblind, s_shown_variant) != 0) apply_colour_vision(edited->colorblind);
        return;
    }
    const bool changed = !ktr_settings_same(edited, &g_app_settings);
    g_app_settings = *edited;
    apply_colour_vision(g_app_settings.colorblind);
    if (changed) save_settings();
    go_to_title();
}

void tick_in_game(float dt) {
    if (g_game_mode != KTR_GAME_MODE_SOLO) return;
    ktr_app_state_tick_in_game(dt);
}

// The front door: widgets, the title menu and the settings screens.
void init_menus() {
    ktr_ui_panel_init(ktr_asset_path("ui/panel_9slice.png"));
    ktr_ui_mouse_cursor_init();
    ktr_ui_transition_start(KTR_TRANSITION_NONE, 0.0f);
    ktr_ui_menu_title_init();
    ktr_ui_menu_settings_init();
    static constexpr ktr_ui_menu_audio_sink_t sink{
        [](int sound, float volume) { ktr_audio_play_sfx(static_cast<uint32_t>(sound), volume); },
        [] { ktr_music_stop(); },
        [](float master, float music, float sfx) { ktr_audio_apply_gains({master, sfx, music}); }};
    ktr_ui_menu_audio_set_master_gain(g_app_settings.vol_master);
    ktr_ui_menu_audio_set_sfx_gain(g_app_settings.vol_sfx);
    ktr_ui_menu_audio_set_music_gain(g_app_settings.vol_music);
    ktr_ui_menu_audio_connect(&sink);
}

void shutdown_menus() {
    ktr_ui_menu_title_shutdown();
    ktr_ui_panel_shutdown();
}

bool menu_cursor_screen(int screen) {
    return screen >= 0 && screen < KTR_SCREEN_COUNT && ((KTR_MENU_CURSOR_SCREENS >> screen) & 1u) != 0;
}

// The menus' mouse pointer hides after two seconds without motion; elsewhere
// the system pointer always shows.
void show_cursor(ALLEGRO_DISPLAY* display) {
    const double now = al_get_time();
    const float frame_dt = s_last_render_time < 0.0 ? 0.0f : static_cast<float>(now - s_last_render_time);
    s_last_render_time = now;
    const bool show = !menu_cursor_screen(g_screen) || ktr_ui_mouse_cursor_should_show(frame_dt);
    if (!display || show == s_cursor_shown) return;
    s_cursor_shown = show;
    if (show)
        al_show_mouse_cursor(display);
    else
        al_hide_mouse_cursor(display);
}

}  // namespace

void ktr_app_state_load_settings() {
    if (s_settings_loaded) return;
    ktr_settings_load(ktr_platform_settings_path(), &g_app_settings);
    s_settings_loaded = true;
}

int ktr_app_state_init(ALLEGRO_DISPLAY* display) {
    (void)display;
    if (sodium_init() < 0) {
        std::fprintf(stderr, "[app_state] sodium_init failed\n");
        return -1;
    }
    ktr_app_state_load_settings();
    apply_bindings();
    apply_colour_vision(g_app_settings.colorblind);
    if (ktr_world_view_load_sheets() != 0) return -1;
    // Without a sound device both run silent; neither stops the game.
    ktr_audio_init();
    ktr_strings_init(ktr_asset_path("strings/en.json"));
    ktr_music_init();
    ktr_ui_font_init(ktr_asset_path("ui/font_8x8.png"));
    ktr_ui_font_init_heading(ktr_asset_path("ui/font_16x16.png"));
    if (ktr_item_registry_init() != 0 || ktr_dialogue_init() != 0) {
        std::fprintf(stderr, "[app_state] item or dialogue tables are broken\n");
        return -1;
    }
    ktr_ui_init();
    ktr_ui_hud_init();
    ktr_ui_inventory_init();
    ktr_ui_chat_init(&g_chat);
    init_menus();

    uint64_t seed = 0;
    randombytes_buf(&seed, sizeof seed);
    ktr_rng_seed(&g_rng, seed);

    ktr_world_init(&g_world, seed);
    ktr_camera_init(&g_camera, 48, 36);
    ktr_camera_shake_init(&g_camera_shake, 0);
    g_particles = ktr_particle_system_new(256);
    ktr_cine_rng_seed();

    g_screen = KTR_SCREEN_TITLE;
    s_last_screen = KTR_SCREEN_TITLE;
    g_game_mode = KTR_GAME_MODE_SOLO;
    g_quit = 0;
    g_inited = 1;
    return 0;
}

void ktr_app_state_shutdown() {
    if (!g_inited) return;
    g_game_mode = KTR_GAME_MODE_SOLO;
    ktr_music_shutdown();
    ktr_audio_shutdown();
    shutdown_menus();
    ktr_ui_inventory_shutdown();
    ktr_ui_font_shutdown_heading();
    ktr_ui_font_shutdown();
    ktr_strings_shutdown();
    ktr_world_view_unload_sheets();
    ktr_render_tile_unload();
    ktr_world_unload(&g_world);
    g_particles.reset();
    s_settings_loaded = false;
    g_inited = 0;
}

void ktr_app_state_tick(float dt) {
    if (!g_inited) return;
    if (g_screen != s_last_screen) {
        ktr_input_menu_key_flush();
        s_last_screen = g_screen;
    }
    ktr_ui_transition_tick(dt);
    const int screen = g_screen;
    const bool panel_before = screen == KTR_SCREEN_IN_GAME && panel_open();
    // Escape in play leaves the run for the title, unless a panel is open:
    // then the panel takes it and closes, and the run goes on.
    if (screen == KTR_SCREEN_IN_GAME && !panel_before && ktr_input_menu_key_consume(ALLEGRO_KEY_ESCAPE)) {
        g_game_mode = KTR_GAME_MODE_SOLO;
        go_to_title();
    }
    if (menu_cursor_screen(g_screen)) ktr_ui_mouse_cursor_poll(g_display_w, g_display_h);
    // A screen left above runs no tick of the new one in the same step.
    if (g_screen == screen) switch (g_screen) {
        case KTR_SCREEN_TITLE: tick_title(); break;
        case KTR_SCREEN_INTRO: tick_intro(); break;
        case KTR_SCREEN_IN_GAME: tick_in_game(dt); break;
        case KTR_SCREEN_POST_GAME: tick_post_game(dt); break;
        case KTR_SCREEN_OUTRO: tick_outro(); break;
        case KTR_SCREEN_SETTINGS: tick_settings(); break;
        case KTR_SCREEN_GALLERY:
        case KTR_SCREEN_LOBBY:
        case KTR_SCREEN_PROFILE_SELECT:
        case KTR_SCREEN_PROFILE_CREATE: tick_back_out(); break;
        default: break;
    }
    ktr_music_tick(dt);
    // No key typed for one screen or panel reaches the next one. Keys typed
    // in play with no panel open are not menu keys at all.
    if (g_screen != screen) {
        ktr_input_discard_typed();
        s_last_screen = g_screen;
    } else if (g_screen == KTR_SCREEN_IN_GAME) {
        if (panel_open() != panel_before)
            ktr_input_discard_typed();
        else if (!panel_before)
            ktr_input_menu_key_flush();
    }
}

int ktr_app_state_handle_event(const ALLEGRO_EVENT* event) {
    if (!event) return 0;
    // The key-binding picker takes the next key press before anything else.
    if (g_screen == KTR_SCREEN_SETTINGS && ktr_keybind_picker_is_active()) ktr_keybind_picker_handle_event(event);
    return 0;
}

bool ktr_app_state_quit_requested() { return g_quit != 0; }

void ktr_app_state_signal_victory() {
    if (g_screen != KTR_SCREEN_IN_GAME) return;
    g_screen = KTR_SCREEN_OUTRO;
}

void ktr_app_state_connect_mp(const char* host, uint16_t port) {
    if (!g_inited) return;
    if (g_screen == KTR_SCREEN_LOBBY) return;
    if (g_screen == KTR_SCREEN_IN_GAME && g_game_mode == KTR_GAME_MODE_MP) return;
    copy_host(g_join_host_pending, host);
    g_join_port_pending = port;
    g_screen = KTR_SCREEN_PROFILE_SELECT;
}

void ktr_app_state_render(ALLEGRO_DISPLAY* display) {
    if (!g_inited) return;
    if (display) {
        g_display_w = al_get_display_width(display);
        g_display_h = al_get_display_height(display);
    }
    ktr_palette_t* blended = ktr_palette_blended_buffer();
    const ktr_world_player_t* me = ktr_app_state_solo_player();
    const bool at_sea = g_world.zone == KTR_ZONE_OPEN_WATER;
    // The fire ramp cycles while something burns: the bales, or the ship's side.
    const bool fire = g_world.burn.state == KTR_SEQUENCE_RUNNING ||
                      (me && (me->escape.state == KTR_ESCAPE_BOARDING || me->escape.state == KTR_ESCAPE_FLARE));
    ktr_palette_frame_update(blended, g_tick_counter, at_sea, fire);
    if (g_screen == KTR_SCREEN_TITLE) ktr_palette_title_glow(blended, al_get_time());
    ktr_ui_transition_apply_to_palette(blended);
    ktr_render_set_palette(blended);
    show_cursor(display);
    switch (g_screen) {
        case KTR_SCREEN_TITLE: ktr_ui_menu_title_render(); break;
        case KTR_SCREEN_IN_GAME: {
            const ktr_player_t* body = ktr_app_state_local_player();
            ktr_app_state_render_world();
            ktr_ui_hud_render(body, ktr_app_state_npc_live_count(), ktr_app_state_item_live_count(),
                              {static_cast<int>(ktr_infection_state_get(body->infection.get())),
                               ktr_infection_seconds_remaining(body->infection.get())});
            ktr_ui_hud_render_clock(&g_world.clock);
            if (!at_sea) {
                ktr_app_state_render_hud_overlay();
                ktr_ui_dialogue_render();
                ktr_ui_trade_overlay_render();
            }
            {
                const ktr_vec2_t m = ktr_input_mouse_internal_pos(g_display_w, g_display_h);
                ktr_ui_inventory_render(body, static_cast<int>(m.x), static_cast<int>(m.y));
            }
            if (!at_sea) {
                ktr_scene_climb_draw(me);
                ktr_scene_burn_draw_caption(&g_world);
            }
            ktr_scene_escape_draw_overlay(me, g_tick_counter);
            if (g_aim_mode_active) {
                const ktr_vec2_t m = ktr_input_mouse_internal_pos(g_display_w, g_display_h);
                ktr_ui_hud_render_reticle(static_cast<int>(m.x), static_cast<int>(m.y));
            }
            break;
        }
        case KTR_SCREEN_SETTINGS: ktr_ui_settings_screen_render(); break;
        case KTR_SCREEN_PROFILE_SELECT:
            ktr_ui_menu_title_render_join_pending(g_join_host_pending, g_join_port_pending);
            break;
        case KTR_SCREEN_POST_GAME:
            ktr_app_state_render_world();
            ktr_ui_text_shadowed(156, 131, "YOU DIED - RESPAWNING", 14, 0);
            break;
        default: draw_placeholder_card(g_screen); break;
    }
    ktr_render_present(display);
}

bool ktr_slash_match_ci(const char* text, const char* command) {
    if (!text || !command) return false;
    const size_t n = std::strlen(command);
    if (std::strlen(text) < n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(command[i])))
            return false;
    }
    const char next = text[n];
    return next == '\0' || next == ' ' || next == '\t' || next == '\n' || next == '\v' || next == '\f' ||
           next == '\r';
}
