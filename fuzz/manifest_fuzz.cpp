// Fuzzes the asset manifest reader: any body is either refused or read into a
// manifest with a 64-digit hexadecimal digest, a URL of 1 to 511 characters
// and a terminated version, and that manifest written back as JSON reads
// back the same.
#include <cjson/cJSON.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "persist/asset_manifest.h"

namespace {

struct JsonDeleter {
    void operator()(cJSON* j) const { cJSON_Delete(j); }
};
struct TextDeleter {
    void operator()(char* p) const { cJSON_free(p); }
};

bool terminated(const char* text, size_t cap) { return std::memchr(text, '\0', cap) != nullptr; }

ktr_asset_manifest_t s_first, s_again;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (ktr_asset_manifest_parse(reinterpret_cast<const char*>(data), size, &s_first) != 0) return 0;
    if (!terminated(s_first.version, sizeof s_first.version) || !terminated(s_first.assets_url, sizeof s_first.assets_url))
        std::abort();
    if (std::strlen(s_first.assets_sha256) != KTR_SHA256_HEX_LEN ||
        std::strspn(s_first.assets_sha256, "0123456789abcdefABCDEF") != KTR_SHA256_HEX_LEN)
        std::abort();
    const size_t url_len = std::strlen(s_first.assets_url);
    if (url_len == 0 || url_len > KTR_ASSET_MANIFEST_URL_MAX) std::abort();

    std::unique_ptr<cJSON, JsonDeleter> out(cJSON_CreateObject());
    if (!out || !cJSON_AddStringToObject(out.get(), "version", s_first.version) ||
        !cJSON_AddStringToObject(out.get(), "assets_sha256", s_first.assets_sha256) ||
        !cJSON_AddStringToObject(out.get(), "assets_url", s_first.assets_url))
        std::abort();
    std::unique_ptr<char, TextDeleter> text(cJSON_PrintUnformatted(out.get()));
    if (!text || ktr_asset_manifest_parse(text.get(), std::strlen(text.get()), &s_again) != 0 ||
        std::memcmp(&s_first, &s_again, sizeof s_first) != 0)
        std::abort();
    return 0;
}
