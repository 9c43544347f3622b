#include "app/commands.h"

#include <allegro5/allegro.h>

#include <cmath>

#include "input/input.h"

namespace {

float s_last_aim = 0.0f;  // kept while the pointer rests on the player

// A fixed key stands in for an action as long as no other action claims it.
bool fixed_key_pressed(int key, int action) {
    if (!ktr_input_key_pressed_edge(key)) return false;
    for (int slot = 0; slot < KTR_ACTION_COUNT; ++slot)
        if (slot != action && ktr_input_action_get_binding(slot) == key) return false;
    return true;
}

}  // namespace

ktr_player_command_t ktr_app_state_build_command(const ktr_camera_t* camera, ktr_vec2_t player_pos, int display_w,
                                                 int display_h) {
    ktr_player_command_t cmd{};
    const ktr_vec2_t v = ktr_input_move_vector();
    cmd.move_x = v.x;
    cmd.move_y = v.y;
    if (ktr_input_action_held(KTR_ACTION_SPRINT)) cmd.buttons |= KTR_CMD_SPRINT;
    if (ktr_input_action_pressed_edge(KTR_ACTION_INTERACT) || fixed_key_pressed(ALLEGRO_KEY_E, KTR_ACTION_INTERACT))
        cmd.buttons |= KTR_CMD_INTERACT;
    // The attack binding (the left button) strikes at the pointer; Space
    // strikes the way the player faces.
    const bool pointer_strike = ktr_input_action_pressed_edge(KTR_ACTION_ATTACK);
    if (pointer_strike || fixed_key_pressed(ALLEGRO_KEY_SPACE, KTR_ACTION_ATTACK)) cmd.buttons |= KTR_CMD_ATTACK;
    if (fixed_key_pressed(ALLEGRO_KEY_C, -1)) cmd.buttons |= KTR_CMD_CRAFT_CURE;
    if (fixed_key_pressed(ALLEGRO_KEY_N, -1)) cmd.buttons |= KTR_CMD_FLIP_TIME;
    const bool aiming = ktr_input_action_held(KTR_ACTION_AIM_RANGED);
    if ((aiming || pointer_strike) && camera) {
        // The mouse, from the picture into the world, relative to the player.
        const ktr_vec2_t m = ktr_input_mouse_internal_pos(display_w, display_h);
        const float dx = m.x - static_cast<float>(camera->view_w) / 2.0f + camera->x - player_pos.x;
        const float dy = m.y - static_cast<float>(camera->view_h) / 2.0f + camera->y - player_pos.y;
        if (aiming) cmd.buttons |= KTR_CMD_AIM;
        // A pointer resting on the player gives no direction: the last one stands.
        const bool has_direction = dx * dx + dy * dy > 1.0f;
        if (has_direction) s_last_aim = std::atan2(dy, dx);
        cmd.aim = s_last_aim;
        if (pointer_strike && (has_direction || aiming)) cmd.buttons |= KTR_CMD_AIM_STRIKE;
    }
    return cmd;
}
