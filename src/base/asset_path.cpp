// Allegro-free half of the asset-path service (the root lookup lives in
// asset_path_init.cpp, inside the client library).
#include "base/asset_path.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

char g_assets_root[KTR_ASSET_PATH_MAX];
bool g_assets_root_set = false;
char g_path_buf[KTR_ASSET_PATH_MAX];

constexpr char kAssetsPrefix[] = "assets/";
constexpr size_t kAssetsPrefixLen = sizeof(kAssetsPrefix) - 1;

bool readable_under_root(const char* relative) {
    char path[KTR_ASSET_PATH_MAX];
    const int n = std::snprintf(path, sizeof path, "%s/%s", g_assets_root, relative);
    if (n < 0 || n >= KTR_ASSET_PATH_MAX) return false;
    return access(path, R_OK) == 0;
}

}  // namespace

int ktr_asset_path_set_root(const char* root) {
    if (!root) return -1;
    const size_t len = std::strlen(root);
    if (len >= KTR_ASSET_PATH_MAX) return -1;
    std::memcpy(g_assets_root, root, len + 1);
    g_assets_root_set = true;
    return 0;
}

const char* ktr_asset_path(const char* relative) {
    if (!g_assets_root_set) {
        std::fprintf(stderr, "[asset_path] ktr_asset_path called before ktr_asset_path_init\n");
        g_path_buf[0] = '\0';
        return g_path_buf;
    }
    if (!relative || relative[0] == '\0') {
        std::memcpy(g_path_buf, g_assets_root, std::strlen(g_assets_root) + 1);
        return g_path_buf;
    }
    const char* rest = relative;
    if (std::strncmp(rest, kAssetsPrefix, kAssetsPrefixLen) == 0) rest += kAssetsPrefixLen;
    const int n = std::snprintf(g_path_buf, sizeof g_path_buf, "%s/%s", g_assets_root, rest);
    if (n < 0 || n >= KTR_ASSET_PATH_MAX) {
        std::fprintf(stderr, "[asset_path] path too long for relative: %s\n", relative);
        g_path_buf[0] = '\0';
    }
    return g_path_buf;
}

const char* ktr_asset_path_root() { return g_assets_root_set ? g_assets_root : ""; }

bool ktr_asset_path_assets_present() {
    if (!g_assets_root_set) return false;
    return readable_under_root("palette/master.gpl") && readable_under_root(".version");
}
