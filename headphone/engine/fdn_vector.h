// Vector kernels of the headphone engine: element-wise float arithmetic,
// int16-to-float tap conversion, complex multiply-accumulate over
// interleaved spectra, and zeroing and copying.
//
// Conventions shared by every kernel:
// - n counts elements of the kernel's type (floats, int16, 8-byte words or
//   complex bins); n = 0 does nothing and succeeds whatever the pointers.
// - Pointers need only their element's natural alignment; the SIMD paths
//   use unaligned loads and stores.
// - An output may be the very same array as an input (in-place use), but
//   arrays must not overlap partially, except for the copy kernels, which
//   behave like memmove.
// - Each returns QEL_OK, or QEL_ERR_INVALID_ARG when n > 0 and a pointer is
//   null (nothing is written then).
// - No kernel allocates, locks or throws: all are safe on the audio thread.
//
// The hot kernels (complex multiply-accumulate) have an SSE2 path (the
// x86-64 baseline) and an AVX2+FMA path chosen at run time. The paths
// round differently (fused against separate multiply and add); neither is
// bit-exact with the other.
#pragma once

#include <cstdint>

#include "headphone/engine/zph_status.h"

// Instruction-set level of the SIMD paths of the FFT and the kernels.
enum FdnSimdLevel : int32_t {
  FDN_SIMD_SSE2 = 0,  // x86-64 baseline
  FDN_SIMD_AVX2 = 1,  // AVX2 with FMA
};

// Highest level the processor (and operating system) supports.
int32_t FdnSimdLevelSupported();
// Level in force: the supported one unless lowered by FdnSimdLevelSet.
int32_t FdnSimdLevelGet();
// Lowers (or restores) the level in force, clamped to the supported one;
// returns the level now in force. Meant for tests and benchmarks that
// compare the paths; never change it while another thread processes.
int32_t FdnSimdLevelSet(int32_t level);

// a[i] += b[i]
int32_t FdnAddFloats(float* a, const float* b, uint32_t n);
// dst[i] = src[i]
int32_t FdnCopyFloats(const float* src, float* dst, uint32_t n);
// x[i] *= g
int32_t FdnScale(float* x, float g, uint32_t n);
// dst[i] = g * src[i]
int32_t FdnScaleCopy(const float* src, float* dst, float g, uint32_t n);
// dst[i] += g * src[i]
int32_t FdnScaleAdd(const float* src, float* dst, float g, uint32_t n);
// dst[i] = taps[i] * 2^-shift. Meant for shifts from -30 to 30, where the
// result is exact; any shift is safe (the scale is ldexpf(1, -shift)).
int32_t FdnInt16ToFloat(const int16_t* taps, float* dst, int32_t shift, uint32_t n);
// acc[k] += x[k] * h[k] over `bins` complex bins stored as interleaved
// (re, im) float pairs: re += xr*hr - xi*hi, im += xr*hi + xi*hr.
int32_t FdnComplexMac(const float* x, const float* h, float* acc, uint32_t bins);
// acc[k] += sum over c < count of x[c][k] * h[c][k]: the multiply-accumulate
// of `count` spectrum/filter pairs into one accumulator, which is read and
// written once instead of `count` times. null entries in x or h are refused
// like null arrays.
int32_t FdnComplexMacMulti(const float* const* x, const float* const* h, uint32_t count,
                           float* acc, uint32_t bins);
// zero n floats
int32_t FdnZeroFloats(float* x, uint32_t n);
// zero n 8-byte words (n complex bins)
int32_t FdnZeroWords(void* x, uint32_t n);
// dst[i] = src[i] for int16
int32_t FdnCopyInt16(const int16_t* src, int16_t* dst, uint32_t n);
// zero n int16
int32_t FdnZeroInt16(int16_t* x, uint32_t n);
