// The server address step of joining: after a profile is chosen or created,
// one field "host" or "host:port" (port 7777 when left out), filled in with
// the last server joined. Typed through key-character events, which the
// screen flow hands to ktr_ui_menu_join_handle_event: letters, digits, '.',
// '-', '_' and ':'; Backspace deletes; Enter joins when the address reads;
// Escape goes back to the profile list. An address that does not read, or a
// server that cannot be reached, is refused with a line saying so.
#pragma once

#include <allegro5/allegro.h>

#include <cstddef>
#include <cstdint>

inline constexpr size_t KTR_JOIN_ADDRESS_MAX = 63;  // characters of the field
inline constexpr size_t KTR_JOIN_ADDRESS_HOST_MAX = 63;

// Reads "host" or "host:port": a host of 1..63 characters of letters,
// digits, '.', '-' and '_'; a port of 1..65535 (7777 when left out). Blanks
// around the text are ignored. 0, or -1 with nothing written.
[[nodiscard]] int ktr_ui_menu_join_parse_address(const char* text, char* host, size_t host_size, uint16_t* port);

// Opens the step for the profile `profile_name` with `address` in the field.
void ktr_ui_menu_join_enter(const char* profile_name, const char* address);
// Key-character events only (others: 1). 1 while the step stays, 0 once
// an address was confirmed or the step was left.
int ktr_ui_menu_join_handle_event(const ALLEGRO_EVENT* event);
void ktr_ui_menu_join_render();
// Once, after Enter on an address that reads: its host and port.
bool ktr_ui_menu_join_confirmed(char* host, size_t host_size, uint16_t* port);
bool ktr_ui_menu_join_cancelled();
// A line under the field (the join could not start); the step stays open.
void ktr_ui_menu_join_set_error(const char* text);
const char* ktr_ui_menu_join_address();
const char* ktr_ui_menu_join_error();  // "" when none
