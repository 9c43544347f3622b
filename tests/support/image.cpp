/*
 * Decodes PNG files into Image with libpng's simplified API, and takes whole-screen X screenshots
 * by running ImageMagick's import and decoding the file it writes.
 */
#include "image.h"

#include <png.h>

#include <cstring>

#include "process.h"

namespace ktr_test {

Image load_png(const std::string& path) {
    Image img;
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return img;
    png.format = PNG_FORMAT_RGBA;
    // Four bytes per pixel, matching RGBA and the row stride of 0 passed below, which means
    // tightly packed rows.
    std::vector<Rgba> pixels(static_cast<size_t>(png.width) * png.height);
    if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return img;
    }
    img.width = static_cast<int>(png.width);
    img.height = static_cast<int>(png.height);
    img.pixels = std::move(pixels);
    return img;
}

Image screenshot(const std::string& display, const std::string& png_path) {
    const ProcessResult r = run({"/usr/bin/import", "-window", "root", "png:" + png_path}, {"DISPLAY=" + display}, 30000);
    // A timeout or a non-zero exit gives an empty Image without reading the file.
    if (!r.finished || r.exit_code != 0) return {};
    return load_png(png_path);
}

}  // namespace ktr_test
