// Filling the entity pools from a map's placed objects.
#pragma once

#include "sim/entity_pool.h"
#include "sim/map.h"
#include "sim/rng.h"

// Each returns how many entities it spawned.
int ktr_npc_spawn_from_map(ktr_npc_arena_t* npcs, const ktr_kmap_t* map);
int ktr_item_entity_spawn_from_map(ktr_item_entity_arena_t* items, const ktr_kmap_t* map);
int ktr_zombie_spawn_from_map(ktr_zombie_arena_t* zombies, const ktr_kmap_t* map, int zone, ktr_rng_t* rng);
