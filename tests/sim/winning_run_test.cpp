// How the game is won, played through the world step alone with no display:
// a player following the route from the prison cell through every zone to
// the rescue ship.
#include <gtest/gtest.h>

#include <string>

#include "sim/autopilot.h"
#include "world_fixture.h"

namespace {

using ktr_test::kStep;

class WinningRun : public ktr_test::WorldTest {};

// The route, zone by zone (see k_winning_route): the shank, the cell key
// and bedding in the prison, a rope from Cutter, over the wall; matches in
// the tree line, fuel on the logging road, through the camp, the bales
// burned at the river, on past the gas station, oars in the pines, a dinghy
// off the beach, and the ship.
TEST_F(WinningRun, FromThePrisonCellToTheRescueShip) {
    // Without zombies in the way the route alone is under test (the
    // prison's balance report plays it with them).
    ktr_autopilot_t pilot;
    ktr_autopilot_init(&pilot, k_winning_route, 7);
    std::string visited;
    int last_zone = -1;
    const int max_steps = 60 * 60 * 25;  // 25 minutes of game time at most
    int steps = 0;
    for (; steps < max_steps && me().ended == KTR_PLAYER_PLAYING; ++steps) {
        ktr_zombie_arena_init(&w()->zombies);
        body().food = 80.0f;  // the route is not about hunger
        if (w()->zone != last_zone) {
            visited += std::to_string(w()->zone) + " ";
            last_zone = w()->zone;
        }
        ktr_world_op_t op{};
        const ktr_player_command_t cmd = ktr_autopilot_decide(&pilot, w(), 0, kStep, &op);
        if (op.kind != KTR_OP_NONE) ktr_world_apply_op(w(), 0, &op);
        ktr_solo_step(w(), cmd, kStep);
        ktr_world_clear_events(w());
    }
    EXPECT_EQ(me().ended, KTR_PLAYER_RESCUED) << "stopped at: " << ktr_autopilot_describe(&pilot) << " after "
                                              << steps / 60 << " s; zones " << visited;
    EXPECT_EQ(visited, "0 1 2 3 4 5 6 7 8 ");
}

}  // namespace
