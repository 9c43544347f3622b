/*
 * Converts a wire input command into the world's player command and a world coordinate into its
 * 16-bit wire form.
 */
#include "net/wire_command.h"

#include <algorithm>
#include <cmath>

ktr_player_command_t ktr_wire_command_to_world(const ktr_input_command_t& in) {
    ktr_player_command_t cmd{};
    // Axes are scaled by 127, then normalised when outside the unit circle: (127, 127) becomes
    // about (0.707, 0.707), and -128 alone gives -1.
    float mx = static_cast<float>(in.move_x) / 127.0f, my = static_cast<float>(in.move_y) / 127.0f;
    const float len2 = mx * mx + my * my;
    if (len2 > 1.0f) {
        const float len = std::sqrt(len2);
        mx /= len;
        my /= len;
    }
    cmd.move_x = mx;
    cmd.move_y = my;
    // Aim is a fraction of a full turn: 16384 becomes π/2.
    cmd.aim = static_cast<float>(in.aim) * (6.2831853f / 65536.0f);
    if (in.buttons & (KTR_BUTTON_MELEE | KTR_BUTTON_FIRE)) cmd.buttons |= KTR_CMD_ATTACK | KTR_CMD_AIM | KTR_CMD_AIM_STRIKE;
    if (in.flags & KTR_INPUT_FLAG_SPRINT) cmd.buttons |= KTR_CMD_SPRINT;
    return cmd;
}

int16_t ktr_wire_coord(float v) {
    if (!std::isfinite(v)) return 0;
    // The clamp before lround keeps the rounding in range, and the result is then held to
    // -2048..2047: 2047.6 rounds to 2048 and is stored as 2047.
    return static_cast<int16_t>(std::clamp(std::lround(std::clamp(v, -4096.0f, 4096.0f)), -2048L, 2047L));
}
