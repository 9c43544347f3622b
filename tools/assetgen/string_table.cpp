/*
 * Checks strings/en.json and copies it unchanged into the output tree. check_string_table scans
 * the raw bytes, parses the text with cJSON and requires one top-level object. It then walks the
 * members in source order and ties each one back to a line by searching the raw text for its
 * quoted key from a moving cursor. Each problem goes through error_at, and the result compares the
 * error count before and after.
 */
#include "string_table.h"

#include <cjson/cJSON.h>

#include <memory>
#include <set>

#include "diag.h"
#include "text_source.h"

namespace assetgen {

namespace {

// Frees the parsed tree on every return path.
struct JsonDeleter {
    void operator()(cJSON* j) const { cJSON_Delete(j); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// A 1-based line: one plus the number of newlines before offset. An offset past the end counts the
// whole text.
int line_of_offset(const std::string& text, size_t offset) {
    int line = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i)
        if (text[i] == '\n') ++line;
    return line;
}

// The line of a member's key: its first quoted occurrence after `from`.
int line_of_key(const std::string& text, const std::string& key, size_t* from) {
    // The search starts at the cursor and moves past each key it finds, so a key written twice
    // maps to its second occurrence the second time. When the key is not found, the cursor's line
    // is used.
    const std::string quoted = "\"" + key + "\"";
    const size_t at = text.find(quoted, *from);
    if (at == std::string::npos) return line_of_offset(text, *from);
    *from = at + quoted.size();
    return line_of_offset(text, at);
}

}  // namespace

bool check_string_table(const std::string& path, const std::string& text) {
    const int errors_before = error_count();
    // Raw bytes first: this also catches UTF-8 dashes and ellipses.
    int line = 1;
    for (unsigned char c : text) {
        if (c == '\n') {
            ++line;
            continue;
        }
        // Tab and CR are allowed here as whitespace between tokens. The scan stops at the first
        // bad byte, so at most one is reported.
        if ((c < 32 && c != '\t' && c != '\r') || c > 126) {
            error_at(path, line, "byte 0x%02x is not printable ASCII (use '-' for dashes and '...' for ellipses)", c);
            break;
        }
    }
    const char* end = nullptr;
    // Nothing may follow the object: the length includes the string's own
    // terminator, which is where cJSON must find the end.
    JsonPtr root(cJSON_ParseWithLengthOpts(text.c_str(), text.size() + 1, &end, true));
    // The error position is cJSON's own error pointer when it points into this text, otherwise the
    // parse end, otherwise the start.
    if (!root) {
        const size_t at = end ? static_cast<size_t>(end - text.data()) : 0;
        const char* err = cJSON_GetErrorPtr();
        const size_t err_at = err && err >= text.data() && err <= text.data() + text.size()
                                  ? static_cast<size_t>(err - text.data())
                                  : at;
        error_at(path, line_of_offset(text, err_at), "not valid JSON here");
        return false;
    }
    if (!cJSON_IsObject(root.get())) {
        error_at(path, 1, "the string table must be one JSON object of \"key\": \"text\" members");
        return false;
    }
    // cJSON keeps duplicate members as separate children, so repeats are caught with this set.
    std::set<std::string> seen;
    size_t cursor = 0;
    for (const cJSON* m = root->child; m; m = m->next) {
        const std::string key = m->string ? m->string : "";
        const int at = line_of_key(text, key, &cursor);
        // A repeated key is reported, but its value is still checked.
        if (!seen.insert(key).second) error_at(path, at, "key '%s' appears twice; the game would only see the first", key.c_str());
        if (!cJSON_IsString(m)) {
            error_at(path, at, "the value of '%s' is not a string", key.c_str());
            continue;
        }
        for (const char* p = m->valuestring; *p; ++p) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c < 32 || c > 126) {
                error_at(path, at, "the text of '%s' holds byte 0x%02x, which the fonts cannot draw", key.c_str(), c);
                break;
            }
        }
    }
    return error_count() == errors_before;
}

bool compile_strings(const std::string& src_dir, OutputTree* out) {
    const std::string path = src_dir + "/strings/en.json";
    std::string text;
    if (!read_file(path, &text)) {
        error("cannot read %s", path.c_str());
        return false;
    }
    // Nothing is written when any check fails; otherwise the text is copied byte for byte.
    if (!check_string_table(path, text)) return false;
    return out->write("strings/en.json", text);
}

}  // namespace assetgen
