// Vector kernels against scalar references, over short and odd lengths,
// unaligned pointers and every SIMD path; null pointers; the SIMD level
// switch.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "headphone/engine/fdn_test_util.h"
#include "headphone/engine/fdn_vector.h"

namespace {

// Runs the vector kernels next to plain loops and compares the results element by element. The
// float and complex comparisons repeat for every SIMD level the machine offers. Lengths sit below,
// on and just past multiples of 4, 8 and 16, so both whole vectors and leftover elements are
// exercised, and 0 checks that nothing is touched. Most buffers carry extra elements whose values
// must survive, which exposes writes outside the requested range. The remaining tests cover
// extreme shifts, null pointers, overlapping copies and the level switch.
const uint32_t kLengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 33, 100, 513};

// One float kernel and its scalar reference, both acting on (dst, src).
struct FloatKernel {
  const char* name;
  // Adapts each kernel to one argument order. The kernels differ: FdnAddFloats takes the
  // destination first, while FdnCopyFloats and the scale-copy pair take the source first.
  std::function<int32_t(float* dst, const float* src, uint32_t n)> run;
  std::function<void(float* dst, const float* src, uint32_t n)> ref;
};

TEST(FdnVector, FloatKernelsMatchScalarReferences) {
  const float g = -0.3711f;
  const std::vector<FloatKernel> kernels = {
      {"AddFloats", [](float* d, const float* s, uint32_t n) { return FdnAddFloats(d, s, n); },
       [](float* d, const float* s, uint32_t n) {
         for (uint32_t i = 0; i < n; ++i) d[i] += s[i];
       }},
      {"CopyFloats", [](float* d, const float* s, uint32_t n) { return FdnCopyFloats(s, d, n); },
       [](float* d, const float* s, uint32_t n) {
         for (uint32_t i = 0; i < n; ++i) d[i] = s[i];
       }},
      {"Scale", [g](float* d, const float*, uint32_t n) { return FdnScale(d, g, n); },
       [g](float* d, const float*, uint32_t n) {
         for (uint32_t i = 0; i < n; ++i) d[i] *= g;
       }},
      {"ScaleCopy", [g](float* d, const float* s, uint32_t n) { return FdnScaleCopy(s, d, g, n); },
       [g](float* d, const float* s, uint32_t n) {
         for (uint32_t i = 0; i < n; ++i) d[i] = g * s[i];
       }},
      {"ScaleAdd", [g](float* d, const float* s, uint32_t n) { return FdnScaleAdd(s, d, g, n); },
       [g](float* d, const float* s, uint32_t n) {
         for (uint32_t i = 0; i < n; ++i) d[i] += g * s[i];
       }},
      {"ZeroFloats", [](float* d, const float*, uint32_t n) { return FdnZeroFloats(d, n); },
       [](float* d, const float*, uint32_t n) {
         for (uint32_t i = 0; i < n; ++i) d[i] = 0.0f;
       }},
      {"ZeroWords", [](float* d, const float*, uint32_t n) { return FdnZeroWords(d, n / 2); },
       [](float* d, const float*, uint32_t n) {
         // FdnZeroWords counts 8-byte words, so an odd float at the end must survive: n = 7 gives
         // 3 words, which clears 6 floats and leaves d[6] alone.
         for (uint32_t i = 0; i < n / 2 * 2; ++i) d[i] = 0.0f;
       }},
  };
  fdntest::ForEachSimdLevel([&] {
    for (const FloatKernel& k : kernels) {
      for (uint32_t n : kLengths) {
        // Offsets of 1 and 3 floats shift both pointers by 4 and 12 bytes, so a path that assumed
        // 16-byte alignment would be caught.
        for (uint32_t off : {0u, 1u, 3u}) {
          SCOPED_TRACE(::testing::Message() << k.name << " n=" << n << " offset=" << off);
          // Guard floats around the destination catch writes past either end.
          std::vector<float> src = fdntest::RandomFloats(n + off, n + 1);
          // Leaves off floats before the written range and two after it. The different seed keeps
          // the old destination distinct from the source.
          std::vector<float> dst = fdntest::RandomFloats(n + off + 2, n + 2);
          // Copied before the kernel runs, guards included, so comparing whole vectors checks the
          // results and the guards together.
          std::vector<float> want = dst;
          ASSERT_EQ(k.run(dst.data() + off, src.data() + off, n), QEL_OK);
          k.ref(want.data() + off, src.data() + off, n);
          ASSERT_EQ(dst, want);  // single rounding per element: exact on every path
        }
      }
    }
  });
}

TEST(FdnVector, Int16KernelsAndConversion) {
  for (uint32_t n : kLengths) {
    for (uint32_t off : {0u, 1u}) {
      SCOPED_TRACE(::testing::Message() << "n=" << n << " offset=" << off);
      std::vector<int16_t> src(n + off);
      // The product is cut to 16 bits, which gives both signs: i = 4 yields 31676, and i = 5
      // yields 39595, stored as -25941.
      for (uint32_t i = 0; i < src.size(); ++i) src[i] = static_cast<int16_t>(i * 7919u);
      // Both extremes need a slot of their own, so lengths 0 and 1 go without them.
      if (n > 1) {
        src[off] = INT16_MIN;
        src[off + 1] = INT16_MAX;
      }
      // The last element is a guard that neither the copy nor the zeroing may change from 77.
      std::vector<int16_t> dst(n + off + 1, 77);
      ASSERT_EQ(FdnCopyInt16(src.data() + off, dst.data() + off, n), QEL_OK);
      for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(dst[off + i], src[off + i]);
      EXPECT_EQ(dst[off + n], 77);
      ASSERT_EQ(FdnZeroInt16(dst.data() + off, n), QEL_OK);
      for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(dst[off + i], 0);
      EXPECT_EQ(dst[off + n], 77);

      // Powers of two scale exactly, over the whole int16 range.
      for (int32_t shift : {-30, 0, 15, 30}) {
        std::vector<float> f(n + off + 1, 5.0f);
        // A shift of 15 maps -32768 to -1.0, and a negative shift scales up. An int16 needs at
        // most 16 significant bits and a float has 24, so the results can be compared exactly.
        ASSERT_EQ(FdnInt16ToFloat(src.data() + off, f.data() + off, shift, n), QEL_OK);
        for (uint32_t i = 0; i < n; ++i)
          ASSERT_EQ(f[off + i], static_cast<float>(std::ldexp(static_cast<double>(src[off + i]), -shift)))
              << "shift " << shift << " i " << i;
        EXPECT_EQ(f[off + n], 5.0f);
      }
    }
  }
}

// Shifts far outside the taps' range still scale by 2^-shift (to zero or
// to infinity), the extreme int32 values included.
TEST(FdnVector, Int16ToFloatTakesAnyShift) {
  // No tap is zero, because a zero would stay zero under the upward shifts instead of reaching
  // infinity. Nine elements also leave one over after a group of eight.
  const int16_t taps[9] = {1, -1, 2, 16384, -32768, 32767, 3, -7, 100};
  auto convert = [&](int32_t shift) {
    std::vector<float> out(9, 5.0f);
    // EXPECT is used because the ASSERT macros return without a value, which a lambda returning a
    // vector does not allow.
    EXPECT_EQ(FdnInt16ToFloat(taps, out.data(), shift, 9), QEL_OK) << shift;
    return out;
  };
  // Even the largest tap vanishes at the smallest of these shifts: 32768 * 2^-200 is 2^-185, far
  // below the smallest float, 2^-149.
  for (int32_t shift : {200, 1000, INT32_MAX}) {
    const std::vector<float> out = convert(shift);
    for (int i = 0; i < 9; ++i) {
      EXPECT_EQ(out[i], 0.0f) << shift;
      // Negative zero compares equal to zero, so the sign of the vanished tap needs its own check.
      EXPECT_EQ(std::signbit(out[i]), taps[i] < 0) << shift;
    }
  }
  // A tap of 1 already becomes 2^200, beyond the float range of about 2^128. INT32_MIN has no
  // positive counterpart in int32, so a kernel that simply negated the shift would overflow.
  for (int32_t shift : {-200, -1000, INT32_MIN}) {
    const std::vector<float> out = convert(shift);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], taps[i] < 0 ? -INFINITY : INFINITY) << shift;
  }
}

TEST(FdnVector, ComplexMacMatchesScalarReference) {
  fdntest::ForEachSimdLevel([] {
    for (uint32_t bins : kLengths) {
      for (uint32_t off : {0u, 1u}) {
        SCOPED_TRACE(::testing::Message() << "bins=" << bins << " offset=" << off);
        const uint32_t f = 2 * bins + off;
        const std::vector<float> x = fdntest::RandomFloats(f, 1000 + bins);
        const std::vector<float> h = fdntest::RandomFloats(f, 2000 + bins);
        // Two floats beyond the last bin act as guards. They are copied into the expected values
        // and compared with the rest.
        std::vector<float> acc = fdntest::RandomFloats(f + 2, 3000 + bins);
        std::vector<double> want(acc.begin(), acc.end());
        for (uint32_t k = 0; k < bins; ++k) {
          const double xr = x[off + 2 * k], xi = x[off + 2 * k + 1];
          const double hr = h[off + 2 * k], hi = h[off + 2 * k + 1];
          // Plain complex product without conjugation, where the real part subtracts xi * hi. Both
          // inputs stay unchanged, so the two lines do not depend on each other.
          want[off + 2 * k] += xr * hr - xi * hi;
          want[off + 2 * k + 1] += xr * hi + xi * hr;
        }
        ASSERT_EQ(FdnComplexMac(x.data() + off, h.data() + off, acc.data() + off, bins), QEL_OK);
        // A tolerance is needed because the reference works in double, while the kernel rounds to
        // float.
        for (size_t i = 0; i < acc.size(); ++i) ASSERT_NEAR(acc[i], want[i], 1e-6) << i;
      }
    }
  });
}

TEST(FdnVector, ComplexMacMultiMatchesRepeatedMac) {
  fdntest::ForEachSimdLevel([] {
    for (uint32_t count : {1u, 2u, 5u}) {
      for (uint32_t bins : {1u, 3u, 4u, 9u, 513u}) {
        SCOPED_TRACE(::testing::Message() << "count=" << count << " bins=" << bins);
        std::vector<std::vector<float>> xs, hs;
        std::vector<const float*> xp, hp;
        for (uint32_t c = 0; c < count; ++c) {
          xs.push_back(fdntest::RandomFloats(2 * bins + 1, 10 * c + 1));
          hs.push_back(fdntest::RandomFloats(2 * bins + 1, 10 * c + 2));
          // These pointers stay valid while xs and hs grow, since moving an inner vector keeps its
          // heap buffer.
          xp.push_back(xs.back().data() + 1);  // unaligned
          hp.push_back(hs.back().data() + 1);
        }
        std::vector<float> acc = fdntest::RandomFloats(2 * bins + 1, 7), want = acc;
        for (uint32_t c = 0; c < count; ++c)
          ASSERT_EQ(FdnComplexMac(xp[c], hp[c], want.data(), bins), QEL_OK);
        ASSERT_EQ(FdnComplexMacMulti(xp.data(), hp.data(), count, acc.data(), bins), QEL_OK);
        // Looser than for the single kernel, as rounding can add up over as many as five products.
        for (size_t i = 0; i < acc.size(); ++i) ASSERT_NEAR(acc[i], want[i], 1e-5) << i;
      }
    }
  });
}

TEST(FdnVector, NullPointersAreRefusedUnlessNothingIsToBeDone) {
  float buf[4] = {1, 2, 3, 4};
  int16_t i16[4] = {1, 2, 3, 4};
  const float* one[1] = {buf};
  // A valid array with a null entry: the multi kernel has to check the pointers inside its arrays
  // as well as the arrays themselves.
  const float* none[1] = {nullptr};
  const std::vector<std::pair<std::string, std::function<int32_t(uint32_t)>>> calls = {
      {"AddFloats a", [&](uint32_t n) { return FdnAddFloats(nullptr, buf, n); }},
      {"AddFloats b", [&](uint32_t n) { return FdnAddFloats(buf, nullptr, n); }},
      {"CopyFloats", [&](uint32_t n) { return FdnCopyFloats(nullptr, buf, n); }},
      {"Scale", [&](uint32_t n) { return FdnScale(nullptr, 2.0f, n); }},
      {"ScaleCopy", [&](uint32_t n) { return FdnScaleCopy(buf, nullptr, 2.0f, n); }},
      {"ScaleAdd", [&](uint32_t n) { return FdnScaleAdd(nullptr, buf, 2.0f, n); }},
      {"Int16ToFloat", [&](uint32_t n) { return FdnInt16ToFloat(nullptr, buf, 0, n); }},
      {"ComplexMac", [&](uint32_t n) { return FdnComplexMac(buf, buf, nullptr, n); }},
      {"ComplexMacMulti", [&](uint32_t n) { return FdnComplexMacMulti(one, none, 1, buf, n); }},
      {"ComplexMacMulti arrays", [&](uint32_t n) { return FdnComplexMacMulti(nullptr, one, 1, buf, n); }},
      {"ZeroFloats", [&](uint32_t n) { return FdnZeroFloats(nullptr, n); }},
      {"ZeroWords", [&](uint32_t n) { return FdnZeroWords(nullptr, n); }},
      {"CopyInt16", [&](uint32_t n) { return FdnCopyInt16(i16, nullptr, n); }},
      {"ZeroInt16", [&](uint32_t n) { return FdnZeroInt16(nullptr, n); }},
  };
  for (const auto& [name, call] : calls) {
    // The same null is an error with a count of 2 and accepted with a count of 0, so callers may
    // pass an empty vector's data().
    EXPECT_EQ(call(2), QEL_ERR_INVALID_ARG) << name;
    EXPECT_EQ(call(0), QEL_OK) << name;
  }
  // Several refused calls had buf as destination, so its unchanged ends show that they returned
  // before writing there.
  EXPECT_EQ(buf[0], 1.0f);
  EXPECT_EQ(buf[3], 4.0f);
}

TEST(FdnVector, CopiesMayOverlap) {
  std::vector<float> f(10);
  std::vector<int16_t> s(10);
  for (int i = 0; i < 10; ++i) {
    f[i] = static_cast<float>(i);
    s[i] = static_cast<int16_t>(i);
  }
  // The destination lies above the source, so a simple front-to-back copy would overwrite f[2]
  // with 0 before reading it.
  ASSERT_EQ(FdnCopyFloats(f.data(), f.data() + 2, 8), QEL_OK);
  // This is the opposite direction, where a back-to-front copy would destroy elements not yet
  // read. Together the two calls require memmove behaviour.
  ASSERT_EQ(FdnCopyInt16(s.data() + 2, s.data(), 8), QEL_OK);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(f[i + 2], static_cast<float>(i));
    EXPECT_EQ(s[i], i + 2);
  }
}

TEST(FdnVector, SimdLevelIsClampedToWhatTheMachineHas) {
  const int32_t supported = FdnSimdLevelSupported();
  // The setter returns the level actually in force, not the one requested: requests that are too
  // low give SSE2, and those too high give the machine's best.
  EXPECT_EQ(FdnSimdLevelSet(-5), FDN_SIMD_SSE2);
  EXPECT_EQ(FdnSimdLevelGet(), FDN_SIMD_SSE2);
  // Coming last, this call also leaves the highest supported level selected, the same state that
  // ForEachSimdLevel restores.
  EXPECT_EQ(FdnSimdLevelSet(99), supported);
  EXPECT_EQ(FdnSimdLevelGet(), supported);
}

}  // namespace
