// The game's version: shown on the title screen, sent as the download user
// agent, and written by the asset tool into the ".version" sentinel.
#pragma once

inline constexpr char KTR_VERSION[] = "1.1.3";
