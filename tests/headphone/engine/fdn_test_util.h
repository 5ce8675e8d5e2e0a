// Helpers shared by the FFT, filter, delay-line and kernel tests: object
// blocks, random signals, double-precision reference transforms and a
// guard that runs a check once per available SIMD level.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "headphone/engine/fdn_fft.h"
#include "headphone/engine/fdn_vector.h"

namespace fdntest {

// An 8-byte aligned block of exactly `bytes` bytes (rounded up to 8) for an
// engine object, filled with a pattern so that missing initialisation shows.
struct Block {
  explicit Block(uint32_t bytes) : words((bytes + 7) / 8, 0xA5A5A5A5A5A5A5A5ull), size(bytes) {}
  template <class T>
  T* as() {
    return reinterpret_cast<T*>(words.data());
  }
  unsigned char* bytes() { return reinterpret_cast<unsigned char*>(words.data()); }
  std::vector<uint64_t> words;
  uint32_t size;
};

inline std::vector<float> RandomFloats(size_t n, uint32_t seed, float lo = -1.0f, float hi = 1.0f) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = dist(gen);
  return v;
}

// X[k] = sum_n x[n] exp(-2 pi i k n / N), k = 0 .. N/2, for N/2 samples.
inline std::vector<std::complex<double>> NaiveForward(const float* x, uint32_t n) {
  std::vector<std::complex<double>> out(n / 2 + 1);
  for (uint32_t k = 0; k <= n / 2; ++k) {
    std::complex<double> sum = 0.0;
    for (uint32_t t = 0; t < n / 2; ++t) {
      const double a = -2.0 * M_PI * static_cast<double>((static_cast<uint64_t>(k) * t) % n) / n;
      sum += static_cast<double>(x[t]) * std::complex<double>(std::cos(a), std::sin(a));
    }
    out[k] = sum;
  }
  return out;
}

// y[t] = sum over the Hermitian extension of the N/2 + 1 bins of
// X[k] exp(+2 pi i k t / N), t = 0 .. N-1 (N times the inverse DFT). The
// imaginary parts of bins 0 and N/2 are ignored.
inline std::vector<double> NaiveInverse(const float* bins, uint32_t n) {
  std::vector<double> y(n);
  for (uint32_t t = 0; t < n; ++t) {
    double sum = bins[0] + ((t & 1) ? -bins[n] : bins[n]);
    for (uint32_t k = 1; k < n / 2; ++k) {
      const double a = 2.0 * M_PI * static_cast<double>((static_cast<uint64_t>(k) * t) % n) / n;
      sum += 2.0 * (bins[2 * k] * std::cos(a) - bins[2 * k + 1] * std::sin(a));
    }
    y[t] = sum;
  }
  return y;
}

// Full linear convolution of x with h.
inline std::vector<double> DirectConvolution(const std::vector<float>& x, const std::vector<float>& h) {
  std::vector<double> y(x.size() + h.size() - 1, 0.0);
  for (size_t i = 0; i < x.size(); ++i) {
    if (x[i] == 0.0f) continue;
    for (size_t j = 0; j < h.size(); ++j) y[i + j] += static_cast<double>(x[i]) * h[j];
  }
  return y;
}

// The SIMD levels this machine can run (SSE2 always, AVX2 when present).
inline std::vector<int32_t> SimdLevels() {
  std::vector<int32_t> levels{FDN_SIMD_SSE2};
  if (FdnSimdLevelSupported() >= FDN_SIMD_AVX2) levels.push_back(FDN_SIMD_AVX2);
  return levels;
}

// Runs fn() once per SIMD level, restoring the default afterwards.
template <class Fn>
void ForEachSimdLevel(Fn fn) {
  for (int32_t level : SimdLevels()) {
    SCOPED_TRACE(level == FDN_SIMD_SSE2 ? "SSE2 path" : "AVX2 path");
    ASSERT_EQ(FdnSimdLevelSet(level), level);
    fn();
  }
  FdnSimdLevelSet(FdnSimdLevelSupported());
}

// An initialised transform of size n in its own block.
struct Fft {
  explicit Fft(uint32_t n) : block(FdnFftGetSize(n)) { rc = FdnFftInit(block.as<FdnFft>(), n); }
  FdnFft* get() { return block.as<FdnFft>(); }
  Block block;
  int32_t rc;
};

}  // namespace fdntest
