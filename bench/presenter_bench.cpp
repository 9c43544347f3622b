// The software presenter's per-frame work: converting 480 x 270 palette
// indices to RGBA (the 32-bit table built from the palette, then every row
// through it). Compared with a plain memcpy of the same 518,400 RGBA bytes,
// which is the floor any presenter pays to move a full-colour frame, and with
// the straightforward conversion three bytes at a time.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "render/framebuffer_size.h"
#include "render/palette.h"

namespace {

constexpr size_t kPixels = static_cast<size_t>(KTR_INTERNAL_W) * KTR_INTERNAL_H;
constexpr ptrdiff_t kPitch = static_cast<ptrdiff_t>(KTR_INTERNAL_W) * 4;

ktr_palette_t test_palette() {
    ktr_palette_t p{};
    for (int i = 0; i < KTR_PALETTE_BYTES; ++i) p.working[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7);
    return p;
}

std::vector<uint8_t> test_frame() {
    std::vector<uint8_t> indices(kPixels);
    for (size_t i = 0; i < kPixels; ++i) indices[i] = static_cast<uint8_t>(i * 31 + i / 480);
    return indices;
}

void BM_SoftwarePresenterConvert(benchmark::State& state) {
    const ktr_palette_t palette = test_palette();
    const std::vector<uint8_t> indices = test_frame();
    std::vector<uint8_t> rgba(kPixels * 4);
    for (auto _ : state) {
        ktr_palette_convert_frame(indices.data(), KTR_INTERNAL_W, KTR_INTERNAL_H, &palette, rgba.data(), kPitch);
        benchmark::DoNotOptimize(rgba.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPixels * 4));
}
BENCHMARK(BM_SoftwarePresenterConvert);

void BM_BytewiseConvert(benchmark::State& state) {
    const ktr_palette_t palette = test_palette();
    const std::vector<uint8_t> indices = test_frame();
    std::vector<uint8_t> rgba(kPixels * 4);
    for (auto _ : state) {
        for (int y = 0; y < KTR_INTERNAL_H; ++y) {
            ktr_palette_blit_indexed_to_rgba(indices.data() + y * KTR_INTERNAL_W, KTR_INTERNAL_W, &palette,
                                             rgba.data() + static_cast<size_t>(y) * KTR_INTERNAL_W * 4);
        }
        benchmark::DoNotOptimize(rgba.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPixels * 4));
}
BENCHMARK(BM_BytewiseConvert);

void BM_MemcpyFullFrameRgba(benchmark::State& state) {
    std::vector<uint8_t> src(kPixels * 4, 7);
    std::vector<uint8_t> dst(kPixels * 4);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPixels * 4));
}
BENCHMARK(BM_MemcpyFullFrameRgba);

}  // namespace

#include "ratio_report.h"

int main(int argc, char** argv) {
    return ktr_bench::run_with_ratios(argc, argv,
                                      {{"BM_SoftwarePresenterConvert", "BM_MemcpyFullFrameRgba"},
                                       {"BM_BytewiseConvert", "BM_MemcpyFullFrameRgba"}});
}
