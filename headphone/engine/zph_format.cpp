/*
 * Converts separate channel buffers between five sample formats, with one compiled loop for each
 * source and destination pair. FdnConvertSamples checks its arguments, picks the loop from a table
 * once per call and runs it on one channel after another, moving the caller's pointers forward as
 * it goes. Inside a loop each sample is loaded, passed through the Convert rule of its pair and
 * stored. No state is kept between calls apart from those advanced pointers.
 */
#include "headphone/engine/zph_format.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "platform/saturate.h"

namespace {

// Storage type of one sample of each format.
template <int F> struct Storage;
// Formats 1, 2 and 3 share a container and differ only in scale, so the format number, not the C++
// type, has to select the conversion.
template <> struct Storage<0> { using type = float; };
template <> struct Storage<1> { using type = int32_t; };
template <> struct Storage<2> { using type = int32_t; };
template <> struct Storage<3> { using type = int32_t; };
template <> struct Storage<4> { using type = int16_t; };

constexpr int32_t kInt24Min = -8388608;
constexpr int32_t kInt24Max = 8388607;
constexpr int32_t kInt16Min = -32768;
constexpr int32_t kInt16Max = 32767;

constexpr int32_t ClampI32(int32_t v, int32_t lo, int32_t hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// The caller's buffers may be unaligned (int16 data at odd addresses), so
// every access goes through memcpy; it compiles to a plain move.
template <typename T> inline T Load(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}
template <typename T> inline void Store(unsigned char* p, T v) { std::memcpy(p, &v, sizeof(T)); }

// One sample from format S to format D.
template <int S, int D> struct Convert;

// Equal formats: bit-exact copy.
template <int F> struct Convert<F, F> {
  static typename Storage<F>::type apply(typename Storage<F>::type x) { return x; }
};

// float32 ->
template <> struct Convert<0, 1> {
  // Double precision is needed because 2147483647 is not a float value; it would round up to 2^31.
  // Here 1.0 gives 2147483647 and -1.0 gives -2147483647.
  static int32_t apply(float x) { return axo::trunc_to_i32(static_cast<double>(x) * 2147483647.0); }
};
template <> struct Convert<0, 2> {
  // The first step limits the value to 32 bits, the clamp to 24: an input of 2.0 gives 16777214
  // and then 8388607.
  static int32_t apply(float x) { return ClampI32(axo::trunc_to_i32(x * 8388607.0f), kInt24Min, kInt24Max); }
};
template <> struct Convert<0, 3> {
  static int32_t apply(float x) { return ClampI32(axo::trunc_to_i32(x * 32767.0f), kInt16Min, kInt16Max); }
};
template <> struct Convert<0, 4> {
  // The product is taken in single precision, the rounding term added in
  // double; truncation toward zero makes negative values round up.
  static int16_t apply(float x) {
    // 0.5 becomes 16383.5 + 0.5 = 16384 here, while the same input in format 3 truncates to 16383.
    const double v = static_cast<double>(x * 32767.0f) + 0.5;
    return static_cast<int16_t>(ClampI32(axo::trunc_to_i32(v), kInt16Min, kInt16Max));
  }
};

// int32 ->
template <> struct Convert<1, 0> {
  // A float holds 24 significant bits, so large values are rounded: INT32_MAX becomes exactly 1.0.
  static float apply(int32_t x) { return static_cast<float>(x) * 0x1p-31f; }
};
template <> struct Convert<1, 2> {
  // Rounds halves up without adding to the full-width value, which could overflow. 127 gives 0 and
  // 128 gives 1; INT32_MAX gives 8388608, which the clamp brings down to 8388607.
  static int32_t apply(int32_t x) { return ClampI32(((x >> 7) + 1) >> 1, kInt24Min, kInt24Max); }
};
template <> struct Convert<1, 3> {
  // The limit is the last input that rounds to 32767; 0x7FFF8000 would give 32768. The low end
  // needs no test, since INT32_MIN gives exactly -32768.
  static int32_t apply(int32_t x) { return x > 0x7FFF7FFF ? 32767 : ((x >> 15) + 1) >> 1; }
};
template <> struct Convert<1, 4> {
  static int16_t apply(int32_t x) { return static_cast<int16_t>(Convert<1, 3>::apply(x)); }
};

// int24 in 32 ->
template <> struct Convert<2, 0> {
  // Not clamped, so a container value beyond 24 bits produces a float beyond full scale.
  static float apply(int32_t x) { return static_cast<float>(x) * 0x1p-23f; }
};
template <> struct Convert<2, 1> {
  // The clamp comes first so that the shifted value fits: 8388607 << 8 is 2147483392.
  static int32_t apply(int32_t x) { return ClampI32(x, kInt24Min, kInt24Max) << 8; }
};
template <> struct Convert<2, 3> {
  static int32_t apply(int32_t x) { return ClampI32(((x >> 7) + 1) >> 1, kInt16Min, kInt16Max); }
};
template <> struct Convert<2, 4> {
  // Summed in 64 bits: a container value near INT32_MAX must not overflow.
  static int16_t apply(int32_t x) {
    // Adding half a step before the shift rounds halves up: 128 gives 1, and -128 gives 0.
    const int64_t v = (static_cast<int64_t>(x) + 128) >> 8;
    return static_cast<int16_t>(v < kInt16Min ? kInt16Min : (v > kInt16Max ? kInt16Max : v));
  }
};

// int16 in 32 ->
template <> struct Convert<3, 0> {
  static float apply(int32_t x) { return static_cast<float>(x) * 0x1p-15f; }
};
template <> struct Convert<3, 1> {
  // Clamped before the shift for the same reason as format 2: 32767 << 16 is 2147418112.
  static int32_t apply(int32_t x) { return ClampI32(x, kInt16Min, kInt16Max) << 16; }
};
template <> struct Convert<3, 2> {
  static int32_t apply(int32_t x) { return ClampI32(x, kInt16Min, kInt16Max) << 8; }
};
template <> struct Convert<3, 4> {
  // Values outside 16 bits wrap instead of saturating: 40000 becomes -25536.
  static int16_t apply(int32_t x) { return static_cast<int16_t>(x); }  // low 16 bits
};

// int16 ->
template <> struct Convert<4, 0> {
  static float apply(int16_t x) { return static_cast<float>(x) * 0x1p-15f; }
};
template <> struct Convert<4, 1> {
  static int32_t apply(int16_t x) { return static_cast<int32_t>(x) << 16; }
};
template <> struct Convert<4, 2> {
  // No clamp is needed, as -32768 * 256 is exactly the lowest 24-bit value.
  static int32_t apply(int16_t x) { return static_cast<int32_t>(x) * 256; }
};
template <> struct Convert<4, 3> {
  static int32_t apply(int16_t x) { return static_cast<int32_t>(x); }
};

// Converts one channel. Strides are in samples; byte offsets are formed in
// 64 bits.
template <int S, int D>
void ConvertChannel(const unsigned char* s, ptrdiff_t sStride, unsigned char* d, ptrdiff_t dStride,
                    ptrdiff_t frames) {
  using SrcT = typename Storage<S>::type;
  using DstT = typename Storage<D>::type;
  // memmove allows the source and destination to overlap, including a copy onto itself. Other
  // strides take the loops below even for equal formats, so that the samples between frames stay
  // untouched.
  if (S == D && sStride == 1 && dStride == 1) {
    std::memmove(d, s, static_cast<size_t>(frames) * sizeof(SrcT));
    return;
  }
  // Each side steps by its own sample size, so a stride of 2 is 8 bytes in format 0 but 4 bytes in
  // format 4.
  const ptrdiff_t sStep = sStride * static_cast<ptrdiff_t>(sizeof(SrcT));
  const ptrdiff_t dStep = dStride * static_cast<ptrdiff_t>(sizeof(DstT));
  if (sStride == 1 && dStride == 1) {
    // Contiguous: a plain indexed loop the compiler can vectorise.
    for (ptrdiff_t i = 0; i < frames; ++i) {
      Store<DstT>(d + i * static_cast<ptrdiff_t>(sizeof(DstT)),
                  static_cast<DstT>(Convert<S, D>::apply(Load<SrcT>(s + i * static_cast<ptrdiff_t>(sizeof(SrcT))))));
    }
    return;
  }
  for (ptrdiff_t i = 0; i < frames; ++i) {
    Store<DstT>(d + i * dStep, static_cast<DstT>(Convert<S, D>::apply(Load<SrcT>(s + i * sStep))));
  }
}

using ChannelFn = void (*)(const unsigned char*, ptrdiff_t, unsigned char*, ptrdiff_t, ptrdiff_t);

// Indexed [source format][destination format].
constexpr ChannelFn kConverters[ZPH_FORMAT_COUNT][ZPH_FORMAT_COUNT] = {
    {ConvertChannel<0, 0>, ConvertChannel<0, 1>, ConvertChannel<0, 2>, ConvertChannel<0, 3>, ConvertChannel<0, 4>},
    {ConvertChannel<1, 0>, ConvertChannel<1, 1>, ConvertChannel<1, 2>, ConvertChannel<1, 3>, ConvertChannel<1, 4>},
    {ConvertChannel<2, 0>, ConvertChannel<2, 1>, ConvertChannel<2, 2>, ConvertChannel<2, 3>, ConvertChannel<2, 4>},
    {ConvertChannel<3, 0>, ConvertChannel<3, 1>, ConvertChannel<3, 2>, ConvertChannel<3, 3>, ConvertChannel<3, 4>},
    {ConvertChannel<4, 0>, ConvertChannel<4, 1>, ConvertChannel<4, 2>, ConvertChannel<4, 3>, ConvertChannel<4, 4>},
};

}  // namespace

int32_t FdnConvertSamples(void** src, int32_t srcStride, int32_t srcFormat, void** dst,
                          int32_t dstStride, int32_t dstFormat, int32_t channels, int32_t frames) {
  // Formats are checked first, so an unknown code is reported even when there are no channels, and
  // the table is never indexed out of range.
  if (srcFormat < 0 || srcFormat >= ZPH_FORMAT_COUNT || dstFormat < 0 || dstFormat >= ZPH_FORMAT_COUNT) {
    return ZPH_FORMAT_UNKNOWN;
  }
  if (channels < 0 || frames < 0) return QEL_ERR_INVALID_ARG;
  // With no channels the pointer arrays are not looked at and may be null.
  if (channels == 0) return QEL_OK;
  if (src == nullptr || dst == nullptr) return QEL_ERR_INVALID_ARG;

  const ChannelFn fn = kConverters[srcFormat][dstFormat];
  const ptrdiff_t n = frames;
  // n is already pointer-sized, so the whole product is formed at that width. For 512 frames,
  // stride 2 and format 0 it is 4096 bytes.
  const ptrdiff_t sAdvance = n * srcStride * ZphSampleFormatBytes(srcFormat);
  const ptrdiff_t dAdvance = n * dstStride * ZphSampleFormatBytes(dstFormat);
  for (int32_t c = 0; c < channels; ++c) {
    // Checked channel by channel, even for zero frames, so an earlier channel may already have
    // been converted when this returns.
    if (src[c] == nullptr || dst[c] == nullptr) return ZPH_VALUE_REFUSED;
    auto* s = static_cast<unsigned char*>(src[c]);
    auto* d = static_cast<unsigned char*>(dst[c]);
    fn(s, srcStride, d, dstStride, n);
    src[c] = s + sAdvance;
    dst[c] = d + dAdvance;
  }
  return QEL_OK;
}
