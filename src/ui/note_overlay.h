// A note the player reads from the pack: its words on a sheet over the game,
// from the string table ("note.<item key>"). Escape, Enter or E puts it away.
#pragma once

#include <cstdint>

// Opens the note of an item definition; false when it has no words.
bool ktr_ui_note_open(uint16_t item_def);
void ktr_ui_note_close();
bool ktr_ui_note_is_open();
// Reads the menu key queue; true on the step it closes.
bool ktr_ui_note_tick();
void ktr_ui_note_render();
// The words on show ("" when closed), for tests.
const char* ktr_ui_note_text();
