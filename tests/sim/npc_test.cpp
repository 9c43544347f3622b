/*
 * Drives the NPC arena through its AI tick on an open 40 by 30 grid of 16 px tiles, checking
 * wandering, walking, fleeing, talking and the guards' pursuit and strikes. Each World owns a
 * freshly initialised arena and an RNG seeded with 77, so every run draws the same sequence. Tests
 * spawn NPCs, set their state, timer or goal directly, then advance whole 1/60 s ticks and read
 * position, state and timer back. GuardWorld adds a list of players with a hit counter for each
 * and runs the guard attack tick after every AI tick. Timings are checked in tick counts, with a
 * tick of slack where a float countdown may land on either side of a boundary.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "sim/npc.h"

namespace {

// Tile edge in pixels; at_tile and every pixel position below assume it.
constexpr int kTile = 16;
// One tick of a 60 Hz step, so 60 ticks make one second in the timings below.
constexpr float kDt = 1.0f / 60;

// A character-grid map: '#' solid, anything else open; outside is solid.
struct Grid {
    // One string per row, all of the same width; width() reads row 0, so the grid must not be
    // empty.
    std::vector<std::string> rows;
    int width() const { return static_cast<int>(rows[0].size()); }
    int height() const { return static_cast<int>(rows.size()); }
};

// Solidity callback for the AI: anything beyond the grid counts as solid, so an NPC is walled in
// at the map's edge even without a '#' border.
int grid_solid(const void* context, int x, int y) {
    const Grid* g = static_cast<const Grid*>(context);
    if (x < 0 || y < 0 || x >= g->width() || y >= g->height()) return 1;
    return g->rows[static_cast<size_t>(y)][static_cast<size_t>(x)] == '#';
}
// Every tile solid, so no goal an NPC picks can ever be open.
int all_solid(const void*, int, int) { return 1; }

// Pixel centre of a tile: tile (5, 5) gives (88, 88).
ktr_vec2_t at_tile(float tx, float ty) { return {tx * kTile + 8.0f, ty * kTile + 8.0f}; }
float dist(ktr_vec2_t a, ktr_vec2_t b) { return std::sqrt(ktr_vec2_dist2(a, b)); }

struct World {
    std::unique_ptr<ktr_npc_arena_t> npcs = std::make_unique<ktr_npc_arena_t>();
    // 30 rows of 40 open tiles, 640 by 480 px.
    Grid grid{std::vector<std::string>(30, std::string(40, '.'))};
    ktr_rng_t rng{};
    World() {
        ktr_npc_arena_init(npcs.get());
        // Fixed seed, so the draws, and with them the wander goals, repeat from run to run.
        ktr_rng_seed(&rng, 77);
    }
    // Spawns with type 1 and resolves the handle to a pointer, which the tests then edit in place.
    ktr_npc_t* npc(ktr_vec2_t p) { return ktr_npc_get(npcs.get(), ktr_npc_spawn(npcs.get(), 1, p)); }
    // Always ticks zone 0; the solid callback and the step length can be swapped per call while
    // the grid stays the context.
    void tick(int steps = 1, ktr_is_solid_fn solid = grid_solid, float dt = kDt) {
        for (int i = 0; i < steps; ++i)
            ktr_npc_ai_tick(npcs.get(), 0, &rng, solid, &grid, kTile, dt, grid.width(), grid.height());
    }
};

TEST(NpcWander, StaysWithinSixTilesOfHomeAndInsideTheMap) {
    struct Case { const char* where; ktr_vec2_t home; } cases[] = {
        {"open ground", at_tile(20, 15)}, {"by the corner", at_tile(1, 1)}, {"by the far edge", at_tile(38, 28)},
    };
    for (const Case& c : cases) {
        World w;
        ktr_npc_t* n = w.npc(c.home);
        float farthest = 0;
        int walking_steps = 0;
        // 7200 ticks, two minutes of wandering.
        for (int i = 0; i < 60 * 120; ++i) {
            w.tick();
            const ktr_vec2_t p = n->header.position;
            farthest = std::max(farthest, dist(p, c.home));
            walking_steps += n->state == KTR_NPC_WALKING;
            // 96 px is six tiles of 16.
            ASSERT_LE(dist(p, c.home), 96.01f) << c.where << " step " << i;
            ASSERT_GE(std::min(p.x, p.y), 15.99f) << c.where;  // a tile in from the border
            // 39 * 16 = 624 is the west edge of the last column, so, like the minimum check, this
            // keeps the centre a tile in from the east and south borders.
            ASSERT_LE(p.x, 39.0f * kTile + 0.01f) << c.where;
            ASSERT_LE(p.y, 29.0f * kTile + 0.01f) << c.where;
        }
        // Rules out an NPC that keeps within the bounds only by never leaving home: it must get
        // over 24 px away and spend over 600 ticks, ten seconds, walking.
        EXPECT_GT(farthest, 24.0f) << c.where << ": it should get about";
        EXPECT_GT(walking_steps, 600) << c.where;
    }
}

TEST(NpcWander, ThreeSolidGoalsMeanAOneSecondWait) {
    // With every goal solid, and with no solidity test at all, an idle NPC
    // spends six draws and waits a second.
    for (ktr_is_solid_fn solid : {all_solid, static_cast<ktr_is_solid_fn>(nullptr)}) {
        World w;
        ktr_npc_t* n = w.npc(at_tile(5, 5));
        // A copy of the RNG advanced by six unit draws predicts the state after the first tick, so
        // the comparison checks both that draws happen and how many.
        ktr_rng_t expect = w.rng;
        for (int i = 0; i < 6; ++i) ktr_rng_next_unit(&expect);
        w.tick(1, solid);
        EXPECT_EQ(n->state, KTR_NPC_IDLE);
        EXPECT_FLOAT_EQ(n->state_timer, 1.0f);
        EXPECT_EQ(w.rng.state, expect.state);
        // Ticks 2 to 60 take 59/60 s off the 1.0 s timer, so it has not yet run out and nothing is
        // drawn.
        w.tick(59, solid);  // still waiting
        EXPECT_EQ(w.rng.state, expect.state);
        // Two more ticks rather than one, so the countdown is past zero however the float sums
        // round.
        w.tick(2, solid);   // and tries again
        EXPECT_NE(w.rng.state, expect.state);
    }
}

TEST(NpcWalk, EndsInAPauseOfOneToThreeSeconds) {
    // goal_dx is the goal's distance east of the start, timer the walk's time left, wall puts a
    // solid tile in the next column, and moves says whether x must change on this one tick.
    struct Case { const char* why; float goal_dx; float timer; bool wall; bool moves; } cases[] = {
        {"arrived", 3.0f, 6.0f, false, false},
        {"blocked by a wall", 40.0f, 6.0f, true, false},
        {"walked too long", 40.0f, kDt / 2, false, true},
    };
    for (const Case& c : cases) {
        World w;
        // Tile (6, 5), directly east of the NPC's tile.
        if (c.wall) w.grid.rows[5][6] = '#';
        // x = 95.9, a tenth of a pixel short of tile 6 at x = 96, so the blocked case cannot take
        // even part of a step east.
        ktr_npc_t* n = w.npc({5 * kTile + 15.9f, 5 * kTile + 8.0f});  // at the east edge of its tile
        const ktr_vec2_t start = n->header.position;
        n->state = KTR_NPC_WALKING;
        // In the last case kDt / 2 runs out within the tick, yet a move is still expected
        // alongside the pause: the step is taken in the same tick the walk ends.
        n->state_timer = c.timer;
        n->goal = {start.x + c.goal_dx, start.y};
        w.tick();
        EXPECT_EQ(n->state, KTR_NPC_IDLE) << c.why;
        EXPECT_GE(n->state_timer, 1.0f) << c.why;
        EXPECT_LT(n->state_timer, 3.0f) << c.why;
        EXPECT_EQ(n->header.position.x != start.x, c.moves) << c.why;
    }
    // Otherwise it walks at 32 px/s, facing its goal.
    World w;
    ktr_npc_t* n = w.npc(at_tile(5, 5));
    n->state = KTR_NPC_WALKING;
    n->state_timer = 6.0f;
    n->goal = at_tile(5, 10);
    w.tick(60);
    EXPECT_EQ(n->state, KTR_NPC_WALKING);
    // 60 ticks at 32 px/s put it 32 px south of the start.
    EXPECT_NEAR(n->header.position.y - at_tile(5, 5).y, 32.0f, 0.01f);
    EXPECT_EQ(n->facing, KTR_FACING_S);
}

TEST(NpcFlee, RunsStraightAwayForThreeSeconds) {
    World w;
    ktr_npc_t* n = w.npc(at_tile(20, 15));
    const ktr_vec2_t start = n->header.position;
    const ktr_vec2_t zombie{start.x - 90.0f, start.y};  // a zombie 90 px to the west
    // The checks below expect the flight to end after three seconds, so set_fleeing must replace
    // this long timer with its own.
    n->state_timer = 100.0f;
    ASSERT_EQ(ktr_npc_set_fleeing(w.npcs.get(), n->header.handle, zombie), n);
    EXPECT_EQ(n->state, KTR_NPC_FLEEING);
    w.tick(60);
    // 48 px in one second: fleeing runs at 48 px/s, straight away from the zombie to the west.
    EXPECT_NEAR(n->header.position.x - start.x, 48.0f, 0.01f);
    EXPECT_FLOAT_EQ(n->header.position.y, start.y);
    EXPECT_EQ(n->facing, KTR_FACING_E);
    // 179 ticks in all, just under three seconds.
    w.tick(119);
    EXPECT_EQ(n->state, KTR_NPC_FLEEING);
    w.tick(2);
    EXPECT_EQ(n->state, KTR_NPC_IDLE);
    // 144 px is 3 s at 48 px/s; the tick on which it turns idle adds no distance.
    EXPECT_NEAR(n->header.position.x - start.x, 144.0f, 0.1f);
    // The pause after fleeing is about a second, less at most two ticks of countdown already
    // spent.
    EXPECT_GE(n->state_timer, 1.0f - 2 * kDt);

    // A wall in the way: it stays put but keeps counting down.
    World v;
    // Tile (21, 15), east of the NPC, the way it will flee.
    v.grid.rows[15][21] = '#';
    // x = 335.5, half a pixel short of the wall at x = 336.
    ktr_npc_t* m = v.npc({20 * kTile + 15.5f, 15 * kTile + 8.0f});
    const ktr_vec2_t at = m->header.position;
    ktr_npc_set_fleeing(v.npcs.get(), m->header.handle, {at.x - 50.0f, at.y});
    v.tick(30);
    EXPECT_EQ(m->header.position.x, at.x);
    // Half a second taken off a three-second flight leaves 2.5.
    EXPECT_NEAR(m->state_timer, 2.5f, 0.01f);
}

TEST(NpcTalk, TalkersDoNotFleeAndPauseAfterwards) {
    World w;
    ktr_npc_t* n = w.npc(at_tile(10, 10));
    // Returns the NPC on success; with KTR_HANDLE_NONE, at the end, it returns null.
    ASSERT_EQ(ktr_npc_set_talking(w.npcs.get(), n->header.handle, 1), n);
    EXPECT_EQ(n->state, KTR_NPC_TALKING);
    ktr_npc_set_fleeing(w.npcs.get(), n->header.handle, at_tile(9, 10));
    EXPECT_EQ(n->state, KTR_NPC_TALKING);
    const ktr_vec2_t p = n->header.position;
    // Five seconds pass and the talk does not time out.
    w.tick(300);
    EXPECT_EQ(n->state, KTR_NPC_TALKING);
    EXPECT_EQ(n->header.position.x, p.x);

    ktr_npc_set_talking(w.npcs.get(), n->header.handle, 0);
    EXPECT_EQ(n->state, KTR_NPC_IDLE);
    // Ending a talk leaves a half-second pause.
    EXPECT_FLOAT_EQ(n->state_timer, 0.5f);
    // 29 ticks is 0.483 s, still inside the pause; 31 ticks is 0.517 s, past it, and on open
    // ground the next goal starts a walk.
    w.tick(29);
    EXPECT_EQ(n->state, KTR_NPC_IDLE);
    w.tick(2);
    EXPECT_EQ(n->state, KTR_NPC_WALKING);

    // Ending a talk that never began changes nothing; the dead stay dead.
    ktr_npc_t* walker = w.npc(at_tile(3, 3));
    walker->state = KTR_NPC_WALKING;
    ktr_npc_set_talking(w.npcs.get(), walker->header.handle, 0);
    EXPECT_EQ(walker->state, KTR_NPC_WALKING);
    ktr_npc_t* dead = w.npc(at_tile(4, 4));
    // Set directly: set_talking must neither start nor end a talk for a dead NPC.
    dead->state = KTR_NPC_DEAD;
    ktr_npc_set_talking(w.npcs.get(), dead->header.handle, 1);
    EXPECT_EQ(dead->state, KTR_NPC_DEAD);
    ktr_npc_set_talking(w.npcs.get(), dead->header.handle, 0);
    EXPECT_EQ(dead->state, KTR_NPC_DEAD);
    EXPECT_EQ(ktr_npc_set_talking(w.npcs.get(), KTR_HANDLE_NONE, 1), nullptr);
}

TEST(NpcTick, OnlyTheZoneAndOnlyWithWhatItNeeds) {
    World w;
    ktr_npc_t* elsewhere = w.npc(at_tile(5, 5));
    elsewhere->zone = 3;
    // A zero timer would make a ticked NPC pick a goal at once, so an unchanged state and timer
    // show it was skipped.
    elsewhere->state_timer = 0.0f;
    w.tick(10);
    EXPECT_EQ(elsewhere->state, KTR_NPC_IDLE);
    EXPECT_EQ(elsewhere->state_timer, 0.0f);

    ktr_npc_t* here = w.npc(at_tile(8, 8));
    here->state_timer = 0.5f;
    // Each call has one bad input (no RNG, tile size 0, a NaN step, no arena) and each must leave
    // the NPC as it was; a normal tick would take kDt off the 0.5 s timer.
    ktr_npc_ai_tick(w.npcs.get(), 0, nullptr, grid_solid, &w.grid, kTile, kDt, 40, 30);
    ktr_npc_ai_tick(w.npcs.get(), 0, &w.rng, grid_solid, &w.grid, 0, kDt, 40, 30);
    ktr_npc_ai_tick(w.npcs.get(), 0, &w.rng, grid_solid, &w.grid, kTile, NAN, 40, 30);
    ktr_npc_ai_tick(nullptr, 0, &w.rng, grid_solid, &w.grid, kTile, kDt, 40, 30);
    EXPECT_EQ(here->state_timer, 0.5f);
}

// --- guards -------------------------------------------------------------------

struct GuardWorld : World {
    // One entry per player, with ids from 1 in the order added and its alive and targetable flags.
    std::vector<ktr_npc_guard_player_t> players;
    // Strike count per player, kept parallel to players and filled in by the attack tick.
    std::vector<uint32_t> hits;
    ktr_npc_t* guard = nullptr;
    // Aggro range in pixels: pursuit starts within it and ends beyond twice it.
    float aggro = 100.0f;
    GuardWorld() {
        guard = npc(at_tile(10, 10));
        guard->guard = 1;
        guard->state_timer = 100.0f;  // no wandering off
    }
    void add_player(ktr_vec2_t p, uint32_t alive = 1, uint32_t targetable = 1) {
        players.push_back({static_cast<uint32_t>(players.size() + 1), p, alive, targetable});
        hits.push_back(0);
    }
    // Always an AI tick first, then the guard tick; the tests treat the guard tick's result as the
    // number of strikes this tick.
    int step(int hostile = 1) {
        tick();
        return ktr_npc_guard_attack_tick(npcs.get(), 0, players.data(), static_cast<int>(players.size()), grid_solid,
                                         &grid, aggro, kDt, kTile, hostile, hits.data());
    }
};

TEST(NpcGuard, StrikesAtMostEveryFourTenthsOfASecond) {
    GuardWorld w;
    w.add_player({w.guard->header.position.x + 20.0f, w.guard->header.position.y});
    EXPECT_EQ(w.step(), 0);  // the pursuit starts
    EXPECT_EQ(w.guard->state, KTR_NPC_GUARD_PURSUIT);
    std::vector<int> strike_steps;
    for (int i = 1; i <= 120; ++i)
        if (w.step()) strike_steps.push_back(i);
    ASSERT_GE(strike_steps.size(), 5u);
    // The first strike lands on the first tick after pursuit starts, the player being 20 px away.
    EXPECT_EQ(strike_steps[0], 1);
    for (size_t i = 1; i < strike_steps.size(); ++i) {
        const int gap = strike_steps[i] - strike_steps[i - 1];
        EXPECT_GE(gap, 24) << "strike " << i;  // 0.4 s
        // 0.4 s is exactly 24 ticks; 25 is allowed for float rounding of the countdown.
        EXPECT_LE(gap, 25) << "strike " << i;
    }
    // Each strike tick adds exactly one to the player's hit count.
    EXPECT_EQ(w.hits[0], strike_steps.size());
}

TEST(NpcGuard, ClosesInThenGivesUpBeyondTwiceTheAggroRange) {
    GuardWorld w;
    const ktr_vec2_t g0 = w.guard->header.position;
    w.add_player({g0.x + 90.0f, g0.y});
    w.step();
    EXPECT_EQ(w.guard->state, KTR_NPC_GUARD_PURSUIT);
    int steps = 0, strikes = 0;
    while (strikes == 0 && steps < 600) {
        strikes += w.step();
        ++steps;
    }
    // 66 px to close at 32 px/s: about two seconds.
    EXPECT_NEAR(steps, 124, 2);
    // The first strike comes within 24 px, which is why 90 - 24 = 66 px must be closed first.
    EXPECT_LE(dist(w.guard->header.position, w.players[0].position), 24.01f);
    EXPECT_EQ(w.guard->facing, KTR_FACING_E);

    // Still chasing at 1.9 x the range; gives up past 2 x.
    w.players[0].position = {w.guard->header.position.x + 190.0f, w.guard->header.position.y};
    w.step();
    EXPECT_EQ(w.guard->state, KTR_NPC_GUARD_PURSUIT);
    // 201 px is just over twice the 100 px aggro range; giving up leaves the guard idle with a
    // one-second pause.
    w.players[0].position = {w.guard->header.position.x + 201.0f, w.guard->header.position.y};
    w.step();
    EXPECT_EQ(w.guard->state, KTR_NPC_IDLE);
    EXPECT_FLOAT_EQ(w.guard->state_timer, 1.0f);
}

TEST(NpcGuard, WhoGetsChased) {
    struct Case {
        const char* what;
        int hostile;
        uint8_t state;
        uint32_t alive, targetable;
        float distance;
        bool chases;
    } cases[] = {
        {"hostile, in range", 1, KTR_NPC_IDLE, 1, 1, 99, true},
        {"at the range", 1, KTR_NPC_IDLE, 1, 1, 100, true},
        {"out of range", 1, KTR_NPC_IDLE, 1, 1, 101, false},
        {"not hostile", 0, KTR_NPC_IDLE, 1, 1, 50, false},
        {"dead player", 1, KTR_NPC_IDLE, 0, 1, 50, false},
        {"untargetable player", 1, KTR_NPC_IDLE, 1, 0, 50, false},
        {"guard is talking", 1, KTR_NPC_TALKING, 1, 1, 50, false},
        {"guard is dead", 1, KTR_NPC_DEAD, 1, 1, 50, false},
        {"guard is walking", 1, KTR_NPC_WALKING, 1, 1, 50, true},
    };
    for (const Case& c : cases) {
        GuardWorld w;
        w.guard->state = c.state;
        // Only the guard tick runs below, with no AI tick, so the guard stays in the case's state
        // unless pursuit begins.
        w.guard->state_timer = 100.0f;
        w.guard->goal = w.guard->header.position;
        // The player stands straight south at the case's distance; the 100 px case chases, so the
        // range is inclusive.
        w.add_player({w.guard->header.position.x, w.guard->header.position.y + c.distance}, c.alive, c.targetable);
        ktr_npc_guard_attack_tick(w.npcs.get(), 0, w.players.data(), 1, grid_solid, &w.grid, w.aggro, kDt, kTile,
                                  c.hostile, w.hits.data());
        EXPECT_EQ(w.guard->state == KTR_NPC_GUARD_PURSUIT, c.chases) << c.what;
    }
    // Not a guard at all.
    GuardWorld w;
    w.guard->guard = 0;
    w.add_player(w.guard->header.position);
    EXPECT_EQ(w.step(), 0);
    EXPECT_EQ(w.guard->state, KTR_NPC_IDLE);
}

TEST(NpcGuard, StrikesTheNearestEligiblePlayer) {
    GuardWorld w;
    const ktr_vec2_t g = w.guard->header.position;
    w.add_player({g.x + 90.0f, g.y});  // first in range: starts the pursuit
    w.add_player({g.x + 10.0f, g.y}, 1, 0);  // nearest but untargetable
    w.add_player({g.x, g.y + 20.0f});  // nearest eligible
    w.step();
    // Player 3 is nearer and eligible, yet the target is player 1's position, so the target picked
    // when pursuit starts follows list order, not distance.
    EXPECT_EQ(w.guard->guard_target.x, g.x + 90.0f);
    EXPECT_EQ(w.step(), 1);
    // Player 2 at 10 px is passed over as untargetable; the strike goes to player 3 at 20 px, and
    // the target moves to that player.
    EXPECT_EQ(w.hits, (std::vector<uint32_t>{0, 0, 1}));
    EXPECT_EQ(w.guard->guard_target.y, g.y + 20.0f);
    // No player array with a count of 3, and no hit array, yield no strike.
    EXPECT_EQ(ktr_npc_guard_attack_tick(w.npcs.get(), 0, nullptr, 3, grid_solid, &w.grid, 100, kDt, kTile, 1,
                                        nullptr),
              0);
}

}  // namespace
