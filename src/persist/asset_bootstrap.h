// The start-up asset check and the first-run download. The assets live in the
// "assets" tree beside the executable; a tree carrying the expected version
// needs no network at all. Otherwise the manifest is fetched over HTTPS, the
// archive it names is downloaded and verified against its SHA-256, unpacked
// into a staging directory beside the tree and moved into place whole.
#pragma once

#include <cstddef>

// The manifest URL and the CA bundle may be given at start-up; each falls
// back to its environment variable, then to the built-in default (for the CA
// bundle: the system's certificate store).
inline constexpr char KTR_ASSET_MANIFEST_URL_ENV[] = "KTR_ASSET_MANIFEST_URL";
inline constexpr char KTR_ASSET_CA_FILE_ENV[] = "KTR_ASSET_CA_FILE";
inline constexpr size_t KTR_ASSET_SOURCE_MAX = 4095;

// 0 when the assets are usable (already current, or refreshed now);
// non-zero, after its diagnostics, when the game cannot start with them.
[[nodiscard]] int ktr_asset_bootstrap_check();

// Whether the tree holds what every run needs: each zone's map and tile
// sheet. 0, or -1 with "[bootstrap] ..." naming the first file missing (a
// damaged tree would otherwise only fail when a run reached that zone).
[[nodiscard]] int ktr_asset_bootstrap_check_zones();

// Downloads, verifies and installs the asset tree. 0, or -1 with the old tree
// (if any) left as it was and no partial download behind.
[[nodiscard]] int ktr_asset_bootstrap_run();

// Sets where the manifest comes from and which CA bundle verifies the server;
// null or "" leaves that one to the environment and the default. -1 for a
// text longer than KTR_ASSET_SOURCE_MAX.
[[nodiscard]] int ktr_asset_bootstrap_set_source(const char* manifest_url, const char* ca_file);
// The manifest URL in force, and the built-in one.
const char* ktr_asset_bootstrap_manifest_url();
const char* ktr_asset_bootstrap_default_manifest_url();
// The CA bundle in force; "" for the system's store.
const char* ktr_asset_bootstrap_ca_file();

// Called after each entry unpacked with the number written so far (null: no
// one is told). Lets a caller show progress.
void ktr_asset_bootstrap_set_unpack_observer(void (*on_entry)(long written));

// Reads the sentinel's version text (up to the first newline, at most 63
// bytes) into out. 0, or -1 when the file cannot be read.
int ktr_asset_bootstrap_read_sentinel(const char* path, char* out, int size);

// The directory the tree is unpacked beside: the root without its trailing
// "/" characters and its final "/assets". -1 when the root is shorter than 8
// characters, does not end in "/assets", or the result does not fit.
int ktr_asset_bootstrap_download_dir(const char* root, char* out, size_t size);
