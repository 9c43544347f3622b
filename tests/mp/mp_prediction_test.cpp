// The own player in the real multiplayer step against the server core: it
// moves at once for each command it sends, and each snapshot reconciles it.
// In steady walking and sprinting the shown position moves at most one or
// two commands' worth in a frame (a snap or a pull back would be more), and
// once the player stops it agrees with the server within a pixel.
#include <allegro5/allegro.h>

#include <cmath>

#include "mp_fixture.h"
#include "net/prediction.h"
#include "server/srv_internal.h"

namespace {

class MpPrediction : public ktr_test::MpGame {
protected:
    ktr_world_player_t* me() { return ktr_world_player(&g_world, KTR_SOLO_SLOT); }
    ktr_world_player_t* server_me() {
        for (ktr_srv_session_t& s : core()->sessions)
            if (s.state == KTR_SRV_PLAYING && s.player.entity_id == ktr_app_state_mp_self_id())
                return ktr_srv_world_player(core(), &s);
        return nullptr;
    }

    // 50 ms of the shared clock every three steps, as 60 frames a second.
    void frame(std::initializer_list<int> held) { step(held, (++frame_ % 3 == 0) ? 16 : 17); }

    // The start of a long open row of the prison's floor.
    static ktr_vec2_t open_row(const ktr_world_t* w, int want) {
        for (int ty = 1; ty < w->map.height - 1; ++ty)
            for (int tx = 3; tx + want + 3 < w->map.width; ++tx) {
                bool open = true;
                for (int dx = -2; dx <= want + 2 && open; ++dx)
                    for (int dy = -1; dy <= 1 && open; ++dy) open = !ktr_kmap_is_solid(&w->map, tx + dx, ty + dy);
                if (open) return {tx * 16.0f + 8.0f, ty * 16.0f + 8.0f};
            }
        return {0, 0};
    }

    int frame_ = 0;
};

TEST_F(MpPrediction, TheOwnPlayerMovesAtOnceAndEndsWhereTheServerHasIt) {
    struct Case {
        const char* what;
        std::initializer_list<int> keys;
        float command_px;  // one command's movement
        float from_x;      // where on the open row it starts, px from its west end
    };
    const Case cases[] = {{"walking east", {ALLEGRO_KEY_D}, 3.2f, 0.0f},
                          {"walking west", {ALLEGRO_KEY_A}, 3.2f, 320.0f},
                          {"sprinting east", {ALLEGRO_KEY_D, ALLEGRO_KEY_LSHIFT}, 4.8f, 0.0f}};
    join();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Onto open floor; the first snapshot there is far off, and snaps.
        ktr_world_player_t* theirs = server_me();
        ASSERT_NE(theirs, nullptr);
        ktr_vec2_t start = open_row(core()->zones[0].world.get(), 24);
        ASSERT_GT(start.x, 0.0f);
        start.x += c.from_x;
        theirs->body.pos = start;
        theirs->body.stamina = 100.0f;
        ASSERT_TRUE(steps_until(
            [&] { return std::abs(me()->body.pos.x - start.x) < 1.0f && std::abs(me()->body.pos.y - start.y) < 1.0f; },
            400, 17));
        for (int i = 0; i < 30; ++i) frame({});

        // The first command moves the player before the server has heard of it.
        const ktr_vec2_t before = me()->body.pos;
        int f = 0;
        auto moved = [] {
            const ktr_prediction_entry_t* last = ktr_prediction_at(&g_prediction, ktr_prediction_count(&g_prediction) - 1);
            return last && (last->command.move_x != 0 || last->command.move_y != 0);
        };
        while (!moved()) {
            frame(c.keys);
            ASSERT_LT(++f, 10);
        }
        EXPECT_GT(std::sqrt(ktr_vec2_dist2(before, me()->body.pos)), 0.9f * c.command_px);

        float max_jump = 0.0f;
        float back = 0.0f;  // the largest pull back against the walk in a frame
        const float dir = c.from_x > 0.0f ? -1.0f : 1.0f;
        for (int i = 0; i < 60; ++i) {
            const ktr_vec2_t was = me()->body.pos;
            frame(c.keys);
            max_jump = std::max(max_jump, std::sqrt(ktr_vec2_dist2(was, me()->body.pos)));
            back = std::max(back, -(me()->body.pos.x - was.x) * dir);
        }
        // The wire's whole pixels leave the replay under a pixel off, and a
        // blend takes a quarter of that in a frame; a blend towards where an
        // older snapshot had the player would pull back most of a command.
        EXPECT_LT(back, 0.25f);
        // Two commands fall in one frame now and then; the wire's whole pixels
        // add a fraction. A snap (16 px) or a pull back to a stale snapshot
        // would show here.
        EXPECT_LT(max_jump, 2.0f * c.command_px + 1.0f);
        EXPECT_GT(std::sqrt(ktr_vec2_dist2(before, me()->body.pos)), 15.0f * c.command_px) << "it walked";

        // Standing still: every command applied, the shown position agrees.
        for (int i = 0; i < 60; ++i) frame({});
        EXPECT_LE(ktr_prediction_count(&g_prediction), 2u);
        EXPECT_NEAR(me()->body.pos.x, theirs->body.pos.x, 1.0f);
        EXPECT_NEAR(me()->body.pos.y, theirs->body.pos.y, 1.0f);
    }
}

}  // namespace
