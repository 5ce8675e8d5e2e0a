// Real-input FFT of the headphone engine and the size helpers of its
// transforms.
//
// A transform of size N (a power of two, at least 16) works on N/2 real
// input samples, zero-padded to N, and produces N/2 + 1 complex bins stored
// as interleaved (re, im) float pairs, bin 0 first:
//
//   X[k] = sum_{n < N/2} x[n] * exp(-2*pi*i*k*n/N),  k = 0 .. N/2,
//
// the unnormalised DFT, with im(X[0]) = im(X[N/2]) = 0 exactly.
//
// The inverse takes N/2 + 1 bins (the imaginary parts of bins 0 and N/2 are
// ignored), forms y = N * IDFT of the Hermitian spectrum (N real values)
// and overlap-adds it:
//
//   output[n]  = (y[n] + overlap[n]) / N,   n < N/2
//   overlap[n] = y[N/2 + n]                 (carried unscaled)
//
// so that a stream of blocks convolved in the frequency domain comes out as
// the linear convolution, block after block.
//
// The object and its tables live in one block of FdnFftGetSize(N) bytes
// given by the caller (8-byte aligned). The tables are computed once by
// FdnFftInit; the transforms only read them, run in the caller's work area
// and never allocate, lock or throw. One object may serve any number of
// transforms, also from different threads, as long as each has its own
// work area.
//
// Sizes that are not powers of two give an object (with a table of N
// (cos, sin) pairs) whose transforms refuse to run.
#pragma once

#include <cstdint>

#include "headphone/engine/zph_status.h"

// Largest transform size an object can be built for; the size functions
// return 0 above it.
constexpr uint32_t FDN_FFT_MAX_SIZE = 1u << 24;

struct FdnFft {
  uint32_t size;       // transform size N
  uint32_t log2Size;   // log2(N) for a power of two, else 0
  float* twiddles;     // power of two: twiddles of the N/2-point complex stages;
                       // otherwise N pairs (cos(2*pi*j/N), sin(2*pi*j/N))
  float* split;        // power of two: N/4 + 1 twiddles that split the complex
                       // result into the real spectrum; otherwise null
  uint64_t reserved;
};
static_assert(sizeof(FdnFft) == 32, "FdnFft header is 32 bytes");

// Bytes of an object of size N, tables included: for a power of two
// 8 * sum over s = 8, 16, ..., N of (s/4 - 1), plus 4 * (N + 2), plus 32
// (8152 for N = 1024); for any other N (and 0) 8 * N + 32. 0 for
// N > FDN_FFT_MAX_SIZE.
uint32_t FdnFftGetSize(uint32_t n);

// Lays out the object in `fft` (FdnFftGetSize(n) bytes, zeroed here first)
// and computes its tables. QEL_ERR_INVALID_ARG for null, QEL_ERR_MISALIGNED
// when not 8-byte aligned, QEL_ERR_INVALID_SIZE for n < 8 or
// n > FDN_FFT_MAX_SIZE, QEL_ERR_SIZE_MISMATCH when the tables would not fit
// the size function's block (nothing is written then).
int32_t FdnFftInit(FdnFft* fft, uint32_t n);

// Whether `fft` is an object initialised for size n whose transforms run:
// n a power of two from 16 to FDN_FFT_MAX_SIZE, tables in place. False for
// null. Modules that hold a transform check it with this before use.
bool FdnFftCanRun(const FdnFft* fft, uint32_t n);

// Forward transform of N/2 floats from `input` into N/2 + 1 bins (N + 2
// floats) in `bins`. `input` may be `bins` itself (in-place transform of a
// partition); otherwise the two must not overlap. `work` holds
// FdnFftWorkSize(N) bytes and must not overlap either.
// QEL_ERR_INVALID_ARG for a null pointer, QEL_ERR_INVALID_SIZE when N is
// not a power of two or below 16; nothing is written on failure.
int32_t FdnFftForward(const FdnFft* fft, const float* input, float* bins, float* work);

// Inverse transform with overlap-add, as described above: reads N/2 + 1
// bins (left unchanged), writes N/2 floats to `output` and updates the N/2
// floats of `overlap`. `output` may be `bins`; otherwise no two of bins,
// output, overlap and work overlap. `work` holds FdnFftWorkSize(N) bytes.
// Errors as for FdnFftForward; nothing is written on failure.
int32_t FdnFftInverse(const FdnFft* fft, const float* bins, float* output, float* overlap,
                      float* work);

// Zeroes the object over FdnFftGetSize(size) bytes (tear-down); an object
// whose size field is out of range has only its header zeroed.
// QEL_ERR_INVALID_ARG for null.
int32_t FdnFftClear(FdnFft* fft);

// Smallest power of two >= x (1 for 0); 0 when x > 2^31, where no 32-bit
// power of two is large enough.
uint32_t FdnNextPow2(uint32_t x);

// ceil(a / b) in integers (equal to the single-precision quotient's ceiling
// for all a, b up to 2^24); 0 when b is 0.
uint32_t FdnCeilDiv(uint32_t a, uint32_t b);

// Bytes of the work area of a transform of size n: 8 + 8n for a power of
// two, 16n + 8 otherwise; 0 for n > FDN_FFT_MAX_SIZE.
uint32_t FdnFftWorkSize(uint32_t n);
