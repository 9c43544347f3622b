// The asset root is the "assets" directory beside the executable.
#include <allegro5/allegro.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "base/asset_path.h"

namespace {

struct PathDeleter {
    void operator()(ALLEGRO_PATH* p) const { al_destroy_path(p); }
};

bool s_done = false;

}  // namespace

int ktr_asset_path_init() {
    if (s_done) return 0;
    std::unique_ptr<ALLEGRO_PATH, PathDeleter> path(al_get_standard_path(ALLEGRO_RESOURCES_PATH));
    if (!path) {
        std::fprintf(stderr, "[asset_path] al_get_standard_path failed\n");
        return -1;
    }
    al_append_path_component(path.get(), "assets");
    const char* text = al_path_cstr(path.get(), '/');
    // The path ends in a separator after the appended directory; drop it.
    char root[KTR_ASSET_PATH_MAX];
    std::snprintf(root, sizeof root, "%s", text);
    for (size_t n = std::strlen(root); n > 1 && root[n - 1] == '/'; --n) root[n - 1] = '\0';
    ktr_asset_path_set_root(root);
    s_done = true;
    return 0;
}
