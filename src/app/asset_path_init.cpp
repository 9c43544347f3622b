// The game's asset root: the "assets" directory beside the executable, or the
// installed tree in ../share/kestrune (ktr_asset_path_locate).
#include <allegro5/allegro.h>

#include <cstdio>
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
    char root[KTR_ASSET_PATH_MAX];
    if (ktr_asset_path_locate(al_path_cstr(path.get(), '/'), "kestrune", root) != 0) {
        std::fprintf(stderr, "[asset_path] the program's directory is too long: %s\n", al_path_cstr(path.get(), '/'));
        return -1;
    }
    ktr_asset_path_set_root(root);
    s_done = true;
    return 0;
}
