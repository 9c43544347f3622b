/*
 * Prints the tool's diagnostics to stderr with an "[assetgen]" prefix. error_at and error also
 * bump a shared counter, which parsers compare before and after their work to decide success,
 * while note leaves it unchanged.
 */
#include "diag.h"

#include <cstdarg>
#include <cstdio>

namespace assetgen {

namespace {
// Nothing here resets this count; callers rely on differences between readings.
int s_errors = 0;
}

void error_at(const std::string& file, int line, const char* fmt, ...) {
    std::fprintf(stderr, "[assetgen] %s:%d: error: ", file.c_str(), line);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
    ++s_errors;
}

void error(const char* fmt, ...) {
    std::fprintf(stderr, "[assetgen] error: ");
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
    ++s_errors;
}

void note(const char* fmt, ...) {
    std::fprintf(stderr, "[assetgen] ");
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
}

int error_count() { return s_errors; }

}  // namespace assetgen
