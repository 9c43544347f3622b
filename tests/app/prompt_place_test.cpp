// Where the interact prompt stands on the picture: over the thing, but never
// over the player's own sprite nor under the tutorial's hint box. Drawn by the
// real world view into the framebuffer and read back.
#include <gtest/gtest.h>

#include "app/world_view.h"
#include "drawn_text.h"
#include "render/camera.h"
#include "sim/items.h"
#include "ui/tutorial.h"
#include "world_fixture.h"

namespace {

class PromptPlace : public ktr_test::WorldTest {
protected:
    void SetUp() override {
        ktr_test::WorldTest::SetUp();
        ASSERT_FALSE(ktr_test::ui_glyphs().sheet.empty());
        clear_actors();
        ktr_item_entity_arena_init(&w()->items);
    }
    // The tutorial on its second hint, "Move the mouse to aim", as at a first start.
    static void show_second_hint() {
        ktr_tutorial_init(false);
        ktr_tutorial_actions_t a{};
        a.move_held = true;
        for (int i = 0; i < 600 && ktr_tutorial_current_hint() < 1; ++i) ktr_tutorial_tick(&a, 1.0f / 60.0f);
        a = ktr_tutorial_actions_t{};
        for (int i = 0; i < 600 && !ktr_tutorial_is_showing(); ++i) ktr_tutorial_tick(&a, 1.0f / 60.0f);
    }
};

struct Box {
    int x, y, w, h;
};
bool overlaps(const Box& a, const Box& b) { return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h; }

// The player in the top cells, where the camera rests against the map's top
// edge and the hint box sits over the row above the player: an item just
// above the player, and an NPC just below, each read whole and clear.
TEST_F(PromptPlace, ThePromptKeepsClearOfThePlayerAndTheHint) {
    show_second_hint();
    int hx = 0, hy = 0, hw = 0, hh = 0;
    ASSERT_TRUE(ktr_tutorial_box(&hx, &hy, &hw, &hh));
    struct Case {
        const char* what;
        ktr_vec2_t offset;  // of the thing from the player
        bool npc;
        const char* words;
    } cases[] = {
        {"an item just above", {0.0f, -12.0f}, false, "Pick up Prison Shank"},
        {"an item beside", {12.0f, -4.0f}, false, "Pick up Prison Shank"},
        {"an NPC just below", {0.0f, 16.0f}, true, "Talk to"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ktr_item_entity_arena_init(&w()->items);
        clear_actors();
        const ktr_vec2_t at{body().pos.x + c.offset.x, body().pos.y + c.offset.y};
        if (c.npc)
            ktr_npc_spawn(&w()->npcs, 1, at);
        else
            ktr_item_entity_spawn(&w()->items, ktr_item_lookup_id_by_name("shank"), 1, at);
        ktr_camera_t cam{};
        ktr_camera_init(&cam, w()->map.width, w()->map.height);
        ktr_camera_set_target(&cam, body().pos);
        cam.x = cam.target_x;
        cam.y = cam.target_y;
        ktr_camera_clamp_to_map(&cam);
        ktr_world_view_draw(w(), 0, cam, 0, true);
        ktr_tutorial_render();
        int tx = 0, ty = 0;
        ASSERT_TRUE(ktr_test::find_text(ktr_test::framebuffer_picture(), ktr_test::ui_glyphs(), c.words, 2, &tx, &ty))
            << "the prompt is read whole: " << ktr_test::drawn_lines(2);
        const Box prompt{tx - 24, ty - 3, 8 * 24, 14};
        const int px = static_cast<int>(body().pos.x - cam.x) + cam.view_w / 2;
        const int py = static_cast<int>(body().pos.y - cam.y) + cam.view_h / 2;
        EXPECT_FALSE(overlaps(prompt, {px - 8, py - 8, 16, 16})) << "over the player at " << px << "," << py;
        EXPECT_FALSE(overlaps(prompt, {hx, hy, hw, hh})) << "under the hint box";
        EXPECT_TRUE(ktr_test::drawn("Move the mouse to aim", 14)) << "the hint reads too";
    }
}

}  // namespace
