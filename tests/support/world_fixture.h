// Worlds on the real compiled maps for the simulation's tests: the asset
// root set, the tables checked, a world on the heap, and small helpers to
// place things and step.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

#include "base/asset_path.h"
#include "sim/dialogue.h"
#include "sim/items.h"
#include "sim/solo.h"
#include "sim/world.h"

namespace ktr_test {

inline constexpr float kStep = 1.0f / 60.0f;

class WorldTest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        ASSERT_EQ(ktr_asset_path_set_root(KTR_BUILD_DIR "/assets"), 0);
        ASSERT_EQ(ktr_item_registry_init(), 0);
        ASSERT_EQ(ktr_dialogue_init(), 0);
    }
    void SetUp() override {
        world_ = std::make_unique<ktr_world_t>();
        ktr_world_init(world_.get(), 42);
        ASSERT_EQ(ktr_solo_new_run(world_.get(), 42), 0);
        ktr_world_clear_events(world_.get());
    }
    void TearDown() override { ktr_world_unload(world_.get()); }

    ktr_world_t* w() { return world_.get(); }
    ktr_world_player_t& me() { return w()->players[0]; }
    ktr_player_t& body() { return me().body; }

    // Zone `id` loaded around the player, with nobody else about.
    void go_to(int zone) {
        ASSERT_EQ(ktr_world_load_zone(w(), zone, w()->zone), 0);
        clear_actors();
        ktr_world_clear_events(w());
    }
    void clear_actors() {
        ktr_npc_arena_init(&w()->npcs);
        ktr_zombie_arena_init(&w()->zombies);
    }
    void give(const char* key, uint16_t count = 1) {
        const uint16_t id = ktr_item_lookup_id_by_name(key);
        ASSERT_NE(id, 0) << key;
        ASSERT_TRUE(ktr_inv_add(&body().inventory, ktr_item_footprint(ktr_item_lookup(id)), id, count, nullptr, nullptr));
    }
    bool has(const char* key) { return ktr_inv_has_name(&body().inventory, key) != 0; }

    // One solo step with these buttons and this movement.
    void step(uint8_t buttons = 0, float mx = 0.0f, float my = 0.0f, float dt = kStep) {
        ktr_player_command_t cmd{mx, my, 0.0f, buttons};
        ktr_solo_step(w(), cmd, dt);
    }
    void steps(int n, uint8_t buttons = 0, float mx = 0.0f, float my = 0.0f) {
        for (int i = 0; i < n; ++i) step(buttons, mx, my);
    }
    int op(uint8_t kind, int a = 0, int b = 0, int c = 0, int d = 0, uint16_t count = 0) {
        const ktr_world_op_t o{kind, static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c),
                               static_cast<uint8_t>(d), count};
        return ktr_world_apply_op(w(), 0, &o);
    }

    // Events of this kind since the last clear, for player 0 or the zone.
    std::vector<ktr_world_event_t> events(uint8_t kind) {
        std::vector<ktr_world_event_t> out;
        for (int i = 0; i < w()->event_count; ++i)
            if (w()->events[static_cast<size_t>(i)].kind == kind) out.push_back(w()->events[static_cast<size_t>(i)]);
        return out;
    }
    std::string last_toast() {
        const auto t = events(KTR_EV_TOAST);
        return t.empty() ? std::string() : std::string(t.back().text.data());
    }

    // The first tile of `id` on the loaded map (-1 when none).
    bool find_tile(uint16_t id, int* x, int* y) {
        for (int ty = 0; ty < w()->map.height; ++ty)
            for (int tx = 0; tx < w()->map.width; ++tx)
                if (ktr_kmap_tile_at(&w()->map, tx, ty) == id) {
                    *x = tx;
                    *y = ty;
                    return true;
                }
        return false;
    }

    std::unique_ptr<ktr_world_t> world_;
};

inline ktr_vec2_t tile_centre(int x, int y) { return {x * 16.0f + 8.0f, y * 16.0f + 8.0f}; }

}  // namespace ktr_test
