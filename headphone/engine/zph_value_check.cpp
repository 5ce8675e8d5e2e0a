/*
 * Decides whether parameter values obey the rule in their descriptor. FdnCheckValue first settles
 * what needs no array walk, namely commands, texts and unknown rule types, then passes each
 * integer to InRange or InList and compares floats in place. The first value that fails ends the
 * walk.
 */
#include "headphone/engine/zph_value_check.h"

#include <cstddef>
#include <string.h>  // strnlen (POSIX)

namespace {

// The step is counted from zero, not from minimum: with 5..30 and step 10, the values 10, 20 and
// 30 pass and 5 fails. Testing step <= 1 first also keeps a zero step away from the division.
template <typename T>
bool InRange(T v, T minimum, T maximum, T step) {
  if (v < minimum || v > maximum) return false;
  return step <= 1 || v % step == 0;
}

template <typename T>
bool InList(T v, const T* entries, int32_t entryCount) {
  if (entries == nullptr) return false;
  for (int32_t i = 0; i < entryCount; ++i)
    if (entries[i] == v) return true;
  return false;
}

}  // namespace

int32_t FdnCheckValue(const void* values, const FdnValueDescriptor* descriptor) {
  if (descriptor == nullptr) return QEL_ERR_INVALID_ARG;
  const int32_t count = descriptor->count;
  // Runs before the type switch, so a count of 0 passes even with an unknown rule type.
  if (count < 1) return QEL_OK;
  const auto& r = descriptor->rule;

  switch (descriptor->type) {
    case FDN_VALUE_NONE:
      return QEL_OK;
    case FDN_VALUE_TEXT: {
      if (values == nullptr || r.text.maxLength < 0) return ZPH_VALUE_REFUSED;
      // Never read further than one character past the longest valid text.
      const size_t limit = static_cast<size_t>(r.text.maxLength);
      // With maxLength 4, strnlen looks at 5 characters at most: "abcd" gives 4 and passes,
      // "abcde" gives 5 and is refused.
      if (::strnlen(static_cast<const char*>(values), limit + 1) > limit) return ZPH_VALUE_REFUSED;
      return QEL_OK;
    }
    case FDN_VALUE_FLOAT_RANGE:
    case FDN_VALUE_INT32_RANGE:
    case FDN_VALUE_INT64_RANGE:
    case FDN_VALUE_INT32_LIST:
    case FDN_VALUE_INT64_LIST:
      break;
    default:
      return ZPH_VALUE_REFUSED;
  }
  if (values == nullptr) return ZPH_VALUE_REFUSED;

  for (int32_t i = 0; i < count; ++i) {
    bool ok = false;
    switch (descriptor->type) {
      case FDN_VALUE_FLOAT_RANGE: {
        const float v = static_cast<const float*>(values)[i];
        ok = v >= r.f32Range.minimum && v <= r.f32Range.maximum;  // NaN fails both
        break;
      }
      case FDN_VALUE_INT32_RANGE:
        ok = InRange<int32_t>(static_cast<const int32_t*>(values)[i], r.i32Range.minimum, r.i32Range.maximum,
                              r.i32Range.step);
        break;
      case FDN_VALUE_INT64_RANGE:
        ok = InRange<int64_t>(static_cast<const int64_t*>(values)[i], r.i64Range.minimum, r.i64Range.maximum,
                              r.i64Range.step);
        break;
      case FDN_VALUE_INT32_LIST:
        ok = InList<int32_t>(static_cast<const int32_t*>(values)[i], r.i32List.entries, r.i32List.entryCount);
        break;
      case FDN_VALUE_INT64_LIST:
        ok = InList<int64_t>(static_cast<const int64_t*>(values)[i], r.i64List.entries, r.i64List.entryCount);
        break;
    }
    if (!ok) return ZPH_VALUE_REFUSED;
  }
  return QEL_OK;
}
