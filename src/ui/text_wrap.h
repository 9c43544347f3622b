// Greedy word wrap on bytes: every byte is one column; only space, newline
// and the terminator are special.
#pragma once

using ktr_wrap_line_fn = void (*)(const char* line, int length, int index, void* user);

// Emits each line into line_buffer (columns + 1 bytes at least) and hands it
// to callback. Returns the number of lines.
int ktr_text_wrap_walk(const char* text, int columns, char* line_buffer, ktr_wrap_line_fn callback, void* user);
int ktr_text_wrap_count_lines(const char* text, int columns);
