// Saturating float-to-integer conversion. Every conversion of a value that
// can leave the int32 range goes through here: a plain cast of NaN, an
// infinity or an out-of-range value is undefined behaviour in C++.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace axo {

// Truncates toward zero. NaN gives 0; +inf and values above the range give
// INT32_MAX; -inf and values below give INT32_MIN.
template <typename F>
constexpr int32_t trunc_to_i32(F v) noexcept {
  static_assert(std::is_floating_point_v<F>, "trunc_to_i32 takes a floating-point value");
  if (v != v) return 0;
  // 2^31 is exact in float and double; anything at or above it saturates.
  if (v >= static_cast<F>(2147483648.0)) return INT32_MAX;
  if (v <= static_cast<F>(-2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// The same for int64: NaN gives 0, values at or beyond +-2^63 saturate.
template <typename F>
constexpr int64_t trunc_to_i64(F v) noexcept {
  static_assert(std::is_floating_point_v<F>, "trunc_to_i64 takes a floating-point value");
  if (v != v) return 0;
  if (v >= static_cast<F>(9223372036854775808.0)) return INT64_MAX;
  if (v <= static_cast<F>(-9223372036854775808.0)) return INT64_MIN;
  return static_cast<int64_t>(v);
}

}  // namespace axo
