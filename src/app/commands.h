// The player's command for one step, built from the key bindings: movement
// from the four direction actions, sprint, interact (the binding, or E),
// attack (the binding, or Space), aim (the binding, with the mouse giving the
// angle), craft the cure (C) and the day-night jump (N).
#pragma once

#include "render/camera.h"
#include "sim/command.h"
#include "sim/vec2.h"

// `camera` and `player_pos` place the mouse in the world for the aim;
// display_w and display_h are the window's size.
ktr_player_command_t ktr_app_state_build_command(const ktr_camera_t* camera, ktr_vec2_t player_pos, int display_w,
                                                 int display_h);
