// What the world takes from a wire input command: the server's world step
// and a client's prediction read a command through this one function, so
// they move the player alike. And how a world position travels back.
#pragma once

#include "net/msg_play.h"
#include "sim/command.h"

// The movement scaled to -1..1 and kept within the unit circle (an honest
// client stays inside it), the aim in radians, sprint from its flag; a melee
// or fire button is a strike at `aim` (the client sends the direction it
// struck in, the pointer's or the facing's), held as an aim for this step.
ktr_player_command_t ktr_wire_command_to_world(const ktr_input_command_t& in);

// A world coordinate as snapshots and events carry it: the nearest whole
// pixel, held to -2048..2047.
int16_t ktr_wire_coord(float v);
