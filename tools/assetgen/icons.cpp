/*
 * Builds desktop icons. compile_icons lists the *.icons sources, sorted so the output order does
 * not depend on the directory, and parses each into a list of sizes. Each size is then written as
 * a PNG under hicolor/<N>x<N>/apps/, named after the source. parse_icons reads 'art' lines that
 * load a picture file and 'icon' lines that take a picture and apply enlargements left to right.
 * It keeps the result only if it is exactly the stated size and that size is new.
 */
#include "icons.h"

#include <dirent.h>

#include <algorithm>
#include <memory>

#include "diag.h"
#include "output.h"
#include "png_io.h"

namespace assetgen {

namespace {

// Each output pixel copies the source pixel at its coordinates divided by n, so a 16-pixel picture
// with x3 becomes 48 pixels.
Image enlarge(const Image& src, int n) {
    Image out(src.w * n, src.h * n);
    for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.w; ++x) out.set(x, y, src.at(x / n, y / n));
    return out;
}

std::vector<std::string> icon_sources(const std::string& dir) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
    if (!d) return names;
    while (const dirent* e = readdir(d.get())) {
        const std::string name = e->d_name;
        // The size > 6 check needs at least one character before ".icons", so the stem cut in
        // compile_icons is never empty.
        if (name.size() > 6 && name.compare(name.size() - 6, 6, ".icons") == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

bool parse_icons(const TextSource& src, const std::string& dir, const NamedPalette& palette, std::vector<IconSize>* out) {
    const int errors_before = error_count();
    ArtFile art;
    bool have_art = false;
    for (const SourceLine& l : src.lines) {
        const auto& w = l.words;
        if (w[0] == "art") {
            if (w.size() != 2) error_at(src.path, l.number, "expected 'art <file>'");
            else have_art = load_art(dir + "/" + w[1], palette, &art);
            continue;
        }
        if (w[0] != "icon") {
            error_at(src.path, l.number, "unknown directive '%s'", w[0].c_str());
            continue;
        }
        int size = 0;
        if (w.size() < 3 || !parse_number(w[1], 16, 1024, &size)) {
            error_at(src.path, l.number, "expected 'icon <size 16..1024> <picture> [xN | scale2x]...'");
            continue;
        }
        if (!have_art) {
            error_at(src.path, l.number, "'art <file>' must come before the first icon");
            continue;
        }
        const ArtImage* picture = require_art(art, w[2], src.path, l.number);
        if (!picture) continue;
        Image img = picture->img;
        bool ok = true;
        // Enlargements chain in order: a 16-pixel picture with 'x2 scale2x' becomes 32 pixels,
        // then 64.
        for (size_t i = 3; i < w.size() && ok; ++i) {
            int n = 0;
            if (w[i] == "scale2x") img = image_scale2x(img);
            else if (w[i].size() > 1 && w[i][0] == 'x' && parse_number(w[i].substr(1), 2, 16, &n)) img = enlarge(img, n);
            else {
                error_at(src.path, l.number, "unknown enlargement '%s' (xN or scale2x)", w[i].c_str());
                ok = false;
            }
        }
        if (!ok) continue;
        if (img.w != size || img.h != size) {
            error_at(src.path, l.number, "icon %d comes out %dx%d", size, img.w, img.h);
            continue;
        }
        // The first icon of a size wins. Repeats are reported and not added.
        if (std::any_of(out->begin(), out->end(), [&](const IconSize& s) { return s.size == size; })) {
            error_at(src.path, l.number, "icon %d is given twice", size);
            continue;
        }
        out->push_back({size, std::move(img)});
    }
    // This is reported only when nothing else failed, so a file whose lines were all invalid does
    // not get an extra error.
    if (out->empty() && error_count() == errors_before)
        error_at(src.path, src.lines.empty() ? 1 : src.lines.front().number, "no icon sizes");
    return error_count() == errors_before;
}

bool compile_icons(const std::string& src_dir, const std::string& out_dir) {
    const NamedPalette* palette = named_palette(src_dir);
    if (!palette) return false;
    const std::string dir = src_dir + "/icons";
    const std::vector<std::string> sources = icon_sources(dir);
    if (sources.empty()) {
        error("no icon sources (*.icons) in %s", dir.c_str());
        return false;
    }
    OutputTree out(out_dir);
    bool ok = true;
    for (const std::string& name : sources) {
        TextSource src;
        std::vector<IconSize> sizes;
        if (!read_text_source(dir + "/" + name, &src) || !parse_icons(src, dir, *palette, &sizes)) {
            ok = false;
            continue;
        }
        const std::string icon = name.substr(0, name.size() - 6);
        for (const IconSize& s : sizes) {
            const std::string n = std::to_string(s.size);
            // The write is evaluated before `ok`, so later sizes are still written after one write
            // fails.
            ok = write_indexed_png(&out, "hicolor/" + n + "x" + n + "/apps/" + icon + ".png", s.img, palette->colours, 0) &&
                 ok;
        }
    }
    return ok;
}

}  // namespace assetgen
