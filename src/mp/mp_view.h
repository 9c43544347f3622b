// What a multiplayer client draws of the others: the NPCs, zombies, corpses
// and ground items of the remote tables, the other players 100 ms in the
// past with their names, the local player's name, and the prompts for what
// the interact press would ask the server to do. The world view calls these
// in place of drawing the world's own pools.
#pragma once

#include <cstdint>

#include "net/remote.h"
#include "render/camera.h"
#include "sim/vec2.h"

struct ktr_world_view_remote_t {
    const ktr_remote_npcs_t* npcs;
    const ktr_remote_zombies_t* zombies;
    const ktr_remote_items_t* items;
    const ktr_interp_t* players;
    uint32_t sample_ms;     // the server time the other players are drawn at
    uint32_t self_id;       // the local player's entity id, never drawn from the tables
    const char* self_name;  // the name the server gave the local player ("" for none)
};

// Items, NPCs, zombies and corpses, with their health bars; `now` in
// seconds bobs the items.
void ktr_mp_view_draw_things(const ktr_world_view_remote_t& remote, const ktr_camera_t& camera, double now);
// Every other player that can be sampled now, with its name ("*" without
// one) and a health bar below full health.
void ktr_mp_view_draw_players(const ktr_world_view_remote_t& remote, const ktr_camera_t& camera);
// A name in colour 14 centred 22 px above a world position.
void ktr_mp_view_draw_name(const ktr_camera_t& camera, ktr_vec2_t pos, const char* name);
// The first of "Pick up %s", "Talk to %s", "Search Zombie" and "Trade with
// %s" that applies to the remote things and players near `at`; false when
// none does.
bool ktr_mp_view_prompt(const ktr_world_view_remote_t& remote, const ktr_camera_t& camera, ktr_vec2_t at);
// The nearest remote ground item within squared distance `reach2`, or null.
const ktr_remote_entity_t* ktr_mp_view_nearest_item(const ktr_remote_items_t* items, ktr_vec2_t at, float reach2);
