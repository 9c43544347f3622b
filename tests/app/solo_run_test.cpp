// The solo game driven step by step with scripted input, on the real compiled
// maps, with no display: Allegro runs only for its memory bitmaps.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include "app/actions.h"
#include "app/app_state.h"
#include "base/asset_path.h"
#include "app/solo_run.h"
#include "input/input.h"
#include "render/palette.h"
#include "render/palette_fx.h"
#include "render/tile.h"
#include "sim/infection.h"
#include "sim/inventory.h"
#include "sim/items.h"
#include "sim/map_spawn.h"
#include "sim/npc.h"
#include "sim/zones.h"
#include "ui/dialogue_overlay.h"
#include "ui/hud.h"
#include "app/cinematics.h"
#include "app/world_view.h"
#include "drawn_text.h"

namespace {

constexpr float kDt = 1.0f / 60.0f;

class SoloRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_image_addon());
        ASSERT_EQ(ktr_asset_path_set_root(KTR_BUILD_DIR "/assets"), 0);
        ASSERT_EQ(ktr_render_palette_init(), 0);
        ktr_input_action_load_defaults();
        g_particles = ktr_particle_system_new(256);
    }
    // Allegro shuts down at exit before static owners would release their
    // bitmaps: give them back while it is still up.
    static void TearDownTestSuite() {
        ktr_render_tile_unload();
        g_particles.reset();
    }
    void SetUp() override {
        g_screen = KTR_SCREEN_IN_GAME;
        g_current_zone = -1;
        ktr_app_state_change_zone(0);
        ASSERT_EQ(g_current_zone, 0);
        ktr_rng_seed(&g_rng, 42);
        ktr_world_time_init(&g_world_time);
        ktr_app_state_start_new_run();
        press({});
    }
    // One step with exactly these keys held.
    void step(std::initializer_list<int> keys) {
        press(keys);
        ktr_app_state_tick_in_game(kDt);
    }
    static void press(std::initializer_list<int> keys) {
        ktr_keyset_t set{};
        for (int k : keys) ktr_input_set_bit(&set, k);
        ALLEGRO_MOUSE_STATE mouse{};
        ktr_input_poll_states(set, mouse);
    }
    // An empty stage: no NPCs or zombies to draw from the generator or bite.
    static void clear_actors() {
        ktr_npc_arena_init(&g_npcs);
        ktr_zombie_arena_init(&g_zombies);
    }
};

TEST_F(SoloRun, NewRunStartsInACellWithTheMapsPeople) {
    EXPECT_EQ(g_current_zone, 0);
    EXPECT_GT(g_npcs.live_count, 0);
    EXPECT_GT(g_zombies.live_count, 0);
    EXPECT_GT(g_items.live_count, 0);
    EXPECT_EQ(g_player.health, 100);
    ASSERT_TRUE(g_player.infection);
    EXPECT_EQ(ktr_infection_state_get(g_player.infection.get()), KTR_INFECTION_CLEAN);
    EXPECT_FALSE(ktr_kmap_is_solid(ktr_render_tile_current_map(), static_cast<int>(g_player.pos.x) / 16,
                                   static_cast<int>(g_player.pos.y) / 16));
    EXPECT_TRUE(g_climb_point_known);
}

TEST_F(SoloRun, WalkingIntoAnExitChangesZone) {
    ktr_app_state_change_zone(1);
    ASSERT_EQ(g_current_zone, 1);
    ASSERT_TRUE(g_zone_transition_known);
    const int target = g_zone_transition_target;
    clear_actors();
    // Just outside the exit's reach, then one step towards it.
    g_player.pos = {g_zone_transition_pos.x - 33.0f, g_zone_transition_pos.y};
    step({});
    EXPECT_EQ(g_current_zone, 1) << "33 px away is out of reach";
    g_player.pos = {g_zone_transition_pos.x - 32.0f, g_zone_transition_pos.y};
    step({});
    EXPECT_EQ(g_current_zone, target);
}

TEST_F(SoloRun, ABiteWithAKnownDrawExposesThePlayer) {
    clear_actors();
    // Find a seed whose first unit draw is below 0.15.
    uint64_t seed = 0;
    for (;; ++seed) {
        ktr_rng_t probe;
        ktr_rng_seed(&probe, seed);
        if (ktr_rng_next_unit(&probe) < 0.15f) break;
    }
    ktr_rng_seed(&g_rng, seed);
    ktr_zombie_t* z = ktr_zombie_get(&g_zombies, ktr_zombie_spawn(&g_zombies, {g_player.pos.x + 8.0f, g_player.pos.y}));
    z->state = KTR_ZOMBIE_ATTACKING;
    z->attack_timer = 0.001f;
    step({});
    EXPECT_EQ(g_player.health, 90);
    EXPECT_EQ(ktr_infection_state_get(g_player.infection.get()), KTR_INFECTION_EXPOSED);
    EXPECT_EQ(ktr_palette_blended_buffer()->hit_flash_frames, 4);
}

TEST_F(SoloRun, TurningLeavesAZombieWhereThePlayerStood) {
    clear_actors();
    ASSERT_EQ(ktr_infection_resume(g_player.infection.get(), KTR_INFECTION_TURNED, 0.0f), 0);
    const ktr_vec2_t at = g_player.pos;
    step({});
    EXPECT_EQ(g_player.health, 0);
    EXPECT_EQ(g_screen, KTR_SCREEN_POST_GAME);
    EXPECT_EQ(g_post_game_timer, 2.0f);
    ASSERT_EQ(g_zombies.live_count, 1);
    EXPECT_EQ(g_zombies.records[0].header.position.x, at.x);
    EXPECT_EQ(g_zombies.records[0].header.position.y, at.y);
}

int sprint_events() {
    int n = 0;
    for (uint32_t i = 0; i < ktr_sound_event_count(&g_sound_ring); ++i)
        n += ktr_sound_event_at(&g_sound_ring, i)->kind == KTR_SOUND_SPRINT;
    return n;
}

TEST_F(SoloRun, SprintNoiseOncePerSprintStart) {
    clear_actors();
    // Out in the open yard with room to run.
    ktr_app_state_change_zone(1);
    clear_actors();
    const int run = ktr_input_action_get_binding(KTR_ACTION_SPRINT);
    const int right = ktr_input_action_get_binding(KTR_ACTION_MOVE_RIGHT);
    int published = 0;
    for (int i = 0; i < 10; ++i) {
        const uint32_t before = g_sound_ring.head;
        step({run, right});
        published += static_cast<int>(g_sound_ring.head - before);
        if (i == 0) {
            EXPECT_EQ(sprint_events(), 1);
        }
    }
    EXPECT_EQ(published, 1);
    step({right});  // walking: no noise
    const uint32_t before = g_sound_ring.head;
    step({run, right});  // a new sprint start
    EXPECT_EQ(g_sound_ring.head - before, 1u);
    // Sprint held without stamina: walking pace, no noise.
    step({right});
    g_player.stamina = 0.0f;
    const float x0 = g_player.pos.x;
    const uint32_t head = g_sound_ring.head;
    step({run, right});
    EXPECT_EQ(g_sound_ring.head, head);
    EXPECT_NEAR(g_player.pos.x - x0, 64.0f * kDt, 0.01f);
}

TEST_F(SoloRun, PickUpDoorsAndTheCure) {
    clear_actors();
    ktr_kmap_t* map = ktr_render_tile_current_map();
    // A ground item at the player's feet goes into the pack with E.
    ktr_item_entity_arena_init(&g_items);
    ktr_item_entity_spawn(&g_items, KTR_ITEM_ID_ROPE, 1, {g_player.pos.x + 4.0f, g_player.pos.y});
    step({ALLEGRO_KEY_E});
    EXPECT_TRUE(ktr_inv_has_name(&g_player.inventory, "rope"));
    EXPECT_EQ(g_items.live_count, 0);

    // The cell door below the spawn opens with E and lets the player out.
    bool opened = false;
    for (int i = 0; i < 30 && !opened; ++i) {
        step({ALLEGRO_KEY_S});
        step({ALLEGRO_KEY_E});
        opened = g_solo_open_doors_bits != 0;
        step({});
    }
    EXPECT_TRUE(opened);
    (void)map;

    // The cure: the three ingredients craft it with C; using it clears an
    // exposure and takes one unit.
    for (const char* key : {"antiseptic", "antibiotic", "bandage"})
        ktr_inv_add(&g_player.inventory, 0x0101, ktr_item_lookup_id_by_name(key), 1, nullptr, nullptr);
    step({ALLEGRO_KEY_C});
    ASSERT_TRUE(ktr_inv_has_name(&g_player.inventory, "cure"));
    ktr_infection_expose(g_player.infection.get());
    int col = 0, row = 0;
    ASSERT_TRUE(ktr_inv_find_stack(&g_player.inventory, KTR_ITEM_ID_CURE, &col, &row));
    EXPECT_TRUE(ktr_app_state_use_inventory_cell(col, row));
    EXPECT_EQ(ktr_infection_state_get(g_player.infection.get()), KTR_INFECTION_CLEAN);
    EXPECT_FALSE(ktr_inv_has_name(&g_player.inventory, "cure"));
}

TEST_F(SoloRun, BurningTheBalesOpensTheRoad) {
    ktr_app_state_change_zone(KTR_ZONE_RIVER);
    ASSERT_EQ(g_current_zone, KTR_ZONE_RIVER);
    clear_actors();
    ktr_item_entity_arena_init(&g_items);
    const ktr_kmap_t* map = ktr_render_tile_current_map();
    int bx = -1, by = -1, bales = 0;
    for (int y = 0; y < map->height; ++y)
        for (int x = 0; x < map->width; ++x)
            if (ktr_kmap_tile_at(map, x, y) == 19) {
                if (bx < 0) bx = x, by = y;
                ++bales;
                EXPECT_TRUE(ktr_kmap_is_solid(map, x, y));
            }
    ASSERT_GT(bales, 0);
    // Stand just west of the first bale, on open ground.
    g_player.pos = {(bx - 0.5f) * 16.0f, (by + 0.5f) * 16.0f};
    ASSERT_FALSE(ktr_kmap_is_solid(map, bx - 1, by));

    ktr_inv_init(&g_player.inventory);
    ktr_inv_add(&g_player.inventory, 0x0101, KTR_ITEM_ID_FUEL_CAN, 1, nullptr, nullptr);
    step({ALLEGRO_KEY_E});
    EXPECT_STREQ(ktr_ui_hud_toast_text(), "Need fuel + matches to burn.");
    EXPECT_EQ(g_zone4_bales_burned, 0);

    ktr_inv_add(&g_player.inventory, 0x0101, KTR_ITEM_ID_MATCHES, 1, nullptr, nullptr);
    step({});
    step({ALLEGRO_KEY_E});
    EXPECT_EQ(g_zone4_bales_burned, 1);
    EXPECT_FALSE(ktr_inv_has_name(&g_player.inventory, "fuel_can"));
    EXPECT_FALSE(ktr_inv_has_name(&g_player.inventory, "matches"));

    // The whole stack burns where it stands for the scene: the bales are
    // still there and still block, the flames rise from them and not from
    // the player, until the stack falls in.
    ktr_particle_clear(g_particles.get());
    float burned = 0.0f;
    while (burned < KTR_BURN_COLLAPSE_AT - 0.1f) {
        step({});
        burned += kDt;
        ASSERT_EQ(ktr_kmap_tile_at(map, bx, by), 19) << "at " << burned << " s";
        ASSERT_TRUE(ktr_kmap_is_solid(map, bx, by));
        ASSERT_FALSE(ktr_render_tile_is_hidden(19));
    }
    // Flames over every row of the 2 x 4 stack, centred on it.
    int flames = 0;
    float sum_x = 0.0f;
    std::array<int, 4> per_row{};
    for (uint32_t i = 0; i < g_particles->live_slots; ++i) {
        const ktr_particle_t& p = g_particles->particles[i];
        if (p.kind != KTR_PARTICLE_FLAME || p.age >= p.lifetime) continue;
        ++flames;
        sum_x += p.x;
        const int row = static_cast<int>(p.y / 16.0f) - by;  // rising flames sit at or above their bale
        if (row >= 0 && row < 4) ++per_row[static_cast<size_t>(row)];
    }
    ASSERT_GT(flames, 30);
    EXPECT_NEAR(sum_x / static_cast<float>(flames), (bx + 1) * 16.0f, 10.0f) << "the fire is on the stack";
    for (int row = 0; row < 3; ++row) EXPECT_GT(per_row[static_cast<size_t>(row)], 0) << "row " << row;
    for (int i = 0; i < 30; ++i) step({});
    for (int y = 0; y < map->height; ++y)
        for (int x = 0; x < map->width; ++x) EXPECT_NE(ktr_kmap_tile_at(map, x, y), 19) << x << "," << y;
    EXPECT_FALSE(ktr_kmap_is_solid(map, bx, by));
    EXPECT_NE(ktr_kmap_tile_at(map, bx, by), 0) << "the ground shows where the bales stood";

    // Loading the river again keeps the road open.
    ktr_app_state_change_zone(KTR_ZONE_RIVER);
    map = ktr_render_tile_current_map();
    EXPECT_FALSE(ktr_kmap_is_solid(map, bx, by));

    // A new run starts with the bales standing.
    ktr_app_state_start_new_run();
    EXPECT_EQ(g_zone4_bales_burned, 0);
    EXPECT_FALSE(ktr_render_tile_is_hidden(19));
    ktr_app_state_change_zone(KTR_ZONE_RIVER);
    map = ktr_render_tile_current_map();
    EXPECT_EQ(ktr_kmap_tile_at(map, bx, by), 19);
    EXPECT_TRUE(ktr_kmap_is_solid(map, bx, by));
}

TEST_F(SoloRun, PaletteIsRebuiltOnlyWhenTheLightMoves) {
    clear_actors();
    // Broad day: after the first rebuild a steady scene rebuilds nothing.
    ktr_world_time_debug_set_phase(&g_world_time, 0.2f);
    g_last_blend = -1.0f;
    const uint32_t start = ktr_palette_rebuild_count();
    for (int i = 0; i < 600; ++i) step({});
    EXPECT_EQ(ktr_palette_rebuild_count() - start, 1u);

    // Through dusk (30 s of blend from 0 to 1): one rebuild per 1/256 of
    // movement at most, far fewer than the 1,800 steps.
    ktr_world_time_debug_set_phase(&g_world_time, 0.5f - 0.0125f);
    const uint32_t before = ktr_palette_rebuild_count();
    for (int i = 0; i < 60 * 45; ++i) step({});
    const uint32_t rebuilds = ktr_palette_rebuild_count() - before;
    EXPECT_GE(rebuilds, 200u);
    EXPECT_LE(rebuilds, 260u);
    EXPECT_NEAR(g_last_blend, 1.0f, 1e-3f);
}

TEST_F(SoloRun, AZoneThatCannotLoadLeavesAnEmptyWorld) {
    testing::internal::CaptureStderr();
    ktr_app_state_change_zone(42);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[app_state] invalid zone id 42"), std::string::npos) << err;
    EXPECT_EQ(g_current_zone, 0);
    EXPECT_EQ(ktr_render_tile_current_map(), nullptr);
    EXPECT_EQ(g_zombies.live_count, 0);
    EXPECT_TRUE(ktr_app_state_kmap_is_solid_adapter(nullptr, 3, 3));
    // The step goes on in the empty world: nothing moves, nothing crashes.
    const ktr_vec2_t at = g_player.pos;
    for (int i = 0; i < 10; ++i) step({ALLEGRO_KEY_D});
    EXPECT_EQ(g_player.pos.x, at.x);
}

TEST_F(SoloRun, ANewRunClosesTheDoorsTheLastOneOpened) {
    clear_actors();
    ktr_kmap_t* map = ktr_render_tile_current_map();
    // Open the nearest door below the spawn, as the door test does.
    for (int i = 0; i < 30 && g_solo_open_doors_bits == 0; ++i) {
        step({ALLEGRO_KEY_S});
        step({ALLEGRO_KEY_E});
        step({});
    }
    ASSERT_NE(g_solo_open_doors_bits, 0u);
    int open_tiles = 0;
    for (int y = 0; y < map->height; ++y)
        for (int x = 0; x < map->width; ++x) open_tiles += ktr_kmap_tile_at(map, x, y) == 17;
    ASSERT_GT(open_tiles, 0);

    ktr_app_state_start_new_run();
    map = ktr_render_tile_current_map();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(g_solo_open_doors_bits, 0u);
    int still_open = 0;
    for (int y = 0; y < map->height; ++y)
        for (int x = 0; x < map->width; ++x) still_open += ktr_kmap_tile_at(map, x, y) == 17;
    EXPECT_EQ(still_open, 0) << "every door starts closed again";
}

TEST_F(SoloRun, EatingTakesOneUnitNotTheStack) {
    clear_actors();
    ktr_inv_init(&g_player.inventory);
    ktr_inv_add(&g_player.inventory, 0x0101, ktr_item_lookup_id_by_name("bread"), 3, nullptr, nullptr);
    g_player.food = 10.0f;
    EXPECT_TRUE(ktr_app_state_use_inventory_cell(0, 0));
    EXPECT_EQ(g_player.inventory.counts[0], 2);
    EXPECT_GT(g_player.food, 10.0f);
}

}  // namespace

namespace {

// The camp's medic tent: Nyx stands inside, just behind the shut tent door,
// within talking reach of a player outside it. E opens the door (nobody is
// spoken to through canvas and a shut door); once it stands open, E talks.
TEST_F(SoloRun, TalkingNeedsAClearLineSoTheTentDoorOpens) {
    ktr_app_state_change_zone(3);
    ASSERT_EQ(g_current_zone, 3);
    clear_actors();
    ktr_item_entity_arena_init(&g_items);
    const int door_x = 46, door_y = 22;
    ASSERT_EQ(ktr_kmap_tile_at(ktr_render_tile_current_map(), door_x, door_y), KTR_TILE_DOOR);
    const ktr_vec2_t outside{door_x * 16 + 8.0f, door_y * 16 - 10.0f};
    const ktr_vec2_t inside{door_x * 16 + 8.0f, door_y * 16 + 20.0f};
    ASSERT_LT(ktr_vec2_dist2(outside, inside), 1024.0f);
    const ktr_handle_t nyx = ktr_npc_spawn(&g_npcs, 26, inside);
    ktr_npc_get(&g_npcs, nyx)->zone = 3;
    g_player.pos = outside;
    step({ALLEGRO_KEY_E});
    EXPECT_FALSE(ktr_ui_dialogue_is_open());
    EXPECT_EQ(ktr_kmap_tile_at(ktr_render_tile_current_map(), door_x, door_y), KTR_TILE_DOOR_OPEN);
    ktr_npc_get(&g_npcs, nyx)->header.position = inside;
    g_player.pos = outside;
    step({});
    step({ALLEGRO_KEY_E});
    EXPECT_TRUE(ktr_ui_dialogue_is_open());
    ktr_ui_dialogue_close();
}

// E in a doorway leaves the door open instead of shutting it on the player.
TEST_F(SoloRun, ADoorNeverShutsOnThePlayerInIt) {
    clear_actors();
    step({});
    const ktr_kmap_t* map = ktr_render_tile_current_map();
    ktr_vec2_t door{};
    uint16_t key = 0;
    ASSERT_TRUE(ktr_door_locate_nearest(map, &door, &key, g_player.pos));
    g_player.pos = {door.x, door.y + 20.0f};
    step({ALLEGRO_KEY_E});
    ASSERT_EQ(ktr_kmap_tile_at(map, static_cast<int>(door.x) / 16, static_cast<int>(door.y) / 16), KTR_TILE_DOOR_OPEN);
    g_player.pos = door;  // in the doorway
    step({});
    step({ALLEGRO_KEY_E});
    EXPECT_EQ(ktr_kmap_tile_at(map, static_cast<int>(door.x) / 16, static_cast<int>(door.y) / 16), KTR_TILE_DOOR_OPEN);
    EXPECT_EQ(ktr_kmap_is_solid(map, static_cast<int>(door.x) / 16, static_cast<int>(door.y) / 16), 0);
}

}  // namespace

namespace {

// "[E] Talk to ..." is for the world; once the talk it offered is open, it
// goes away.
TEST_F(SoloRun, PromptsHideWhileAPanelIsOpen) {
    ASSERT_FALSE(ktr_test::ui_glyphs().sheet.empty());
    ASSERT_EQ(ktr_world_view_load_sheets(), 0);
    clear_actors();
    ktr_item_entity_arena_init(&g_items);
    const ktr_handle_t rera = ktr_npc_spawn(&g_npcs, 1, {g_player.pos.x + 12.0f, g_player.pos.y});
    step({});
    ktr_render_clear(0);
    ktr_app_state_render_world();
    EXPECT_TRUE(ktr_test::drawn("Talk to Rera", 2)) << ktr_test::drawn_lines(2);
    ASSERT_EQ(ktr_ui_dialogue_open(&g_npcs, rera, &g_player.inventory), 1);
    ktr_render_clear(0);
    ktr_app_state_render_world();
    EXPECT_FALSE(ktr_test::drawn("Talk to", 2)) << ktr_test::drawn_lines(2);
    ktr_ui_dialogue_close();
    ktr_world_view_unload_sheets();
}

}  // namespace
