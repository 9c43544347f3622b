// The tutorial of a new player's first minutes: five hints shown one after
// another over the game (move, aim, interact, the pack, attack). Each shows
// five seconds after the previous one went, and goes when the player does
// what it says, skips it with Enter, or after six seconds; the tutorial ends
// after the fifth hint or three minutes of play. Whether it has ended is kept
// in the settings, so a player sees it once.
#pragma once

#include <array>
#include <cstdint>

inline constexpr int KTR_TUTORIAL_HINTS = 5;
inline constexpr float KTR_TUTORIAL_GAP_SECONDS = 5.0f;
inline constexpr float KTR_TUTORIAL_SHOW_SECONDS = 6.0f;
inline constexpr float KTR_TUTORIAL_MAX_SECONDS = 180.0f;
inline constexpr int KTR_TUTORIAL_BOX_Y = 40;
inline constexpr int KTR_TUTORIAL_BOX_H = 28;  // the hint and, below it, "[ENTER] skip"

struct ktr_tutorial_t {
    int hint;         // the current hint, 0..4 (5: past the last)
    float shown_s;    // how long the current hint has shown
    float waiting_s;  // how long since the previous hint went
    uint8_t showing;
    uint8_t complete;
    float total_s;    // the tutorial's whole time
};

// One step of time for the hints, and whether the one showing is skipped or
// done.
struct ktr_tutorial_input_t {
    float dt;
    bool skip;
    bool completed;
};

// What the player did in one step, as the hints judge it: the movement,
// aim (mouse), interact, pack and attack actions as bound, the mouse in
// display pixels, and Enter pressed.
struct ktr_tutorial_actions_t {
    bool move_held;
    int mouse_x, mouse_y;
    bool interact_pressed;
    bool inventory_pressed;
    bool attack_held;
    bool skip_pressed;
};

// Starts the tutorial, or ends it at once when the player has seen it.
void ktr_tutorial_init(bool already_complete);
// One step of play: judges the hint on screen by what the player did, then
// advances. Nothing once complete.
void ktr_tutorial_tick(const ktr_tutorial_actions_t* actions, float dt);
void ktr_tutorial_advance(ktr_tutorial_t* state, const ktr_tutorial_input_t* input);
void ktr_tutorial_render();
// Where the hint's box stands on screen while one shows (false when none),
// so that what is drawn under it can keep clear.
bool ktr_tutorial_box(int* x, int* y, int* w, int* h);
bool ktr_tutorial_is_complete();
bool ktr_tutorial_is_showing();
// The current hint, 0..5.
int ktr_tutorial_current_hint();
// The text of hint 0..4; null outside.
const char* ktr_tutorial_hint_text(int index);
const ktr_tutorial_t* ktr_tutorial_state();
