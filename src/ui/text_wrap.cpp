/*
 * Greedy word wrap. Walker builds the current line in the caller's buffer, and emit terminates it,
 * passes it to the callback and counts it. ktr_text_wrap_walk feeds it words and newlines.
 */
#include "ui/text_wrap.h"

#include <array>
#include <cstring>

namespace {

bool word_byte(char c) { return c != ' ' && c != '\n' && c != '\0'; }

struct Walker {
    char* line;
    int columns;
    ktr_wrap_line_fn callback;
    void* user;
    int length = 0;
    int lines = 0;

    void emit() {
        line[length] = '\0';
        if (callback) callback(line, length, lines, user);
        ++lines;
        length = 0;
    }

    void append(const char* bytes, int n) {
        const int room = columns - length;
        if (n > room) n = room;  // a full line drops what does not fit
        if (n <= 0) return;
        std::memcpy(line + length, bytes, static_cast<size_t>(n));
        length += n;
    }

    // A word on an empty line: whole lines of it while it is too long, the
    // rest starts the current line.
    void place_on_empty(const char* word, int n) {
        // A 25-byte word at 10 columns gives two full lines of 10 and leaves 5 on the current
        // line.
        while (n > columns) {
            append(word, columns);
            emit();
            word += columns;
            n -= columns;
        }
        append(word, n);
    }
};

}  // namespace

int ktr_text_wrap_walk(const char* text, int columns, char* line_buffer, ktr_wrap_line_fn callback, void* user) {
    if (!text || !line_buffer || columns <= 0) return 0;
    Walker w{line_buffer, columns, callback, user};
    const char* p = text;
    // Runs of spaces collapse to one, spaces at a line's start or end are dropped, and each
    // newline ends a line, so blank lines come out empty. "hello big world" at 10 columns gives
    // "hello big" and "world".
    while (*p) {
        if (*p == '\n') {
            w.emit();
            ++p;
            continue;
        }
        if (*p == ' ') {
            while (*p == ' ') ++p;
            if (w.length == 0 || *p == '\0' || *p == '\n') continue;
            const char* word = p;
            int n = 0;
            while (word_byte(word[n])) ++n;
            if (w.length + 1 + n <= columns) {
                w.append(" ", 1);
                w.append(word, n);
            } else {
                w.emit();
                w.place_on_empty(word, n);
            }
            p = word + n;
            continue;
        }
        const char* word = p;
        int n = 0;
        while (word_byte(word[n])) ++n;
        if (w.length == 0)
            w.place_on_empty(word, n);
        else
            w.append(word, n);
        p = word + n;
    }
    // A text ending in a newline adds no extra empty line; empty text gives 0.
    if (w.length > 0) w.emit();
    return w.lines;
}

int ktr_text_wrap_count_lines(const char* text, int columns) {
    std::array<char, 264> buffer;
    // Columns are capped at 256 so a line and its terminator fit the 264-byte buffer; wider widths
    // are counted as 256.
    if (columns > 256) columns = 256;
    return ktr_text_wrap_walk(text, columns, buffer.data(), nullptr, nullptr);
}
