// Allegro-free half of the asset-path service: the root, the paths under it
// and where a program's tree is (the game's own lookup of its executable's
// directory lives in asset_path_init.cpp, inside the client library).
#include "base/asset_path.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <unistd.h>

namespace {

// The root as last given to ktr_asset_path_set_root, always NUL-terminated; read only once
// g_assets_root_set is true.
char g_assets_root[KTR_ASSET_PATH_MAX];
bool g_assets_root_set = false;
// Shared result of ktr_asset_path: every call overwrites it, so a caller holding two paths at once
// must copy the first.
char g_path_buf[KTR_ASSET_PATH_MAX];

constexpr char kAssetsPrefix[] = "assets/";
// Length without the terminating NUL, 7 for "assets/".
constexpr size_t kAssetsPrefixLen = sizeof(kAssetsPrefix) - 1;

// Joins root and relative with one slash; a joined path that does not fit counts as unreadable
// instead of being cut and then tested.
bool readable_under_root(const char* relative) {
    char path[KTR_ASSET_PATH_MAX];
    const int n = std::snprintf(path, sizeof path, "%s/%s", g_assets_root, relative);
    if (n < 0 || n >= KTR_ASSET_PATH_MAX) return false;
    return access(path, R_OK) == 0;
}

// A finished tree has its ".version" sentinel (the asset tool writes it last).
bool has_sentinel(std::string_view dir) {
    char path[KTR_ASSET_PATH_MAX];
    // The view is printed by length, not as a C string, because it may point into a longer buffer
    // with no NUL at its end.
    const int n = std::snprintf(path, sizeof path, "%.*s/.version", static_cast<int>(dir.size()), dir.data());
    return n > 0 && n < KTR_ASSET_PATH_MAX && access(path, R_OK) == 0;
}

int put_path(std::span<char> out, std::string_view a, std::string_view b) {
    const int n = std::snprintf(out.data(), out.size(), "%.*s%.*s", static_cast<int>(a.size()), a.data(),
                                static_cast<int>(b.size()), b.data());
    // 0 only when the whole "<a><b>" fit with its NUL; a cut result, or an empty one, gives -1.
    return n > 0 && static_cast<size_t>(n) < out.size() ? 0 : -1;
}

}  // namespace

int ktr_asset_path_locate(const char* exe_dir, const char* share_name, std::span<char> out) {
    if (!exe_dir || !share_name || out.empty()) return -1;
    std::string_view dir = exe_dir;
    while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
    // Refuses a directory so long that the fixed suffixes added below would crowd
    // KTR_ASSET_PATH_MAX, before any candidate is built.
    if (dir.size() + std::strlen(share_name) + 16 >= KTR_ASSET_PATH_MAX) return -1;

    char beside[KTR_ASSET_PATH_MAX];
    // For the root "/" the prefix is empty, giving "/assets" rather than "//assets".
    if (put_path(beside, dir == "/" ? std::string_view() : dir, "/assets") != 0) return -1;
    // A build tree wins: the beside candidate is checked first and copied out unchanged.
    if (has_sentinel(beside)) return put_path(out, beside, "");

    // The parent by name: "/usr/bin" -> "/usr"; a directory named "." or ".."
    // or one without a slash is climbed with "/..".
    const size_t slash = dir.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? dir : dir.substr(slash + 1);
    char installed[KTR_ASSET_PATH_MAX];
    int n = 0;
    // Traces with "kestrune": "/usr/bin" gives "/usr/share/kestrune"; "/bin" gives
    // "/share/kestrune" because the prefix before slash 0 is empty; "." gives
    // "./../share/kestrune"; "build" gives "build/../share/kestrune".
    if (slash == std::string_view::npos || last == "." || last == "..")
        n = std::snprintf(installed, sizeof installed, "%.*s/../share/%s", static_cast<int>(dir.size()), dir.data(),
                          share_name);
    else
        n = std::snprintf(installed, sizeof installed, "%.*s/share/%s", static_cast<int>(slash), dir.data(), share_name);
    // The installed tree is taken only when its name fit and its sentinel is readable.
    if (n > 0 && n < KTR_ASSET_PATH_MAX && has_sentinel(installed)) return put_path(out, installed, "");
    // Neither tree is finished, yet 0 is returned with the beside path, so success does not mean
    // the tree exists.
    return put_path(out, beside, "");
}

int ktr_asset_path_executable_dir(std::span<char> out) {
    if (out.size() < 2) return -1;
    // readlink writes no NUL; one byte is held back for it, and a result that fills every
    // remaining byte may be truncated, so it is refused.
    const ssize_t n = readlink("/proc/self/exe", out.data(), out.size() - 1);
    if (n <= 0 || static_cast<size_t>(n) >= out.size() - 1) return -1;
    out[static_cast<size_t>(n)] = '\0';
    char* slash = std::strrchr(out.data(), '/');
    if (!slash) return -1;
    // "/prog" keeps "/" instead of becoming an empty string.
    if (slash == out.data()) slash[1] = '\0';  // a program in "/" itself
    else *slash = '\0';
    return 0;
}

int ktr_asset_path_set_root(const char* root) {
    if (!root) return -1;
    const size_t len = std::strlen(root);
    if (len >= KTR_ASSET_PATH_MAX) return -1;
    // Copies the NUL as well; the root is kept exactly as given, a trailing slash included.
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
    // A null or empty name yields the root itself.
    if (!relative || relative[0] == '\0') {
        std::memcpy(g_path_buf, g_assets_root, std::strlen(g_assets_root) + 1);
        return g_path_buf;
    }
    const char* rest = relative;
    // Only one leading "assets/" is removed: "assets/assets/x" keeps its second.
    if (std::strncmp(rest, kAssetsPrefix, kAssetsPrefixLen) == 0) rest += kAssetsPrefixLen;
    const int n = std::snprintf(g_path_buf, sizeof g_path_buf, "%s/%s", g_assets_root, rest);
    // A path that does not fit gives the empty string, never a cut path.
    if (n < 0 || n >= KTR_ASSET_PATH_MAX) {
        std::fprintf(stderr, "[asset_path] path too long for relative: %s\n", relative);
        g_path_buf[0] = '\0';
    }
    return g_path_buf;
}

// The empty string until a root is set, so callers need no null check.
const char* ktr_asset_path_root() { return g_assets_root_set ? g_assets_root : ""; }

bool ktr_asset_path_assets_present() {
    if (!g_assets_root_set) return false;
    // Both files are checked under the current root each time this is called.
    return readable_under_root("palette/master.gpl") && readable_under_root(".version");
}
