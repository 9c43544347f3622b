// The world view and the HUD drawn by the real renderer on a private Xvfb:
// the prison with an infection countdown running and a toast showing.
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "base/asset_path.h"
#include "app/scenes.h"
#include "app/solo_run.h"
#include "data_home.h"
#include "game.h"
#include "input/input.h"
#include "render/render.h"
#include "sim/infection.h"
#include "sim/items.h"
#include "sim/zones.h"
#include "ui/dialogue_overlay.h"
#include "render/palette_fx.h"
#include "render/tile.h"
#include "ui/hud.h"
#include "ui/inventory_screen.h"
#include "xvfb.h"

namespace {

struct DisplayDeleter {
    void operator()(ALLEGRO_DISPLAY* d) const { al_destroy_display(d); }
};

std::vector<uint8_t> framebuffer() { return ktr_render_framebuffer()->pixels; }

// Pixels of `index` in the rectangle.
int count_index(const std::vector<uint8_t>& fb, int x0, int y0, int w, int h, uint8_t index) {
    int n = 0;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) n += fb[static_cast<size_t>(y) * KTR_INTERNAL_W + x] == index;
    return n;
}

TEST(WorldView, HudShowsTheInfectionCountdownAndAToast) {
    ASSERT_FALSE(ktr_test::xvfb_display().empty()) << "Xvfb did not start";
    ASSERT_TRUE(al_init());
    ASSERT_TRUE(al_init_image_addon());
    ASSERT_TRUE(al_install_keyboard());
    ktr_asset_path_set_root(KTR_BUILD_DIR "/assets");
    al_set_new_display_flags(ALLEGRO_WINDOWED | ALLEGRO_OPENGL | ALLEGRO_PROGRAMMABLE_PIPELINE);
    std::unique_ptr<ALLEGRO_DISPLAY, DisplayDeleter> display(al_create_display(960, 540));
    ASSERT_TRUE(display);
    ASSERT_EQ(ktr_render_init(display.get(), 0), 0);
    const ktr_test::DataHome home(ktr_test::kVeteranSettings);  // the game's files stay the test's
    ASSERT_EQ(ktr_app_state_init(display.get()), 0);

    ktr_app_state_start_new_run();
    g_screen = KTR_SCREEN_IN_GAME;
    ktr_world_player_t& me = *ktr_app_state_solo_player();
    ktr_player_t& body = me.body;
    ktr_infection_expose(body.infection.get());
    ktr_keyset_t none{};
    ALLEGRO_MOUSE_STATE mouse{};
    ktr_input_poll_states(none, mouse);
    for (int i = 0; i < 60 * 20; ++i) ktr_app_state_tick_in_game(1.0f / 60);  // 20 s in
    ASSERT_EQ(ktr_infection_state_get(body.infection.get()), KTR_INFECTION_INCUBATING);
    ktr_ui_hud_set_toast("The door is locked.");
    ktr_app_state_render(display.get());

    const auto fb = framebuffer();
    // "* INFECTED 100s *" centred at y 16, in 14 or 11 as it blinks.
    EXPECT_GT(count_index(fb, 150, 16, 180, 8, 14) + count_index(fb, 150, 16, 180, 8, 11), 40);
    // "INFECTED 1:40" under it at (204, 28) in the bright interface colour,
    // clear of the clock.
    EXPECT_GT(count_index(fb, 204, 28, 13 * 8, 8, 15), 30);
    EXPECT_GT(count_index(fb, 205, 29, 13 * 8, 8, KTR_HUD_SHADOW), 10) << "with its shadow";
    EXPECT_EQ(count_index(fb, 150, 2, 180, 10, 15), 0);
    // The toast centred at y 220 in 11.
    EXPECT_GT(count_index(fb, 160, 220, 160, 8, 11), 30);
    // Health bar: full, in 14.
    EXPECT_GT(count_index(fb, 4, KTR_HUD_ROW_HP, 120, 7, 14), 600);

    ALLEGRO_BITMAP* back = al_get_backbuffer(display.get());
    EXPECT_TRUE(al_save_bitmap(ktr_test::artifact_path("hud_infected_toast.png").c_str(), back));

    // The inventory screen over the world, with a few things in the pack.
    ktr_ui_hud_set_toast(nullptr);
    for (const char* key : {"bread", "bread", "knife", "rope", "bandage", "pistol", "pistol_ammo", "fuel_can"})
        ktr_inv_add(&body.inventory, 0x0101, ktr_item_lookup_id_by_name(key), 1, nullptr, nullptr);
    ktr_ui_inventory_toggle();
    for (int i = 0; i < 30; ++i) ktr_app_state_tick_in_game(1.0f / 60);
    ktr_app_state_render(display.get());
    {
        const auto inv = framebuffer();
        EXPECT_GT(count_index(inv, 27, 66, 6 * 18, 4 * 18, 7), 16 * 16 * 10) << "the grid's empty cells";
        EXPECT_GT(count_index(inv, 25, 50, 72, 8, 11), 30) << "the INVENTORY title";
    }
    EXPECT_TRUE(al_save_bitmap(ktr_test::artifact_path("inventory.png").c_str(), al_get_backbuffer(display.get())));
    ktr_ui_inventory_toggle();
    for (int i = 0; i < 30; ++i) ktr_app_state_tick_in_game(1.0f / 60);
    ASSERT_FALSE(ktr_ui_inventory_is_open());

    // A conversation with the first NPC of the prison.
    {
        ktr_npc_iter_t it;
        ktr_npc_iter_init(&it, &g_world.npcs);
        ktr_npc_t* npc = ktr_npc_iter_next(&it);
        ASSERT_NE(npc, nullptr);
        ASSERT_EQ(ktr_ui_dialogue_open(npc->type_id, &body.inventory), 1);
        for (int i = 0; i < 30; ++i) ktr_app_state_tick_in_game(1.0f / 60);
        ktr_app_state_render(display.get());
        const auto talk = framebuffer();
        EXPECT_GT(count_index(talk, 16, 180, 448, 60, 240), 448 * 20) << "the dialog box";
        EXPECT_GT(count_index(talk, 22, 186, 200, 8, 228), 20) << "the speaker's name";
        EXPECT_TRUE(al_save_bitmap(ktr_test::artifact_path("dialogue.png").c_str(), al_get_backbuffer(display.get())));
        ktr_ui_dialogue_close();
    }

    // Every walkable zone on screen after a few seconds of play, for people
    // to look at: the tiles fill the view and the player is drawn.
    ktr_infection_reset(body.infection.get());
    for (int zone = 1; zone <= 9; ++zone) {
        if (zone == 8) continue;  // open water has its own view
        ktr_app_state_change_zone(zone);
        ASSERT_EQ(g_world.zone, zone);
        for (int i = 0; i < 120; ++i) ktr_app_state_tick_in_game(1.0f / 60);
        body.health = 100;
        me.ended = KTR_PLAYER_PLAYING;
        g_screen = KTR_SCREEN_IN_GAME;
        ktr_app_state_render(display.get());
        const auto view = framebuffer();
        EXPECT_LT(count_index(view, 0, 30, 480, 200, 0), 480 * 200 / 20) << "zone " << zone << " is mostly empty";
        EXPECT_TRUE(al_save_bitmap(ktr_test::artifact_path("zone_" + std::to_string(zone) + ".png").c_str(),
                                   al_get_backbuffer(display.get())));
    }

    auto save = [&](const char* name) {
        EXPECT_TRUE(al_save_bitmap(ktr_test::artifact_path(name).c_str(), al_get_backbuffer(display.get())));
    };
    // Landmarks a player should know at a glance: the logging truck across
    // the road, the car by the river, the gas station's pumps on their
    // islands, the wreck in the prison yard.
    {
        struct Landmark {
            int zone, tx, ty;
            const char* name;
            uint8_t colour_first, colour_last;  // a ramp the landmark must show
            int at_least;
        } landmarks[] = {
            {KTR_ZONE_LOGGING_ROAD, 41, 18, "landmark_truck.png", 136, 143, 150},   // the yellow cab
            {KTR_ZONE_RIVER, 15, 19, "landmark_car.png", 120, 127, 150},            // rusted paint
            {KTR_ZONE_GAS_STATION, 30, 16, "landmark_pumps.png", 208, 215, 150},    // red pumps
            {KTR_ZONE_PRISON, 49, 27, "landmark_yard_wreck.png", 120, 127, 150},
        };
        for (const Landmark& l : landmarks) {
            ktr_app_state_change_zone(l.zone);
            ASSERT_EQ(g_world.zone, l.zone);
            ktr_npc_arena_init(&g_world.npcs);
            ktr_zombie_arena_init(&g_world.zombies);
            body.pos = {l.tx * 16.0f + 8.0f, l.ty * 16.0f + 40.0f};
            ktr_app_state_snap_camera();
            g_screen = KTR_SCREEN_IN_GAME;
            ktr_app_state_render(display.get());
            const auto view = framebuffer();
            int n = 0;
            for (int c = l.colour_first; c <= l.colour_last; ++c)
                n += count_index(view, 160, 60, 160, 120, static_cast<uint8_t>(c));
            EXPECT_GT(n, l.at_least) << l.name;
            save(l.name);
        }
    }

    // Open water: the boat a little off the ship once it has been seen, with
    // the ship's outline and the searchlight between them.
        auto keys = [](std::initializer_list<int> held) {
        ktr_keyset_t set{};
        for (int k : held) ktr_input_set_bit(&set, k);
        ALLEGRO_MOUSE_STATE m{};
        ktr_input_poll_states(set, m);
    };
    ktr_app_state_change_zone(KTR_ZONE_OPEN_WATER);
    ASSERT_EQ(g_world.zone, KTR_ZONE_OPEN_WATER);
    ASSERT_TRUE(g_world.ship_known);
    const ktr_vec2_t ship = g_world.ship_pos;
    g_screen = KTR_SCREEN_IN_GAME;
    me.escape = ktr_escape_t{KTR_ESCAPE_ROW_OUT, 3.0f, 5.2f};
    body.pos = {ship.x - 56.0f, ship.y + 24.0f};
    ktr_boat_init(&me.boat, body.pos);
    ktr_app_state_snap_camera();
    keys({ALLEGRO_KEY_W});
    for (int i = 0; i < 20; ++i) ktr_app_state_tick_in_game(1.0f / 60);
    ASSERT_TRUE(ktr_escape_cinematic_show_searchlight(&me));
    ktr_app_state_render(display.get());
    {
        const auto sea = framebuffer();
        const int sx = static_cast<int>(ship.x - g_camera.x) + 240;
        const int sy = static_cast<int>(ship.y - g_camera.y) + 135;
        EXPECT_GT(count_index(sea, sx - 28, sy - 20, 56, 40, 4), 2 * (48 + 32)) << "the ship's outline";
        EXPECT_GT(count_index(sea, 0, 0, 480, 270, 11), 40) << "the searchlight";
        EXPECT_GT(count_index(sea, 0, 246, 480, 20, 2), 30) << "the caption";
    }
    save("open_water.png");

    // Alongside: E boards, and half-way up the ropes the letterbox frames the
    // burning ship.
    body.pos = {ship.x - 20.0f, ship.y + 16.0f};
    ktr_boat_init(&me.boat, body.pos);
    keys({});
    ktr_app_state_tick_in_game(1.0f / 60);
    keys({ALLEGRO_KEY_E});
    ktr_app_state_tick_in_game(1.0f / 60);
    keys({});
    ASSERT_EQ(me.escape.state, KTR_ESCAPE_BOARDING);
    for (int i = 0; i < 150; ++i) ktr_app_state_tick_in_game(1.0f / 60);
    ktr_app_state_render(display.get());
    {
        const auto board = framebuffer();
        EXPECT_EQ(count_index(board, 0, 0, 480, 18, 0), 480 * 18) << "the top bar";
        EXPECT_GT(count_index(board, 0, 252, 480, 18, 0), 480 * 14) << "the bottom bar";
        EXPECT_GT(count_index(board, 100, 238, 280, 8, 2), 30) << "Up the ropes.";
    }
    save("escape_boarding.png");

    // The flares at their brightest: every row flashes.
    while (me.escape.state == KTR_ESCAPE_BOARDING) ktr_app_state_tick_in_game(1.0f / 60);
    for (int i = 0; i < 66; ++i) ktr_app_state_tick_in_game(1.0f / 60);
    ASSERT_EQ(ktr_cine_row_step(ktr_escape_cinematic_flare_t(&me)), 1);
    ktr_app_state_render(display.get());
    {
        const auto flare = framebuffer();
        EXPECT_GT(count_index(flare, 0, 40, 480, 180, 2) + count_index(flare, 0, 40, 480, 180, 10), 480 * 170);
    }
    save("escape_flare.png");
    while (g_screen == KTR_SCREEN_IN_GAME) ktr_app_state_tick_in_game(1.0f / 60);
    EXPECT_EQ(g_screen, KTR_SCREEN_OUTRO);

    // Climbing down the prison wall: darkening lines, the caption and the bar.
    g_screen = KTR_SCREEN_IN_GAME;
    ktr_app_state_start_new_run();
    ktr_world_player_t& climber = *ktr_app_state_solo_player();
    climber.climb = ktr_climb_t{KTR_SEQUENCE_RUNNING, 1.5f};
    ktr_app_state_render(display.get());
    {
        const auto climb = framebuffer();
        EXPECT_GT(count_index(climb, 176, 123, 128, 8, 2), 40) << "Climbing down...";
        EXPECT_EQ(count_index(climb, 180, 137, 45, 4, 12), 45 * 4) << "three eighths of the bar";
        EXPECT_EQ(count_index(climb, 0, 0, 480, 1, 0), 480) << "a dark line every fourth row";
    }
    save("climb.png");
    ktr_climb_reset(&climber.climb);

    // The river's bales just lit, with a shot across the road: the caption,
    // flames, the trace and its sparks.
    ktr_app_state_change_zone(KTR_ZONE_RIVER);
    ASSERT_EQ(g_world.zone, KTR_ZONE_RIVER);
    ktr_zombie_arena_init(&g_world.zombies);
    ktr_world_player_t& burner = *ktr_app_state_solo_player();
    {
        // Beside the stack on the bridge, lit the player's way; it burns where it stands.
        int bx = -1, by = -1;
        for (int y = 0; y < g_world.map.height && bx < 0; ++y)
            for (int x = 0; x < g_world.map.width && bx < 0; ++x)
                if (ktr_kmap_tile_at(&g_world.map, x, y) == KTR_TILE_HAY_BALES) bx = x, by = y;
        ASSERT_GE(bx, 0);
        burner.body.pos = {(bx - 0.7f) * 16.0f, (by + 0.5f) * 16.0f};
        for (const char* key : {"fuel_can", "matches"})
            ktr_inv_add(&burner.body.inventory, 0x0101, ktr_item_lookup_id_by_name(key), 1, nullptr, nullptr);
        ktr_app_state_snap_camera();
        keys({ALLEGRO_KEY_E});
        ktr_app_state_tick_in_game(1.0f / 60);
        ASSERT_EQ(g_world.burn.state, KTR_SEQUENCE_RUNNING);
    }
    keys({});
    for (int i = 0; i < 20; ++i) ktr_app_state_tick_in_game(1.0f / 60);
    const ktr_vec2_t at = burner.body.pos;
    ktr_bullet_fx_push_trace(at, {at.x + 150.0f, at.y - 40.0f});
    ktr_bullet_fx_push_impact(true, {at.x + 150.0f, at.y - 40.0f});
    ktr_bullet_fx_tick(0.06f);
    ktr_app_state_render(display.get());
    {
        const auto burn = framebuffer();
        EXPECT_GT(count_index(burn, 176, 123, 128, 8, 2), 40) << "It catches fast.";
        EXPECT_GE(count_index(burn, 0, 0, 480, 270, 6), 4) << "the trace's 6-pixel tail";
        EXPECT_GE(count_index(burn, 0, 0, 480, 270, 10), 4) << "its head";
        EXPECT_GT(count_index(burn, 0, 0, 480, 270, 14), 6) << "the hit's sparks";
        int fire = 0;
        for (int index = KTR_PAL_FIRE_FIRST; index < KTR_PAL_FIRE_FIRST + 8; ++index)
            fire += count_index(burn, 240, 100, 60, 90, static_cast<uint8_t>(index));
        EXPECT_GT(fire, 200) << "flames over the bales beside the player";
    }
    save("burn.png");
    for (int i = 0; i < 100; ++i) ktr_app_state_tick_in_game(1.0f / 60);  // 2 s into the fire
    ktr_app_state_render(display.get());
    {
        const auto peak = framebuffer();
        int fire = 0;
        for (int index = KTR_PAL_FIRE_FIRST; index < KTR_PAL_FIRE_FIRST + 8; ++index)
            fire += count_index(peak, 240, 100, 60, 90, static_cast<uint8_t>(index));
        EXPECT_GT(fire, 600) << "the whole stack ablaze";
    }
    save("burn_peak.png");
    ktr_bullet_fx_clear();

    // Shoving off from the beach as the horizon fades.
    ktr_app_state_change_zone(KTR_ZONE_BEACH);
    ASSERT_EQ(g_world.zone, KTR_ZONE_BEACH);
    ktr_zombie_arena_init(&g_world.zombies);
    ktr_world_player_t& rower = *ktr_app_state_solo_player();
    for (int i = g_world.dinghy_count - 1; i >= 0; --i)
        if (g_world.dinghies[static_cast<size_t>(i)].param == 0) rower.body.pos = g_world.dinghies[static_cast<size_t>(i)].pos;
    ktr_inv_add(&rower.body.inventory, 0x0101, ktr_item_lookup_id_by_name("oars"), 1, nullptr, nullptr);
    ktr_app_state_snap_camera();
    keys({ALLEGRO_KEY_E});
    ktr_app_state_tick_in_game(1.0f / 60);
    keys({});
    for (int i = 0; i < 107; ++i) ktr_app_state_tick_in_game(1.0f / 60);
    ASSERT_EQ(rower.escape.state, KTR_ESCAPE_SHOVE_OFF);
    ktr_app_state_render(display.get());
    {
        const auto shove = framebuffer();
        EXPECT_EQ(count_index(shove, 0, 0, 480, 18, 0), 480 * 18) << "the top bar";
        EXPECT_GT(count_index(shove, 100, 238, 280, 8, 2), 30) << "The hull breaks the surf.";
    }
    save("escape_shove_off.png");

    ktr_app_state_shutdown();
    ktr_render_shutdown();
}

}  // namespace
