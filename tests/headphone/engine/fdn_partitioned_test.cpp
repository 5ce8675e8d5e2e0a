// Partitioned filter: geometry and sizes, loading in the three storage
// modes, delayed loading with the budgeted transform, and refusals that
// must leave the filter unchanged.
#include <gtest/gtest.h>

#include <vector>

#include "headphone/engine/fdn_test_util.h"
#include "headphone/engine/fdn_partitioned.h"

namespace {

using fdntest::Block;
using fdntest::Fft;

// Checks a partitioned filter that lives in caller-supplied memory. Each test sizes a block,
// initialises the filter in it, then reads the header and partition table directly as well as
// through the API. Taps are loaded as int16, float or spectra. In spectra mode, a load given a
// transform finishes at once, while a load without one leaves partitions pending until budgeted
// calls transform them. Refusal tests compare whole blocks before and after a call, so a change to
// the header or to any partition would show.
struct Filter {
  // The block must exist before initialisation, because the filter is built inside it. The block
  // member is therefore set in the initialiser list and rc in the body. Refused arguments make the
  // size 0, so tests of refusals size their own block instead of using this type.
  Filter(uint32_t length, uint32_t partition, uint32_t mode)
      : block(FdnPartitionedFilterGetSize(length, partition, mode)) {
    rc = FdnPartitionedFilterInit(block.as<FdnPartitionedFilter>(), length, partition, mode);
  }
  FdnPartitionedFilter* get() { return block.as<FdnPartitionedFilter>(); }
  template <class T>
  const T* part(uint32_t i) {
    // The table is untyped, so T has to match the storage mode: int16_t for FDN_STORE_INT16, float
    // for the other two. The index is not checked against the partition count.
    return static_cast<const T*>(get()->table[i]);
  }
  // Owns the filter's memory. The table holds absolute addresses into this block, so a copied
  // Filter would have its own words but table entries that still point into the source.
  Block block;
  int32_t rc;
};

TEST(FdnPartitionedFilter, GeometryAndLayout) {
  // Two partitions: 8 * 2 bytes of table, 2 * 4104 of spectra and a 40-byte header make 8264. One
  // spectrum is 513 complex bins of 8 bytes, which is 4104.
  EXPECT_EQ(FdnPartitionedFilterGetSize(1024, 512, FDN_STORE_SPECTRA), 8264u);  // regression guard
  EXPECT_EQ(FdnPartitionedFilterGetSize(1024, 512, FDN_STORE_INT16), 8u * 2 + 2 * 1024 + 40);
  EXPECT_EQ(FdnPartitionedFilterGetSize(1024, 512, FDN_STORE_FLOAT), 8u * 2 + 2 * 2048 + 40);
  EXPECT_EQ(FdnPartitionedFilterGetSize(65536, 512, FDN_STORE_SPECTRA), 8u * 128 + 128 * 4104 + 40);

  // The transform is twice the partition size, and the partition count rounds up: 2500 taps in
  // 512s need 5, and 129 taps in 128s need 2, while 128 fit exactly in 1.
  const struct {
    uint32_t length, partition, fftSize, partitions;
  } rows[] = {{1024, 512, 1024, 2}, {1000, 512, 1024, 2}, {2500, 512, 1024, 5}, {1, 128, 256, 1},
              {128, 128, 256, 1},   {129, 128, 256, 2},   {65536, 512, 1024, 128}};
  for (const auto& r : rows) {
    for (uint32_t mode = 0; mode <= 2; ++mode) {
      SCOPED_TRACE(::testing::Message() << r.length << "/" << r.partition << " mode " << mode);
      Filter f(r.length, r.partition, mode);
      // Stops here on failure, because the header fields read below would still hold the block's
      // fill pattern.
      ASSERT_EQ(f.rc, QEL_OK);
      const FdnPartitionedFilter* h = f.get();
      EXPECT_EQ(h->fftSize, r.fftSize);
      EXPECT_EQ(h->partitionSize, r.partition);
      EXPECT_EQ(h->partitions, r.partitions);
      EXPECT_EQ(h->length, r.length);
      EXPECT_EQ(h->transformed, 0u);
      // Every partition is 8-aligned, inside the block, zeroed, and they
      // follow each other at the storage stride.
      const uint32_t storage = FdnPartitionStorageSize(r.fftSize, mode);
      for (uint32_t i = 0; i < h->partitions; ++i) {
        const unsigned char* p = static_cast<const unsigned char*>(h->table[i]);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        EXPECT_EQ(p, f.block.bytes() + 40 + 8 * h->partitions + storage * i);
        EXPECT_LE(p + storage, f.block.bytes() + f.block.size);
        // The block starts out filled with 0xA5 bytes, so zeros here can only have been written by
        // initialisation.
        EXPECT_TRUE(std::all_of(p, p + storage, [](unsigned char c) { return c == 0; }));
      }
    }
  }
}

TEST(FdnPartitionedFilter, RefusedArguments) {
  // The size query answers 0 for each of these rows, and only initialisation tells the reasons
  // apart. Partitions of 100 and 384 are not powers of two, and a partition of FDN_FFT_MAX_SIZE
  // would need a transform of twice that size.
  const struct {
    uint32_t length, partition, mode;
    int32_t rc;
  } rows[] = {{1024, 0, 2, QEL_ERR_INVALID_ARG},   {0, 512, 2, QEL_ERR_INVALID_ARG},
              {1024, 512, 3, QEL_ERR_INVALID_ARG}, {1024, 100, 2, QEL_ERR_INVALID_SIZE},
              {1024, 384, 0, QEL_ERR_INVALID_SIZE}, {1024, FDN_FFT_MAX_SIZE, 2, QEL_ERR_INVALID_SIZE}};
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.length << "/" << r.partition << " mode " << r.mode);
    EXPECT_EQ(FdnPartitionedFilterGetSize(r.length, r.partition, r.mode), 0u);
    Block blk(4096);
    EXPECT_EQ(FdnPartitionedFilterInit(blk.as<FdnPartitionedFilter>(), r.length, r.partition, r.mode), r.rc);
  }
  // A size beyond 32 bits is refused rather than wrapped.
  EXPECT_EQ(FdnPartitionedFilterGetSize(UINT32_MAX, 1, FDN_STORE_SPECTRA), 0u);

  EXPECT_EQ(FdnPartitionedFilterInit(nullptr, 1024, 512, 2), QEL_ERR_INVALID_ARG);
  // The 8 spare bytes keep the object inside the block after the 4-byte offset, which leaves
  // alignment as the only thing wrong with the call.
  Block blk(FdnPartitionedFilterGetSize(1024, 512, 2) + 8);
  EXPECT_EQ(FdnPartitionedFilterInit(reinterpret_cast<FdnPartitionedFilter*>(blk.bytes() + 4), 1024, 512, 2),
            QEL_ERR_MISALIGNED);
}

// L = 1000 in partitions of 512: the last partition holds 488 taps and 24
// zeros, in both time-domain modes.
TEST(FdnPartitionedFilter, TimeDomainModesStoreTapsAndPadding) {
  std::vector<int16_t> taps16(1000);
  std::vector<float> tapsF(1000);
  for (uint32_t i = 0; i < 1000; ++i) {
    // Values run from -20000 to 16963 and never hit zero, since 20000 is not a multiple of 37. A
    // zero read back from the int16 filter is therefore padding or a lost tap.
    taps16[i] = static_cast<int16_t>(i * 37 - 20000);
    tapsF[i] = 0.001f * static_cast<float>(i) - 0.4f;
  }
  Filter f0(1000, 512, FDN_STORE_INT16), f1(1000, 512, FDN_STORE_FLOAT);
  // Non-zero leftovers from an earlier load must not survive.
  std::vector<int16_t> ones16(1024, 1);
  std::vector<float> onesF(1024, 1.0f);
  ASSERT_EQ(FdnPartitionedFilterLoad(f0.get(), ones16.data(), 3, nullptr, nullptr), QEL_OK);
  ASSERT_EQ(FdnPartitionedFilterLoad(f1.get(), onesF.data(), 3, nullptr, nullptr), QEL_OK);
  ASSERT_EQ(FdnPartitionedFilterLoad(f0.get(), taps16.data(), 12, nullptr, nullptr), QEL_OK);
  ASSERT_EQ(FdnPartitionedFilterLoad(f1.get(), tapsF.data(), 12, nullptr, nullptr), QEL_OK);
  EXPECT_EQ(f0.get()->shift, 12);
  // Maps a flat tap index to partition and slot: tap 999 is slot 487 of partition 1, and slots 488
  // to 511 must read as zero.
  for (uint32_t i = 0; i < 1024; ++i) {
    const int16_t want16 = i < 1000 ? taps16[i] : 0;
    const float wantF = i < 1000 ? tapsF[i] : 0.0f;
    ASSERT_EQ(f0.part<int16_t>(i / 512)[i % 512], want16) << i;
    ASSERT_EQ(f1.part<float>(i / 512)[i % 512], wantF) << i;
  }
  // Time-domain modes have nothing pending.
  for (Filter* f : {&f0, &f1}) {
    EXPECT_EQ(FdnPartitionedFilterPending(f->get()), 0u);
    EXPECT_EQ(FdnPartitionedFilterIsReady(f->get()), 1);
    // A null transform and null work buffer are accepted here because these modes have nothing to
    // transform. The same nulls are refused for a spectra filter with work pending.
    EXPECT_EQ(FdnPartitionedFilterTransformPending(f->get(), 5, nullptr, nullptr), QEL_OK);
  }
}

// Mode 2: immediate loading stores the spectra of the zero-padded
// partitions; delayed loading gets there through budgeted transforms.
TEST(FdnPartitionedFilter, SpectraImmediateAndDelayed) {
  fdntest::ForEachSimdLevel([] {
    const uint32_t length = 1000, b = 512, n = 1024;
    const std::vector<float> taps = fdntest::RandomFloats(length, 4);
    Fft fft(n);
    // The work size is in bytes, hence the division by the size of a float.
    std::vector<float> work(FdnFftWorkSize(n) / 4);

    // The expected spectra, from padded copies of each partition.
    std::vector<std::vector<float>> want;
    for (uint32_t i = 0; i < 2; ++i) {
      std::vector<float> padded(b, 0.0f), bins(n + 2);
      // The second partition stops at t = 488, where 512 + 488 reaches the 1000 taps, and the rest
      // stays zero.
      for (uint32_t t = 0; t < b && i * b + t < length; ++t) padded[t] = taps[i * b + t];
      ASSERT_EQ(FdnFftForward(fft.get(), padded.data(), bins.data(), work.data()), QEL_OK);
      want.push_back(bins);
    }

    Filter now(length, b, FDN_STORE_SPECTRA);
    // Passing a transform makes the load compute the spectra itself. The results can be compared
    // exactly because the expected bins came from the same transform, on the same padded input, at
    // the same SIMD level.
    ASSERT_EQ(FdnPartitionedFilterLoad(now.get(), taps.data(), 0, fft.get(), work.data()), QEL_OK);
    EXPECT_EQ(FdnPartitionedFilterPending(now.get()), 0u);
    EXPECT_EQ(FdnPartitionedFilterIsReady(now.get()), 1);
    for (uint32_t i = 0; i < 2; ++i)
      EXPECT_TRUE(std::equal(want[i].begin(), want[i].end(), now.part<float>(i))) << i;

    Filter later(length, b, FDN_STORE_SPECTRA);
    // Without a transform the load only stores the taps and marks both partitions as pending.
    ASSERT_EQ(FdnPartitionedFilterLoad(later.get(), taps.data(), 5, nullptr, nullptr), QEL_OK);
    EXPECT_EQ(later.get()->shift, 5);
    EXPECT_EQ(FdnPartitionedFilterPending(later.get()), 2u);
    EXPECT_EQ(FdnPartitionedFilterIsReady(later.get()), 0);
    // A pending partition holds its zero-padded taps.
    EXPECT_EQ(later.part<float>(1)[487], taps[999]);
    EXPECT_EQ(later.part<float>(1)[488], 0.0f);

    // A budget of 0 is valid and changes nothing.
    EXPECT_EQ(FdnPartitionedFilterTransformPending(later.get(), 0, fft.get(), work.data()), QEL_OK);
    EXPECT_EQ(FdnPartitionedFilterPending(later.get()), 2u);
    ASSERT_EQ(FdnPartitionedFilterTransformPending(later.get(), 1, fft.get(), work.data()), QEL_OK);
    EXPECT_EQ(FdnPartitionedFilterPending(later.get()), 1u);
    // One finished partition is not enough: the filter is ready only when none is pending.
    EXPECT_EQ(FdnPartitionedFilterIsReady(later.get()), 0);
    ASSERT_EQ(FdnPartitionedFilterTransformPending(later.get(), 1, fft.get(), work.data()), QEL_OK);
    EXPECT_EQ(FdnPartitionedFilterPending(later.get()), 0u);
    EXPECT_EQ(FdnPartitionedFilterIsReady(later.get()), 1);
    for (uint32_t i = 0; i < 2; ++i)
      EXPECT_TRUE(std::equal(want[i].begin(), want[i].end(), later.part<float>(i))) << i;

    // A budget beyond what is pending transforms only what is left.
    Filter big(2500, b, FDN_STORE_SPECTRA);
    const std::vector<float> taps2 = fdntest::RandomFloats(2500, 6);
    ASSERT_EQ(FdnPartitionedFilterLoad(big.get(), taps2.data(), 0, nullptr, nullptr), QEL_OK);
    // 2500 taps make 5 partitions, so a budget of 3 leaves 2. The next budget of 20 must stop at 5
    // transformed partitions.
    ASSERT_EQ(FdnPartitionedFilterTransformPending(big.get(), 3, fft.get(), work.data()), QEL_OK);
    EXPECT_EQ(FdnPartitionedFilterPending(big.get()), 2u);
    ASSERT_EQ(FdnPartitionedFilterTransformPending(big.get(), 20, fft.get(), work.data()), QEL_OK);
    EXPECT_EQ(big.get()->transformed, 5u);
  });
}

TEST(FdnPartitionedFilter, RefusedLoadsLeaveTheFilterUnchanged) {
  const uint32_t n = 1024;
  const std::vector<float> taps = fdntest::RandomFloats(1024, 8);
  std::vector<float> work(FdnFftWorkSize(n) / 4);
  Fft fft(n), other(512);
  Filter f(1024, 512, FDN_STORE_SPECTRA);
  ASSERT_EQ(FdnPartitionedFilterLoad(f.get(), taps.data(), 0, nullptr, nullptr), QEL_OK);
  // Copies the header, table and partitions while both partitions are still pending, so the
  // transform calls below are refused for their arguments and not for lack of work.
  const std::vector<uint64_t> before = f.block.words;

  EXPECT_EQ(FdnPartitionedFilterLoad(nullptr, taps.data(), 0, fft.get(), work.data()), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(FdnPartitionedFilterLoad(f.get(), nullptr, 0, fft.get(), work.data()), QEL_ERR_INVALID_ARG);
  // The shift of 1 differs from the loaded 0, so a refused load that had already stored its shift
  // would show in the comparison.
  EXPECT_EQ(FdnPartitionedFilterLoad(f.get(), taps.data(), 1, fft.get(), nullptr), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(FdnPartitionedFilterLoad(f.get(), taps.data(), 1, other.get(), work.data()), QEL_ERR_INVALID_SIZE);
  EXPECT_EQ(FdnPartitionedFilterTransformPending(f.get(), 1, nullptr, work.data()), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(FdnPartitionedFilterTransformPending(f.get(), 1, other.get(), work.data()), QEL_ERR_INVALID_SIZE);
  EXPECT_EQ(FdnPartitionedFilterTransformPending(nullptr, 1, fft.get(), work.data()), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(f.block.words, before);

  // A transform that exists but cannot run (size 8 for partitions of 4).
  Filter tiny(8, 4, FDN_STORE_SPECTRA);
  Fft fft8(8);
  // Initialising a transform of size 8 succeeds, so the refusal below has to come from the load,
  // and it must come before any taps are written.
  ASSERT_EQ(fft8.rc, QEL_OK);
  const std::vector<uint64_t> tinyBefore = tiny.block.words;
  EXPECT_EQ(FdnPartitionedFilterLoad(tiny.get(), taps.data(), 0, fft8.get(), work.data()), QEL_ERR_INVALID_SIZE);
  EXPECT_EQ(tiny.block.words, tinyBefore);

  // Released: detached, refused, not ready.
  EXPECT_EQ(FdnPartitionedFilterRelease(nullptr), QEL_ERR_INVALID_ARG);
  // Release clears the table pointer, but the block still belongs to the test, so the header can
  // be read afterwards.
  ASSERT_EQ(FdnPartitionedFilterRelease(f.get()), QEL_OK);
  EXPECT_EQ(f.get()->table, nullptr);
  EXPECT_EQ(FdnPartitionedFilterIsReady(f.get()), 0);
  EXPECT_EQ(FdnPartitionedFilterLoad(f.get(), taps.data(), 0, fft.get(), work.data()), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(FdnPartitionedFilterTransformPending(f.get(), 1, fft.get(), work.data()), QEL_ERR_INVALID_ARG);
  // A null filter reports nothing pending and yet is not ready, so a pending count of 0 does not
  // by itself mean that a filter can be used.
  EXPECT_EQ(FdnPartitionedFilterPending(nullptr), 0u);
  EXPECT_EQ(FdnPartitionedFilterIsReady(nullptr), 0);
}

TEST(FdnPartitionedFilter, ScratchSizes) {
  EXPECT_EQ(FdnScratchSizeForFft(512, FDN_STORE_SPECTRA), FdnFftWorkSize(1024) + 8);
  // The time-domain modes need 513 * 8 = 4104 bytes more than spectra mode, the size of one
  // 1024-point spectrum.
  EXPECT_EQ(FdnScratchSizeForFft(512, FDN_STORE_FLOAT), FdnFftWorkSize(1024) + 8 + 513 * 8);
  EXPECT_EQ(FdnScratchSizeForFft(512, FDN_STORE_INT16), FdnFftWorkSize(1024) + 8 + 513 * 8);
  EXPECT_EQ(FdnScratchSizeForFft(0, FDN_STORE_SPECTRA), 0u);
  EXPECT_EQ(FdnScratchSizeForFft(100, FDN_STORE_SPECTRA), 0u);
  EXPECT_EQ(FdnScratchSizeForFft(512, 3), 0u);
}

}  // namespace
