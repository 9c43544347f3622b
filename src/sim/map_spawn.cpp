/*
 * Turns a map's placed objects into live entities. Each function scans every object of the map and
 * keeps one kind. It spawns that kind into its arena at the object's pixel position and counts the
 * spawns that succeed. A spawn the arena refuses is skipped without ending the scan, so a count
 * can be lower than the number of matching objects.
 */
#include "sim/map_spawn.h"

#include <algorithm>
#include <cstring>

#include "sim/items.h"
#include "sim/npc.h"

namespace {
ktr_vec2_t position_of(const ktr_kmap_object_t& o) {
    return {static_cast<float>(o.x), static_cast<float>(o.y)};
}
}  // namespace

int ktr_npc_spawn_from_map(ktr_npc_arena_t* npcs, const ktr_kmap_t* map) {
    if (!npcs || !map) return 0;
    int count = 0;
    for (const ktr_kmap_object_t& o : ktr_kmap_objects(map)) {
        if (o.kind != KTR_MAPOBJ_NPC) continue;
        ktr_npc_t* n = ktr_npc_get(npcs, ktr_npc_spawn(npcs, o.param, position_of(o)));
        if (!n) continue;
        ++count;
        uint8_t named = 0;
        const char* name = nullptr;
        // The NPC's name is copied only when the lookup succeeds with a non-null name. The copy is
        // cut to size() - 1 bytes and terminated: a 40-byte name in a 32-byte array keeps 31.
        if (ktr_npc_named_lookup(o.param, &named, &name) && name) {
            const size_t len = std::min(std::strlen(name), n->name.size() - 1);
            std::memcpy(n->name.data(), name, len);
            n->name[len] = '\0';
            n->named = named;
        }
    }
    return count;
}

int ktr_item_entity_spawn_from_map(ktr_item_entity_arena_t* items, const ktr_kmap_t* map) {
    if (!items || !map) return 0;
    int count = 0;
    for (const ktr_kmap_object_t& o : ktr_kmap_objects(map)) {
        // Item objects with param 0 spawn nothing and are not counted. Each spawned entity is a
        // stack of one.
        if (o.kind != KTR_MAPOBJ_ITEM || o.param == 0) continue;
        if (ktr_item_entity_spawn(items, o.param, 1, position_of(o)) != KTR_HANDLE_NONE) ++count;
    }
    return count;
}

int ktr_zombie_spawn_from_map(ktr_zombie_arena_t* zombies, const ktr_kmap_t* map, int zone, ktr_rng_t* rng) {
    if (!zombies || !map) return 0;
    int count = 0;
    for (const ktr_kmap_object_t& o : ktr_kmap_objects(map)) {
        if (o.kind != KTR_MAPOBJ_ZOMBIE) continue;
        ktr_zombie_t* z = ktr_zombie_get(zombies, ktr_zombie_spawn(zombies, position_of(o)));
        if (!z) continue;
        // The zone is stored cut to 8 bits. Each zombie's loot is rolled with the shared rng, in
        // the map's object order.
        z->zone = static_cast<uint8_t>(zone);
        z->loot_item = ktr_loot_roll_for_zombie_in_zone(zone, rng);
        ++count;
    }
    return count;
}
