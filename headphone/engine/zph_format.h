// Sample formats of the headphone engine library and the converter that
// moves non-interleaved channel data between them.
#pragma once

#include <cstdint>

#include "headphone/engine/zph_status.h"

// Sample format codes. Channels are separate buffers (one pointer per
// channel); a stride counts samples of the format between two frames, that
// is 4-byte units for the formats 0 to 3 and 2-byte units for format 4.
enum ZphSampleFormat : int32_t {
  ZPH_FORMAT_FLOAT32 = 0,       // 32-bit float, full scale +-1.0
  ZPH_FORMAT_INT32 = 1,         // 32-bit integer
  ZPH_FORMAT_INT24_IN_32 = 2,   // 24-bit integer, right-aligned and sign-extended in 32 bits
  ZPH_FORMAT_INT16_IN_32 = 3,   // 16-bit integer, right-aligned and sign-extended in 32 bits
  ZPH_FORMAT_INT16 = 4,         // 16-bit integer in 16 bits
};

// Number of distinct format codes (valid codes are 0 .. ZPH_FORMAT_COUNT - 1).
inline constexpr int32_t ZPH_FORMAT_COUNT = 5;

// Bytes of one sample of a format, 0 for an unknown code.
constexpr int32_t ZphSampleFormatBytes(int32_t format) noexcept {
  return (format >= 0 && format <= 3) ? 4 : (format == 4 ? 2 : 0);
}

// Converts `frames` frames of `channels` channels from src (srcFormat,
// srcStride) to dst (dstFormat, dstStride).
//
// src[c] and dst[c] point at the next frame of channel c. Each converted
// channel's two pointers are advanced by frames x stride samples, so that
// consecutive calls continue where the previous one ended.
//
// Conversion rules (shifts are arithmetic, "trunc" truncates toward zero):
//   float32 -> int32       trunc(double(x) * 2147483647.0)
//   float32 -> int24       trunc(x * 8388607)                (single precision)
//   float32 -> int16in32   trunc(x * 32767)                  (single precision)
//   float32 -> int16       trunc(double(x * 32767) + 0.5)    (so -1.0 gives -32766)
//   int32   -> float32     x * 2^-31
//   int32   -> int24       ((x >> 7) + 1) >> 1, clamped to the int24 range
//   int32   -> int16(in32) x > 0x7FFF7FFF ? 32767 : ((x >> 15) + 1) >> 1
//   int24   -> float32     x * 2^-23
//   int24   -> int32       clamped to the int24 range, then << 8
//   int24   -> int16in32   ((x >> 7) + 1) >> 1, clamped to the int16 range
//   int24   -> int16       (x + 128) >> 8, clamped to the int16 range
//   int16in32 -> float32   x * 2^-15
//   int16in32 -> int32     clamped to the int16 range, then << 16
//   int16in32 -> int24     clamped to the int16 range, then << 8
//   int16in32 -> int16     low 16 bits
//   int16   -> float32     x * 2^-15
//   int16   -> int32/int24/int16in32   x << 16 / x << 8 / sign-extended
//   equal formats          copied bit for bit (a block copy with both strides 1)
// Float-to-integer results saturate at the target format's range (NaN gives
// 0); inside the range the rules above hold exactly.
//
// Returns QEL_OK; ZPH_FORMAT_UNKNOWN (-3) for a format outside 0..4 (nothing
// written); ZPH_VALUE_REFUSED (-2) for a null channel pointer (the channels
// before it are converted and advanced, the rest untouched);
// QEL_ERR_INVALID_ARG for null pointer arrays or negative counts.
// Real-time safe: no allocation, no lock.
int32_t FdnConvertSamples(void** src, int32_t srcStride, int32_t srcFormat, void** dst,
                          int32_t dstStride, int32_t dstFormat, int32_t channels, int32_t frames);
