// Snapshot decoding, the largest message the client reads 20 times a second:
// a full SNAPSHOT (55 entity records, players with names and their own
// extension fields, zombies, NPCs and ground items) decoded field by field,
// next to a plain memcpy of the same bytes, the floor of any decoder.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <vector>

#include "net/msg_play.h"
#include "net/packet.h"

namespace {

// Builds the benchmark input once: a header, then KTR_SNAPSHOT_ENTITIES_MAX records, each written
// as its base fields followed by its extension fields.
std::vector<uint8_t> full_snapshot() {
    std::array<uint8_t, KTR_INBOX_PAYLOAD_MAX> buf{};
    ktr_wire_writer_t w = ktr_wire_writer(buf);
    const ktr_snapshot_header_t h{1000, 998, KTR_SNAPSHOT_ENTITIES_MAX, 4, 0, 0};
    (void)ktr_snapshot_header_encode(&w, &h);
    for (uint16_t i = 0; i < KTR_SNAPSHOT_ENTITIES_MAX; ++i) {
        // Index bands pick each record's kind: 0 to 7 are players, 8 to 19 NPCs, 20 to 44 zombies
        // and the rest ground items, so i = 30 gives a zombie.
        const uint8_t kind = i < 8 ? KTR_ENTITY_PLAYER : i < 20 ? KTR_ENTITY_NPC : i < 45 ? KTR_ENTITY_ZOMBIE : KTR_ENTITY_ITEM;
        ktr_snapshot_entity_t e{1000u + i, kind, 0, static_cast<int16_t>(i * 16), static_cast<int16_t>(-i * 8),
                                static_cast<uint16_t>(i * 1191), static_cast<uint8_t>(i & 1), 100, 0};
        ktr_snapshot_entity_ext_t ext{};
        if (kind == KTR_ENTITY_PLAYER) {
            // Only player 0 also carries infection ticks, hunger and stamina, so the decoder meets
            // each player extension at least once.
            e.ext = KTR_EXT_NAME | KTR_EXT_HELD_ITEM | (i == 0 ? KTR_EXT_INFECTION_TICKS | KTR_EXT_HUNGER | KTR_EXT_STAMINA : 0);
            std::memcpy(ext.name, "Survivor", 8);
            ext.name_len = 8;
        } else if (kind == KTR_ENTITY_NPC) {
            e.ext = KTR_EXT_NAME;
            std::memcpy(ext.name, "Warden", 6);
            ext.name_len = 6;
        } else if (kind == KTR_ENTITY_ITEM) {
            e.ext = KTR_EXT_ITEM_DEF;
            ext.item_def = i;
        }
        (void)ktr_snapshot_entity_encode_base(&w, &e);
        (void)ktr_snapshot_entity_encode_ext(&w, e.ext, &ext);
    }
    // An overflowing write sets the writer's failed flag, and the payload then comes back empty
    // instead of truncated.
    return std::vector<uint8_t>(buf.begin(), buf.begin() + (w.failed ? 0 : w.pos));
}

void BM_SnapshotDecode(benchmark::State& state) {
    const std::vector<uint8_t> payload = full_snapshot();
    // Static, so every iteration and the closing check decode into the same target.
    static ktr_snapshot_t snap;
    for (auto _ : state) {
        const int n = ktr_snapshot_decode(payload, &snap);
        benchmark::DoNotOptimize(n);
        // ClobberMemory makes the decoder's writes into snap count as observed, so the decode
        // cannot be dropped as dead code.
        benchmark::ClobberMemory();
    }
    // One more decode outside the timed loop checks that every record came back; an empty payload
    // from a failed build is reported here instead of looking fast.
    if (ktr_snapshot_decode(payload, &snap) != KTR_SNAPSHOT_ENTITIES_MAX) state.SkipWithError("snapshot did not decode");
    // Both benchmarks report iterations times payload size as throughput, so their bytes per
    // second compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
    state.counters["payload_bytes"] = static_cast<double>(payload.size());
}
BENCHMARK(BM_SnapshotDecode);

void BM_MemcpySnapshotBytes(benchmark::State& state) {
    const std::vector<uint8_t> payload = full_snapshot();
    std::vector<uint8_t> dst(payload.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), payload.data(), payload.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_MemcpySnapshotBytes);

}  // namespace

#include "ratio_report.h"

int main(int argc, char** argv) {
    // Hands the decoder and its memcpy floor to run_with_ratios as one pair.
    return ktr_bench::run_with_ratios(argc, argv, {{"BM_SnapshotDecode", "BM_MemcpySnapshotBytes"}});
}
