// The scenes of a run and the open-water step, driven step by step with
// scripted keys on the real compiled maps, with no display.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include "app/actions.h"
#include "app/app_state.h"
#include "base/asset_path.h"
#include "app/cinematics.h"
#include "app/solo_run.h"
#include "input/input.h"
#include "render/palette.h"
#include "render/tile.h"
#include "sim/inventory.h"
#include "sim/items.h"
#include "sim/zones.h"
#include "ui/hud.h"
#include "ui/inventory_screen.h"

namespace {

// One step is one 60 Hz frame, so 60 * N steps are N seconds of game time.
constexpr float kDt = 1.0f / 60.0f;

// Allegro, the assets, the palette, the item registry, the bindings and the particles are set up
// once for the suite; each test then starts from a fresh solo run in zone 0 with no keys held.
class Cinematics : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_image_addon());
        ASSERT_EQ(ktr_asset_path_set_root(KTR_BUILD_DIR "/assets"), 0);
        ASSERT_EQ(ktr_render_palette_init(), 0);
        ASSERT_EQ(ktr_item_registry_init(), 0);
        ktr_input_action_load_defaults();
        // The particle system is made with 256 particles and released in TearDownTestSuite.
        g_particles = ktr_particle_system_new(256);
        ktr_cine_rng_seed();
    }
    static void TearDownTestSuite() {
        ktr_render_tile_unload();
        g_particles.reset();
    }
    void SetUp() override {
        g_screen = KTR_SCREEN_IN_GAME;
        g_game_mode = KTR_GAME_MODE_SOLO;
        g_inited = 1;  // the flow's tick runs; nothing here draws
        g_current_zone = -1;
        ktr_app_state_change_zone(0);
        ASSERT_EQ(g_current_zone, 0);
        // A fixed seed, so every run of a test sees the same random draws.
        ktr_rng_seed(&g_rng, 7);
        ktr_world_time_init(&g_world_time);
        ktr_app_state_start_new_run();
        ktr_camera_shake_init(&g_camera_shake, 1);
        ktr_ui_hud_set_toast(nullptr);
        // Releases any keys still held from the previous test.
        press({});
    }
    void TearDown() override { g_inited = 0; }
    // Feeds the given keys and an untouched mouse in as this step's input state.
    static void press(std::initializer_list<int> keys) {
        ktr_keyset_t set{};
        for (int k : keys) ktr_input_set_bit(&set, k);
        ALLEGRO_MOUSE_STATE mouse{};
        ktr_input_poll_states(set, mouse);
    }
    // One step through the screen flow, which picks the land or the sea tick.
    static void step(std::initializer_list<int> keys = {}) {
        press(keys);
        ktr_app_state_tick(kDt);
    }
    // Empties the NPC, zombie and item arenas, so nothing on the map stands in a shot's path or
    // the boat's.
    static void clear_world() {
        ktr_npc_arena_init(&g_npcs);
        ktr_zombie_arena_init(&g_zombies);
        ktr_item_entity_arena_init(&g_items);
    }
    // Afloat on open water, rowing out, past the opening caption.
    static void row_out_on_open_water() {
        // The open-water zone must know where the rescue ship is; the PressingEOnOpenWater and
        // RowingWithoutAShipWarnsOnce tests switch that off afterwards.
        ktr_app_state_change_zone(KTR_ZONE_OPEN_WATER);
        ASSERT_EQ(g_current_zone, KTR_ZONE_OPEN_WATER);
        ASSERT_TRUE(g_rescue_ship_known);
        clear_world();
        g_escape = ktr_escape_t{KTR_ESCAPE_ROW_OUT, 3.0f, 5.2f};
    }
    static void put_boat(ktr_vec2_t at) {
        // The player rides the boat, so both are put on the same point.
        ktr_boat_init(&g_boat, at);
        g_player.pos = at;
    }
};

// The fire's stages fire once each, in order, however many one step crosses.
TEST_F(Cinematics, ABurnStepFiresEveryStageItCrosses) {
    // A step from time `from` to `to`, the stage the scene was at before it and should be at after
    // it, and the camera shake left by that single step.
    struct Case {
        float from, to;
        uint32_t stage_before, stage_after;
        float shake;
    };
    const Case cases[] = {
        {0.0f, kDt, 0, 1, 0.15f},     // lit: sparks and a jolt
        {0.9f, 2.1f, 1, 3, 0.8f},     // stages 1 and 2 in one step
        {3.4f, 3.6f, 3, 4, 0.8f},     // the bales go up
        {3.6f, 4.0f, 4, 4, 0.0f},     // nothing left to fire
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        // The shake is reset for every case, so the intensity checked comes only from this tick.
        ktr_camera_shake_init(&g_camera_shake, 1);
        ktr_burn_cinematic_begin(0, {100.0f, 100.0f});
        // The burn's clock and the scene's stage are set by hand, so each case starts in the
        // middle of the fire.
        g_burn.time = c.from;
        g_burn_cine.stage = c.stage_before;
        ktr_burn_cinematic_tick(c.to - c.from);
        EXPECT_EQ(g_burn_cine.stage, c.stage_after);
        EXPECT_NEAR(g_camera_shake.intensity, c.shake, 1e-5f);
        // The fire palette stays on through every stage, even the last case, which fires nothing.
        EXPECT_EQ(g_palette_fire_active, 1);
    }
    // Burned out: the machine, the fire and the scene are all put away.
    g_burn.time = 4.99f;
    ktr_burn_cinematic_tick(0.02f);
    EXPECT_EQ(g_burn.state, KTR_SEQUENCE_INACTIVE);
    EXPECT_EQ(g_palette_fire_active, 0);
    EXPECT_EQ(g_burn_cine.active, 0u);
    EXPECT_EQ(g_burn_cine.stage, 0u);
}

TEST_F(Cinematics, BulletEffectsReplaceTheOldestAndFadeOnTime) {
    ktr_bullet_fx_clear();
    // Fills every slot (32, as the counts below show); the 0.001 s tick after each push makes
    // every slot older than the next, with slot 0 the oldest.
    for (int i = 0; i < KTR_BULLET_FX_SLOTS; ++i) {
        ktr_bullet_fx_push_trace({0.0f, static_cast<float>(i)}, {50.0f, static_cast<float>(i)});
        ktr_bullet_fx_push_impact(i % 2 == 0, {50.0f, static_cast<float>(i)});
        ktr_bullet_fx_tick(0.001f);  // each older than the next
    }
    // One push more than there are slots: slot 0, the oldest, is the one replaced, and the count
    // stays at 32.
    ktr_bullet_fx_push_trace({0.0f, 99.0f}, {50.0f, 99.0f});
    ktr_bullet_fx_push_impact(true, {50.0f, 99.0f});
    int count = 0;
    const ktr_bullet_trace_t* traces = ktr_bullet_fx_traces(&count);
    ASSERT_EQ(count, 32);
    EXPECT_EQ(traces[0].start_y, 99.0f) << "the first pushed was the oldest";
    EXPECT_EQ(traces[0].age, 0.0f);
    EXPECT_EQ(traces[1].start_y, 1.0f);
    const ktr_bullet_impact_t* impacts = ktr_bullet_fx_impacts(&count);
    ASSERT_EQ(count, 32);
    EXPECT_EQ(impacts[0].y, 99.0f);
    EXPECT_EQ(impacts[0].hit, 1);
    // Exact float comparisons, so these two pin the spark layout of a hit down to its last bit.
    EXPECT_EQ(impacts[0].spark_x[0], 5.0f);
    EXPECT_EQ(impacts[0].spark_y[4], -4.330119f);

    // A trace lives 0.12 s, an impact 0.15 s.
    ktr_bullet_fx_clear();
    ktr_bullet_fx_push_trace({0.0f, 0.0f}, {10.0f, 0.0f});
    ktr_bullet_fx_push_impact(false, {10.0f, 0.0f});
    // 0.11 s is under the trace's 0.12 s life; at 0.13 s the trace is gone and the impact (0.15 s)
    // is still there; at 0.16 s it is gone too.
    ktr_bullet_fx_tick(0.11f);
    EXPECT_EQ(g_bullet_traces[0].active, 1);
    ktr_bullet_fx_tick(0.02f);
    EXPECT_EQ(g_bullet_traces[0].active, 0);
    EXPECT_EQ(g_bullet_impacts[0].active, 1);
    ktr_bullet_fx_tick(0.03f);
    EXPECT_EQ(g_bullet_impacts[0].active, 0);
}

TEST_F(Cinematics, AShotLeavesATraceAndAnImpact) {
    clear_world();
    ktr_bullet_fx_clear();
    ktr_inv_init(&g_player.inventory);
    const uint16_t pistol = ktr_item_lookup_id_by_name("pistol");
    ktr_inv_add(&g_player.inventory, 0x0101, pistol, 1, nullptr, nullptr);
    g_player.equipped = pistol;
    ktr_firearm_init_from_def(&g_firearm, ktr_item_lookup(pistol));
    // A full magazine, so the space key in the step below fires.
    g_firearm.rounds = g_firearm.capacity;
    ASSERT_GT(g_firearm.rounds, 0u);
    step({ALLEGRO_KEY_SPACE});
    EXPECT_EQ(g_bullet_traces[0].active, 1);
    EXPECT_EQ(g_bullet_traces[0].start_x, g_player.pos.x);
    EXPECT_EQ(g_bullet_impacts[0].active, 1);
    // clear_world left nobody on the map, so the shot hits nothing and its impact lands where its
    // trace ends.
    EXPECT_EQ(g_bullet_impacts[0].hit, 0) << "nobody in the way";
    EXPECT_EQ(g_bullet_impacts[0].x, g_bullet_traces[0].end_x);
}

TEST_F(Cinematics, RowingUpToTheShipItAnswersThenSeesYou) {
    row_out_on_open_water();
    // The boat starts 140 px west of the ship, beyond the 128 px at which the horn answers.
    put_boat({g_rescue_ship_pos.x - 140.0f, g_rescue_ship_pos.y});
    step();
    EXPECT_EQ(ktr_escape_cinematic_caption(), nullptr) << "out at sea, nothing yet";
    EXPECT_FALSE(ktr_escape_cinematic_show_searchlight());

    int horns = 0;
    bool answered_before_seen = false;
    // Rows east for up to 20 s (1200 steps) and stops as soon as the ship has seen the boat.
    for (int i = 0; i < 60 * 20 && !(g_escape_cine.flags & KTR_ESCAPE_CINE_SEEN); ++i) {
        const uint16_t before = g_escape_cine.flags;
        step({ALLEGRO_KEY_D});
        const float d = std::sqrt(ktr_vec2_dist2(g_player.pos, g_rescue_ship_pos));
        // Catches the single step on which the horn flag turns on; the distance must be just
        // inside 128 px then, so it turned on as the boat crossed that line.
        if (!(before & KTR_ESCAPE_CINE_HORN) && (g_escape_cine.flags & KTR_ESCAPE_CINE_HORN)) {
            ++horns;
            EXPECT_LE(d, 128.0f);
            EXPECT_GT(d, 120.0f) << "the horn answers as the boat comes within 128 px";
        }
        // Sighted but not yet seen: the caption shows the horn's answer and there is no
        // searchlight yet.
        if (g_escape_cine.sighted && !(g_escape_cine.flags & KTR_ESCAPE_CINE_SEEN)) {
            EXPECT_STREQ(ktr_escape_cinematic_caption(), "A horn answers.");
            EXPECT_FALSE(ktr_escape_cinematic_show_searchlight());
            answered_before_seen = true;
        }
        // The seen flag is set only within 64 px of the ship.
        if (g_escape_cine.flags & KTR_ESCAPE_CINE_SEEN) {
            EXPECT_LE(d, 64.0f);
        }
    }
    EXPECT_EQ(horns, 1);
    EXPECT_TRUE(answered_before_seen);
    ASSERT_TRUE(g_escape_cine.flags & KTR_ESCAPE_CINE_SEEN);
    EXPECT_STREQ(ktr_escape_cinematic_caption(), "They've seen you.");
    EXPECT_TRUE(ktr_escape_cinematic_show_searchlight());
    EXPECT_EQ(g_escape.state, KTR_ESCAPE_ROW_OUT) << "seeing is not boarding";
}

// The hull stops at rocks and turns with the oars; the pack opens at sea
// and the sea waits while it is open.
TEST_F(Cinematics, TheBoatAtSea) {
    row_out_on_open_water();
    const ktr_kmap_t* map = ktr_render_tile_current_map();
    // Tile (51, 19) is rock and (50, 19) is water, so a boat rowing east along row 19 meets the
    // rock.
    ASSERT_TRUE(ktr_kmap_is_solid(map, 51, 19));
    ASSERT_FALSE(ktr_kmap_is_solid(map, 50, 19));
    // The centre of tile (49, 19): 49 * 16 + 8 = 792 and 19 * 16 + 8 = 312.
    put_boat({49 * 16.0f + 8.0f, 19 * 16.0f + 8.0f});
    // Four seconds rowing east: the boat ends between 800 (the start of tile 50) and 812 (4 px
    // short of the rock at 816), with its eastward speed at 0.
    for (int i = 0; i < 60 * 4; ++i) step({ALLEGRO_KEY_D});
    EXPECT_LT(g_player.pos.x, 51 * 16.0f - 4.0f) << "through the rock";
    EXPECT_GT(g_player.pos.x, 50 * 16.0f) << "rowed up to it";
    EXPECT_EQ(g_boat.velocity.x, 0.0f);
    EXPECT_EQ(g_player.facing, 2) << "heading east";
    for (int i = 0; i < 30; ++i) step({ALLEGRO_KEY_W});
    EXPECT_EQ(g_player.facing, 0) << "heading north";
    EXPECT_EQ(g_player.pos.x, g_boat.position.x);
    EXPECT_EQ(g_player.pos.y, g_boat.position.y);

    // An empty step first, so the inventory key goes from up to down in the next step; the same
    // pattern comes before each press of E below.
    step();
    step({ktr_input_action_get_binding(KTR_ACTION_INVENTORY)});
    ASSERT_TRUE(ktr_ui_inventory_is_open());
    const ktr_vec2_t at = g_player.pos;
    // Half a second of S with the pack open: the boat must not move.
    for (int i = 0; i < 30; ++i) step({ALLEGRO_KEY_S});
    EXPECT_EQ(g_player.pos.y, at.y) << "the sea waits";
    // Pressing the inventory key again closes the pack; 30 steps give it time to close, and
    // close_now then makes sure it is shut.
    step({ktr_input_action_get_binding(KTR_ACTION_INVENTORY)});
    for (int i = 0; i < 30; ++i) step();
    EXPECT_FALSE(ktr_ui_inventory_is_open());
    ktr_ui_inventory_close_now(&g_player);
}

TEST_F(Cinematics, PressingEOnOpenWater) {
    struct Case {
        float dx;
        bool ship_known;
        const char* toast;
        uint32_t escape_after;
    };
    // 40 px is 2.5 tiles, shown as ~2; 200 px is 12.5 tiles, shown as ~12. At 32 px the boat
    // boards with no toast, and with no ship known the toast says so.
    const Case cases[] = {
        {40.0f, true, "Row closer to the ship to board (~2 tiles).", KTR_ESCAPE_ROW_OUT},
        {200.0f, true, "Row closer to the ship to board (~12 tiles).", KTR_ESCAPE_ROW_OUT},
        {32.0f, true, "", KTR_ESCAPE_BOARDING},
        {40.0f, false, "No rescue ship in this zone.", KTR_ESCAPE_ROW_OUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << " px, ship " << c.ship_known);
        row_out_on_open_water();
        ktr_ui_hud_set_toast(nullptr);
        // Overrides the ship flag that row_out_on_open_water just asserted was set.
        g_rescue_ship_known = c.ship_known ? 1 : 0;
        put_boat({g_rescue_ship_pos.x - c.dx, g_rescue_ship_pos.y});
        step();
        step({ALLEGRO_KEY_E});
        EXPECT_STREQ(ktr_ui_hud_toast_text(), c.toast);
        EXPECT_EQ(g_escape.state, c.escape_after);
        // The boarding sequence runs only in the case where the escape moved on to boarding.
        EXPECT_EQ(g_boarding.state, c.escape_after == KTR_ESCAPE_BOARDING ? KTR_SEQUENCE_RUNNING
                                                                          : KTR_SEQUENCE_INACTIVE);
    }
}

TEST_F(Cinematics, RowingWithoutAShipWarnsOnce) {
    row_out_on_open_water();
    g_rescue_ship_known = 0;
    testing::internal::CaptureStderr();
    // 121 s of steps, one second past the 120 s after which the warning is due.
    for (int i = 0; i < 60 * 121; ++i) step();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string warn = "[app_state] warn: rescue ship not sighted after 120 s in ROW_OUT";
    ASSERT_NE(err.find(warn), std::string::npos) << err;
    // A second search, starting after the first match, must find nothing.
    EXPECT_EQ(err.find(warn, err.find(warn) + 1), std::string::npos) << "only once";
    EXPECT_STREQ(ktr_ui_hud_toast_text(), "Rescue ship not sighted - check server logs");
}

// The scene's look over time: letterbox, horizon fade and flare flash.
TEST_F(Cinematics, TheEscapeOverlayFollowsItsClock) {
    struct Case {
        uint32_t state;
        float t;
        int letterbox;  // -1: none
        float fade, flare;
        const char* caption;
    };
    const Case cases[] = {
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
        // State and both clock fields are set to the case's time, so each case is looked at as a
        // single moment.
        g_escape = ktr_escape_t{c.state, c.t, c.t};
        int h = -1;
        // Returns 1 and fills h with the bar height when the letterbox shows, and 0 when it does
        // not.
        EXPECT_EQ(ktr_escape_cinematic_show_letterbox(&h), c.letterbox >= 0 ? 1 : 0);
        if (c.letterbox >= 0) {
            EXPECT_EQ(h, c.letterbox);
        }
        EXPECT_NEAR(ktr_escape_cinematic_horizon_fade_t(), c.fade, 1e-5f);
        EXPECT_NEAR(ktr_escape_cinematic_flare_t(), c.flare, 1e-5f);
        EXPECT_STREQ(ktr_escape_cinematic_caption(), c.caption);
    }
    // At 1.1 s the flare is at its peak; a third field of 7.3 instead of 1.1 leaves flare_t at
    // 1.0.
    g_escape = ktr_escape_t{KTR_ESCAPE_FLARE, 1.1f, 7.3f};
    EXPECT_EQ(ktr_escape_cinematic_flare_t(), 1.0f);
    // A flare_t of 1 gives a row step of 1, and -0.5 gives 8.
    EXPECT_EQ(ktr_cine_row_step(ktr_escape_cinematic_flare_t()), 1) << "every row flashes at the peak";
    EXPECT_EQ(ktr_cine_row_step(-0.5f), 8);
}

// Tile steps from the boat to the ship over water, keeping a tile clear of
// rocks and sand where the sea allows it.
std::vector<ktr_vec2_t> sea_route(const ktr_kmap_t* map, ktr_vec2_t from, ktr_vec2_t to) {
    // A breadth-first search over tiles with four neighbours. A tile is entered when it and its
    // eight neighbours are all open, when it is open and within two tiles (Manhattan) of the goal,
    // or when it is the start. The result is the tile centres from the first step after the start
    // up to the goal; it is empty when the goal cannot be reached.
    const int w = map->width, h = map->height;
    auto open = [&](int x, int y) { return !ktr_kmap_is_solid(map, x, y); };
    auto clear = [&](int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (!open(x + dx, y + dy)) return false;
        return true;
    };
    // Pixels to tiles: x = 792 gives tile 49.
    const int sx = static_cast<int>(from.x) / 16, sy = static_cast<int>(from.y) / 16;
    const int tx = static_cast<int>(to.x) / 16, ty = static_cast<int>(to.y) / 16;
    // -1 marks a tile not yet reached. The start is its own parent, so it is never queued again
    // and the walk back stops there.
    std::vector<int> prev(static_cast<size_t>(w * h), -1);
    std::deque<int> queue{sy * w + sx};
    prev[static_cast<size_t>(sy * w + sx)] = sy * w + sx;
    while (!queue.empty()) {
        const int at = queue.front();
        queue.pop_front();
        // The search is breadth-first, so the goal is first reached by a route with the fewest
        // tiles under these rules.
        if (at == ty * w + tx) break;
        const int x = at % w, y = at / w;
        const int dirs[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        for (const auto& d : dirs) {
            const int nx = x + d[0], ny = y + d[1];
            if (nx < 0 || ny < 0 || nx >= w || ny >= h || prev[static_cast<size_t>(ny * w + nx)] >= 0) continue;
            // Within two tiles of the ship only the tile itself has to be open, since the tiles
            // next to the goal need not all be water.
            const bool near_goal = std::abs(nx - tx) + std::abs(ny - ty) <= 2;
            if (!(clear(nx, ny) || (near_goal && open(nx, ny)) || (nx == sx && ny == sy))) continue;
            prev[static_cast<size_t>(ny * w + nx)] = at;
            queue.push_back(ny * w + nx);
        }
    }
    std::vector<ktr_vec2_t> route;
    // Unreachable: the empty route makes the test fail at its ASSERT_FALSE.
    if (prev[static_cast<size_t>(ty * w + tx)] < 0) return route;
    // Walks back from the goal through the parents and stops before the start tile, then reverses
    // into rowing order.
    for (int at = ty * w + tx; at != sy * w + sx; at = prev[static_cast<size_t>(at)])
        route.push_back({(at % w) * 16.0f + 8.0f, (at / w) * 16.0f + 8.0f});
    std::reverse(route.begin(), route.end());
    return route;
}

TEST_F(Cinematics, AWholeEscapeFromTheBeachEndsOnTheSurvivalScreen) {
    ktr_app_state_change_zone(KTR_ZONE_BEACH);
    ASSERT_EQ(g_current_zone, KTR_ZONE_BEACH);
    clear_world();
    const ktr_dinghy_t* dinghy = nullptr;
    // If several dinghies have param 0, the last one found is used.
    for (int i = 0; i < g_dinghy_count; ++i)
        if (g_dinghies[static_cast<size_t>(i)].param == 0) dinghy = &g_dinghies[static_cast<size_t>(i)];
    ASSERT_NE(dinghy, nullptr);
    g_player.pos = {dinghy->pos.x + 6.0f, dinghy->pos.y};
    ktr_inv_init(&g_player.inventory);
    // The oars are needed to shove off and are used up when the boat leaves.
    ktr_inv_add(&g_player.inventory, 0x0101, ktr_item_lookup_id_by_name("oars"), 1, nullptr, nullptr);

    // Shove off: the oars go, the scene starts, and after 2.2 s the beach
    // gives way to open water.
    step({ALLEGRO_KEY_E});
    ASSERT_EQ(g_escape.state, KTR_ESCAPE_SHOVE_OFF);
    EXPECT_FALSE(ktr_inv_has_name(&g_player.inventory, "oars"));
    EXPECT_STREQ(ktr_escape_cinematic_caption(), "You push off.");
    EXPECT_EQ(g_escape_zone_swap_pending, 1);
    int steps = 0;
    while (g_current_zone == KTR_ZONE_BEACH && steps++ < 60 * 4) step();
    ASSERT_EQ(g_current_zone, KTR_ZONE_OPEN_WATER);
    EXPECT_TRUE(g_escape_cine.flags & KTR_ESCAPE_CINE_SURF);
    EXPECT_EQ(g_escape.state, KTR_ESCAPE_ROW_OUT);
    EXPECT_EQ(g_player.on_boat, 1);
    EXPECT_STREQ(ktr_escape_cinematic_caption(), "Open water.");

    // Row with the movement keys along a route through the reefs.
    const ktr_kmap_t* map = ktr_render_tile_current_map();
    // The route is worked out once, from where the boat comes out on open water.
    const auto route = sea_route(map, g_player.pos, g_rescue_ship_pos);
    ASSERT_FALSE(route.empty()) << "no way to the ship by sea";
    size_t next = 0;
    bool rowed_animation = false;
    // Rows for up to 300 s, stopping once within 24 px of the ship.
    for (steps = 0; steps < 60 * 300 && ktr_vec2_dist2(g_player.pos, g_rescue_ship_pos) > 24.0f * 24.0f; ++steps) {
        while (next + 1 < route.size() && ktr_vec2_dist2(g_player.pos, route[next]) < 6.0f * 6.0f) ++next;
        const ktr_vec2_t goal = next + 1 < route.size() ? route[next] : g_rescue_ship_pos;
        const float dx = goal.x - g_player.pos.x, dy = goal.y - g_player.pos.y;
        std::vector<int> keys;
        // A 2 px dead zone on each axis keeps the keys from flipping back and forth over a
        // waypoint; both axes can be pressed at once for a diagonal.
        if (dx > 2.0f) keys.push_back(ALLEGRO_KEY_D);
        if (dx < -2.0f) keys.push_back(ALLEGRO_KEY_A);
        if (dy > 2.0f) keys.push_back(ALLEGRO_KEY_S);
        if (dy < -2.0f) keys.push_back(ALLEGRO_KEY_W);
        ktr_keyset_t set{};
        for (int k : keys) ktr_input_set_bit(&set, k);
        ALLEGRO_MOUSE_STATE mouse{};
        ktr_input_poll_states(set, mouse);
        ktr_app_state_tick(kDt);
        // Records whether any step showed the rowing animation.
        rowed_animation |= g_boat_anim_row == 1;
        // The boat's centre must never be on a solid tile.
        ASSERT_FALSE(ktr_kmap_is_solid(map, static_cast<int>(g_player.pos.x) / 16,
                                       static_cast<int>(g_player.pos.y) / 16))
            << "the boat is on a rock at " << g_player.pos.x << "," << g_player.pos.y;
    }
    ASSERT_LE(ktr_vec2_dist2(g_player.pos, g_rescue_ship_pos), 24.0f * 24.0f) << "never reached the ship";
    EXPECT_TRUE(rowed_animation);
    EXPECT_TRUE(g_escape_cine.flags & KTR_ESCAPE_CINE_HORN);
    EXPECT_TRUE(g_escape_cine.flags & KTR_ESCAPE_CINE_SEEN);

    // Board, climb the ropes, fire the flares: rescued.
    step();
    step({ALLEGRO_KEY_E});
    ASSERT_EQ(g_escape.state, KTR_ESCAPE_BOARDING);
    EXPECT_STREQ(ktr_escape_cinematic_caption(), "Hands reach down.");
    uint16_t flags = 0;
    // Up to 8 s, until the screen leaves the game. The flags are ORed together, so each flag set
    // at any step counts even if it is cleared later. The EXPECT_NEAR below wants 6.2 * 60 = 372
    // steps, give or take 3.
    for (steps = 0; steps < 60 * 8 && g_screen == KTR_SCREEN_IN_GAME; ++steps) {
        flags |= g_escape_cine.flags;
        step();
    }
    EXPECT_TRUE(flags & KTR_ESCAPE_CINE_CLIMAX);
    EXPECT_TRUE(flags & KTR_ESCAPE_CINE_FLARE_1);
    EXPECT_TRUE(flags & KTR_ESCAPE_CINE_FLARE_2);
    EXPECT_TRUE(flags & KTR_ESCAPE_CINE_FLARE_3);
    EXPECT_EQ(g_screen, KTR_SCREEN_OUTRO);
    EXPECT_EQ(g_escape.state, KTR_ESCAPE_NOT_STARTED) << "the scene is put away after the rescue";
    EXPECT_EQ(g_palette_fire_active, 0);
    // Boarding (4 s) and the flares (2.2 s) end the run in about 6.2 s.
    EXPECT_NEAR(steps, 6.2f * 60.0f, 3.0f);
}

}  // namespace
