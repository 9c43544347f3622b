// The internal picture: every drawing coordinate of the game is in these pixels.
#pragma once

inline constexpr int KTR_INTERNAL_W = 480;
inline constexpr int KTR_INTERNAL_H = 270;
