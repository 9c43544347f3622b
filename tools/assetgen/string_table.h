// The string table: strings/en.json is checked and copied into the tree. It
// must be one JSON object of texts; a text may hold only printable ASCII (the
// fonts draw anything else as '?', so write "-" and "..." rather than dashes
// and ellipses), and a key may appear once.
#pragma once

#include <string>

#include "output.h"

namespace assetgen {

// Checks the text of a string table; `path` names it in diagnostics.
bool check_string_table(const std::string& path, const std::string& text);
bool compile_strings(const std::string& src_dir, OutputTree* out);

}  // namespace assetgen
