/*
 * Exercises the zombie AI through a World fixture that owns zombie and NPC arenas, a sound-event
 * ring, a seeded RNG and a character grid whose solidity callback is handed to every
 * ktr_zombie_ai_tick call. Most tests spawn a zombie with a fixed facing, place one target with an
 * optional scent flag, tick one or more 1/60 s frames and check state, goal or the bite result.
 * The groups cover senses (sight range by night, line of sight, smell, noise radius), the sound
 * ring's capacity and aging, the chase to investigate to idle sequence, bite timing and blocking,
 * death, NPC fleeing, wander bounds and run-to-run determinism.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "sim/npc.h"
#include "sim/zombie.h"

namespace {

// Pixels per tile: it converts tiles to pixels in at_tile and is passed to the AI tick.
constexpr int kTile = 16;

// A character-grid fixture: '#' solid, anything else open; outside is solid.
struct Grid {
    std::vector<std::string> rows;
    // Reads rows[0], so a Grid must have at least one row.
    int width() const { return static_cast<int>(rows[0].size()); }
    int height() const { return static_cast<int>(rows.size()); }
};

// Solidity callback: the context is the Grid given as the opaque pointer. It answers 1 for any
// cell off the grid (e.g. x = -1) or holding '#', and 0 otherwise. Rows are indexed by y, then by
// x.
int grid_solid(const void* context, int x, int y) {
    const Grid* g = static_cast<const Grid*>(context);
    if (x < 0 || y < 0 || x >= g->width() || y >= g->height()) return 1;
    return g->rows[static_cast<size_t>(y)][static_cast<size_t>(x)] == '#';
}

Grid open_field(int w = 40, int h = 30) { return Grid{std::vector<std::string>(static_cast<size_t>(h), std::string(static_cast<size_t>(w), '.'))}; }

// Centre of a tile in pixels: tile (5, 5) is (88, 88).
ktr_vec2_t at_tile(float tx, float ty) { return {tx * kTile + 8.0f, ty * kTile + 8.0f}; }

struct World {
    std::unique_ptr<ktr_zombie_arena_t> zombies = std::make_unique<ktr_zombie_arena_t>();
    std::unique_ptr<ktr_npc_arena_t> npcs = std::make_unique<ktr_npc_arena_t>();
    ktr_sound_event_ring_t ring{};
    ktr_rng_t rng{};
    Grid grid = open_field();
    // A fixed seed of 1234 makes each test repeat the same random choices.
    World() {
        ktr_zombie_arena_init(zombies.get());
        ktr_npc_arena_init(npcs.get());
        ktr_sound_event_ring_init(&ring);
        ktr_rng_seed(&rng, 1234);
    }
    // Spawns through the arena and looks up the returned handle. Tests keep this pointer across
    // ticks to read and set the zombie's fields.
    ktr_zombie_t* spawn(ktr_vec2_t p, int facing) {
        ktr_zombie_t* z = ktr_zombie_get(zombies.get(), ktr_zombie_spawn(zombies.get(), p));
        z->facing = static_cast<uint8_t>(facing);
        z->state_timer = 100.0f;  // keep the idle wander from moving it this step
        return z;
    }
    // bite starts at -2 so a call that leaves it unwritten can be told apart; a result of 0 is
    // read as target 0 being bitten. Defaults give one 60 Hz frame at full day.
    int tick(std::vector<ktr_zombie_target_t> targets, float dt = 1.0f / 60, float night = 0.0f) {
        int bite = -2;
        ktr_zombie_ai_tick(zombies.get(), npcs.get(), 0, targets.data(), static_cast<int>(targets.size()),
                           &rng, dt, night, grid_solid, &grid, &ring, kTile, grid.width(),
                           grid.height(), &bite);
        return bite;
    }
};

TEST(ZombieSenses, SightRangeGrowsAtNight) {
    // East-facing zombie, target straight ahead. Sight reaches 96 px by day
    // and 128 px at night, plus the target's 6 px body.
    struct Case { float night, distance; uint8_t want; } cases[] = {
        {0.0f, 101.0f, KTR_ZOMBIE_CHASING}, {0.0f, 105.0f, KTR_ZOMBIE_IDLE},
        {1.0f, 105.0f, KTR_ZOMBIE_CHASING}, {1.0f, 133.0f, KTR_ZOMBIE_CHASING},
        {1.0f, 135.0f, KTR_ZOMBIE_IDLE},
    };
    for (const Case& c : cases) {
        World w;
        ktr_zombie_t* z = w.spawn(at_tile(5, 5), KTR_FACING_E);
        const ktr_vec2_t p{z->header.position.x + c.distance, z->header.position.y};
        w.tick({{p, 0}}, 1.0f / 60, c.night);
        EXPECT_EQ(z->state, c.want) << "night " << c.night << " at " << c.distance;
    }
}

TEST(ZombieSenses, SightNeedsAClearLine) {
    World w;
    // Wall at tile (8, 5), between the zombie on tile 5 and the target on tile 10 of row 5.
    w.grid.rows[5][8] = '#';
    ktr_zombie_t* z = w.spawn(at_tile(5, 5), KTR_FACING_E);
    w.tick({{at_tile(10, 5), 0}});
    EXPECT_EQ(z->state, KTR_ZOMBIE_IDLE);
    // The same target through an open doorway one row down is seen.
    ktr_zombie_t* z2 = w.spawn(at_tile(5, 7), KTR_FACING_E);
    w.tick({{at_tile(10, 7), 0}});
    EXPECT_EQ(z2->state, KTR_ZOMBIE_CHASING);
}

TEST(ZombieSenses, SmellBehindTheBack) {
    // The second target field is the scent flag. With the zombie facing away, scent alone starts a
    // chase, and a wall on tile (8, 5), between x = 88 and x = 148, blocks it.
    struct Case { uint8_t scent; bool wall; uint8_t want; } cases[] = {
        {1, false, KTR_ZOMBIE_CHASING},
        {0, false, KTR_ZOMBIE_IDLE},
        {1, true, KTR_ZOMBIE_IDLE},
    };
    for (const Case& c : cases) {
        World w;
        if (c.wall) w.grid.rows[5][8] = '#';
        // Facing west, target 60 px east: out of the cone.
        ktr_zombie_t* z = w.spawn(at_tile(5, 5), KTR_FACING_W);
        const ktr_vec2_t p{z->header.position.x + 60.0f, z->header.position.y};
        w.tick({{p, c.scent}});
        EXPECT_EQ(z->state, c.want) << int(c.scent) << " wall " << c.wall;
    }
}

TEST(ZombieSenses, NoisesWithinTheirRadiusAreInvestigated) {
    // Radius is in tiles: 30 tiles reach 480 px, so 400 px is heard; 4 tiles reach 64 px, so 100
    // px is not heard but 60 px is.
    struct Case { uint16_t radius; float distance; uint8_t want; } cases[] = {
        {30, 400.0f, KTR_ZOMBIE_INVESTIGATING},  // gunshot, 480 px
        {4, 100.0f, KTR_ZOMBIE_IDLE},            // sprint start, 64 px
        {4, 60.0f, KTR_ZOMBIE_INVESTIGATING},
    };
    for (const Case& c : cases) {
        World w;
        w.grid = open_field(60, 10);
        ktr_zombie_t* z = w.spawn(at_tile(1, 5), KTR_FACING_W);
        const ktr_vec2_t noise{z->header.position.x + c.distance, z->header.position.y};
        // Packs radius, kind and tick. All cases use the gunshot kind, so only radius and distance
        // vary.
        ktr_sound_event_publish(&w.ring, ktr_sound_event_pack(c.radius, KTR_SOUND_GUNSHOT, 0), noise);
        // The target stands far behind a wall so it is neither seen nor smelled.
        w.grid.rows[1] = std::string(60, '#');
        w.tick({{at_tile(1, 0), 0}});
        EXPECT_EQ(z->state, c.want) << c.radius << " at " << c.distance;
        if (c.want == KTR_ZOMBIE_INVESTIGATING) {
            // An investigating zombie heads for the noise's own position.
            EXPECT_EQ(z->goal.x, noise.x);
        }
    }
}

TEST(ZombieSenses, RingKeepsSixtyFourAndAgesOut) {
    ktr_sound_event_ring_t ring;
    ktr_sound_event_ring_init(&ring);
    // Capacity is 64: each of the first 64 publishes returns 1, the 65th returns 0 and is dropped,
    // and at() counts from the oldest event and returns null past the count.
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(ktr_sound_event_publish(&ring, ktr_sound_event_pack(4, 2, static_cast<uint32_t>(i)), {0, 0}), 1);
    EXPECT_EQ(ktr_sound_event_publish(&ring, ktr_sound_event_pack(4, 2, 64), {0, 0}), 0);
    EXPECT_EQ(ktr_sound_event_count(&ring), 64u);
    EXPECT_EQ(ktr_sound_event_at(&ring, 0)->tick, 0u);
    EXPECT_EQ(ktr_sound_event_at(&ring, 63)->tick, 63u);
    EXPECT_EQ(ktr_sound_event_at(&ring, 64), nullptr);
    // At tick 65 with max age 2, ticks 63 and above stay.
    ktr_sound_event_age(&ring, 65, 2);
    EXPECT_EQ(ktr_sound_event_count(&ring), 1u);
    EXPECT_EQ(ktr_sound_event_at(&ring, 0)->tick, 63u);
    // Room again, and the ring wraps its storage correctly.
    EXPECT_EQ(ktr_sound_event_publish(&ring, ktr_sound_event_pack(30, 1, 66), {5, 6}), 1);
    // The new event lands right after the survivor with its radius, kind and position unpacked
    // intact.
    EXPECT_EQ(ktr_sound_event_at(&ring, 1)->kind, 1);
    EXPECT_EQ(ktr_sound_event_at(&ring, 1)->radius_tiles, 30);
    EXPECT_EQ(ktr_sound_event_at(&ring, 1)->position.y, 6.0f);
}

TEST(ZombieChase, LosingSightWalksOnThenInvestigatesThenIdles) {
    World w;
    ktr_zombie_t* z = w.spawn(at_tile(5, 5), KTR_FACING_E);
    // The target starts 64 px straight ahead, inside day sight.
    const ktr_vec2_t seen_at = at_tile(9, 5);
    w.tick({{seen_at, 0}});
    ASSERT_EQ(z->state, KTR_ZOMBIE_CHASING);
    // The target vanishes far away behind the zombie's back and a wall.
    w.grid.rows[20] = std::string(40, '#');
    const ktr_vec2_t gone = at_tile(5, 25);
    float t = 0.0f;
    // The 10 s cap stops a zombie that never gives up. The chase is expected to carry on for about
    // 2.5 s without sight, then switch to investigating the last seen spot.
    while (z->state == KTR_ZOMBIE_CHASING && t < 10.0f) {
        w.tick({{gone, 0}});
        t += 1.0f / 60;
    }
    EXPECT_NEAR(t, 2.5f, 0.05f);
    EXPECT_EQ(z->state, KTR_ZOMBIE_INVESTIGATING);
    EXPECT_EQ(z->goal.x, seen_at.x);
    while (z->state == KTR_ZOMBIE_INVESTIGATING && t < 20.0f) {
        w.tick({{gone, 0}});
        t += 1.0f / 60;
    }
    EXPECT_EQ(z->state, KTR_ZOMBIE_IDLE);
    // Investigating ends in idle once the zombie stands within 1 px (squared distance at most 1)
    // of where the target was last seen.
    EXPECT_LE(ktr_vec2_dist2(z->header.position, seen_at), 1.0f);
}

TEST(ZombieChase, BitesOnScheduleAndResumesChaseWhenLeft) {
    World w;
    ktr_zombie_t* z = w.spawn(at_tile(5, 5), KTR_FACING_E);
    // Target 10 px ahead, inside biting reach.
    const ktr_vec2_t close{z->header.position.x + 10.0f, z->header.position.y};
    std::vector<float> bites;
    float t = 0.0f;
    for (int step = 0; step < 60 * 4; ++step) {
        const int bite = w.tick({{close, 0}});
        t += 1.0f / 60;
        if (bite == 0) bites.push_back(t);
        ASSERT_NE(bite, -2);
    }
    // One step to notice, one to close in, then 1 s to the first bite and
    // 2 s to the next.
    ASSERT_EQ(bites.size(), 2u);
    // Two frames to notice and close in, a 1 s wind-up, then 2 s between bites, so 4 s holds bites
    // near 1.03 s and 3.03 s and no third.
    EXPECT_NEAR(bites[0], 1.0f + 2.0f / 60, 0.03f);
    EXPECT_NEAR(bites[1] - bites[0], 2.0f, 0.03f);
    // 16 px from the zombie's final position is out of reach, so it goes back to chasing rather
    // than attacking.
    const ktr_vec2_t away{z->header.position.x + 16.0f, z->header.position.y};
    w.tick({{away, 0}});
    EXPECT_EQ(z->state, KTR_ZOMBIE_CHASING);
}

// Bites need a clear line: a gate shut on the zombie, or the corner between
// two walls, keeps its teeth off a player who stands within reach.
TEST(ZombieChase, NoBiteThroughAWallOrAShutGate) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> walls;  // solid tiles
        ktr_vec2_t zombie, player;
        size_t bites;
    } cases[] = {
        {"in the open", {}, {88, 88}, {98, 88}, 2},
        {"a gate shut on the zombie", {{5, 5}}, {88, 88}, {98, 88}, 0},
        {"across the corner of two walls", {{6, 5}, {5, 6}}, {91, 91}, {99, 99}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        for (const auto& [x, y] : c.walls) w.grid.rows[static_cast<size_t>(y)][static_cast<size_t>(x)] = '#';
        ktr_zombie_t* z = w.spawn(c.zombie, KTR_FACING_SE);
        // Starting in the attacking state with a 1 s timer matches the bite schedule above, so the
        // open case yields two bites in 4 s.
        z->state = KTR_ZOMBIE_ATTACKING;
        z->attack_timer = 1.0f;
        size_t bites = 0;
        for (int step = 0; step < 60 * 4; ++step) {
            z->header.position = c.zombie;  // held in place: only the teeth are under test
            // Forced back to attacking every frame so the check covers only whether a bite lands.
            z->state = KTR_ZOMBIE_ATTACKING;
            bites += w.tick({{c.player, 0}}) == 0;
        }
        EXPECT_EQ(bites, c.bites);
    }
}

TEST(ZombieChase, ZeroHealthDiesWithoutMoving) {
    World w;
    ktr_zombie_t* z = w.spawn(at_tile(5, 5), KTR_FACING_E);
    z->header.health = 0;
    const ktr_vec2_t before = z->header.position;
    // Health 0 turns the zombie dead on this tick, with no step toward the target 32 px ahead.
    w.tick({{at_tile(7, 5), 0}});
    EXPECT_EQ(z->state, KTR_ZOMBIE_DEAD);
    EXPECT_EQ(z->header.position.x, before.x);
}

TEST(ZombieChase, NearbyNpcsFlee) {
    World w;
    w.spawn(at_tile(5, 5), KTR_FACING_N);
    // Only the NPC at 80 px flees; the one at 96 px stays idle and the talking NPC 32 px away
    // keeps talking. The target is far away so the zombie does not chase.
    const ktr_handle_t near = ktr_npc_spawn(w.npcs.get(), 1, at_tile(10, 5));  // 80 px
    const ktr_handle_t far = ktr_npc_spawn(w.npcs.get(), 1, at_tile(11, 5));   // 96 px: not closer
    const ktr_handle_t talking = ktr_npc_spawn(w.npcs.get(), 1, at_tile(5, 7));
    ktr_npc_get(w.npcs.get(), talking)->state = KTR_NPC_TALKING;
    w.tick({{at_tile(30, 25), 0}});
    EXPECT_EQ(ktr_npc_get(w.npcs.get(), near)->state, KTR_NPC_FLEEING);
    EXPECT_EQ(ktr_npc_get(w.npcs.get(), far)->state, KTR_NPC_IDLE);
    EXPECT_EQ(ktr_npc_get(w.npcs.get(), talking)->state, KTR_NPC_TALKING);
}

TEST(ZombieWander, GoalsStayAtLeastATileInsideTheMap) {
    World w;
    w.grid = open_field(6, 5);
    for (int i = 0; i < 6; ++i) {
        // A 6 by 5 grid with zombies on edge tiles, including tile 0 and the last column and row.
        // A zero timer lets wandering start at once.
        ktr_zombie_t* z = w.spawn(at_tile(float(i % 6), float(i % 5)), KTR_FACING_N);
        z->state_timer = 0.0f;
    }
    for (int step = 0; step < 60 * 60; ++step) {
        w.tick({{at_tile(-100, -100), 0}});
        ktr_zombie_iter_t it;
        ktr_zombie_iter_init(&it, w.zombies.get());
        while (const ktr_zombie_t* z = ktr_zombie_iter_next(&it)) {
            // A goal equal to the position means no wander goal is set, so the bounds are skipped
            // for it.
            if (z->goal.x == z->header.position.x && z->goal.y == z->header.position.y) continue;
            // Goals must lie one tile in from every edge: x in [16, 80] and y in [16, 64] on this
            // 96 by 80 px map.
            ASSERT_GE(z->goal.x, kTile);
            ASSERT_LE(z->goal.x, 5 * kTile);
            ASSERT_GE(z->goal.y, kTile);
            ASSERT_LE(z->goal.y, 4 * kTile);
        }
    }
}

// Everything a run depends on: same seed, same world.
std::vector<ktr_vec2_t> run_world(uint64_t seed) {
    World w;
    ktr_rng_seed(&w.rng, seed);
    w.grid = open_field(64, 64);
    // Rows 0, 5, …, 60 each get solid columns 10 to 39.
    for (int i = 0; i < 64; i += 5) w.grid.rows[static_cast<size_t>(i)].replace(10, 30, 30, '#');
    // 40 zombies spread by modular steps over tiles x 3..60 and y 2..61, with facings cycling
    // through 0..7 and timers zeroed so they wander at once.
    for (int i = 0; i < 40; ++i) w.spawn(at_tile(float(3 + (i * 7) % 58), float(2 + (i * 13) % 60)), i % 8)->state_timer = 0;
    ktr_vec2_t player = at_tile(32, 32);
    for (int step = 0; step < 10000; ++step) {
        // The player sways ±200 px along x around tile column 32.
        player.x = 32 * kTile + 200.0f * std::sin(step * 0.002f);
        // A gunshot every 500 steps; aging with max age 2 at each step drops it two ticks later.
        if (step % 500 == 0)
            ktr_sound_event_publish(&w.ring, ktr_sound_event_pack(30, KTR_SOUND_GUNSHOT, static_cast<uint32_t>(step)), player);
        ktr_sound_event_age(&w.ring, static_cast<uint32_t>(step), 2);
        // Scent switches on only for the second half of the run, after step 5000.
        w.tick({{player, static_cast<uint8_t>(step > 5000)}});
    }
    std::vector<ktr_vec2_t> out;
    ktr_zombie_iter_t it;
    ktr_zombie_iter_init(&it, w.zombies.get());
    while (const ktr_zombie_t* z = ktr_zombie_iter_next(&it)) out.push_back(z->header.position);
    return out;
}

TEST(ZombieDeterminism, SameSeedSamePositionsAfterTenThousandSteps) {
    // a and b share seed 77 and must match exactly; c uses seed 78 and must differ in at least one
    // position.
    const auto a = run_world(77), b = run_world(77), c = run_world(78);
    ASSERT_EQ(a.size(), b.size());
    bool differs = false;
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].x, b[i].x) << i;
        EXPECT_EQ(a[i].y, b[i].y) << i;
        differs |= a[i].x != c[i].x || a[i].y != c[i].y;
    }
    EXPECT_TRUE(differs) << "a different seed should give a different world";
}

}  // namespace
