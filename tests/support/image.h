// RGBA pictures read from PNG files (screenshots, compiled assets).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ktr_test {

struct Rgba {
    uint8_t r, g, b, a;
    bool operator==(const Rgba&) const = default;
};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<Rgba> pixels;
    Rgba at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    bool empty() const { return pixels.empty(); }
};

// Reads any PNG as 8-bit RGBA. An empty image on failure.
Image load_png(const std::string& path);

// Screenshot of the whole X screen of `display` into `png_path` (ImageMagick's
// import). Returns the picture, empty on failure.
Image screenshot(const std::string& display, const std::string& png_path);

}  // namespace ktr_test
