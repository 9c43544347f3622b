// The 18 rebindable action slots as data: the name each is stored under in the
// settings file, the label the settings screen shows, and the default binding.
// Kept below the input layer so that the settings file (which has no Allegro)
// and the input layer read one table. Binding codes: 0 unbound, 1..255 an
// Allegro key code, 256 + n mouse button n.
#pragma once

#include <array>

inline constexpr int KTR_ACTION_SLOTS = 18;
// Slots 0..16 have a name and a label; slot 17 has neither and is never stored.
inline constexpr int KTR_ACTION_NAMED_SLOTS = 17;
// The slot whose default is unbound; restoring defaults leaves it as it is.
inline constexpr int KTR_ACTION_SLOT_CHAT = 10;

inline constexpr std::array<const char*, KTR_ACTION_NAMED_SLOTS + 1> k_action_names = {
    "move_up", "move_down", "move_left",    "move_right", "sprint",  "attack",  "aim_ranged", "interact", "inventory",
    "map",     "chat",      "push_to_talk", "emote_1",    "emote_2", "emote_3", "emote_4",    "pause",    nullptr,
};

inline constexpr std::array<const char*, KTR_ACTION_NAMED_SLOTS + 1> k_action_labels = {
    "Move Up", "Move Down", "Move Left",    "Move Right", "Sprint",  "Attack",  "Aim (ranged)", "Interact", "Inventory",
    "Map",     "Chat",      "Push-to-talk", "Emote 1",    "Emote 2", "Emote 3", "Emote 4",      "Pause",    nullptr,
};

// W S A D, left Shift, left and right mouse button, E, Tab, M, unbound, V,
// F1 F2, the digit 3, F4, Escape, F3 (the input layer checks these against
// Allegro's key constants at compile time).
inline constexpr std::array<int, KTR_ACTION_SLOTS> k_action_default_bindings = {
    23, 19, 1, 4, 215, 257, 258, 5, 64, 13, 0, 22, 47, 48, 30, 50, 59, 49,
};
