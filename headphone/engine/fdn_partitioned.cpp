// Partitioned filter: layout, loading in the three storage modes, and the
// budgeted transform of pending partitions.
#include "headphone/engine/fdn_partitioned.h"

#include <cstring>

#include "headphone/engine/fdn_vector.h"

namespace {

// The pointer table starts right behind the header. Its 40 bytes are a multiple of 8, so the table
// and the partitions after it keep the alignment that Init demands of the block.
constexpr uint32_t kHeader = sizeof(FdnPartitionedFilter);

uint64_t RoundUp8(uint64_t v) { return (v + 7) & ~uint64_t{7}; }

// Clearing the lowest set bit leaves zero only for a power of two; 0 would pass that test too, so
// it is excluded first.
bool IsPow2(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

// Whether `fft` can transform this filter's partitions.
int32_t CheckFft(const FdnPartitionedFilter* f, const FdnFft* fft, const float* work) {
  if (!fft || !work) return QEL_ERR_INVALID_ARG;
  // Another size, or a transform that refuses to run (too small, not a
  // power of two), is found here rather than after partitions have been
  // touched.
  if (!FdnFftCanRun(fft, f->fftSize)) return QEL_ERR_INVALID_SIZE;
  return QEL_OK;
}

}  // namespace

int32_t FdnPartitionGeometry(uint32_t length, uint32_t partition, uint32_t* fftSize,
                             uint32_t* count) {
  if (length == 0 || partition == 0) return QEL_ERR_INVALID_ARG;
  // Comparing against half the maximum, rather than doubling the partition first, keeps 2 *
  // partition from wrapping for huge values.
  if (!IsPow2(partition) || partition > FDN_FFT_MAX_SIZE / 2) return QEL_ERR_INVALID_SIZE;
  if (fftSize) *fftSize = 2 * partition;
  if (count) *count = FdnCeilDiv(length, partition);
  return QEL_OK;
}

uint32_t FdnPartitionStorageSize(uint32_t fftSize, uint32_t mode) {
  switch (mode) {
    case FDN_STORE_INT16:
      return static_cast<uint32_t>(RoundUp8(fftSize));  // N/2 int16
    case FDN_STORE_FLOAT:
      return static_cast<uint32_t>(RoundUp8(2ull * fftSize));  // N/2 floats
    case FDN_STORE_SPECTRA:
      return static_cast<uint32_t>(RoundUp8(4ull * fftSize + 8));  // N/2 + 1 bins
    default:
      return 0;
  }
}

uint32_t FdnPartitionedFilterGetSize(uint32_t length, uint32_t partition, uint32_t mode) {
  uint32_t n = 0, p = 0;
  if (mode > FDN_STORE_SPECTRA || FdnPartitionGeometry(length, partition, &n, &p) != QEL_OK) return 0;
  // The leading 8ull makes the sum 64-bit, so an oversized filter is detected below instead of
  // wrapping. For L = 1024, B = 512, mode 2: 16 + 2 * 4104 + 40 = 8264.
  const uint64_t bytes = 8ull * p + static_cast<uint64_t>(p) * FdnPartitionStorageSize(n, mode) + kHeader;
  return bytes > UINT32_MAX ? 0 : static_cast<uint32_t>(bytes);
}

int32_t FdnPartitionedFilterInit(FdnPartitionedFilter* filter, uint32_t length, uint32_t partition,
                                 uint32_t mode) {
  if (!filter) return QEL_ERR_INVALID_ARG;
  if (reinterpret_cast<uintptr_t>(filter) & 7u) return QEL_ERR_MISALIGNED;
  if (mode > FDN_STORE_SPECTRA) return QEL_ERR_INVALID_ARG;
  uint32_t n = 0, p = 0;
  const int32_t rc = FdnPartitionGeometry(length, partition, &n, &p);
  if (rc != QEL_OK) return rc;
  const uint32_t size = FdnPartitionedFilterGetSize(length, partition, mode);
  // The mode and geometry have already passed, so a zero here can only mean a size beyond 32 bits.
  if (size == 0) return QEL_ERR_INVALID_ARG;
  const uint64_t storage = FdnPartitionStorageSize(n, mode);
  const uint64_t laidOut = kHeader + 8ull * p + storage * p;
  if (laidOut != size) return QEL_ERR_SIZE_MISMATCH;

  unsigned char* base = reinterpret_cast<unsigned char*>(filter);
  // Clearing the block also sets the transformed count to 0, so a fresh mode 2 filter reports
  // every partition as pending.
  std::memset(base, 0, size);
  filter->mode = static_cast<uint8_t>(mode);
  filter->length = length;
  filter->fftSize = n;
  filter->partitionSize = n / 2;
  filter->partitions = p;
  filter->table = reinterpret_cast<void**>(base + kHeader);
  unsigned char* part = base + kHeader + 8ull * p;
  // With P = 2 and 4104 bytes per partition, the partitions start at offsets 56 and 4160 from the
  // header.
  for (uint32_t i = 0; i < p; ++i) filter->table[i] = part + storage * i;
  return QEL_OK;
}

int32_t FdnPartitionedFilterLoad(FdnPartitionedFilter* filter, const void* taps, int16_t shift,
                                 const FdnFft* fft, float* work) {
  if (!filter || !taps || !filter->table) return QEL_ERR_INVALID_ARG;
  const uint32_t b = filter->partitionSize;
  const uint32_t p = filter->partitions;
  // P is rounded up, so this lies between 1 and B: L = 1300 with B = 512 gives P = 3 and 1300 -
  // 1024 = 276.
  const uint32_t last = filter->length - b * (p - 1);  // taps in the last partition
  const bool transformNow = filter->mode == FDN_STORE_SPECTRA && fft;
  if (transformNow) {
    // Checked before the shift or any partition is written, so a refused transform leaves the
    // previous contents intact.
    const int32_t rc = CheckFft(filter, fft, work);
    if (rc != QEL_OK) return rc;
  }
  filter->shift = shift;

  if (filter->mode == FDN_STORE_INT16) {
    const int16_t* t = static_cast<const int16_t*>(taps);
    for (uint32_t i = 0; i < p; ++i) {
      int16_t* d = static_cast<int16_t*>(filter->table[i]);
      const uint32_t c = i + 1 < p ? b : last;
      FdnCopyInt16(t + static_cast<uint64_t>(i) * b, d, c);
      FdnZeroInt16(d + c, b - c);
    }
    filter->transformed = 0;
    return QEL_OK;
  }

  const float* t = static_cast<const float*>(taps);
  // Float storage, or the time-domain staging of spectra: the partition's
  // taps, zero-padded to B (spectrum storage is zeroed beyond that too).
  const uint32_t room = filter->mode == FDN_STORE_FLOAT ? b : filter->fftSize + 2;
  for (uint32_t i = 0; i < p; ++i) {
    float* d = static_cast<float*>(filter->table[i]);
    const float* src = t + static_cast<uint64_t>(i) * b;
    // The last partition is excluded even when full: it may be short, and its taps must be copied
    // and padded before they are transformed.
    if (transformNow && i + 1 < p) {
      // A full partition transforms straight from the caller's taps.
      FdnFftForward(fft, src, d, work);
      continue;
    }
    const uint32_t c = i + 1 < p ? b : last;
    FdnCopyFloats(src, d, c);
    // In mode 2 with N = 1024, a last partition of 276 taps gets 1026 - 276 = 750 zeros, which
    // clears anything left from an earlier load.
    FdnZeroFloats(d + c, room - c);
    if (transformNow) FdnFftForward(fft, d, d, work);
  }
  // Reloading a mode 2 filter without a transform resets this to 0, making all partitions pending
  // again.
  filter->transformed = transformNow ? p : 0;
  return QEL_OK;
}

int32_t FdnPartitionedFilterTransformPending(FdnPartitionedFilter* filter, uint32_t count,
                                             const FdnFft* fft, float* work) {
  if (!filter || !filter->table) return QEL_ERR_INVALID_ARG;
  if (filter->mode != FDN_STORE_SPECTRA) return QEL_OK;
  const uint32_t pending = filter->partitions - filter->transformed;
  const uint32_t todo = count < pending ? count : pending;
  // Returning before the transform is checked lets a caller with nothing pending, or a count of 0,
  // pass a null fft or work.
  if (todo == 0) return QEL_OK;
  const int32_t rc = CheckFft(filter, fft, work);
  if (rc != QEL_OK) return rc;
  for (uint32_t i = 0; i < todo; ++i) {
    // The transformed count doubles as the index of the next pending partition: those below it
    // hold spectra, the rest still hold float taps. Each call therefore resumes where the last one
    // stopped.
    float* d = static_cast<float*>(filter->table[filter->transformed]);
    FdnFftForward(fft, d, d, work);
    ++filter->transformed;
  }
  return QEL_OK;
}

uint32_t FdnPartitionedFilterPending(const FdnPartitionedFilter* filter) {
  // Modes 0 and 1 keep the transformed count at 0, so without this test they would look pending
  // forever.
  if (!filter || filter->mode != FDN_STORE_SPECTRA) return 0;
  return filter->partitions - filter->transformed;
}

int32_t FdnPartitionedFilterIsReady(const FdnPartitionedFilter* filter) {
  if (!filter || !filter->table) return 0;
  return FdnPartitionedFilterPending(filter) == 0 ? 1 : 0;
}

int32_t FdnPartitionedFilterRelease(FdnPartitionedFilter* filter) {
  if (!filter) return QEL_ERR_INVALID_ARG;
  // The counts stay as they were; the null table is what makes Load and TransformPending refuse
  // the filter and IsReady return 0.
  filter->table = nullptr;
  return QEL_OK;
}

uint32_t FdnScratchSizeForFft(uint32_t partition, uint32_t mode) {
  uint32_t n = 0;
  // The length of 1 only satisfies the geometry check, since the scratch size depends on the
  // partition alone.
  if (mode > FDN_STORE_SPECTRA || FdnPartitionGeometry(1, partition, &n, nullptr) != QEL_OK) return 0;
  uint64_t bytes = static_cast<uint64_t>(FdnFftWorkSize(n)) + 8;
  // For a partition of 512 this adds 513 * 8 = 4104 bytes.
  if (mode != FDN_STORE_SPECTRA) bytes += (static_cast<uint64_t>(n) / 2 + 1) * 8;
  return bytes > UINT32_MAX ? 0 : static_cast<uint32_t>(bytes);
}
