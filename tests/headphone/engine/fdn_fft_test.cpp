// Real FFT against double-precision references: forward against a naive
// DFT, inverse against a naive inverse with the overlap rule, round trip,
// overlap-add across calls, odd buffer alignment, the error codes and the
// memory contract of the size functions.
#include <gtest/gtest.h>

#include <vector>

#include "headphone/engine/fdn_test_util.h"
#include "headphone/engine/fdn_fft.h"
#include "headphone/engine/fdn_vector.h"

namespace {

using fdntest::Block;
using fdntest::Fft;

// Exercises a real transform that reads n/2 samples as if padded with zeros to n and writes n/2 +
// 1 complex bins. The inverse returns the first n/2 samples, with the incoming overlap added and
// the sum divided by n, and leaves the second half undivided in the overlap for the next call. The
// numeric tests repeat this at each SIMD level, with one work area shared by both directions. The
// remaining tests fix which sizes are built, which of those can run, and how many bytes the object
// and its work area take. The sizes below start at 16 because an object of size 8 can be built but
// refuses to transform.
const uint32_t kSizes[] = {16, 32, 64, 128, 256, 512, 1024, 2048, 4096};

TEST(FdnFft, ForwardMatchesNaiveDft) {
  fdntest::ForEachSimdLevel([] {
    for (uint32_t n : kSizes) {
      SCOPED_TRACE(n);
      Fft fft(n);
      ASSERT_EQ(fft.rc, QEL_OK);
      const std::vector<float> x = fdntest::RandomFloats(n / 2, n);
      const std::vector<float> keep = x;
      // The filler value makes a bin that was not written stand out against the reference.
      std::vector<float> bins(n + 2, 7.0f), work(FdnFftWorkSize(n) / 4);
      ASSERT_EQ(FdnFftForward(fft.get(), x.data(), bins.data(), work.data()), QEL_OK);
      EXPECT_EQ(x, keep);  // input is read only

      const auto ref = fdntest::NaiveForward(x.data(), n);
      double maxErr = 0.0, maxMag = 0.0;
      for (uint32_t k = 0; k <= n / 2; ++k) {
        // Bins are interleaved, real part at 2k and imaginary part at 2k + 1.
        maxErr = std::max(maxErr, std::abs(ref[k] - std::complex<double>(bins[2 * k], bins[2 * k + 1])));
        maxMag = std::max(maxMag, std::abs(ref[k]));
      }
      // Measured against the largest bin, since the rounding error of a small bin comes from the
      // whole signal and not from its own size.
      EXPECT_LT(maxErr / maxMag, 1e-5);
      // For real input bins 0 and n/2 have no imaginary part. Both must be exactly zero, not
      // merely small.
      EXPECT_EQ(bins[1], 0.0f);
      EXPECT_EQ(bins[n + 1], 0.0f);
    }
  });
}

TEST(FdnFft, InverseIsScaledIdftWithOverlapCarriedUnscaled) {
  fdntest::ForEachSimdLevel([] {
    for (uint32_t n : kSizes) {
      SCOPED_TRACE(n);
      Fft fft(n);
      ASSERT_EQ(fft.rc, QEL_OK);
      // Arbitrary bins; the imaginary parts of bins 0 and N/2 must be ignored.
      std::vector<float> bins = fdntest::RandomFloats(n + 2, 3 * n, -10.0f, 10.0f);
      const std::vector<float> keep = bins;
      // A nonzero overlap, so that the test sees whether it is added before or after the scaling.
      std::vector<float> overlap = fdntest::RandomFloats(n / 2, 5 * n, -50.0f, 50.0f);
      const std::vector<float> overlap0 = overlap;
      std::vector<float> out(n / 2), work(FdnFftWorkSize(n) / 4);
      ASSERT_EQ(FdnFftInverse(fft.get(), bins.data(), out.data(), overlap.data(), work.data()), QEL_OK);
      EXPECT_EQ(bins, keep);

      const std::vector<double> y = fdntest::NaiveInverse(bins.data(), n);
      double maxY = 0.0;
      for (double v : y) maxY = std::max(maxY, std::fabs(v));
      for (uint32_t t = 0; t < n / 2; ++t) {
        // The incoming overlap is divided together with the new samples. With n = 16, y = 8 and an
        // overlap of 24 the output is (8 + 24) / 16 = 2.
        ASSERT_NEAR(out[t], (y[t] + overlap0[t]) / n, 1e-5 * maxY / n) << t;
        // Stored without the division, because the next call applies it; scaling here as well
        // would divide these samples twice.
        ASSERT_NEAR(overlap[t], y[n / 2 + t], 1e-5 * maxY) << t;
      }
    }
  });
}

TEST(FdnFft, RoundTripAndInPlaceForward) {
  fdntest::ForEachSimdLevel([] {
    for (uint32_t n : kSizes) {
      SCOPED_TRACE(n);
      Fft fft(n);
      const std::vector<float> x = fdntest::RandomFloats(n / 2, 11 * n);
      std::vector<float> bins(n + 2), inPlace(n + 2, 0.0f), work(FdnFftWorkSize(n) / 4);
      ASSERT_EQ(FdnFftForward(fft.get(), x.data(), bins.data(), work.data()), QEL_OK);
      // In place, the n/2 samples occupy the start of a buffer that must have room for all n + 2
      // output floats.
      std::copy(x.begin(), x.end(), inPlace.begin());
      ASSERT_EQ(FdnFftForward(fft.get(), inPlace.data(), inPlace.data(), work.data()), QEL_OK);
      // Exact equality: working in place must not change a single bit.
      EXPECT_EQ(inPlace, bins);

      std::vector<float> out(n / 2), overlap(n / 2, 0.0f);
      ASSERT_EQ(FdnFftInverse(fft.get(), bins.data(), out.data(), overlap.data(), work.data()), QEL_OK);
      for (uint32_t t = 0; t < n / 2; ++t) {
        ASSERT_NEAR(out[t], x[t], 2e-6) << t;
        // The zero padding comes back as (unscaled) zeros.
        ASSERT_NEAR(overlap[t], 0.0f, 2e-6 * n) << t;
      }
    }
  });
}

// Three blocks through a one-partition filter: forward, spectrum product,
// inverse with the overlap carried, against the direct convolution.
TEST(FdnFft, OverlapAddAcrossCallsIsLinearConvolution) {
  fdntest::ForEachSimdLevel([] {
    for (uint32_t n : {32u, 1024u}) {
      SCOPED_TRACE(n);
      const uint32_t b = n / 2;
      Fft fft(n);
      const std::vector<float> h = fdntest::RandomFloats(b, 17);
      std::vector<float> x(3 * b);
      // Whole numbers from -6 to 6 in a repeating pattern; i = 2 gives 14 % 13 - 6 = -5.
      for (uint32_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>((i * 7) % 13) - 6.0f;
      std::vector<float> hBins(n + 2), xBins(n + 2), acc(n + 2), work(FdnFftWorkSize(n) / 4);
      std::vector<float> out(3 * b), overlap(b, 0.0f);
      ASSERT_EQ(FdnFftForward(fft.get(), h.data(), hBins.data(), work.data()), QEL_OK);
      for (uint32_t blk = 0; blk < 3; ++blk) {
        ASSERT_EQ(FdnFftForward(fft.get(), x.data() + blk * b, xBins.data(), work.data()), QEL_OK);
        // The product is added to the accumulator, so without this reset the previous block's
        // spectrum would be counted again.
        std::fill(acc.begin(), acc.end(), 0.0f);
        // The count is in complex bins: b + 1 of them, the same n + 2 floats.
        ASSERT_EQ(FdnComplexMac(xBins.data(), hBins.data(), acc.data(), b + 1), QEL_OK);
        // The same overlap buffer goes into each call and must not be reset between blocks, since
        // it carries the tail of one block into the next.
        ASSERT_EQ(FdnFftInverse(fft.get(), acc.data(), out.data() + blk * b, overlap.data(), work.data()),
                  QEL_OK);
      }
      const std::vector<double> y = fdntest::DirectConvolution(x, h);
      for (uint32_t t = 0; t < 3 * b; ++t) ASSERT_NEAR(out[t], y[t], 1e-4) << t;
      // What is still owed (the tail of the last block) waits in the overlap.
      for (uint32_t t = 0; t + 1 < b; ++t) ASSERT_NEAR(overlap[t] / n, y[3 * b + t], 1e-4) << t;
    }
  });
}

TEST(FdnFft, BuffersNeedOnlyFloatAlignment) {
  fdntest::ForEachSimdLevel([] {
    const uint32_t n = 1024;
    Fft fft(n);
    const std::vector<float> x = fdntest::RandomFloats(n / 2, 99);
    std::vector<float> bins(n + 2), work(FdnFftWorkSize(n) / 4);
    std::vector<float> out(n / 2), overlap(n / 2, 0.0f);
    ASSERT_EQ(FdnFftForward(fft.get(), x.data(), bins.data(), work.data()), QEL_OK);
    ASSERT_EQ(FdnFftInverse(fft.get(), bins.data(), out.data(), overlap.data(), work.data()), QEL_OK);

    // The same transforms with every buffer one float off its alignment.
    std::vector<float> xs(n / 2 + 1), bs(n + 3), ws(FdnFftWorkSize(n) / 4 + 1), os(n / 2 + 1),
        ovs(n / 2 + 1, 0.0f);
    // One float further on is 4 bytes, which is enough to break any 8, 16 or 32 byte alignment the
    // vector's storage has.
    std::copy(x.begin(), x.end(), xs.begin() + 1);
    ASSERT_EQ(FdnFftForward(fft.get(), xs.data() + 1, bs.data() + 1, ws.data() + 1), QEL_OK);
    // Bitwise equal to the aligned run, so alignment may affect speed but not results.
    EXPECT_TRUE(std::equal(bins.begin(), bins.end(), bs.begin() + 1));
    ASSERT_EQ(FdnFftInverse(fft.get(), bs.data() + 1, os.data() + 1, ovs.data() + 1, ws.data() + 1), QEL_OK);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), os.begin() + 1));
    EXPECT_TRUE(std::equal(overlap.begin(), overlap.end(), ovs.begin() + 1));
  });
}

TEST(FdnFft, InitAndTransformErrors) {
  EXPECT_EQ(FdnFftInit(nullptr, 1024), QEL_ERR_INVALID_ARG);
  {
    // The spare 8 bytes leave room for the object shifted by 4.
    Block blk(FdnFftGetSize(1024) + 8);
    EXPECT_EQ(FdnFftInit(reinterpret_cast<FdnFft*>(blk.bytes() + 4), 1024), QEL_ERR_MISALIGNED);
  }
  // Three sizes below the smallest accepted one, 8, and one above the maximum. 64 bytes are enough
  // here because the init must refuse before it builds tables.
  for (uint32_t n : {0u, 4u, 7u, FDN_FFT_MAX_SIZE * 2}) {
    Block blk(64);
    EXPECT_EQ(FdnFftInit(blk.as<FdnFft>(), n), QEL_ERR_INVALID_SIZE) << n;
  }

  // Objects that exist but refuse to transform: too small, or not a power
  // of two. Their outputs stay untouched.
  for (uint32_t n : {8u, 24u}) {
    SCOPED_TRACE(n);
    Fft fft(n);
    ASSERT_EQ(fft.rc, QEL_OK);
    std::vector<float> in(n, 1.0f), bins(n + 2, 3.0f), work(FdnFftWorkSize(n) / 4);
    std::vector<float> out(n, 5.0f), overlap(n, 6.0f);
    EXPECT_EQ(FdnFftForward(fft.get(), in.data(), bins.data(), work.data()), QEL_ERR_INVALID_SIZE);
    EXPECT_EQ(FdnFftInverse(fft.get(), bins.data(), out.data(), overlap.data(), work.data()),
              QEL_ERR_INVALID_SIZE);
    EXPECT_TRUE(std::all_of(bins.begin(), bins.end(), [](float v) { return v == 3.0f; }));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 5.0f; }));
    EXPECT_TRUE(std::all_of(overlap.begin(), overlap.end(), [](float v) { return v == 6.0f; }));
  }
  {
    // The non-power-of-two table: N pairs (cos, sin) of 2*pi*j/N.
    Fft fft(24);
    const float* t = fft.get()->twiddles;
    ASSERT_NE(t, nullptr);
    // The second table exists only for sizes that are a power of two.
    EXPECT_EQ(fft.get()->split, nullptr);
    EXPECT_NEAR(t[2 * 6], 0.0f, 1e-7);  // cos(pi/2)
    EXPECT_NEAR(t[2 * 6 + 1], 1.0f, 1e-7);
    // Pair 4 of 24 has the angle 2*pi*4/24 = pi/3; the sine is the second float of the pair.
    EXPECT_NEAR(t[2 * 4 + 1], std::sin(M_PI / 3), 1e-7);
  }

  Fft fft(64);
  std::vector<float> in(32), bins(66), work(FdnFftWorkSize(64) / 4), out(32), overlap(32);
  // From here each call has exactly one null argument, on an object that can run, so the null
  // alone explains the refusal.
  EXPECT_EQ(FdnFftForward(nullptr, in.data(), bins.data(), work.data()), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(FdnFftForward(fft.get(), nullptr, bins.data(), work.data()), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(FdnFftForward(fft.get(), in.data(), nullptr, work.data()), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(FdnFftForward(fft.get(), in.data(), bins.data(), nullptr), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(FdnFftInverse(fft.get(), bins.data(), out.data(), nullptr, work.data()), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(FdnFftInverse(fft.get(), bins.data(), nullptr, overlap.data(), work.data()), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(FdnFftInverse(fft.get(), bins.data(), out.data(), overlap.data(), nullptr), QEL_ERR_INVALID_ARG);

  // Clear zeroes the whole object; it no longer transforms.
  EXPECT_EQ(FdnFftClear(nullptr), QEL_ERR_INVALID_ARG);
  ASSERT_EQ(FdnFftClear(fft.get()), QEL_OK);
  EXPECT_TRUE(std::all_of(fft.block.words.begin(), fft.block.words.end(), [](uint64_t w) { return w == 0; }));
  // The pointers are valid, so the error is about the size: a cleared object is treated as one
  // that cannot run.
  EXPECT_EQ(FdnFftForward(fft.get(), in.data(), bins.data(), work.data()), QEL_ERR_INVALID_SIZE);
  EXPECT_EQ(FdnFftClear(fft.get()), QEL_OK);  // twice is harmless
}

// The predicate the FFT, the partitioned filter and the delay line share:
// true only for an object built for exactly that size when it transforms.
TEST(FdnFft, CanRunOnlyForItsOwnRunnableSize) {
  // A null object gives a plain false, so callers can ask without checking first.
  EXPECT_FALSE(FdnFftCanRun(nullptr, 1024));
  // Covers a matching size that runs, a mismatch in both directions, and the sizes 8 and 24, where
  // a match is still not enough.
  struct Case {
    uint32_t built, asked;
    bool runs;
  } cases[] = {{16, 16, true}, {1024, 1024, true}, {1024, 512, false}, {512, 1024, false},
               {8, 8, false},  {24, 24, false},    {24, 16, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.built << " asked " << c.asked);
    Fft fft(c.built);
    ASSERT_EQ(fft.rc, QEL_OK);
    EXPECT_EQ(FdnFftCanRun(fft.get(), c.asked), c.runs);
  }
  Fft cleared(64);
  // Checked before the clear, so that the false below can only come from the clearing.
  ASSERT_TRUE(FdnFftCanRun(cleared.get(), 64));
  ASSERT_EQ(FdnFftClear(cleared.get()), QEL_OK);
  EXPECT_FALSE(FdnFftCanRun(cleared.get(), 64));
}

TEST(FdnFft, TablesStayInsideTheSizeFunctionsBlock) {
  for (uint32_t n = 8; n <= 8192; n *= 2) {
    SCOPED_TRACE(n);
    const uint32_t size = FdnFftGetSize(n);
    // 64 guard bytes behind the size the function reports; the init must not write there.
    Block blk(size + 64);
    // Saved before the init, so the comparison works whatever the block was filled with.
    std::vector<unsigned char> before(blk.bytes() + size, blk.bytes() + size + 64);
    ASSERT_EQ(FdnFftInit(blk.as<FdnFft>(), n), QEL_OK);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), blk.bytes() + size));
    const FdnFft* f = blk.as<FdnFft>();
    const unsigned char* end = blk.bytes() + size;
    // The tables must not overlap the header in front of them.
    EXPECT_GE(reinterpret_cast<const unsigned char*>(f->twiddles), blk.bytes() + sizeof(FdnFft));
    EXPECT_LT(reinterpret_cast<const unsigned char*>(f->split), end);
  }
}

TEST(FdnFft, SizeHelpers) {
  // The memory contract with the engine, as regression guards.
  EXPECT_EQ(FdnFftGetSize(1024), 8152u);
  EXPECT_EQ(FdnFftGetSize(256), 2024u);
  // 24 pairs of 8 bytes plus the 32-byte header, 224 bytes.
  EXPECT_EQ(FdnFftGetSize(24), 8u * 24 + 32);
  // Just the header: the size function answers for 0 although the init refuses it.
  EXPECT_EQ(FdnFftGetSize(0), 32u);
  // Above the maximum the answer is 0, which a caller has to treat as a refusal and not as an
  // empty object.
  EXPECT_EQ(FdnFftGetSize(FDN_FFT_MAX_SIZE * 2), 0u);
  EXPECT_EQ(FdnFftWorkSize(1024), 8200u);
  // A size that is no power of two needs about twice the work area per point: 16n + 8 bytes,
  // against 8n + 8 for 1024.
  EXPECT_EQ(FdnFftWorkSize(24), 16u * 24 + 8);

  const struct {
    // An input of 0 gives 1. Above 2^31 the next power would be 2^32, which does not fit, so the
    // result is 0.
    uint32_t in, out;
  } pow2[] = {{0, 1}, {1, 1}, {3, 4}, {512, 512}, {513, 1024}, {1u << 31, 1u << 31}, {(1u << 31) + 1, 0}};
  for (const auto& r : pow2) EXPECT_EQ(FdnNextPow2(r.in), r.out) << r.in;

  const struct {
    // A zero divisor gives 0 instead of a fault. The two largest cases rule out the usual (a + b -
    // 1) / b, whose sum would wrap: UINT32_MAX + 1 becomes 0.
    uint32_t a, b, out;
  } div[] = {{1000, 512, 2}, {1024, 512, 2}, {1025, 512, 3}, {2500, 512, 5}, {0, 5, 0}, {5, 0, 0},
             {UINT32_MAX, 1, UINT32_MAX}, {UINT32_MAX, 2, 1u << 31}};
  for (const auto& r : div) EXPECT_EQ(FdnCeilDiv(r.a, r.b), r.out) << r.a << "/" << r.b;

  // Over every filter length a configuration allows, the integer division
  // gives the ceiling of the single-precision quotient, divisors that are
  // not powers of two included.
  for (uint32_t b : {1u, 2u, 3u, 5u, 7u, 100u, 127u, 384u, 500u, 511u, 512u, 513u, 1000u, 4096u}) {
    for (uint32_t a = 1; a <= 65536; ++a) {
      // The float quotient is a sound reference here. If a is not a multiple of b, the quotient
      // misses the nearest whole number by at least 1 part in about 65536, far more than
      // single-precision rounding, so ceil cannot land on the wrong side.
      const float q = static_cast<float>(a) / static_cast<float>(b);
      ASSERT_EQ(FdnCeilDiv(a, b), static_cast<uint32_t>(std::ceil(q))) << a << "/" << b;
    }
  }
}

}  // namespace
