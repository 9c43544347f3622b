// The asset root: the read-only asset tree, found from the executable (see
// ktr_asset_path_locate). Callers name files relative to it
// ("sprites/items.png"; a leading "assets/" is dropped) and get back a full
// path in a static buffer that the next call rewrites.
#pragma once

#include <span>

inline constexpr int KTR_ASSET_PATH_MAX = 4096;

// Resolves the root from the executable's directory (Allegro's resources path)
// with ktr_asset_path_locate(dir, "kestrune"). 0 on success and on every
// later call, -1 when Allegro gives no path.
int ktr_asset_path_init();
// Where a program's asset tree is, given the directory of its executable:
// the "assets" directory beside it (a build tree), else the "share/<share_name>"
// directory beside its parent (an installed program: /usr/bin/x reads
// /usr/share/<share_name>). A tree counts when its ".version" sentinel is
// readable; when neither has one, the directory beside the executable is
// named (the game downloads its tree there). 0, or -1 when the path does not
// fit in `out`.
int ktr_asset_path_locate(const char* exe_dir, const char* share_name, std::span<char> out);
// The directory of the running executable, from /proc/self/exe. 0 or -1.
int ktr_asset_path_executable_dir(std::span<char> out);
// Sets the root directly; used by ktr_asset_path_init and by programs without
// Allegro (the server, the tools, the tests). 0, or -1 for a null/too-long root.
int ktr_asset_path_set_root(const char* root);

const char* ktr_asset_path(const char* relative);
const char* ktr_asset_path_root();
// True when "palette/master.gpl" and ".version" are both readable.
bool ktr_asset_path_assets_present();
