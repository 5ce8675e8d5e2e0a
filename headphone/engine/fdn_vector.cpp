// Vector kernels: SSE2 for everything (the x86-64 baseline), plus AVX2+FMA
// versions of the complex multiply-accumulates, which carry the
// convolution's cost. The AVX2 functions are compiled for that target
// through function attributes and are only called after a run-time check.
#include "headphone/engine/fdn_vector.h"

#include <immintrin.h>

#include <atomic>
#include <cmath>
#include <cstring>

namespace {

int32_t DetectSimdLevel() {
  __builtin_cpu_init();
  // libgcc's feature bits already include the operating system's support
  // for the wider register state.
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return FDN_SIMD_AVX2;
  return FDN_SIMD_SSE2;
}

// Detected when the library is loaded, so that no processing call pays for
// (or locks around) a first-use initialisation. A read before that, from
// another static initialiser, sees 0: the SSE2 path, which always works.
const int32_t g_supported = DetectSimdLevel();

int32_t SupportedLevel() { return g_supported; }

// The multi-filter MAC streams many filter spectra at once, more streams
// than the hardware prefetchers follow well: each one is also prefetched
// in software, this far (512 bytes) ahead. A prefetch never faults, even
// past the end of an array.
constexpr uintptr_t kPrefetchBytes = 512;

// The address is formed as an integer: it may lie beyond the array.
inline void PrefetchAhead(const float* p) {
  _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(p) + kPrefetchBytes), _MM_HINT_T0);
}

// -1: the supported level; otherwise the level set for tests.
std::atomic<int32_t> g_level{-1};

// ---------------------------------------------------------------- SSE2

inline __m128 SignEven() {  // -0.0 in the real lanes
  return _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, INT32_MIN));
}

// acc += x * h for two complex values.
inline __m128 MacSse2(__m128 acc, __m128 x, __m128 h) {
  const __m128 hr = _mm_shuffle_ps(h, h, _MM_SHUFFLE(2, 2, 0, 0));
  const __m128 hi = _mm_shuffle_ps(h, h, _MM_SHUFFLE(3, 3, 1, 1));
  const __m128 xs = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1));
  const __m128 t = _mm_xor_ps(_mm_mul_ps(xs, hi), SignEven());
  return _mm_add_ps(acc, _mm_add_ps(_mm_mul_ps(x, hr), t));
}

inline void MacScalar(const float* x, const float* h, float* acc) {
  const float xr = x[0], xi = x[1], hr = h[0], hi = h[1];
  acc[0] += xr * hr - xi * hi;
  acc[1] += xr * hi + xi * hr;
}

void ComplexMacSse2(const float* x, const float* h, float* acc, uint32_t bins) {
  uint32_t k = 0;
  for (; k + 4 <= bins; k += 4) {
    const uint32_t f = 2 * k;
    __m128 a0 = _mm_loadu_ps(acc + f);
    __m128 a1 = _mm_loadu_ps(acc + f + 4);
    a0 = MacSse2(a0, _mm_loadu_ps(x + f), _mm_loadu_ps(h + f));
    a1 = MacSse2(a1, _mm_loadu_ps(x + f + 4), _mm_loadu_ps(h + f + 4));
    _mm_storeu_ps(acc + f, a0);
    _mm_storeu_ps(acc + f + 4, a1);
  }
  for (; k < bins; ++k) MacScalar(x + 2 * k, h + 2 * k, acc + 2 * k);
}

void ComplexMacMultiSse2(const float* const* x, const float* const* h, uint32_t count, float* acc,
                         uint32_t bins) {
  uint32_t k = 0;
  for (; k + 4 <= bins; k += 4) {
    const uint32_t f = 2 * k;
    __m128 a0 = _mm_loadu_ps(acc + f);
    __m128 a1 = _mm_loadu_ps(acc + f + 4);
    for (uint32_t c = 0; c < count; ++c) {
      PrefetchAhead(h[c] + f);
      a0 = MacSse2(a0, _mm_loadu_ps(x[c] + f), _mm_loadu_ps(h[c] + f));
      a1 = MacSse2(a1, _mm_loadu_ps(x[c] + f + 4), _mm_loadu_ps(h[c] + f + 4));
    }
    _mm_storeu_ps(acc + f, a0);
    _mm_storeu_ps(acc + f + 4, a1);
  }
  for (; k < bins; ++k)
    for (uint32_t c = 0; c < count; ++c) MacScalar(x[c] + 2 * k, h[c] + 2 * k, acc + 2 * k);
}

// ---------------------------------------------------------------- AVX2+FMA

#define FDN_AVX2 __attribute__((target("avx2,fma")))

// Products of four complex values, kept as two partial sums:
// p = x * re(h) lane-wise, q = swap(x) * im(h); x*h = addsub(p, q).
FDN_AVX2 inline void MacAvx2Parts(__m256 x, __m256 h, __m256& p, __m256& q) {
  p = _mm256_fmadd_ps(x, _mm256_moveldup_ps(h), p);
  q = _mm256_fmadd_ps(_mm256_permute_ps(x, 0xB1), _mm256_movehdup_ps(h), q);
}

FDN_AVX2 void ComplexMacAvx2(const float* x, const float* h, float* acc, uint32_t bins) {
  uint32_t k = 0;
  for (; k + 8 <= bins; k += 8) {
    const uint32_t f = 2 * k;
    __m256 p0 = _mm256_loadu_ps(acc + f), q0 = _mm256_setzero_ps();
    __m256 p1 = _mm256_loadu_ps(acc + f + 8), q1 = _mm256_setzero_ps();
    MacAvx2Parts(_mm256_loadu_ps(x + f), _mm256_loadu_ps(h + f), p0, q0);
    MacAvx2Parts(_mm256_loadu_ps(x + f + 8), _mm256_loadu_ps(h + f + 8), p1, q1);
    _mm256_storeu_ps(acc + f, _mm256_addsub_ps(p0, q0));
    _mm256_storeu_ps(acc + f + 8, _mm256_addsub_ps(p1, q1));
  }
  for (; k + 4 <= bins; k += 4) {
    const uint32_t f = 2 * k;
    __m256 p = _mm256_loadu_ps(acc + f), q = _mm256_setzero_ps();
    MacAvx2Parts(_mm256_loadu_ps(x + f), _mm256_loadu_ps(h + f), p, q);
    _mm256_storeu_ps(acc + f, _mm256_addsub_ps(p, q));
  }
  for (; k < bins; ++k) MacScalar(x + 2 * k, h + 2 * k, acc + 2 * k);
}

FDN_AVX2 void ComplexMacMultiAvx2(const float* const* x, const float* const* h, uint32_t count,
                                  float* acc, uint32_t bins) {
  uint32_t k = 0;
  for (; k + 8 <= bins; k += 8) {
    const uint32_t f = 2 * k;
    __m256 p0 = _mm256_loadu_ps(acc + f), q0 = _mm256_setzero_ps();
    __m256 p1 = _mm256_loadu_ps(acc + f + 8), q1 = _mm256_setzero_ps();
    for (uint32_t c = 0; c < count; ++c) {
      const float* xc = x[c] + f;
      const float* hc = h[c] + f;
      PrefetchAhead(hc);
      MacAvx2Parts(_mm256_loadu_ps(xc), _mm256_loadu_ps(hc), p0, q0);
      MacAvx2Parts(_mm256_loadu_ps(xc + 8), _mm256_loadu_ps(hc + 8), p1, q1);
    }
    _mm256_storeu_ps(acc + f, _mm256_addsub_ps(p0, q0));
    _mm256_storeu_ps(acc + f + 8, _mm256_addsub_ps(p1, q1));
  }
  for (; k + 4 <= bins; k += 4) {
    const uint32_t f = 2 * k;
    __m256 p = _mm256_loadu_ps(acc + f), q = _mm256_setzero_ps();
    for (uint32_t c = 0; c < count; ++c)
      MacAvx2Parts(_mm256_loadu_ps(x[c] + f), _mm256_loadu_ps(h[c] + f), p, q);
    _mm256_storeu_ps(acc + f, _mm256_addsub_ps(p, q));
  }
  for (; k < bins; ++k)
    for (uint32_t c = 0; c < count; ++c) MacScalar(x[c] + 2 * k, h[c] + 2 * k, acc + 2 * k);
}

#undef FDN_AVX2

}  // namespace

int32_t FdnSimdLevelSupported() { return SupportedLevel(); }

int32_t FdnSimdLevelGet() {
  const int32_t level = g_level.load(std::memory_order_relaxed);
  return level < 0 ? SupportedLevel() : level;
}

int32_t FdnSimdLevelSet(int32_t level) {
  const int32_t supported = SupportedLevel();
  if (level < FDN_SIMD_SSE2) level = FDN_SIMD_SSE2;
  if (level > supported) level = supported;
  g_level.store(level, std::memory_order_relaxed);
  return level;
}

int32_t FdnAddFloats(float* a, const float* b, uint32_t n) {
  if (n == 0) return QEL_OK;
  if (!a || !b) return QEL_ERR_INVALID_ARG;
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm_storeu_ps(a + i, _mm_add_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
    _mm_storeu_ps(a + i + 4, _mm_add_ps(_mm_loadu_ps(a + i + 4), _mm_loadu_ps(b + i + 4)));
  }
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(a + i, _mm_add_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
  for (; i < n; ++i) a[i] += b[i];
  return QEL_OK;
}

int32_t FdnCopyFloats(const float* src, float* dst, uint32_t n) {
  if (n == 0) return QEL_OK;
  if (!src || !dst) return QEL_ERR_INVALID_ARG;
  std::memmove(dst, src, static_cast<size_t>(n) * sizeof(float));
  return QEL_OK;
}

int32_t FdnScale(float* x, float g, uint32_t n) {
  if (n == 0) return QEL_OK;
  if (!x) return QEL_ERR_INVALID_ARG;
  const __m128 vg = _mm_set1_ps(g);
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm_storeu_ps(x + i, _mm_mul_ps(_mm_loadu_ps(x + i), vg));
    _mm_storeu_ps(x + i + 4, _mm_mul_ps(_mm_loadu_ps(x + i + 4), vg));
  }
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(x + i, _mm_mul_ps(_mm_loadu_ps(x + i), vg));
  for (; i < n; ++i) x[i] *= g;
  return QEL_OK;
}

int32_t FdnScaleCopy(const float* src, float* dst, float g, uint32_t n) {
  if (n == 0) return QEL_OK;
  if (!src || !dst) return QEL_ERR_INVALID_ARG;
  const __m128 vg = _mm_set1_ps(g);
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm_storeu_ps(dst + i, _mm_mul_ps(_mm_loadu_ps(src + i), vg));
    _mm_storeu_ps(dst + i + 4, _mm_mul_ps(_mm_loadu_ps(src + i + 4), vg));
  }
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(dst + i, _mm_mul_ps(_mm_loadu_ps(src + i), vg));
  for (; i < n; ++i) dst[i] = g * src[i];
  return QEL_OK;
}

int32_t FdnScaleAdd(const float* src, float* dst, float g, uint32_t n) {
  if (n == 0) return QEL_OK;
  if (!src || !dst) return QEL_ERR_INVALID_ARG;
  const __m128 vg = _mm_set1_ps(g);
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm_storeu_ps(dst + i, _mm_add_ps(_mm_loadu_ps(dst + i), _mm_mul_ps(_mm_loadu_ps(src + i), vg)));
    _mm_storeu_ps(dst + i + 4,
                  _mm_add_ps(_mm_loadu_ps(dst + i + 4), _mm_mul_ps(_mm_loadu_ps(src + i + 4), vg)));
  }
  for (; i + 4 <= n; i += 4)
    _mm_storeu_ps(dst + i, _mm_add_ps(_mm_loadu_ps(dst + i), _mm_mul_ps(_mm_loadu_ps(src + i), vg)));
  for (; i < n; ++i) dst[i] += g * src[i];
  return QEL_OK;
}

int32_t FdnInt16ToFloat(const int16_t* taps, float* dst, int32_t shift, uint32_t n) {
  if (n == 0) return QEL_OK;
  if (!taps || !dst) return QEL_ERR_INVALID_ARG;
  // A power of two: every product below is exact for shifts within +-30.
  // Beyond +-1000 the scale is 0 or infinity anyway; limiting the exponent
  // there keeps the negation of INT32_MIN from overflowing.
  const int32_t exponent = shift >= 1000 ? -1000 : (shift <= -1000 ? 1000 : -shift);
  const float g = std::ldexp(1.0f, exponent);
  const __m128 vg = _mm_set1_ps(g);
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps + i));
    // Sign-extend each int16 by placing it in the top half and shifting down.
    const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
    const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
    _mm_storeu_ps(dst + i, _mm_mul_ps(_mm_cvtepi32_ps(lo), vg));
    _mm_storeu_ps(dst + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(hi), vg));
  }
  for (; i < n; ++i) dst[i] = static_cast<float>(taps[i]) * g;
  return QEL_OK;
}

int32_t FdnComplexMac(const float* x, const float* h, float* acc, uint32_t bins) {
  if (bins == 0) return QEL_OK;
  if (!x || !h || !acc) return QEL_ERR_INVALID_ARG;
  if (FdnSimdLevelGet() >= FDN_SIMD_AVX2)
    ComplexMacAvx2(x, h, acc, bins);
  else
    ComplexMacSse2(x, h, acc, bins);
  return QEL_OK;
}

int32_t FdnComplexMacMulti(const float* const* x, const float* const* h, uint32_t count,
                           float* acc, uint32_t bins) {
  if (bins == 0 || count == 0) return QEL_OK;
  if (!x || !h || !acc) return QEL_ERR_INVALID_ARG;
  for (uint32_t c = 0; c < count; ++c)
    if (!x[c] || !h[c]) return QEL_ERR_INVALID_ARG;
  if (FdnSimdLevelGet() >= FDN_SIMD_AVX2)
    ComplexMacMultiAvx2(x, h, count, acc, bins);
  else
    ComplexMacMultiSse2(x, h, count, acc, bins);
  return QEL_OK;
}

int32_t FdnZeroFloats(float* x, uint32_t n) {
  if (n == 0) return QEL_OK;
  if (!x) return QEL_ERR_INVALID_ARG;
  std::memset(x, 0, static_cast<size_t>(n) * sizeof(float));
  return QEL_OK;
}

int32_t FdnZeroWords(void* x, uint32_t n) {
  if (n == 0) return QEL_OK;
  if (!x) return QEL_ERR_INVALID_ARG;
  std::memset(x, 0, static_cast<size_t>(n) * 8u);
  return QEL_OK;
}

int32_t FdnCopyInt16(const int16_t* src, int16_t* dst, uint32_t n) {
  if (n == 0) return QEL_OK;
  if (!src || !dst) return QEL_ERR_INVALID_ARG;
  std::memmove(dst, src, static_cast<size_t>(n) * sizeof(int16_t));
  return QEL_OK;
}

int32_t FdnZeroInt16(int16_t* x, uint32_t n) {
  if (n == 0) return QEL_OK;
  if (!x) return QEL_ERR_INVALID_ARG;
  std::memset(x, 0, static_cast<size_t>(n) * sizeof(int16_t));
  return QEL_OK;
}
