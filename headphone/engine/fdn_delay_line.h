// Frequency-domain delay line: the accumulator side of uniformly
// partitioned overlap-add convolution.
//
// A line for L taps in partitions of B (a power of two; transform size
// N = 2B) is a ring of P = ceil(L / B) spectra ("slots") of B + 1 complex
// bins. Per block of B new input samples:
//   1. the caller forward-transforms the block (FdnFftForward, N/2 = B
//      samples zero-padded to N) into a spectrum X;
//   2. FdnFreqDelayLineAccumulate adds X * H_i into slot (current + i) mod P
//      for every partition i of a filter (once per filter feeding the line;
//      many filters may feed one line, e.g. every room channel into one ear);
//   3. FdnFreqDelayLineOutput inverse-transforms the current slot with
//      overlap-add into B output samples, zeroes the slot and advances.
// Slot s thus collects the products due s blocks ahead, and the output of a
// block is sum_i X(block - i) * H_i: the exact linear convolution of the
// input with the L-tap filter, with no added latency.
//
// The object lives in a caller block of FdnFreqDelayLineGetSize bytes
// (8-byte aligned): a 32-byte header, a table of P slot pointers, then the
// slots. Processing never allocates, locks or throws. Release only detaches.
#pragma once

#include <cstdint>

#include "headphone/engine/fdn_fft.h"
#include "headphone/engine/fdn_partitioned.h"
#include "headphone/engine/zph_status.h"

struct FdnFreqDelayLine {
  uint32_t fftSize;   // N = 2B
  uint32_t halfSize;  // B = N/2 (bins per slot: B + 1)
  uint32_t slots;     // P
  uint32_t current;   // index of the slot the next output comes from
  float** table;      // P slot pointers; null once released
  uint64_t reserved;
};
static_assert(sizeof(FdnFreqDelayLine) == 32, "delay line header is 32 bytes");

// P * (N/2 + 2) * 8 + 32 bytes (8256 for L = 1024, partition 512); 0 when
// the arguments are refused (see Init) or the size exceeds 32 bits.
uint32_t FdnFreqDelayLineGetSize(uint32_t length, uint32_t partition);

// Lays out the line with every slot zero and the current index 0.
// QEL_ERR_INVALID_ARG: null, L or partition 0, size beyond 32 bits;
// QEL_ERR_MISALIGNED: not 8-byte aligned; QEL_ERR_INVALID_SIZE: partition
// not a power of two (or too large); QEL_ERR_SIZE_MISMATCH: the layout
// disagrees with FdnFreqDelayLineGetSize.
int32_t FdnFreqDelayLineInit(FdnFreqDelayLine* line, uint32_t length, uint32_t partition);

// Zeroes every slot; the current index stays. QEL_ERR_INVALID_ARG for null
// or a released line.
int32_t FdnFreqDelayLineClear(FdnFreqDelayLine* line);

// acc(slot (current + i) mod P) += spectrum * H_i for every partition i of
// `filter`. `spectrum` holds N/2 + 1 bins. Mode 2 filters need neither fft
// nor work; modes 0 and 1 transform each partition on the fly with `fft`
// (size N) in `work` (FdnScratchSizeForFft(B, mode) bytes).
// QEL_ERR_INVALID_ARG: a null or released argument, a filter whose
// partition count or transform size differs from the line's, modes 0 and 1
// without fft or work; QEL_ERR_INVALID_SIZE: a mode 2 filter with pending
// partitions, or an fft that is not of size N or cannot transform. Nothing
// is touched on failure.
int32_t FdnFreqDelayLineAccumulate(FdnFreqDelayLine* line, const float* spectrum,
                                   const FdnPartitionedFilter* filter, const FdnFft* fft,
                                   float* work);

// The same for `count` spectrum/filter pairs at once (mode 2 filters only):
// slot by slot, all pairs are multiplied into a slot while it is in cache,
// so the ring is read and written once per block instead of once per pair.
// Equal to `count` calls of FdnFreqDelayLineAccumulate up to rounding.
// Errors as above (a filter in mode 0 or 1 is QEL_ERR_INVALID_ARG), all
// checked before any slot is touched.
int32_t FdnFreqDelayLineAccumulateMulti(FdnFreqDelayLine* line, const float* const* spectra,
                                        const FdnPartitionedFilter* const* filters,
                                        uint32_t count);

// The same over the first `partitions` partitions of every filter only (all
// of them when `partitions` is at least P): for filters whose later
// partitions are known to be zero, which then cost nothing. Errors as for
// FdnFreqDelayLineAccumulateMulti.
int32_t FdnFreqDelayLineAccumulateMultiFirst(FdnFreqDelayLine* line, const float* const* spectra,
                                             const FdnPartitionedFilter* const* filters,
                                             uint32_t count, uint32_t partitions);

// Inverse-transforms the current slot with overlap-add into N/2 output
// samples (overlap: the N/2 floats carried between calls, see
// FdnFftInverse), zeroes the slot and advances the current index. `work`
// holds FdnFftWorkSize(N) bytes. QEL_ERR_INVALID_ARG for null or released
// arguments; QEL_ERR_INVALID_SIZE when the fft is not of size N or cannot
// transform: then nothing is written, the slot keeps its sum and the index
// does not move.
int32_t FdnFreqDelayLineOutput(FdnFreqDelayLine* line, float* output, float* overlap,
                               const FdnFft* fft, float* work);

// Forgets the slot table. QEL_ERR_INVALID_ARG for null.
int32_t FdnFreqDelayLineRelease(FdnFreqDelayLine* line);
