// The compiled asset tree. Files are written only when their bytes change, so
// an unchanged asset keeps its time stamp, and each is written through a
// temporary name and a rename so the game never reads a half-written file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace assetgen {

class OutputTree {
public:
    explicit OutputTree(std::string root) : root_(std::move(root)) {}

    // Writes `relative` under the root (creating directories). False on failure.
    bool write(const std::string& relative, const std::string& bytes);
    bool write(const std::string& relative, const std::vector<uint8_t>& bytes);

    const std::string& root() const { return root_; }
    int written() const { return written_; }
    int unchanged() const { return unchanged_; }

private:
    std::string root_;
    int written_ = 0;
    int unchanged_ = 0;
};

// mkdir -p. False when a component cannot be created.
bool make_directories(const std::string& path);

}  // namespace assetgen
