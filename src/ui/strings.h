// The string table: user-visible texts looked up by key from
// "strings/en.json". Every lookup carries its English fallback, so a missing
// or broken file never stops the game.
#pragma once

#include <string_view>

// Always 0; a failure only means the fallbacks are used.
int ktr_strings_init(const char* path);
// The same over the file's text; `where` names it in messages.
int ktr_strings_init_from_text(std::string_view text, const char* where);
const char* ktr_strings_get(const char* key, const char* fallback);
void ktr_strings_shutdown();
// Slots of the hash table (0 without one) and members stored.
unsigned ktr_strings_capacity();
unsigned ktr_strings_count();
