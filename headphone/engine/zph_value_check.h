// Value rules of the engine library's parameters and the check of a value
// against its rule.
#pragma once

#include <cstdint>

#include "headphone/engine/zph_status.h"

// Rule types. The codes are part of the descriptor tables' layout.
enum : int32_t {
  FDN_VALUE_FLOAT_RANGE = 0,  // float minimum..maximum
  FDN_VALUE_INT32_RANGE = 1,  // int32 minimum..maximum, multiple of step when step > 1
  FDN_VALUE_INT64_RANGE = 3,  // int64 minimum..maximum, multiple of step when step > 1
  FDN_VALUE_INT32_LIST = 4,   // one of the int32 entries
  FDN_VALUE_INT64_LIST = 6,   // one of the int64 entries
  FDN_VALUE_NONE = 7,         // a command: carries no value
  FDN_VALUE_TEXT = 8,         // NUL-terminated text of at most maxLength characters
};

struct FdnFloatRange {
  float minimum, maximum, step, defaultValue;
};
struct FdnInt32Range {
  int32_t minimum, maximum, step, defaultValue;
};
struct FdnInt64Range {
  int64_t minimum, maximum, step, defaultValue;
};
struct FdnInt32List {
  int32_t entryCount;
  const int32_t* entries;
  int32_t step;  // carried by the tables, not used by the check
  int32_t defaultValue;
};
struct FdnInt64List {
  int32_t entryCount;
  const int64_t* entries;
  int64_t step;  // carried by the tables, not used by the check
  int64_t defaultValue;
};
struct FdnTextRule {
  int32_t maxLength;
  const char* defaultText;
};

// The value rule of a parameter: its type, how many values the parameter
// carries (e.g. 4 for a parameter of four int32), and the rule of the type.
struct FdnValueDescriptor {
  int32_t type;
  int32_t count;
  union {
    FdnFloatRange f32Range;   // FDN_VALUE_FLOAT_RANGE
    FdnInt32Range i32Range;   // FDN_VALUE_INT32_RANGE
    FdnInt64Range i64Range;   // FDN_VALUE_INT64_RANGE
    FdnInt32List i32List;     // FDN_VALUE_INT32_LIST
    FdnInt64List i64List;     // FDN_VALUE_INT64_LIST
    FdnTextRule text;         // FDN_VALUE_TEXT
  } rule;
};

// Builders for constant descriptor tables.
constexpr FdnValueDescriptor FdnFloatRangeRule(float minimum, float maximum, float step, float def,
                                               int32_t count = 1) {
  return FdnValueDescriptor{FDN_VALUE_FLOAT_RANGE, count, {.f32Range = {minimum, maximum, step, def}}};
}
constexpr FdnValueDescriptor FdnInt32RangeRule(int32_t minimum, int32_t maximum, int32_t step, int32_t def,
                                               int32_t count = 1) {
  return FdnValueDescriptor{FDN_VALUE_INT32_RANGE, count, {.i32Range = {minimum, maximum, step, def}}};
}
constexpr FdnValueDescriptor FdnInt64RangeRule(int64_t minimum, int64_t maximum, int64_t step, int64_t def,
                                               int32_t count = 1) {
  return FdnValueDescriptor{FDN_VALUE_INT64_RANGE, count, {.i64Range = {minimum, maximum, step, def}}};
}
constexpr FdnValueDescriptor FdnInt32ListRule(int32_t entryCount, const int32_t* entries, int32_t def,
                                              int32_t count = 1) {
  return FdnValueDescriptor{FDN_VALUE_INT32_LIST, count, {.i32List = {entryCount, entries, 0, def}}};
}
constexpr FdnValueDescriptor FdnInt64ListRule(int32_t entryCount, const int64_t* entries, int64_t def,
                                              int32_t count = 1) {
  return FdnValueDescriptor{FDN_VALUE_INT64_LIST, count, {.i64List = {entryCount, entries, 0, def}}};
}
constexpr FdnValueDescriptor FdnCommandRule() {
  return FdnValueDescriptor{FDN_VALUE_NONE, 1, {.i32Range = {0, 0, 0, 0}}};
}
constexpr FdnValueDescriptor FdnTextRuleOf(int32_t maxLength, const char* defaultText) {
  return FdnValueDescriptor{FDN_VALUE_TEXT, 1, {.text = {maxLength, defaultText}}};
}

// Checks `descriptor->count` values at `values` against the rule:
// an array of float (type 0), int32 (types 1, 4) or int64 (types 3, 6);
// for a text rule `values` is the text itself (read at most maxLength + 1
// characters far); a command accepts anything. A count below 1 accepts
// without looking at `values`.
// Returns QEL_OK when every value is valid, else ZPH_VALUE_REFUSED (-2),
// which is also the answer for a null `values`, an unknown rule type and an
// empty or missing list; QEL_ERR_INVALID_ARG for a null descriptor.
int32_t FdnCheckValue(const void* values, const FdnValueDescriptor* descriptor);
