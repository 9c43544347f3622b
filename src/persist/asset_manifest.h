// The asset server's manifest: a small JSON object naming the asset version it
// offers, the archive's URL and the archive's SHA-256 digest.
#pragma once

#include <cstddef>

// The body is refused above 4 MiB.
inline constexpr size_t KTR_ASSET_MANIFEST_MAX_BYTES = 4u * 1024u * 1024u;
inline constexpr size_t KTR_ASSET_MANIFEST_VERSION_MAX = 31;
inline constexpr size_t KTR_ASSET_MANIFEST_URL_MAX = 511;
inline constexpr size_t KTR_SHA256_HEX_LEN = 64;

struct ktr_asset_manifest_t {
    char version[KTR_ASSET_MANIFEST_VERSION_MAX + 1];     // longer texts are cut
    char assets_sha256[KTR_SHA256_HEX_LEN + 1];           // 64 hex digits, either case
    char assets_url[KTR_ASSET_MANIFEST_URL_MAX + 1];      // absolute, or relative to the manifest
};

// Parses a manifest body of `size` bytes (no terminator needed). Members
// other than "version", "assets_sha256" and "assets_url" are ignored. 0, or
// -1 after printing the reason and "[bootstrap] manifest parse failed".
[[nodiscard]] int ktr_asset_manifest_parse(const char* body, size_t size, ktr_asset_manifest_t* out);
