// The multi-filter accumulate limited to the first partitions of each filter.
#include <gtest/gtest.h>

#include <vector>

#include "headphone/engine/fdn_test_util.h"
#include "headphone/engine/fdn_delay_line.h"
#include "headphone/engine/fdn_partitioned.h"

namespace {

using fdntest::Block;

struct Parts {
  Block filterBlock, lineBlock;
  FdnPartitionedFilter* filter;
  FdnFreqDelayLine* line;
  Parts(uint32_t length, uint32_t b)
      : filterBlock(FdnPartitionedFilterGetSize(length, b, FDN_STORE_SPECTRA)),
        lineBlock(FdnFreqDelayLineGetSize(length, b)),
        filter(filterBlock.as<FdnPartitionedFilter>()),
        line(lineBlock.as<FdnFreqDelayLine>()) {
    EXPECT_EQ(FdnPartitionedFilterInit(filter, length, b, FDN_STORE_SPECTRA), QEL_OK);
    EXPECT_EQ(FdnFreqDelayLineInit(line, length, b), QEL_OK);
  }
};

TEST(FdnConvolution, AccumulateFirstPartitionsTouchesOnlyTheirSlots) {
  const uint32_t b = 128, n = 256, length = 3 * b;
  fdntest::Fft fft(n);
  std::vector<float> work(FdnFftWorkSize(n) / 4);
  const std::vector<float> spectrum = fdntest::RandomFloats(n + 2, 5);
  const float* sp[1] = {spectrum.data()};

  // Taps only in the first partition: limiting to 1 partition gives the
  // very same slots as the full accumulate.
  std::vector<float> h = fdntest::RandomFloats(length, 6);
  std::fill(h.begin() + b, h.end(), 0.0f);
  Parts full(length, b), first(length, b);
  for (Parts* p : {&full, &first}) ASSERT_EQ(FdnPartitionedFilterLoad(p->filter, h.data(), 0, fft.get(), work.data()), QEL_OK);
  const FdnPartitionedFilter* fpFull[1] = {full.filter};
  const FdnPartitionedFilter* fpFirst[1] = {first.filter};
  ASSERT_EQ(FdnFreqDelayLineAccumulateMulti(full.line, sp, fpFull, 1), QEL_OK);
  ASSERT_EQ(FdnFreqDelayLineAccumulateMultiFirst(first.line, sp, fpFirst, 1, 1), QEL_OK);
  for (uint32_t s = 0; s < 3; ++s)
    for (uint32_t k = 0; k < n + 2; ++k) ASSERT_EQ(first.line->table[s][k] + 0.0f, full.line->table[s][k] + 0.0f);

  // Taps everywhere: 2 of 3 partitions leave the third slot (after a wrap
  // of the ring) untouched; a count beyond P means all of them.
  const std::vector<float> g = fdntest::RandomFloats(length, 7);
  Parts two(length, b), all(length, b);
  for (Parts* p : {&two, &all}) {
    ASSERT_EQ(FdnPartitionedFilterLoad(p->filter, g.data(), 0, fft.get(), work.data()), QEL_OK);
    std::vector<float> out(b), ov(b, 0.0f);
    ASSERT_EQ(FdnFreqDelayLineOutput(p->line, out.data(), ov.data(), fft.get(), work.data()), QEL_OK);
    ASSERT_EQ(FdnFreqDelayLineOutput(p->line, out.data(), ov.data(), fft.get(), work.data()), QEL_OK);
  }
  const FdnPartitionedFilter* fpTwo[1] = {two.filter};
  const FdnPartitionedFilter* fpAll[1] = {all.filter};
  ASSERT_EQ(FdnFreqDelayLineAccumulateMultiFirst(two.line, sp, fpTwo, 1, 2), QEL_OK);
  ASSERT_EQ(FdnFreqDelayLineAccumulateMultiFirst(all.line, sp, fpAll, 1, 99), QEL_OK);
  // current = 2: partitions 0, 1 go to slots 2, 0; partition 2 to slot 1.
  for (uint32_t k = 0; k < n + 2; ++k) {
    ASSERT_EQ(two.line->table[2][k], all.line->table[2][k]);
    ASSERT_EQ(two.line->table[0][k], all.line->table[0][k]);
    ASSERT_EQ(two.line->table[1][k], 0.0f);
  }
  bool touched = false;
  for (uint32_t k = 0; k < n + 2; ++k) touched |= all.line->table[1][k] != 0.0f;
  EXPECT_TRUE(touched);
  EXPECT_EQ(FdnFreqDelayLineAccumulateMultiFirst(nullptr, sp, fpAll, 1, 1), QEL_ERR_INVALID_ARG);
}

}  // namespace
