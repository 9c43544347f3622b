// The solo client over the world: keys become commands (bindings honoured),
// the world's events become the flash, the post-game screen, the rescue, the
// prompts, the palette and the scenes. No display: images live in memory.
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include <array>
#include <initializer_list>
#include <string>

#include "app/app_state.h"
#include "app/scenes.h"
#include "app/solo_run.h"
#include "app/world_view.h"
#include "base/asset_path.h"
#include "drawn_text.h"
#include "input/input.h"
#include "render/palette.h"
#include "render/palette_fx.h"
#include "render/particles.h"
#include "sim/dialogue.h"
#include "sim/infection.h"
#include "sim/items.h"
#include "sim/map_tiles.h"
#include "sim/npc.h"
#include "sim/zones.h"
#include "ui/dialogue_overlay.h"
#include "ui/hud.h"
#include "ui/survived.h"

namespace {

constexpr float kDt = 1.0f / 60.0f;

class SoloClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_image_addon());
        ASSERT_EQ(ktr_asset_path_set_root(KTR_BUILD_DIR "/assets"), 0);
        ASSERT_EQ(ktr_render_palette_init(), 0);
        ASSERT_EQ(ktr_item_registry_init(), 0);
        ASSERT_EQ(ktr_dialogue_init(), 0);
        ktr_world_init(&g_world, 1);
        g_particles = ktr_particle_system_new(256);
    }
    static void TearDownTestSuite() {
        ktr_world_unload(&g_world);
        g_particles.reset();
    }
    void SetUp() override {
        ktr_input_action_load_defaults();
        g_screen = KTR_SCREEN_IN_GAME;
        g_game_mode = KTR_GAME_MODE_SOLO;
        ktr_rng_seed(&g_rng, 42);
        ktr_app_state_start_new_run();
        ktr_camera_shake_init(&g_camera_shake, 1);
        ktr_ui_hud_set_toast(nullptr);
        press({});
    }
    void TearDown() override {
        ktr_ui_dialogue_close();
        ktr_ui_trade_overlay_close();
    }
    static void press(std::initializer_list<int> keys) {
        ktr_keyset_t set{};
        for (int k : keys) ktr_input_set_bit(&set, k);
        ALLEGRO_MOUSE_STATE mouse{};
        ktr_input_poll_states(set, mouse);
    }
    static void step(std::initializer_list<int> keys = {}) {
        press(keys);
        ktr_app_state_tick_in_game(kDt);
    }
    static ktr_world_player_t& me() { return *ktr_app_state_solo_player(); }
    static void clear_actors() {
        ktr_npc_arena_init(&g_world.npcs);
        ktr_zombie_arena_init(&g_world.zombies);
        ktr_item_entity_arena_init(&g_world.items);
    }
};

// The interact and attack bindings drive the game when rebound; E and Space
// stand in for them only while no other action claims those keys.
TEST_F(SoloClient, ReboundInteractAndAttackWork) {
    clear_actors();
    ktr_input_action_set_binding(KTR_ACTION_INTERACT, ALLEGRO_KEY_F);
    ktr_input_action_set_binding(KTR_ACTION_ATTACK, ALLEGRO_KEY_K);
    ktr_item_entity_spawn(&g_world.items, KTR_ITEM_ID_ROPE, 1, {me().body.pos.x + 4, me().body.pos.y});
    step({ALLEGRO_KEY_F});
    EXPECT_TRUE(ktr_inv_has_name(&me().body.inventory, "rope"));
    step({});
    step({ALLEGRO_KEY_K});
    EXPECT_EQ(me().body.anim_state, KTR_ANIM_ATTACKING) << "the rebound attack swings";
    // Space bound to sprint no longer swings.
    ktr_input_action_set_binding(KTR_ACTION_SPRINT, ALLEGRO_KEY_SPACE);
    for (int i = 0; i < 40; ++i) step({});
    step({ALLEGRO_KEY_SPACE});
    EXPECT_NE(me().body.anim_state, KTR_ANIM_ATTACKING);
}

// A bite flashes the characters and shakes the view; death shows the
// post-game banner for two seconds.
TEST_F(SoloClient, BitesFlashAndDeathEndsTheRun) {
    clear_actors();
    ktr_zombie_t* z = ktr_zombie_get(&g_world.zombies,
                                     ktr_zombie_spawn(&g_world.zombies, {me().body.pos.x + 8.0f, me().body.pos.y}));
    z->state = KTR_ZOMBIE_ATTACKING;
    z->attack_timer = 0.001f;
    step();
    EXPECT_EQ(me().body.health, 90);
    EXPECT_EQ(ktr_palette_blended_buffer()->hit_flash_frames, 4);
    EXPECT_GT(g_camera_shake.intensity, 0.0f);
    clear_actors();
    ASSERT_EQ(ktr_infection_resume(me().body.infection.get(), KTR_INFECTION_TURNED, 0.0f), 0);
    step();
    EXPECT_EQ(g_screen, KTR_SCREEN_POST_GAME);
    EXPECT_EQ(g_post_game_timer, 2.0f);
}

// "[E] Talk to ..." is for the world; once the talk it offered is open, it
// goes away.
TEST_F(SoloClient, PromptsHideWhileAPanelIsOpen) {
    ASSERT_FALSE(ktr_test::ui_glyphs().sheet.empty());
    ASSERT_EQ(ktr_world_view_load_sheets(), 0);
    clear_actors();
    ktr_npc_spawn(&g_world.npcs, 1, {me().body.pos.x + 12.0f, me().body.pos.y});
    step();
    ktr_app_state_render_world();
    EXPECT_TRUE(ktr_test::drawn("Talk to Rera", 2)) << ktr_test::drawn_lines(2);
    step({ALLEGRO_KEY_E});
    ASSERT_TRUE(ktr_ui_dialogue_is_open());
    ktr_app_state_render_world();
    EXPECT_FALSE(ktr_test::drawn("Talk to", 2)) << ktr_test::drawn_lines(2);
    // Escape ends the talk, and the NPC goes back to its business.
    ktr_input_menu_key_post(ALLEGRO_KEY_ESCAPE);
    step();
    EXPECT_FALSE(ktr_ui_dialogue_is_open());
    EXPECT_EQ(me().talking_to, KTR_HANDLE_NONE);
    EXPECT_NE(g_world.npcs.records[0].state, KTR_NPC_TALKING);
    ktr_world_view_unload_sheets();
}

TEST_F(SoloClient, PaletteIsRebuiltOnlyWhenTheLightMoves) {
    clear_actors();
    // Broad day: after the first rebuild a steady scene rebuilds nothing.
    ktr_world_time_debug_set_phase(&g_world.clock, 0.2f);
    g_last_blend = -1.0f;
    const uint32_t start = ktr_palette_rebuild_count();
    for (int i = 0; i < 600; ++i) step();
    EXPECT_EQ(ktr_palette_rebuild_count() - start, 1u);
    // Through dusk (30 s of blend from 0 to 1): one rebuild per 1/256 of
    // movement at most, far fewer than the 1,800 steps.
    ktr_world_time_debug_set_phase(&g_world.clock, 0.5f - 0.0125f);
    const uint32_t before = ktr_palette_rebuild_count();
    for (int i = 0; i < 60 * 45; ++i) step();
    const uint32_t rebuilds = ktr_palette_rebuild_count() - before;
    EXPECT_GE(rebuilds, 200u);
    EXPECT_LE(rebuilds, 260u);
    EXPECT_NEAR(g_last_blend, 1.0f, 1e-3f);
    // N jumps from night to day.
    step({ALLEGRO_KEY_N});
    EXPECT_LT(ktr_world_time_phase(&g_world.clock), 0.1f);
}

// The burn as the player sees it: flames over every row of the stack,
// centred on it, not at the player; the fire's stages shake the view once
// each, in order, however many one step crosses.
TEST_F(SoloClient, TheBurnSceneSitsOnTheStack) {
    ktr_app_state_change_zone(KTR_ZONE_RIVER);
    ASSERT_EQ(g_world.zone, KTR_ZONE_RIVER);
    clear_actors();
    int bx = -1, by = -1;
    for (int y = 0; y < g_world.map.height && bx < 0; ++y)
        for (int x = 0; x < g_world.map.width && bx < 0; ++x)
            if (ktr_kmap_tile_at(&g_world.map, x, y) == KTR_TILE_HAY_BALES) bx = x, by = y;
    ASSERT_GE(bx, 0);
    me().body.pos = {(bx - 0.5f) * 16.0f, (by + 0.5f) * 16.0f};
    for (const char* key : {"fuel_can", "matches"})
        ktr_inv_add(&me().body.inventory, 0x0101, ktr_item_lookup_id_by_name(key), 1, nullptr, nullptr);
    ktr_particle_clear(g_particles.get());
    step({ALLEGRO_KEY_E});
    ASSERT_EQ(g_world.burn.state, KTR_SEQUENCE_RUNNING);
    for (int i = 0; i < 150; ++i) step();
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

    struct Case {
        float from, to;
        float shake;
    } cases[] = {
        {0.0f, kDt, 0.15f},   // lit: sparks and a jolt
        {0.9f, 2.1f, 0.8f},   // stages 1 and 2 in one step
        {3.4f, 3.6f, 0.8f},   // the stack falls in
        {3.6f, 4.0f, 0.0f},   // nothing left to fire
    };
    ktr_scene_burn_reset();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        ktr_camera_shake_init(&g_camera_shake, 1);
        g_world.burn = ktr_burn_t{KTR_SEQUENCE_RUNNING, c.from};
        ktr_scene_burn_tick(&g_world, 0.0f);  // the scene has seen `from`
        ktr_camera_shake_init(&g_camera_shake, 1);
        if (c.from == 0.0f) ktr_scene_burn_reset();
        g_world.burn.time = c.to;
        ktr_scene_burn_tick(&g_world, c.to - c.from);
        EXPECT_NEAR(g_camera_shake.intensity, c.shake, 1e-5f);
    }
}

// The escape's overlays follow the player's escape clock.
TEST_F(SoloClient, TheEscapeOverlayFollowsItsClock) {
    struct Case {
        uint32_t state;
        float t;
        int letterbox;  // -1: none
        float fade, flare;
        const char* caption;
    } cases[] = {
        {KTR_ESCAPE_SHOVE_OFF, 0.77f, 9, 0.0f, 0.0f, "You push off."},
        {KTR_ESCAPE_SHOVE_OFF, 1.6f, 18, 0.0f, 0.0f, "The hull breaks the surf."},
        {KTR_ESCAPE_SHOVE_OFF, 2.2f, 18, 1.0f, 0.0f, "The hull breaks the surf."},
        {KTR_ESCAPE_ROW_OUT, 0.75f, -1, 0.5f, 0.0f, "Open water."},
        {KTR_ESCAPE_BOARDING, 2.5f, 18, 0.0f, 0.0f, "Up the ropes."},
        {KTR_ESCAPE_FLARE, 0.55f, 18, 0.0f, 0.5f, "Flares burst overhead."},
        {KTR_ESCAPE_FLARE, 1.1f, 18, 0.0f, 1.0f, "Flares burst overhead."},
        {KTR_ESCAPE_FLARE, 1.5f, 18, 0.0f, 0.6363636f, "You made it out."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state << " at " << c.t);
        me().escape = ktr_escape_t{c.state, c.t, c.t};
        int h = -1;
        EXPECT_EQ(ktr_escape_cinematic_show_letterbox(&me(), &h), c.letterbox >= 0 ? 1 : 0);
        if (c.letterbox >= 0) {
            EXPECT_EQ(h, c.letterbox);
        }
        EXPECT_NEAR(ktr_escape_cinematic_horizon_fade_t(&me()), c.fade, 1e-5f);
        EXPECT_NEAR(ktr_escape_cinematic_flare_t(&me()), c.flare, 1e-5f);
        EXPECT_STREQ(ktr_escape_cinematic_caption(&me()), c.caption);
    }
    EXPECT_EQ(ktr_cine_row_step(1.0f), 1) << "every row flashes at the peak";
    EXPECT_EQ(ktr_cine_row_step(-0.5f), 8);
    me().escape = ktr_escape_t{};
}

TEST_F(SoloClient, BulletEffectsReplaceTheOldestAndFadeOnTime) {
    ktr_bullet_fx_clear();
    for (int i = 0; i < KTR_BULLET_FX_SLOTS; ++i) {
        ktr_bullet_fx_push_trace({0.0f, static_cast<float>(i)}, {50.0f, static_cast<float>(i)});
        ktr_bullet_fx_push_impact(i % 2 == 0, {50.0f, static_cast<float>(i)});
        ktr_bullet_fx_tick(0.001f);  // each older than the next
    }
    ktr_bullet_fx_push_trace({0.0f, 99.0f}, {50.0f, 99.0f});
    ktr_bullet_fx_push_impact(true, {50.0f, 99.0f});
    EXPECT_EQ(g_bullet_traces[0].start_y, 99.0f) << "the first pushed was the oldest";
    EXPECT_EQ(g_bullet_traces[1].start_y, 1.0f);
    EXPECT_EQ(g_bullet_impacts[0].hit, 1);
    ktr_bullet_fx_clear();
    ktr_bullet_fx_push_trace({0.0f, 0.0f}, {10.0f, 0.0f});
    ktr_bullet_fx_push_impact(false, {10.0f, 0.0f});
    ktr_bullet_fx_tick(0.11f);
    EXPECT_EQ(g_bullet_traces[0].active, 1);
    ktr_bullet_fx_tick(0.02f);
    EXPECT_EQ(g_bullet_traces[0].active, 0);
    EXPECT_EQ(g_bullet_impacts[0].active, 1);
    ktr_bullet_fx_tick(0.03f);
    EXPECT_EQ(g_bullet_impacts[0].active, 0);
}

// A shot in the game leaves a trace from the player and an impact.
TEST_F(SoloClient, AShotLeavesATraceAndAnImpact) {
    clear_actors();
    ktr_bullet_fx_clear();
    const uint16_t pistol = ktr_item_lookup_id_by_name("pistol");
    me().body.equipped = pistol;
    ktr_firearm_init_from_def(&me().firearm, ktr_item_lookup(pistol));
    me().firearm.rounds = me().firearm.capacity;
    step({ALLEGRO_KEY_SPACE});
    EXPECT_EQ(g_bullet_traces[0].active, 1);
    EXPECT_EQ(g_bullet_traces[0].start_x, me().body.pos.x);
    EXPECT_EQ(g_bullet_impacts[0].active, 1);
    EXPECT_EQ(g_bullet_impacts[0].hit, 0) << "nobody in the way";
}

// The rescue ends on the survival screen, with this run's own figures and
// the survivor retired where the run ended.
TEST_F(SoloClient, TheRescueShowsTheSurvivalScreen) {
    ktr_app_state_change_zone(KTR_ZONE_OPEN_WATER);
    ASSERT_EQ(g_world.zone, KTR_ZONE_OPEN_WATER);
    me().escape = ktr_escape_t{KTR_ESCAPE_FLARE, 2.1f, 10.0f};
    me().stats.conversations = 2;
    const std::string name = me().body.name.data();
    const uint32_t survivors = ktr_survivors_count(&g_survivors);
    for (int i = 0; i < 20 && g_screen == KTR_SCREEN_IN_GAME; ++i) step();
    EXPECT_EQ(g_screen, KTR_SCREEN_OUTRO);
    const ktr_run_result_t* shown = ktr_ui_survived_result();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->stats.conversations, 2u);
    EXPECT_EQ(shown->score, ktr_run_stats_score(&shown->stats));
    EXPECT_STREQ(shown->own.name, name.c_str());
    ASSERT_EQ(ktr_survivors_count(&g_survivors), survivors + 1);
    EXPECT_STREQ(ktr_survivors_at(&g_survivors, 0)->name.data(), name.c_str());
    EXPECT_EQ(ktr_survivors_at(&g_survivors, 0)->zone, KTR_ZONE_OPEN_WATER);
}

}  // namespace
