/*
 * Loads a source file into memory and turns it into numbered lines of words with comments cut off.
 * read_text_source reads through read_file and reports an unreadable path itself, so callers only
 * check the result.
 */
#include "text_source.h"

#include <fstream>
#include <sstream>

#include "diag.h"

namespace assetgen {

bool read_file(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    *out = ss.str();
    return true;
}

bool read_text_source(const std::string& path, TextSource* out, CommentStart comments) {
    std::string data;
    if (!read_file(path, &data)) {
        error("cannot read %s", path.c_str());
        return false;
    }
    out->path = path;
    out->lines.clear();
    std::istringstream in(data);
    std::string line;
    int number = 0;
    // Numbering counts every physical line, blank and comment-only ones too, so diagnostics point
    // at the line shown in an editor.
    while (std::getline(in, line)) {
        ++number;
        // Drops the carriage return of CRLF files so it never ends up in the last word.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t hash = line.find('#');
        // '#' starts a comment unless it begins a colour ("#rrggbb").
        size_t cut = std::string::npos;
        for (size_t i = hash; i != std::string::npos; i = line.find('#', i + 1)) {
            const bool inside_word = comments == CommentStart::kWordStart && i > 0 && line[i - 1] != ' ' &&
                                     line[i - 1] != '\t';
            if (inside_word) continue;
            // Example: in "fill #a0b0c0 # red" the first '#' passes as a colour and the second
            // cuts, leaving the words "fill" and "#a0b0c0"; "#abc" or "#a0b0c0x" would cut.
            const bool colour = i + 7 <= line.size() && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t') &&
                                (i + 7 == line.size() || line[i + 7] == ' ' || line[i + 7] == '\t') &&
                                line.find_first_not_of("0123456789abcdefABCDEF", i + 1) >= i + 7;
            if (!colour) {
                cut = i;
                break;
            }
        }
        std::string text = line.substr(0, cut);
        std::istringstream words(text);
        SourceLine sl{number, text, {}};
        for (std::string w; words >> w;) sl.words.push_back(w);
        if (!sl.words.empty()) out->lines.push_back(std::move(sl));
    }
    return true;
}

}  // namespace assetgen
