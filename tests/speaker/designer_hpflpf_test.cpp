/*
 * Tests a designer that turns Enable, frequency and order settings into Butterworth high-pass or
 * low-pass cascades. A test builds one from a config, stores values by local index and exports
 * coefficients, usually after a null-buffer call that returns the size. Float exports are compared
 * with the Butterworth design function and with the closed-form magnitude; fixed-point exports are
 * rebuilt as float and compared with the magnitude. The local indices depend on the config: hiding
 * Enable moves frequency from 1 to 0 and order from 2 to 1, so a test must use the indices that
 * fit its config.
 */
#include "speaker/designer_hpflpf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "dsp/iir_design.h"
#include "dsp/support/filter_response.h"
#include "speaker/support/designer_test_support.h"

namespace {

using axo_test::GuardedBuffer;
using axo_test::RecordingClient;

// The speaker suite's high-pass: order up to 10, exports sized for 10,
// Enable hidden, 20 .. 20000 Hz, default 60 Hz.
AXOTechHpfLpfConfig SpeakerConfig() { return {10, 1, 1, 0, 8, 20, 20000, 60}; }

// With fixed set, exports are sized for maxOrder; otherwise they are sized for the stored order.
// Kind 1 is low-pass.
AXOTechHpfLpfConfig Config(int32_t maxOrder, bool fixed, bool hide, int32_t kind) {
  return {maxOrder, uint8_t(fixed ? 1 : 0), uint8_t(hide ? 1 : 0), kind, 3, 20, 20000, 60};
}

// ASSERT_EQ needs a void function. When it fails it leaves this helper only, and the calling test
// runs on.
void Set(AXOTechUtilityDesignerHpfLpf& d, int32_t local, int32_t v) {
  const AXOTechValue value = AXOTechValue::Int(v);
  ASSERT_EQ(d.SetControl(local, &value), 0);
}
// Uses EXPECT because a function that returns a value cannot use ASSERT. The type check keeps a
// float value from passing as an integer.
int32_t Get(AXOTechUtilityDesignerHpfLpf& d, int32_t local) {
  AXOTechValue v;
  EXPECT_EQ(d.GetControl(local, &v), 0);
  EXPECT_EQ(v.type, AXO_VALUE_INT);
  return v.AsInt();
}

// Butterworth magnitude in dB of the bilinear design: with K = tan(pi f /
// rate), |H|^2 = 1 / (1 + (Kc / K)^2n) high-pass, 1 / (1 + (K / Kc)^2n)
// low-pass.
double ButterworthDb(bool highpass, int32_t order, double fc, double f, double rate) {
  // r is Kc / K. At f = fc it is 1, so x is 1 and the result is -3.0103 dB for any order. For a
  // second-order high-pass at half a low cutoff, r is about 2, x about 16 and the result about
  // -12.3 dB.
  const double r = std::tan(std::numbers::pi * fc / rate) / std::tan(std::numbers::pi * f / rate);
  const double x = std::pow(highpass ? r : 1.0 / r, 2.0 * order);
  return -10.0 * std::log10(1.0 + x);
}

// Exports in two steps: a null buffer yields the byte count, then a second call fills a vector of
// that size. With rc given, the result code is handed back unchecked; without it, success is
// expected.
std::vector<float> ExportFloat(AXOTechUtilityDesignerHpfLpf& d, int32_t rate, int32_t* rc = nullptr) {
  uint32_t size = 0;
  EXPECT_EQ(d.GetCoefficients(AXO_FORMAT_FLOAT32, rate, nullptr, &size), 0);
  // The -7 prefill makes a float that the export skipped show up, as it matches neither an
  // identity section nor the gain.
  std::vector<float> out(size / 4, -7.0f);
  const int32_t r = d.GetCoefficients(AXO_FORMAT_FLOAT32, rate, out.data(), &size);
  if (rc != nullptr) {
    *rc = r;
  } else {
    EXPECT_EQ(r, 0);
  }
  return out;
}

// A section is five floats, and 1, 0, 0, 0, 0 passes the signal unchanged. The match is exact,
// with no tolerance.
bool IsIdentity(const float* s) { return s[0] == 1 && s[1] == 0 && s[2] == 0 && s[3] == 0 && s[4] == 0; }

TEST(HpfLpfDesigner, PublishedParameters) {
  struct Case {
    AXOTechHpfLpfConfig config;
    std::vector<std::string> names, ids;
    // Enable is kind 1, frequency kind 2 and order kind 0 in the rows below.
    std::vector<int32_t> kinds;
    std::vector<std::vector<int32_t>> ranges;  // min, max, step, default
  };
  const Case cases[] = {
      {SpeakerConfig(),
       {"HPF Frequency", "HPF Order"},
       {"DSGN-HPF Frequency", "DSGN-HPF Order"},
       {2, 0},
       {{20, 20000, 1, 60}, {1, 10, 1, 2}}},
      {{4, 0, 0, 1, 5, 100, 9000, 700},
       {"LPF Enable", "LPF Frequency", "LPF Order"},
       {"DSGN-LPF Enable", "DSGN-LPF Frequency", "DSGN-LPF Order"},
       {1, 2, 0},
       {{0, 1, 1, 1}, {100, 9000, 1, 700}, {1, 4, 1, 2}}},
      // Any kind other than 1 is a high-pass.
      {{4, 0, 0, 7, 5, 100, 9000, 700},
       {"HPF Enable", "HPF Frequency", "HPF Order"},
       {"DSGN-HPF Enable", "DSGN-HPF Frequency", "DSGN-HPF Order"},
       {1, 2, 0},
       {{0, 1, 1, 1}, {100, 9000, 1, 700}, {1, 4, 1, 2}}},
  };
  // The frequency range and default come from the config and the upper order limit from maxOrder,
  // while the default order is 2 in each case.
  for (const Case& c : cases) {
    AXOTechUtilityDesignerHpfLpf d(c.config);
    const int32_t n = static_cast<int32_t>(c.names.size());
    ASSERT_EQ(d.GetParameterCount(), n);
    for (int32_t i = 0; i < n; ++i) {
      SCOPED_TRACE(c.names[i]);
      AXOTechValue v;
      ASSERT_EQ(d.GetAttribute(i, AXO_ATTR_NAME, &v), 0);
      EXPECT_EQ(v.type, AXO_VALUE_TEXT);
      EXPECT_EQ(std::string(v.AsText()), c.names[i]);
      ASSERT_EQ(d.GetAttribute(i, AXO_ATTR_IDENTIFIER, &v), 0);
      EXPECT_EQ(std::string(v.AsText()), c.ids[i]);
      ASSERT_EQ(d.GetAttribute(i, AXO_ATTR_KIND, &v), 0);
      EXPECT_EQ(v.AsInt(), c.kinds[i]);
      ASSERT_EQ(d.GetAttribute(i, AXO_ATTR_GROUP, &v), 0);
      EXPECT_EQ(v.AsInt(), c.config.group);
      ASSERT_EQ(d.GetAttribute(i, AXO_ATTR_OPTION_COUNT, &v), 0);
      EXPECT_EQ(v.AsInt(), 0);
      // The minimum, maximum, step and default attributes must be consecutive numbers, since a -
      // AXO_ATTR_MIN picks the column of ranges.
      for (int32_t a = AXO_ATTR_MIN; a <= AXO_ATTR_DEFAULT; ++a) {
        ASSERT_EQ(d.GetAttribute(i, a, &v), 0);
        EXPECT_EQ(v.type, AXO_VALUE_INT);
        EXPECT_EQ(v.AsInt(), c.ranges[i][a - AXO_ATTR_MIN]) << "attribute " << a;
      }
      // None of these parameters is a choice list, so even option 0 is refused.
      AXOTechOption o;
      EXPECT_EQ(d.GetOption(i, 0, &o), -999);
    }
    AXOTechValue v;
    // Local indices run from 0 to n - 1, which makes n the first one refused.
    EXPECT_EQ(d.GetAttribute(n, AXO_ATTR_NAME, &v), -999);
    EXPECT_EQ(d.GetAttribute(-1, AXO_ATTR_NAME, &v), -999);
    EXPECT_EQ(d.SetControl(n, &v), -999);
    EXPECT_EQ(d.GetControl(n, &v), -999);
    EXPECT_EQ(d.GetControl(-1, &v), -999);
  }
}

// A client sees a successful attribute query before the caller gets the answer, may change that
// answer, and is told of each accepted set.
TEST(HpfLpfDesigner, ClientCallbacksAndRewrites) {
  AXOTechUtilityDesignerHpfLpf d(SpeakerConfig());
  RecordingClient client;
  client.rewrite = [](int32_t local, int32_t attribute, AXOTechValue* v) {
    if (local == 0 && attribute == AXO_ATTR_MAX) v->SetInt(500);
  };
  d.SetClient(&client);
  AXOTechValue v;
  // The config declares 20000 as the maximum, so reading 500 shows that the client's value reaches
  // the caller.
  ASSERT_EQ(d.GetAttribute(0, AXO_ATTR_MAX, &v), 0);
  EXPECT_EQ(v.AsInt(), 500);
  EXPECT_EQ(d.GetAttribute(0, 9, &v), -999);
  EXPECT_EQ(d.GetAttribute(0, -1, &v), -999);
  // Three queries were made but one was recorded: attributes 9 and -1 are refused without a call
  // to the client.
  ASSERT_EQ(client.attributes.size(), 1u);
  EXPECT_EQ(client.attributes[0].designer, &d);
  Set(d, 0, 100);
  Set(d, 1, 4);
  ASSERT_EQ(client.changed.size(), 2u);
  EXPECT_EQ(client.changed[0], &d);
  const AXOTechValue x = AXOTechValue::Int(1);
  // With Enable hidden there are two parameters, so index 2 is refused and the count of changes
  // stays at 2.
  EXPECT_EQ(d.SetControl(2, &x), -999);
  EXPECT_EQ(client.changed.size(), 2u);
}

TEST(HpfLpfDesigner, ConstructionStateAndReset) {
  struct Case {
    int32_t maxOrder;
    bool hide;
    int32_t orderAtConstruction;
  };
  // The third case has a maximum order of 1. Construction lowers the starting order from 2 to 1 to
  // fit it, but a reset applies the declared default of 2 without that limit.
  for (const Case& c : {Case{10, true, 2}, Case{10, false, 2}, Case{1, false, 1}}) {
    AXOTechUtilityDesignerHpfLpf d(Config(c.maxOrder, true, c.hide, 0));
    // Local index of the frequency, which comes after Enable when Enable is published. The order
    // follows at f + 1.
    const int32_t f = c.hide ? 0 : 1;
    if (!c.hide) {
      EXPECT_EQ(Get(d, 0), 1);
    }
    EXPECT_EQ(Get(d, f), 60);
    EXPECT_EQ(Get(d, f + 1), c.orderAtConstruction);
    // Moves each setting off its default so that the reset has something to undo. The client is
    // attached after these sets, so its counts cover the reset alone.
    if (!c.hide) Set(d, 0, 0);
    Set(d, f, 1234);
    Set(d, f + 1, 7);
    RecordingClient client;
    d.SetClient(&client);
    d.ResetToDefaults();
    const size_t n = c.hide ? 2 : 3;
    // The reset reads one attribute and makes one set per parameter, and both reach the client.
    EXPECT_EQ(client.attributes.size(), n);
    EXPECT_EQ(client.changed.size(), n);
    if (!c.hide) {
      EXPECT_EQ(Get(d, 0), 1);
    }
    EXPECT_EQ(Get(d, f), 60);
    EXPECT_EQ(Get(d, f + 1), 2);  // the declared default, whatever the maximum
  }
}

// Sizes follow from the section count s = (order + 1) / 2. Float takes 5s + 1 floats, the 32-bit
// and 24-bit formats 6s + 2 four-byte words, the 16-bit format 6s + 2 two-byte words. Order 3 has
// s = 2 and needs 44, 56, 56 and 28 bytes. An order below 1 needs none.
TEST(HpfLpfDesigner, SizeQueries) {
  struct Case {
    AXOTechHpfLpfConfig config;
    int32_t order;  // stored
    // Listed in the order of the formats array below.
    uint32_t bytes[4];
  };
  const Case cases[] = {
      {SpeakerConfig(), 2, {104, 128, 128, 64}},
      {SpeakerConfig(), 7, {104, 128, 128, 64}},
      {Config(10, false, true, 0), 2, {24, 32, 32, 16}},
      {Config(10, false, true, 0), 1, {24, 32, 32, 16}},
      {Config(10, false, true, 0), 3, {44, 56, 56, 28}},
      {Config(10, false, true, 0), 0, {0, 0, 0, 0}},
      {Config(10, false, true, 0), -5, {0, 0, 0, 0}},
      {Config(0, true, true, 0), 2, {0, 0, 0, 0}},
  };
  const AXOTechSampleFormat formats[4] = {AXO_FORMAT_FLOAT32, AXO_FORMAT_INT32, AXO_FORMAT_INT24, AXO_FORMAT_INT16};
  for (const Case& c : cases) {
    AXOTechUtilityDesignerHpfLpf d(c.config);
    // These configs hide Enable, so index 1 is the order. A fixed size ignores it: the speaker
    // config needs 104 float bytes for order 2 and for order 7.
    Set(d, 1, c.order);
    for (int i = 0; i < 4; ++i) {
      // No case expects 999, so a query that leaves size alone fails.
      uint32_t size = 999;
      EXPECT_EQ(d.GetCoefficients(formats[i], 48000, nullptr, &size), 0);
      EXPECT_EQ(size, c.bytes[i]) << "order " << c.order << " format " << i;
    }
  }
  AXOTechUtilityDesignerHpfLpf d(SpeakerConfig());
  // Zero, a float format with an extra high bit, a 16-bit float and an 8-bit integer are not
  // supported. Both the size query and the export must refuse them and keep size as it was.
  for (AXOTechSampleFormat f : {AXOTechSampleFormat{0}, AXO_FORMAT_FLOAT32 | (uint64_t{1} << 48),
                                AXOMakeSampleFormat(16, true), AXOMakeSampleFormat(8, false)}) {
    uint32_t size = 5;
    EXPECT_EQ(d.GetCoefficients(f, 48000, nullptr, &size), -999);
    EXPECT_EQ(size, 5u);
    // 128 bytes hold the largest speaker export, so the refusal comes from the format and not from
    // lack of space.
    GuardedBuffer buf(128);
    size = 128;
    EXPECT_EQ(d.GetCoefficients(f, 48000, buf.data(), &size), -999);
    EXPECT_TRUE(buf.Untouched());
  }
}

TEST(HpfLpfDesigner, ShortBufferIsRefusedWithNothingWritten) {
  AXOTechUtilityDesignerHpfLpf d(SpeakerConfig());
  for (AXOTechSampleFormat f : {AXO_FORMAT_FLOAT32, AXO_FORMAT_INT32, AXO_FORMAT_INT24, AXO_FORMAT_INT16}) {
    uint32_t need = 0;
    ASSERT_EQ(d.GetCoefficients(f, 48000, nullptr, &need), 0);
    // One byte short, and empty. The call does not replace size with the needed count, so a caller
    // has to learn that from a null-buffer query.
    for (uint32_t have : {need - 1, 0u}) {
      GuardedBuffer buf(have);
      uint32_t size = have;
      EXPECT_EQ(d.GetCoefficients(f, 48000, buf.data(), &size), -1000);
      EXPECT_EQ(size, have);
      EXPECT_TRUE(buf.Untouched());
    }
  }
  GuardedBuffer buf(104);
  // Without a size the length of the buffer is unknown, so the call is refused even though 104
  // bytes would do.
  EXPECT_EQ(d.GetCoefficients(AXO_FORMAT_FLOAT32, 48000, buf.data(), nullptr), -999);
  EXPECT_TRUE(buf.Untouched());
}

// The float export of the speaker's high-pass at 60 Hz, 48 kHz: the chosen
// order's sections at the head, identity after them, the gain 1.0 last.
TEST(HpfLpfDesigner, FloatLayoutByOrder) {
  struct Case {
    int32_t order;
    int32_t designed;         // sections
    bool firstOrderInSlot0;
  };
  // An odd order puts its first-order section in slot 0: order 3 gives one first-order section and
  // one biquad, order 10 gives five biquads.
  for (const Case& c : {Case{1, 1, true}, Case{2, 1, false}, Case{3, 2, true}, Case{10, 5, false}}) {
    SCOPED_TRACE(c.order);
    AXOTechUtilityDesignerHpfLpf d(SpeakerConfig());
    Set(d, 1, c.order);
    const std::vector<float> out = ExportFloat(d, 48000);
    // Five slots of five floats and the gain make 26, whatever order is stored.
    ASSERT_EQ(out.size(), 26u);
    float ref[26];
    ASSERT_EQ(axo_design_butterworth_hpf(60.0f, c.order, 48000, ref), 0);
    for (int32_t i = 0; i < 5 * c.designed; ++i) EXPECT_EQ(out[i], ref[i]) << i;
    for (int32_t s = c.designed; s < 5; ++s) EXPECT_TRUE(IsIdentity(&out[5 * s])) << "slot " << s;
    EXPECT_EQ(out[25], 1.0f);
    // A first-order section is a biquad without its second-order terms.
    EXPECT_EQ(out[2] == 0.0f && out[4] == 0.0f, c.firstOrderInSlot0);
    if (c.designed > 1) {
      // out[7] is the third float of slot 1. It must not be zero, as a section after slot 0 is a
      // full biquad.
      EXPECT_NE(out[7], 0.0f);
    }
    // The probe runs through all five slots, so the identity sections after the designed ones must
    // add 0 dB.
    for (double f : {20.0, 30.0, 60.0, 120.0, 1000.0, 20000.0}) {
      EXPECT_NEAR(axo_test::cascade_db(out.data(), 5, f, 48000), ButterworthDb(true, c.order, 60, f, 48000), 0.02)
          << f << " Hz";
    }
  }
}

TEST(HpfLpfDesigner, DisabledFloatExportIsTheIdentity) {
  AXOTechUtilityDesignerHpfLpf d(Config(10, true, false, 0));
  // Enable is published here, so index 0 is Enable and index 2 is the order. Turning it off
  // changes the coefficients but not the layout of 26 floats.
  Set(d, 0, 0);
  Set(d, 2, 4);
  int32_t rc = -1;
  const std::vector<float> out = ExportFloat(d, 48000, &rc);
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(out.size(), 26u);
  for (int s = 0; s < 5; ++s) EXPECT_TRUE(IsIdentity(&out[5 * s]));
  EXPECT_EQ(out[25], 1.0f);
  EXPECT_EQ(Get(d, 0), 0);
}

// The whole buffer the caller gives is filled, the last float is the gain;
// bytes past the last whole float stay as they were.
TEST(HpfLpfDesigner, FloatExportFillsTheWholeGivenBuffer) {
  AXOTechUtilityDesignerHpfLpf d(Config(10, false, true, 1));  // low-pass, order 2
  // 62 bytes hold 15 whole floats and 2 spare bytes, while order 2 needs 6 floats. The filter
  // takes floats 0 to 4, the identity pattern fills 5 to 13 with its last slot cut short, and the
  // gain moves to float 14.
  GuardedBuffer buf(62);
  uint32_t size = 62;
  ASSERT_EQ(d.GetCoefficients(AXO_FORMAT_FLOAT32, 48000, buf.data(), &size), 0);
  EXPECT_TRUE(buf.GuardsIntact());
  const float* t = buf.as<float>();
  float ref[6];
  ASSERT_EQ(axo_design_butterworth_lpf(60.0f, 2, 48000, ref), 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(t[i], ref[i]);
  EXPECT_TRUE(IsIdentity(t + 5));
  EXPECT_EQ(std::vector<float>(t + 10, t + 14), (std::vector<float>{1, 0, 0, 0}));  // identity pattern
  EXPECT_EQ(t[14], 1.0f);
  const unsigned char* tail = buf.as<unsigned char>() + 60;
  EXPECT_EQ(tail[0], GuardedBuffer::kFill);
  EXPECT_EQ(tail[1], GuardedBuffer::kFill);
  // A Butterworth filter passes half the power at its cutoff, and 10 log10(1/2) is -3.0103 dB. At
  // 6000 Hz, two decades higher, second order has fallen by about 80 dB.
  EXPECT_NEAR(axo_test::cascade_db(t, 2, 60, 48000), -3.0103, 0.01);
  EXPECT_LT(axo_test::cascade_db(t, 2, 6000, 48000), -70.0);
}

// The design frequency is held between 20 Hz and 0.99 of half the rate, rounded to whole hertz: at
// 44100 Hz, 0.99 * 22050 = 21829.5 becomes 21830. The published maximum of 20000 does not limit
// it, as 30000 stored at 48000 Hz designs 23760.
TEST(HpfLpfDesigner, FrequencyIsClampedAtExportAndReadsBackAsStored) {
  struct Case {
    int32_t stored, rate, designed;
  };
  const Case cases[] = {
      {30000, 48000, 23760}, {30000, 44100, 21830}, {30000, 32000, 15840}, {23760, 48000, 23760},
      {1000, 48000, 1000},   {-100, 48000, 20},     {0, 44100, 20},        {INT32_MIN, 32000, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stored << " Hz at " << c.rate);
    AXOTechUtilityDesignerHpfLpf d(SpeakerConfig());
    Set(d, 0, c.stored);
    EXPECT_EQ(d.ExportFrequency(c.rate), c.designed);
    const std::vector<float> out = ExportFloat(d, c.rate);
    float ref[6];
    ASSERT_EQ(axo_design_butterworth_hpf(float(c.designed), 2, c.rate, ref), 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], ref[i]);
    // The limit applies to the design alone. The stored value survives, so a later export at a
    // higher rate can come closer to it.
    EXPECT_EQ(Get(d, 0), c.stored);
    // A section is stable when its poles lie inside the unit circle.
    for (int s = 0; s < 5; ++s) ASSERT_LT(axo_test::PoleRadius(&out[5 * s]), 1.0);
    EXPECT_NEAR(axo_test::cascade_db(out.data(), 5, c.designed, c.rate), -3.0103, 0.02);
  }
}

// Orders nothing checks: the float export designs within 1 .. the export
// order and never writes outside the buffer.
TEST(HpfLpfDesigner, StoredOrdersOutsideTheRangeStayInsideTheBuffer) {
  struct Case {
    int32_t stored, designed;
  };
  for (const Case& c : {Case{11, 10}, Case{1000, 10}, Case{0, 1}, Case{-5, 1}, Case{INT32_MIN, 1}}) {
    SCOPED_TRACE(c.stored);
    AXOTechUtilityDesignerHpfLpf d(SpeakerConfig());
    Set(d, 1, c.stored);
    GuardedBuffer buf(104);
    uint32_t size = 104;
    ASSERT_EQ(d.GetCoefficients(AXO_FORMAT_FLOAT32, 48000, buf.data(), &size), 0);
    ASSERT_TRUE(buf.GuardsIntact());
    const float* t = buf.as<float>();
    for (int i = 0; i < 26; ++i) ASSERT_TRUE(std::isfinite(t[i]));
    for (int s = 0; s < 5; ++s) EXPECT_LT(axo_test::PoleRadius(t + 5 * s), 1.0);
    EXPECT_EQ(t[25], 1.0f);
    // 30 Hz is an octave below the cutoff, where each order adds about 6 dB of cut, so a wrong
    // designed order would miss the tolerance by far.
    EXPECT_NEAR(axo_test::cascade_db(t, 5, 30, 48000), ButterworthDb(true, c.designed, 60, 30, 48000), 0.05);
    EXPECT_EQ(Get(d, 1), c.stored);
  }
  // Without a fixed order the export is sized for the stored order itself;
  // an order below 1 has no room for any section and writes nothing.
  for (int32_t order : {0, -5}) {
    AXOTechUtilityDesignerHpfLpf d(Config(10, false, true, 0));
    Set(d, 1, order);
    for (AXOTechSampleFormat f : {AXO_FORMAT_FLOAT32, AXO_FORMAT_INT32, AXO_FORMAT_INT24, AXO_FORMAT_INT16}) {
      GuardedBuffer buf(0);
      uint32_t size = 0;
      EXPECT_EQ(d.GetCoefficients(f, 48000, buf.data(), &size), 0);
      EXPECT_TRUE(buf.Untouched());
    }
  }
  AXOTechUtilityDesignerHpfLpf d(Config(10, false, true, 0));
  // Order 11 is above the maximum of 10, but without a fixed size the export follows it: 6
  // sections, 31 floats, 124 bytes.
  Set(d, 1, 11);
  uint32_t size = 0;
  ASSERT_EQ(d.GetCoefficients(AXO_FORMAT_FLOAT32, 48000, nullptr, &size), 0);
  EXPECT_EQ(size, 124u);
  GuardedBuffer buf(size);
  ASSERT_EQ(d.GetCoefficients(AXO_FORMAT_FLOAT32, 48000, buf.data(), &size), 0);
  EXPECT_TRUE(buf.GuardsIntact());
  EXPECT_NEAR(axo_test::cascade_db(buf.as<float>(), 6, 30, 48000), ButterworthDb(true, 11, 60, 30, 48000), 0.05);
}

// The fixed-point exports design the export order and ignore Enable; their
// words, rebuilt as float, answer like the Butterworth filter.
TEST(HpfLpfDesigner, FixedPointExportsDesignTheExportOrder) {
  struct Case {
    AXOTechSampleFormat format;
    int bits;
    double tolDb;
  };
  for (int32_t kind : {0, 1}) {
    AXOTechUtilityDesignerHpfLpf d(Config(6, true, false, kind));
    Set(d, 0, 0);     // disabled
    Set(d, 1, 2000);  // Hz
    Set(d, 2, 2);     // stored order; the export designs 6
    for (const Case& c : {Case{AXO_FORMAT_INT32, 32, 0.01}, Case{AXO_FORMAT_INT24, 24, 0.01},
                          Case{AXO_FORMAT_INT16, 16, 0.2}}) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << ", " << c.bits << " bits");
      uint32_t size = 0;
      ASSERT_EQ(d.GetCoefficients(c.format, 48000, nullptr, &size), 0);
      GuardedBuffer buf(size);
      ASSERT_EQ(d.GetCoefficients(c.format, 48000, buf.data(), &size), 0);
      EXPECT_TRUE(buf.GuardsIntact());
      // 24-bit words sit in 32-bit integers, so both formats are read as int32_t and differ in the
      // bit count given to the rebuild. Order 6 makes three sections.
      const std::vector<float> t = c.bits == 16 ? axo_test::RebuildFixed(buf.as<int16_t>(), 3, 16)
                                                : axo_test::RebuildFixed(buf.as<int32_t>(), 3, c.bits);
      for (double f : {500.0, 1000.0, 2000.0, 4000.0, 8000.0}) {
        // The expected order is the maximum, 6. At 1000 Hz the high-pass should read about -36 dB,
        // where the stored order 2 would give about -12 dB.
        const double want = ButterworthDb(kind != 1, 6, 2000, f, 48000);
        // Deep in the stopband a small coefficient error becomes a large error in dB. This skips
        // 500 Hz for the high-pass, at about -72 dB, and 8000 Hz for the low-pass, at about -77
        // dB.
        if (want < -50) continue;
        EXPECT_NEAR(axo_test::cascade_db(t.data(), 3, f, 48000), want, c.tolDb) << f << " Hz";
      }
    }
  }
}

TEST(HpfLpfDesigner, LowPassFloatResponse) {
  AXOTechUtilityDesignerHpfLpf d(Config(8, false, false, 1));
  Set(d, 1, 5000);
  // One designer is reused with its size not fixed, so each stored order changes the export:
  // orders 1, 4, 5 and 8 give 1, 2, 3 and 4 sections.
  for (int32_t order : {1, 4, 5, 8}) {
    Set(d, 2, order);
    const std::vector<float> out = ExportFloat(d, 44100);
    const int32_t sections = (order + 1) / 2;
    ASSERT_EQ(out.size(), size_t(5 * sections + 1));
    for (double f : {100.0, 2500.0, 5000.0, 10000.0, 15000.0}) {
      EXPECT_NEAR(axo_test::cascade_db(out.data(), sections, f, 44100), ButterworthDb(false, order, 5000, f, 44100),
                  0.05)
          << "order " << order << " at " << f << " Hz";
    }
  }
}

}  // namespace
