// Diagnostics of the asset tool: every source error names its file and line,
// in the form compilers use, so an editor can jump to it.
#pragma once

#include <string>

namespace assetgen {

void error_at(const std::string& file, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int error_count();

}  // namespace assetgen
