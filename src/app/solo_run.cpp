#include "app/solo_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/app_state.h"
#include "base/asset_path.h"
#include "app/cinematics.h"
#include "input/input.h"
#include "render/palette_fx.h"
#include "render/render.h"
#include "render/tile.h"
#include "app/actions.h"
#include "sim/hunger.h"
#include "sim/infection.h"
#include "sim/map_spawn.h"
#include "sim/npc.h"
#include "ui/dialogue_overlay.h"
#include "ui/hud.h"
#include "ui/inventory_screen.h"
#include "sim/move.h"
#include "sim/rng.h"
#include "sim/zones.h"

ktr_player_t g_player;
int g_current_zone = 0;
uint32_t g_tick_counter = 0;
float g_play_time_seconds = 0.0f;
int g_was_sprinting = 0;
float g_last_blend = -1.0f;
float g_last_infection_t = -1.0f;
uint8_t g_palette_fire_active = 0;
int g_last_palette_zone = -1;
int g_zone_transition_known = 0;
ktr_vec2_t g_zone_transition_pos{};
int g_zone_transition_target = 0;
int g_climb_point_known = 0;
ktr_vec2_t g_climb_point_pos{};
int g_dinghy_count = 0;
std::array<ktr_dinghy_t, KTR_MAX_DINGHIES> g_dinghies{};
int g_rescue_ship_known = 0;
ktr_vec2_t g_rescue_ship_pos{};
uint64_t g_solo_open_doors_bits = 0;
uint8_t g_zone4_bales_burned = 0;

ktr_npc_arena_t g_npcs;
ktr_zombie_arena_t g_zombies;
ktr_item_entity_arena_t g_items;
ktr_sound_event_ring_t g_sound_ring;
ktr_world_time_t g_world_time;
float g_world_time_accum = 0.0f;
ktr_camera_t g_camera;
ktr_camera_shake_t g_camera_shake;
ktr_particle_system_ptr g_particles;

namespace {

constexpr int kTile = 16;
constexpr int kBodyBox = 10;
constexpr ktr_vec2_t kFallbackSpawn{40.0f, 104.0f};
constexpr uint16_t kBaleTile = 19;

void empty_pools() {
    ktr_npc_arena_init(&g_npcs);
    ktr_zombie_arena_init(&g_zombies);
    ktr_item_entity_arena_init(&g_items);
}

void forget_zone_points() {
    g_climb_point_known = 0;
    g_zone_transition_known = 0;
    g_dinghy_count = 0;
    g_rescue_ship_known = 0;
}

void locate_exit(const ktr_kmap_t* map) {
    int32_t target = 0;
    g_zone_transition_known = ktr_zone_transition_locate(map, &g_zone_transition_pos, &target);
    g_zone_transition_target = target;
    if (g_zone_transition_known && !ktr_zone_is_valid(target)) g_zone_transition_known = 0;
}

// The map's NPCs belong to the zone they stand in: behaviour and panic only
// run for the current zone's NPCs, so leaving them at zone 0 would freeze
// every NPC outside the prison.
void spawn_npcs(const ktr_kmap_t* map, int zone) {
    ktr_npc_spawn_from_map(&g_npcs, map);
    ktr_npc_iter_t it;
    ktr_npc_iter_init(&it, &g_npcs);
    while (ktr_npc_t* n = ktr_npc_iter_next(&it)) n->zone = static_cast<uint8_t>(zone);
}

void init_camera_on_map(const ktr_kmap_t* map) {
    ktr_camera_init(&g_camera, map ? map->width : 48, map ? map->height : 36);
    ktr_app_state_snap_camera();
}

}  // namespace

void ktr_app_state_clear_burned_bales() {
    ktr_kmap_t* map = ktr_render_tile_current_map();
    if (!map || !map->tiles) return;
    // Burned bales stop blocking, and the ground they stood on shows again:
    // each takes the nearest other tile of its row (left first, then right).
    for (int y = 0; y < map->height; ++y) {
        for (int x = 0; x < map->width; ++x) {
            if (ktr_kmap_tile_at(map, x, y) != kBaleTile) continue;
            uint16_t ground = 0;
            for (int dx = 1; dx < map->width && ground == 0; ++dx) {
                const uint16_t left = ktr_kmap_tile_at(map, x - dx, y), right = ktr_kmap_tile_at(map, x + dx, y);
                if (left != 0 && left != kBaleTile)
                    ground = left;
                else if (right != 0 && right != kBaleTile)
                    ground = right;
            }
            ktr_render_tile_set_solid(x, y, 0);
            if (ground != 0) ktr_render_tile_set_gid(x, y, ground);
        }
    }
}

void ktr_app_state_snap_camera() {
    ktr_camera_set_target(&g_camera, g_player.pos);
    g_camera.x = g_camera.target_x;
    g_camera.y = g_camera.target_y;
    ktr_camera_clamp_to_map(&g_camera);
}

int ktr_app_state_kmap_is_solid_adapter(const void* map, int tx, int ty) {
    return ktr_kmap_is_solid(static_cast<const ktr_kmap_t*>(map), tx, ty);
}

void ktr_app_state_solo_reset_open_doors() { g_solo_open_doors_bits = 0; }

void solo_door_set_tile(void* context, int tx, int ty, uint16_t gid, int solid) {
    ktr_render_tile_set_cb(context, tx, ty, gid, solid);
}

int ktr_app_state_npc_live_count() { return g_npcs.live_count; }
int ktr_app_state_item_live_count() { return g_items.live_count; }

void ktr_app_state_start_new_run() {
    if (g_current_zone != 0) {
        ktr_app_state_change_zone(0);
    } else if (ktr_render_tile_current_map()) {
        // Still in the prison: load its map afresh, or the doors the last run
        // opened would stand open in this one.
        char map_path[KTR_ASSET_PATH_MAX];
        std::snprintf(map_path, sizeof map_path, "%s", ktr_asset_path(ktr_zone_map_path(0)));
        if (ktr_render_tile_load(map_path, ktr_asset_path(ktr_zone_tilesheet_path(0))) != 0)
            std::fprintf(stderr, "[app_state] failed to load zone %d (%s)\n", 0, map_path);
    }
    ktr_inv_init(&g_player.inventory);
    g_player.equipped = 0;
    // The bales stand again in a new run.
    g_zone4_bales_burned = 0;
    ktr_render_tile_set_hidden(kBaleTile, 0);

    empty_pools();
    ktr_sound_event_ring_init(&g_sound_ring);
    g_tick_counter = 0;
    g_was_sprinting = 0;
    ktr_app_state_reset_sequences();
    g_solo_open_doors_bits = 0;

    const ktr_kmap_t* map = ktr_render_tile_current_map();
    if (map) {
        spawn_npcs(map, g_current_zone);
        ktr_item_entity_spawn_from_map(&g_items, map);
        ktr_zombie_spawn_from_map(&g_zombies, map, g_current_zone, &g_rng);
        g_climb_point_known = ktr_climb_point_locate(map, &g_climb_point_pos);
        locate_exit(map);
    } else {
        forget_zone_points();
    }

    ktr_vec2_t pos = kFallbackSpawn;
    if (!map || !ktr_player_spawn_pick(map, &g_rng, &pos)) pos = kFallbackSpawn;
    ktr_player_init(&g_player, pos);
    g_player.infection = ktr_infection_tracker_create();
    ktr_firearm_init_from_def(&g_firearm, nullptr);
    g_play_time_seconds = 0.0f;
    g_last_blend = -1.0f;
    g_last_infection_t = -1.0f;
    g_last_palette_zone = -1;
    init_camera_on_map(map);
}

void ktr_app_state_change_zone(int id) {
    ktr_render_tile_unload();
    empty_pools();
    forget_zone_points();
    g_solo_open_doors_bits = 0;
    ktr_bullet_fx_clear();
    if (g_current_zone == KTR_ZONE_OPEN_WATER && id != KTR_ZONE_OPEN_WATER) {
        g_player.on_boat = 0;
        ktr_escape_cinematic_reset();
    }

    if (!ktr_zone_is_valid(id)) {
        std::fprintf(stderr, "[app_state] invalid zone id %d\n", id);
        return;
    }
    // The asset resolver hands back a static buffer: copy the first path.
    char map_path[KTR_ASSET_PATH_MAX];
    std::snprintf(map_path, sizeof map_path, "%s", ktr_asset_path(ktr_zone_map_path(id)));
    const char* sheet_path = ktr_asset_path(ktr_zone_tilesheet_path(id));
    if (ktr_render_tile_load(map_path, sheet_path) != 0) {
        std::fprintf(stderr, "[app_state] failed to load zone %d (%s)\n", id, map_path);
        return;
    }
    if (g_zone4_bales_burned) {
        ktr_render_tile_set_hidden(kBaleTile, 1);
        ktr_app_state_clear_burned_bales();
    }

    ktr_kmap_t* map = ktr_render_tile_current_map();
    spawn_npcs(map, id);
    ktr_item_entity_spawn_from_map(&g_items, map);
    ktr_zombie_spawn_from_map(&g_zombies, map, id, &g_rng);
    g_climb_point_known = ktr_climb_point_locate(map, &g_climb_point_pos);
    locate_exit(map);
    std::array<ktr_vec2_t, KTR_MAX_DINGHIES> pos{};
    std::array<uint16_t, KTR_MAX_DINGHIES> param{};
    g_dinghy_count = ktr_dinghy_locate_all(map, pos.data(), param.data(), KTR_MAX_DINGHIES);
    for (int i = 0; i < g_dinghy_count; ++i)
        g_dinghies[static_cast<size_t>(i)] = {pos[static_cast<size_t>(i)], param[static_cast<size_t>(i)]};
    g_rescue_ship_known = ktr_rescue_ship_locate(map, &g_rescue_ship_pos);
    // Arrive where the way from the zone just left comes in (out of the
    // watchtower door, not back in a cell); a random spawn otherwise.
    ktr_vec2_t spawn{};
    const int from_zone = g_current_zone;
    if (ktr_player_spawn_pick_from(map, &g_rng, static_cast<uint8_t>(from_zone >= 0 && from_zone <= 9 ? from_zone : 0),
                                   &spawn))
        g_player.pos = spawn;
    if (id == KTR_ZONE_OPEN_WATER) ktr_open_water_enter();
    init_camera_on_map(map);

    g_current_zone = id;
    g_last_blend = -1.0f;
    g_last_infection_t = -1.0f;
    g_last_palette_zone = -1;
}

float ktr_app_state_apply_infection_tint(const ktr_infection_tracker_t* tracker) {
    if (!tracker) return 0.0f;
    const uint32_t state = ktr_infection_state_get(tracker);
    if (state != KTR_INFECTION_EXPOSED && state != KTR_INFECTION_INCUBATING) return 0.0f;
    const float t = (120.0f - ktr_infection_seconds_remaining(tracker)) / 120.0f;
    return std::clamp(t, 0.0f, 1.0f);
}

void ktr_app_state_tick_in_game(float dt) {
    // 1. Play time and the toast.
    g_play_time_seconds += dt;
    ktr_ui_hud_tick_toast(dt);

    ktr_kmap_t* map = ktr_render_tile_current_map();

    // 2. What the player does.
    ktr_app_state_handle_gameplay_input(ktr_app_state_kmap_is_solid_adapter, map, dt);

    // 3. Modal overlays take the whole step.
    if (ktr_ui_inventory_is_open()) {
        const ktr_vec2_t m = ktr_input_mouse_internal_pos(g_display_w, g_display_h);
        int action = 0, column = 0, row = 0;
        uint16_t def = 0;
        ktr_ui_inventory_tick(&g_player, static_cast<int>(m.x), static_cast<int>(m.y), &action, &def, &column, &row,
                              dt);
        if (action == KTR_INVENTORY_USE) ktr_app_state_use_inventory_cell(column, row);
        if (action == KTR_INVENTORY_DROP) ktr_app_state_drop_inventory_cell(column, row);
        return;
    }
    if (ktr_ui_dialogue_is_open()) {
        uint32_t action = 0;
        int32_t token = 0;
        ktr_ui_dialogue_tick(&g_player.inventory, &action, &token);
        return;
    }
    if (ktr_ui_trade_overlay_is_open()) {
        int32_t token = 0;
        int offer = -1;
        ktr_ui_trade_overlay_tick(&token, &offer);
        return;
    }

    // 4. Climbing over the wall.
    if (g_climb.state == KTR_SEQUENCE_RUNNING) {
        ktr_climb_tick(&g_climb, dt);
        return;
    }
    if (g_climb.state == KTR_SEQUENCE_FINISHED) {
        ktr_climb_reset(&g_climb);
        ktr_app_state_change_zone(1);
        return;
    }

    // 5. The burn and the escape play their scenes; shots fade.
    ktr_burn_cinematic_tick(dt);
    ktr_escape_cinematic_tick(dt);
    ktr_bullet_fx_tick(dt);

    // 6. Rowing out leaves the beach for open water.
    if (g_escape_zone_swap_pending && g_escape.state == KTR_ESCAPE_ROW_OUT) {
        g_escape_zone_swap_pending = 0;
        ktr_app_state_change_zone(KTR_ZONE_OPEN_WATER);
        return;
    }

    // 7. The scripted parts of the escape: only the shake and the sparks move.
    if (g_escape.state == KTR_ESCAPE_SHOVE_OFF || g_escape.state == KTR_ESCAPE_BOARDING ||
        g_escape.state == KTR_ESCAPE_FLARE) {
        ktr_camera_shake_step(&g_camera_shake, dt);
        ktr_particle_step(g_particles.get(), dt);
        return;
    }

    // 8. The clock.
    ktr_world_time_tick(&g_world_time, &g_world_time_accum, dt);

    // 9. Particles and the shake.
    ktr_particle_step(g_particles.get(), dt);
    ktr_camera_shake_step(&g_camera_shake, dt);

    // 10. Palette: rebuilt only when the light or the tint has moved visibly.
    {
        const float blend = ktr_world_time_blend(&g_world_time);
        const float tint = ktr_app_state_apply_infection_tint(g_player.infection.get());
        if (ktr_palette_inputs_changed(blend, g_last_blend, tint, g_last_infection_t, g_current_zone,
                                       g_last_palette_zone)) {
            ktr_palette_t* blended = ktr_palette_blended_buffer();
            ktr_palette_lerp_day_night(ktr_palette_day(), ktr_palette_night(), blended, blend);
            if (g_current_zone == KTR_ZONE_OPEN_WATER) ktr_palette_lerp_open_water_tint(blended, blended, blend);
            if (tint > 0.0f) ktr_palette_lerp_infection_tint(blended, blended, tint);
            ktr_render_set_palette(blended);
            ktr_palette_note_rebuild();
            g_last_blend = blend;
            g_last_infection_t = tint;
            g_last_palette_zone = g_current_zone;
        }
    }

    // 11. The step counter.
    ++g_tick_counter;

    // 12. N flips between day and night.
    if (ktr_input_key_pressed_edge(ALLEGRO_KEY_N)) {
        const float phase = ktr_world_time_phase(&g_world_time);
        ktr_world_time_debug_set_phase(&g_world_time, phase < 0.5f ? 0.55f : 0.05f);
    }

    // 13. Movement.
    const ktr_vec2_t v = ktr_input_move_vector();
    const bool moving = v.x * v.x + v.y * v.y > 0.01f;
    const bool sprinting = moving && ktr_input_action_held(KTR_ACTION_SPRINT) && g_player.stamina > 0.0f;
    if (moving) {
        const float speed = sprinting ? 1.5f * g_player.speed : g_player.speed;
        const ktr_vec2_t delta{speed * dt * v.x, speed * dt * v.y};
        g_player.pos = ktr_collision_resolve_axes(kBodyBox, kTile, ktr_app_state_kmap_is_solid_adapter, map,
                                                  g_player.pos, delta);
    }

    // 14. Animation and the noise of breaking into a sprint.
    const bool attacking = g_player.anim_state == KTR_ANIM_ATTACKING && g_player.attack_cooldown > 0.0f;
    if (moving) {
        ktr_player_update_facing_from_vec(&g_player, v);
        if (!attacking) g_player.anim_state = KTR_ANIM_WALKING;
        g_player.anim_time += dt;
        if (sprinting && !g_was_sprinting)
            ktr_sound_event_publish(&g_sound_ring, ktr_sound_event_pack(4, KTR_SOUND_SPRINT, g_tick_counter),
                                    g_player.pos);
    } else if (attacking) {
        g_player.anim_time += dt;
    } else {
        g_player.anim_state = KTR_ANIM_IDLE;
    }

    // 15. Hunger, stamina and the attack cooldown.
    g_was_sprinting = sprinting ? 1 : 0;
    ktr_sim_hunger_tick(&g_player, moving ? 1 : 0, sprinting ? 1 : 0, dt);

    // 17. Infection.
    ktr_infection_step(g_player.infection.get(), dt);

    // 18. The firearm's timers; a finished reload takes rounds from the pack.
    if (ktr_firearm_tick(&g_firearm, dt)) ktr_firearm_reload(&g_firearm, &g_player.inventory);

    // 19. NPCs, then the zombies hunting the player.
    int bite = -1;
    if (map) {
        ktr_npc_ai_tick(&g_npcs, g_current_zone, &g_rng, ktr_app_state_kmap_is_solid_adapter, map, kTile, dt,
                        map->width, map->height);
        const uint32_t infection = ktr_infection_state_get(g_player.infection.get());
        const ktr_zombie_target_t target{g_player.pos,
                                         static_cast<uint8_t>(infection != KTR_INFECTION_CLEAN || g_player.health < 50)};
        ktr_zombie_ai_tick(&g_zombies, &g_npcs, g_current_zone, &target, 1, &g_rng, dt,
                           ktr_world_time_blend(&g_world_time), ktr_app_state_kmap_is_solid_adapter, map,
                           &g_sound_ring, kTile, map->width, map->height, &bite);
    }

    // 20. A bite: sometimes the infection, always the damage and the flash.
    if (bite >= 0 && g_player.infection) {
        if (ktr_rng_next_unit(&g_rng) < 0.15f) ktr_infection_expose(g_player.infection.get());
        ktr_combat_apply_damage(&g_player.health, 10);
        ktr_palette_blended_buffer()->hit_flash_frames = 4;
        ktr_camera_shake_add(&g_camera_shake, 0.3f);
    }

    // 22. Old noises fade.
    ktr_sound_event_age(&g_sound_ring, g_tick_counter, 2);

    // 23. The zone's exit.
    if (g_zone_transition_known && ktr_vec2_dist2(g_player.pos, g_zone_transition_pos) <= 1024.0f) {
        ktr_app_state_change_zone(g_zone_transition_target);
        return;
    }

    // 25. The camera follows.
    ktr_camera_set_target(&g_camera, g_player.pos);
    ktr_camera_update(&g_camera, dt);
    ktr_camera_clamp_to_map(&g_camera);

    // 26. The dead leave the pools; a zombie corpse stays while it still has
    // something on it to find.
    ktr_zombie_iter_t zit;
    ktr_zombie_iter_init(&zit, &g_zombies);
    while (ktr_zombie_t* z = ktr_zombie_iter_next(&zit))
        if (z->state == KTR_ZOMBIE_DEAD && z->loot_item == 0) ktr_zombie_despawn(&g_zombies, z->header.handle);
    ktr_npc_iter_t nit;
    ktr_npc_iter_init(&nit, &g_npcs);
    while (ktr_npc_t* n = ktr_npc_iter_next(&nit))
        if (n->state == KTR_NPC_DEAD) ktr_npc_despawn(&g_npcs, n->header.handle);

    // 27. Turning, and death.
    if (ktr_infection_state_get(g_player.infection.get()) == KTR_INFECTION_TURNED && g_screen == KTR_SCREEN_IN_GAME) {
        if (ktr_zombie_t* z = ktr_zombie_get(&g_zombies, ktr_zombie_spawn(&g_zombies, g_player.pos))) {
            z->zone = static_cast<uint8_t>(g_current_zone);
            z->loot_item = ktr_loot_roll_for_zombie_in_zone(g_current_zone, &g_rng);
        }
        g_player.health = 0;
    }
    if (g_player.health == 0) {
        g_screen = KTR_SCREEN_POST_GAME;
        g_post_game_cause = KTR_POST_GAME_DIED;
        g_post_game_timer = 2.0f;
    }
}
