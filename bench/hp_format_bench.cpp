// Sample conversion cost per 512-frame stereo call. float32 to float32 with
// stride 1 is the path the headphone technology always takes: a block copy.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "headphone/engine/zph_format.h"

static void BM_FdnConvertStereo512(benchmark::State& state) {
  const int32_t from = static_cast<int32_t>(state.range(0));
  const int32_t to = static_cast<int32_t>(state.range(1));
  const int32_t stride = static_cast<int32_t>(state.range(2));
  constexpr int32_t n = 512;
  std::vector<uint32_t> src[2], dst[2];
  for (int c = 0; c < 2; ++c) {
    src[c].assign(static_cast<size_t>(n) * stride, 0);
    dst[c].assign(static_cast<size_t>(n) * stride, 0);
  }
  for (auto _ : state) {
    void* s[2] = {src[0].data(), src[1].data()};
    void* d[2] = {dst[0].data(), dst[1].data()};
    FdnConvertSamples(s, stride, from, d, stride, to, 2, n);
    benchmark::DoNotOptimize(d[0]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n * 2);
}
BENCHMARK(BM_FdnConvertStereo512)
    ->ArgNames({"from", "to", "stride"})
    ->Args({0, 0, 1})
    ->Args({0, 0, 3})
    ->Args({4, 0, 1})
    ->Args({0, 4, 1})
    ->Args({1, 0, 1})
    ->Args({0, 1, 1});
