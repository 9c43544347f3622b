// The zombie step at its worst: the whole pool of 64 chasing one player on a
// 64 x 64 map, and a plain walk over every pool, against the frame budget.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "ratio_report.h"
#include "sim/entity_pool.h"
#include "sim/zombie.h"

namespace {

// Tile size in pixels; zombie positions, the target and the map bounds passed to the AI are all in
// these units.
constexpr int kTile = 16;
constexpr int kMap = 64;

struct Map {
    std::vector<unsigned char> solid = std::vector<unsigned char>(kMap * kMap, 0);
};

// Any cell outside the 64 x 64 grid counts as solid, so the lookup never indexes past the vector.
int map_solid(const void* context, int x, int y) {
    if (x < 0 || y < 0 || x >= kMap || y >= kMap) return 1;
    return static_cast<const Map*>(context)->solid[static_cast<size_t>(y * kMap + x)];
}

void BM_ZombieTick64Chasing(benchmark::State& state) {
    Map map;
    // Six walls at x = 8, 16 ... 48 run from y = 4 to 59, with gaps at y = 16, 32 and 48.
    for (int x = 8; x < 56; x += 8)
        for (int y = 4; y < 60; ++y)
            if (y % 16 != 0) map.solid[static_cast<size_t>(y * kMap + x)] = 1;  // walls with gaps
    auto zombies = std::make_unique<ktr_zombie_arena_t>();
    ktr_zombie_arena_init(zombies.get());
    for (int i = 0; i < KTR_ZOMBIE_CAPACITY; ++i) {
        // Zombies sit in 8 columns and 8 rows: i = 9 has column 4 + 8 = 12 and row 2 + 7 = 9, so
        // it starts at (196, 152).
        const ktr_vec2_t p{static_cast<float>((4 + (i % 8) * 8) * kTile + 4),
                           static_cast<float>((2 + (i / 8) * 7) * kTile + 8)};
        ktr_zombie_t* z = ktr_zombie_get(zombies.get(), ktr_zombie_spawn(zombies.get(), p));
        z->state = KTR_ZOMBIE_CHASING;
        // A timer this large keeps every zombie in the chasing state for the whole run.
        z->state_timer = 1e9f;
        z->last_seen = {32 * kTile, 32 * kTile};
    }
    auto npcs = std::make_unique<ktr_npc_arena_t>();
    ktr_npc_arena_init(npcs.get());
    // Sixteen NPCs along y = 500 give the AI other bodies to consider besides the player.
    for (int i = 0; i < 16; ++i) ktr_npc_spawn(npcs.get(), 1, {static_cast<float>(i * 60), 500.0f});
    ktr_sound_event_ring_t ring;
    ktr_sound_event_ring_init(&ring);
    ktr_rng_t rng;
    ktr_rng_seed(&rng, 5);
    // Far enough that nobody reaches the player and starts biting instead.
    ktr_zombie_target_t target{{32 * kTile, 32 * kTile}, 1};
    // Receives a bite from the AI tick; the benchmark never reads it.
    int bite = -1;
    for (auto _ : state) {
        ktr_zombie_ai_tick(zombies.get(), npcs.get(), 0, &target, 1, &rng, 1.0f / 60, 0.5f, map_solid,
                           &map, &ring, kTile, kMap, kMap, &bite);
        benchmark::DoNotOptimize(zombies->records[0].header.position);
        // Keep them chasing from afar: put back anyone who got close.
        for (auto& z : zombies->records)
            if (ktr_vec2_dist2(z.header.position, target.position) < 40.0f * 40.0f) z.header.position.x += 200.0f;
    }
}
BENCHMARK(BM_ZombieTick64Chasing);

// Walks every live record of the three pools, each filled to capacity, with their iterators,
// giving a floor for any per-frame pass over all entities.
void BM_FullPoolScan(benchmark::State& state) {
    auto npcs = std::make_unique<ktr_npc_arena_t>();
    auto zombies = std::make_unique<ktr_zombie_arena_t>();
    auto items = std::make_unique<ktr_item_entity_arena_t>();
    ktr_npc_arena_init(npcs.get());
    ktr_zombie_arena_init(zombies.get());
    ktr_item_entity_arena_init(items.get());
    for (int i = 0; i < KTR_NPC_CAPACITY; ++i) ktr_npc_spawn(npcs.get(), 1, {float(i), 0});
    for (int i = 0; i < KTR_ZOMBIE_CAPACITY; ++i) ktr_zombie_spawn(zombies.get(), {float(i), 1});
    for (int i = 0; i < KTR_ITEM_ENTITY_CAPACITY; ++i) ktr_item_entity_spawn(items.get(), 2, 1, {float(i), 2});
    for (auto _ : state) {
        // Summing x positions gives each walk a result that DoNotOptimize can keep alive.
        float sum = 0;
        ktr_npc_iter_t a;
        ktr_npc_iter_init(&a, npcs.get());
        while (const ktr_npc_t* n = ktr_npc_iter_next(&a)) sum += n->header.position.x;
        ktr_zombie_iter_t b;
        ktr_zombie_iter_init(&b, zombies.get());
        while (const ktr_zombie_t* z = ktr_zombie_iter_next(&b)) sum += z->header.position.x;
        ktr_item_entity_iter_t c;
        ktr_item_entity_iter_init(&c, items.get());
        while (const ktr_item_entity_t* e = ktr_item_entity_iter_next(&c)) sum += e->header.position.x;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_FullPoolScan);

}  // namespace

int main(int argc, char** argv) {
    // Both benchmarks are measured against the frame budget.
    return ktr_bench::run_against_frame_budget(argc, argv, {"BM_ZombieTick64Chasing", "BM_FullPoolScan"});
}
