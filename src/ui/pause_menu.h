// The pause menu over the game: Resume, Settings, Leave run. Leaving asks
// once more before it leaves (in multiplayer: before it leaves the server).
// Escape resumes, or, while the question is asked, takes the question back;
// Y answers yes at once, N no.
// The menu only reports the choice; the screen flow acts on it (and keeps
// the solo world still while the menu is open).
#pragma once

enum ktr_pause_choice : int {
    KTR_PAUSE_NOTHING = 0,
    KTR_PAUSE_RESUME = 1,
    KTR_PAUSE_SETTINGS = 2,
    KTR_PAUSE_LEAVE = 3,  // confirmed
};

void ktr_ui_pause_open(bool multiplayer);
void ktr_ui_pause_close();
bool ktr_ui_pause_is_open();
// Whether the leave question is being asked.
bool ktr_ui_pause_is_confirming();
// One step: keys from the menu key queue and the mouse; what was chosen.
int ktr_ui_pause_tick(float dt);
void ktr_ui_pause_render();
