/*
 * Tests the combat module against small hand-built worlds: damage saturation, the melee cone and
 * per-weapon damage, NPC kills with their drops and marks, firearm arming, refused shots, gunshot
 * noise, hit-scan rays, shotgun cones, reloading from inventory stacks and timer decay. Each test
 * builds a fresh World that owns its own arenas, a sound ring and a 40 by 30 open grid. It places
 * the player at the centre of tile (5, 5) facing east and spawns bodies at pixel offsets from the
 * player. It then calls swing or fire and checks health, state and the shot trace. grid_solid
 * hands the firearm its wall query through an opaque context pointer to the Grid.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/combat.h"
#include "sim/inventory.h"
#include "sim/items.h"
#include "sim/npc.h"
#include "sim/player.h"

namespace {

// Pixels per tile; used for tile centres and also passed to fire and ktr_sensory_hears as the tile
// size.
constexpr int kTile = 16;
// One 60 Hz frame, the step used by the timer tests.
constexpr float kDt = 1.0f / 60;

// A character-grid map: '#' solid, anything else open; outside is solid.
struct Grid {
    std::vector<std::string> rows;
    int width() const { return static_cast<int>(rows[0].size()); }
    int height() const { return static_cast<int>(rows.size()); }
};

// Matches the solidity callback shape, with the Grid behind the context pointer; any cell off the
// map counts as solid, so a ray leaving the grid stops at its edge.
int grid_solid(const void* context, int x, int y) {
    const Grid* g = static_cast<const Grid*>(context);
    if (x < 0 || y < 0 || x >= g->width() || y >= g->height()) return 1;
    return g->rows[static_cast<size_t>(y)][static_cast<size_t>(x)] == '#';
}

// Centre of a tile in pixels, e.g. tile (5, 5) gives (88, 88).
ktr_vec2_t at_tile(float tx, float ty) { return {tx * kTile + 8.0f, ty * kTile + 8.0f}; }
ktr_vec2_t offset(ktr_vec2_t p, float dx, float dy) { return {p.x + dx, p.y + dy}; }

// Every arena is initialised in the constructor before any spawn; the player faces east, so a
// positive dx is ahead of it and a negative one behind.
struct World {
    std::unique_ptr<ktr_npc_arena_t> npcs = std::make_unique<ktr_npc_arena_t>();
    std::unique_ptr<ktr_zombie_arena_t> zombies = std::make_unique<ktr_zombie_arena_t>();
    std::unique_ptr<ktr_item_entity_arena_t> items = std::make_unique<ktr_item_entity_arena_t>();
    ktr_sound_event_ring_t ring{};
    Grid grid{std::vector<std::string>(30, std::string(40, '.'))};
    ktr_player_t player;
    World() {
        ktr_npc_arena_init(npcs.get());
        ktr_zombie_arena_init(zombies.get());
        ktr_item_entity_arena_init(items.get());
        ktr_sound_event_ring_init(&ring);
        ktr_player_init(&player, at_tile(5, 5));
        player.facing = KTR_FACING_E;
    }
    // Spawns and resolves the handle to a pointer into the arena, which the tests keep and read
    // after the attack.
    ktr_zombie_t* zombie(ktr_vec2_t p) { return ktr_zombie_get(zombies.get(), ktr_zombie_spawn(zombies.get(), p)); }
    ktr_npc_t* npc(ktr_vec2_t p, uint16_t type = 1) {
        return ktr_npc_get(npcs.get(), ktr_npc_spawn(npcs.get(), type, p));
    }
    // Clears the cooldown first so each call is a fresh strike; a test that wants the cooldown to
    // block calls the attack directly.
    int swing() {
        player.attack_cooldown = 0.0f;
        return ktr_sim_combat_player_attack(&player, npcs.get(), zombies.get(), items.get());
    }
    // The shot always starts at the player's position; the tick ends up in the gunshot sound
    // event, as checked with 1234 below.
    int fire(ktr_firearm_t* f, float angle, ktr_shot_trace_t* trace, uint32_t tick = 7) {
        return ktr_firearm_fire(f, npcs.get(), zombies.get(), &ring, grid_solid, &grid, player.pos, angle, kTile, tick,
                                trace);
    }
};

// Arms a zeroed firearm from the item definition found by its key name.
ktr_firearm_t armed(const char* key) {
    ktr_firearm_t f{};
    ktr_firearm_init_from_def(&f, ktr_item_lookup(ktr_item_lookup_id_by_name(key)));
    return f;
}

TEST(CombatDamage, SaturatesAndReportsTheKill) {
    // Health drops by the amount and saturates at 0, e.g. 5 - 200 gives 0; a kill is reported only
    // when health reaches 0 from above, so an already-dead body (0) reports none; zero or negative
    // amounts change nothing.
    struct Case { uint8_t health; int amount; int killed; uint8_t after; } cases[] = {
        {100, 10, 0, 90}, {10, 10, 1, 0}, {5, 200, 1, 0}, {0, 10, 0, 0}, {50, 0, 0, 50}, {50, -20, 0, 50},
    };
    for (const Case& c : cases) {
        uint8_t h = c.health;
        EXPECT_EQ(ktr_combat_apply_damage(&h, c.amount), c.killed) << int(c.health) << " - " << c.amount;
        EXPECT_EQ(h, c.after);
    }
    // A null health pointer is refused with 0.
    EXPECT_EQ(ktr_combat_apply_damage(nullptr, 10), 0);
}

// The 25 degree case: atan2(8.5, 18.1) is about 25.2 degrees at a distance of about 20 px, still a
// hit; 29 px ahead hits, 40 px does not, and a body on the player's own spot is hit.
TEST(CombatMelee, HitsOnlyInsideTheShortConeInFront) {
    // The player faces east; where each zombie stands decides.
    struct Case { const char* where; float dx, dy; bool hit; } cases[] = {
        {"20 px ahead", 20, 0, true},     {"40 px ahead", 40, 0, false},  {"20 px behind", -20, 0, false},
        {"29 px ahead", 29, 0, true},     {"20 px above", 0, -20, false}, {"ahead, 25 deg off", 18.1f, 8.5f, true},
        {"on the player", 0, 0, true},
    };
    // A fresh World per case, so each zombie is the only body in reach.
    for (const Case& c : cases) {
        World w;
        ktr_zombie_t* z = w.zombie(offset(w.player.pos, c.dx, c.dy));
        EXPECT_EQ(w.swing(), c.hit ? 1 : 0) << c.where;
        EXPECT_EQ(z->header.health, c.hit ? 90 : 100) << c.where;
    }
    // One in front and one behind: only the one in front is hit.
    World w;
    ktr_zombie_t* front = w.zombie(offset(w.player.pos, 16, 0));
    ktr_zombie_t* back = w.zombie(offset(w.player.pos, -16, 0));
    EXPECT_EQ(w.swing(), 1);
    EXPECT_EQ(front->header.health, 90);
    EXPECT_EQ(back->header.health, 100);
    // A landed swing sets the full cooldown and the attacking animation.
    EXPECT_EQ(w.player.attack_cooldown, KTR_ATTACK_COOLDOWN);
    EXPECT_EQ(w.player.anim_state, KTR_ANIM_ATTACKING);
}

TEST(CombatMelee, DamageComesFromTheMeleeWeaponInHand) {
    // Per-swing damage read off the cases: fists 10, glass bottle 12, knife 28, shank 18 (five
    // swings take 100 to 10, the sixth saturates at 0 and kills); bread and a pistol hit as fists.
    struct Case { const char* held; int swings; uint8_t health; uint8_t state; } cases[] = {
        {nullptr, 1, 90, KTR_ZOMBIE_IDLE},        {"glass_bottle", 1, 88, KTR_ZOMBIE_IDLE},
        {"shank", 5, 10, KTR_ZOMBIE_IDLE},        {"shank", 6, 0, KTR_ZOMBIE_DEAD},
        {"knife", 1, 72, KTR_ZOMBIE_IDLE},        {"bread", 1, 90, KTR_ZOMBIE_IDLE},  // not a weapon
        {"pistol", 1, 90, KTR_ZOMBIE_IDLE},  // a gun swung is a fist
    };
    for (const Case& c : cases) {
        World w;
        // An equipped id of 0 means bare fists.
        w.player.equipped = c.held ? ktr_item_lookup_id_by_name(c.held) : 0;
        ktr_zombie_t* z = w.zombie(offset(w.player.pos, 20, 0));
        for (int i = 0; i < c.swings; ++i) w.swing();
        EXPECT_EQ(z->header.health, c.health) << (c.held ? c.held : "fists") << " x" << c.swings;
        EXPECT_EQ(z->state, c.state) << (c.held ? c.held : "fists");
    }
}

TEST(CombatMelee, ASwingDuringTheCooldownDoesNothing) {
    World w;
    ktr_zombie_t* z = w.zombie(offset(w.player.pos, 20, 0));
    EXPECT_EQ(w.swing(), 1);
    EXPECT_EQ(ktr_sim_combat_player_attack(&w.player, w.npcs.get(), w.zombies.get(), w.items.get()), 0);
    EXPECT_EQ(z->header.health, 90);
    // With a null player the call returns 0.
    EXPECT_EQ(ktr_sim_combat_player_attack(nullptr, w.npcs.get(), w.zombies.get(), w.items.get()), 0);
    w.player.attack_cooldown = 0;
    // The cooldown is cleared here so that only the null NPC arena decides the result of the next
    // call.
    EXPECT_EQ(ktr_sim_combat_player_attack(&w.player, nullptr, w.zombies.get(), w.items.get()), 0);
    // Null zombie and item arenas give 0 as well.
    EXPECT_EQ(ktr_sim_combat_player_attack(&w.player, w.npcs.get(), nullptr, nullptr), 0);  // no zombies to hit
}

TEST(CombatMelee, KillingNpcsDropsTheirItemAndNamedOnesMarkThePlayer) {
    struct Case { uint16_t type; uint16_t drop; uint16_t dropped; int marked; } cases[] = {
        {1, 0, KTR_ITEM_ID_CLOTH, 0},   // a plain NPC carrying nothing leaves cloth
        {2, 5, 5, 0},                   // its own drop item
        {33, 0, KTR_ITEM_ID_CLOTH, 1},  // Frank is named
        {15, 30, 30, 1},                // Stanley too
        {4, 999, KTR_ITEM_ID_CLOTH, 0}, // an unknown drop item falls back to cloth
    };
    for (const Case& c : cases) {
        World w;
        ktr_npc_t* n = w.npc(offset(w.player.pos, 20, 0), c.type);
        uint8_t named = 0;
        // Fills the named flag for this type; the third output is not needed, so null is passed.
        ktr_npc_named_lookup(c.type, &named, nullptr);
        n->named = named;
        n->drop_item = c.drop;
        // Health 10 dies to one 10-damage fist swing.
        n->header.health = 10;
        EXPECT_EQ(w.swing(), 1);
        EXPECT_EQ(n->state, KTR_NPC_DEAD);
        EXPECT_EQ(w.player.marked, c.marked) << c.type;
        // Exactly one item entity appears, placed at the dead NPC's x.
        ASSERT_EQ(w.items->live_count, 1) << c.type;
        EXPECT_EQ(w.items->records[0].definition_id, c.dropped) << c.type;
        EXPECT_EQ(w.items->records[0].quantity, 1);
        EXPECT_EQ(w.items->records[0].header.position.x, n->header.position.x);
        // A dead NPC is not hit again and drops nothing more; the mark stays.
        EXPECT_EQ(w.swing(), 0);
        EXPECT_EQ(w.items->live_count, 1);
        EXPECT_EQ(w.player.marked, c.marked);
    }
}

TEST(Firearm, ParametersAndArming) {
    // Parameters exist for some kinds only; an unknown kind gives null.
    EXPECT_EQ(ktr_firearm_params_get(4), nullptr);
    ASSERT_NE(ktr_firearm_params_get(2), nullptr);
    EXPECT_EQ(ktr_firearm_params_get(2)->pellets, 6);
    EXPECT_EQ(ktr_firearm_params_get(3)->range, 480.0f);

    ktr_firearm_t f{};
    f.reload_timer = 3.0f;
    f.cooldown = 1.0f;
    // Arming copies the pistol's damage, rounds, capacity and ammo id and clears the cooldown, but
    // keeps a pending reload timer.
    ktr_firearm_init_from_def(&f, ktr_item_lookup(15));  // the pistol
    EXPECT_EQ(f.kind, KTR_FIREARM_PISTOL);
    EXPECT_EQ(f.damage, 35);
    EXPECT_EQ(f.rounds, 6);
    EXPECT_EQ(f.capacity, 6);
    EXPECT_EQ(f.ammo_id, 18);
    EXPECT_EQ(f.cooldown, 0.0f);
    EXPECT_EQ(f.reload_timer, 3.0f);  // a pending reload stays
    // Arming from a non-gun clears the kind and the reload timer; a null definition empties the
    // rounds.
    ktr_firearm_init_from_def(&f, ktr_item_lookup(5));  // a knife is no gun
    EXPECT_EQ(f.kind, 0);
    EXPECT_EQ(f.reload_timer, 0.0f);
    f.rounds = 3;
    ktr_firearm_init_from_def(&f, nullptr);
    EXPECT_EQ(f.rounds, 0);
}

TEST(Firearm, RefusedShotsUseNothingAndMakeNoNoise) {
    World w;
    ktr_zombie_t* z = w.zombie(offset(w.player.pos, 50, 0));
    ktr_firearm_t f = armed("pistol");
    f.rounds = 1;
    ktr_shot_trace_t trace{};
    // The pistol's single round hits the zombie 50 px ahead: 100 - 35 leaves 65, the magazine is
    // empty, a 0.3 s cooldown starts and one sound event is published.
    EXPECT_EQ(w.fire(&f, 0.0f, &trace), 1);
    EXPECT_EQ(z->header.health, 65);
    EXPECT_EQ(f.rounds, 0);
    EXPECT_FLOAT_EQ(f.cooldown, 0.3f);
    EXPECT_EQ(ktr_sound_event_count(&w.ring), 1u);

    struct Case { const char* why; uint8_t kind, rounds; float cooldown, reload; } cases[] = {
        {"cooling down", 1, 3, 0.2f, 0}, {"empty", 1, 0, 0, 0}, {"reloading", 1, 3, 0, 1.0f}, {"no gun", 0, 3, 0, 0},
    };
    for (const Case& c : cases) {
        ktr_firearm_t g = armed("pistol");
        g.kind = c.kind;
        g.rounds = c.rounds;
        g.cooldown = c.cooldown;
        g.reload_timer = c.reload;
        // Set to 9 so that the check below proves a refused shot resets the trace.
        trace.hit_count = 9;
        EXPECT_EQ(w.fire(&g, 0.0f, &trace), 0) << c.why;
        EXPECT_EQ(g.rounds, c.rounds) << c.why;
        EXPECT_EQ(trace.hit_count, 0u) << c.why;
        // A refused shot's trace ends at its origin.
        EXPECT_EQ(trace.end.x, w.player.pos.x) << c.why;
    }
    // None of the refused shots added a sound.
    EXPECT_EQ(ktr_sound_event_count(&w.ring), 1u);
    EXPECT_EQ(z->header.health, 65);
    EXPECT_EQ(w.fire(nullptr, 0.0f, &trace), 0);
}

TEST(Firearm, GunshotIsPublishedAsLoudNoise) {
    World w;
    ktr_firearm_t f = armed("rifle");
    // A rifle shot at angle 1.0 with nothing in its path hits 0 bodies; a null trace is accepted.
    ASSERT_EQ(w.fire(&f, 1.0f, nullptr, 1234), 0);
    ASSERT_EQ(ktr_sound_event_count(&w.ring), 1u);
    const ktr_sound_event_t* e = ktr_sound_event_at(&w.ring, 0);
    EXPECT_EQ(e->radius_tiles, 30);
    EXPECT_EQ(e->kind, KTR_SOUND_GUNSHOT);
    EXPECT_EQ(e->tick, 1234u);
    EXPECT_EQ(e->position.x, w.player.pos.x);
    EXPECT_EQ(e->position.y, w.player.pos.y);
    // A zombie 29 tiles away hears it, one 31 tiles away does not.
    EXPECT_TRUE(ktr_sensory_hears(e, kTile, offset(w.player.pos, 29 * kTile, 0)));
    EXPECT_FALSE(ktr_sensory_hears(e, kTile, offset(w.player.pos, 31 * kTile, 0)));
}

TEST(Firearm, RayHitsTheNearestBodyBeforeTheWall) {
    // The player at tile (5, 5) shoots east along row 5.
    struct Case {
        const char* what;
        // Column of a wall tile placed in row 5.
        int wall_column;  // -1 for none
        std::vector<float> zombies, npcs;  // distances ahead
        float hit_at;     // distance of the body hit, -1 for none
        float end_at;     // where the trace ends
    } cases[] = {
        {"two zombies in a line", -1, {100, 60}, {}, 60, 60},
        {"npc nearer than zombie", -1, {100}, {40}, 40, 40},
        {"zombie nearer than npc", -1, {40}, {100}, 40, 40},
        {"wall stops the shot", 9, {100}, {}, -1, 56},
        {"body before the wall", 9, {30}, {}, 30, 30},
        {"nothing: end of range", -1, {}, {}, -1, 480},
        {"out of range", -1, {485}, {}, -1, 480},
    };
    for (const Case& c : cases) {
        World w;
        // Rows are indexed by y first, so this is row 5, the player's row.
        if (c.wall_column >= 0) w.grid.rows[5][static_cast<size_t>(c.wall_column)] = '#';
        std::vector<ktr_zombie_t*> zs;
        std::vector<ktr_npc_t*> ns;
        for (float d : c.zombies) zs.push_back(w.zombie(offset(w.player.pos, d, 0)));
        for (float d : c.npcs) ns.push_back(w.npc(offset(w.player.pos, d, 0)));
        ktr_firearm_t f = armed("rifle");
        ktr_shot_trace_t trace{};
        const int hits = w.fire(&f, 0.0f, &trace);
        EXPECT_EQ(hits, c.hit_at >= 0 ? 1 : 0) << c.what;
        EXPECT_EQ(trace.hit_count, static_cast<uint32_t>(hits)) << c.what;
        EXPECT_NEAR(trace.end.x - w.player.pos.x, c.end_at, 0.01f) << c.what;
        EXPECT_NEAR(trace.end.y, w.player.pos.y, 0.01f) << c.what;
        int damaged = 0;
        for (size_t i = 0; i < zs.size(); ++i)
            if (zs[i]->header.health < 100) {
                ++damaged;
                // The one damaged body must be the one at the expected hit distance.
                EXPECT_EQ(c.zombies[i], c.hit_at) << c.what;
            }
        for (size_t i = 0; i < ns.size(); ++i)
            if (ns[i]->header.health < 100) {
                ++damaged;
                EXPECT_EQ(c.npcs[i], c.hit_at) << c.what;
            }
        EXPECT_EQ(damaged, hits) << c.what;
    }
}

TEST(Firearm, ShotgunBlastsEveryBodyInItsConeWithAClearLine) {
    World w;
    // Tile (9, 4) spans x 144 to 160 and y 64 to 80; the line from (88, 88) to the zombie at (168,
    // 76) crosses x 144 to 160 at y 79.6 to 77.2, inside that tile.
    w.grid.rows[4][9] = '#';  // shelters the zombie just north of the line
    ktr_vec2_t p = w.player.pos;
    struct Spot { const char* what; float dx, dy; bool hit; } spots[] = {
        {"ahead", 40, 0, true},
        {"edge of range plus body", 101, 0, true},
        {"past range plus body", 103, 0, false},
        {"inside the angle", 80, 9, true},        // 0.112 rad, widened by the body
        {"outside the angle", 50, 25, false},
        {"behind", -30, 0, false},
        {"behind the wall", 80, -12, false},  // inside the angle, but walled off
    };
    std::vector<ktr_zombie_t*> zs;
    for (const Spot& s : spots) zs.push_back(w.zombie(offset(p, s.dx, s.dy)));
    ktr_npc_t* n = w.npc(offset(p, 30, 0));
    ktr_firearm_t f = armed("shotgun");
    ktr_shot_trace_t trace{};
    // Each body struck takes 90 damage, so 100 becomes 10.
    EXPECT_EQ(w.fire(&f, 0.0f, &trace), 4);  // the NPC and three zombies
    EXPECT_EQ(n->header.health, 10);
    for (size_t i = 0; i < zs.size(); ++i)
        EXPECT_EQ(zs[i]->header.health, spots[i].hit ? 10 : 100) << spots[i].what;
    // The trace ends at the last body hit, the zombie inside the angle.
    EXPECT_FLOAT_EQ(trace.end.x, p.x + 80);
    EXPECT_FLOAT_EQ(trace.end.y, p.y + 9);
    // One blast uses one round of the freshly armed gun and adds 0.1 recoil.
    EXPECT_EQ(f.rounds, 1);
    EXPECT_FLOAT_EQ(f.recoil, 0.1f);
}

TEST(Firearm, ShotsThatKillNamedNpcsAreReported) {
    World w;
    ktr_npc_t* frank = w.npc(offset(w.player.pos, 40, 0), 33);
    frank->named = 1;
    frank->header.health = 30;
    ktr_firearm_t f = armed("pistol");
    ktr_shot_trace_t trace{};
    // Pistol damage 35 is at least the NPC's 30 health, so one shot kills it.
    EXPECT_EQ(w.fire(&f, 0.0f, &trace), 1);
    EXPECT_EQ(frank->state, KTR_NPC_DEAD);
    EXPECT_EQ(trace.named_kills, 1u);
}

TEST(Firearm, ReloadTakesRoundsFromTheFirstStacks) {
    struct Case { const char* what; uint8_t rounds; std::vector<uint16_t> stacks; int result; uint8_t after;
                  std::vector<uint16_t> left; } cases[] = {
        {"small stack used up", 2, {3}, 1, 5, {}},
        {"large stack reduced", 2, {10}, 1, 6, {6}},
        {"two stacks", 0, {2, 3}, 1, 5, {}},
        {"second stack reduced", 0, {4, 9}, 1, 6, {7}},
        {"already full", 6, {10}, 0, 6, {10}},
        {"no ammunition", 1, {}, 0, 1, {}},
    };
    for (const Case& c : cases) {
        ktr_inv_t inv;
        ktr_inv_init(&inv);
        // Separate stacks of pistol rounds in the top row, bread between them.
        for (size_t i = 0; i < c.stacks.size(); ++i) {
            // Pistol rounds (id 18) sit in even columns with bread (id 2) in odd columns between
            // them, keeping the stacks separate.
            ASSERT_EQ(ktr_inv_place(&inv, 0x0101, static_cast<int>(2 * i), 0, 18, c.stacks[i]), 1);
            ASSERT_EQ(ktr_inv_place(&inv, 0x0101, static_cast<int>(2 * i + 1), 0, 2, 1), 1);
        }
        ktr_firearm_t f = armed("pistol");
        f.rounds = c.rounds;
        EXPECT_EQ(ktr_firearm_reload(&f, &inv), c.result) << c.what;
        EXPECT_EQ(f.rounds, c.after) << c.what;
        std::vector<uint16_t> left;
        // Collects what is left of the id-18 stacks along the top row; a stack taken to zero is no
        // longer found there.
        for (int col = 0; col < KTR_INV_COLUMNS; ++col)
            if (inv.definitions[static_cast<size_t>(col)] == 18) left.push_back(inv.counts[static_cast<size_t>(col)]);
        EXPECT_EQ(left, c.left) << c.what;
    }
    ktr_firearm_t none{};
    ktr_inv_t inv;
    ktr_inv_init(&inv);
    // A firearm with no ammo id cannot reload.
    EXPECT_EQ(ktr_firearm_reload(&none, &inv), 0);  // no ammunition id
}

TEST(Firearm, TimersRecoilAndReloadCompletion) {
    ktr_firearm_t f = armed("pistol");
    f.recoil = 0.05f;
    f.cooldown = 0.3f;
    f.reload_timer = 0.05f;
    int finished = 0;
    for (int i = 0; i < 150; ++i) {
        // The tick returns 1 only on the step where the reload timer runs out.
        finished += ktr_firearm_tick(&f, kDt);
        // 0.05 s of reload at 1/60 s per step runs out on the third step, i = 2.
        if (i == 2) {
            EXPECT_EQ(finished, 1) << "the reload ends on its third step";
        }
    }
    EXPECT_EQ(finished, 1);  // reported once
    // The 0.3 s cooldown counts down to exactly 0 and stays there.
    EXPECT_EQ(f.cooldown, 0.0f);
    EXPECT_EQ(f.reload_timer, 0.0f);
    EXPECT_EQ(f.recoil, 0.0f);  // 0.05 decays below 0.0001 within 2.5 s and snaps to 0

    ktr_firearm_t g = armed("pistol");
    g.recoil = 0.05f;
    for (int i = 0; i < 120; ++i) ktr_firearm_tick(&g, kDt);
    // Recoil decays gradually rather than dropping to 0, so some remains after 120 steps.
    EXPECT_GT(g.recoil, 0.0f);  // still there after 2 s
    // A negative time step finishes nothing and returns 0.
    EXPECT_EQ(ktr_firearm_tick(&g, -1.0f), 0);
}

}  // namespace
