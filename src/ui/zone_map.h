// The zone map (the map key, M): the tiles of the zone the player has seen
// this run, the way out, doors, the player and the zone's named places, with
// the current objective over it. What has been seen is noted every frame
// from the camera; a new run forgets it all.
#pragma once

#include "sim/world.h"

// Maps up to this many tiles on a side keep what was seen.
inline constexpr int KTR_ZONE_MAP_MAX_SIDE = 512;

// A new run: nothing seen anywhere, the map closed.
void ktr_ui_zone_map_reset();
// The tiles from (x0, y0) to (x1, y1) of `zone`, inclusive, have been in view.
void ktr_ui_zone_map_note_seen(int zone, int x0, int y0, int x1, int y1);
bool ktr_ui_zone_map_seen(int zone, int column, int row);

void ktr_ui_zone_map_open();
void ktr_ui_zone_map_close();
bool ktr_ui_zone_map_is_open();

// The map of `world`'s zone as player `slot` knows it, over the whole frame;
// `objective` (may be null) above it; `time` in seconds blinks the player.
void ktr_ui_zone_map_render(const ktr_world_t* world, int slot, const char* objective, double time);
