// The asset root: the read-only "assets" tree beside the executable. Callers
// name files relative to it ("sprites/items.png"; a leading "assets/" is
// dropped) and get back a full path in a static buffer that the next call
// rewrites.
#pragma once

inline constexpr int KTR_ASSET_PATH_MAX = 4096;

// Resolves the root from the executable's directory (Allegro's resources path).
// 0 on success and on every later call, -1 when Allegro gives no path.
int ktr_asset_path_init();
// Sets the root directly; used by ktr_asset_path_init and by programs without
// Allegro (the server, the tools, the tests). 0, or -1 for a null/too-long root.
int ktr_asset_path_set_root(const char* root);

const char* ktr_asset_path(const char* relative);
const char* ktr_asset_path_root();
// True when "palette/master.gpl" and ".version" are both readable.
bool ktr_asset_path_assets_present();
