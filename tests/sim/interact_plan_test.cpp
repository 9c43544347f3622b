// What the interact press will do, asked before the press: the plan names
// the step of the chain that acts, and the press then does exactly that.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "sim/infection.h"
#include "sim/map_tiles.h"
#include "sim/npc.h"
#include "sim/zones.h"
#include "world_fixture.h"

namespace {

using ktr_test::tile_centre;

// Setup lambdas reach these helpers through an InteractPlan pointer, because a lambda with no
// captures can be stored in a plain function pointer.
class InteractPlan : public ktr_test::WorldTest {
public:
    // The cell door nearest the start, and the player 20 px above it.
    ktr_vec2_t cell_door() {
        ktr_vec2_t door{};
        uint16_t key = 0;
        // Finds the door nearest the player's body. The key it reports is ignored.
        EXPECT_TRUE(ktr_door_locate_nearest(&w()->map, &door, &key, body().pos));
        return door;
    }
    void open_door(ktr_vec2_t door) {
        // Standing 20 px above the door puts it in reach, and the interact step opens it.
        body().pos = {door.x, door.y - 20.0f};
        step(KTR_CMD_INTERACT);
        ASSERT_NE(w()->open_doors, 0u);
        // The opening's own events are cleared, so only the press under test is counted later.
        ktr_world_clear_events(w());
    }
    std::string label(const ktr_interact_plan_t& plan) {
        // The buffer starts zeroed, and the returned string runs to the first NUL the label writer
        // leaves.
        std::array<char, 96> text{};
        ktr_world_plan_label(w(), plan, text);
        return text.data();
    }
};

ktr_vec2_t launchable(const ktr_world_t* w) {
    // Returns the position of the first dinghy whose param is zero, or the origin if there is
    // none.
    for (int i = 0; i < w->dinghy_count; ++i)
        if (w->dinghies[static_cast<size_t>(i)].param == 0) return w->dinghies[static_cast<size_t>(i)].pos;
    return {0, 0};
}

// A pack with no room for anything more, and no rope for one to stack onto.
void fill_pack(ktr_inv_t* inv) {
    // Each table item is tried once with its real footprint, and failures are ignored. Rope is
    // skipped, so a rope on the floor has no stack to join and no free cell.
    for (const ktr_item_def_t& def : ktr_item_table)
        if (def.id != KTR_ITEM_ID_ROPE) (void)ktr_inv_add(inv, ktr_item_footprint(&def), def.id, 1, nullptr, nullptr);
}

// Each scene: the prompt the plan gives, and what the press did. The event
// expected is the only one of its kind the press may raise; a refusal is a
// toast.
TEST_F(InteractPlan, ThePromptNamesExactlyTheStepThePressCarriesOut) {
    struct Case {
        const char* name;
        int zone;
        void (*setup)(InteractPlan*);
        const char* prompt;  // nullptr: no prompt, the press does nothing
        uint8_t event;       // what the press raised
        const char* toast;   // or the toast it gave (nullptr: any)
    } cases[] = {
        {"an item at the feet beside an open door", KTR_ZONE_PRISON,
         [](InteractPlan* t) {
             const ktr_vec2_t door = t->cell_door();
             t->open_door(door);
             // The item 6 px across and 4 px up is within pickup reach, and pickup outranks
             // closing the open door.
             t->body().pos = {door.x, door.y - 24.0f};
             ktr_item_entity_spawn(&t->w()->items, ktr_item_lookup_id_by_name("bandage"), 1,
                                   {t->body().pos.x + 6.0f, t->body().pos.y - 4.0f});
         },
         "Pick up Cloth Bandage", KTR_EV_PICKED_UP, nullptr},
        {"an item just out of reach beside an open door: the door", KTR_ZONE_PRISON,
         [](InteractPlan* t) {
             const ktr_vec2_t door = t->cell_door();
             t->open_door(door);
             t->body().pos = {door.x, door.y - 24.0f};
             // The item 21 px above is out of pickup reach, so the next step in the chain, closing
             // the door, acts.
             ktr_item_entity_spawn(&t->w()->items, ktr_item_lookup_id_by_name("bandage"), 1,
                                   {t->body().pos.x, t->body().pos.y - 21.0f});
         },
         "Close the door", KTR_EV_DOOR_CLOSED, nullptr},
        {"an NPC beside a door", KTR_ZONE_PRISON,
         [](InteractPlan* t) {
             const ktr_vec2_t door = t->cell_door();
             t->body().pos = {door.x, door.y - 20.0f};
             // An NPC 12 px to the side is talked to ahead of opening the door.
             ktr_npc_spawn(&t->w()->npcs, 1, {t->body().pos.x + 12.0f, t->body().pos.y});
         },
         "Talk to", KTR_EV_TALK, nullptr},
        {"a corpse beside an item: the item first", KTR_ZONE_PRISON,
         [](InteractPlan* t) {
             t->clear_actors();
             const ktr_handle_t h = ktr_zombie_spawn(&t->w()->zombies, {t->body().pos.x + 10.0f, t->body().pos.y});
             ktr_zombie_t* z = ktr_zombie_get(&t->w()->zombies, h);
             z->state = KTR_ZOMBIE_DEAD;
             z->loot_item = ktr_item_lookup_id_by_name("bandage");
             // The rope lies nearer than the corpse, and a floor item is taken before the body is
             // searched.
             ktr_item_entity_spawn(&t->w()->items, KTR_ITEM_ID_ROPE, 1, {t->body().pos.x + 4.0f, t->body().pos.y});
         },
         "Pick up Rope", KTR_EV_PICKED_UP, nullptr},
        {"a corpse alone", KTR_ZONE_PRISON,
         [](InteractPlan* t) {
             t->clear_actors();
             // Emptying the item arena leaves the corpse as the only thing to act on.
             ktr_item_entity_arena_init(&t->w()->items);
             const ktr_handle_t h = ktr_zombie_spawn(&t->w()->zombies, {t->body().pos.x + 10.0f, t->body().pos.y});
             ktr_zombie_t* z = ktr_zombie_get(&t->w()->zombies, h);
             z->state = KTR_ZOMBIE_DEAD;
             z->loot_item = ktr_item_lookup_id_by_name("bandage");
         },
         "Search the body", KTR_EV_SEARCHED, nullptr},
        {"a full pack passes over the item to the door", KTR_ZONE_PRISON,
         [](InteractPlan* t) {
             const ktr_vec2_t door = t->cell_door();
             t->body().pos = {door.x, door.y - 20.0f};
             // With the pack full the rope cannot be picked up, so the plan falls through to
             // opening the still-closed door.
             fill_pack(&t->body().inventory);
             ktr_item_entity_spawn(&t->w()->items, KTR_ITEM_ID_ROPE, 1, {t->body().pos.x + 4.0f, t->body().pos.y});
         },
         "Open the door", KTR_EV_DOOR_OPENED, nullptr},
        {"somebody in the open doorway: nothing", KTR_ZONE_PRISON,
         [](InteractPlan* t) {
             const ktr_vec2_t door = t->cell_door();
             t->open_door(door);
             ktr_item_entity_arena_init(&t->w()->items);
             // With a zombie standing in the open doorway the door cannot close, and nothing else
             // is in reach, so the plan offers no action.
             ktr_zombie_spawn(&t->w()->zombies, door);
             t->body().pos = {door.x, door.y - 20.0f};
         },
         nullptr, 0, nullptr},
        {"the wall without a rope", KTR_ZONE_PRISON,
         [](InteractPlan* t) {
             t->clear_actors();
             ktr_item_entity_arena_init(&t->w()->items);
             t->body().pos = t->w()->climb_pos;
         },
         "Climb the wall (need a rope)", 0, "You need a rope."},
        {"the wall with a rope", KTR_ZONE_PRISON,
         [](InteractPlan* t) {
             t->clear_actors();
             ktr_item_entity_arena_init(&t->w()->items);
             t->body().pos = t->w()->climb_pos;
             t->give("rope");
         },
         "Climb the wall", KTR_EV_CLIMB_BEGIN, nullptr},
        {"the bales without fuel", KTR_ZONE_RIVER,
         [](InteractPlan* t) {
             const auto& b = t->w()->bales[0];
             // The tile just above the first bale.
             t->body().pos = tile_centre(b[0], b[1] - 1);
         },
         "Burn the bales (need fuel + matches)", 0, "Need fuel + matches to burn."},
        {"the bales with fuel and matches", KTR_ZONE_RIVER,
         [](InteractPlan* t) {
             const auto& b = t->w()->bales[0];
             t->body().pos = tile_centre(b[0], b[1] - 1);
             t->give("fuel_can");
             t->give("matches");
         },
         "Burn the bales", KTR_EV_BURN_BEGIN, nullptr},
        {"the dinghy with oars", KTR_ZONE_BEACH,
         [](InteractPlan* t) {
             t->body().pos = launchable(t->w());
             t->give("oars");
         },
         "Launch the dinghy", KTR_EV_SHOVE_OFF, nullptr},
        {"the dinghy while infected says why", KTR_ZONE_BEACH,
         [](InteractPlan* t) {
             t->body().pos = launchable(t->w());
             t->give("oars");
             // Exposure alone counts as infected here. Launching is refused with a toast, even
             // with oars.
             ktr_infection_expose(t->body().infection.get());
         },
         "Launch the dinghy (cure first)", 0,
         "You cannot launch the dinghy while infected - craft and use a cure first."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh run on seed 42, so earlier cases leave nothing behind.
        ASSERT_EQ(ktr_solo_new_run(w(), 42), 0);
        if (c.zone != KTR_ZONE_PRISON) go_to(c.zone);
        c.setup(this);
        // Events raised by setup, such as spawns, are cleared so only the press is judged.
        ktr_world_clear_events(w());
        ktr_interact_plan_t plan{};
        const bool acts = ktr_world_plan_interact(w(), 0, &plan);
        // The open-door mask is recorded before the press, so a case with no prompt can show no
        // door changed.
        const uint64_t doors_before = w()->open_doors;
        step(KTR_CMD_INTERACT);
        if (!c.prompt) {
            EXPECT_FALSE(acts) << label(plan);
            EXPECT_EQ(w()->open_doors, doors_before);
            EXPECT_EQ(w()->event_count, 0) << "the press did something";
            continue;
        }
        ASSERT_TRUE(acts);
        // rfind(prompt, 0) == 0 means the label starts with the prompt. That lets "Talk to" match
        // a label that goes on with a name.
        EXPECT_EQ(label(plan).rfind(c.prompt, 0), 0u) << label(plan);
        // Every kind of outcome the chain has; only the planned one happened.
        for (uint8_t kind : {KTR_EV_PICKED_UP, KTR_EV_TALK, KTR_EV_SEARCHED, KTR_EV_DOOR_OPENED, KTR_EV_DOOR_CLOSED,
                             KTR_EV_CLIMB_BEGIN, KTR_EV_BURN_BEGIN, KTR_EV_SHOVE_OFF, KTR_EV_LEAVING})
            EXPECT_EQ(events(kind).size(), kind == c.event ? 1u : 0u) << "event " << int{kind};
        if (c.toast) {
            EXPECT_EQ(last_toast(), c.toast);
        }
        // A refusal shows up only as a toast with no event, and the plan must flag it as refused
        // in exactly those cases.
        EXPECT_EQ(plan.refused != 0, c.event == 0);
    }
}

// The plan reads the world and changes nothing: asked every step of a walk
// about the prison, the run stays the run it would have been.
TEST_F(InteractPlan, AskingChangesNothing) {
    auto walk = [&](bool ask) {
        // Unloading and re-initialising with seed 7 makes both walks start from the same world.
        ktr_world_unload(w());
        ktr_world_init(w(), 7);
        EXPECT_EQ(ktr_solo_new_run(w(), 7), 0);
        for (int i = 0; i < 600; ++i) {
            if (ask) {
                ktr_interact_plan_t plan{};
                (void)ktr_world_plan_interact(w(), 0, &plan);
            }
            // The player presses interact every 90 steps. The two movement inputs swap every 120
            // steps, the second one first, so the walk passes doors and items.
            step(i % 90 == 0 ? KTR_CMD_INTERACT : 0, (i / 120) % 2 ? 1.0f : 0.0f, (i / 120) % 2 ? 0.0f : 1.0f);
        }
        return ktr_world_checksum(w());
    };
    const uint64_t plain = walk(false);
    // Equal checksums show that calling the planner every step left the simulation's state as it
    // would have been without it.
    EXPECT_EQ(walk(true), plain);
}

}  // namespace
