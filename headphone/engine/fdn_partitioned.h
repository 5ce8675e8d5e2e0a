// An impulse response cut into equal partitions, the filter side of the
// engine's uniformly partitioned overlap-add convolution (the accumulator
// side is FdnFreqDelayLine, fdn_delay_line.h).
//
// A filter of L taps with partition size B (a power of two) uses transforms
// of size N = 2B and has P = ceil(L / B) partitions; partition i holds taps
// i*B .. i*B + B - 1, the last one c = L - B*(P - 1) taps followed by zeros.
// Storage modes:
//   FDN_STORE_INT16   (0): B int16 taps per partition, scaled by 2^-shift
//                          and transformed on the fly when accumulated;
//   FDN_STORE_FLOAT   (1): B float taps, transformed on the fly;
//   FDN_STORE_SPECTRA (2): B + 1 complex bins (the forward transform of the
//                          zero-padded partition), ready for multiplication.
// The engine uses mode 2; modes 0 and 1 trade an FFT per partition and
// block for a smaller footprint.
//
// Mode 2 loads either at once (given a transform) or delayed: the taps are
// stored as floats and the partitions stay pending until
// FdnPartitionedFilterTransformPending turns them into spectra, a budget at
// a time, in place.
//
// The object lives in a caller block of FdnPartitionedFilterGetSize bytes
// (8-byte aligned): a 40-byte header, a table of P partition pointers, then
// the partitions, each on an 8-byte boundary. Release only detaches.
#pragma once

#include <cstdint>

#include "headphone/engine/fdn_fft.h"
#include "headphone/engine/zph_status.h"

enum FdnStorageMode : uint8_t {
  FDN_STORE_INT16 = 0,
  FDN_STORE_FLOAT = 1,
  FDN_STORE_SPECTRA = 2,
};

struct FdnPartitionedFilter {
  uint8_t mode;           // FdnStorageMode
  uint8_t reserved0;
  int16_t shift;          // tap scale 2^-shift of int16 storage
  uint32_t length;        // L, taps
  uint32_t fftSize;       // N = 2B
  uint32_t partitionSize; // B = N/2
  uint32_t transformed;   // partitions held as spectra (mode 2)
  uint32_t partitions;    // P
  void** table;           // P partition pointers; null once released
  uint64_t reserved1;
};
static_assert(sizeof(FdnPartitionedFilter) == 40, "filter header is 40 bytes");

// Geometry shared by filters and delay lines: for L taps in partitions of
// `partition`, the transform size N = 2 * partition and the partition count
// P = ceil(L / partition). QEL_ERR_INVALID_ARG for L = 0 or partition = 0,
// QEL_ERR_INVALID_SIZE for a partition that is not a power of two or whose
// transform would exceed FDN_FFT_MAX_SIZE. Either output may be null.
int32_t FdnPartitionGeometry(uint32_t length, uint32_t partition, uint32_t* fftSize,
                             uint32_t* count);

// Bytes of one stored partition: N bytes (mode 0), 2N (mode 1), 4N + 8
// (mode 2), each rounded up to a multiple of 8; 0 for a mode above 2.
uint32_t FdnPartitionStorageSize(uint32_t fftSize, uint32_t mode);

// 8 * P + P * (partition storage) + 40 bytes (8264 for L = 1024,
// partition 512, mode 2); 0 when the arguments are refused (see Init) or
// the size exceeds 32 bits.
uint32_t FdnPartitionedFilterGetSize(uint32_t length, uint32_t partition, uint32_t mode);

// Lays out the filter with all partitions zero and none transformed.
// QEL_ERR_INVALID_ARG: null, mode above 2, L or partition 0, size beyond
// 32 bits; QEL_ERR_MISALIGNED: not 8-byte aligned; QEL_ERR_INVALID_SIZE:
// partition not a power of two (or too large); QEL_ERR_SIZE_MISMATCH: the
// layout disagrees with FdnPartitionedFilterGetSize.
int32_t FdnPartitionedFilterInit(FdnPartitionedFilter* filter, uint32_t length, uint32_t partition,
                                 uint32_t mode);

// Loads L taps: int16 for mode 0, float for modes 1 and 2. The shift is
// stored (it scales int16 taps when they are accumulated). Mode 2 with an
// `fft` (of size N) transforms every partition now, using `work`
// (FdnFftWorkSize(N) bytes); mode 2 without one stores the float taps and
// leaves every partition pending. Modes 0 and 1 need neither.
// QEL_ERR_INVALID_ARG: null filter or taps, released filter, mode 2 with an
// fft but no work; QEL_ERR_INVALID_SIZE: the fft's size is not N or it
// cannot transform. The filter is unchanged on failure.
int32_t FdnPartitionedFilterLoad(FdnPartitionedFilter* filter, const void* taps, int16_t shift,
                                 const FdnFft* fft, float* work);

// Transforms the next min(count, pending) pending partitions in place, in
// order (mode 2; other modes have none and return QEL_OK). Errors as for
// Load, checked before any partition is touched.
int32_t FdnPartitionedFilterTransformPending(FdnPartitionedFilter* filter, uint32_t count,
                                             const FdnFft* fft, float* work);

// Partitions still pending: P minus the transformed count in mode 2, else 0
// (0 for null).
uint32_t FdnPartitionedFilterPending(const FdnPartitionedFilter* filter);

// 1 unless the filter is in mode 2 with partitions still pending (or is
// null or released: 0).
int32_t FdnPartitionedFilterIsReady(const FdnPartitionedFilter* filter);

// Forgets the partition table (the memory goes back with the caller's
// block). QEL_ERR_INVALID_ARG for null.
int32_t FdnPartitionedFilterRelease(FdnPartitionedFilter* filter);

// Bytes of work area that loading and accumulating a filter of this
// partition size need: mode 2, FdnFftWorkSize(N) + 8; modes 0 and 1 add
// room for the partition's spectrum, (N/2 + 1) * 8 bytes, placed first.
// 0 for refused arguments.
uint32_t FdnScratchSizeForFft(uint32_t partition, uint32_t mode);
