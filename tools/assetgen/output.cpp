/*
 * Writes compiled files under a root directory, creating parent directories as needed and skipping
 * any file whose bytes already match. Each write goes to <path>.tmp and is renamed over the target
 * only after a full write and a successful close. The written and unchanged counters record which
 * of the two cases happened.
 */
#include "output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "diag.h"
#include "text_source.h"

namespace assetgen {

// Calls mkdir on every prefix that ends at a slash and on the whole path: "a/b/c" gives "a", "a/b"
// and "a/b/c". A directory that already exists (EEXIST) is not an error. Starting at position 1
// skips the empty prefix of an absolute path.
bool make_directories(const std::string& path) {
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        const std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

bool OutputTree::write(const std::string& relative, const std::string& bytes) {
    const std::string path = root_ + "/" + relative;
    std::string existing;
    if (read_file(path, &existing) && existing == bytes) {
        ++unchanged_;
        return true;
    }
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && !make_directories(path.substr(0, slash))) {
        error("cannot create directory for %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    const std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        error("cannot write %s: %s", tmp.c_str(), std::strerror(errno));
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        error("cannot write %s: %s", path.c_str(), std::strerror(errno));
        std::remove(tmp.c_str());
        return false;
    }
    ++written_;
    return true;
}

bool OutputTree::write(const std::string& relative, const std::vector<uint8_t>& bytes) {
    return write(relative, std::string(bytes.begin(), bytes.end()));
}

}  // namespace assetgen
