// The objective line follows what the player holds and where they are.
#include "app/objective.h"

#include <gtest/gtest.h>

#include <string>

#include "sim/infection.h"
#include "sim/items.h"
#include "sim/zones.h"
#include "world_fixture.h"

namespace {

class Objective : public ktr_test::WorldTest {};

TEST_F(Objective, FollowsThePrisonRouteAndPutsACureFirst) {
    struct Case {
        const char* what;
        int zone;
        std::vector<const char*> held;
        bool infected;
        const char* words;  // the objective begins so
    } cases[] = {
        {"nothing yet", KTR_ZONE_PRISON, {}, false, "Find bedding"},
        {"bedding", KTR_ZONE_PRISON, {"bedding"}, false, "Take the bedding to Cutter"},
        {"a rope, no key", KTR_ZONE_PRISON, {"rope"}, false, "Get the cell key"},
        {"a rope and the key", KTR_ZONE_PRISON, {"rope", "cell_key"}, false, "Climb the east wall"},
        {"infected, no cure", KTR_ZONE_PRISON, {"rope"}, true, "Infected! Press C"},
        {"infected with a cure", KTR_ZONE_PRISON, {"cure"}, true, "Infected! Use the cure"},
        {"the river before the burn", KTR_ZONE_RIVER, {}, false, "Burn the hay bales"},
        {"the beach without oars", KTR_ZONE_BEACH, {}, false, "Find oars"},
        {"the beach with oars", KTR_ZONE_BEACH, {"oars"}, false, "Launch a dinghy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case begins a fresh run with seed 42, so items, infection and zone from the
        // previous case never carry over.
        ASSERT_EQ(ktr_solo_new_run(w(), 42), 0);
        // Only other zones need go_to, since a new run begins in the prison.
        if (c.zone != KTR_ZONE_PRISON) go_to(c.zone);
        for (const char* key : c.held) give(key);
        if (c.infected) ktr_infection_expose(body().infection.get());
        const std::string objective = ktr_app_objective(w(), 0);
        // rfind with position 0 looks for a match only at the very start, so this is a prefix
        // test: "Take the bedding to Cutter…" passes for the words "Take the bedding to Cutter".
        EXPECT_EQ(objective.rfind(c.words, 0), 0u) << objective;
        EXPECT_LE(objective.size(), 56u) << "fits the picture's width";
    }
    // Player index 5 has no player, and the objective is then an empty string rather than an
    // error.
    EXPECT_STREQ(ktr_app_objective(w(), 5), "") << "no such player";
}

// Once the gate stands open the key is no longer the way on.
TEST_F(Objective, AnOpenGateNeedsNoKey) {
    give("rope");
    ASSERT_EQ(std::string(ktr_app_objective(w(), 0)).rfind("Get the cell key", 0), 0u);
    // rank counts door objects alone, in map order, because that count is the index
    // ktr_world_set_door takes; non-door objects are skipped before it is incremented.
    int rank = 0;
    for (const ktr_kmap_object_t& o : ktr_kmap_objects(&w()->map)) {
        if (o.kind != KTR_MAPOBJ_DOOR) continue;
        if (o.param == KTR_ITEM_ID_CELL_KEY) {
            ASSERT_TRUE(ktr_world_set_door(w(), static_cast<uint32_t>(rank), true));
        }
        ++rank;
    }
    EXPECT_EQ(std::string(ktr_app_objective(w(), 0)).rfind("Climb the east wall", 0), 0u);
}

}  // namespace
