/*
 * Parses the asset server's manifest with cJSON and copies its three required string members into
 * a fixed-size record, checking each first. The digest must be exactly 64 hex characters and the
 * URL must fit its buffer whole; only the version may be cut. The tree is owned by a unique_ptr
 * with JsonDeleter, so every return frees it.
 */
#include "persist/asset_manifest.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct JsonDeleter {
    void operator()(cJSON* j) const { cJSON_Delete(j); }
};

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

const char* string_member(const cJSON* object, const char* name) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    // A member of another JSON type reads as null, so a numeric "version" fails the same
    // required-fields check as an absent one.
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

// Every refusal ends with this line after its own.
int parse_failed() {
    std::fprintf(stderr, "[bootstrap] manifest parse failed\n");
    return -1;
}

}  // namespace

int ktr_asset_manifest_parse(const char* body, size_t size, ktr_asset_manifest_t* out) {
    if (!body || !out) return -1;
    *out = ktr_asset_manifest_t{};
    std::unique_ptr<cJSON, JsonDeleter> root(cJSON_ParseWithLength(body, size));
    if (!root) {
        std::fprintf(stderr, "[bootstrap] manifest JSON parse error\n");
        return parse_failed();
    }
    const char* version = string_member(root.get(), "version");
    const char* digest = string_member(root.get(), "assets_sha256");
    const char* url = string_member(root.get(), "assets_url");
    if (!version || !digest || !url) {
        std::fprintf(stderr, "[bootstrap] manifest missing required fields (version, assets_sha256, assets_url)\n");
        return parse_failed();
    }
    const size_t digest_len = std::strlen(digest);
    if (digest_len != KTR_SHA256_HEX_LEN) {
        std::fprintf(stderr, "[bootstrap] manifest assets_sha256 wrong length %zu (expected 64)\n", digest_len);
        return parse_failed();
    }
    for (size_t i = 0; i < digest_len; ++i) {
        if (!is_hex_digit(digest[i])) {
            std::fprintf(stderr, "[bootstrap] manifest assets_sha256 contains non-hex character\n");
            return parse_failed();
        }
    }
    // A cut URL would name another file: refuse it instead of fetching that.
    const size_t url_len = std::strlen(url);
    if (url_len == 0 || url_len > KTR_ASSET_MANIFEST_URL_MAX) {
        std::fprintf(stderr, "[bootstrap] manifest assets_url length %zu (expected 1 to %zu)\n", url_len,
                     KTR_ASSET_MANIFEST_URL_MAX);
        return parse_failed();
    }
    // snprintf cuts a version longer than its buffer and always terminates it; the digest and URL
    // were length-checked above, so memcpy can take them with their terminators.
    std::snprintf(out->version, sizeof out->version, "%s", version);
    std::memcpy(out->assets_sha256, digest, KTR_SHA256_HEX_LEN + 1);
    std::memcpy(out->assets_url, url, url_len + 1);
    return 0;
}
