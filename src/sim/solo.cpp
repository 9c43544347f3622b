/*
 * Runs a solo game on one world. A new run reloads the prison, adds the player to the first free
 * slot (slot 0 once the run has cleared the players) and names it with a world draw. Each step
 * runs the world with the single command and then loads any zone the player is leaving for.
 */
#include "sim/solo.h"

#include <span>

#include "sim/run_stats.h"

int ktr_solo_new_run(ktr_world_t* world, uint64_t seed) {
    if (!world) return -1;
    const int loaded = ktr_world_new_run(world, seed);
    const int slot = ktr_world_add_player(world, KTR_SOLO_PLAYER_ID, nullptr);
    // The survivor of this run gets a name from the pool.
    if (ktr_world_player_t* p = ktr_world_player(world, slot)) ktr_survivors_name_player(&p->body, &world->rng);
    return loaded;
}

void ktr_solo_step(ktr_world_t* world, const ktr_player_command_t& command, float dt) {
    if (!world) return;
    ktr_world_step(world, std::span<const ktr_player_command_t>(&command, 1), dt);
    ktr_world_player_t* p = ktr_solo_player(world);
    if (!p || p->leaving_to < 0) return;
    const int from = world->zone, to = p->leaving_to;
    // If the load fails, the leave request is cleared so that the player goes on in the current
    // world.
    if (ktr_world_load_zone(world, to, from) != 0) p->leaving_to = -1;
}

ktr_world_player_t* ktr_solo_player(ktr_world_t* world) { return ktr_world_player(world, KTR_SOLO_SLOT); }
