// The NPC step with a full pool: 128 NPCs wandering, walking and fleeing on a
// 64 x 64 map with walls, and the same with a quarter of them guards chasing
// four players, against the frame budget.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

#include "ratio_report.h"
#include "sim/entity_pool.h"
#include "sim/npc.h"

namespace {

constexpr int kTile = 16;
constexpr int kMap = 64;
constexpr float kDt = 1.0f / 60;

struct Map {
    std::vector<unsigned char> solid = std::vector<unsigned char>(kMap * kMap, 0);
};

// Anything outside the 64 x 64 grid counts as solid; inside, cells are row-major, so tile (3, 2)
// reads index 2 * 64 + 3 = 131.
int map_solid(const void* context, int x, int y) {
    if (x < 0 || y < 0 || x >= kMap || y >= kMap) return 1;
    return static_cast<const Map*>(context)->solid[static_cast<size_t>(y * kMap + x)];
}

// Six walls, at tile columns 8, 16, ..., 48, run from row 4 to row 59, with one-tile gaps at rows
// 16, 32 and 48 where NPCs can pass.
Map walled_map() {
    Map map;
    for (int x = 8; x < 56; x += 8)
        for (int y = 4; y < 60; ++y)
            if (y % 16 != 0) map.solid[static_cast<size_t>(y * kMap + x)] = 1;  // walls with gaps
    return map;
}

std::unique_ptr<ktr_npc_arena_t> full_pool(int guards) {
    auto npcs = std::make_unique<ktr_npc_arena_t>();
    ktr_npc_arena_init(npcs.get());
    for (int i = 0; i < KTR_NPC_CAPACITY; ++i) {
        // NPC i goes in column i % 16 and row i / 16 of a grid, 4 tiles apart across and 7 down,
        // centred in its tile: i = 17 lands on tile (6, 9), pixel (104, 152). Tile x is always 2
        // more than a multiple of 4, so no NPC starts inside a wall column.
        const ktr_vec2_t p{static_cast<float>((2 + (i % 16) * 4) * kTile + 8),
                           static_cast<float>((2 + (i / 16) * 7) * kTile + 8)};
        ktr_npc_t* n = ktr_npc_get(npcs.get(), ktr_npc_spawn(npcs.get(), static_cast<uint16_t>(1 + i % 28), p));
        n->state_timer = static_cast<float>(i % 7) * 0.1f;  // staggered first decisions
        // The first `guards` NPCs by index are the guards.
        n->guard = i < guards ? 1 : 0;
    }
    return npcs;
}

// Every second, a few NPCs take fright, so all states stay in the mix.
void scare_some(ktr_npc_arena_t* npcs, int frame) {
    if (frame % 60 != 0) return;
    // Only one frame in 60 does anything; the starting index moves on by one each second, so every
    // eighth NPC (16 of the 128) flees from a point 40 px left of and 10 px below it.
    for (int i = frame / 60 % 8; i < KTR_NPC_CAPACITY; i += 8) {
        ktr_npc_t& n = npcs->records[static_cast<size_t>(i)];
        ktr_npc_set_fleeing(npcs, n.header.handle, {n.header.position.x - 40.0f, n.header.position.y + 10.0f});
    }
}

void BM_NpcTick128(benchmark::State& state) {
    Map map = walled_map();
    auto npcs = full_pool(0);
    ktr_rng_t rng;
    ktr_rng_seed(&rng, 9);
    int frame = 0;
    for (auto _ : state) {
        scare_some(npcs.get(), frame++);
        ktr_npc_ai_tick(npcs.get(), 0, &rng, map_solid, &map, kTile, kDt, kMap, kMap);
        benchmark::DoNotOptimize(npcs->records[0].header.position);
    }
}
BENCHMARK(BM_NpcTick128);

void BM_NpcTick128With32Guards(benchmark::State& state) {
    Map map = walled_map();
    auto npcs = full_pool(32);
    ktr_rng_t rng;
    ktr_rng_seed(&rng, 9);
    std::array<ktr_npc_guard_player_t, 4> players{{
        {1, {10 * kTile, 10 * kTile}, 1, 1},
        {2, {30 * kTile, 12 * kTile}, 1, 1},
        {3, {50 * kTile, 40 * kTile}, 1, 1},
        {4, {20 * kTile, 50 * kTile}, 1, 1},
    }};
    // One slot for each of the four players passed alongside it.
    std::array<uint32_t, 4> hits{};
    int frame = 0;
    for (auto _ : state) {
        scare_some(npcs.get(), frame++);
        ktr_npc_ai_tick(npcs.get(), 0, &rng, map_solid, &map, kTile, kDt, kMap, kMap);
        ktr_npc_guard_attack_tick(npcs.get(), 0, players.data(), static_cast<int>(players.size()), map_solid, &map,
                                  1000.0f, kDt, kTile, 1, hits.data());
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_NpcTick128With32Guards);

}  // namespace

int main(int argc, char** argv) {
    // Prints, for each benchmark, its share of the 1/60 s frame.
    return ktr_bench::run_against_frame_budget(argc, argv, {"BM_NpcTick128", "BM_NpcTick128With32Guards"});
}
