// Collision, rays, facings and doors on a small fixture map.
#include "sim/move.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string_view>
#include <vector>

namespace {

// A fixture map from rows of text: '#' solid, '.' open, 'D' a closed door.
ktr_kmap_t fixture(std::vector<std::string_view> rows) {
    ktr_kmap_t map;
    const auto w = static_cast<uint16_t>(rows[0].size());
    const auto h = static_cast<uint16_t>(rows.size());
    EXPECT_EQ(ktr_kmap_create(&map, w, h, "fixture"), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const char c = rows[y][x];
            const uint16_t id = c == 'D' ? KTR_TILE_DOOR : (c == '#' ? 5 : 1);
            EXPECT_EQ(ktr_kmap_set_tile(&map, x, y, id, c != '.'), 0);
        }
    return map;
}

// A column of solid tiles at x = 2, everything else open (without bounds, so
// negative tiles can be seen).
int wall_at_column_2(const void*, int tx, int) { return tx == 2; }
// Only tile (0, 0) is open; used to tell truncation from flooring.
int only_origin_open(const void*, int tx, int ty) { return !(tx == 0 && ty == 0); }
int nothing_solid(const void*, int, int) { return 0; }

ktr_vec2_t move(const ktr_kmap_t& map, ktr_vec2_t p, ktr_vec2_t d) {
    return ktr_collision_resolve_axes(KTR_BODY_HITBOX, 16, ktr_kmap_is_solid_cb, &map, p, d);
}

TEST(Collision, AxisByAxisAgainstWallsAndCorners) {
    const auto map = fixture({
        "#######",
        "#.....#",
        "#.....#",
        "#..#..#",
        "#.....#",
        "#######",
    });
    struct Case {
        const char* what;
        ktr_vec2_t from, delta, to;
    };
    const Case cases[] = {
        {"free move", {40, 40}, {3, -2}, {43, 38}},
        // The box's right corners sit at x + 4; tile 6 begins at x = 96.
        {"stops short of the east wall", {90, 40}, {3, 0}, {90, 40}},
        {"corner exactly on a solid tile's first pixel is cancelled", {91, 40}, {1, 0}, {91, 40}},
        {"one pixel before it moves", {90, 40}, {1, 0}, {91, 40}},
        {"diagonal into the east wall keeps moving vertically", {91, 40}, {3, 5}, {91, 45}},
        {"diagonal into the north wall keeps moving sideways", {40, 20}, {2, -2}, {42, 20}},
        {"diagonal into a corner stops on both axes", {91, 20}, {2, -2}, {91, 20}},
        {"pillar blocks x but lets y slide past", {40, 56}, {6, 0}, {40, 56}},
        // Moving diagonally onto the pillar's corner: x alone is clear at the
        // old y (x first), y then finds the corner solid.
        {"diagonal at a pillar corner: x moves, y blocked", {40, 40}, {4, 4}, {44, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto p = move(map, c.from, c.delta);
        EXPECT_FLOAT_EQ(p.x, c.to.x);
        EXPECT_FLOAT_EQ(p.y, c.to.y);
    }
}

// A body walked straight at a doorway a tile wide from every offset within
// eight pixels of its centre line passes, at solo (1/60 s) and server
// (50 ms) steps; farther off, where the sprite plainly overlaps the wall, it
// stops at the wall. Every position on the way stays out of solid tiles.
TEST(Collision, BodiesSlipThroughDoorwaysTheyLookCentredIn) {
    const auto map = fixture({
        "#########",
        "#.......#",
        "#.......#",
        "####.####",  // the doorway: column 4, x 64..79, centre line x = 72
        "#.......#",
        "#.......#",
        "#########",
    });
    const auto across = fixture({
        "#######",
        "#..#..#",
        "#..#..#",
        "#.....#",  // the doorway: row 3, y 48..63, centre line y = 56
        "#..#..#",
        "#..#..#",
        "#######",
    });
    auto inside_solid = [](const ktr_kmap_t& m, ktr_vec2_t p) {
        for (float dx : {-4.0f, 4.0f})
            for (float dy : {-4.0f, 4.0f})
                if (ktr_kmap_is_solid_cb(&m, static_cast<int>((p.x + dx) / 16), static_cast<int>((p.y + dy) / 16)))
                    return true;
        return false;
    };
    for (const float step : {64.0f / 60.0f, 96.0f / 60.0f, 64.0f * 0.05f}) {
        for (int off = -12; off <= 12; ++off) {
            SCOPED_TRACE(::testing::Message() << "step " << step << " px, " << off << " px off the centre line");
            // Within 8 px the body passes; from 11 px on, where its sprite
            // covers the frame by more than half, it stops (in between, the
            // six pixels of help decide by the side).
            const bool passes = off >= -8 && off <= 8;
            const bool stops = off <= -11 || off >= 11;
            // Southwards through a wall running east-west, and eastwards
            // through one running north-south.
            ktr_vec2_t a{72.0f + static_cast<float>(off), 24.0f};
            ktr_vec2_t b{24.0f, 56.0f + static_cast<float>(off)};
            for (int i = 0; i < 400; ++i) {
                a = ktr_collision_move_body(KTR_BODY_HITBOX, 16, ktr_kmap_is_solid_cb, &map, a, {0.0f, step});
                b = ktr_collision_move_body(KTR_BODY_HITBOX, 16, ktr_kmap_is_solid_cb, &across, b, {step, 0.0f});
                ASSERT_FALSE(inside_solid(map, a)) << a.x << "," << a.y;
                ASSERT_FALSE(inside_solid(across, b)) << b.x << "," << b.y;
            }
            if (passes || stops) {
                EXPECT_EQ(a.y > 64.0f, passes) << "ended at " << a.x << "," << a.y;
                EXPECT_EQ(b.x > 64.0f, passes) << "ended at " << b.x << "," << b.y;
            }
        }
    }
}

// The help is for a body pushed straight: walls, a pillar's face and a
// diagonal walk are as they always were.
TEST(Collision, WallsAndBlocksStillStopABody) {
    const auto map = fixture({
        "#########",
        "#.......#",
        "#.......#",
        "#...#...#",  // a pillar at column 4
        "#.......#",
        "#########",
    });
    struct Case {
        const char* what;
        ktr_vec2_t from, delta, to;
    };
    const Case cases[] = {
        {"into the east wall", {122, 40}, {2, 0}, {122, 40}},
        {"into the north wall", {40, 20}, {0, -2}, {40, 20}},
        // Square on the pillar's face (x 64..79): the nearest way round is 12 px off.
        {"square on a pillar's face", {72, 43}, {0, 2}, {72, 43}},
        // Clipping the pillar's corner by 3 px: eased aside by the step's 2 px.
        {"clipping a pillar's corner", {62, 43}, {0, 2}, {60, 43}},
        {"diagonal into a corner: the old rule", {122, 20}, {2, -2}, {122, 20}},
        {"diagonal along a wall: the old rule", {122, 40}, {2, 2}, {122, 42}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto p = ktr_collision_move_body(KTR_BODY_HITBOX, 16, ktr_kmap_is_solid_cb, &map, c.from, c.delta);
        EXPECT_FLOAT_EQ(p.x, c.to.x);
        EXPECT_FLOAT_EQ(p.y, c.to.y);
    }
}

TEST(Collision, ThinWallIsNotTunnelledAtWalkingSpeed) {
    const auto map = fixture({
        "#######",
        "#..#..#",
        "#..#..#",
        "#######",
    });
    ktr_vec2_t p{24, 24};
    for (int i = 0; i < 600; ++i) p = move(map, p, {1.6f, 0.0f});  // 96 px/s for 10 s
    EXPECT_LT(p.x + 4.0f, 48.0f);  // the right corners never enter the wall
    EXPECT_GT(p.x + 4.0f + 1.6f, 48.0f);  // and stop within one step of it
}

TEST(Collision, CornersTruncateTowardZero) {
    // A corner at x = -3 is column 0 for collision (truncation), so it stays
    // open; a flooring rule would have called it column -1.
    const auto p = ktr_collision_resolve_axes(10, 16, only_origin_open, nullptr, {4, 8}, {-3, 0});
    EXPECT_FLOAT_EQ(p.x, 1.0f);
    ktr_vec2_t hit{};
    EXPECT_EQ(ktr_raycast_first_solid(only_origin_open, nullptr, 16, &hit, {-3, 8}, {1, 0}, 10), 1);
    EXPECT_FLOAT_EQ(hit.x, -3.0f);  // the ray floors: it starts in column -1, which is solid
}

TEST(Raycast, WalksToTheFirstSolidTile) {
    ktr_vec2_t hit{};
    ASSERT_EQ(ktr_raycast_first_solid(wall_at_column_2, nullptr, 16, &hit, {8, 8}, {1, 0}, 100), 1);
    EXPECT_FLOAT_EQ(hit.x, 32.0f);  // entry point into column 2
    EXPECT_FLOAT_EQ(hit.y, 8.0f);
    // A ray whose next border is beyond max_distance: no hit, hit = its end.
    ASSERT_EQ(ktr_raycast_first_solid(wall_at_column_2, nullptr, 16, &hit, {8, 8}, {1, 0}, 20), 0);
    EXPECT_FLOAT_EQ(hit.x, 28.0f);
    EXPECT_EQ(ktr_raycast_first_solid(wall_at_column_2, nullptr, 16, &hit, {8, 8}, {1, 0}, 0), 0);
    EXPECT_EQ(ktr_raycast_first_solid(wall_at_column_2, nullptr, 0, &hit, {8, 8}, {1, 0}, 50), 1);
    // Starting inside a solid tile: a hit at the origin at once.
    ASSERT_EQ(ktr_raycast_first_solid(wall_at_column_2, nullptr, 16, &hit, {40, 3}, {-1, 0}, 50), 1);
    EXPECT_FLOAT_EQ(hit.x, 40.0f);
    // A zero direction answers for the origin's tile.
    EXPECT_EQ(ktr_raycast_first_solid(wall_at_column_2, nullptr, 16, &hit, {8, 8}, {0, 0}, 50), 0);
    EXPECT_EQ(ktr_raycast_first_solid(nullptr, nullptr, 16, &hit, {8, 8}, {0, 0}, 50), 1);
}

TEST(Raycast, GrazingATileCornerStepsVerticallyFirst) {
    // From the centre of (0,0) exactly through the corner shared with (1,1):
    // tMaxX == tMaxY, so the walk enters (0,1) before (1,1), never (1,0).
    const auto map = fixture({
        "..#",
        "#..",
        "...",
    });
    ktr_vec2_t hit{};
    ASSERT_EQ(ktr_raycast_first_solid(ktr_kmap_is_solid_cb, &map, 16, &hit, {8, 8}, {1, 1}, 100), 1);
    EXPECT_NEAR(hit.x, 16.0f, 1e-4);
    EXPECT_NEAR(hit.y, 16.0f, 1e-4);  // (0,1) is the solid one it met

    const auto open_below = fixture({
        ".#.",
        "...",
        "...",
    });
    // Same ray: the vertical step goes to the open (0,1), so the solid (1,0)
    // on the other side of the corner is never touched.
    EXPECT_EQ(ktr_raycast_first_solid(ktr_kmap_is_solid_cb, &open_below, 16, &hit, {8, 8}, {1, 1}, 30), 0);
}

TEST(Raycast, SegmentsBetweenPoints) {
    const auto map = fixture({
        "......",
        "..#...",
        "......",
    });
    auto blocked = [&](ktr_vec2_t a, ktr_vec2_t b) {
        return ktr_raycast_segment_blocked(ktr_kmap_is_solid_cb, &map, 16, a, b);
    };
    EXPECT_EQ(blocked({2, 2}, {14, 14}), 0);   // both ends in one open tile
    EXPECT_EQ(blocked({8, 24}, {40, 24}), 1);  // ends inside the solid tile
    EXPECT_EQ(blocked({8, 24}, {88, 24}), 1);  // through it
    EXPECT_EQ(blocked({8, 8}, {88, 8}), 0);    // the row above is clear
    EXPECT_EQ(blocked({40, 24}, {40, 24}), 1); // a point in a solid tile
    EXPECT_EQ(blocked({8, 8}, {8, 8}), 0);
    EXPECT_EQ(blocked({8, 8}, {-8, 8}), 1);    // off the map is solid
    EXPECT_EQ(ktr_raycast_segment_blocked(nullptr, nullptr, 16, {8, 8}, {8, 8}), 1);
}

TEST(Raycast, UnwalkableInputsFailSafe) {
    ktr_vec2_t hit{};
    const float nan = std::nanf("");
    EXPECT_EQ(ktr_raycast_first_solid(nothing_solid, nullptr, 16, &hit, {nan, 0}, {1, 0}, 100), 1);
    EXPECT_EQ(ktr_raycast_first_solid(nothing_solid, nullptr, 16, &hit, {0, 0}, {INFINITY, 1}, 100), 1);
    // An unbounded callback and an enormous distance still end.
    EXPECT_EQ(ktr_raycast_first_solid(nothing_solid, nullptr, 16, &hit, {0, 0}, {1, 1}, 1e30f), 0);
    EXPECT_EQ(ktr_facing_from_vec(nan, 1), KTR_FACING_S);
    const auto p = ktr_collision_resolve_axes(10, 16, wall_at_column_2, nullptr, {8, 8}, {1e30f, 0});
    EXPECT_FLOAT_EQ(p.x, 1e30f);  // no wall there, and no undefined conversion on the way
}

TEST(Facing, FromVectorsAndBackToAngles) {
    struct Case {
        float dx, dy;
        int facing;
    };
    const Case cases[] = {
        {0.05f, 0.05f, 4}, {1, 0, 2},   {0, -1, 0},  {-1, 1, 5},  {1, -1, 1}, {1, 1, 3},
        {-1, 0, 6},        {-1, -1, 7}, {0, 1, 4},   {0, 0, 4},   {1, -0.41f, 2},  // just inside east
        {1, -0.42f, 1},    {0.1f, 1, 4}, {-0.2f, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
        EXPECT_EQ(ktr_facing_from_vec(c.dx, c.dy), c.facing);
    }
    // Every facing's angle points back into the same facing.
    for (int f = 0; f < 8; ++f) {
        const float a = ktr_facing_to_radians(f);
        EXPECT_EQ(ktr_facing_from_vec(std::cos(a), std::sin(a)), f);
    }
    EXPECT_FLOAT_EQ(ktr_facing_to_radians(4), 1.5707964f);
    EXPECT_FLOAT_EQ(ktr_facing_to_radians(8), 0.0f);
    EXPECT_FLOAT_EQ(ktr_facing_to_radians(-1), 0.0f);
}

// --- doors -------------------------------------------------------------------

struct Holder {
    std::vector<uint16_t> items;
};
int holds(const void* holder, uint16_t def) {
    for (uint16_t i : static_cast<const Holder*>(holder)->items)
        if (i == def) return 1;
    return 0;
}

TEST(Doors, OpenCloseAndLock) {
    auto map = fixture({
        "#D#D#",
        ".....",
    });
    const ktr_kmap_object_t doors[] = {{KTR_MAPOBJ_DOOR, 0, 24, 8, 0}, {KTR_MAPOBJ_DOOR, 6, 56, 8, 0}};
    ASSERT_EQ(ktr_kmap_set_objects(&map, doors), 0);
    uint64_t mask = 0;
    int index = -1;
    Holder empty, keyed{{9, 6}};

    // The free door opens and becomes walkable tile 17, then closes again.
    EXPECT_EQ(ktr_door_action_try(&map, holds, &empty, &mask, ktr_kmap_set_tile_cb, &map, &index, {24, 24}),
              KTR_DOOR_OPENED);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(mask, 1u);
    EXPECT_EQ(ktr_kmap_tile_at(&map, 1, 0), KTR_TILE_DOOR_OPEN);
    EXPECT_EQ(ktr_kmap_is_solid(&map, 1, 0), 0);
    EXPECT_EQ(ktr_door_action_try(&map, holds, &empty, &mask, ktr_kmap_set_tile_cb, &map, &index, {24, 24}),
              KTR_DOOR_CLOSED);
    EXPECT_EQ(ktr_kmap_tile_at(&map, 1, 0), KTR_TILE_DOOR);
    EXPECT_EQ(ktr_kmap_is_solid(&map, 1, 0), 1);

    // The keyed door stays shut without key 6 (and without any holder), opens
    // with it, keeps the key, and closes for someone without it.
    EXPECT_EQ(ktr_door_action_try(&map, holds, &empty, &mask, ktr_kmap_set_tile_cb, &map, &index, {56, 24}),
              KTR_DOOR_LOCKED);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(ktr_door_action_try(&map, nullptr, nullptr, &mask, ktr_kmap_set_tile_cb, &map, &index, {56, 24}),
              KTR_DOOR_LOCKED);
    EXPECT_EQ(ktr_kmap_is_solid(&map, 3, 0), 1);
    EXPECT_EQ(mask, 0u);
    EXPECT_EQ(ktr_door_action_try(&map, holds, &keyed, &mask, ktr_kmap_set_tile_cb, &map, &index, {56, 24}),
              KTR_DOOR_OPENED);
    EXPECT_EQ(keyed.items.size(), 2u);
    EXPECT_EQ(mask, 2u);
    EXPECT_EQ(ktr_door_action_try(&map, holds, &empty, &mask, ktr_kmap_set_tile_cb, &map, &index, {56, 24}),
              KTR_DOOR_CLOSED);

    // Nothing in reach.
    EXPECT_EQ(ktr_door_action_try(&map, holds, &empty, &mask, ktr_kmap_set_tile_cb, &map, &index, {200, 200}),
              KTR_DOOR_NONE);
    EXPECT_EQ(ktr_door_action_try(&map, holds, &empty, nullptr, ktr_kmap_set_tile_cb, &map, &index, {24, 24}),
              KTR_DOOR_NONE);
}

// An open door never shuts on a body standing in its doorway (a tile of
// 16 px at x 16..31): the operator, an NPC or a zombie. A body reaches into
// the tile when its 10 px box does.
TEST(Doors, NeverCloseOnABody) {
    struct Case {
        const char* name;
        ktr_vec2_t body;
        int result;
    } cases[] = {
        {"in the middle of the doorway", {24, 8}, KTR_DOOR_BLOCKED},
        {"just inside the west edge", {12.5f, 8}, KTR_DOOR_BLOCKED},
        {"just outside the west edge", {11.5f, 8}, KTR_DOOR_CLOSED},
        {"half a body below the door", {24, 19.5f}, KTR_DOOR_BLOCKED},
        {"a step below the door", {24, 20.5f}, KTR_DOOR_CLOSED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto map = fixture({
            "#D#",
            "...",
        });
        const ktr_kmap_object_t door[] = {{KTR_MAPOBJ_DOOR, 0, 24, 8, 0}};
        ASSERT_EQ(ktr_kmap_set_objects(&map, door), 0);
        uint64_t mask = 0;
        int index = -1;
        ASSERT_EQ(ktr_door_action_try(&map, nullptr, nullptr, &mask, ktr_kmap_set_tile_cb, &map, &index, {24, 24}),
                  KTR_DOOR_OPENED);
        const ktr_vec2_t bodies[] = {{40, 28}, c.body};
        EXPECT_EQ(ktr_door_action_try(&map, nullptr, nullptr, &mask, ktr_kmap_set_tile_cb, &map, &index, {24, 24},
                                      bodies),
                  c.result);
        EXPECT_EQ(ktr_kmap_is_solid(&map, 1, 0), c.result == KTR_DOOR_CLOSED ? 1 : 0);
        EXPECT_EQ(mask, c.result == KTR_DOOR_CLOSED ? 0u : 1u);
    }
}

TEST(Doors, OnlyTheFirst64DoorsOperate) {
    ktr_kmap_t map;
    ASSERT_EQ(ktr_kmap_create(&map, 80, 2, "corridor"), 0);
    std::vector<ktr_kmap_object_t> doors;
    for (int i = 0; i < 65; ++i) {
        doors.push_back({KTR_MAPOBJ_DOOR, 0, i * 16 + 8, 8, 0});
        ASSERT_EQ(ktr_kmap_set_tile(&map, i, 0, KTR_TILE_DOOR, 1), 0);
    }
    ASSERT_EQ(ktr_kmap_set_objects(&map, doors), 0);
    uint64_t mask = 0;
    int index = -1;
    EXPECT_EQ(ktr_door_action_try(&map, nullptr, nullptr, &mask, ktr_kmap_set_tile_cb, &map, &index, {64 * 16 + 8, 8}),
              KTR_DOOR_NONE);
    EXPECT_EQ(ktr_kmap_is_solid(&map, 64, 0), 1);
    EXPECT_EQ(ktr_door_action_try(&map, nullptr, nullptr, &mask, ktr_kmap_set_tile_cb, &map, &index, {63 * 16 + 8, 8}),
              KTR_DOOR_OPENED);
    EXPECT_EQ(mask, uint64_t{1} << 63);
}

}  // namespace
