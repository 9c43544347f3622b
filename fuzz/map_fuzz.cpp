// Fuzzes the .kmap loader: any byte image is either refused or loads into a
// map whose queries stay in bounds and whose re-encoding loads back the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sim/map.h"
#include "sim/move.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ktr_kmap_t map;
    if (ktr_kmap_load_alloc(data, size, &map) != 0) return 0;

    ktr_rng_t rng{};
    ktr_rng_seed(&rng, size);
    ktr_vec2_t p{};
    ktr_player_spawn_pick(&map, &rng, &p);
    ktr_player_spawn_pick_from(&map, nullptr, 3, &p);
    ktr_vec2_t dinghies[8];
    uint16_t params[8];
    ktr_dinghy_locate_all(&map, dinghies, params, 8);
    for (const auto& o : ktr_kmap_objects(&map)) {
        const ktr_vec2_t at{static_cast<float>(o.x), static_cast<float>(o.y)};
        ktr_door_locate_nearest(&map, nullptr, nullptr, at);
        ktr_door_object_index(&map, at);
        ktr_locked_door_object_index(&map, at);
    }
    // A walk across the whole map and a box pushed through it.
    const ktr_vec2_t corner{static_cast<float>(map.width) * 16.0f, static_cast<float>(map.height) * 16.0f};
    ktr_raycast_segment_blocked(ktr_kmap_is_solid_cb, &map, 16, {1.0f, 1.0f}, corner);
    ktr_collision_resolve_axes(10, 16, ktr_kmap_is_solid_cb, &map, {8.0f, 8.0f}, {5.0f, 5.0f});
    ktr_kmap_clear_solid_by_tile(&map, 19);

    std::vector<uint8_t> again;
    if (ktr_kmap_encode(&map, &again) != 0) std::abort();
    ktr_kmap_t back;
    if (ktr_kmap_load_alloc(again.data(), again.size(), &back) != 0) std::abort();
    const size_t cells = size_t{map.width} * map.height;
    if (back.width != map.width || back.height != map.height || back.object_count != map.object_count ||
        std::strcmp(back.name.get(), map.name.get()) != 0)
        std::abort();
    if (cells && std::memcmp(back.tiles.get(), map.tiles.get(), cells * 2) != 0) std::abort();
    if (map.object_count &&
        std::memcmp(back.objects.get(), map.objects.get(), map.object_count * sizeof(ktr_kmap_object_t)) != 0)
        std::abort();
    return 0;
}
