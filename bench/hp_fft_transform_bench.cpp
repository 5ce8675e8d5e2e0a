// The headphone engine's real FFT beside FFTW's single-precision real
// transforms of the same sizes, in one binary so the ratio is read off one
// run. FFTW is loaded at run time (libfftw3f.so.3, planned with
// FFTW_MEASURE) and only here; where it is missing its benchmarks are
// skipped. Ours: FdnFftForward (N/2 samples zero-padded to N, N/2 + 1 bins)
// and FdnFftInverse (N/2 + 1 bins to N reals with the overlap-add).
// FFTW: r2c of N reals, c2r back to N reals.
//
// Arguments: N, and for ours the SIMD level (0 SSE2, 1 AVX2+FMA; clamped to
// what the machine has).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "headphone/engine/fdn_fft.h"
#include "headphone/engine/fdn_vector.h"

namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

template <class T>
std::unique_ptr<T, FreeDeleter> Aligned(size_t bytes) {
  void* p = std::aligned_alloc(64, (bytes + 63) / 64 * 64);
  std::memset(p, 0, (bytes + 63) / 64 * 64);
  return std::unique_ptr<T, FreeDeleter>(static_cast<T*>(p));
}

void FillNoise(float* x, size_t n, uint32_t seed) {
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    x[i] = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
  }
}

// ---------------------------------------------------------------- ours

struct Ours {
  explicit Ours(uint32_t n)
      : n(n),
        fft(Aligned<FdnFft>(FdnFftGetSize(n))),
        in(Aligned<float>(4 * n)),
        bins(Aligned<float>(4 * (n + 2))),
        out(Aligned<float>(4 * n)),
        overlap(Aligned<float>(4 * n)),
        work(Aligned<float>(FdnFftWorkSize(n))) {
    ok = FdnFftInit(fft.get(), n) == QEL_OK;
    FillNoise(in.get(), n / 2, 7);
    FdnFftForward(fft.get(), in.get(), bins.get(), work.get());
  }
  uint32_t n;
  std::unique_ptr<FdnFft, FreeDeleter> fft;
  std::unique_ptr<float, FreeDeleter> in, bins, out, overlap, work;
  bool ok = false;
};

// Sets the SIMD level for one benchmark and puts the default back after.
struct Level {
  explicit Level(benchmark::State& state) {
    const int32_t want = static_cast<int32_t>(state.range(1));
    got = FdnSimdLevelSet(want);
    state.SetLabel(got == FDN_SIMD_AVX2 ? "avx2+fma" : "sse2");
  }
  ~Level() { FdnSimdLevelSet(FdnSimdLevelSupported()); }
  int32_t got;
};

void BM_FdnForward(benchmark::State& state) {
  Level level(state);
  Ours o(static_cast<uint32_t>(state.range(0)));
  if (!o.ok) return state.SkipWithError("init failed");
  for (auto _ : state) {
    FdnFftForward(o.fft.get(), o.in.get(), o.bins.get(), o.work.get());
    benchmark::DoNotOptimize(o.bins.get());
    benchmark::ClobberMemory();
  }
}

void BM_FdnInverse(benchmark::State& state) {
  Level level(state);
  Ours o(static_cast<uint32_t>(state.range(0)));
  if (!o.ok) return state.SkipWithError("init failed");
  for (auto _ : state) {
    FdnFftInverse(o.fft.get(), o.bins.get(), o.out.get(), o.overlap.get(), o.work.get());
    benchmark::DoNotOptimize(o.out.get());
    benchmark::ClobberMemory();
  }
}

void BM_FdnForwardInverse(benchmark::State& state) {
  Level level(state);
  Ours o(static_cast<uint32_t>(state.range(0)));
  if (!o.ok) return state.SkipWithError("init failed");
  for (auto _ : state) {
    FdnFftForward(o.fft.get(), o.in.get(), o.bins.get(), o.work.get());
    FdnFftInverse(o.fft.get(), o.bins.get(), o.out.get(), o.overlap.get(), o.work.get());
    benchmark::DoNotOptimize(o.out.get());
    benchmark::ClobberMemory();
  }
}

// ---------------------------------------------------------------- FFTW

// The few FFTW entry points used, resolved from the shared library.
struct FftwApi {
  using Plan = void*;
  Plan (*planR2c)(int, float*, float (*)[2], unsigned) = nullptr;
  Plan (*planC2r)(int, float (*)[2], float*, unsigned) = nullptr;
  void (*execute)(Plan) = nullptr;
  void (*destroy)(Plan) = nullptr;
  bool ok = false;

  static const FftwApi& Get() {
    static const FftwApi api;
    return api;
  }

 private:
  FftwApi() {
    void* lib = dlopen("libfftw3f.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    planR2c = reinterpret_cast<decltype(planR2c)>(dlsym(lib, "fftwf_plan_dft_r2c_1d"));
    planC2r = reinterpret_cast<decltype(planC2r)>(dlsym(lib, "fftwf_plan_dft_c2r_1d"));
    execute = reinterpret_cast<decltype(execute)>(dlsym(lib, "fftwf_execute"));
    destroy = reinterpret_cast<decltype(destroy)>(dlsym(lib, "fftwf_destroy_plan"));
    ok = planR2c && planC2r && execute && destroy;
  }
};

constexpr unsigned kFftwMeasure = 0u;
constexpr unsigned kFftwPreserveInput = 1u << 4;

struct Fftw {
  Fftw(uint32_t n, unsigned c2rFlags)
      : in(Aligned<float>(4 * n)), spec(Aligned<float>(4 * (n + 2))), out(Aligned<float>(4 * n)) {
    const FftwApi& api = FftwApi::Get();
    if (!api.ok) return;
    auto* c = reinterpret_cast<float (*)[2]>(spec.get());
    r2c = api.planR2c(static_cast<int>(n), in.get(), c, kFftwMeasure);
    c2r = api.planC2r(static_cast<int>(n), c, out.get(), kFftwMeasure | c2rFlags);
    // Planning overwrites the arrays: the data goes in afterwards. The
    // input is zero-padded like ours.
    FillNoise(in.get(), n / 2, 7);
    if (r2c) api.execute(r2c);
  }
  ~Fftw() {
    const FftwApi& api = FftwApi::Get();
    if (r2c) api.destroy(r2c);
    if (c2r) api.destroy(c2r);
  }
  bool ok() const { return r2c && c2r; }
  std::unique_ptr<float, FreeDeleter> in, spec, out;
  FftwApi::Plan r2c = nullptr, c2r = nullptr;
};

void BM_FftwR2c(benchmark::State& state) {
  Fftw f(static_cast<uint32_t>(state.range(0)), 0);
  if (!f.ok()) return state.SkipWithError("libfftw3f.so.3 not available");
  const FftwApi& api = FftwApi::Get();
  for (auto _ : state) {
    api.execute(f.r2c);
    benchmark::DoNotOptimize(f.spec.get());
    benchmark::ClobberMemory();
  }
}

// c2r alone destroys its input by default; planned to preserve it so that
// every run transforms the same spectrum.
void BM_FftwC2r(benchmark::State& state) {
  Fftw f(static_cast<uint32_t>(state.range(0)), kFftwPreserveInput);
  if (!f.ok()) return state.SkipWithError("libfftw3f.so.3 not available");
  const FftwApi& api = FftwApi::Get();
  for (auto _ : state) {
    api.execute(f.c2r);
    benchmark::DoNotOptimize(f.out.get());
    benchmark::ClobberMemory();
  }
}

// The pair with default flags: the c2r may destroy the spectrum, which the
// next r2c writes again.
void BM_FftwR2cC2r(benchmark::State& state) {
  Fftw f(static_cast<uint32_t>(state.range(0)), 0);
  if (!f.ok()) return state.SkipWithError("libfftw3f.so.3 not available");
  const FftwApi& api = FftwApi::Get();
  for (auto _ : state) {
    api.execute(f.r2c);
    api.execute(f.c2r);
    benchmark::DoNotOptimize(f.out.get());
    benchmark::ClobberMemory();
  }
}

void OursArgs(benchmark::internal::Benchmark* b) {
  for (int64_t n : {256, 1024, 4096})
    for (int64_t level : {FDN_SIMD_AVX2, FDN_SIMD_SSE2}) b->Args({n, level});
}

void FftwArgs(benchmark::internal::Benchmark* b) {
  for (int64_t n : {256, 1024, 4096}) b->Arg(n);
}

BENCHMARK(BM_FdnForward)->Apply(OursArgs);
BENCHMARK(BM_FftwR2c)->Apply(FftwArgs);
BENCHMARK(BM_FdnInverse)->Apply(OursArgs);
BENCHMARK(BM_FftwC2r)->Apply(FftwArgs);
BENCHMARK(BM_FdnForwardInverse)->Apply(OursArgs);
BENCHMARK(BM_FftwR2cC2r)->Apply(FftwArgs);

}  // namespace
