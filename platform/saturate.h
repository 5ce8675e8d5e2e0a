// Saturating float-to-integer conversion. Every conversion of a value that
// can leave the int32 (or int64) range goes through here: a plain cast of
// NaN, an infinity or an out-of-range value is undefined behaviour in C++.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace axo {

// Truncates toward zero. NaN gives 0; +inf and values at or above 2^(bits-1)
// give the type's maximum; -inf and values at or below -2^(bits-1) give its
// minimum.
template <typename I, typename F>
constexpr I trunc_to(F v) noexcept {
  static_assert(std::is_floating_point_v<F>, "trunc_to takes a floating-point value");
  static_assert(std::is_same_v<I, int32_t> || std::is_same_v<I, int64_t>, "trunc_to gives int32 or int64");
  if (v != v) return 0;
  // -2^(bits-1) is exact in float and double; so is its negation.
  constexpr F lowest = static_cast<F>(std::numeric_limits<I>::min());
  if (v >= -lowest) return std::numeric_limits<I>::max();
  if (v <= lowest) return std::numeric_limits<I>::min();
  return static_cast<I>(v);
}

template <typename F>
constexpr int32_t trunc_to_i32(F v) noexcept {
  return trunc_to<int32_t>(v);
}

template <typename F>
constexpr int64_t trunc_to_i64(F v) noexcept {
  return trunc_to<int64_t>(v);
}

}  // namespace axo
