// Fuzzes the replay reader and playback: any bytes are either refused with a
// reason, or read into a replay that writes back to exactly the same bytes
// and then plays (its first records) into a new solo run on the real maps
// without tripping the sanitizers or leaving the world's limits.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "base/asset_path.h"
#include "sim/dialogue.h"
#include "sim/items.h"
#include "sim/replay.h"
#include "sim/solo.h"
#include "sim/world.h"

namespace {

// Enough for every operation and a walk through a door or two; the length of
// a run is not what is being fuzzed.
constexpr size_t kPlayedRecords = 512;

ktr_world_t* world() {
    static std::unique_ptr<ktr_world_t> w = [] {
        if (ktr_asset_path_set_root(KTR_FUZZ_ASSET_ROOT) != 0 || ktr_item_registry_init() != 0 ||
            ktr_dialogue_init() != 0)
            std::abort();
        return std::make_unique<ktr_world_t>();
    }();
    return w.get();
}

ktr_replay_run_t s_replay;
std::vector<uint8_t> s_again;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> in(data, size);
    char why[128] = "";
    if (ktr_replay_parse(in, &s_replay, why, sizeof why) != 0) {
        if (why[0] == '\0') std::abort();
        return 0;
    }
    ktr_replay_encode(&s_replay, &s_again);
    if (s_again.size() != size || std::memcmp(s_again.data(), data, size) != 0) std::abort();

    if (s_replay.records.size() > kPlayedRecords) s_replay.records.resize(kPlayedRecords);
    ktr_world_t* w = world();
    ktr_world_init(w, s_replay.seed);
    (void)ktr_replay_play(&s_replay, w);
    if (w->zone < 0 || w->event_count < 0 || w->event_count > KTR_WORLD_EVENT_CAPACITY ||
        w->players[KTR_SOLO_SLOT].body.health > 100)
        std::abort();
    return 0;
}
