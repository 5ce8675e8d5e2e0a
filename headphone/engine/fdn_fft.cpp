// Real FFT: tables, size helpers and the per-instruction-set drivers. The
// stages themselves are in fdn_fft.inc, compiled once for SSE2 and once for
// AVX2+FMA; the AVX2 copy runs only when the processor has it.
#include "headphone/engine/fdn_fft.h"

#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "headphone/engine/fdn_vector.h"

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

bool IsPow2(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

// log2 of a power of two.
uint32_t Log2(uint32_t n) { return static_cast<uint32_t>(__builtin_ctz(n)); }

// Complex entries of the stage twiddles of an m-point transform: three per
// butterfly column of every radix-4 stage.
uint32_t StageTwiddleCount(uint32_t m) {
  uint32_t count = 0;
  for (uint32_t n = m; n >= 4; n >>= 2) count += 3 * (n >> 2);
  return count;
}

// Scalar forms of one step of the split passes (the tails of the vector
// loops); see SplitForward and SplitInverse in fdn_fft.inc.
inline void SplitForwardOne(const float* z, float* x, const float* split, uint32_t m, uint32_t k) {
  const uint32_t j = m - k;
  const float ar = z[2 * k], ai = z[2 * k + 1];
  const float br = z[2 * j], bi = -z[2 * j + 1];
  const float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
  const float dr = ar - br, di = ai - bi;
  const float tr = split[2 * k], ti = split[2 * k + 1];
  const float pr = dr * tr - di * ti, pi = dr * ti + di * tr;
  x[2 * k] = er + pr;
  x[2 * k + 1] = ei + pi;
  x[2 * j] = er - pr;
  x[2 * j + 1] = pi - ei;
}

inline void SplitInverseOne(const float* x, float* z, const float* split, uint32_t m, uint32_t k) {
  const uint32_t j = m - k;
  const float ar = x[2 * k], ai = x[2 * k + 1];
  const float br = x[2 * j], bi = -x[2 * j + 1];
  const float sr = ar + br, si = ai + bi;
  const float dr = 2.0f * (ar - br), di = 2.0f * (ai - bi);
  const float tr = split[2 * k], ti = split[2 * k + 1];
  const float ur = dr * tr + di * ti, ui = di * tr - dr * ti;
  z[2 * k] = sr + ur;
  z[2 * k + 1] = si + ui;
  z[2 * j] = sr - ur;
  z[2 * j + 1] = ui - si;
}

}  // namespace

// ------------------------------------------------------------------ SSE2

// FDN_FFT_TARGET marks every function of an instruction-set copy (the policy
// V and the stages of fdn_fft.inc): nothing for SSE2, the baseline of the
// build; target("avx2,fma") for the AVX2 copy. A function attribute, unlike
// a target pragma over the region, is honoured by both g++ and clang.
#define FDN_FFT_TARGET

namespace fdn_sse2 {
namespace {

struct V {
  using R = __m128;
  static constexpr uint32_t W = 2;  // complex values per register
  struct Tw {
    __m128 re, im;
  };
  FDN_FFT_TARGET static R load(const float* p) { return _mm_loadu_ps(p); }
  FDN_FFT_TARGET static void store(float* p, R v) { _mm_storeu_ps(p, v); }
  FDN_FFT_TARGET static R add(R a, R b) { return _mm_add_ps(a, b); }
  FDN_FFT_TARGET static R sub(R a, R b) { return _mm_sub_ps(a, b); }
  FDN_FFT_TARGET static R mul(R a, R b) { return _mm_mul_ps(a, b); }
  FDN_FFT_TARGET static R set1(float f) { return _mm_set1_ps(f); }
  FDN_FFT_TARGET static R sign_even() { return _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, INT32_MIN)); }
  FDN_FFT_TARGET static R sign_odd() { return _mm_castsi128_ps(_mm_set_epi32(INT32_MIN, 0, INT32_MIN, 0)); }
  FDN_FFT_TARGET static R swap(R v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)); }
  FDN_FFT_TARGET static R mul_ni(R v) { return _mm_xor_ps(swap(v), sign_odd()); }   // (im, -re)
  FDN_FFT_TARGET static R mul_pi(R v) { return _mm_xor_ps(swap(v), sign_even()); }  // (-im, re)
  FDN_FFT_TARGET static R conj(R v) { return _mm_xor_ps(v, sign_odd()); }
  FDN_FFT_TARGET static R reverse(R v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)); }
  FDN_FFT_TARGET static Tw tw_lanes(R w) {
    return {_mm_shuffle_ps(w, w, _MM_SHUFFLE(2, 2, 0, 0)), _mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 3, 1, 1))};
  }
  FDN_FFT_TARGET static Tw tw_bcast(const float* w) { return {_mm_set1_ps(w[0]), _mm_set1_ps(w[1])}; }
  template <bool Conj>
  FDN_FFT_TARGET static R cmul(R a, const Tw& w) {
    const R t = _mm_xor_ps(_mm_mul_ps(swap(a), w.im), Conj ? sign_odd() : sign_even());
    return _mm_add_ps(_mm_mul_ps(a, w.re), t);
  }
  // Register r holds output r of columns p, p+1; memory wants y[4p + r].
  FDN_FFT_TARGET static void store_t4(float* y, R r0, R r1, R r2, R r3) {
    _mm_storeu_ps(y, _mm_movelh_ps(r0, r1));
    _mm_storeu_ps(y + 4, _mm_movelh_ps(r2, r3));
    _mm_storeu_ps(y + 8, _mm_movehl_ps(r1, r0));
    _mm_storeu_ps(y + 12, _mm_movehl_ps(r3, r2));
  }
};

#include "headphone/engine/fdn_fft.inc"

}  // namespace

void RunForward(const FdnFft* f, const float* in, float* bins, float* work) {
  Forward(f->twiddles, f->split, f->size >> 1, in, bins, work);
}
void RunInverse(const FdnFft* f, const float* bins, float* out, float* ov, float* work) {
  Inverse(f->twiddles, f->split, f->size >> 1, bins, out, ov, work, 1.0f / static_cast<float>(f->size));
}

}  // namespace fdn_sse2

// ------------------------------------------------------------------ AVX2+FMA

#undef FDN_FFT_TARGET
#define FDN_FFT_TARGET __attribute__((target("avx2,fma")))

namespace fdn_avx2 {
namespace {

struct V {
  using R = __m256;
  static constexpr uint32_t W = 4;
  struct Tw {
    __m256 re, im;
  };
  FDN_FFT_TARGET static R load(const float* p) { return _mm256_loadu_ps(p); }
  FDN_FFT_TARGET static void store(float* p, R v) { _mm256_storeu_ps(p, v); }
  FDN_FFT_TARGET static R add(R a, R b) { return _mm256_add_ps(a, b); }
  FDN_FFT_TARGET static R sub(R a, R b) { return _mm256_sub_ps(a, b); }
  FDN_FFT_TARGET static R mul(R a, R b) { return _mm256_mul_ps(a, b); }
  FDN_FFT_TARGET static R set1(float f) { return _mm256_set1_ps(f); }
  FDN_FFT_TARGET static R sign_even() { return _mm256_castsi256_ps(_mm256_set1_epi64x(0x0000000080000000LL)); }
  FDN_FFT_TARGET static R sign_odd() { return _mm256_castsi256_ps(_mm256_set1_epi64x(static_cast<long long>(0x8000000000000000ULL))); }
  FDN_FFT_TARGET static R swap(R v) { return _mm256_permute_ps(v, 0xB1); }
  FDN_FFT_TARGET static R mul_ni(R v) { return _mm256_xor_ps(swap(v), sign_odd()); }
  FDN_FFT_TARGET static R mul_pi(R v) { return _mm256_xor_ps(swap(v), sign_even()); }
  FDN_FFT_TARGET static R conj(R v) { return _mm256_xor_ps(v, sign_odd()); }
  FDN_FFT_TARGET static R reverse(R v) {
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), _MM_SHUFFLE(0, 1, 2, 3)));
  }
  FDN_FFT_TARGET static Tw tw_lanes(R w) { return {_mm256_moveldup_ps(w), _mm256_movehdup_ps(w)}; }
  FDN_FFT_TARGET static Tw tw_bcast(const float* w) { return {_mm256_broadcast_ss(w), _mm256_broadcast_ss(w + 1)}; }
  // even lanes a*wr - swap(a)*wi, odd lanes a*wr + swap(a)*wi (or the
  // reverse for the conjugate).
  template <bool Conj>
  FDN_FFT_TARGET static R cmul(R a, const Tw& w) {
    const R t = _mm256_mul_ps(swap(a), w.im);
    return Conj ? _mm256_fmsubadd_ps(a, w.re, t) : _mm256_fmaddsub_ps(a, w.re, t);
  }
  // Register r holds output r of columns p .. p+3; memory wants y[4p + r]:
  // a 4x4 transpose of complex values.
  FDN_FFT_TARGET static void store_t4(float* y, R r0, R r1, R r2, R r3) {
    const __m256d t0 = _mm256_unpacklo_pd(_mm256_castps_pd(r0), _mm256_castps_pd(r1));
    const __m256d t1 = _mm256_unpackhi_pd(_mm256_castps_pd(r0), _mm256_castps_pd(r1));
    const __m256d t2 = _mm256_unpacklo_pd(_mm256_castps_pd(r2), _mm256_castps_pd(r3));
    const __m256d t3 = _mm256_unpackhi_pd(_mm256_castps_pd(r2), _mm256_castps_pd(r3));
    _mm256_storeu_ps(y, _mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x20)));
    _mm256_storeu_ps(y + 8, _mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x20)));
    _mm256_storeu_ps(y + 16, _mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x31)));
    _mm256_storeu_ps(y + 24, _mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x31)));
  }
};

#include "headphone/engine/fdn_fft.inc"

}  // namespace

void RunForward(const FdnFft* f, const float* in, float* bins, float* work) {
  Forward(f->twiddles, f->split, f->size >> 1, in, bins, work);
}
void RunInverse(const FdnFft* f, const float* bins, float* out, float* ov, float* work) {
  Inverse(f->twiddles, f->split, f->size >> 1, bins, out, ov, work, 1.0f / static_cast<float>(f->size));
}

}  // namespace fdn_avx2

#undef FDN_FFT_TARGET

// ------------------------------------------------------------------ API

namespace {

// Smallest size the AVX2 stages handle (the first stage takes four
// butterfly columns at a time).
constexpr uint32_t kAvx2MinSize = 32;

bool UseAvx2(uint32_t n) { return n >= kAvx2MinSize && FdnSimdLevelGet() >= FDN_SIMD_AVX2; }


// Computes the tables of an object whose size is set, into the memory that
// follows its header (the caller has checked that they fit).
void FdnFftBuildTables(FdnFft* fft) {
  const uint32_t n = fft->size;
  const uint32_t m = n >> 1;
  float* tables = reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(fft) + sizeof(FdnFft));
  fft->twiddles = tables;
  if (!IsPow2(n)) {
    // Kept for completeness: such an object refuses to transform.
    for (uint32_t j = 0; j < n; ++j) {
      const double a = kTwoPi * j / n;
      tables[2 * j] = static_cast<float>(std::cos(a));
      tables[2 * j + 1] = static_cast<float>(std::sin(a));
    }
    fft->split = nullptr;
    fft->log2Size = 0;
    return;
  }
  fft->log2Size = Log2(n);
  // Stage twiddles: per radix-4 stage of sub-length s, the columns
  // p < s/4 of W_s^p, then of W_s^2p, then of W_s^3p (W_s = exp(-2*pi*i/s)).
  float* t = tables;
  for (uint32_t s = m; s >= 4; s >>= 2) {
    const uint32_t cols = s >> 2;
    for (uint32_t r = 1; r <= 3; ++r) {
      for (uint32_t p = 0; p < cols; ++p) {
        const double a = kTwoPi * static_cast<double>((static_cast<uint64_t>(r) * p) % s) / s;
        *t++ = static_cast<float>(std::cos(a));
        *t++ = static_cast<float>(-std::sin(a));
      }
    }
  }
  // Split twiddles: -i/2 * W_N^k for k = 0 .. N/4.
  fft->split = t;
  for (uint32_t k = 0; k <= m / 2; ++k) {
    const double a = kTwoPi * k / n;
    *t++ = static_cast<float>(-0.5 * std::sin(a));
    *t++ = static_cast<float>(-0.5 * std::cos(a));
  }
}
}  // namespace

bool FdnFftCanRun(const FdnFft* fft, uint32_t n) {
  return fft && fft->size == n && n >= 16 && n <= FDN_FFT_MAX_SIZE && IsPow2(n) && fft->log2Size == Log2(n) &&
         fft->twiddles && fft->split;
}

uint32_t FdnFftGetSize(uint32_t n) {
  if (n > FDN_FFT_MAX_SIZE) return 0;
  if (!IsPow2(n)) return 8u * n + 32u;
  uint64_t entries = 0;
  for (uint64_t s = 8; s <= n; s <<= 1) entries += s / 4 - 1;
  return static_cast<uint32_t>(8 * entries + 4 * (static_cast<uint64_t>(n) + 2) + 32);
}

int32_t FdnFftInit(FdnFft* fft, uint32_t n) {
  if (!fft) return QEL_ERR_INVALID_ARG;
  if (reinterpret_cast<uintptr_t>(fft) & 7u) return QEL_ERR_MISALIGNED;
  if (n < 8 || n > FDN_FFT_MAX_SIZE) return QEL_ERR_INVALID_SIZE;
  const uint32_t total = FdnFftGetSize(n);
  const bool pow2 = IsPow2(n);
  const uint32_t m = n >> 1;
  const uint64_t stageEntries = pow2 ? StageTwiddleCount(m) : n;
  const uint64_t splitEntries = pow2 ? m / 2 + 1 : 0;
  const uint64_t laidOut = sizeof(FdnFft) + 8 * (stageEntries + splitEntries);
  if (laidOut > total) return QEL_ERR_SIZE_MISMATCH;

  std::memset(static_cast<void*>(fft), 0, total);
  fft->size = n;
  FdnFftBuildTables(fft);
  return QEL_OK;
}

int32_t FdnFftForward(const FdnFft* fft, const float* input, float* bins, float* work) {
  if (!fft || !input || !bins || !work) return QEL_ERR_INVALID_ARG;
  if (!FdnFftCanRun(fft, fft->size)) return QEL_ERR_INVALID_SIZE;
  if (UseAvx2(fft->size))
    fdn_avx2::RunForward(fft, input, bins, work);
  else
    fdn_sse2::RunForward(fft, input, bins, work);
  return QEL_OK;
}

int32_t FdnFftInverse(const FdnFft* fft, const float* bins, float* output, float* overlap,
                      float* work) {
  if (!fft || !bins || !output || !overlap || !work) return QEL_ERR_INVALID_ARG;
  if (!FdnFftCanRun(fft, fft->size)) return QEL_ERR_INVALID_SIZE;
  if (UseAvx2(fft->size))
    fdn_avx2::RunInverse(fft, bins, output, overlap, work);
  else
    fdn_sse2::RunInverse(fft, bins, output, overlap, work);
  return QEL_OK;
}

int32_t FdnFftClear(FdnFft* fft) {
  if (!fft) return QEL_ERR_INVALID_ARG;
  // Only an initialised object's size is trusted to span its block.
  const uint32_t n = fft->size;
  const uint32_t bytes = (n >= 8 && n <= FDN_FFT_MAX_SIZE) ? FdnFftGetSize(n) : sizeof(FdnFft);
  std::memset(static_cast<void*>(fft), 0, bytes);
  return QEL_OK;
}

uint32_t FdnNextPow2(uint32_t x) {
  if (x == 0) return 1;
  if (x > (1u << 31)) return 0;
  uint32_t v = x - 1;
  v |= v >> 1;
  v |= v >> 2;
  v |= v >> 4;
  v |= v >> 8;
  v |= v >> 16;
  return v + 1;
}

uint32_t FdnCeilDiv(uint32_t a, uint32_t b) {
  if (b == 0) return 0;
  return static_cast<uint32_t>((static_cast<uint64_t>(a) + b - 1) / b);
}

uint32_t FdnFftWorkSize(uint32_t n) {
  if (n > FDN_FFT_MAX_SIZE) return 0;
  return IsPow2(n) ? 8u + 8u * n : 16u * n + 8u;
}
