// Fuzzes the profile file reader: any text is either refused with a reason or
// read into a record whose fields keep their limits, and which the writer
// formats into a file that reads back the same.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "persist/profile.h"

namespace {

bool terminated_within(const char* text, size_t size, size_t max) {
    const void* nul = std::memchr(text, '\0', size);
    return nul && static_cast<size_t>(static_cast<const char*>(nul) - text) <= max;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ktr_profile_t p;
    std::memset(&p, 0x5A, sizeof p);
    const char* why = nullptr;
    if (ktr_profile_parse({data, size}, &p, &why) != 0) {
        if (!why || !*why) std::abort();
        return 0;
    }
    if (!terminated_within(p.display_name, sizeof p.display_name, KTR_PROFILE_NAME_MAX) || p.display_name[0] == '\0' ||
        !terminated_within(p.last_zone, sizeof p.last_zone, KTR_PROFILE_ZONE_MAX) || p.slug[0] != '\0' ||
        p.gender < 0 || p.gender > 2)
        std::abort();

    std::array<char, KTR_PROFILE_FILE_MAX> text{};
    const int len = ktr_profile_format(&p, text);
    if (len <= 0) std::abort();
    ktr_profile_t back{};
    if (ktr_profile_parse({reinterpret_cast<const uint8_t*>(text.data()), static_cast<size_t>(len)}, &back, &why) != 0)
        std::abort();
    if (std::strcmp(back.display_name, p.display_name) != 0 || back.pubkey != p.pubkey ||
        back.created_at != p.created_at || back.last_seen_at != p.last_seen_at ||
        std::strcmp(back.last_zone, p.last_zone) != 0 || back.gender != p.gender)
        std::abort();
    return 0;
}
