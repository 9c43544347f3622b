// Fuzzes the GIMP palette reader: any text is either refused or read into a
// palette whose base and working colours agree, whose night palette keeps the
// key and interface entries, and which, written out as a plain palette file,
// reads back the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "render/palette.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ktr_palette_t first, again, night;
    first = ktr_palette_t{};
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (ktr_palette_parse_gpl(text, "fuzz.gpl", &first) != 0) return 0;
    if (first.base != first.working || first.hit_flash_frames != 0) std::abort();

    std::string written = "GIMP Palette\nName: again\nColumns: 16\n# written back\n";
    for (int i = 0; i < KTR_PALETTE_ENTRIES; ++i) {
        char line[32];
        const size_t o = static_cast<size_t>(i) * 3;
        std::snprintf(line, sizeof line, "%3d %3d %3d\tentry %d\n", first.base[o], first.base[o + 1],
                      first.base[o + 2], i);
        written += line;
    }
    again = ktr_palette_t{};
    if (ktr_palette_parse_gpl(written, "again.gpl", &again) != 0 || again.base != first.base) std::abort();

    ktr_palette_make_night(&first, &night);
    if (std::memcmp(night.working.data(), first.working.data(), 6) != 0 ||
        std::memcmp(night.base.data(), first.working.data(), 6) != 0)
        std::abort();
    // The world's colours darken and turn blue, the interface colours (2-15) stay.
    if (std::memcmp(night.working.data() + 6, first.working.data() + 6, 14 * 3) != 0) std::abort();
    for (size_t i = 16 * 3; i < night.working.size(); i += 3)
        if (night.working[i + 2] > 195 || night.working[i] > first.working[i] || night.base[i] != night.working[i])
            std::abort();
    return 0;
}
