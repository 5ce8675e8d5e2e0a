/*
 * Builds value rules and checks which raw values FdnCheckValue accepts under them. The value
 * travels as a bare pointer, so the rule alone tells the checker its type and how many values
 * follow; data and rule must match. A value that breaks its rule yields ZPH_VALUE_REFUSED, while a
 * missing rule yields QEL_ERR_INVALID_ARG. The tests share only constant tables and two helpers,
 * so their order does not matter.
 */
#include "headphone/engine/zph_value_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

namespace {

const int32_t kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
const int64_t kMasks[] = {0x6, 0x1F, 0x3F, 0x7A7, 0x180A7A7, 0x186A7A7};

// Use this with 32-bit rules only: a 64-bit rule would have the checker read past the 4-byte
// parameter.
int32_t check32(const FdnValueDescriptor& d, int32_t v) { return FdnCheckValue(&v, &d); }
int32_t check64(const FdnValueDescriptor& d, int64_t v) { return FdnCheckValue(&v, &d); }

TEST(FdnCheckValue, Int32Ranges) {
  const FdnValueDescriptor channels = FdnInt32RangeRule(2, 32, 1, 2);
  const FdnValueDescriptor fives = FdnInt32RangeRule(-10, 100, 5, 0);
  const struct {
    const FdnValueDescriptor* rule;
    int32_t v;
    int32_t want;
  } cases[] = {
      {&channels, 1, ZPH_VALUE_REFUSED}, {&channels, 2, QEL_OK},   {&channels, 12, QEL_OK},
      {&channels, 32, QEL_OK},           {&channels, 33, ZPH_VALUE_REFUSED},
      {&channels, INT32_MIN, ZPH_VALUE_REFUSED},
      // A step above 1 asks for a multiple of the step (not counted from the minimum).
      {&fives, 15, QEL_OK},              {&fives, 17, ZPH_VALUE_REFUSED}, {&fives, -5, QEL_OK},
      {&fives, -10, QEL_OK},             {&fives, -15, ZPH_VALUE_REFUSED}, {&fives, 105, ZPH_VALUE_REFUSED},
  };
  for (const auto& c : cases) EXPECT_EQ(check32(*c.rule, c.v), c.want) << c.v;
}

TEST(FdnCheckValue, EveryValueOfAMultiValueParameter) {
  const FdnValueDescriptor coefs = FdnInt32RangeRule(0, 10000, 1, 3000, 4);
  const int32_t good[4] = {3000, 9540, 5000, 5000};
  // The first three values fit, so the refusal proves that checking goes on to the fourth, one
  // above the maximum.
  const int32_t lastBad[4] = {3000, 9540, 5000, 10001};
  EXPECT_EQ(FdnCheckValue(good, &coefs), QEL_OK);
  EXPECT_EQ(FdnCheckValue(lastBad, &coefs), ZPH_VALUE_REFUSED);
}

TEST(FdnCheckValue, Int64Ranges) {
  const FdnValueDescriptor r = FdnInt64RangeRule(-(int64_t{1} << 40), int64_t{1} << 40, 4, 0);
  EXPECT_EQ(check64(r, int64_t{1} << 40), QEL_OK);
  // Still a multiple of 4, so only the upper limit refuses it; cut to 32 bits it would be 4 and
  // pass.
  EXPECT_EQ(check64(r, (int64_t{1} << 40) + 4), ZPH_VALUE_REFUSED);
  EXPECT_EQ(check64(r, (int64_t{1} << 36) + 2), ZPH_VALUE_REFUSED);
  EXPECT_EQ(check64(r, -(int64_t{1} << 36)), QEL_OK);
}

TEST(FdnCheckValue, Lists) {
  const FdnValueDescriptor rates = FdnInt32ListRule(9, kRates, 48000);
  EXPECT_EQ(check32(rates, 44100), QEL_OK);
  EXPECT_EQ(check32(rates, 8000), QEL_OK);
  // Lies between the entries 44100 and 48000, so a list demands an exact match, not a place within
  // its span.
  EXPECT_EQ(check32(rates, 44101), ZPH_VALUE_REFUSED);
  EXPECT_EQ(check32(rates, 0), ZPH_VALUE_REFUSED);

  const FdnValueDescriptor masks = FdnInt64ListRule(6, kMasks, 0x6);
  EXPECT_EQ(check64(masks, 0x3F), QEL_OK);
  EXPECT_EQ(check64(masks, 0x186A7A7), QEL_OK);
  // The bits of 0x7 are all contained in 0x1F, yet it is refused: masks are compared whole, not as
  // subsets.
  EXPECT_EQ(check64(masks, 0x7), ZPH_VALUE_REFUSED);
  // Compared in 64 bits: the low word alone matches an entry.
  EXPECT_EQ(check64(masks, (int64_t{1} << 32) | 0x6), ZPH_VALUE_REFUSED);

  // An empty or missing list accepts nothing.
  EXPECT_EQ(check32(FdnInt32ListRule(0, kRates, 0), 8000), ZPH_VALUE_REFUSED);
  EXPECT_EQ(check32(FdnInt32ListRule(3, nullptr, 0), 8000), ZPH_VALUE_REFUSED);
  // The value equals the first entry of kMasks, so the negative count alone causes the refusal.
  EXPECT_EQ(check64(FdnInt64ListRule(-1, kMasks, 0), 0x6), ZPH_VALUE_REFUSED);
}

TEST(FdnCheckValue, FloatRange) {
  const FdnValueDescriptor r = FdnFloatRangeRule(-1.0f, 1.0f, 0.0f, 0.0f);
  // Expected codes share the float array with the inputs and are cast back below, which needs
  // codes small enough for a float to hold exactly. NaN compares false against both limits, so a
  // test for "below or above" would let it through.
  const float cases[][2] = {{0.5f, QEL_OK}, {-1.0f, QEL_OK}, {1.0f, QEL_OK},
                            {1.0001f, ZPH_VALUE_REFUSED}, {-INFINITY, ZPH_VALUE_REFUSED},
                            {std::numeric_limits<float>::quiet_NaN(), ZPH_VALUE_REFUSED}};
  for (const auto& c : cases) EXPECT_EQ(FdnCheckValue(&c[0], &r), static_cast<int32_t>(c[1])) << c[0];
}

TEST(FdnCheckValue, TextIsReadNoFurtherThanTheLimit) {
  // The limit counts characters without the terminator, so "abcd" fits exactly.
  const FdnValueDescriptor r = FdnTextRuleOf(4, "");
  EXPECT_EQ(FdnCheckValue("abcd", &r), QEL_OK);
  EXPECT_EQ(FdnCheckValue("", &r), QEL_OK);
  EXPECT_EQ(FdnCheckValue("abcde", &r), ZPH_VALUE_REFUSED);
  // Five characters and no terminator: refused without reading past them
  // (the sanitizer build catches any read beyond the heap block).
  std::unique_ptr<char[]> unterminated(new char[5]);
  std::memcpy(unterminated.get(), "xxxxx", 5);
  EXPECT_EQ(FdnCheckValue(unterminated.get(), &r), ZPH_VALUE_REFUSED);
  EXPECT_EQ(FdnCheckValue(nullptr, &r), ZPH_VALUE_REFUSED);
  const FdnValueDescriptor negative = FdnTextRuleOf(-1, "");
  EXPECT_EQ(FdnCheckValue("", &negative), ZPH_VALUE_REFUSED);
}

TEST(FdnCheckValue, CommandsCountsAndUnknownTypes) {
  const FdnValueDescriptor command = FdnCommandRule();
  EXPECT_EQ(FdnCheckValue(nullptr, &command), QEL_OK);
  // A count below 1 accepts without looking, whatever the rule.
  FdnValueDescriptor none = FdnInt32RangeRule(2, 32, 1, 2, 0);
  EXPECT_EQ(FdnCheckValue(nullptr, &none), QEL_OK);
  // Type 2 is refused below when the count is one; accepting it here shows that the count is
  // examined before the type.
  none.type = 2;
  EXPECT_EQ(FdnCheckValue(nullptr, &none), QEL_OK);
  const int32_t v = 5;
  // 5 lies within 0 to 10, so only the type can cause these refusals.
  for (int32_t type : {2, 5, 9, -1}) {
    FdnValueDescriptor d = FdnInt32RangeRule(0, 10, 1, 0);
    d.type = type;
    EXPECT_EQ(FdnCheckValue(&v, &d), ZPH_VALUE_REFUSED) << type;
  }
  const FdnValueDescriptor range = FdnInt32RangeRule(0, 10, 1, 0);
  EXPECT_EQ(FdnCheckValue(nullptr, &range), ZPH_VALUE_REFUSED);
  EXPECT_EQ(FdnCheckValue(&v, nullptr), QEL_ERR_INVALID_ARG);
}

}  // namespace
