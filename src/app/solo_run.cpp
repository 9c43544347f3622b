/*
 * Runs the single-player game on the client. It holds the world and the client state around it:
 * camera, shake, particles, palette cache and recorder. It starts runs from a seed and a clock.
 * Each frame it takes a command from an input source, or from the keys and panels, steps the
 * world, and plays out the world's events as sounds, toasts, overlays and screen changes. Steps
 * and operations both pass through one path that writes them to an open recording before applying
 * them, so the recording keeps their order. A zone change is found by comparing the zone across a
 * step, and it reloads the tiles and the camera.
 */
#include "app/solo_run.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>

#include "app/app_state.h"
#include "app/commands.h"
#include "app/frame_clock.h"
#include "app/scenes.h"
#include "app/sound_cues.h"
#include "base/asset_path.h"
#include "input/input.h"
#include "render/palette_fx.h"
#include "render/render.h"
#include "render/tile.h"
#include "sim/items.h"
#include "sim/rng.h"
#include "sim/zones.h"
#include "ui/chat.h"
#include "ui/dialogue_overlay.h"
#include "ui/hud.h"
#include "ui/inventory_screen.h"
#include "ui/note_overlay.h"
#include "ui/zone_map.h"

ktr_world_t g_world;
ktr_rng_t g_rng = {0, 1};
ktr_survivors_t g_survivors{};
uint32_t g_tick_counter = 0;
float g_play_time_seconds = 0.0f;
// The -1 values mean "not built yet", so the first palette update always rebuilds.
float g_last_blend = -1.0f;
float g_last_infection_t = -1.0f;
int g_last_palette_zone = -1;
ktr_camera_t g_camera;
ktr_camera_shake_t g_camera_shake;
ktr_particle_system_ptr g_particles;
int g_aim_mode_active = 0;

namespace {

// Seconds of rowing out with no ship known before the one warning.
constexpr float kShipMissingWarnS = 120.0f;

// Returned when there is no solo player, so callers of the local player always get an object.
ktr_player_t s_no_player;  // what the HUD shows between runs
// Set by ktr_app_state_record_next_run; used and cleared by the next run start.
std::string s_record_path;
ktr_replay_writer_t s_recorder;
// Time spent rowing out with no ship known. After the warning it is pushed far negative, so it
// cannot reach the limit again until something resets it.
float s_ship_missing_s = 0.0f;
ktr_solo_input_source_fn s_input_source = nullptr;

void mark_palette_stale() {
    g_last_blend = -1.0f;
    g_last_infection_t = -1.0f;
    g_last_palette_zone = -1;
}

}  // namespace

// The client's side of arriving in a zone: its tiles, the camera on the
// player, no traces of the zone left behind.
void ktr_app_state_arrive_in_zone() {
    // The tile sheet is loaded only for a valid zone; otherwise the current sheet stays.
    if (ktr_zone_is_valid(g_world.zone))
        ktr_render_tile_load_sheet(ktr_asset_path(ktr_zone_tilesheet_path(g_world.zone)));
    // Without a loaded map, the camera is bounded by 48 by 36 instead.
    ktr_camera_init(&g_camera, g_world.map_loaded ? g_world.map.width : 48, g_world.map_loaded ? g_world.map.height : 36);
    ktr_app_state_snap_camera();
    ktr_bullet_fx_clear();
    ktr_scene_burn_reset();
    ktr_sound_cues_zone_changed();
    s_ship_missing_s = 0.0f;
    // A new zone can change the palette, so the next update must rebuild it.
    mark_palette_stale();
}

namespace {

// Finishes any open recording and closes every panel. It runs at death, at rescue and before a new
// run starts.
void end_of_run() {
    ktr_app_state_finish_recording();
    ktr_ui_note_close();
    ktr_ui_dialogue_close();
    ktr_ui_trade_overlay_close();
    ktr_ui_inventory_close_now();
}

// What the client makes of what happened in the world.
void play_out(const ktr_world_event_t& e) {
    // Only events for the solo slot, or for every player (-1), reach this client.
    if (e.player != KTR_SOLO_SLOT && e.player != -1) return;
    ktr_sound_cue_event(&g_world, KTR_SOLO_SLOT, e);
    switch (e.kind) {
        case KTR_EV_TOAST: ktr_ui_hud_set_toast(e.text.data()); break;
        case KTR_EV_BITE:
            // The bite flashes for 4 frames; the palette update keeps the count across rebuilds.
            ktr_palette_blended_buffer()->hit_flash_frames = 4;
            ktr_camera_shake_add(&g_camera_shake, 0.3f);
            break;
        case KTR_EV_SHOT:
            ktr_bullet_fx_push_trace(e.pos, e.end);
            ktr_bullet_fx_push_impact(e.value > 0, e.end);
            ktr_camera_shake_add(&g_camera_shake, 0.15f);
            break;
        case KTR_EV_TALK: {
            const ktr_player_t* me = ktr_app_state_local_player();
            // If the dialogue cannot open, TALK_END goes out at once, so the NPC is not left held
            // in conversation.
            if (!ktr_ui_dialogue_open(e.def, &me->inventory)) {
                const ktr_world_op_t end{KTR_OP_TALK_END, 0, 0, 0, 0, 0};
                ktr_app_state_solo_op(end);
            }
            break;
        }
        case KTR_EV_READ: ktr_ui_note_open(e.def); break;
        case KTR_EV_TRADED: ktr_app_state_toast_trade(e.value, e.def); break;
        case KTR_EV_SHOVE_OFF:
        case KTR_EV_BOARDING_BEGIN:
        case KTR_EV_ESCAPE_MOMENT: ktr_scene_escape_event(e); break;
        case KTR_EV_PLAYER_DIED:
            // Death ends the run and shows the post-game screen on a 2-second timer.
            end_of_run();
            g_screen = KTR_SCREEN_POST_GAME;
            g_post_game_cause = KTR_POST_GAME_DIED;
            g_post_game_timer = 2.0f;
            break;
        case KTR_EV_RESCUED:
            end_of_run();
            ktr_app_state_signal_victory();
            break;
        default: break;
    }
}

void play_out_events() {
    for (int i = 0; i < g_world.event_count; ++i) play_out(g_world.events[static_cast<size_t>(i)]);
    // Clearing the events after playing them keeps any event from playing twice on the next step
    // or operation.
    ktr_world_clear_events(&g_world);
}

}  // namespace

// The palette's tick layer: rebuilt only when the light, the fever or the
// zone has moved visibly.
void ktr_app_state_update_palette() {
    const float blend = ktr_world_time_blend(&g_world.clock);
    const bool at_sea = g_world.zone == KTR_ZONE_OPEN_WATER;
    // At sea the infection tint is left out, so the open-water tint alone colours the screen.
    const float tint = at_sea ? 0.0f : ktr_world_infection_tint(ktr_app_state_local_player());
    // Returns early when the light, the tint and the zone match the last rebuild.
    if (!ktr_palette_inputs_changed(blend, g_last_blend, tint, g_last_infection_t, g_world.zone, g_last_palette_zone))
        return;
    ktr_palette_t* blended = ktr_palette_blended_buffer();
    // A hit flash in progress outlives the rebuild.
    const uint16_t flash = blended->hit_flash_frames;
    ktr_palette_lerp_day_night(ktr_palette_day(), ktr_palette_night(), blended, blend);
    // The sea tint and the infection tint are applied in place, on top of the day-night blend.
    if (at_sea) ktr_palette_lerp_open_water_tint(blended, blended, blend);
    if (tint > 0.0f) ktr_palette_lerp_infection_tint(blended, blended, tint);
    blended->hit_flash_frames = flash;
    ktr_render_set_palette(blended);
    ktr_palette_note_rebuild();
    // Stores the inputs of this rebuild for the next comparison.
    g_last_blend = blend;
    g_last_infection_t = tint;
    g_last_palette_zone = g_world.zone;
}

namespace {

// On open water without a ship nobody can be rescued: say so once.
void watch_for_missing_ship(const ktr_world_player_t* p, float dt) {
    // Any unmet condition resets the timer, so the warning needs 120 s of unbroken rowing with no
    // ship known.
    if (g_world.zone != KTR_ZONE_OPEN_WATER || g_world.ship_known || !p || p->escape.state != KTR_ESCAPE_ROW_OUT) {
        s_ship_missing_s = 0.0f;
        return;
    }
    s_ship_missing_s += dt;
    if (s_ship_missing_s >= kShipMissingWarnS) {
        s_ship_missing_s = -1.0e9f;  // once
        std::fputs("[app_state] warn: rescue ship not sighted after 120 s in ROW_OUT — server may not have spawned it\n",
                   stderr);
        ktr_ui_hud_set_toast("Rescue ship not sighted - check server logs");
    }
}

// The panels over the game read their own keys and take the whole step; the
// world waits. What they ask for comes back as world operations.
bool tick_panels(float dt) {
    ktr_player_t* me = ktr_app_state_local_player();
    // While the inventory is open it takes the step, and the world is not stepped.
    if (ktr_ui_inventory_is_open()) {
        const ktr_vec2_t m = ktr_input_mouse_internal_pos(g_display_w, g_display_h);
        ktr_world_op_t op{};
        ktr_ui_inventory_tick(me, static_cast<int>(m.x), static_cast<int>(m.y), dt, &op);
        if (op.kind != KTR_OP_NONE) ktr_app_state_solo_op(op);
        return true;
    }
    // Taken before the ticks, so a dialogue or trade that closes during this tick still counts as
    // taking the step.
    const bool talking = ktr_ui_dialogue_is_open() || ktr_ui_trade_overlay_is_open();
    if (ktr_ui_dialogue_is_open()) {
        uint32_t action = 0;
        ktr_ui_dialogue_tick(&me->inventory, &action);
    } else if (ktr_ui_trade_overlay_is_open()) {
        ktr_world_op_t op{};
        ktr_ui_trade_overlay_tick(&op);
        if (op.kind != KTR_OP_NONE) ktr_app_state_solo_op(op);
    }
    // Both closed: the NPC goes back to its business.
    const ktr_world_player_t* p = ktr_app_state_solo_player();
    // When the player is still marked as talking but both panels are closed, TALK_END releases the
    // NPC.
    if (p && p->talking_to != KTR_HANDLE_NONE && !ktr_ui_dialogue_is_open() && !ktr_ui_trade_overlay_is_open()) {
        const ktr_world_op_t end{KTR_OP_TALK_END, 0, 0, 0, 0, 0};
        ktr_app_state_solo_op(end);
    }
    return talking;
}

}  // namespace

ktr_world_player_t* ktr_app_state_solo_player() { return ktr_solo_player(&g_world); }

ktr_player_t* ktr_app_state_local_player() {
    ktr_world_player_t* p = ktr_app_state_solo_player();
    return p ? &p->body : &s_no_player;
}

void ktr_app_state_snap_camera() {
    // Puts the camera straight on its target, with no easing; used on arrival in a zone so the
    // view does not slide across the map.
    ktr_camera_set_target(&g_camera, ktr_app_state_local_player()->pos);
    g_camera.x = g_camera.target_x;
    g_camera.y = g_camera.target_y;
    ktr_camera_clamp_to_map(&g_camera);
}

int ktr_app_state_npc_live_count() { return g_world.npcs.live_count; }
int ktr_app_state_item_live_count() { return g_world.items.live_count; }

void ktr_app_state_start_new_run() {
    // The seed joins two 32-bit draws, the first as the high half.
    const uint64_t seed = (static_cast<uint64_t>(ktr_rng_next_u32(&g_rng)) << 32) | ktr_rng_next_u32(&g_rng);
    // The current clock is passed on, so the time of day carries into the new run.
    ktr_app_state_start_run_from(seed, g_world.clock, g_world.clock_accum);
}

void ktr_app_state_toast_trade(int given, int received) {
    const ktr_item_def_t* gave = ktr_item_lookup(static_cast<uint16_t>(given));
    const ktr_item_def_t* got = ktr_item_lookup(static_cast<uint16_t>(received));
    // snprintf cuts off a message longer than 95 characters.
    char text[96];
    std::snprintf(text, sizeof text, "Traded %s for %s", gave && gave->name ? gave->name : "an item",
                  got && got->name ? got->name : "an item");
    ktr_ui_hud_set_toast(text);
}

void ktr_app_state_begin_run_view() {
    ktr_ui_zone_map_reset();
    g_play_time_seconds = 0.0f;
    g_tick_counter = 0;
    if (g_particles) ktr_particle_clear(g_particles.get());
    ktr_scene_escape_reset();
    ktr_sound_cues_new_run();
    ktr_app_state_arrive_in_zone();
}

void ktr_app_state_start_run_from(uint64_t seed, const ktr_world_time_t& clock, float accum) {
    // Ends the previous run first, so its recording is finished with that world's checksum before
    // the new run replaces the world.
    end_of_run();
    // Nothing said on a server, nor in an earlier run, carries into this one.
    ktr_ui_chat_init(&g_chat);
    g_world.clock = clock;
    g_world.clock_accum = accum;
    ktr_solo_new_run(&g_world, seed);
    // Events raised while setting up the run are dropped, not played.
    ktr_world_clear_events(&g_world);
    ktr_app_state_begin_run_view();
    // The recording covers only the one run after ktr_app_state_record_next_run. The path is
    // cleared even when the writer fails to open.
    if (!s_record_path.empty()) {
        if (ktr_replay_writer_open(&s_recorder, s_record_path.c_str(), seed, KTR_STEP_DT, clock, accum) == 0)
            std::fprintf(stderr, "[app_state] recording this run to %s\n", s_record_path.c_str());
        s_record_path.clear();
    }
}

void ktr_app_state_change_zone(int id) {
    const int from = g_world.zone;
    if (ktr_world_load_zone(&g_world, id, from) == 0) ktr_app_state_arrive_in_zone();
}

int ktr_app_state_solo_op(const ktr_world_op_t& op) {
    // The operation is written before it is applied, so playback applies it at the same point
    // between steps.
    if (ktr_replay_writer_is_open(&s_recorder)) ktr_replay_write_op(&s_recorder, op);
    const int done = ktr_world_apply_op(&g_world, KTR_SOLO_SLOT, &op);
    if (done && op.kind == KTR_OP_INV_MOVE) ktr_sound_cue_item_placed();
    play_out_events();
    return done;
}

void ktr_app_state_solo_step(const ktr_player_command_t& command, float dt) {
    // The command is written before the step, matching the order of next_command in the replay
    // watcher.
    if (ktr_replay_writer_is_open(&s_recorder)) ktr_replay_write_step(&s_recorder, command);
    const int zone = g_world.zone;
    ktr_solo_step(&g_world, command, dt);
    // A zone change during the step triggers the client's arrival work.
    if (g_world.zone != zone) ktr_app_state_arrive_in_zone();
    play_out_events();
}

void ktr_app_state_set_input_source(ktr_solo_input_source_fn source) { s_input_source = source; }

void ktr_app_state_tick_in_game(float dt, bool hands_off) {
    g_play_time_seconds += dt;
    ktr_ui_hud_tick_toast(dt);
    ++g_tick_counter;

    ktr_world_player_t* p = ktr_app_state_solo_player();
    const bool playing = p && p->ended == KTR_PLAYER_PLAYING;
    // A recorded run closes the panels each tick. When the source has no more commands, no step is
    // taken.
    if (s_input_source) {
        // A recorded run: its own operations stand for the panels.
        ktr_ui_dialogue_close();
        ktr_ui_trade_overlay_close();
        ktr_ui_inventory_close_now();
        ktr_player_command_t command{};
        if (playing && s_input_source(&command)) ktr_app_state_solo_step(command, dt);
    } else {
        // The inventory key works only on its press edge and only when no dialogue or trade is
        // open.
        if (playing && !hands_off && ktr_input_action_pressed_edge(KTR_ACTION_INVENTORY) &&
            !ktr_ui_dialogue_is_open() && !ktr_ui_trade_overlay_is_open())
            ktr_ui_inventory_toggle();
        // An open panel returns early, so the scenes, particles, shake, palette and camera below
        // wait with the world.
        if (tick_panels(dt)) return;
        if (playing) {
            const ktr_player_command_t command =
                hands_off ? ktr_player_command_t{}
                          : ktr_app_state_build_command(&g_camera, p->body.pos, g_display_w, g_display_h);
            // Aim mode shows only when the aim button is held and the player is not on a boat.
            g_aim_mode_active = (command.buttons & KTR_CMD_AIM) && !p->body.on_boat ? 1 : 0;
            ktr_app_state_solo_step(command, dt);
        }
    }

    // The scenes, bullets, particles and the shake run on, whatever the world does.
    p = ktr_app_state_solo_player();
    ktr_scene_burn_tick(&g_world, dt);
    ktr_scene_escape_tick(p, dt);
    ktr_bullet_fx_tick(dt);
    ktr_particle_step(g_particles.get(), dt);
    ktr_camera_shake_step(&g_camera_shake, dt);
    ktr_app_state_update_palette();
    ktr_sound_cues_tick(&g_world, p, dt);
    watch_for_missing_ship(p, dt);

    // The camera follows.
    ktr_camera_set_target(&g_camera, ktr_app_state_local_player()->pos);
    ktr_camera_update(&g_camera, dt);
    ktr_camera_clamp_to_map(&g_camera);
}

int ktr_app_state_record_next_run(const char* path) {
    // A null or empty path is refused with -1, and no recording is set up.
    if (!path || !path[0]) return -1;
    s_record_path = path;
    return 0;
}

void ktr_app_state_finish_recording() {
    if (!ktr_replay_writer_is_open(&s_recorder)) return;
    const uint64_t sum = ktr_world_checksum(&g_world);
    // The step count is read before the writer is finished, for the report line.
    const uint64_t steps = s_recorder.steps;
    if (ktr_replay_writer_finish(&s_recorder, sum) == 0)
        std::fprintf(stderr, "[app_state] recorded %llu steps; the world ended on checksum %016llx\n",
                     static_cast<unsigned long long>(steps), static_cast<unsigned long long>(sum));
    else
        std::fprintf(stderr, "[app_state] the recording could not be written whole\n");
}
