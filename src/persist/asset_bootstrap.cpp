#include "persist/asset_bootstrap.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "base/asset_path.h"
#include "base/version.h"

namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

int ktr_asset_bootstrap_read_sentinel(const char* path, char* out, int size) {
    if (!path || !out || size < 1) return -1;
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file) return -1;
    char buf[64];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, file.get());
    buf[n] = '\0';
    buf[std::strcspn(buf, "\n")] = '\0';
    std::snprintf(out, static_cast<size_t>(size), "%s", buf);
    return 0;
}

int ktr_asset_bootstrap_check() {
    const char* root = ktr_asset_path_root();
    if (!ktr_asset_path_assets_present()) {
        std::fprintf(stderr,
                     "[bootstrap] no asset tree at %s (need palette/master.gpl and .version); "
                     "build it with 'make' from the source tree\n",
                     root);
        return -1;
    }
    char sentinel[KTR_ASSET_PATH_MAX];
    std::snprintf(sentinel, sizeof sentinel, "%s/.version", root);
    char version[64];
    if (ktr_asset_bootstrap_read_sentinel(sentinel, version, sizeof version) != 0) {
        std::fprintf(stderr, "[bootstrap] cannot read %s\n", sentinel);
        return -1;
    }
    if (std::strcmp(version, KTR_VERSION) != 0) {
        std::fprintf(stderr, "[bootstrap] sentinel version '%s' != expected '%s' \xE2\x80\x94 rebuild the assets with 'make'\n",
                     version, KTR_VERSION);
        return -1;
    }
    return 0;
}
