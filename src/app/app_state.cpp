#include "app/app_state.h"

#include <sodium.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/asset_path.h"
#include "base/data_dir.h"
#include "app/mp_session.h"
#include "app/replay_watch.h"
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
#include "net/packet.h"
#include "net/trade_client.h"
#include "persist/solo_stats.h"
#include "sim/dialogue.h"
#include "sim/infection.h"
#include "sim/items.h"
#include "sim/zones.h"
#include "sim/rng.h"
#include "ui/chat.h"
#include "ui/font.h"
#include "ui/dialogue_overlay.h"
#include "ui/gallery.h"
#include "ui/hud.h"
#include "ui/intro.h"
#include "ui/inventory_screen.h"
#include "ui/menu_audio.h"
#include "ui/menu_join.h"
#include "ui/menu_profile.h"
#include "ui/menu_title.h"
#include "ui/players_overlay.h"
#include "ui/settings_screen.h"
#include "ui/stats_view.h"
#include "ui/strings.h"
#include "ui/survived.h"
#include "ui/trade_window.h"
#include "ui/tutorial.h"
#include "ui/widgets.h"
#include "voice/voice_io.h"
#include "voice/voice_session.h"
#include "voice/voice_transport.h"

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
bool s_drop_typed = false;   // a panel opened or closed while events were read
int s_chat_open_key = 0;     // the key that opened the chat box (its character is not typed)
bool s_intro_shown = false;  // the story shows once, before a new player's first run
// Joining: the profile list, then (from the title) the server address step
// on the same screen; the command line's --multiplayer names its server and
// joins once a profile is chosen.
bool s_join_address_step = false;
bool s_join_server_given = false;

void copy_host(char* dst, const char* src) {
    std::snprintf(dst, KTR_JOIN_HOST_MAX + 1, "%.*s", KTR_JOIN_HOST_MAX, src ? src : "");
}

void go_to_title() {
    // The title shows its art in its own colours, not the run's dusk or tint;
    // the next run rebuilds its palette from scratch.
    if (const ktr_palette_t* day = ktr_palette_day()) *ktr_palette_blended_buffer() = *day;
    // Nothing of the run stays open over the title or the next run.
    ktr_app_state_finish_recording();
    ktr_app_state_watch_stop();
    ktr_ui_chat_cancel_input(&g_chat);
    ktr_ui_stats_overlay_handle_input();
    ktr_ui_players_overlay_handle_input();
    ktr_ui_dialogue_close();
    ktr_ui_trade_overlay_close();
    ktr_ui_inventory_close_now();
    g_last_blend = -1.0f;
    g_screen = KTR_SCREEN_TITLE;
    ktr_ui_menu_title_enter();
}

// The profile list, freshly read, in front of a join.
void enter_profile_select() {
    ktr_ui_menu_profile_enter();
    s_join_address_step = false;
    s_drop_typed = true;
    g_screen = KTR_SCREEN_PROFILE_SELECT;
}

// The statistics and players overlays: modal over the game, the world waits.
bool info_overlay_open() { return ktr_ui_stats_overlay_is_open() || ktr_ui_players_overlay_is_open(); }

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

void start_run_in_game() {
    ktr_app_state_start_new_run();
    g_screen = KTR_SCREEN_IN_GAME;
}

void tick_title() {
    if (ktr_ui_menu_title_tick()) {
        g_game_mode = KTR_GAME_MODE_SOLO;
        // A player who has not been through the tutorial reads the story first.
        if (!g_app_settings.tutorial_complete && !s_intro_shown) {
            s_intro_shown = true;
            ktr_ui_intro_reset();
            g_screen = KTR_SCREEN_INTRO;
        } else {
            start_run_in_game();
        }
    }
    if (ktr_ui_menu_title_join_requested()) {
        copy_host(g_join_host_pending, ktr_ui_menu_title_join_host());
        g_join_port_pending = ktr_ui_menu_title_join_port();
        s_join_server_given = false;
        enter_profile_select();
    }
    if (ktr_ui_menu_title_settings_requested()) {
        ktr_ui_settings_screen_init(&g_app_settings);
        g_screen = KTR_SCREEN_SETTINGS;
    }
    if (ktr_ui_menu_title_quit_requested()) g_quit = 1;
}

// Enter, keypad Enter or Space turns a page; Escape skips the rest.
void tick_intro() {
    if (menu_confirm_pressed()) ktr_ui_intro_advance();
    if (ktr_input_menu_key_consume(ALLEGRO_KEY_ESCAPE))
        while (!ktr_ui_intro_is_done()) ktr_ui_intro_advance();
    if (ktr_ui_intro_is_done()) start_run_in_game();
}

void tick_post_game(float dt) {
    g_post_game_timer -= dt;
    if (g_post_game_timer > 0.0f) return;
    // After a death in multiplayer the next run plays on the same connection.
    if (g_game_mode == KTR_GAME_MODE_MP && g_net_client)
        ktr_app_state_mp_start_run();
    else
        start_run_in_game();
}

void tick_outro(float dt) {
    if (g_game_mode == KTR_GAME_MODE_MP) {
        ktr_app_state_tick_outro_mp(dt);
        if (g_screen != KTR_SCREEN_OUTRO) return;
        // Escape leaves a screen that still waits for the server's answer.
        if (ktr_ui_survived_is_waiting() && ktr_input_menu_key_consume(ALLEGRO_KEY_ESCAPE)) {
            ktr_app_state_mp_leave();
            go_to_title();
            return;
        }
    }
    ktr_ui_survived_tick(dt);
    const int action = ktr_ui_survived_poll_action();
    // Leaving the results ends the multiplayer session.
    if (action != KTR_SURVIVED_NONE && g_net_client) ktr_app_state_mp_leave();
    switch (action) {
        case KTR_SURVIVED_PLAY_AGAIN:
            if (g_game_mode == KTR_GAME_MODE_MP)
                go_to_title();
            else
                start_run_in_game();
            break;
        case KTR_SURVIVED_EXIT: go_to_title(); break;
        case KTR_SURVIVED_GALLERY:
            ktr_ui_gallery_open(&g_survivors);
            g_screen = KTR_SCREEN_GALLERY;
            break;
        default: break;
    }
}

void tick_gallery() {
    if (ktr_ui_gallery_tick()) go_to_title();
}

// Joins the pending server as the active profile: the lobby, or false with
// the screen unchanged.
bool join_pending() {
    if (ktr_app_state_mp_join_internal(g_join_host_pending, g_join_port_pending) == 0) return true;
    std::fprintf(stderr, "[app_state] cannot start joining %s:%u\n", g_join_host_pending,
                 static_cast<unsigned>(g_join_port_pending));
    return false;
}

void drop_active_profile() {
    ktr_client_identity_free(&g_client_identity);
    g_active_profile_valid = 0;
}

// A profile is chosen (or was just created) with its identity loaded: the
// command line's server is joined at once; from the title the address step
// comes first, filled in with the server of the last join.
void profile_ready() {
    if (s_join_server_given) {
        if (join_pending()) return;
        drop_active_profile();
        g_game_mode = KTR_GAME_MODE_SOLO;
        go_to_title();
        ktr_ui_menu_title_set_notice("Cannot reach that server");
        return;
    }
    char address[KTR_JOIN_HOST_MAX + 8];
    std::snprintf(address, sizeof address, "%.*s:%u", KTR_JOIN_HOST_MAX - 8, g_join_host_pending,
                  static_cast<unsigned>(g_join_port_pending == 0 ? KTR_DEFAULT_PORT : g_join_port_pending));
    ktr_ui_menu_join_enter(g_active_profile.display_name, address);
    s_join_address_step = true;
    s_drop_typed = true;
    g_screen = KTR_SCREEN_PROFILE_SELECT;
}

// The server joined from the address step is the one offered next time.
void remember_server(const char* host, uint16_t port) {
    ktr_ui_menu_title_set_join_target(host, port);
    char server[sizeof g_app_settings.last_server];
    std::snprintf(server, sizeof server, "%s:%u", host, static_cast<unsigned>(port));
    if (std::strcmp(server, g_app_settings.last_server) == 0) return;
    std::snprintf(g_app_settings.last_server, sizeof g_app_settings.last_server, "%s", server);
    save_settings();
}

void tick_join_address() {
    char host[KTR_JOIN_ADDRESS_HOST_MAX + 1];
    uint16_t port = 0;
    if (ktr_ui_menu_join_cancelled()) {
        drop_active_profile();
        enter_profile_select();
        return;
    }
    if (!ktr_ui_menu_join_confirmed(host, sizeof host, &port)) return;
    copy_host(g_join_host_pending, host);
    g_join_port_pending = port;
    if (join_pending()) {
        s_join_address_step = false;
        remember_server(host, port);
        return;
    }
    ktr_ui_menu_join_set_error("Cannot reach that server.");
}

void tick_profile_select() {
    if (s_join_address_step) {
        tick_join_address();
        return;
    }
    if (ktr_ui_menu_profile_tick()) return;
    ktr_profile_t chosen{};
    if (ktr_ui_menu_profile_chose_existing(&chosen)) {
        drop_active_profile();
        g_active_profile = chosen;
        if (ktr_profile_load_identity(&g_active_profile, &g_client_identity) != 0) {
            std::fprintf(stderr, "[app_state] ktr_profile_load_identity failed\n");
            drop_active_profile();
            go_to_title();
            char notice[64];
            std::snprintf(notice, sizeof notice, "The key of %s cannot be used", chosen.display_name);
            ktr_ui_menu_title_set_notice(notice);
            return;
        }
        g_active_profile_valid = 1;
        profile_ready();
    } else if (ktr_ui_menu_profile_chose_new()) {
        ktr_ui_menu_profile_create_enter();
        g_screen = KTR_SCREEN_PROFILE_CREATE;
    } else if (ktr_ui_menu_profile_cancelled()) {
        go_to_title();
    }
}

void tick_profile_create() {
    if (ktr_ui_menu_profile_create_chose(&g_active_profile, &g_client_identity)) {
        g_active_profile_valid = 1;
        std::fprintf(stderr, "[app_state] new player profile \"%s\"\n", g_active_profile.display_name);
        profile_ready();
    } else if (ktr_ui_menu_profile_create_cancelled()) {
        enter_profile_select();
    }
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

// What the tutorial's hints judge: the player's actions in this step.
ktr_tutorial_actions_t tutorial_actions() {
    ktr_tutorial_actions_t a{};
    a.move_held = ktr_input_action_held(KTR_ACTION_MOVE_UP) || ktr_input_action_held(KTR_ACTION_MOVE_DOWN) ||
                  ktr_input_action_held(KTR_ACTION_MOVE_LEFT) || ktr_input_action_held(KTR_ACTION_MOVE_RIGHT);
    // The mouse back in display pixels: its place in the picture, scaled up.
    const ktr_vec2_t m = ktr_input_mouse_internal_pos(g_display_w, g_display_h);
    a.mouse_x = static_cast<int>(m.x * static_cast<float>(g_display_w) / KTR_INTERNAL_W);
    a.mouse_y = static_cast<int>(m.y * static_cast<float>(g_display_h) / KTR_INTERNAL_H);
    a.interact_pressed =
        ktr_input_action_pressed_edge(KTR_ACTION_INTERACT) || ktr_input_key_pressed_edge(ALLEGRO_KEY_E);
    a.inventory_pressed = ktr_input_action_pressed_edge(KTR_ACTION_INVENTORY);
    a.attack_held = ktr_input_action_held(KTR_ACTION_ATTACK) || ktr_input_key_pressed_edge(ALLEGRO_KEY_SPACE);
    a.skip_pressed = ktr_input_key_pressed_edge(ALLEGRO_KEY_ENTER) || ktr_input_key_pressed_edge(ALLEGRO_KEY_PAD_ENTER);
    return a;
}

// The tutorial runs while the player plays with nothing open over the game;
// the first time it ends the settings remember it.
void tick_tutorial(float dt) {
    const ktr_world_player_t* p = ktr_app_state_solo_player();
    if (ktr_tutorial_is_complete() || ktr_app_state_watching() || g_screen != KTR_SCREEN_IN_GAME ||
        ktr_app_state_panel_open() || !p || p->ended != KTR_PLAYER_PLAYING)
        return;
    const ktr_tutorial_actions_t actions = tutorial_actions();
    ktr_tutorial_tick(&actions, dt);
    if (ktr_tutorial_is_complete() && !g_app_settings.tutorial_complete) {
        g_app_settings.tutorial_complete = true;
        save_settings();
    }
}

void tick_in_game(float dt) {
    if (g_game_mode == KTR_GAME_MODE_MP) {
        if (g_world.zone == KTR_ZONE_OPEN_WATER)
            ktr_app_state_tick_open_water_mp(dt);
        else
            ktr_app_state_tick_in_game_mp(dt);
        return;
    }
    ktr_ui_chat_tick(&g_chat, dt);
    // The statistics and players overlays hold the game while they show; when
    // both show, they close together.
    if (info_overlay_open()) {
        const bool both = ktr_ui_stats_overlay_is_open() && ktr_ui_players_overlay_is_open();
        ktr_ui_hud_tick_toast(dt);
        ktr_ui_stats_overlay_tick(dt);
        ktr_ui_players_overlay_tick();
        if (both && ktr_ui_stats_overlay_is_open() != ktr_ui_players_overlay_is_open()) {
            ktr_ui_stats_overlay_handle_input();
            ktr_ui_players_overlay_handle_input();
        }
        return;
    }
    const bool typing = ktr_ui_chat_input_active(&g_chat);
    const bool watching = ktr_app_state_watching();
    for (int i = 0; i < ktr_app_state_watch_speed() && g_screen == KTR_SCREEN_IN_GAME; ++i)
        ktr_app_state_tick_in_game(dt, typing);
    if (watching && g_screen == KTR_SCREEN_IN_GAME && !ktr_app_state_watching()) {
        // The recording ended without a rescue: the watcher goes back to the title.
        go_to_title();
        return;
    }
    tick_tutorial(dt);
}

// ---------------------------------------------------------------------------
// The chat box in play: T (or the chat binding) opens it, F10 opens it as
// the console; Enter commits the line, Escape closes it.
// ---------------------------------------------------------------------------

// The solo player's own name, for lines typed in solo.
const char* own_name() {
    const ktr_world_player_t* p = ktr_app_state_solo_player();
    return p && p->body.name[0] ? p->body.name.data() : "solo";
}

void show_solo_statistics() {
    const ktr_world_player_t* p = ktr_app_state_solo_player();
    const ktr_run_stats_t stats = p ? p->stats : ktr_run_stats_t{};
    ktr_ui_stats_overlay_show(&stats, ktr_run_stats_score(&stats));
}

void show_solo_players() {
    const ktr_world_player_t* p = ktr_app_state_solo_player();
    ktr_ui_players_overlay_open_loading();
    ktr_player_row_t me{};
    ktr_player_row_set(&me, own_name(), true, p ? p->stats.total_play_time_sec : 0);
    ktr_ui_players_overlay_set_data(&me, 1);
}

void commit_chat_line() {
    const bool console = g_chat.console != 0;
    uint8_t kind = KTR_CHAT_NORMAL;
    const char* line = ktr_ui_chat_commit_input(&g_chat, &kind);
    s_drop_typed = true;
    if (!line) return;
    const bool mp = g_game_mode == KTR_GAME_MODE_MP && g_net_client;
    if (mp && (ktr_slash_match_ci(line, "/stats") || ktr_slash_match_ci(line, "/players"))) {
        // The server answers both; the players panel waits for its list.
        (void)ktr_app_state_mp_send(KTR_MSG_STATS_REQUEST, {});
        (void)ktr_app_state_mp_send(KTR_MSG_PLAYERS_REQUEST, {});
        ktr_ui_players_overlay_open_loading();
    } else if (ktr_slash_match_ci(line, "/stats")) {
        if (g_game_mode == KTR_GAME_MODE_SOLO) show_solo_statistics();
    } else if (ktr_slash_match_ci(line, "/players")) {
        if (g_game_mode == KTR_GAME_MODE_SOLO) show_solo_players();
    } else if (ktr_slash_match_ci(line, "/knock twice") && !console) {
        ktr_ui_chat_push_system(&g_chat, "[system] Use F10 to open the console for that command.");
    } else if (mp) {
        (void)ktr_app_state_mp_send_chat(kind, line);
    } else if (g_game_mode == KTR_GAME_MODE_SOLO) {
        // Nobody else hears it in solo; the history keeps it.
        ktr_ui_chat_on_recv(&g_chat, kind, own_name(), line);
    }
}

// A key that opens the chat box: the chat binding, or T while no other
// action claims it.
bool opens_chat(int keycode) {
    const int bound = ktr_input_action_get_binding(KTR_ACTION_CHAT);
    if (bound != KTR_BINDING_UNBOUND) return keycode == bound;
    if (keycode != ALLEGRO_KEY_T) return false;
    for (int slot = 0; slot < KTR_ACTION_COUNT; ++slot)
        if (ktr_input_action_get_binding(slot) == ALLEGRO_KEY_T) return false;
    return true;
}

void chat_handle_event(const ALLEGRO_EVENT* event) {
    if (ktr_ui_chat_input_active(&g_chat)) {
        if (event->type != ALLEGRO_EVENT_KEY_CHAR) return;
        const int key = event->keyboard.keycode;
        // The character of the key that opened the box is not part of the line.
        if (g_chat.swallow_enter) {
            g_chat.swallow_enter = 0;
            if (key == s_chat_open_key && !event->keyboard.repeat) return;
        }
        if (key == ALLEGRO_KEY_ESCAPE) {
            ktr_ui_chat_cancel_input(&g_chat);
            s_drop_typed = true;
        } else if (key == ALLEGRO_KEY_BACKSPACE) {
            ktr_ui_chat_input_backspace(&g_chat);
        } else if (key == ALLEGRO_KEY_ENTER || key == ALLEGRO_KEY_PAD_ENTER) {
            commit_chat_line();
        } else if (event->keyboard.unichar >= 32 && event->keyboard.unichar <= 126) {
            ktr_ui_chat_input_char(&g_chat, event->keyboard.unichar);
        }
        return;
    }
    const bool mp = g_game_mode == KTR_GAME_MODE_MP && g_net_client && g_world.zone != KTR_ZONE_OPEN_WATER;
    if (event->type != ALLEGRO_EVENT_KEY_DOWN || (g_game_mode != KTR_GAME_MODE_SOLO && !mp) ||
        ktr_app_state_panel_open() || ktr_app_state_watching())
        return;
    const ktr_world_player_t* p = ktr_app_state_solo_player();
    if (!p || p->ended != KTR_PLAYER_PLAYING) return;
    const int key = event->keyboard.keycode;
    if (key == ALLEGRO_KEY_F10 || opens_chat(key)) {
        ktr_ui_chat_open_input(&g_chat, key == ALLEGRO_KEY_F10);
        s_chat_open_key = key;
        s_drop_typed = true;
    }
}

// The front door: widgets, the title menu and the settings screens.
void init_menus() {
    ktr_ui_panel_init(ktr_asset_path("ui/panel_9slice.png"));
    ktr_ui_mouse_cursor_init();
    ktr_ui_transition_start(KTR_TRANSITION_NONE, 0.0f);
    ktr_ui_menu_title_init();
    ktr_ui_menu_profile_init();
    ktr_ui_menu_settings_init();
    // Join offers the last server joined (the command line may name another).
    char host[KTR_JOIN_ADDRESS_HOST_MAX + 1];
    uint16_t port = 0;
    if (ktr_ui_menu_join_parse_address(g_app_settings.last_server, host, sizeof host, &port) == 0)
        ktr_ui_menu_title_set_join_target(host, port);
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
    ktr_ui_menu_profile_create_shutdown();
    ktr_ui_menu_profile_shutdown();
    ktr_ui_menu_title_shutdown();
    ktr_ui_panel_shutdown();
}

// Over the game: the chat box, the tutorial's hint while nothing else is
// open, and the statistics and players overlays with their one hint.
void render_game_panels() {
    // The hints teach solo play; multiplayer never ticks them.
    if (!ktr_app_state_panel_open() && !ktr_app_state_watching() && g_game_mode == KTR_GAME_MODE_SOLO)
        ktr_tutorial_render();
    ktr_ui_chat_render(&g_chat);
    ktr_ui_stats_overlay_render();
    ktr_ui_players_overlay_render();
    if (info_overlay_open()) {
        constexpr char kHint[] = "[Enter] Continue";
        const int w = 8 * static_cast<int>(sizeof kHint - 1);
        ktr_ui_text_shadowed((KTR_INTERNAL_W - w) / 2, 268 - 2 * 8, kHint, 228, 0);
    }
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

bool ktr_app_state_panel_open() {
    return ktr_ui_inventory_is_open() || ktr_ui_dialogue_is_open() || ktr_ui_trade_overlay_is_open() ||
           ktr_ui_trade_is_open() || ktr_ui_chat_input_active(&g_chat) || info_overlay_open();
}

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
    // Without a sound device these run silent; none stops the game.
    ktr_audio_init();
    (void)ktr_audio_voice_io_init(KTR_VOICE_RATE, KTR_VOICE_FRAME_SAMPLES);
    ktr_strings_init(ktr_asset_path("strings/en.json"));
    ktr_music_init();
    // The leaderboard: opened once; without it runs are shown but not kept.
    ktr_solo_stats_init();
    ktr_ui_font_init(ktr_asset_path("ui/font_8x8.png"));
    ktr_ui_font_init_heading(ktr_asset_path("ui/font_16x16.png"));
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
    init_menus();
    ktr_tutorial_init(g_app_settings.tutorial_complete);
    ktr_ui_intro_reset();
    ktr_ui_survived_reset();
    ktr_survivors_init(&g_survivors);
    ktr_app_state_mp_reset_tables();
    s_intro_shown = false;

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
    if (g_net_client) ktr_app_state_mp_leave();
    g_game_mode = KTR_GAME_MODE_SOLO;
    ktr_app_state_watch_stop();
    ktr_voice_session_stop(nullptr);
    ktr_music_shutdown();
    ktr_solo_stats_shutdown();
    ktr_audio_voice_io_shutdown();
    ktr_audio_shutdown();
    shutdown_menus();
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
    s_settings_loaded = false;
    g_inited = 0;
}

void ktr_app_state_tick(float dt) {
    if (!g_inited) return;
    // Keys read with a panel that has since opened or closed go with it.
    if (s_drop_typed) {
        ktr_input_discard_typed();
        s_drop_typed = false;
    }
    if (g_screen != s_last_screen) {
        ktr_input_menu_key_flush();
        s_last_screen = g_screen;
    }
    ktr_ui_transition_tick(dt);
    const int screen = g_screen;
    const bool panel_before = screen == KTR_SCREEN_IN_GAME && ktr_app_state_panel_open();
    // Escape in play leaves the run for the title, unless a panel is open:
    // then the panel takes it and closes, and the run goes on.
    if (screen == KTR_SCREEN_IN_GAME && !panel_before && ktr_input_menu_key_consume(ALLEGRO_KEY_ESCAPE)) {
        if (g_net_client) ktr_app_state_mp_leave();  // BYE, then nothing of the session is left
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
        case KTR_SCREEN_OUTRO: tick_outro(dt); break;
        case KTR_SCREEN_SETTINGS: tick_settings(); break;
        case KTR_SCREEN_GALLERY: tick_gallery(); break;
        case KTR_SCREEN_LOBBY: ktr_app_state_tick_lobby(dt); break;
        case KTR_SCREEN_PROFILE_SELECT: tick_profile_select(); break;
        case KTR_SCREEN_PROFILE_CREATE: tick_profile_create(); break;
        default: break;
    }
    ktr_music_tick(dt);
    // A watched run ends where the watcher leaves its play.
    if (g_screen != KTR_SCREEN_IN_GAME) ktr_app_state_watch_stop();
    // No key typed for one screen or panel reaches the next one. Keys typed
    // in play with no panel open are not menu keys at all.
    if (g_screen != screen) {
        ktr_input_discard_typed();
        s_last_screen = g_screen;
    } else if (g_screen == KTR_SCREEN_IN_GAME) {
        if (ktr_app_state_panel_open() != panel_before)
            ktr_input_discard_typed();
        else if (!panel_before)
            ktr_input_menu_key_flush();
    }
}

int ktr_app_state_handle_event(const ALLEGRO_EVENT* event) {
    if (!event) return 0;
    // The key-binding picker takes the next key press before anything else.
    if (g_screen == KTR_SCREEN_SETTINGS && ktr_keybind_picker_is_active()) {
        ktr_keybind_picker_handle_event(event);
        return 0;
    }
    if (g_inited && g_screen == KTR_SCREEN_PROFILE_CREATE) return ktr_ui_menu_profile_create_handle_event(event);
    if (g_inited && g_screen == KTR_SCREEN_PROFILE_SELECT && s_join_address_step) {
        ktr_ui_menu_join_handle_event(event);
        return 0;
    }
    if (!g_inited || g_screen != KTR_SCREEN_IN_GAME || info_overlay_open()) return 0;
    chat_handle_event(event);
    return 0;
}

bool ktr_app_state_quit_requested() { return g_quit != 0; }

void ktr_app_state_go_to_title() { go_to_title(); }

void ktr_app_state_signal_victory() {
    if (g_screen != KTR_SCREEN_IN_GAME) return;
    const ktr_world_player_t* p = ktr_app_state_solo_player();
    const ktr_run_stats_t stats = p ? p->stats : ktr_run_stats_t{};
    ktr_survivors_retire(&g_survivors, own_name(), g_world.zone, static_cast<int32_t>(stats.total_play_time_sec));
    ktr_ui_survived_reset();
    if (g_game_mode == KTR_GAME_MODE_MP) {
        ktr_ui_survived_set_waiting();
        ktr_app_state_mp_report_rescue();
    } else {
        // Stored once, here; the screen shows the run whatever the database did.
        ktr_run_result_t result{};
        ktr_solo_stats_store_run(own_name(), &stats, &result);
        ktr_ui_survived_set_data(&result);
    }
    ktr_ui_chat_cancel_input(&g_chat);
    // The survival screen in the game's own colours, not the sea's tint.
    if (const ktr_palette_t* day = ktr_palette_day()) *ktr_palette_blended_buffer() = *day;
    g_last_blend = -1.0f;
    g_screen = KTR_SCREEN_OUTRO;
}

void ktr_app_state_connect_mp(const char* host, uint16_t port) {
    if (!g_inited) return;
    if (g_screen == KTR_SCREEN_LOBBY) return;
    if (g_screen == KTR_SCREEN_IN_GAME && g_game_mode == KTR_GAME_MODE_MP) return;
    copy_host(g_join_host_pending, host);
    g_join_port_pending = port;
    // A profile is chosen first; then the named server is joined.
    s_join_server_given = true;
    enter_profile_select();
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
            const bool mp = g_game_mode == KTR_GAME_MODE_MP;
            ktr_app_state_render_world();
            ktr_ui_hud_render(body, mp ? ktr_app_state_mp_npc_count() : ktr_app_state_npc_live_count(),
                              mp ? ktr_app_state_mp_item_count() : ktr_app_state_item_live_count(),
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
            if (mp && !at_sea) ktr_app_state_mp_render_trade();
            if (!at_sea) {
                ktr_scene_climb_draw(me);
                ktr_scene_burn_draw_caption(&g_world);
            }
            ktr_scene_escape_draw_overlay(me, g_tick_counter);
            render_game_panels();
            if (g_aim_mode_active) {
                const ktr_vec2_t m = ktr_input_mouse_internal_pos(g_display_w, g_display_h);
                ktr_ui_hud_render_reticle(static_cast<int>(m.x), static_cast<int>(m.y));
            }
            break;
        }
        case KTR_SCREEN_INTRO:
            ktr_render_clear(0);
            ktr_ui_intro_render();
            break;
        case KTR_SCREEN_OUTRO: ktr_ui_survived_render(); break;
        case KTR_SCREEN_GALLERY: ktr_ui_gallery_render(); break;
        case KTR_SCREEN_SETTINGS: ktr_ui_settings_screen_render(); break;
        case KTR_SCREEN_PROFILE_SELECT:
            if (s_join_address_step)
                ktr_ui_menu_join_render();
            else
                ktr_ui_menu_profile_render();
            break;
        case KTR_SCREEN_PROFILE_CREATE: ktr_ui_menu_profile_create_render(); break;
        case KTR_SCREEN_POST_GAME:
            ktr_app_state_render_world();
            if (g_post_game_cause == KTR_POST_GAME_DIED)
                ktr_ui_text_shadowed(156, 131, "YOU DIED - RESPAWNING", 14, 0);
            else if (g_post_game_cause == KTR_POST_GAME_KICKED)
                ktr_ui_text_shadowed(176, 131, "KICKED FROM SERVER", 14, 0);
            else
                ktr_ui_text_shadowed(144, 131, "DISCONNECTED FROM SERVER", 14, 0);
            break;
        case KTR_SCREEN_LOBBY: {
            ktr_render_clear(0);
            char line[160];
            std::snprintf(line, sizeof line, "Connecting to %s...", g_lobby_target);
            ktr_ui_text_shadowed(160, 131, line, 14, 0);
            ktr_ui_text_shadowed(192, 147, "[ESC] cancel", 2, 0);
            break;
        }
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
