// Frequency-domain delay line: the ring of accumulator spectra of the
// partitioned convolution.
#include "headphone/engine/fdn_delay_line.h"

#include <cstring>

#include "headphone/engine/fdn_vector.h"

namespace {

constexpr uint32_t kHeader = sizeof(FdnFreqDelayLine);

// Filter pairs multiplied into a slot per pass of FdnComplexMacMulti.
constexpr uint32_t kMacGroup = 16;

// A filter this line can take: same geometry, partitions present.
bool Matches(const FdnFreqDelayLine* line, const FdnPartitionedFilter* f) {
  return f && f->table && f->partitions == line->slots && f->fftSize == line->fftSize;
}

}  // namespace

uint32_t FdnFreqDelayLineGetSize(uint32_t length, uint32_t partition) {
  uint32_t n = 0, p = 0;
  if (FdnPartitionGeometry(length, partition, &n, &p) != QEL_OK) return 0;
  const uint64_t bytes = static_cast<uint64_t>(p) * (n / 2 + 2) * 8 + kHeader;
  return bytes > UINT32_MAX ? 0 : static_cast<uint32_t>(bytes);
}

int32_t FdnFreqDelayLineInit(FdnFreqDelayLine* line, uint32_t length, uint32_t partition) {
  if (!line) return QEL_ERR_INVALID_ARG;
  if (reinterpret_cast<uintptr_t>(line) & 7u) return QEL_ERR_MISALIGNED;
  uint32_t n = 0, p = 0;
  const int32_t rc = FdnPartitionGeometry(length, partition, &n, &p);
  if (rc != QEL_OK) return rc;
  const uint32_t size = FdnFreqDelayLineGetSize(length, partition);
  if (size == 0) return QEL_ERR_INVALID_ARG;
  const uint64_t slotBytes = (static_cast<uint64_t>(n) / 2 + 1) * 8;
  const uint64_t laidOut = kHeader + 8ull * p + slotBytes * p;
  if (laidOut != size) return QEL_ERR_SIZE_MISMATCH;

  unsigned char* base = reinterpret_cast<unsigned char*>(line);
  std::memset(base, 0, size);
  line->fftSize = n;
  line->halfSize = n / 2;
  line->slots = p;
  line->current = 0;
  line->table = reinterpret_cast<float**>(base + kHeader);
  unsigned char* slot = base + kHeader + 8ull * p;
  for (uint32_t i = 0; i < p; ++i) line->table[i] = reinterpret_cast<float*>(slot + slotBytes * i);
  return QEL_OK;
}

int32_t FdnFreqDelayLineClear(FdnFreqDelayLine* line) {
  if (!line || !line->table) return QEL_ERR_INVALID_ARG;
  for (uint32_t i = 0; i < line->slots; ++i) FdnZeroWords(line->table[i], line->halfSize + 1);
  return QEL_OK;
}

int32_t FdnFreqDelayLineAccumulate(FdnFreqDelayLine* line, const float* spectrum,
                                   const FdnPartitionedFilter* filter, const FdnFft* fft,
                                   float* work) {
  if (!line || !line->table || !spectrum || !filter) return QEL_ERR_INVALID_ARG;
  if (!Matches(line, filter)) return QEL_ERR_INVALID_ARG;
  const uint32_t p = line->slots;
  const uint32_t bins = line->halfSize + 1;

  if (filter->mode == FDN_STORE_SPECTRA) {
    if (filter->transformed != p) return QEL_ERR_INVALID_SIZE;
    uint32_t s = line->current;
    for (uint32_t i = 0; i < p; ++i) {
      FdnComplexMac(spectrum, static_cast<const float*>(filter->table[i]), line->table[s], bins);
      if (++s == p) s = 0;
    }
    return QEL_OK;
  }

  // Modes 0 and 1: each partition goes through a forward transform first.
  if (!fft || !work) return QEL_ERR_INVALID_ARG;
  if (!FdnFftCanRun(fft, line->fftSize)) return QEL_ERR_INVALID_SIZE;
  float* h = work;                // N/2 + 1 bins
  float* fftWork = work + 2 * bins;
  const uint32_t b = line->halfSize;
  uint32_t s = line->current;
  for (uint32_t i = 0; i < p; ++i) {
    if (filter->mode == FDN_STORE_INT16) {
      FdnInt16ToFloat(static_cast<const int16_t*>(filter->table[i]), h, filter->shift, b);
      FdnFftForward(fft, h, h, fftWork);
    } else {
      FdnFftForward(fft, static_cast<const float*>(filter->table[i]), h, fftWork);
    }
    FdnComplexMac(spectrum, h, line->table[s], bins);
    if (++s == p) s = 0;
  }
  return QEL_OK;
}

int32_t FdnFreqDelayLineAccumulateMulti(FdnFreqDelayLine* line, const float* const* spectra,
                                        const FdnPartitionedFilter* const* filters,
                                        uint32_t count) {
  const uint32_t all = line ? line->slots : 0;
  return FdnFreqDelayLineAccumulateMultiFirst(line, spectra, filters, count, all);
}

int32_t FdnFreqDelayLineAccumulateMultiFirst(FdnFreqDelayLine* line, const float* const* spectra,
                                             const FdnPartitionedFilter* const* filters,
                                             uint32_t count, uint32_t partitions) {
  if (!line || !line->table) return QEL_ERR_INVALID_ARG;
  if (count == 0) return QEL_OK;
  if (!spectra || !filters) return QEL_ERR_INVALID_ARG;
  for (uint32_t c = 0; c < count; ++c) {
    const FdnPartitionedFilter* f = filters[c];
    if (!spectra[c] || !Matches(line, f) || f->mode != FDN_STORE_SPECTRA) return QEL_ERR_INVALID_ARG;
  }
  for (uint32_t c = 0; c < count; ++c)
    if (filters[c]->transformed != line->slots) return QEL_ERR_INVALID_SIZE;

  const uint32_t p = line->slots;
  const uint32_t used = partitions < p ? partitions : p;
  const uint32_t bins = line->halfSize + 1;
  const float* h[kMacGroup];
  uint32_t s = line->current;
  for (uint32_t i = 0; i < used; ++i) {
    float* acc = line->table[s];
    for (uint32_t c0 = 0; c0 < count; c0 += kMacGroup) {
      const uint32_t group = count - c0 < kMacGroup ? count - c0 : kMacGroup;
      for (uint32_t c = 0; c < group; ++c) h[c] = static_cast<const float*>(filters[c0 + c]->table[i]);
      FdnComplexMacMulti(spectra + c0, h, group, acc, bins);
    }
    if (++s == p) s = 0;
  }
  return QEL_OK;
}

int32_t FdnFreqDelayLineOutput(FdnFreqDelayLine* line, float* output, float* overlap,
                               const FdnFft* fft, float* work) {
  if (!line || !line->table || !output || !overlap || !fft || !work) return QEL_ERR_INVALID_ARG;
  if (fft->size != line->fftSize) return QEL_ERR_INVALID_SIZE;
  float* slot = line->table[line->current];
  const int32_t rc = FdnFftInverse(fft, slot, output, overlap, work);
  if (rc != QEL_OK) return rc;
  FdnZeroWords(slot, line->halfSize + 1);
  if (++line->current == line->slots) line->current = 0;
  return QEL_OK;
}

int32_t FdnFreqDelayLineRelease(FdnFreqDelayLine* line) {
  if (!line) return QEL_ERR_INVALID_ARG;
  line->table = nullptr;
  return QEL_OK;
}
