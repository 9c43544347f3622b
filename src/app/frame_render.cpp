// One frame on screen: the palette of the frame, the menus' mouse pointer,
// the current screen drawn into the framebuffer, and the present.
#include <cstdio>
#include <string>

#include "app/app_state_internal.h"
#include "app/objective.h"
#include "app/replay_watch.h"
#include "app/scenes.h"
#include "app/solo_run.h"
#include "app/world_view.h"
#include "input/input.h"
#include "mp/mp_session.h"
#include "render/palette.h"
#include "render/palette_fx.h"
#include "render/render.h"
#include "sim/infection.h"
#include "sim/zones.h"
#include "ui/chat.h"
#include "ui/dialogue_overlay.h"
#include "ui/font.h"
#include "ui/gallery.h"
#include "ui/hud.h"
#include "ui/intro.h"
#include "ui/inventory_screen.h"
#include "ui/menu_join.h"
#include "ui/menu_profile.h"
#include "ui/menu_title.h"
#include "ui/note_overlay.h"
#include "ui/pause_menu.h"
#include "ui/players_overlay.h"
#include "ui/settings_screen.h"
#include "ui/stats_view.h"
#include "ui/survived.h"
#include "ui/tutorial.h"
#include "ui/widgets.h"
#include "ui/zone_map.h"

namespace {

// Mirrors the pointer state last applied, so show_cursor calls Allegro only when the wanted state
// changes.
bool s_cursor_shown = true;
// Time of the previous show_cursor call; negative until the first call, which then counts as a
// 0-second frame.
double s_last_render_time = -1.0;

// The objective under the clock, for a while after it changes (a new zone,
// a rope in the pack...); the zone map shows it all the time.
constexpr double kObjectiveShownS = 8.0;
std::string s_objective;
// Far in the past, so no objective counts as recently changed before one is first seen.
double s_objective_since = -1.0e9;

void render_objective(double now) {
    const char* objective = ktr_app_objective(&g_world, KTR_SOLO_SLOT);
    // Comparing text rather than pointers restarts the eight-second window only when the wording
    // changes.
    if (s_objective != objective) {
        s_objective = objective;
        s_objective_since = now;
    }
    // Hidden when empty, after kObjectiveShownS seconds or while a panel is open; changes are
    // still tracked meanwhile, so an objective that changed behind a panel may have run out its
    // time when the panel closes.
    if (s_objective.empty() || now - s_objective_since > kObjectiveShownS || ktr_app_state_panel_open()) return;
    ktr_ui_text_centred(15, s_objective.c_str(), 3, KTR_HUD_SHADOW);
}

// Over the game: the chat box, the tutorial's hint while nothing else is
// open, and the statistics and players overlays with their one hint.
void render_game_panels() {
    // The hints teach solo play; multiplayer never ticks them.
    if (!ktr_app_state_panel_open() && !ktr_app_state_watching() && g_game_mode == KTR_GAME_MODE_SOLO)
        ktr_tutorial_render();
    if (ktr_ui_zone_map_is_open()) {
        // The own player holds the same slot of the world in either mode.
        ktr_ui_zone_map_render(&g_world, KTR_SOLO_SLOT, ktr_app_objective(&g_world, KTR_SOLO_SLOT), al_get_time());
    }
    ktr_ui_note_render();
    ktr_ui_pause_render();
    ktr_ui_chat_render(&g_chat);
    ktr_ui_stats_overlay_render();
    ktr_ui_players_overlay_render();
    if (ktr_app_state_info_overlay_open()) {
        constexpr char kHint[] = "[Enter] Continue";
        // At 8 pixels per character the 16-character hint is 128 pixels wide, centred across
        // KTR_INTERNAL_W, two text rows above y 268.
        const int w = 8 * static_cast<int>(sizeof kHint - 1);
        ktr_ui_text_shadowed((KTR_INTERNAL_W - w) / 2, 268 - 2 * 8, kHint, 228, 0);
    }
}

}  // namespace

bool ktr_app_state_menu_cursor_screen(int screen) {
    // Each screen is one bit of KTR_MENU_CURSOR_SCREENS; the range check answers false for
    // negative or unknown screens and keeps them out of the shift.
    return screen >= 0 && screen < KTR_SCREEN_COUNT && ((KTR_MENU_CURSOR_SCREENS >> screen) & 1u) != 0;
}

namespace {

// The menus' mouse pointer hides after two seconds without motion; elsewhere
// the system pointer always shows.
void show_cursor(ALLEGRO_DISPLAY* display) {
    const double now = al_get_time();
    const float frame_dt = s_last_render_time < 0.0 ? 0.0f : static_cast<float>(now - s_last_render_time);
    s_last_render_time = now;
    // Outside the menu screens the pointer is always wanted; on them the widgets' idle timer
    // decides from the time since the last frame.
    const bool show = !ktr_app_state_menu_cursor_screen(g_screen) || ktr_ui_mouse_cursor_should_show(frame_dt);
    // With no display the timing still updates but the shown state does not, so a later call with
    // a display still applies the change.
    if (!display || show == s_cursor_shown) return;
    s_cursor_shown = show;
    if (show)
        al_show_mouse_cursor(display);
    else
        al_hide_mouse_cursor(display);
}

}  // namespace

void ktr_app_state_render(ALLEGRO_DISPLAY* display) {
    // Before initialisation nothing is drawn or presented.
    if (!g_inited) return;
    if (display) {
        // Refreshed every frame so the mouse mapping below uses the current window size after a
        // resize.
        g_display_w = al_get_display_width(display);
        g_display_h = al_get_display_height(display);
    }
    ktr_palette_t* blended = ktr_palette_blended_buffer();
    const ktr_world_player_t* me = ktr_app_state_solo_player();
    const bool at_sea = g_world.zone == KTR_ZONE_OPEN_WATER;
    // The fire ramp cycles while something burns: the bales, or the ship's side.
    const bool fire = g_world.burn.state == KTR_SEQUENCE_RUNNING ||
                      (me && (me->escape.state == KTR_ESCAPE_BOARDING || me->escape.state == KTR_ESCAPE_FLARE));
    // The palette is built in order (per-tick update, title glow on the title only, then the
    // screen transition over both) and only then handed to the renderer, so a fade dims whatever
    // the earlier steps produced.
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
            // In multiplayer the NPC and item counts come from the session, in solo from the local
            // world.
            ktr_ui_hud_render(body, mp ? ktr_app_state_mp_npc_count() : ktr_app_state_npc_live_count(),
                              mp ? ktr_app_state_mp_item_count() : ktr_app_state_item_live_count(),
                              {static_cast<int>(ktr_infection_state_get(body->infection.get())),
                               ktr_infection_seconds_remaining(body->infection.get())});
            ktr_ui_hud_render_clock(&g_world.clock);
            // A watched replay shows no objective line.
            if (!ktr_app_state_watching()) render_objective(al_get_time());
            // At sea the HUD overlay, dialogue, trade and the climb and burn scenes are left out;
            // the escape overlay below draws in both places.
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
            // Panels come after the HUD and scenes so they draw over them, and the reticle comes
            // last so it stays on top.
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
            // The join address step shares the profile-select screen and replaces the profile list
            // while it runs.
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
            // snprintf cuts a long target to fit the 160-byte line.
            std::snprintf(line, sizeof line, "Connecting to %s...", g_lobby_target);
            ktr_ui_text_shadowed(160, 131, line, 14, 0);
            ktr_ui_text_shadowed(192, 147, "[ESC] cancel", 2, 0);
            break;
        }
        // Unlisted screens get a cleared frame; every screen, these included, is presented below.
        default: ktr_render_clear(0); break;
    }
    ktr_render_present(display);
}
