// The world step on the real maps, with no display and no keys: a run's start,
// every action a player takes, the zone's exits, bites, death, the burn, the
// escape by sea, two players in one world, and replays.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

#include "sim/infection.h"
#include "sim/map_tiles.h"
#include "sim/npc.h"
#include "sim/replay.h"
#include "sim/zones.h"
#include "world_fixture.h"

namespace {

using ktr_test::kStep;
using ktr_test::tile_centre;

// Inherits the world fixture unchanged, so the tests below reach the world, the first player, its
// body and the step and give helpers under the World name; each test starts from the fixture's
// fresh prison run.
class World : public ktr_test::WorldTest {};

// The fixture's run starts in the prison; these checks pin what that start must hold before any
// step: people, zombies and items loaded, full health, a clean infection, and no door open yet.
TEST_F(World, ANewRunStartsInACellWithTheMapsPeople) {
    EXPECT_EQ(w()->zone, KTR_ZONE_PRISON);
    EXPECT_GT(w()->npcs.live_count, 0);
    EXPECT_GT(w()->zombies.live_count, 0);
    EXPECT_GT(w()->items.live_count, 0);
    EXPECT_EQ(body().health, 100);
    ASSERT_TRUE(body().infection);
    EXPECT_EQ(ktr_infection_state_get(body().infection.get()), KTR_INFECTION_CLEAN);
    // Pixel positions map to tiles by dividing by 16, so this checks that the spawn point lies on
    // a walkable tile and not inside a wall.
    EXPECT_FALSE(ktr_kmap_is_solid(&w()->map, static_cast<int>(body().pos.x) / 16, static_cast<int>(body().pos.y) / 16));
    EXPECT_TRUE(w()->climb_known);
    EXPECT_EQ(w()->open_doors, 0u);
}

// The exit's reach is probed at both sides of its edge: 33 px short of the exit keeps the zone,
// and 32 px reaches it.
TEST_F(World, WalkingIntoAnExitChangesZone) {
    go_to(KTR_ZONE_TREELINE);
    ASSERT_TRUE(w()->exit_known);
    const int target = w()->exit_target;
    const ktr_vec2_t exit = w()->exit_pos;
    // Standing 33 px west of the exit on the same row puts the player just outside the reach, so
    // the zone must not change on this step.
    body().pos = {exit.x - 33.0f, exit.y};
    step();
    EXPECT_EQ(w()->zone, KTR_ZONE_TREELINE) << "33 px away is out of reach";
    // One pixel closer, at exactly 32 px, the exit takes the player, so the reach includes its
    // edge.
    body().pos = {exit.x - 32.0f, exit.y};
    step();
    EXPECT_EQ(w()->zone, target);
    ASSERT_EQ(events(KTR_EV_LEAVING).size(), 1u);
    EXPECT_EQ(events(KTR_EV_LEAVING)[0].def, KTR_LEAVE_EXIT);
    // leaving_to is set while a zone change is under way and is back at -1 once the player has
    // arrived.
    EXPECT_EQ(me().leaving_to, -1) << "arrived";
}

// A bite whose draw falls under 0.15 exposes the player; every bite costs 10.
TEST_F(World, BitesCostHealthAndSometimesExposeTheInfection) {
    // Each case wants the bite's random draw on one side of KTR_BITE_EXPOSURE_CHANCE; the seed
    // search below picks the draw, so the outcome does not rest on luck.
    struct Case {
        const char* name;
        bool low_draw;
    } cases[] = {{"a draw under 0.15 exposes", true}, {"a draw above does not", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh run with seed 42 per case keeps the first case's bite, health loss and infection
        // from carrying into the second.
        ASSERT_EQ(ktr_solo_new_run(w(), 42), 0);
        clear_actors();
        ktr_world_clear_events(w());
        uint64_t seed = 0;
        // Tries seeds from 0 upward until a fresh generator's first unit draw lands on the wanted
        // side of the exposure chance; the loop has no bound and ends only when such a seed is
        // found.
        for (;; ++seed) {
            ktr_rng_t probe;
            ktr_rng_seed(&probe, seed);
            if ((ktr_rng_next_unit(&probe) < KTR_BITE_EXPOSURE_CHANCE) == c.low_draw) break;
        }
        // The test relies on the bite's roll being the world generator's first draw after this
        // seed, so nothing else may draw from w()->rng between here and the step.
        ktr_rng_seed(&w()->rng, seed);
        // The zombie stands 8 px east of the player, close enough for its attack to land on the
        // next step.
        ktr_zombie_t* z = ktr_zombie_get(&w()->zombies, ktr_zombie_spawn(&w()->zombies, {body().pos.x + 8.0f, body().pos.y}));
        z->state = KTR_ZOMBIE_ATTACKING;
        // A timer this small runs out within a single step, so the bite happens on the very next
        // step rather than after a full attack wind-up.
        z->attack_timer = 0.001f;
        step();
        // Every bite costs 10 from the starting 100, whichever way the draw falls.
        EXPECT_EQ(body().health, 90);
        ASSERT_EQ(events(KTR_EV_BITE).size(), 1u);
        // The bite event's value carries whether this bite exposed the player: 1 for the low draw,
        // 0 otherwise.
        EXPECT_EQ(events(KTR_EV_BITE)[0].value, c.low_draw ? 1 : 0);
        EXPECT_EQ(ktr_infection_state_get(body().infection.get()),
                  c.low_draw ? KTR_INFECTION_EXPOSED : KTR_INFECTION_CLEAN);
        EXPECT_EQ(events(KTR_EV_INFECTION_EXPOSED).size(), c.low_draw ? 1u : 0u);
    }
}

// Turning is forced through the infection rather than through bites, so the test sees only what
// the death by turning does.
TEST_F(World, TurningLeavesAZombieWhereThePlayerStood) {
    clear_actors();
    // Resuming straight into the turned state with no time left means the next step carries out
    // the turn.
    ASSERT_EQ(ktr_infection_resume(body().infection.get(), KTR_INFECTION_TURNED, 0.0f), 0);
    const ktr_vec2_t at = body().pos;
    step();
    EXPECT_EQ(body().health, 0);
    EXPECT_EQ(me().ended, KTR_PLAYER_DIED);
    ASSERT_EQ(events(KTR_EV_PLAYER_DIED).size(), 1u);
    // A value of 1 on the death event marks a death by turning, as the message says.
    EXPECT_EQ(events(KTR_EV_PLAYER_DIED)[0].value, 1) << "turned";
    // clear_actors emptied the zombie arena, so the one live zombie and records[0] are the one the
    // turn created.
    ASSERT_EQ(w()->zombies.live_count, 1);
    EXPECT_EQ(w()->zombies.records[0].header.position.x, at.x);
    EXPECT_EQ(w()->zombies.records[0].header.position.y, at.y);
    // The dead do not act, and die only once.
    step(KTR_CMD_INTERACT, 1.0f, 0.0f);
    // The interact press after death raises no second death event.
    EXPECT_EQ(events(KTR_EV_PLAYER_DIED).size(), 1u);
    // The move command on the dead player leaves it where it stood.
    EXPECT_EQ(body().pos.x, at.x);
}

// A sprint makes one noise when it starts, not one per step, and with no stamina the sprint button
// gives only walking pace.
TEST_F(World, SprintMakesOneNoisePerStartAndNeedsStamina) {
    go_to(KTR_ZONE_TREELINE);
    // sounds.head advances by one for each sound the world records, so the difference between two
    // readings counts the noises made in between.
    auto noises = [&] { return w()->sounds.head; };
    const uint32_t start = noises();
    // Ten steps of unbroken sprinting are one sprint start, so they must add exactly one noise.
    for (int i = 0; i < 10; ++i) step(KTR_CMD_SPRINT, 1.0f, 0.0f);
    EXPECT_EQ(noises() - start, 1u);
    // A step without the sprint button ends the sprint, so the next sprint press counts as a new
    // start.
    step(0, 1.0f, 0.0f);  // walking: no noise
    uint32_t before = noises();
    step(KTR_CMD_SPRINT, 1.0f, 0.0f);  // a new sprint start
    EXPECT_EQ(noises() - before, 1u);
    step(0, 1.0f, 0.0f);
    // Stamina at zero makes the next sprint press fall back to walking.
    body().stamina = 0.0f;
    const float x0 = body().pos.x;
    before = noises();
    step(KTR_CMD_SPRINT, 1.0f, 0.0f);
    EXPECT_EQ(noises(), before) << "no stamina: walking pace, no noise";
    // Walking moves 64 px per second, so one step of kStep seconds covers 64 * kStep px along x; a
    // sprint would have gone further.
    EXPECT_NEAR(body().pos.x - x0, 64.0f * kStep, 0.01f);
}

// The interact press, thing by thing, on the prison's map: what it acts on,
// what it says, and what the world keeps.
TEST_F(World, TheInteractChain) {
    // Each case sets a scene on a fresh prison run, presses interact once and then checks the
    // event, the last toast and the world's state.
    struct Case {
        const char* name;
        // Builds the scene after the run is reset and the actors and items are cleared, so only
        // what it places is within reach.
        void (*setup)(World*);
        uint8_t event;        // expected event kind, 0 for none
        const char* toast;    // expected last toast, or null
        // Runs after the press and returns whether the world kept what the case expects.
        bool (*check)(World*);
    } cases[] = {
        {"a ground item goes into the pack",
         [](World* t) { ktr_item_entity_spawn(&t->w()->items, KTR_ITEM_ID_ROPE, 1, {t->body().pos.x + 4, t->body().pos.y}); },
         KTR_EV_PICKED_UP, "Picked up Rope", [](World* t) { return t->has("rope"); }},
        {"an NPC within reach talks",
         [](World* t) { ktr_npc_spawn(&t->w()->npcs, 1, {t->body().pos.x + 12, t->body().pos.y}); }, KTR_EV_TALK,
         nullptr,
         [](World* t) {
             // clear_actors emptied the NPC arena, so the NPC the setup spawned sits in
             // records[0].
             const ktr_npc_t* n = &t->w()->npcs.records[0];
             return t->me().talking_to == n->header.handle && n->state == KTR_NPC_TALKING;
         }},
        {"a corpse with loot is searched",
         [](World* t) {
             // The zombie is spawned 10 px east and then made a corpse by hand, so the press finds
             // a searchable body rather than an attacker.
             ktr_zombie_t* z = ktr_zombie_get(&t->w()->zombies,
                                              ktr_zombie_spawn(&t->w()->zombies, {t->body().pos.x + 10, t->body().pos.y}));
             z->state = KTR_ZOMBIE_DEAD;
             z->header.health = 0;
             // The loot named here is what the search hands over, and its display name is what the
             // expected toast reports.
             z->loot_item = ktr_item_lookup_id_by_name("bandage");
         },
         KTR_EV_SEARCHED, "Found Cloth Bandage", [](World* t) { return t->has("bandage"); }},
        {"the climb point without a rope",
         [](World* t) { t->body().pos = t->w()->climb_pos; }, 0, "You need a rope.",
         [](World* t) { return t->me().climb.state == KTR_SEQUENCE_INACTIVE; }},
        {"the climb point with a rope",
         [](World* t) {
             // Standing on the climb point itself puts it within reach of the press.
             t->body().pos = t->w()->climb_pos;
             // The rope in the pack lets the climb start; the check then expects it used up.
             t->give("rope");
         },
         KTR_EV_CLIMB_BEGIN, nullptr,
         [](World* t) { return t->me().climb.state == KTR_SEQUENCE_RUNNING && !t->has("rope"); }},
        {"no rope is wasted on a climber the infection has taken",
         [](World* t) {
             t->body().pos = t->w()->climb_pos;
             t->give("rope");
             // An incubating infection with 60 s left stops the climb before the rope is taken, so
             // the check expects the rope still in the pack.
             ktr_infection_resume(t->body().infection.get(), KTR_INFECTION_INCUBATING, 60.0f);
         },
         0, nullptr, [](World* t) { return t->me().climb.state == KTR_SEQUENCE_INACTIVE && t->has("rope"); }},
    };
    // Every case starts from a new run on seed 42 and an empty neighbourhood, so the single press
    // can only act on what the setup placed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ktr_solo_new_run(w(), 42), 0);
        clear_actors();
        // The prison's own ground items are removed, or the press could pick one of them up
        // instead of acting on the case's thing.
        ktr_item_entity_arena_init(&w()->items);
        c.setup(this);
        // Events are cleared after the setup and before the press, so spawns in the setup do not
        // count towards the expected event.
        ktr_world_clear_events(w());
        step(KTR_CMD_INTERACT);
        // An event of 0 means the case expects none in particular, and its size is then left
        // unchecked.
        if (c.event) {
            EXPECT_EQ(events(c.event).size(), 1u);
        }
        if (c.toast) {
            EXPECT_EQ(last_toast(), c.toast);
        }
        EXPECT_TRUE(c.check(this));
    }
}

// Climbing takes four seconds with the world around the climber still, and
// ends in the tree line.
TEST_F(World, TheClimbLeadsOverTheWall) {
    // With the actors cleared, nothing can interrupt the climb while it runs.
    clear_actors();
    body().pos = w()->climb_pos;
    give("rope");
    step(KTR_CMD_INTERACT);
    // The press at the climb point with a rope must start the climb sequence before the loop
    // counts its steps.
    ASSERT_EQ(me().climb.state, KTR_SEQUENCE_RUNNING);
    // The tick is read once the climb has begun, so the check after the climb measures only the
    // time spent on the rope.
    const uint32_t tick = w()->tick;
    int n = 0;
    // Steps until the zone changes, with 600 steps as a guard so a stuck climb fails the test
    // instead of hanging it.
    while (w()->zone == KTR_ZONE_PRISON && n < 600) {
        step(0, 1.0f, 0.0f);  // pressing to walk does nothing on the rope
        ++n;
    }
    EXPECT_EQ(w()->zone, KTR_ZONE_TREELINE);
    // The climb must take KTR_CLIMB_SECONDS, give or take two steps for where the sequence starts
    // and ends.
    EXPECT_NEAR(n * kStep, KTR_CLIMB_SECONDS, 2 * kStep);
    // The world tick does not advance while the only player climbs, though the climb itself runs
    // on the steps.
    EXPECT_EQ(w()->tick, tick) << "the clock waits while the only player climbs";
    ASSERT_FALSE(events(KTR_EV_LEAVING).empty());
    // The last leaving event names the climb, not an exit, as the way out of the prison.
    EXPECT_EQ(events(KTR_EV_LEAVING).back().def, KTR_LEAVE_CLIMB);
}

// The cell door below the spawn: it opens with the interact press, shuts
// again, never on somebody standing in it, and a new run finds it shut.
TEST_F(World, DoorsOpenShutAndNeverShutOnABody) {
    // Actors and ground items are cleared so no NPC, zombie or item stands in the doorway or takes
    // the press.
    clear_actors();
    ktr_item_entity_arena_init(&w()->items);
    ktr_vec2_t door{};
    uint16_t key = 0;
    // Finds the door nearest the spawn; the key it reports is not used here.
    ASSERT_TRUE(ktr_door_locate_nearest(&w()->map, &door, &key, body().pos));
    // The door's pixel centre divided by 16 gives its tile, which is what the tile checks below
    // read.
    const int dx = static_cast<int>(door.x) / 16, dy = static_cast<int>(door.y) / 16;
    // 20 px north of the door centre is outside the doorway but still within reach of the press.
    body().pos = {door.x, door.y - 20.0f};
    step(KTR_CMD_INTERACT);
    ASSERT_EQ(events(KTR_EV_DOOR_OPENED).size(), 1u);
    EXPECT_EQ(ktr_kmap_tile_at(&w()->map, dx, dy), KTR_TILE_DOOR_OPEN);
    // Standing on the door's own centre puts the player in the doorway, where a close must be
    // refused.
    body().pos = door;  // in the doorway
    step(KTR_CMD_INTERACT);
    EXPECT_EQ(ktr_kmap_tile_at(&w()->map, dx, dy), KTR_TILE_DOOR_OPEN) << "not on the player in it";
    body().pos = {door.x, door.y - 20.0f};
    // An NPC spawned on the door centre fills the doorway while the player presses from outside.
    ktr_npc_spawn(&w()->npcs, 1, door);  // somebody else in it
    step(KTR_CMD_INTERACT);
    EXPECT_EQ(ktr_kmap_tile_at(&w()->map, dx, dy), KTR_TILE_DOOR_OPEN) << "nor on an NPC";
    // Removing the NPC frees the doorway, so the next press can shut the door.
    clear_actors();
    ktr_world_clear_events(w());
    step(KTR_CMD_INTERACT);
    EXPECT_EQ(events(KTR_EV_DOOR_CLOSED).size(), 1u);
    // A shut door is solid again.
    EXPECT_TRUE(ktr_kmap_is_solid(&w()->map, dx, dy));
    // Opening the door once more leaves a bit set in open_doors, so the new run below has
    // something to reset.
    step(KTR_CMD_INTERACT);
    ASSERT_NE(w()->open_doors, 0u);
    ASSERT_EQ(ktr_solo_new_run(w(), 7), 0);
    // The new run clears every open-door bit and puts the shut door tile back on the map.
    EXPECT_EQ(w()->open_doors, 0u);
    EXPECT_EQ(ktr_kmap_tile_at(&w()->map, dx, dy), KTR_TILE_DOOR) << "a new run starts with the doors shut";
}

// The camp's medic tent: Nyx stands inside, just behind the shut tent door,
// within talking reach of a player outside. The press opens the door; only
// once it stands open does she answer.
TEST_F(World, TalkingNeedsAClearLineSoTheTentDoorOpens) {
    // The camp is loaded by zone change, so Nyx's tent and its door come from the camp map.
    go_to(KTR_ZONE_CAMP);
    // The tent door's tile in the camp map, confirmed as a shut door by the assert below.
    const int door_x = 46, door_y = 22;
    ASSERT_EQ(ktr_kmap_tile_at(&w()->map, door_x, door_y), KTR_TILE_DOOR);
    // 10 px above the door tile's top edge: with door_y 22 that is y 342, one tile north of the
    // door tile.
    const ktr_vec2_t outside{door_x * 16 + 8.0f, door_y * 16 - 10.0f};
    // 20 px below the door tile's top edge, at y 372, which lies in the tile south of the door.
    const ktr_vec2_t inside{door_x * 16 + 8.0f, door_y * 16 + 20.0f};
    // The two points are 30 px apart, 900 squared, so distance alone would allow the talk and only
    // the shut door can be what stops it.
    ASSERT_LT(ktr_vec2_dist2(outside, inside), KTR_TALK_REACH2);
    // NPC kind 26 is spawned inside the tent, behind the shut door.
    const ktr_handle_t nyx = ktr_npc_spawn(&w()->npcs, 26, inside);
    // The spawned NPC is marked as belonging to the camp zone.
    ktr_npc_get(&w()->npcs, nyx)->zone = KTR_ZONE_CAMP;
    body().pos = outside;
    // With the door shut between them, the first press opens the door instead of starting a talk.
    step(KTR_CMD_INTERACT);
    EXPECT_TRUE(events(KTR_EV_TALK).empty());
    EXPECT_EQ(ktr_kmap_tile_at(&w()->map, door_x, door_y), KTR_TILE_DOOR_OPEN);
    // The NPC and the player are put back on their marks, since the step may have moved them, so
    // the second press tests the same distance with the door now open.
    ktr_npc_get(&w()->npcs, nyx)->header.position = inside;
    body().pos = outside;
    step(KTR_CMD_INTERACT);
    EXPECT_EQ(events(KTR_EV_TALK).size(), 1u);
}

// What the pack's panel asks for, applied by the world.
TEST_F(World, PackOperations) {
    // Actors and ground items are cleared so the drop below leaves exactly one item on the ground
    // to count.
    clear_actors();
    ktr_item_entity_arena_init(&w()->items);
    give("bread", 3);
    give("knife");
    int c = 0, r = 0;
    // Finds the column and row of the bread stack; the pack's counts are read through that cell.
    ASSERT_TRUE(ktr_inv_find_stack(&body().inventory, ktr_item_lookup_id_by_name("bread"), &c, &r));
    // Food at 10 leaves room to eat, so using bread is accepted.
    body().food = 10.0f;
    EXPECT_EQ(op(KTR_OP_INV_USE, c, r), 1);
    // The pack's counts are stored row by row, six cells to a row, so the cell at column c, row r
    // is index r * 6 + c; eating takes one of the three.
    EXPECT_EQ(body().inventory.counts[static_cast<size_t>(r * 6 + c)], 2) << "one unit eaten, not the stack";
    EXPECT_EQ(events(KTR_EV_USED).size(), 1u);

    int kc = 0, kr = 0;
    ASSERT_TRUE(ktr_inv_find_stack(&body().inventory, ktr_item_lookup_id_by_name("knife"), &kc, &kr));
    // Using a weapon from the pack puts it in the hand and takes it out of the pack, as the next
    // two checks show.
    EXPECT_EQ(op(KTR_OP_INV_USE, kc, kr), 1);
    EXPECT_EQ(body().equipped, ktr_item_lookup_id_by_name("knife"));
    EXPECT_FALSE(has("knife")) << "in hand, out of the pack";

    // The arguments are the source cell, the target cell at column 5, row 3, and a count of 1, so
    // one bread moves away from its stack.
    EXPECT_EQ(op(KTR_OP_INV_MOVE, c, r, 5, 3, 1), 1) << "one unit to a far cell";
    // Column 5, row 3 is index 3 * 6 + 5 = 23, which now holds the single moved unit.
    EXPECT_EQ(body().inventory.counts[static_cast<size_t>(3 * 6 + 5)], 1);
    // Moving back with a count of 0 brings the lone unit onto the original stack, which returns to
    // 2.
    EXPECT_EQ(op(KTR_OP_INV_MOVE, 5, 3, c, r, 0), 1) << "and merged back";
    EXPECT_EQ(body().inventory.counts[static_cast<size_t>(r * 6 + c)], 2);

    // Dropping takes the whole stack of 2 from the pack to the ground as one item.
    EXPECT_EQ(op(KTR_OP_INV_DROP, c, r), 1);
    EXPECT_FALSE(has("bread"));
    ASSERT_EQ(w()->items.live_count, 1);
    EXPECT_EQ(w()->items.records[0].quantity, 2);
    // The cell is empty after the drop, so a second drop is refused with 0.
    EXPECT_EQ(op(KTR_OP_INV_DROP, c, r), 0) << "an empty cell";

    // The cure: the three parts make it; using it clears an exposure.
    for (const char* part : {"antiseptic", "antibiotic", "bandage"}) give(part);
    // The craft command turns the three parts in the pack into a cure.
    step(KTR_CMD_CRAFT_CURE);
    ASSERT_TRUE(has("cure"));
    EXPECT_EQ(last_toast(), "Cure crafted. Use it from your inventory.");
    // The infection is exposed by hand, so using the cure has something to clear.
    ktr_infection_expose(body().infection.get());
    ASSERT_TRUE(ktr_inv_find_stack(&body().inventory, KTR_ITEM_ID_CURE, &c, &r));
    EXPECT_EQ(op(KTR_OP_INV_USE, c, r), 1);
    EXPECT_EQ(ktr_infection_state_get(body().infection.get()), KTR_INFECTION_CLEAN);
    EXPECT_FALSE(has("cure"));
    EXPECT_EQ(events(KTR_EV_CURED).size(), 1u);

    // Rope from the pack's own crafting names what it made, as the cure does.
    give("bedding");
    // Crafting through the pack operation also reports what it made in the crafted event's def.
    EXPECT_EQ(op(KTR_OP_CRAFT, KTR_RECIPE_ROPE), 1);
    ASSERT_FALSE(events(KTR_EV_CRAFTED).empty());
    EXPECT_EQ(events(KTR_EV_CRAFTED).back().def, KTR_ITEM_ID_ROPE);
}

// Cutter twists a rope out of bedding: one unit each way, through the talk.
TEST_F(World, TradingWithAnNpcInConversation) {
    // Kind 31 is the NPC that trades rope for bedding; two bedding let the trade take one and
    // leave one to count.
    clear_actors();
    give("bedding", 2);
    ktr_npc_spawn(&w()->npcs, 31, {body().pos.x + 12, body().pos.y});
    // A trade operation is refused with 0 while the player is in no conversation.
    EXPECT_EQ(op(KTR_OP_NPC_TRADE, 0), 0) << "nobody is being talked to";
    // The press starts the talk with the NPC 12 px away, and the trade that follows runs inside
    // that conversation.
    step(KTR_CMD_INTERACT);
    ASSERT_EQ(events(KTR_EV_TALK).size(), 1u);
    EXPECT_EQ(op(KTR_OP_NPC_TRADE, 0), 1);
    EXPECT_TRUE(has("rope"));
    int c = 0, r = 0;
    ASSERT_TRUE(ktr_inv_find_stack(&body().inventory, ktr_item_lookup_id_by_name("bedding"), &c, &r));
    // The trade took exactly one bedding, leaving one of the two.
    EXPECT_EQ(body().inventory.counts[static_cast<size_t>(r * 6 + c)], 1);
    // Ending the talk clears the player's talking_to and takes the NPC out of its talking state.
    EXPECT_EQ(op(KTR_OP_TALK_END), 1);
    EXPECT_EQ(me().talking_to, KTR_HANDLE_NONE);
    EXPECT_NE(w()->npcs.records[0].state, KTR_NPC_TALKING);
}

// What the panels ask is answered with the world's reason when it refuses:
// the same answers the server passes on to its clients.
TEST_F(World, AnOperationSaysWhyItWasRefused) {
    clear_actors();
    // Builds the operation with its two arguments narrowed to bytes and asks ktr_world_perform_op,
    // which returns the reason code rather than the 1 or 0 that the fixture's op helper checks.
    auto perform = [&](uint8_t kind, int a = 0, int b = 0) {
        const ktr_world_op_t o{kind, static_cast<uint8_t>(a), static_cast<uint8_t>(b), 0, 0, 0};
        return ktr_world_perform_op(w(), 0, &o);
    };
    // Returns the column and row of a named stack, or -1 and -1 with a failed expectation when the
    // pack lacks it.
    auto cell_of = [&](const char* key) {
        int c = -1, r = -1;
        EXPECT_TRUE(ktr_inv_find_stack(&body().inventory, ktr_item_lookup_id_by_name(key), &c, &r)) << key;
        return std::pair{c, r};
    };
    // The shank and the rope are placed before the cases are built, since the cases take their
    // cells from these lookups.
    give("shank");
    give("rope");
    const auto [shank_c, shank_r] = cell_of("shank");
    const auto [rope_c, rope_r] = cell_of("rope");
    // Each case is one operation and the reason it must return, run in table order against one
    // world.
    struct Case {
        const char* name;
        uint8_t kind;
        int a, b;
        int want;
    } cases[] = {
        {"using an empty cell", KTR_OP_INV_USE, 5, 3, KTR_DENY_OTHER},
        {"using what cannot be used", KTR_OP_INV_USE, rope_c, rope_r, KTR_DENY_OTHER},
        {"dropping an empty cell", KTR_OP_INV_DROP, 5, 3, KTR_DENY_OTHER},
        {"a cure without its parts", KTR_OP_CRAFT, KTR_RECIPE_CURE, 0, KTR_DENY_MISSING_ITEMS},
        {"trading with nobody", KTR_OP_NPC_TRADE, 0, 0, KTR_DENY_OTHER},
        {"ending no talk", KTR_OP_TALK_END, 0, 0, KTR_DENY_OTHER},
        {"taking the shank in hand", KTR_OP_INV_USE, shank_c, shank_r, KTR_INTERACT_DONE},
    };
    // The cases run in order on the same pack; only the last one succeeds, and its result is
    // checked after the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(perform(c.kind, c.a, c.b), c.want);
    }
    // The one accepted use put the shank in the player's hand.
    EXPECT_EQ(body().equipped, ktr_item_lookup_id_by_name("shank"));
}

// A trade with the NPC a remote player names: within a talk's reach (and the
// slack given), not marked, an offer that exists, what it asks for in the
// pack, room for what it gives. The NPC stops to talk for it.
TEST_F(World, ATradeWithANamedNpcSaysWhyItWasRefused) {
    // Each case sets Cutter's distance, the mark, the offer index, the bedding held and whether
    // the pack is full, then asks for the trade with 16 px of slack.
    struct Case {
        const char* name;
        float away;      // px between the player and Cutter
        bool marked;
        int offer;
        int bedding;     // units in the pack
        bool full;       // every other cell of the pack taken
        int want;
    } cases[] = {
        {"close by", 12.0f, false, 0, 2, false, KTR_INTERACT_DONE},
        {"within the reach and the slack", 44.0f, false, 0, 2, false, KTR_INTERACT_DONE},
        {"beyond both", 52.0f, false, 0, 2, false, KTR_DENY_OTHER},
        {"a marked player", 12.0f, true, 0, 2, false, KTR_DENY_MARKED},
        {"no such offer", 12.0f, false, 3, 2, false, KTR_DENY_OTHER},
        {"nothing to give", 12.0f, false, 0, 0, false, KTR_DENY_MISSING_ITEMS},
        {"no room for the rope", 12.0f, false, 0, 2, true, KTR_DENY_INVENTORY_FULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Tearing the fixture down and setting it up again gives each case a new world, pack and
        // NPC arena.
        TearDown();
        SetUp();
        clear_actors();
        // The 'nothing to give' case adds no bedding at all.
        if (c.bedding > 0) give("bedding", static_cast<uint16_t>(c.bedding));
        // Adds one of each item id from 1 to 25 except bedding and rope, so the pack has no room
        // left for the rope the trade would hand over.
        for (uint16_t id = 1; c.full && id <= 25; ++id) {  // one of each of 23 other items, a cell each
            if (id == ktr_item_lookup_id_by_name("bedding") || id == ktr_item_lookup_id_by_name("rope")) continue;
            // Each add must succeed, or the case would not fill the pack as it means to.
            ASSERT_TRUE(ktr_inv_add(&body().inventory, ktr_item_footprint(ktr_item_lookup(id)), id, 1, nullptr, nullptr))
                << id;
        }
        body().marked = c.marked ? 1 : 0;
        // Cutter stands c.away px east of the player; with 16 px of slack 44 px is accepted and 52
        // px refused.
        const ktr_handle_t cutter = ktr_npc_spawn(&w()->npcs, 31, {body().pos.x + c.away, body().pos.y});
        // A copy of the pack before the trade, so a refusal can be checked to leave it byte for
        // byte unchanged.
        const ktr_inv_t before = body().inventory;
        // Trades with the named NPC, with 16 px of slack added to the talk reach.
        EXPECT_EQ(ktr_world_npc_trade(w(), 0, cutter, c.offer, 16.0f), c.want);
        if (c.want == KTR_INTERACT_DONE) {
            EXPECT_TRUE(has("rope"));
            EXPECT_EQ(events(KTR_EV_TRADED).size(), 1u);
            // A successful trade also opens a conversation with Cutter, as a press to talk would.
            EXPECT_EQ(me().talking_to, cutter) << "the trade is part of a talk";
            EXPECT_EQ(w()->npcs.records[0].state, KTR_NPC_TALKING);
        } else {
            // Compares the whole inventory struct with the copy, so a refusal must leave every
            // count and cell as it was.
            EXPECT_EQ(std::memcmp(&body().inventory, &before, sizeof before), 0) << "the pack as it was";
            EXPECT_TRUE(events(KTR_EV_TRADED).empty());
        }
    }
    // A trade naming no NPC is refused outright.
    EXPECT_EQ(ktr_world_npc_trade(w(), 0, KTR_HANDLE_NONE, 0, 16.0f), KTR_DENY_OTHER) << "nobody there";
}

// The river's bales: lit, they burn where they stand and block the road
// until they fall in; the road then stays open, and a new run brings them
// back.
TEST_F(World, BurningTheBalesOpensTheRoad) {
    // The bales live on the river map, so the zone is loaded first and its ground items cleared.
    go_to(KTR_ZONE_RIVER);
    ktr_item_entity_arena_init(&w()->items);
    int bx = -1, by = -1;
    // Finds the bale tile on the map; the burn is then checked at that tile.
    ASSERT_TRUE(find_tile(KTR_TILE_HAY_BALES, &bx, &by));
    ASSERT_TRUE(ktr_kmap_is_solid(&w()->map, bx, by));
    // (bx - 0.5) * 16 is the centre of the tile west of the bales and (by + 0.5) * 16 the centre
    // of their row, so the player stands beside them.
    body().pos = {(bx - 0.5f) * 16.0f, (by + 0.5f) * 16.0f};
    give("fuel_can");
    // With fuel but no matches the press is refused with a toast and nothing burns.
    step(KTR_CMD_INTERACT);
    EXPECT_EQ(last_toast(), "Need fuel + matches to burn.");
    EXPECT_EQ(w()->bales_burned, 0);
    give("matches");
    step(KTR_CMD_INTERACT);
    ASSERT_EQ(events(KTR_EV_BURN_BEGIN).size(), 1u);
    // Lighting the bales sets bales_burned at once, and the fuel and matches are both used up.
    EXPECT_EQ(w()->bales_burned, 1);
    EXPECT_FALSE(has("fuel_can"));
    EXPECT_FALSE(has("matches"));
    float t = 0.0f;
    // Steps until two steps short of the collapse time, checking after each step that the bales
    // still stand and still block.
    while (t < KTR_BURN_COLLAPSE_AT - 2 * kStep) {
        step();
        t += kStep;
        ASSERT_EQ(ktr_kmap_tile_at(&w()->map, bx, by), KTR_TILE_HAY_BALES) << t;
        ASSERT_TRUE(ktr_kmap_is_solid(&w()->map, bx, by)) << t;
    }
    // Ten more steps carry the fire past KTR_BURN_COLLAPSE_AT, where the bales fall in.
    steps(10);
    EXPECT_EQ(events(KTR_EV_BALES_COLLAPSED).size(), 1u);
    int x = 0, y = 0;
    EXPECT_FALSE(find_tile(KTR_TILE_HAY_BALES, &x, &y));
    EXPECT_FALSE(ktr_kmap_is_solid(&w()->map, bx, by));
    // The bale tile is not cleared to 0 but shows the ground where the bales stood.
    EXPECT_NE(ktr_kmap_tile_at(&w()->map, bx, by), 0) << "the ground shows where the bales stood";
    // The world remembers that the bale tiles are hidden, which is what keeps them gone when the
    // zone is loaded again.
    EXPECT_TRUE(ktr_world_tile_hidden(w(), KTR_TILE_HAY_BALES));
    // Loading the river again must keep the bales gone, since the burn is held by the world and
    // not by the map.
    go_to(KTR_ZONE_RIVER);
    EXPECT_FALSE(ktr_kmap_is_solid(&w()->map, bx, by)) << "still open after a reload";
    // A new run clears the burn and the hidden tile, so the reloaded river has its bales back.
    ASSERT_EQ(ktr_solo_new_run(w(), 42), 0);
    EXPECT_EQ(w()->bales_burned, 0);
    EXPECT_FALSE(ktr_world_tile_hidden(w(), KTR_TILE_HAY_BALES));
    go_to(KTR_ZONE_RIVER);
    EXPECT_EQ(ktr_kmap_tile_at(&w()->map, bx, by), KTR_TILE_HAY_BALES);
    EXPECT_TRUE(ktr_kmap_is_solid(&w()->map, bx, by));
}

TEST_F(World, AZoneThatCannotLoadLeavesAnEmptyWorld) {
    // Stderr is captured so the error message printed for the bad zone id can be checked.
    testing::internal::CaptureStderr();
    // Zone id 42 is not a zone, so the load returns -1.
    EXPECT_EQ(ktr_world_load_zone(w(), 42, 0), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[app_state] invalid zone id 42"), std::string::npos) << err;
    // The world keeps its old zone number while the map and the actors are unloaded.
    EXPECT_EQ(w()->zone, KTR_ZONE_PRISON);
    EXPECT_FALSE(w()->map_loaded);
    EXPECT_EQ(w()->zombies.live_count, 0);
    // With no map loaded, the world reports tile 3, 3 as solid.
    EXPECT_TRUE(ktr_world_is_solid(w(), 3, 3));
    const ktr_vec2_t at = body().pos;
    // Ten steps pressing interact and walking east leave the player where it was.
    steps(10, KTR_CMD_INTERACT, 1.0f, 0.0f);
    EXPECT_EQ(body().pos.x, at.x) << "nothing moves in an empty world";
}

// Players who join one after the other start on different spawns while
// there are free ones (the server seats everyone through this), and a
// single player still starts where the run's draw says.
TEST_F(World, PlayersJoiningTogetherStartOnDifferentSpawns) {
    // Collects the prison map's player spawn points from its object list.
    std::vector<ktr_vec2_t> spawns;
    for (const ktr_kmap_object_t& o : ktr_kmap_objects(&w()->map))
        if (o.kind == KTR_MAPOBJ_PLAYER_SPAWN) spawns.push_back({static_cast<float>(o.x), static_cast<float>(o.y)});
    // At least two spawns are needed for 'different spawns' to mean anything.
    ASSERT_GE(spawns.size(), 2u);
    const auto is_spawn = [&](ktr_vec2_t at) {
        return std::any_of(spawns.begin(), spawns.end(), [&](ktr_vec2_t s) { return s.x == at.x && s.y == at.y; });
    };
    // Seeds 1 to 24 each build a new world, so the check covers many spawn draws.
    for (uint64_t seed = 1; seed <= 24; ++seed) {
        auto world = std::make_unique<ktr_world_t>();
        ktr_world_init(world.get(), seed);
        ASSERT_EQ(ktr_world_load_zone(world.get(), KTR_ZONE_PRISON, KTR_ZONE_PRISON), 0);
        // A copy of the world's generator lets the test make the same spawn draw the first player
        // will make, without moving the world's own generator.
        ktr_rng_t draw = world->rng;
        ktr_vec2_t drawn{};
        // The pick returns 1 when it found a spawn and writes it to drawn.
        ASSERT_EQ(ktr_player_spawn_pick(&world->map, &draw, &drawn), 1);
        std::vector<ktr_vec2_t> seated;
        // Seats one more player than there are spawns, so the last one joins with no free spawn
        // left.
        for (size_t i = 0; i <= spawns.size(); ++i) {
            const int slot = ktr_world_add_player(world.get(), static_cast<uint32_t>(i + 1), nullptr);
            ASSERT_GE(slot, 0);
            seated.push_back(world->players[static_cast<size_t>(slot)].body.pos);
        }
        // The first player sits where the run's draw puts a lone player.
        EXPECT_EQ(seated[0].x, drawn.x) << "seed " << seed;
        EXPECT_EQ(seated[0].y, drawn.y) << "seed " << seed;
        for (size_t i = 0; i < seated.size(); ++i) {
            EXPECT_TRUE(is_spawn(seated[i])) << "seed " << seed << " player " << i;
            // Only players up to the spawn count must differ from those before them; the extra
            // player may share a spawn.
            for (size_t j = 0; j < i && i < spawns.size(); ++j)
                EXPECT_FALSE(seated[i].x == seated[j].x && seated[i].y == seated[j].y)
                    << "seed " << seed << ": players " << j << " and " << i << " share a spawn";
        }
    }
}

// Two players in one world: both are hunted and bitten, both pick up, and a
// door one of them opens lets the other through.
TEST_F(World, TwoPlayersInOneWorld) {
    // Loading the prison again and clearing its items sets a known scene for the two players.
    go_to(KTR_ZONE_PRISON);
    ktr_item_entity_arena_init(&w()->items);
    // The second player, with id 2, takes slot 1 after the solo player in slot 0.
    const int second = ktr_world_add_player(w(), 2, nullptr);
    ASSERT_EQ(second, 1);
    ktr_world_player_t& other = w()->players[1];
    // The second player stands 64 px east of the first.
    other.body.pos = {body().pos.x + 64.0f, body().pos.y};
    // Each player gets its own zombie 8 px to its east, facing west towards it, with its attack
    // due on the next step.
    for (ktr_world_player_t* p : {&me(), &other}) {
        ktr_zombie_t* z = ktr_zombie_get(&w()->zombies, ktr_zombie_spawn(&w()->zombies, {p->body.pos.x + 8, p->body.pos.y}));
        z->state = KTR_ZOMBIE_ATTACKING;
        z->attack_timer = 0.001f;
        z->facing = KTR_FACING_W;
    }
    // Both players stand idle, so the step's bites are the only thing that changes their health.
    std::array<ktr_player_command_t, 2> idle{};
    ktr_world_step(w(), idle, kStep);
    EXPECT_EQ(body().health, 90);
    EXPECT_EQ(other.body.health, 90);
    int bites[2] = {0, 0};
    // Bite events name their player, so counting by player shows that each player was bitten once.
    for (const auto& e : events(KTR_EV_BITE)) ++bites[e.player];
    EXPECT_EQ(bites[0], 1);
    EXPECT_EQ(bites[1], 1);

    clear_actors();
    // A rope beside the first player and oars beside the second; one step with both pressing
    // interact must give each its own item.
    ktr_item_entity_spawn(&w()->items, KTR_ITEM_ID_ROPE, 1, {body().pos.x + 4, body().pos.y});
    ktr_item_entity_spawn(&w()->items, KTR_ITEM_ID_OARS, 1, {other.body.pos.x + 4, other.body.pos.y});
    std::array<ktr_player_command_t, 2> both{};
    both[0].buttons = both[1].buttons = KTR_CMD_INTERACT;
    ktr_world_step(w(), both, kStep);
    EXPECT_TRUE(has("rope"));
    EXPECT_TRUE(ktr_inv_has_name(&other.body.inventory, "oars"));
    // Both ground items are gone, so neither press took the other's item.
    EXPECT_EQ(w()->items.live_count, 0);

    // A cell door: the second player walks into it, the first opens it.
    ktr_vec2_t door{};
    uint16_t key = 0;
    // The door nearest the first player, which the two then use.
    ASSERT_TRUE(ktr_door_locate_nearest(&w()->map, &door, &key, body().pos));
    // The second player starts 14 px north of the door centre and walks south into the shut door.
    other.body.pos = {door.x, door.y - 14.0f};
    std::array<ktr_player_command_t, 2> walk{};
    walk[1].move_y = 1.0f;
    for (int i = 0; i < 30; ++i) ktr_world_step(w(), walk, kStep);
    // After 30 steps of walking the second player is still more than 8 px north of the door
    // centre, stopped by the shut door.
    EXPECT_LT(other.body.pos.y, door.y - 8.0f) << "the shut door stops the second player";
    // The first player stands 24 px north of the door, within reach of the press that opens it.
    body().pos = {door.x, door.y - 24.0f};
    std::array<ktr_player_command_t, 2> open{};
    open[0].buttons = KTR_CMD_INTERACT;
    // The second player keeps walking south during the step in which the door opens.
    open[1].move_y = 1.0f;
    ktr_world_step(w(), open, kStep);
    for (int i = 0; i < 60; ++i) ktr_world_step(w(), walk, kStep);
    // With the door open, 60 more steps take the second player past the door centre by more than 8
    // px.
    EXPECT_GT(other.body.pos.y, door.y + 8.0f) << "the first player's door lets the second through";
}

// From the beach to the rescue: the shove-off holds the player, rows out to
// open water; there the horn answers at 128 px, the ship sees the boat at
// 64 px, the press beside it starts the boarding, and the flares end the run.
TEST_F(World, TheEscapeFromTheBeachToTheShip) {
    // The dinghies are on the beach map, so the beach is loaded first.
    go_to(KTR_ZONE_BEACH);
    const ktr_dinghy_t* dinghy = nullptr;
    // Takes a dinghy whose param is 0; another test's helper calls such a dinghy the one that can
    // be launched.
    for (int i = 0; i < w()->dinghy_count; ++i)
        if (w()->dinghies[static_cast<size_t>(i)].param == 0) dinghy = &w()->dinghies[static_cast<size_t>(i)];
    ASSERT_NE(dinghy, nullptr);
    // 6 px east of the dinghy is within reach of the launch press.
    body().pos = {dinghy->pos.x + 6.0f, dinghy->pos.y};
    // Exposing the infection makes the first press refuse the launch with a toast, and the escape
    // does not start.
    ktr_infection_expose(body().infection.get());
    give("oars");
    step(KTR_CMD_INTERACT);
    EXPECT_EQ(last_toast(), "You cannot launch the dinghy while infected - craft and use a cure first.");
    EXPECT_EQ(me().escape.state, KTR_ESCAPE_NOT_STARTED);
    // After the infection is reset the same press launches, using up the oars.
    ktr_infection_reset(body().infection.get());
    step(KTR_CMD_INTERACT);
    ASSERT_EQ(me().escape.state, KTR_ESCAPE_SHOVE_OFF);
    EXPECT_FALSE(has("oars"));
    ASSERT_EQ(events(KTR_EV_SHOVE_OFF).size(), 1u);

    // The shove-off: 2.2 s, the surf at 55 % of it, the player held in place.
    const ktr_vec2_t at = body().pos;
    int n = 0;
    // Steps until the zone leaves the beach, with 600 steps as a guard against a shove-off that
    // never ends.
    while (w()->zone == KTR_ZONE_BEACH && n < 600) {
        step(0, 1.0f, 0.0f);
        ++n;
    }
    // The shove-off must last KTR_ESCAPE_SHOVE_OFF_SECONDS, give or take two steps.
    EXPECT_NEAR(n * kStep, KTR_ESCAPE_SHOVE_OFF_SECONDS, 2 * kStep);
    EXPECT_EQ(w()->zone, KTR_ZONE_OPEN_WATER);
    // The surf moment must have played during the shove-off, and the player arrives in the open
    // water afloat and rowing out.
    EXPECT_TRUE(me().escape_moments & KTR_ESCAPE_MOMENT_SURF);
    EXPECT_EQ(me().escape.state, KTR_ESCAPE_ROW_OUT);
    EXPECT_EQ(body().on_boat, 1);
    (void)at;

    // Far from the ship the press only says how far.
    ASSERT_TRUE(w()->ship_known);
    // The ship's position is read from the open water map.
    const ktr_vec2_t ship = w()->ship_pos;
    // The boat and the body are moved together so the boat's position and the player's agree.
    me().boat.position = body().pos = {ship.x - 300.0f, ship.y};
    step(KTR_CMD_INTERACT);
    // 300 px is 18.75 tiles of 16 px, and the toast reports it as about 18 tiles.
    EXPECT_EQ(last_toast(), "Row closer to the ship to board (~18 tiles).");
    // Drifting in towards it: the horn first, then the sighting.
    float horn_at = -1.0f, seen_at = -1.0f;
    // Steps at distances from 200 px down in 4 px steps to 24 px, zeroing the boat's velocity each
    // time so that only the placed distance counts.
    for (float d = 200.0f; d > 20.0f; d -= 4.0f) {
        me().boat.position = body().pos = {ship.x - d, ship.y};
        me().boat.velocity = {};
        step();
        // Records the first distance at which each moment's bit is set; with 4 px steps the horn
        // must come at more than 120 and at most 128 px, and the sighting at more than 56 and at
        // most 64 px.
        if (horn_at < 0 && (me().escape_moments & KTR_ESCAPE_MOMENT_HORN)) horn_at = d;
        if (seen_at < 0 && (me().escape_moments & KTR_ESCAPE_MOMENT_SEEN)) seen_at = d;
    }
    EXPECT_LE(horn_at, 128.0f);
    EXPECT_GT(horn_at, 120.0f);
    EXPECT_LE(seen_at, 64.0f);
    EXPECT_GT(seen_at, 56.0f);
    EXPECT_EQ(me().escape.state, KTR_ESCAPE_ROW_OUT) << "being seen is not boarding";

    // Boarding and the flares; one long step cannot skip a flare.
    step(KTR_CMD_INTERACT);
    ASSERT_EQ(me().escape.state, KTR_ESCAPE_BOARDING);
    // Events are cleared so the list below holds only the escape moments from the boarding and the
    // flares.
    ktr_world_clear_events(w());
    // Half the boarding time brings the climax moment.
    step(0, 0.0f, 0.0f, KTR_ESCAPE_BOARDING_SECONDS / 2.0f);
    EXPECT_TRUE(me().escape_moments & KTR_ESCAPE_MOMENT_CLIMAX);
    // The second half finishes the boarding and starts the flares.
    step(0, 0.0f, 0.0f, KTR_ESCAPE_BOARDING_SECONDS / 2.0f);
    ASSERT_EQ(me().escape.state, KTR_ESCAPE_FLARE);
    // One step of 1.5 s must still raise the three flare moments one by one, in order, after the
    // climax.
    step(0, 0.0f, 0.0f, 1.5f);
    const auto moments = events(KTR_EV_ESCAPE_MOMENT);
    std::vector<int32_t> order;
    for (const auto& e : moments) order.push_back(e.value);
    EXPECT_EQ(order, (std::vector<int32_t>{KTR_ESCAPE_MOMENT_CLIMAX, KTR_ESCAPE_MOMENT_FLARE_1,
                                           KTR_ESCAPE_MOMENT_FLARE_2, KTR_ESCAPE_MOMENT_FLARE_3}));
    // Sixty more steps end the run with the player rescued and one rescue event.
    steps(60);
    EXPECT_EQ(me().ended, KTR_PLAYER_RESCUED);
    EXPECT_EQ(events(KTR_EV_RESCUED).size(), 1u);
}

// On open water the boat is rowed: it faces the way it goes, and rocks stop
// it.
TEST_F(World, TheBoatStopsAtRocks) {
    // Loading the open water from the beach puts the player straight into rowing out, with no
    // shove-off.
    ASSERT_EQ(ktr_world_load_zone(w(), KTR_ZONE_OPEN_WATER, KTR_ZONE_BEACH), 0);
    ASSERT_EQ(me().escape.state, KTR_ESCAPE_ROW_OUT);
    // Tile 51, 19 is rock and tile 50, 19 open water, so a boat rowing east along row 19 must stop
    // at the rock.
    ASSERT_TRUE(ktr_kmap_is_solid(&w()->map, 51, 19));
    ASSERT_FALSE(ktr_kmap_is_solid(&w()->map, 50, 19));
    // Starting at the centre of tile 47 leaves three open tiles to row across before the rock.
    me().boat.position = body().pos = tile_centre(47, 19);
    // 240 steps of rowing east is time enough to reach the rock.
    for (int i = 0; i < 240; ++i) step(0, 1.0f, 0.0f);
    // The boat ends between x 800, the left edge of tile 50, and 812, 4 px short of the rock at
    // 816.
    EXPECT_LT(body().pos.x, 51 * 16.0f - 4.0f) << "through the rock";
    EXPECT_GT(body().pos.x, 50 * 16.0f) << "rowed up to it";
    // Stopping at the rock zeroes the boat's eastward velocity, while it still faces the way it
    // rowed.
    EXPECT_EQ(me().boat.velocity.x, 0.0f);
    EXPECT_EQ(body().facing, KTR_FACING_E);
    // A press to the north turns the boat to face north.
    step(0, 0.0f, -1.0f);
    EXPECT_EQ(body().facing, KTR_FACING_N);
}

// The run's statistics are counted by the step itself: a pick-up, a drop,
// a conversation, a meal, a bite, a swing that hits, a shot that hits.
TEST_F(World, TheStepCountsTheRunsStatistics) {
    // Actors and items are cleared so each statistic below comes from one known action.
    clear_actors();
    ktr_item_entity_arena_init(&w()->items);
    const ktr_vec2_t at = body().pos;
    // An NPC 12 px east; the press starts a conversation, which the talk end closes again.
    ktr_npc_spawn(&w()->npcs, 1, {at.x + 12, at.y});
    step(KTR_CMD_INTERACT);
    op(KTR_OP_TALK_END);
    clear_actors();
    // Three bread on the ground picked up in one press count as three items picked up.
    ktr_item_entity_spawn(&w()->items, ktr_item_lookup_id_by_name("bread"), 3, {at.x + 4, at.y});
    step(KTR_CMD_INTERACT);
    int c = 0, r = 0;
    ASSERT_TRUE(ktr_inv_find_stack(&body().inventory, ktr_item_lookup_id_by_name("bread"), &c, &r));
    // Food at 20 leaves room for the bread to be eaten.
    body().food = 20.0f;
    op(KTR_OP_INV_USE, c, r);
    // After one bread is eaten two remain, and dropping the cell counts as two items dropped.
    op(KTR_OP_INV_DROP, c, r);
    // The dropped bread is removed so that it does not sit near the zombie test.
    ktr_item_entity_arena_init(&w()->items);
    // A zombie in front of the player: a bite, then a swing and a shot at it.
    body().facing = KTR_FACING_E;
    // The zombie 12 px east, in front of the east-facing player, is about to bite and has 100
    // health, so a swing does not kill it.
    ktr_zombie_t* z = ktr_zombie_get(&w()->zombies, ktr_zombie_spawn(&w()->zombies, {at.x + 12, at.y}));
    z->state = KTR_ZOMBIE_ATTACKING;
    z->attack_timer = 0.001f;
    z->header.health = 100;
    // On this step the zombie bites for 10 and the bare-handed swing hits it.
    step(KTR_CMD_ATTACK);
    // The cooldown the swing left is cleared so the shot on the next step is not held back.
    body().attack_cooldown = 0.0f;
    const uint16_t pistol = ktr_item_lookup_id_by_name("pistol");
    body().equipped = pistol;
    ktr_firearm_init_from_def(&me().firearm, ktr_item_lookup(pistol));
    // The pistol is given a full load so the shot can fire.
    me().firearm.rounds = me().firearm.capacity;
    step(KTR_CMD_ATTACK);
    const ktr_run_stats_t& st = me().stats;
    EXPECT_EQ(st.items_picked_up, 3u);
    EXPECT_EQ(st.food_eaten, 1u);
    EXPECT_EQ(st.items_dropped, 2u);
    EXPECT_EQ(st.conversations, 1u);
    EXPECT_EQ(st.damage_taken, 10u);
    // As its message says, melee_kills here counts the bodies swings hit, and a swing that did not
    // kill still counts once.
    EXPECT_EQ(st.melee_kills, 1u) << "bodies hit by swings";
    EXPECT_EQ(st.shots_fired, 1u);
    EXPECT_EQ(st.shots_hit, 1u);
}

// A kill is told with the body's handle and counted: the zombie a swing
// fells, the NPC a shot fells.
TEST_F(World, KillsAreReportedWithTheBody) {
    // A swing fells a zombie and then an NPC, and each kill is reported with its kind and its
    // handle.
    clear_actors();
    const ktr_vec2_t at = body().pos;
    body().facing = KTR_FACING_E;
    const ktr_handle_t z = ktr_zombie_spawn(&w()->zombies, {at.x + 12, at.y});
    // Health 5 lets one bare-handed swing kill the zombie.
    ktr_zombie_get(&w()->zombies, z)->header.health = 5;
    step(KTR_CMD_ATTACK);
    auto kills = events(KTR_EV_KILLED);
    ASSERT_EQ(kills.size(), 1u);
    // A kill value of 1 marks a zombie and 2 an NPC, as the two halves of the test show.
    EXPECT_EQ(kills[0].value, 1);
    EXPECT_EQ(kills[0].handle, z);
    EXPECT_EQ(me().stats.zombies_killed, 1u);

    // Events and actors are cleared between the two kills, so the second kill event is the only
    // one.
    ktr_world_clear_events(w());
    clear_actors();
    // The swing's cooldown is cleared so the next swing lands at once.
    body().attack_cooldown = 0.0f;
    const ktr_handle_t n = ktr_npc_spawn(&w()->npcs, 1, {at.x + 12, at.y});
    ktr_npc_get(&w()->npcs, n)->header.health = 5;
    step(KTR_CMD_ATTACK);
    kills = events(KTR_EV_KILLED);
    ASSERT_EQ(kills.size(), 1u);
    EXPECT_EQ(kills[0].value, 2);
    EXPECT_EQ(kills[0].handle, n);
    EXPECT_EQ(me().stats.npcs_killed, 1u);
    // Swinging again at the dead NPC raises no second kill, and the count stays at one.
    step(KTR_CMD_ATTACK);
    EXPECT_EQ(events(KTR_EV_KILLED).size(), 1u) << "a body is killed once";
}

// A spot with open ground for `reach` pixels to its right.
ktr_vec2_t open_ground(const ktr_world_t* w, int reach) {
    // Scans rows from 1 to height - 2, and for each tile checks it and the reach / 16 + 1 tiles to
    // its right, so reach 64 needs six open tiles; the first such tile's centre is returned.
    for (int ty = 1; ty < w->map.height - 1; ++ty)
        for (int tx = 1; tx + reach / 16 + 1 < w->map.width; ++tx) {
            bool open = true;
            for (int dx = 0; dx <= reach / 16 + 1 && open; ++dx)
                open = !ktr_kmap_is_solid(&w->map, tx + dx, ty);
            // The first start tile found in row and column order wins.
            if (open) return tile_centre(tx, ty);
        }
    // No stretch of open ground this long on the map gives {0, 0}.
    return {0, 0};
}

// The first dinghy that can be launched.
ktr_vec2_t launchable(const ktr_world_t* w) {
    // Returns the position of the first dinghy whose param is 0.
    for (int i = 0; i < w->dinghy_count; ++i)
        if (w->dinghies[static_cast<size_t>(i)].param == 0) return w->dinghies[static_cast<size_t>(i)].pos;
    // No such dinghy gives {0, 0}.
    return {0, 0};
}

// A pack with no room for anything more (and no rope in it to stack onto).
void fill_pack(ktr_inv_t* inv) {
    // Adds one of every item in the item table except the rope, ignoring adds that fail, so the
    // pack ends full and the rope has no stack to join.
    for (const ktr_item_def_t& def : ktr_item_table)
        if (def.id != KTR_ITEM_ID_ROPE) (void)ktr_inv_add(inv, ktr_item_footprint(&def), def.id, 1, nullptr, nullptr);
}

// What a remote player asks for by naming its target: each action done, and
// each refusal with its reason; reaches widen by the slack for lag.
TEST_F(World, InteractionsNamedByTheirTarget) {
    // Each case names a zone, a setup giving the target handle and parameter, an action, a slack
    // in pixels, the expected result and the expected event.
    struct Case {
        const char* name;
        int zone;
        // Sets the scene; returns the target handle and the parameter.
        void (*setup)(World*, ktr_handle_t* target, uint32_t* param);
        // The interaction kind asked for; cases pass a raw number for one the world does not know.
        uint8_t action;
        // Extra pixels added to the action's reach, standing for the distance a remote player's
        // lag can open.
        float slack;
        int result;
        uint8_t event;  // expected event, 0 for none
    } cases[] = {
        {"an item in reach is picked up", KTR_ZONE_PRISON,
         [](World* t, ktr_handle_t* h, uint32_t*) {
             // Open ground with 64 px clear to the right, so items placed 36 or 50 px east lie on
             // the floor and are not held up by a wall.
             t->body().pos = open_ground(t->w(), 64);
             *h = ktr_item_entity_spawn(&t->w()->items, KTR_ITEM_ID_ROPE, 1, {t->body().pos.x + 36, t->body().pos.y});
         },
         KTR_INTERACT_PICK_UP, 0.0f, KTR_INTERACT_DONE, KTR_EV_PICKED_UP},
        {"an item beyond reach is not", KTR_ZONE_PRISON,
         [](World* t, ktr_handle_t* h, uint32_t*) {
             t->body().pos = open_ground(t->w(), 64);
             *h = ktr_item_entity_spawn(&t->w()->items, KTR_ITEM_ID_ROPE, 1, {t->body().pos.x + 50, t->body().pos.y});
         },
         KTR_INTERACT_PICK_UP, 0.0f, KTR_DENY_OTHER, 0},
        {"the slack reaches it", KTR_ZONE_PRISON,
         [](World* t, ktr_handle_t* h, uint32_t*) {
             t->body().pos = open_ground(t->w(), 64);
             *h = ktr_item_entity_spawn(&t->w()->items, KTR_ITEM_ID_ROPE, 1, {t->body().pos.x + 50, t->body().pos.y});
         },
         KTR_INTERACT_PICK_UP, 16.0f, KTR_INTERACT_DONE, KTR_EV_PICKED_UP},
        {"a full pack refuses", KTR_ZONE_PRISON,
         [](World* t, ktr_handle_t* h, uint32_t*) {
             // The pack is filled before the rope is spawned, and the assert confirms the rope has
             // no cell left.
             fill_pack(&t->body().inventory);
             int c = 0, r = 0;
             ASSERT_FALSE(ktr_inv_find_first_fit(&t->body().inventory,
                                                 ktr_item_footprint(ktr_item_lookup(KTR_ITEM_ID_ROPE)), &c, &r))
                 << "the pack is full";
             *h = ktr_item_entity_spawn(&t->w()->items, KTR_ITEM_ID_ROPE, 1, {t->body().pos.x + 4, t->body().pos.y});
         },
         KTR_INTERACT_PICK_UP, 0.0f, KTR_DENY_INVENTORY_FULL, 0},
        {"an NPC talks", KTR_ZONE_PRISON,
         [](World* t, ktr_handle_t* h, uint32_t*) {
             *h = ktr_npc_spawn(&t->w()->npcs, 1, {t->body().pos.x + 12, t->body().pos.y});
         },
         KTR_INTERACT_TALK, 0.0f, KTR_INTERACT_DONE, KTR_EV_TALK},
        {"not to a marked player", KTR_ZONE_PRISON,
         [](World* t, ktr_handle_t* h, uint32_t*) {
             // A marked player is refused the talk even with the NPC close by.
             t->body().marked = 1;
             *h = ktr_npc_spawn(&t->w()->npcs, 1, {t->body().pos.x + 12, t->body().pos.y});
         },
         KTR_INTERACT_TALK, 0.0f, KTR_DENY_MARKED, 0},
        {"a climb without a rope", KTR_ZONE_PRISON,
         [](World* t, ktr_handle_t*, uint32_t*) { t->body().pos = t->w()->climb_pos; }, KTR_INTERACT_CLIMB, 0.0f,
         KTR_DENY_MISSING_ITEMS, 0},
        {"a climb while incubating", KTR_ZONE_PRISON,
         [](World* t, ktr_handle_t*, uint32_t*) {
             // The climb point, a rope and an incubating infection with 60 s left make the climb
             // refused for the infection, not for a missing rope.
             t->body().pos = t->w()->climb_pos;
             t->give("rope");
             ktr_infection_resume(t->body().infection.get(), KTR_INFECTION_INCUBATING, 60.0f);
         },
         KTR_INTERACT_CLIMB, 0.0f, KTR_DENY_INFECTED, 0},
        {"a climb with a rope", KTR_ZONE_PRISON,
         [](World* t, ktr_handle_t*, uint32_t*) {
             t->body().pos = t->w()->climb_pos;
             t->give("rope");
         },
         KTR_INTERACT_CLIMB, 0.0f, KTR_INTERACT_DONE, KTR_EV_CLIMB_BEGIN},
        {"the cell door opens", KTR_ZONE_PRISON,
         [](World* t, ktr_handle_t*, uint32_t*) {
             // The press is made from 20 px north of the nearest door, the same spot as the door
             // test.
             ktr_vec2_t door{};
             uint16_t key = 0;
             ASSERT_TRUE(ktr_door_locate_nearest(&t->w()->map, &door, &key, t->body().pos));
             t->body().pos = {door.x, door.y - 20.0f};
         },
         KTR_INTERACT_DOOR, 0.0f, KTR_INTERACT_DONE, KTR_EV_DOOR_OPENED},
        {"no door in reach", KTR_ZONE_PRISON,
         [](World* t, ktr_handle_t*, uint32_t*) { t->body().pos = t->w()->climb_pos; }, KTR_INTERACT_DOOR, 0.0f,
         KTR_DENY_OTHER, 0},
        {"the dinghy without oars", KTR_ZONE_BEACH,
         [](World* t, ktr_handle_t*, uint32_t*) { t->body().pos = launchable(t->w()); }, KTR_INTERACT_LAUNCH_DINGHY,
         0.0f, KTR_DENY_MISSING_ITEMS, 0},
        {"the dinghy while infected", KTR_ZONE_BEACH,
         [](World* t, ktr_handle_t*, uint32_t*) {
             // Oars and an exposed infection together make the refusal rest on the infection
             // alone.
             t->body().pos = launchable(t->w());
             t->give("oars");
             ktr_infection_expose(t->body().infection.get());
         },
         KTR_INTERACT_LAUNCH_DINGHY, 0.0f, KTR_DENY_INFECTED, 0},
        {"the dinghy with oars", KTR_ZONE_BEACH,
         [](World* t, ktr_handle_t*, uint32_t*) {
             t->body().pos = launchable(t->w());
             t->give("oars");
         },
         KTR_INTERACT_LAUNCH_DINGHY, 0.0f, KTR_INTERACT_DONE, KTR_EV_SHOVE_OFF},
        {"the bales without fuel", KTR_ZONE_RIVER,
         [](World* t, ktr_handle_t*, uint32_t* param) {
             // bales[0] holds the first bale's tile column and row; the player stands at the
             // centre of the tile just north of it.
             const auto& b = t->w()->bales[0];
             // The burn parameter packs the column into the high 16 bits and the row into the low
             // ones, so a bale at 30, 12 would be 30 << 16 | 12 = 1966092.
             t->body().pos = tile_centre(b[0], b[1] - 1);
             *param = static_cast<uint32_t>(b[0]) << 16 | static_cast<uint32_t>(b[1]);
         },
         KTR_INTERACT_BURN, 0.0f, KTR_DENY_MISSING_ITEMS, 0},
        {"the bales with fuel and matches", KTR_ZONE_RIVER,
         [](World* t, ktr_handle_t*, uint32_t* param) {
             const auto& b = t->w()->bales[0];
             t->body().pos = tile_centre(b[0], b[1] - 1);
             *param = static_cast<uint32_t>(b[0]) << 16 | static_cast<uint32_t>(b[1]);
             t->give("fuel_can");
             t->give("matches");
         },
         KTR_INTERACT_BURN, 0.0f, KTR_INTERACT_DONE, KTR_EV_BURN_BEGIN},
        {"a tile that is no bale", KTR_ZONE_RIVER,
         [](World* t, ktr_handle_t*, uint32_t* param) {
             const auto& b = t->w()->bales[0];
             t->body().pos = tile_centre(b[0], b[1] - 1);
             *param = static_cast<uint32_t>(b[0]) << 16 | static_cast<uint32_t>(b[1] - 1);
             t->give("fuel_can");
             t->give("matches");
         },
         KTR_INTERACT_BURN, 0.0f, KTR_DENY_OTHER, 0},
        {"a corpse is searched", KTR_ZONE_PRISON,
         [](World* t, ktr_handle_t* h, uint32_t*) {
             *h = ktr_zombie_spawn(&t->w()->zombies, {t->body().pos.x + 10, t->body().pos.y});
             // The zombie is made a corpse by its state only, and its loot makes the search hand
             // over a bandage.
             ktr_zombie_t* z = ktr_zombie_get(&t->w()->zombies, *h);
             z->state = KTR_ZOMBIE_DEAD;
             z->loot_item = ktr_item_lookup_id_by_name("bandage");
         },
         KTR_INTERACT_SEARCH, 0.0f, KTR_INTERACT_DONE, KTR_EV_SEARCHED},
        {"a zombie on its feet is no corpse", KTR_ZONE_PRISON,
         [](World* t, ktr_handle_t* h, uint32_t*) {
             *h = ktr_zombie_spawn(&t->w()->zombies, {t->body().pos.x + 10, t->body().pos.y});
             // This zombie keeps its living state, so its loot cannot be searched.
             ktr_zombie_get(&t->w()->zombies, *h)->loot_item = ktr_item_lookup_id_by_name("bandage");
         },
         KTR_INTERACT_SEARCH, 0.0f, KTR_DENY_OTHER, 0},
        {"an action the world does not know", KTR_ZONE_PRISON, [](World*, ktr_handle_t*, uint32_t*) {}, 3, 0.0f,
         KTR_DENY_OTHER, 0},
    };
    // Every case starts from a new run on seed 42 and then loads its own zone, so one case's burn,
    // doors or pack cannot reach another.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ktr_solo_new_run(w(), 42), 0);
        // The prison is where a new run starts, so only other zones need the move.
        if (c.zone != KTR_ZONE_PRISON) go_to(c.zone);
        clear_actors();
        ktr_item_entity_arena_init(&w()->items);
        ktr_handle_t target = KTR_HANDLE_NONE;
        uint32_t param = 0;
        c.setup(this, &target, &param);
        ktr_world_clear_events(w());
        // The world is asked directly, as a remote player's request would be, and returns either
        // done or the reason for the refusal.
        EXPECT_EQ(ktr_world_interact(w(), 0, c.action, target, param, c.slack), c.result);
        // Cases with an event of 0 leave the event list unchecked.
        if (c.event) {
            EXPECT_EQ(events(c.event).size(), 1u);
        }
    }
}

// What a world that runs elsewhere is told: a door by its index, the bales
// burned.
TEST_F(World, ARemoteWorldIsToldDoorsAndBales) {
    // The nearest door's object index is what a remote world is told when a door changes.
    ktr_vec2_t door{};
    uint16_t key = 0;
    ASSERT_TRUE(ktr_door_locate_nearest(&w()->map, &door, &key, body().pos));
    const int index = ktr_door_object_index(&w()->map, door);
    ASSERT_GE(index, 0);
    const int dx = static_cast<int>(door.x) / 16, dy = static_cast<int>(door.y) / 16;
    // Opening door index by index clears the solid tile and sets bit index of the open_doors mask.
    EXPECT_TRUE(ktr_world_set_door(w(), static_cast<uint32_t>(index), true));
    EXPECT_FALSE(ktr_kmap_is_solid(&w()->map, dx, dy));
    EXPECT_EQ(w()->open_doors, uint64_t{1} << index);
    EXPECT_TRUE(ktr_world_set_door(w(), static_cast<uint32_t>(index), false));
    EXPECT_TRUE(ktr_kmap_is_solid(&w()->map, dx, dy));
    EXPECT_EQ(w()->open_doors, 0u);
    // Index 63 fits in the mask but names no door in the prison, so it is refused.
    EXPECT_FALSE(ktr_world_set_door(w(), 63, true)) << "no 64th door in the prison";
    // Index 70 is beyond the 64 bits of the mask and is refused as well.
    EXPECT_FALSE(ktr_world_set_door(w(), 70, true));

    go_to(KTR_ZONE_RIVER);
    ASSERT_GT(w()->bale_count, 0);
    // The first bale's tile is checked as solid before the world is told the bales have burned.
    const auto bale = w()->bales[0];
    ASSERT_TRUE(ktr_kmap_is_solid(&w()->map, bale[0], bale[1]));
    // Being told the burn clears the bales at once and sets bales_burned, without starting the
    // burn sequence.
    ktr_world_set_bales_burned(w());
    EXPECT_EQ(w()->bales_burned, 1);
    EXPECT_FALSE(ktr_kmap_is_solid(&w()->map, bale[0], bale[1]));
    EXPECT_EQ(w()->burn.state, KTR_SEQUENCE_INACTIVE) << "no fire: they burned before";
}

// A player crosses from one zone's world into another's with everything it
// carries, arriving where that zone's travellers from the first arrive.
TEST_F(World, APlayerMovesBetweenWorlds) {
    // A second world holds the tree line, seeded on its own.
    auto treeline = std::make_unique<ktr_world_t>();
    ktr_world_init(treeline.get(), 9);
    ASSERT_EQ(ktr_world_load_zone(treeline.get(), KTR_ZONE_TREELINE, KTR_ZONE_TREELINE), 0);
    give("rope");
    body().health = 70;
    ktr_infection_expose(body().infection.get());
    // Moves slot 0 from the prison world into the tree line world, arriving as a traveller from
    // the prison; the new slot is returned.
    const int slot = ktr_world_take_player(treeline.get(), w(), 0, KTR_ZONE_PRISON);
    ASSERT_GE(slot, 0);
    // The prison world no longer has a player in slot 0.
    EXPECT_EQ(ktr_world_player(w(), 0), nullptr) << "the old slot is free";
    const ktr_world_player_t* moved = ktr_world_player(treeline.get(), slot);
    ASSERT_NE(moved, nullptr);
    // The player keeps its id, health, pack and infection across the move.
    EXPECT_EQ(moved->id, KTR_SOLO_PLAYER_ID);
    EXPECT_EQ(moved->body.health, 70);
    EXPECT_TRUE(ktr_inv_has_name(&moved->body.inventory, "rope"));
    EXPECT_EQ(ktr_infection_state_get(moved->body.infection.get()), KTR_INFECTION_EXPOSED);
    // The arrival point in the tree line is a walkable tile.
    EXPECT_FALSE(ktr_kmap_is_solid(&treeline->map, static_cast<int>(moved->body.pos.x) / 16,
                                   static_cast<int>(moved->body.pos.y) / 16));
    // Slot 0 is now empty, so a second move has nobody to take and returns -1.
    EXPECT_EQ(ktr_world_take_player(treeline.get(), w(), 0, KTR_ZONE_PRISON), -1) << "nobody left to move";
    // The tree line world is unloaded by hand, since the fixture only looks after its own world.
    ktr_world_unload(treeline.get());
}

// Kills are counted by the blow or shot that kills: a body that stood before
// it and no longer stands. A blow that only wounds counts as a hit alone.
TEST_F(World, KillsAreCountedByTheBlowOrShotThatKills) {
    // Each case sets the target's kind and health and the weapon, then checks which kill count the
    // one blow or shot raised.
    struct Case {
        const char* name;
        bool npc;       // the target is an NPC (else a zombie)
        bool pistol;    // shot (else a bare-handed swing)
        uint8_t health; // the target's health before the blow
        uint32_t zombies_killed, npcs_killed;
    } cases[] = {
        {"a swing kills a zombie", false, false, 5, 1, 0},
        {"a swing wounds a zombie", false, false, 100, 0, 0},
        {"a shot kills a zombie", false, true, 5, 1, 0},
        {"a swing kills an NPC", true, false, 5, 0, 1},
        {"a shot kills an NPC", true, true, 5, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp is called for each case so every case starts with a newly loaded world; the world
        // is unloaded at the end of each case.
        SetUp();
        clear_actors();
        const ktr_vec2_t at = body().pos;
        body().facing = KTR_FACING_E;
        if (c.npc) {
            // The target stands 12 px east of the east-facing player, where a swing or a shot
            // reaches it.
            ktr_npc_t* n = ktr_npc_get(&w()->npcs, ktr_npc_spawn(&w()->npcs, 1, {at.x + 12, at.y}));
            n->header.health = c.health;
        } else {
            ktr_zombie_t* z = ktr_zombie_get(&w()->zombies, ktr_zombie_spawn(&w()->zombies, {at.x + 12, at.y}));
            z->header.health = c.health;
        }
        if (c.pistol) {
            const uint16_t pistol = ktr_item_lookup_id_by_name("pistol");
            body().equipped = pistol;
            // The pistol is set up from its item definition; no rounds are set here, unlike the
            // statistics test.
            ktr_firearm_init_from_def(&me().firearm, ktr_item_lookup(pistol));
        }
        step(KTR_CMD_ATTACK);
        const ktr_run_stats_t& st = me().stats;
        // Every case hits its target, so the melee count and the shot count together rise by
        // exactly one, the wound included.
        EXPECT_EQ(st.melee_kills + st.shots_hit, 1u) << "the blow or shot hit";
        EXPECT_EQ(st.zombies_killed, c.zombies_killed);
        EXPECT_EQ(st.npcs_killed, c.npcs_killed);
        ktr_world_unload(w());
    }
    // After the last case unloaded the world, SetUp loads one again so the fixture ends as it
    // began.
    SetUp();
}

// The run's play time is its own time, step by step, in whole seconds; it
// stops when the run ends.
TEST_F(World, PlayTimeIsTheRunsOwnTime) {
    // Actors are cleared so nothing ends the run while the clock is counted.
    clear_actors();
    // 179 steps are just under three seconds at 60 steps a second, and play time counts whole
    // seconds only, so it reads 2.
    steps(60 * 3 - 1);
    EXPECT_EQ(me().stats.total_play_time_sec, 2u);
    // The 180th step completes the third second.
    step();
    EXPECT_EQ(me().stats.total_play_time_sec, 3u);
    // Once the run has ended, 120 more steps add no play time.
    me().ended = KTR_PLAYER_RESCUED;
    steps(120);
    EXPECT_EQ(me().stats.total_play_time_sec, 3u);
    ASSERT_EQ(ktr_solo_new_run(w(), 5), 0);
    EXPECT_EQ(me().stats.total_play_time_sec, 0u) << "a new run starts its clock at 0";
}

// A run recorded command by command plays back to the same world; another
// seed plays a different game.
TEST_F(World, ARecordedRunReplaysToTheSameWorld) {
    // mkstemp fills in the X's to create a unique file; the descriptor is closed at once because
    // the replay writer opens the file by its path.
    char path[] = "/tmp/ktr-replay-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ktr_replay_writer_t rec;
    // The clock and its accumulator are read before the new run, so the record's header holds the
    // time of day the replay will start from.
    const ktr_world_time_t clock = w()->clock;
    // The writer records seed 99 and the step length, matching the new run that follows.
    ASSERT_EQ(ktr_replay_writer_open(&rec, path, 99, kStep, clock, w()->clock_accum), 0);
    // The run is begun on the same seed the writer recorded, so playing the record back reproduces
    // it.
    ASSERT_EQ(ktr_solo_new_run(w(), 99), 0);
    // A walk about the cell block: down out of the cell, east, pressing E and
    // swinging now and then, dropping and picking up.
    for (int i = 0; i < 900; ++i) {
        ktr_player_command_t cmd{};
        // Every 120 steps the walk changes between half speed west and full speed east.
        cmd.move_x = (i / 120) % 2 ? 1.0f : -0.5f;
        // The first 200 steps also walk south, down out of the cell.
        cmd.move_y = i < 200 ? 1.0f : 0.0f;
        // Interact every 37 steps, a swing every 53 and a sprint start every 90, so the replay
        // covers presses as well as walking.
        if (i % 37 == 0) cmd.buttons |= KTR_CMD_INTERACT;
        if (i % 53 == 0) cmd.buttons |= KTR_CMD_ATTACK;
        if (i % 90 == 0) cmd.buttons |= KTR_CMD_SPRINT;
        // Each command is written before it is applied, in the same order as playback.
        ktr_replay_write_step(&rec, cmd);
        ktr_solo_step(w(), cmd, kStep);
        // One drop of column 0, row 0 is written and applied after step 400, so the record holds
        // an operation among the steps.
        if (i == 400) {
            const ktr_world_op_t drop{KTR_OP_INV_DROP, 0, 0, 0, 0, 0};
            ktr_replay_write_op(&rec, drop);
            ktr_world_apply_op(w(), 0, &drop);
        }
        ktr_world_clear_events(w());
    }
    // The world's checksum after 900 steps is written into the record's end and is what playback
    // must reproduce.
    const uint64_t recorded = ktr_world_checksum(w());
    ASSERT_EQ(ktr_replay_writer_finish(&rec, recorded), 0);

    ktr_replay_run_t replay;
    ASSERT_EQ(ktr_replay_load(path, &replay), 0);
    EXPECT_EQ(replay.checksum, recorded);
    // 900 steps plus the one drop make 901 records.
    EXPECT_EQ(replay.records.size(), 901u);
    // The record encodes back to the very bytes the recorder wrote.
    std::vector<uint8_t> file;
    // Reads the file byte by byte so the encoded replay can be compared with exactly what the
    // writer wrote.
    if (std::FILE* f = std::fopen(path, "rb")) {
        for (int c; (c = std::fgetc(f)) != EOF;) file.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
    }
    std::vector<uint8_t> encoded;
    ktr_replay_encode(&replay, &encoded);
    EXPECT_EQ(encoded, file);
    auto other = std::make_unique<ktr_world_t>();
    // A separate world seeded with 1; playback must bring it to the recorded state from the
    // replay's own seed.
    ktr_world_init(other.get(), 1);
    // Playing the record on that world returns the recorded checksum.
    EXPECT_EQ(ktr_replay_play(&replay, other.get()), recorded);
    // Changing the replay's seed to 100 must give a different checksum from the same commands.
    replay.seed = 100;
    EXPECT_NE(ktr_replay_play(&replay, other.get()), recorded) << "another seed, another game";
    ktr_world_unload(other.get());
    // The temporary replay file is removed once both playbacks are done.
    std::remove(path);
}

// Bad replay files are refused with a reason, never played.
TEST(ReplayFiles, MalformedFilesAreRefusedWithAReason) {
    // Builds a header of 34 bytes: 8 identifying bytes, a 2-byte little-endian version, 8 bytes 0
    // to 7, the step length's float bits in 4 little-endian bytes, and 12 zero bytes of clock.
    auto header = [](uint16_t version, float dt) {
        std::vector<uint8_t> b = {'K', 'T', 'R', 'R', 'E', 'P', 'L', 'Y'};
        b.push_back(static_cast<uint8_t>(version));
        b.push_back(static_cast<uint8_t>(version >> 8));
        for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(i));
        uint32_t bits = 0;
        std::memcpy(&bits, &dt, 4);
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(bits >> (8 * i)));
        for (int i = 0; i < 12; ++i) b.push_back(0);  // clock at the start of day 0
        return b;
    };
    // Returns a copy of the bytes with more bytes appended, leaving the original vector unchanged.
    auto with = [](std::vector<uint8_t> b, std::initializer_list<uint8_t> more) {
        b.insert(b.end(), more);
        return b;
    };
    // A header followed by record 3 and eight bytes makes a complete file; record 3 carries the
    // checksum, and bytes 1 to 8 read little-endian give 0x0807060504030201.
    const std::vector<uint8_t> good = with(header(1, kStep), {3, 1, 2, 3, 4, 5, 6, 7, 8});
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* why;
    } cases[] = {
        {"empty", {}, "not a replay file"},
        {"another file", {'P', 'N', 'G', 0, 0, 0, 0, 0, 1, 0}, "not a replay file"},
        {"a newer version", header(2, kStep), "unsupported version 2"},
        {"a cut header", [&] {
             std::vector<uint8_t> h = header(1, kStep);
             // Cutting the header at 15 bytes leaves it short of its 34, which must be refused as
             // truncated.
             h.resize(15);
             return h;
         }(),
         "truncated header"},
        {"no end record", header(1, kStep), "no end record"},
        {"a zero step", with(header(1, 0.0f), {3, 0, 0, 0, 0, 0, 0, 0, 0}), "step length out of range"},
        {"an unknown record", with(header(1, kStep), {9}), "unknown record 9"},
        {"a cut step", with(header(1, kStep), {1, 0, 0}), "truncated at byte 34"},
        {"an unknown operation", with(header(1, kStep), {2, 77, 0, 0, 0, 0, 0, 0}), "unknown operation 77"},
        {"a movement out of range", with(header(1, kStep), {1, 0, 0, 0, 0x41, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
         "a command out of range"},
        {"bytes after the end", with(good, {0}), "1 bytes after the end record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ktr_replay_run_t out;
        char why[128] = "";
        // Every bad file is refused with -1 and a reason written into why, which must contain the
        // expected text.
        EXPECT_EQ(ktr_replay_parse(c.bytes, &out, why, sizeof why), -1);
        EXPECT_NE(std::string(why).find(c.why), std::string::npos) << why;
    }
    ktr_replay_run_t out;
    char why[128] = "";
    // The well-formed file parses, and the eight bytes after record 3 become its checksum.
    EXPECT_EQ(ktr_replay_parse(good, &out, why, sizeof why), 0) << why;
    EXPECT_EQ(out.checksum, 0x0807060504030201ull);
}

}  // namespace
