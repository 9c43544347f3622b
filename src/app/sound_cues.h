// What the player hears of the world: the effect each world event plays, and
// the sounds that follow the world from frame to frame (the listener, the
// zombies' groans, the hunger and infection warnings, the zone's music).
// Only the events of the local player (or of the whole zone) sound here.
#pragma once

#include <cstdint>

#include "sim/world.h"

// One event as the local player `slot` hears it.
void ktr_sound_cue_event(const ktr_world_t* world, int slot, const ktr_world_event_t& event);
// An inventory move the world carried out: the item set down.
void ktr_sound_cue_item_placed();

// Once per frame of play: the listener on the player, the groans of the live
// zombies, the warnings, and the zone's music by the clock (the outro once
// the player is rescued).
void ktr_sound_cues_tick(const ktr_world_t* world, const ktr_world_player_t* player, float dt);
// A new zone or a new run: no groans carried over; a new run also re-arms
// the hunger warning and stops the heartbeat's count.
void ktr_sound_cues_zone_changed();
void ktr_sound_cues_new_run();
