// A human-edited text source: its lines with their numbers, '#' comments and
// blank lines dropped, each line split into white-space separated words.
#pragma once

#include <string>
#include <vector>

namespace assetgen {

struct SourceLine {
    int number;                      // 1-based line number in the file
    std::string text;                // the line without its comment
    std::vector<std::string> words;  // text split at white space
};

struct TextSource {
    std::string path;
    std::vector<SourceLine> lines;
};

// Where a '#' starts a comment: anywhere (except a "#rrggbb" colour), or only
// at the start of a word (music scores, whose notes are written "F#3").
enum class CommentStart { kAnywhere, kWordStart };

// Reads `path`. Returns false (with a diagnostic) when it cannot be read.
bool read_text_source(const std::string& path, TextSource* out, CommentStart comments = CommentStart::kAnywhere);
// Reads a whole file into a string. False when it cannot be read.
bool read_file(const std::string& path, std::string* out);

}  // namespace assetgen
