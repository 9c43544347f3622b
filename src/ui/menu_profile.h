// The profile screens in front of a multiplayer game.
//
// Profile select lists the stored profiles (persist/profile.h) with how long
// ago each was last used, then a "[NEW PROFILE]" row; a profile file that
// could not be read is shown below them as one dimmed line and cannot be
// chosen. Up/W and Down/S move (wrapping), Enter or Space chooses, Escape or
// Q goes back. Keys come from the menu key queue.
//
// Profile create asks for a name (typed through key-character events, which
// the screen flow hands to ktr_ui_menu_profile_create_handle_event), then a
// gender with the two player sprites as previews, and creates the profile and
// its identity key. A name that cannot be used is refused with a line saying
// why, and the name stays for editing.
#pragma once

#include <allegro5/allegro.h>

#include <cstddef>
#include <cstdint>

#include "net/identity.h"
#include "persist/profile.h"

inline constexpr int KTR_PROFILE_ROW_Y = 50;      // first list row
inline constexpr int KTR_PROFILE_ROW_PITCH = 14;
inline constexpr int KTR_PROFILE_ROWS_SHOWN = 13;  // rows that fit above the key hint
inline constexpr size_t KTR_PROFILE_ERROR_MAX = 32;
inline constexpr int KTR_PROFILE_GENDER_MALE = 1;
inline constexpr int KTR_PROFILE_GENDER_FEMALE = 2;

// "(never)" for 0; else by the age now - last_seen: "just now" below a
// minute (and for a time in the future), "%um ago", "%uh ago", "%ud ago".
void ktr_ui_menu_profile_age_text(int64_t last_seen, int64_t now, char* out, size_t out_size);

// ---- profile select ------------------------------------------------------------

void ktr_ui_menu_profile_init();
void ktr_ui_menu_profile_shutdown();
// Reloads the list from the profiles directory; selection on the first row,
// no result yet.
void ktr_ui_menu_profile_enter();
// True while the screen stays; false once a choice was taken or it was left.
bool ktr_ui_menu_profile_tick();
void ktr_ui_menu_profile_render();
bool ktr_ui_menu_profile_chose_existing(ktr_profile_t* out_profile);
bool ktr_ui_menu_profile_chose_new();
bool ktr_ui_menu_profile_cancelled();
// The row under the marker: 0..count-1 a profile, count "[NEW PROFILE]".
int ktr_ui_menu_profile_selection();
const ktr_profile_list_t* ktr_ui_menu_profile_list();

// ---- profile create --------------------------------------------------------------

enum ktr_profile_create_phase_t {
    KTR_PROFILE_CREATE_NAME = 0,
    KTR_PROFILE_CREATE_GENDER = 1,
};

// Clears the form (and frees an identity it still holds); name entry first.
// Loads the two preview sheets once: both, or neither.
void ktr_ui_menu_profile_create_enter();
void ktr_ui_menu_profile_create_shutdown();
// Key-character events only (others: 1). 1 while the form stays, 0 once it
// is finished (created, or left with Escape from the name).
int ktr_ui_menu_profile_create_handle_event(const ALLEGRO_EVENT* event);
void ktr_ui_menu_profile_create_render();
// Once, after a profile was created: copies it and hands over its identity
// (the form no longer holds it). False otherwise.
bool ktr_ui_menu_profile_create_chose(ktr_profile_t* out_profile, ktr_client_identity_t* out_identity);
bool ktr_ui_menu_profile_create_cancelled();
int ktr_ui_menu_profile_create_phase();
const char* ktr_ui_menu_profile_create_name();
int ktr_ui_menu_profile_create_gender();
const char* ktr_ui_menu_profile_create_error();  // "" when none
