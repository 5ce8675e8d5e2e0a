// Partitioned convolution of the headphone engine: the complex
// multiply-accumulate over one 513-bin spectrum, and whole 512-frame blocks
// of room channels convolved into two ears.
//
// Block benchmarks report "core_pct": the share of one core's real-time
// budget that a block takes at 48 kHz (512 / 48000 s = 10.67 ms), in
// percent.
//
// Arguments of the MAC benchmarks: the SIMD level (0 SSE2, 1 AVX2+FMA;
// clamped to what the machine has). Arguments of the block benchmarks:
// room channels, taps per filter, and the accumulate form (0: one
// accumulate per filter and ear, 1: one multi-filter accumulate per ear,
// slot by slot).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "headphone/engine/fdn_delay_line.h"
#include "headphone/engine/fdn_fft.h"
#include "headphone/engine/fdn_partitioned.h"
#include "headphone/engine/fdn_vector.h"

namespace {

constexpr uint32_t kBlock = 512;
constexpr uint32_t kFft = 2 * kBlock;
constexpr uint32_t kBins = kBlock + 1;
constexpr double kBlockSeconds = 512.0 / 48000.0;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using Mem = std::unique_ptr<unsigned char, FreeDeleter>;

Mem Aligned(size_t bytes) {
  const size_t size = (bytes + 63) / 64 * 64;
  void* p = std::aligned_alloc(64, size);
  std::memset(p, 0, size);
  return Mem(static_cast<unsigned char*>(p));
}

void FillNoise(float* x, size_t n, uint32_t seed, float scale = 1.0f) {
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    x[i] = scale * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
  }
}

struct Level {
  explicit Level(benchmark::State& state) {
    const int32_t got = FdnSimdLevelSet(static_cast<int32_t>(state.range(0)));
    state.SetLabel(got == FDN_SIMD_AVX2 ? "avx2+fma" : "sse2");
  }
  ~Level() { FdnSimdLevelSet(FdnSimdLevelSupported()); }
};

void BM_FdnComplexMac513(benchmark::State& state) {
  Level level(state);
  std::vector<float> x(2 * kBins), h(2 * kBins), acc(2 * kBins, 0.0f);
  FillNoise(x.data(), x.size(), 1);
  FillNoise(h.data(), h.size(), 2);
  for (auto _ : state) {
    FdnComplexMac(x.data(), h.data(), acc.data(), kBins);
    benchmark::DoNotOptimize(acc.data());
    benchmark::ClobberMemory();
    // Keep the accumulator bounded.
    if (acc[0] > 1e6f) std::fill(acc.begin(), acc.end(), 0.0f);
  }
  state.SetItemsProcessed(state.iterations() * kBins);
}

void BM_FdnComplexMacMulti8x513(benchmark::State& state) {
  Level level(state);
  std::vector<std::vector<float>> xs(8, std::vector<float>(2 * kBins)), hs(8, std::vector<float>(2 * kBins));
  std::vector<const float*> xp, hp;
  for (uint32_t c = 0; c < 8; ++c) {
    FillNoise(xs[c].data(), 2 * kBins, 10 + c);
    FillNoise(hs[c].data(), 2 * kBins, 20 + c);
    xp.push_back(xs[c].data());
    hp.push_back(hs[c].data());
  }
  std::vector<float> acc(2 * kBins, 0.0f);
  for (auto _ : state) {
    FdnComplexMacMulti(xp.data(), hp.data(), 8, acc.data(), kBins);
    benchmark::DoNotOptimize(acc.data());
    benchmark::ClobberMemory();
    if (acc[0] > 1e6f) std::fill(acc.begin(), acc.end(), 0.0f);
  }
  state.SetItemsProcessed(state.iterations() * 8 * kBins);
}

// n room channels, each with a left-ear and a right-ear filter of `taps`
// taps, into two ear delay lines: one engine block's convolution.
struct Room {
  Room(uint32_t channels, uint32_t taps) : channels(channels) {
    fftMem = Aligned(FdnFftGetSize(kFft));
    fft = reinterpret_cast<FdnFft*>(fftMem.get());
    ok = FdnFftInit(fft, kFft) == QEL_OK;
    workMem = Aligned(FdnScratchSizeForFft(kBlock, FDN_STORE_SPECTRA));
    work = reinterpret_cast<float*>(workMem.get());
    // The filters follow each other in one block, as the engine carves
    // them from its memory.
    const uint32_t filterBytes = FdnPartitionedFilterGetSize(taps, kBlock, FDN_STORE_SPECTRA);
    filterMem = Aligned(static_cast<size_t>(filterBytes) * 2 * channels);
    std::vector<float> h(taps);
    for (uint32_t f = 0; f < 2 * channels; ++f) {
      auto* filter = reinterpret_cast<FdnPartitionedFilter*>(filterMem.get() + static_cast<size_t>(filterBytes) * f);
      FillNoise(h.data(), taps, 100 + f, 0.01f);
      ok = ok && FdnPartitionedFilterInit(filter, taps, kBlock, FDN_STORE_SPECTRA) == QEL_OK &&
           FdnPartitionedFilterLoad(filter, h.data(), 0, fft, work) == QEL_OK;
      (f % 2 ? right : left).push_back(filter);
    }
    for (int ear = 0; ear < 2; ++ear) {
      lineMem[ear] = Aligned(FdnFreqDelayLineGetSize(taps, kBlock));
      line[ear] = reinterpret_cast<FdnFreqDelayLine*>(lineMem[ear].get());
      ok = ok && FdnFreqDelayLineInit(line[ear], taps, kBlock) == QEL_OK;
      out[ear].assign(kBlock, 0.0f);
      overlap[ear].assign(kBlock, 0.0f);
    }
    inputs.assign(channels, std::vector<float>(kBlock));
    spectra.assign(channels, std::vector<float>(2 * kBins));
    for (uint32_t c = 0; c < channels; ++c) {
      FillNoise(inputs[c].data(), kBlock, 300 + c);
      spectrumPtr.push_back(spectra[c].data());
    }
  }

  // One accumulate per filter and ear: one spectrum in the work area at a
  // time, as the engine's scratch layout allows.
  void BlockPerFilter() {
    float* spectrum = spectra[0].data();
    for (uint32_t c = 0; c < channels; ++c) {
      FdnFftForward(fft, inputs[c].data(), spectrum, work);
      FdnFreqDelayLineAccumulate(line[0], spectrum, left[c], nullptr, nullptr);
      FdnFreqDelayLineAccumulate(line[1], spectrum, right[c], nullptr, nullptr);
    }
    Outputs();
  }

  // All spectra first, then one slot-major accumulate per ear.
  void BlockMulti() {
    for (uint32_t c = 0; c < channels; ++c) FdnFftForward(fft, inputs[c].data(), spectra[c].data(), work);
    FdnFreqDelayLineAccumulateMulti(line[0], spectrumPtr.data(), left.data(), channels);
    FdnFreqDelayLineAccumulateMulti(line[1], spectrumPtr.data(), right.data(), channels);
    Outputs();
  }

  void Outputs() {
    for (int ear = 0; ear < 2; ++ear)
      FdnFreqDelayLineOutput(line[ear], out[ear].data(), overlap[ear].data(), fft, work);
  }

  uint32_t channels;
  bool ok = false;
  Mem fftMem, workMem, filterMem, lineMem[2];
  FdnFft* fft = nullptr;
  float* work = nullptr;
  std::vector<const FdnPartitionedFilter*> left, right;
  FdnFreqDelayLine* line[2] = {nullptr, nullptr};
  std::vector<std::vector<float>> inputs, spectra;
  std::vector<const float*> spectrumPtr;
  std::vector<float> out[2], overlap[2];
};

void BM_RoomBlock(benchmark::State& state) {
  const uint32_t channels = static_cast<uint32_t>(state.range(0));
  const uint32_t taps = static_cast<uint32_t>(state.range(1));
  const bool multi = state.range(2) != 0;
  Room room(channels, taps);
  if (!room.ok) return state.SkipWithError("set-up failed");
  state.SetLabel(multi ? "multi-filter accumulate" : "per-filter accumulate");
  double seconds = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (multi)
      room.BlockMulti();
    else
      room.BlockPerFilter();
    benchmark::DoNotOptimize(room.out[0].data());
    benchmark::ClobberMemory();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  if (state.iterations() > 0)
    state.counters["core_pct"] = 100.0 * seconds / (static_cast<double>(state.iterations()) * kBlockSeconds);
  // Filter spectra streamed per block.
  state.SetBytesProcessed(state.iterations() * int64_t{2} * channels * FdnCeilDiv(taps, kBlock) * kBins * 8);
}

// Installing one 65536-tap filter: 128 forward transforms.
void BM_LoadFilter65536(benchmark::State& state) {
  const uint32_t taps = 65536;
  Mem fftMem = Aligned(FdnFftGetSize(kFft));
  auto* fft = reinterpret_cast<FdnFft*>(fftMem.get());
  FdnFftInit(fft, kFft);
  Mem work = Aligned(FdnScratchSizeForFft(kBlock, FDN_STORE_SPECTRA));
  Mem mem = Aligned(FdnPartitionedFilterGetSize(taps, kBlock, FDN_STORE_SPECTRA));
  auto* filter = reinterpret_cast<FdnPartitionedFilter*>(mem.get());
  FdnPartitionedFilterInit(filter, taps, kBlock, FDN_STORE_SPECTRA);
  std::vector<float> h(taps);
  FillNoise(h.data(), taps, 5);
  for (auto _ : state) {
    FdnPartitionedFilterLoad(filter, h.data(), 0, fft, reinterpret_cast<float*>(work.get()));
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_FdnComplexMac513)->Arg(FDN_SIMD_AVX2)->Arg(FDN_SIMD_SSE2);
BENCHMARK(BM_FdnComplexMacMulti8x513)->Arg(FDN_SIMD_AVX2)->Arg(FDN_SIMD_SSE2);
// The largest room the budget is set for (8 inputs, 65536 taps), the most
// inputs an instance takes (12),
// and the default sizing (8 room channels of a 7.1 room, 1024 taps).
BENCHMARK(BM_RoomBlock)
    ->Args({8, 65536, 0})
    ->Args({8, 65536, 1})
    ->Args({12, 65536, 0})
    ->Args({12, 65536, 1})
    ->Args({8, 1024, 0})
    ->Args({8, 1024, 1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadFilter65536)->Unit(benchmark::kMicrosecond);

}  // namespace
