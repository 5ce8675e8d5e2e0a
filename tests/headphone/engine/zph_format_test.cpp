/*
 * Checks FdnConvertSamples over sample formats 0 to 4, its strides, its in-place pointer updates
 * and its return codes. Most value checks come from one table: a pair's rows are encoded into a
 * misaligned byte buffer, converted in a single call, then decoded and compared as doubles. The
 * remaining tests use typed arrays to cover what the table can't show: bit patterns, calls that
 * resume from earlier ones, and refused input. Throughout, the channel pointer arrays are both
 * input and output, so what a call leaves in them is checked along with the samples.
 */
#include "headphone/engine/zph_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A byte buffer holding samples of one format; values go in and out as
// doubles (exact for every value used here).
struct Samples {
  // Picks the encoding: 0 is a 4-byte float, 4 a 2-byte integer, and the remaining formats a
  // 4-byte integer, whatever range their values use.
  int32_t format;
  std::vector<unsigned char> bytes;
  // The extra byte makes room for the shift in base(). The 0xA5 fill gives untouched samples of
  // one format identical bits, which the gap check depends on.
  Samples(int32_t fmt, size_t count) : format(fmt), bytes(count * ZphSampleFormatBytes(fmt) + 1, 0xA5) {}
  // Offset of one byte so that every access is unaligned where it can be.
  unsigned char* base() { return bytes.data() + 1; }
  void set(size_t i, double v) {
    // The index counts samples, not frames, so callers multiply by the stride themselves. The
    // address is odd, hence memcpy: a typed access through it would be undefined behaviour.
    unsigned char* p = base() + i * ZphSampleFormatBytes(format);
    if (format == 0) {
      float f = static_cast<float>(v);
      std::memcpy(p, &f, 4);
    } else if (format == 4) {
      int16_t x = static_cast<int16_t>(v);
      std::memcpy(p, &x, 2);
    } else {
      int32_t x = static_cast<int32_t>(v);
      std::memcpy(p, &x, 4);
    }
  }
  double get(size_t i) {
    const unsigned char* p = base() + i * ZphSampleFormatBytes(format);
    if (format == 0) {
      float f;
      std::memcpy(&f, p, 4);
      return f;
    }
    if (format == 4) {
      int16_t x;
      std::memcpy(&x, p, 2);
      return x;
    }
    int32_t x;
    std::memcpy(&x, p, 4);
    return x;
  }
  // Raw sample bits, for checking that gaps between strided samples stay untouched.
  uint32_t raw(size_t i) {
    // Starts at zero because a 2-byte format fills just half of the result; an untouched int16
    // then reads the same each time.
    uint32_t r = 0;
    std::memcpy(&r, base() + i * ZphSampleFormatBytes(format), ZphSampleFormatBytes(format));
    return r;
  }
};

struct Case {
  int32_t from, to;
  // Both are in the units of their own format: full scale is 1.0 for format 0 and a whole number
  // for the others. Integer inputs may lie outside the format's range, such as 40000 for format 3,
  // which is expected to clamp to 32767 on the way to format 1, while 3 to 4 keeps the low 16 bits
  // (0x12345 gives 0x2345).
  double in, out;
};

// Doubles hold both limits exactly; as a float, 2147483647 would round up to 2147483648.
constexpr double I32MAX = 2147483647.0, I32MIN = -2147483648.0;

// Boundary values of every format pair, with the expected result.
const Case kCases[] = {
    // float32 ->
    {0, 0, 1.0, 1.0}, {0, 0, -1.0, -1.0}, {0, 0, 1e-30, static_cast<float>(1e-30)}, {0, 0, 3.5, 3.5},
    {0, 1, 1.0, I32MAX}, {0, 1, -1.0, -I32MAX}, {0, 1, 0.5, 1073741823}, {0, 1, 0.0, 0},
    {0, 1, 2.0, I32MAX}, {0, 1, -2.0, I32MIN}, {0, 1, kNaN, 0},
    {0, 2, 1.0, 8388607}, {0, 2, -1.0, -8388607}, {0, 2, 0.5, 4194303}, {0, 2, 2.0, 8388607},
    {0, 2, -2.0, -8388608},
    {0, 3, 1.0, 32767}, {0, 3, -1.0, -32767}, {0, 3, 0.5, 16383}, {0, 3, -0.5, -16383},
    {0, 3, 2.0, 32767}, {0, 3, -2.0, -32768},
    {0, 4, 1.0, 32767}, {0, 4, -1.0, -32766}, {0, 4, 0.5, 16384}, {0, 4, -0.5, -16383},
    {0, 4, 0.0, 0}, {0, 4, 1.00002, 32767}, {0, 4, -2.0, -32768}, {0, 4, kNaN, 0},
    // int32 ->
    {1, 0, I32MIN, -1.0}, {1, 0, 1073741824, 0.5}, {1, 0, I32MAX, 1.0}, {1, 0, 1, 0x1p-31},
    {1, 1, I32MIN, I32MIN}, {1, 1, I32MAX, I32MAX}, {1, 1, -1, -1},
    {1, 2, I32MAX, 8388607}, {1, 2, I32MIN, -8388608}, {1, 2, 0x80, 1}, {1, 2, 0x7F, 0},
    {1, 2, -128, 0}, {1, 2, -129, -1}, {1, 2, 0x100, 1},
    {1, 3, 0x7FFF8000, 32767}, {1, 3, 0x7FFF7FFF, 32767}, {1, 3, -65536, -1}, {1, 3, I32MIN, -32768},
    {1, 3, 0x8000, 1}, {1, 3, 0x7FFF, 0}, {1, 3, I32MAX, 32767},
    {1, 4, 0x7FFF8000, 32767}, {1, 4, -65536, -1}, {1, 4, I32MIN, -32768}, {1, 4, 0x8000, 1},
    // int24 in 32 ->
    {2, 0, 8388607, 8388607 * 0x1p-23}, {2, 0, -8388608, -1.0}, {2, 0, 4194304, 0.5},
    {2, 1, 0x7FFFFF, 0x7FFFFF00}, {2, 1, -8388608, I32MIN}, {2, 1, -1, -256}, {2, 1, 0x1000000, 0x7FFFFF00},
    {2, 2, 8388607, 8388607}, {2, 2, -8388608, -8388608},
    {2, 3, 8388607, 32767}, {2, 3, -8388608, -32768}, {2, 3, 128, 1}, {2, 3, 127, 0},
    {2, 4, 0x7FFFFF, 32767}, {2, 4, -8388608, -32768}, {2, 4, 128, 1}, {2, 4, 127, 0},
    {2, 4, -128, 0}, {2, 4, -129, -1}, {2, 4, I32MAX, 32767},
    // int16 in 32 ->
    {3, 0, 32767, 32767 * 0x1p-15}, {3, 0, -32768, -1.0}, {3, 0, 16384, 0.5},
    {3, 1, 32767, 0x7FFF0000}, {3, 1, -32768, I32MIN}, {3, 1, -1, -65536}, {3, 1, 40000, 0x7FFF0000},
    {3, 2, 32767, 0x7FFF00}, {3, 2, -32768, -8388608}, {3, 2, 40000, 0x7FFF00}, {3, 2, -1, -256},
    {3, 3, 32767, 32767}, {3, 3, -32768, -32768},
    {3, 4, 32767, 32767}, {3, 4, -32768, -32768}, {3, 4, -1, -1}, {3, 4, 0x12345, 0x2345},
    // int16 ->
    {4, 0, -32768, -1.0}, {4, 0, 16384, 0.5}, {4, 0, 32767, 32767 * 0x1p-15},
    {4, 1, -32768, I32MIN}, {4, 1, 32767, 0x7FFF0000}, {4, 1, -1, -65536},
    {4, 2, -32768, -8388608}, {4, 2, 32767, 0x7FFF00}, {4, 2, -1, -256},
    {4, 3, -1, -1}, {4, 3, -32768, -32768}, {4, 3, 32767, 32767},
    {4, 4, -32768, -32768}, {4, 4, 32767, 32767}, {4, 4, 1, 1},
};

// Runs the cases of one pair as one channel with the given strides and
// checks values, untouched gaps and the pointer advance.
void checkPair(int32_t from, int32_t to, int32_t sStride, int32_t dStride) {
  std::vector<Case> cases;
  for (const Case& c : kCases)
    if (c.from == from && c.to == to) cases.push_back(c);
  // A pair without rows fails here instead of passing with nothing checked.
  ASSERT_FALSE(cases.empty()) << from << "->" << to;
  const size_t k = cases.size();
  Samples in(from, k * sStride), out(to, k * dStride);
  for (size_t i = 0; i < k; ++i) in.set(i * sStride, cases[i].in);
  // Has to be read before the conversion, while sample 0 still holds the fill pattern.
  const uint32_t fill = out.raw(0);

  void* s[1] = {in.base()};
  void* d[1] = {out.base()};
  ASSERT_EQ(FdnConvertSamples(s, sStride, from, d, dStride, to, 1, static_cast<int32_t>(k)), QEL_OK);
  // The advance includes the gap after the last sample: 5 frames at stride 3 move the pointer by
  // 15 samples, ready for the next frame.
  EXPECT_EQ(static_cast<unsigned char*>(s[0]), in.base() + k * sStride * ZphSampleFormatBytes(from));
  EXPECT_EQ(static_cast<unsigned char*>(d[0]), out.base() + k * dStride * ZphSampleFormatBytes(to));
  for (size_t i = 0; i < k; ++i) {
    SCOPED_TRACE(testing::Message() << from << "->" << to << " in " << cases[i].in << " strides "
                                    << sStride << "/" << dStride);
    const double got = out.get(i * dStride);
    if (std::isnan(cases[i].out)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      // Compared without tolerance, since the rounding differs by pair. Float 0.5 to format 3
      // truncates 16383.5 to 16383, but to format 4 it gives 16384, as if 0.5 were added before
      // truncating; by the same rule -1.0 becomes -32766. Narrowing integers matches adding half a
      // step and shifting down: from format 1 to 2, -128 gives 0 and -129 gives -1.
      EXPECT_EQ(got, cases[i].out);
    }
    for (int32_t g = 1; g < dStride; ++g) EXPECT_EQ(out.raw(i * dStride + g), fill) << "gap overwritten";
  }
}

TEST(ZphFormat, EveryPairWithBoundaryValuesAndStrides) {
  // Packed, strided on both sides, and strided on one side only, so that mixing up the two strides
  // shows.
  const int32_t strides[][2] = {{1, 1}, {3, 3}, {1, 3}, {3, 1}};
  for (int32_t from = 0; from < ZPH_FORMAT_COUNT; ++from)
    for (int32_t to = 0; to < ZPH_FORMAT_COUNT; ++to)
      for (const auto& st : strides) checkPair(from, to, st[0], st[1]);
}

TEST(ZphFormat, FloatCopyIsBitExact) {
  // A plain copy keeps every bit pattern, NaN payloads and -0 included.
  const uint32_t patterns[] = {0x7FC01234u, 0x80000000u, 0x00000001u, 0x7F800000u, 0x3F800000u};
  float src[5], dst[5] = {};
  std::memcpy(src, patterns, sizeof src);
  void* s[1] = {src};
  void* d[1] = {dst};
  ASSERT_EQ(FdnConvertSamples(s, 1, 0, d, 1, 0, 1, 5), QEL_OK);
  // Compares bytes because float comparison would fail on equal NaNs and accept 0 in place of -0.
  EXPECT_EQ(std::memcmp(src, dst, sizeof src), 0);
}

TEST(ZphFormat, TwoCallsContinueWhereTheFirstEnded) {
  // Three channels of int16, strided, converted to float32 in one call and
  // in two calls of 4 and 9 frames; both results and final pointers agree.
  constexpr int kFrames = 13, kStride = 2, kCh = 3;
  std::vector<int16_t> src[kCh];
  for (int c = 0; c < kCh; ++c) {
    src[c].resize(kFrames * kStride);
    // No two samples are equal, in one channel or across channels, as 1000 and 2000 are not
    // multiples of 77. A swapped channel or wrong offset therefore changes the result.
    for (int i = 0; i < kFrames * kStride; ++i) src[c][i] = static_cast<int16_t>((c + 1) * 1000 - i * 77);
  }
  std::vector<float> once[kCh], twice[kCh];
  void* s1[kCh];
  void* d1[kCh];
  void* s2[kCh];
  void* d2[kCh];
  for (int c = 0; c < kCh; ++c) {
    // Lies outside the -1 to 1 range of converted int16, so a frame left unwritten can't pass for
    // a result.
    once[c].assign(kFrames, -9.0f);
    twice[c].assign(kFrames, -9.0f);
    s1[c] = s2[c] = src[c].data();
    d1[c] = once[c].data();
    d2[c] = twice[c].data();
  }
  ASSERT_EQ(FdnConvertSamples(s1, kStride, 4, d1, 1, 0, kCh, kFrames), QEL_OK);
  ASSERT_EQ(FdnConvertSamples(s2, kStride, 4, d2, 1, 0, kCh, 4), QEL_OK);
  // Passes the same arrays again without adjusting them; the 4-frame call has already moved each
  // pointer to frame 4.
  ASSERT_EQ(FdnConvertSamples(s2, kStride, 4, d2, 1, 0, kCh, kFrames - 4), QEL_OK);
  for (int c = 0; c < kCh; ++c) {
    EXPECT_EQ(s1[c], s2[c]);
    EXPECT_EQ(d2[c], twice[c].data() + kFrames);
    EXPECT_EQ(s1[c], src[c].data() + kFrames * kStride);
    EXPECT_EQ(d1[c], once[c].data() + kFrames);
    EXPECT_EQ(once[c], twice[c]);
    // Output frame 5 comes from source index 10 because of the stride of 2. For channel 0 that is
    // (1000 - 770) / 32768. It also falls in the second of the split calls.
    EXPECT_EQ(once[c][5], static_cast<float>(src[c][10]) / 32768.0f);
  }
}

TEST(ZphFormat, UnknownFormatWritesNothing) {
  float src[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  int32_t dst[4] = {7, 7, 7, 7};
  void* s[1] = {src};
  void* d[1] = {dst};
  // -1 and 5 sit just outside the valid range 0 to 4.
  for (int32_t bad : {-1, 5, 1000}) {
    EXPECT_EQ(FdnConvertSamples(s, 1, 0, d, 1, bad, 1, 4), ZPH_FORMAT_UNKNOWN);
    EXPECT_EQ(FdnConvertSamples(s, 1, bad, d, 1, 1, 1, 4), ZPH_FORMAT_UNKNOWN);
  }
  // Checked after the loop, so a pointer moved by any of the six calls would show.
  EXPECT_EQ(s[0], src);
  EXPECT_EQ(d[0], dst);
  for (int32_t v : dst) EXPECT_EQ(v, 7);
}

TEST(ZphFormat, NullChannelStopsAfterTheConvertedChannels) {
  float a[3] = {0.5f, 0.5f, 0.5f}, c[3] = {0.25f, 0.25f, 0.25f};
  int32_t da[3] = {}, db[3] = {}, dc[3] = {};
  void* s[3] = {a, nullptr, c};
  void* d[3] = {da, db, dc};
  EXPECT_EQ(FdnConvertSamples(s, 1, 0, d, 1, 3, 3, 3), ZPH_VALUE_REFUSED);
  // The last frame of channel 0 is done, so a refusal is not all-or-nothing: earlier channels stay
  // converted and advanced, while the null one and those after it keep their pointers.
  EXPECT_EQ(da[2], 16383);
  EXPECT_EQ(s[0], a + 3);
  EXPECT_EQ(d[0], da + 3);
  EXPECT_EQ(s[1], nullptr);
  EXPECT_EQ(d[1], db);
  EXPECT_EQ(s[2], c);
  EXPECT_EQ(d[2], dc);
  EXPECT_EQ(dc[0], 0);

  // A null destination channel is refused the same way.
  void* s2[1] = {a};
  void* d2[1] = {nullptr};
  EXPECT_EQ(FdnConvertSamples(s2, 1, 0, d2, 1, 0, 1, 3), ZPH_VALUE_REFUSED);
  // The valid source must not advance when its destination is null, or the pair would fall out of
  // step.
  EXPECT_EQ(s2[0], a);
}

TEST(ZphFormat, BadArguments) {
  float x[1] = {};
  void* p[1] = {x};
  EXPECT_EQ(FdnConvertSamples(nullptr, 1, 0, p, 1, 0, 1, 1), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(FdnConvertSamples(p, 1, 0, nullptr, 1, 0, 1, 1), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(FdnConvertSamples(p, 1, 0, p, 1, 0, -1, 1), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(FdnConvertSamples(p, 1, 0, p, 1, 0, 1, -1), QEL_ERR_INVALID_ARG);
  // Zero channels or frames do nothing and succeed.
  EXPECT_EQ(FdnConvertSamples(nullptr, 1, 0, nullptr, 1, 0, 0, 8), QEL_OK);
  // The formats differ and both sides share one buffer, yet with zero frames the pointer stays
  // where it was.
  EXPECT_EQ(FdnConvertSamples(p, 1, 0, p, 1, 4, 1, 0), QEL_OK);
  EXPECT_EQ(p[0], x);
}

}  // namespace
