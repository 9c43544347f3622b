/*
 * Picks the hint line for one player. A missing world, a slot out of range or a player who is not
 * playing gets "". Otherwise an exposed or incubating infection outranks everything, and after
 * that the world's zone chooses the line. The prison, river and beach lines also depend on what
 * the player holds or what the world has done. Each line is looked up in the string table by key,
 * with its English wording passed as the fallback.
 */
#include "app/objective.h"

#include "sim/infection.h"
#include "sim/items.h"
#include "sim/zones.h"
#include "ui/strings.h"

namespace {

// The fallback is the English wording, so a string table without the key still gives a readable
// line.
const char* say(const char* key, const char* fallback) { return ktr_strings_get(key, fallback); }

// Converts the inventory lookup's int result to bool; a nonzero result means the player carries at
// least one item of that def.
bool holds(const ktr_world_player_t& p, uint16_t def) { return ktr_inv_has_def(&p.body.inventory, def) != 0; }

// The prison: bedding, Cutter's rope, the gate's key, the wall. A gate
// already open needs no key.
const char* prison(const ktr_world_t* w, const ktr_world_player_t& p) {
    // The rope is checked first, so a player holding both rope and bedding is sent on to the key
    // or the wall and is not told about Cutter again.
    if (!holds(p, KTR_ITEM_ID_ROPE)) {
        if (holds(p, KTR_ITEM_ID_BEDDING))
            return say("objective.prison.cutter", "Take the bedding to Cutter in the workshop");
        return say("objective.prison.bedding", "Find bedding: Cutter in the workshop makes rope of it");
    }
    // Set when any door locked by the cell key is still shut, which decides whether the key line
    // is needed.
    bool locked_door_shut = false;
    // A door's rank is its position among the map's doors only, and bit `rank` of w->open_doors
    // says whether that door is open. For example, the third door has rank 2 and is open when bit
    // 2 (value 4) is set. Doors past the 64th have no bit and count as shut.
    int rank = 0;
    for (const ktr_kmap_object_t& o : ktr_kmap_objects(&w->map)) {
        if (o.kind != KTR_MAPOBJ_DOOR) continue;
        if (o.param == KTR_ITEM_ID_CELL_KEY && !(rank < 64 && ((w->open_doors >> rank) & 1u)))
            locked_door_shut = true;
        ++rank;
    }
    // With every cell-key door open, or with the key in the pack, the hint goes straight to the
    // climb.
    if (locked_door_shut && !holds(p, KTR_ITEM_ID_CELL_KEY))
        return say("objective.prison.key", "Get the cell key in the guard room for the yard gate");
    return say("objective.prison.climb", "Climb the east wall of the service yard");
}

}  // namespace

const char* ktr_app_objective(const ktr_world_t* w, int slot) {
    // Both bounds are checked before `slot` indexes the players array.
    if (!w || slot < 0 || slot >= KTR_WORLD_MAX_PLAYERS) return "";
    const ktr_world_player_t& p = w->players[static_cast<size_t>(slot)];
    if (!p.active || p.ended != KTR_PLAYER_PLAYING) return "";
    // An infection comes first: it ends the run whatever the way out.
    const uint32_t infection = ktr_infection_state_get(p.body.infection.get());
    // Any other infection state falls through to the zone lines below.
    if (infection == KTR_INFECTION_EXPOSED || infection == KTR_INFECTION_INCUBATING) {
        if (holds(p, KTR_ITEM_ID_CURE)) return say("objective.cure_use", "Infected! Use the cure from your pack (Tab)");
        return say("objective.cure_craft", "Infected! Press C with antiseptic, antibiotics, bandage");
    }
    switch (w->zone) {
        case KTR_ZONE_PRISON: return prison(w, p);
        case KTR_ZONE_TREELINE: return say("objective.zone1", "Find the way out of the trees to the logging road");
        case KTR_ZONE_LOGGING_ROAD: return say("objective.zone2", "Follow the logging road to the camp");
        case KTR_ZONE_CAMP: return say("objective.zone3", "Find the way from the camp down to the river");
        case KTR_ZONE_RIVER:
            // The bridge line depends only on the world's bales_burned flag and not on the
            // player's items.
            if (!w->bales_burned)
                return say("objective.river.burn", "Burn the hay bales on the bridge: fuel and matches");
            return say("objective.river.cross", "Cross the bridge");
        case KTR_ZONE_GAS_STATION: return say("objective.zone5", "Get past the gas station to the coastal pines");
        case KTR_ZONE_COASTAL_PINES: return say("objective.zone6", "Through the pines to the beach");
        case KTR_ZONE_BEACH:
            if (!holds(p, KTR_ITEM_ID_OARS)) return say("objective.beach.oars", "Find oars for a dinghy");
            return say("objective.beach.launch", "Launch a dinghy from the shore");
        case KTR_ZONE_OPEN_WATER: return say("objective.sea", "Row to the rescue ship");
        case KTR_ZONE_WATCHTOWER: return say("objective.watchtower", "Search the tower, then leave by the door");
        // Zones not listed here get no hint.
        default: return "";
    }
}
