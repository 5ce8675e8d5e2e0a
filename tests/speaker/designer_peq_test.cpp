#include "speaker/designer_peq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>

#include "dsp/support/filter_response.h"
#include "speaker/support/designer_test_support.h"

namespace {

using axo_test::GuardedBuffer;
using axo_test::RecordingClient;

constexpr int32_t kRate = 48000;

// With perBand 0 the bands share the group groupBase; with 1, band b is in group groupBase + b.
AXOTechUtilityDesignerPeq MakePeq(int32_t bands, int32_t groupBase = 9, int32_t perBand = 0) {
  return AXOTechUtilityDesignerPeq(AXOTechPeqConfig{bands, groupBase, perBand});
}

// Controls are numbered band by band, with k from 0 to 4 for Enable, Frequency, Gain, Q and Type.
// The frequency of band 11 is 5 * 11 + 1 = 56.
int32_t Local(int32_t band, int32_t k) { return 5 * band + k; }

// For Enable, Frequency and Type. A failed ASSERT_EQ returns from this helper but does not stop
// the calling test.
void SetInt(AXOTechUtilityDesignerPeq& d, int32_t band, int32_t k, int32_t v) {
  const AXOTechValue value = AXOTechValue::Int(v);
  ASSERT_EQ(d.SetControl(Local(band, k), &value), 0);
}
// For Gain and Q, which are published as floats.
void SetFloat(AXOTechUtilityDesignerPeq& d, int32_t band, int32_t k, float v) {
  const AXOTechValue value = AXOTechValue::Float(v);
  ASSERT_EQ(d.SetControl(Local(band, k), &value), 0);
}

// Sets every field of one band through the published controls.
void SetBand(AXOTechUtilityDesignerPeq& d, int32_t band, int32_t type, int32_t hz, float gainDb, float q,
             bool enable) {
  // These are five separate sets, so an attached client is notified five times.
  SetInt(d, band, AXOTechUtilityDesignerPeq::kType, type);
  SetInt(d, band, AXOTechUtilityDesignerPeq::kFrequency, hz);
  SetFloat(d, band, AXOTechUtilityDesignerPeq::kGain, gainDb);
  SetFloat(d, band, AXOTechUtilityDesignerPeq::kQ, q);
  SetInt(d, band, AXOTechUtilityDesignerPeq::kEnable, enable ? 1 : 0);
}

// Returns the whole value so that a caller can check its type as well as its number.
AXOTechValue Control(AXOTechUtilityDesignerPeq& d, int32_t local) {
  AXOTechValue v;
  EXPECT_EQ(d.GetControl(local, &v), 0);
  return v;
}

// Asks for the size, then exports into a vector of just that size. The -7 prefill makes a float
// left unwritten visible in comparisons.
std::vector<float> ExportFloat(AXOTechUtilityDesignerPeq& d, int32_t rate = kRate) {
  uint32_t size = 0;
  EXPECT_EQ(d.GetCoefficients(AXO_FORMAT_FLOAT32, rate, nullptr, &size), 0);
  std::vector<float> out(size / 4, -7.0f);
  EXPECT_EQ(d.GetCoefficients(AXO_FORMAT_FLOAT32, rate, out.data(), &size), 0);
  return out;
}

TEST(PeqDesigner, AttributesFollowTheTemplateWithBandNumbers) {
  struct Row {
    int32_t k;
    const char* name;
    const char* id;
    int32_t kind, type;
    float min, max, step, def;
    int32_t options;
  };
  // Type has zeros for its range because its values are given by its three options.
  const Row rows[] = {
      {0, "PEQ Band 11 Enable", "DSGN-Peq Band 11 Enable", 1, AXO_VALUE_INT, 0, 1, 1, 0, 0},
      {1, "PEQ Band 11 Frequency", "DSGN-Peq Band 11 Frequency", 2, AXO_VALUE_INT, 20, 20000, 1, 200, 0},
      {2, "PEQ Band 11 Gain", "DSGN-Peq Band 11 Gain", 4, AXO_VALUE_FLOAT, -12, 12, 0.1f, 0, 0},
      {3, "PEQ Band 11 Q Factor", "DSGN-Peq Band 11 Q Factor", 0, AXO_VALUE_FLOAT, 0.25f, 16, 0.01f, 1, 0},
      {4, "PEQ Band 11 Type", "DSGN-Peq Band 11 Type", 0, AXO_VALUE_INT, 0, 0, 0, 0, 3},
  };
  // Grouping must change the group attribute and nothing else, so the whole table is checked both
  // ways.
  for (int32_t perBand : {0, 1}) {
    // Twelve bands make 11 the highest index. Its two digits show that the number is put into the
    // name in full.
    auto d = MakePeq(12, 9, perBand);
    for (const Row& r : rows) {
      SCOPED_TRACE(r.name);
      const int32_t local = Local(11, r.k);
      AXOTechValue v;
      ASSERT_EQ(d.GetAttribute(local, AXO_ATTR_NAME, &v), 0);
      EXPECT_EQ(v.type, AXO_VALUE_TEXT);
      EXPECT_STREQ(v.AsText(), r.name);
      ASSERT_EQ(d.GetAttribute(local, AXO_ATTR_IDENTIFIER, &v), 0);
      EXPECT_STREQ(v.AsText(), r.id);
      ASSERT_EQ(d.GetAttribute(local, AXO_ATTR_KIND, &v), 0);
      EXPECT_EQ(v.type, AXO_VALUE_INT);
      EXPECT_EQ(v.AsInt(), r.kind);
      ASSERT_EQ(d.GetAttribute(local, AXO_ATTR_GROUP, &v), 0);
      // 9 + 11 = 20 with one group per band, 9 when the bands share a group.
      EXPECT_EQ(v.AsInt(), perBand ? 9 + 11 : 9);
      const float expected[4] = {r.min, r.max, r.step, r.def};
      // The four attribute numbers must be consecutive, as the offset from AXO_ATTR_MIN indexes
      // expected. ToFloat lets integer and float rows share one comparison, while the type check
      // keeps the two apart.
      for (int32_t a = AXO_ATTR_MIN; a <= AXO_ATTR_DEFAULT; ++a) {
        ASSERT_EQ(d.GetAttribute(local, a, &v), 0);
        EXPECT_EQ(v.type, r.type) << "attribute " << a;
        EXPECT_EQ(v.ToFloat(), expected[a - AXO_ATTR_MIN]) << "attribute " << a;
      }
      ASSERT_EQ(d.GetAttribute(local, AXO_ATTR_OPTION_COUNT, &v), 0);
      EXPECT_EQ(v.AsInt(), r.options);
    }
  }
  // Two bands have local indices 0 to 9. An index outside them gives -1000, unlike an unknown
  // attribute on a valid index, which gives -999.
  auto d = MakePeq(2);
  AXOTechValue v;
  ASSERT_EQ(d.GetAttribute(0, AXO_ATTR_NAME, &v), 0);
  EXPECT_STREQ(v.AsText(), "PEQ Band 0 Enable");
  // Indices outside the bands are refused rather than read past the template.
  EXPECT_EQ(d.GetAttribute(10, AXO_ATTR_NAME, &v), -1000);
  EXPECT_EQ(d.GetAttribute(-1, AXO_ATTR_NAME, &v), -1000);
}

TEST(PeqDesigner, ClientSeesAndMayRewriteAttributesButNotRefusedOnes) {
  auto d = MakePeq(2);
  RecordingClient client;
  client.rewrite = [](int32_t local, int32_t attribute, AXOTechValue* v) {
    // local % 5 == 3 picks the Q of any band, so this raises the published Q minimum from 0.25 to
    // 0.5.
    if (local % 5 == 3 && attribute == AXO_ATTR_MIN) v->SetFloat(0.5f);
  };
  d.SetClient(&client);
  AXOTechValue v;
  // Local 8 is the Q of band 1: 5 * 1 + 3.
  ASSERT_EQ(d.GetAttribute(8, AXO_ATTR_MIN, &v), 0);
  EXPECT_EQ(v.AsFloat(), 0.5f);
  ASSERT_EQ(client.attributes.size(), 1u);
  EXPECT_EQ(client.attributes[0].designer, &d);
  EXPECT_EQ(client.attributes[0].local, 8);
  EXPECT_EQ(client.attributes[0].attribute, AXO_ATTR_MIN);
  // The parameter is valid but the attributes are not. They are refused without a call to the
  // client, so its record count stays at 1.
  for (int32_t bad : {-1, 9, 100}) EXPECT_EQ(d.GetAttribute(8, bad, &v), -999);
  EXPECT_EQ(client.attributes.size(), 1u);
}

// Type is the one control with options, at locals 4 and 9 for two bands. A local outside the bands
// gives -1000; a control without options or an option number out of range gives -999.
TEST(PeqDesigner, TypeOptions) {
  auto d = MakePeq(2);
  const char* names[] = {"Traditional", "Low Shelf", "High Self"};
  const char* ids[] = {"DSGN-Traditional", "DSGN-Low Shelf", "DSGN-High Shelf"};
  for (int32_t n = 0; n < 3; ++n) {
    AXOTechOption o;
    // The value of an option equals its index and is the number to store in Type.
    ASSERT_EQ(d.GetOption(9, n, &o), 0);
    EXPECT_STREQ(o.name.c_str(), names[n]);
    EXPECT_STREQ(o.identifier.c_str(), ids[n]);
    EXPECT_EQ(o.value, n);
  }
  AXOTechOption o;
  EXPECT_EQ(d.GetOption(8, 0, &o), -999);   // not a Type parameter
  EXPECT_EQ(d.GetOption(4, 3, &o), -999);   // no fourth option
  EXPECT_EQ(d.GetOption(4, -1, &o), -999);
  EXPECT_EQ(d.GetOption(14, 0, &o), -1000);  // band 2 of 2
  EXPECT_EQ(d.GetOption(-1, 0, &o), -1000);
}

TEST(PeqDesigner, SetStoresUncheckedValuesAndNotifiesOncePerSet) {
  auto d = MakePeq(2);
  RecordingClient client;
  d.SetClient(&client);
  // Each of the five values lies outside its published range. Storing accepts them, since limits
  // are applied at export.
  SetInt(d, 1, AXOTechUtilityDesignerPeq::kFrequency, -100);
  SetFloat(d, 1, AXOTechUtilityDesignerPeq::kGain, 1000.0f);
  SetFloat(d, 1, AXOTechUtilityDesignerPeq::kQ, -3.0f);
  SetInt(d, 1, AXOTechUtilityDesignerPeq::kType, 42);
  SetInt(d, 1, AXOTechUtilityDesignerPeq::kEnable, 5);
  ASSERT_EQ(client.changed.size(), 5u);
  for (auto* p : client.changed) EXPECT_EQ(p, &d);
  // (f + 0.5) truncated toward zero: -99.5 reads -99.
  EXPECT_EQ(Control(d, Local(1, 1)).AsInt(), -99);
  EXPECT_EQ(Control(d, Local(1, 2)).AsFloat(), 1000.0f);
  EXPECT_EQ(Control(d, Local(1, 3)).AsFloat(), -3.0f);
  EXPECT_EQ(Control(d, Local(1, 4)).AsInt(), 42);
  // Enable is kept as on or off, so 5 reads back as 1, whereas Type keeps its 42.
  EXPECT_EQ(Control(d, Local(1, 0)).AsInt(), 1);
  EXPECT_EQ(Control(d, Local(1, 0)).type, AXO_VALUE_INT);
  EXPECT_EQ(Control(d, Local(1, 2)).type, AXO_VALUE_FLOAT);

  const AXOTechValue v = AXOTechValue::Int(1);
  AXOTechValue out;
  // Locals 0 to 9 exist, so these are refused. A refused set must not notify, and the count below
  // stays at 5.
  EXPECT_EQ(d.SetControl(10, &v), -1000);
  EXPECT_EQ(d.SetControl(-1, &v), -1000);
  EXPECT_EQ(d.GetControl(10, &out), -1000);
  EXPECT_EQ(d.GetControl(-5, &out), -1000);
  EXPECT_EQ(client.changed.size(), 5u);
}

TEST(PeqDesigner, FrequencyReadbackSaturates) {
  auto d = MakePeq(3);
  // The bands are copied in directly because an integer control value cannot carry 1e20 or NaN.
  AXOTechPeqBand bands[3] = {AXOTechUtilityDesignerPeq::kInitialBand, AXOTechUtilityDesignerPeq::kInitialBand,
                             AXOTechUtilityDesignerPeq::kInitialBand};
  bands[0].frequency = 1e20f;
  bands[1].frequency = -1e20f;
  bands[2].frequency = std::numeric_limits<float>::quiet_NaN();
  // The count must fit the designer: 2 bands are refused where it has 3.
  EXPECT_FALSE(d.CopyBandsFrom(bands, 2));
  ASSERT_TRUE(d.CopyBandsFrom(bands, 3));
  // Converting a float that int32_t cannot hold is undefined in C++. Readback therefore stops at
  // the integer limits and gives 0 for NaN.
  EXPECT_EQ(Control(d, Local(0, 1)).AsInt(), INT32_MAX);
  EXPECT_EQ(Control(d, Local(1, 1)).AsInt(), INT32_MIN);
  EXPECT_EQ(Control(d, Local(2, 1)).AsInt(), 0);
}

TEST(PeqDesigner, ConstructionValuesThenResetAppliesDeclaredDefaults) {
  auto d = MakePeq(12);
  RecordingClient client;
  d.SetClient(&client);
  // A new designer does not hold its declared defaults. It starts at 1000 Hz and type 9, while the
  // reset below gives 200 Hz and type 0.
  for (int32_t b = 0; b < 12; ++b) {
    EXPECT_EQ(Control(d, Local(b, 0)).AsInt(), 0);
    EXPECT_EQ(Control(d, Local(b, 1)).AsInt(), 1000);
    EXPECT_EQ(Control(d, Local(b, 2)).AsFloat(), 0.0f);
    EXPECT_EQ(Control(d, Local(b, 3)).AsFloat(), 1.0f);
    EXPECT_EQ(Control(d, Local(b, 4)).AsInt(), 9);
  }
  d.ResetToDefaults();
  // One default read and one set per parameter, in index order.
  ASSERT_EQ(client.attributes.size(), 60u);
  // 12 bands of 5 controls make 60. The reads above recorded nothing, as GetControl does not call
  // the client.
  ASSERT_EQ(client.changed.size(), 60u);
  for (int32_t i = 0; i < 60; ++i) {
    EXPECT_EQ(client.attributes[i].local, i);
    EXPECT_EQ(client.attributes[i].attribute, AXO_ATTR_DEFAULT);
  }
  for (int32_t b = 0; b < 12; ++b) {
    EXPECT_EQ(Control(d, Local(b, 0)).AsInt(), 0);
    EXPECT_EQ(Control(d, Local(b, 1)).AsInt(), 200);
    EXPECT_EQ(Control(d, Local(b, 2)).AsFloat(), 0.0f);
    EXPECT_EQ(Control(d, Local(b, 3)).AsFloat(), 1.0f);
    EXPECT_EQ(Control(d, Local(b, 4)).AsInt(), 0);
  }
  // A client rewriting a default changes what the reset applies.
  client.rewrite = [](int32_t local, int32_t attribute, AXOTechValue* v) {
    if (local == 1 && attribute == AXO_ATTR_DEFAULT) v->SetInt(345);
  };
  d.ResetToDefaults();
  // Local 1 is the frequency of band 0 and takes the client's 345. Local 6, the frequency of band
  // 1, is not rewritten and gets the declared 200.
  EXPECT_EQ(Control(d, 1).AsInt(), 345);
  EXPECT_EQ(Control(d, 6).AsInt(), 200);
}

// n bands take 5n + 1 floats or 6n + 2 fixed-point words. For 12 bands that is 61 * 4 = 244 bytes
// in float, 74 * 4 = 296 for 32-bit and 24-bit, which both use four-byte words, and 74 * 2 = 148
// for 16-bit.
TEST(PeqDesigner, SizeQueries) {
  struct Case {
    AXOTechSampleFormat format;
    uint32_t bytes12, bytes1;
  };
  const Case cases[] = {{AXO_FORMAT_FLOAT32, 244, 24},
                        {AXO_FORMAT_INT32, 296, 32},
                        {AXO_FORMAT_INT24, 296, 32},
                        {AXO_FORMAT_INT16, 148, 16}};
  auto d12 = MakePeq(12);
  auto d1 = MakePeq(1);
  for (const Case& c : cases) {
    uint32_t size = 0;
    EXPECT_EQ(d12.GetCoefficients(c.format, kRate, nullptr, &size), 0);
    EXPECT_EQ(size, c.bytes12);
    EXPECT_EQ(d1.GetCoefficients(c.format, kRate, nullptr, &size), 0);
    EXPECT_EQ(size, c.bytes1);
    // ExportBytes needs no designer, but must agree with the size query. It takes the format as
    // converted by axo_designer_format.
    EXPECT_EQ(AXOTechUtilityDesignerPeq::ExportBytes(axo_designer_format(c.format), 12), c.bytes12);
  }
  // With no bands there is nothing to export: both the size query and the export give -1001 and
  // leave size alone.
  auto d0 = MakePeq(0);
  EXPECT_EQ(d0.GetParameterCount(), 0);
  uint32_t size = 77;
  float out[8];
  EXPECT_EQ(d0.GetCoefficients(AXO_FORMAT_FLOAT32, kRate, nullptr, &size), -1001);
  EXPECT_EQ(d0.GetCoefficients(AXO_FORMAT_INT16, kRate, out, &size), -1001);
  EXPECT_EQ(size, 77u);
  // A negative band count acts as zero.
  EXPECT_EQ(MakePeq(-3).GetParameterCount(), 0);
}

TEST(PeqDesigner, UnsupportedFormatsAreRefusedBeforeAnySizeLogic) {
  const AXOTechSampleFormat bad[] = {
      0,
      AXO_FORMAT_FLOAT32 | (uint64_t{1} << 48),  // bits above the third byte
      AXO_FORMAT_INT16 | (uint64_t{1} << 63),
      AXOMakeSampleFormat(16, true),
      AXOMakeSampleFormat(24, true),
      AXOMakeSampleFormat(8, false),
      AXOMakeSampleFormat(64, true),
      (uint64_t{2} << 32) | (uint64_t{1} << 40) | 32,  // float flag 2
      (uint64_t{1} << 32) | 32,                        // third byte 0
      (uint64_t{1} << 32) | (uint64_t{2} << 40) | 32,  // third byte 2
  };
  auto d = MakePeq(12);
  for (AXOTechSampleFormat f : bad) {
    SCOPED_TRACE(f);
    // A value that no query returns, so any write to size would show.
    uint32_t size = 12345;
    EXPECT_EQ(d.GetCoefficients(f, kRate, nullptr, &size), -999);
    EXPECT_EQ(size, 12345u);
    // The largest export for 12 bands is 296 bytes, so with 400 the refusal cannot come from lack
    // of space.
    GuardedBuffer buf(400);
    size = 400;
    EXPECT_EQ(d.GetCoefficients(f, kRate, buf.data(), &size), -999);
    EXPECT_TRUE(buf.Untouched());
  }
}

TEST(PeqDesigner, ShortBufferIsRefusedWithNothingWritten) {
  auto d = MakePeq(12);
  d.ResetToDefaults();
  // Turns on all 12 bands, cycling through types 0, 1 and 2 at 100 to 5600 Hz.
  for (int32_t b = 0; b < 12; ++b) SetBand(d, b, b % 3, 100 + 500 * b, 3.0f, 2.0f, true);
  for (AXOTechSampleFormat f : {AXO_FORMAT_FLOAT32, AXO_FORMAT_INT32, AXO_FORMAT_INT24, AXO_FORMAT_INT16}) {
    SCOPED_TRACE(f);
    uint32_t need = 0;
    ASSERT_EQ(d.GetCoefficients(f, kRate, nullptr, &need), 0);
    // One byte short, four bytes short, and empty. size keeps the offered count and is not
    // replaced by the needed one.
    for (uint32_t have : {need - 1, need - 4, 0u}) {
      GuardedBuffer buf(have);
      uint32_t size = have;
      EXPECT_EQ(d.GetCoefficients(f, kRate, buf.data(), &size), -1000);
      EXPECT_EQ(size, have);
      EXPECT_TRUE(buf.Untouched());
    }
    // An exact fit is written up to its last byte and not beyond.
    GuardedBuffer buf(need);
    uint32_t size = need;
    EXPECT_EQ(d.GetCoefficients(f, kRate, buf.data(), &size), 0);
    EXPECT_TRUE(buf.GuardsIntact());
    const unsigned char* last = buf.as<unsigned char>() + need - 4;
    // If the last four bytes all still read 0xA5, the end of the table counts as unwritten.
    EXPECT_FALSE(last[0] == 0xA5 && last[1] == 0xA5 && last[2] == 0xA5 && last[3] == 0xA5);
  }
  GuardedBuffer buf(244);
  // A missing size gives -999, not the -1000 of a short buffer.
  EXPECT_EQ(d.GetCoefficients(AXO_FORMAT_FLOAT32, kRate, buf.data(), nullptr), -999);
  EXPECT_TRUE(buf.Untouched());
}

// The band each stored band is exported as at 48 kHz.
TEST(PeqDesigner, ExportCopyIsClampedForTheRate) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    // The stored initialisers run type, frequency, Q, gain, a zero and enabled. The expected
    // values after them run type, frequency, gain, Q, so gain and Q change places.
    AXOTechPeqBand stored;
    int32_t type;
    float hz, gainDb, q;
  };
  // At 48 kHz the upper frequency limit is 23999 Hz, not the published 20000, and the lower is 20.
  // The Q floor can lie below the published 0.25: a Q of -1 at 1 kHz becomes 1000 * 4 / 72000 +
  // 0.02, about 0.0756, while 1e9 becomes 16. NaN becomes 20 Hz, 0 dB or the Q floor.
  const Case cases[] = {
      // One hertz below half the rate: kept, with its gain.
      {{0, 23999, 2.0f, 6, 0, true}, 0, 23999, 6, 2.0f},
      // At half the rate: one hertz below it, at 0 dB.
      {{0, 24000, 2.0f, 6, 0, true}, 0, 23999, 0, 2.0f},
      {{2, 30000, 2.0f, -6, 0, true}, 2, 23999, 0, 2.0f},
      // Q floor 8 f / (3 rate) + 0.02: about 0.0756 at 1 kHz, 0.6867 at 12 kHz.
      {{0, 1000, 0.25f, 3, 0, true}, 0, 1000, 3, 0.25f},
      {{0, 1000, 0.05f, 3, 0, true}, 0, 1000, 3, 1000.0f * 4 / 72000 + 0.02f},
      {{0, 12000, 0.25f, 3, 0, true}, 0, 12000, 3, 0.6866667f},
      // Off: a 0 dB plain gain, whatever the stored type and gain.
      {{0, 1000, 2.0f, 6, 0, false}, 9, 1000, 0, 2.0f},
      {{1, 1000, 2.0f, -6, 0, false}, 9, 1000, 0, 2.0f},
      {{9, 1000, 2.0f, 5, 0, true}, 9, 1000, 0, 2.0f},
      // Hostile stored values are held to the declared ranges.
      {{0, -100, 2.0f, 1000, 0, true}, 0, 20, 12, 2.0f},
      {{0, 0, 2.0f, -1000, 0, true}, 0, 20, -12, 2.0f},
      {{0, 1000, 2.0f, nan, 0, true}, 0, 1000, 0, 2.0f},
      {{0, nan, 2.0f, 3, 0, true}, 0, 20, 3, 2.0f},
      {{0, nan, 0.01f, 3, 0, true}, 0, 20, 3, 20.0f * 4 / 72000 + 0.02f},
      {{0, 1000, -1.0f, 3, 0, true}, 0, 1000, 3, 1000.0f * 4 / 72000 + 0.02f},
      {{0, 1000, nan, 3, 0, true}, 0, 1000, 3, 1000.0f * 4 / 72000 + 0.02f},
      {{0, 1000, 1e9f, 3, 0, true}, 0, 1000, 3, 16.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stored.frequency << " Hz " << c.stored.gainDb << " dB Q " << c.stored.q);
    // ExportBand works from one stored band and the rate, so the clamping can be tested without
    // designing anything.
    const AXOPeqBand b = AXOTechUtilityDesignerPeq::ExportBand(c.stored, kRate);
    EXPECT_EQ(b.type, c.type);
    EXPECT_EQ(b.frequency, c.hz);
    EXPECT_EQ(b.gain_db, c.gainDb);
    // Q gets a tolerance because its floor is computed; type, frequency and gain must match
    // exactly.
    EXPECT_NEAR(b.q, c.q, 1e-6f);
    EXPECT_EQ(b.invert, 0);
  }
}

TEST(PeqDesigner, FloatExportDesignsTheClampedCopyAndKeepsTheStoredBands) {
  auto d = MakePeq(3);
  SetBand(d, 0, 0, 24000, 6.0f, 2.0f, true);  // held at 23999 Hz, 0 dB: the identity
  SetBand(d, 1, 0, 1000, 6.0f, 2.0f, false);  // off
  SetBand(d, 2, 0, 3000, -4.0f, 1.5f, true);
  const std::vector<float> out = ExportFloat(d);
  ASSERT_EQ(out.size(), 16u);
  const AXOPeqBand expected[3] = {{9, 23999, 2.0f, 0, 0}, {9, 1000, 2.0f, 0, 0}, {0, 3000, 1.5f, -4.0f, 0}};
  for (int i = 0; i < 3; ++i) {
    float s[5];
    ASSERT_EQ(axo_design_peq_band(&expected[i], kRate, s), 0);
    for (int j = 0; j < 5; ++j) EXPECT_EQ(out[5 * i + j], s[j]) << "band " << i << " coefficient " << j;
  }
  EXPECT_EQ(out[15], 1.0f);
  // The band held below half the rate and the disabled band are the identity
  // section.
  EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 5), (std::vector<float>{1, 0, 0, 0, 0}));
  EXPECT_EQ(std::vector<float>(out.begin() + 5, out.begin() + 10), (std::vector<float>{1, 0, 0, 0, 0}));
  // Stored values are untouched by the export.
  EXPECT_EQ(Control(d, Local(0, 1)).AsInt(), 24000);
  EXPECT_EQ(Control(d, Local(0, 2)).AsFloat(), 6.0f);
  EXPECT_EQ(Control(d, Local(1, 0)).AsInt(), 0);
  EXPECT_EQ(Control(d, Local(1, 2)).AsFloat(), 6.0f);
  EXPECT_EQ(Control(d, Local(1, 4)).AsInt(), 0);
  // The response is that of the one remaining band.
  EXPECT_NEAR(axo_test::cascade_db(out.data(), 3, 3000, kRate), -4.0, 0.01);
  EXPECT_NEAR(axo_test::cascade_db(out.data(), 3, 50, kRate), 0.0, 0.05);
}

// Each band type's response at its feature frequencies, float export.
TEST(PeqDesigner, FloatExportResponse) {
  struct Case {
    int32_t type, hz;
    float gainDb, q;
    double probeHz, probeDb;
  };
  // Type 0 reaches its full gain at its own frequency and fades to 0 dB away from it. Type 1
  // applies its gain below its frequency and type 2 above it, so a shelf is probed once well
  // inside and once well outside.
  const Case cases[] = {
      {0, 1000, 6.0f, 2.0f, 1000, 6.0},     {0, 1000, 6.0f, 2.0f, 20000, 0.0},
      {0, 250, -9.0f, 0.7f, 250, -9.0},     {1, 100, -6.0f, 1.0f, 20, -6.0},
      {1, 100, -6.0f, 1.0f, 10000, 0.0},    {2, 8000, 4.0f, 1.0f, 23000, 4.0},
      {2, 8000, 4.0f, 1.0f, 100, 0.0},      {0, 50, 12.0f, 4.0f, 50, 12.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " at " << c.hz << " probe " << c.probeHz);
    auto d = MakePeq(1);
    SetBand(d, 0, c.type, c.hz, c.gainDb, c.q, true);
    const std::vector<float> out = ExportFloat(d);
    EXPECT_NEAR(axo_test::cascade_db(out.data(), 1, c.probeHz, kRate), c.probeDb, 0.1);
  }
}

// The fixed-point cascades, rebuilt as float, answer like the float design.
TEST(PeqDesigner, FixedPointExportsKeepTheResponse) {
  auto d = MakePeq(4);
  SetBand(d, 0, 0, 1000, 6.0f, 2.0f, true);
  SetBand(d, 1, 1, 150, -6.0f, 1.0f, true);
  SetBand(d, 2, 2, 8000, 4.0f, 1.0f, true);
  // This band is off, so its -3 dB must appear in neither the float nor the fixed-point response.
  SetBand(d, 3, 0, 3000, -3.0f, 1.0f, false);
  const std::vector<float> ref = ExportFloat(d);
  // 16-bit words resolve the 150 Hz shelf's poles near z = 1 coarsely: the
  // 16-bit comparison starts above it.
  struct Case {
    AXOTechSampleFormat format;
    int bits;
    double tolDb, fromHz;
  };
  for (const Case& c : {Case{AXO_FORMAT_INT32, 32, 0.005, 40}, Case{AXO_FORMAT_INT24, 24, 0.005, 40},
                        Case{AXO_FORMAT_INT16, 16, 0.05, 150}}) {
    SCOPED_TRACE(c.bits);
    uint32_t size = 0;
    ASSERT_EQ(d.GetCoefficients(c.format, kRate, nullptr, &size), 0);
    GuardedBuffer buf(size);
    ASSERT_EQ(d.GetCoefficients(c.format, kRate, buf.data(), &size), 0);
    EXPECT_TRUE(buf.GuardsIntact());
    // Only the 16-bit table is read as int16_t. 24-bit words sit in 32-bit integers and differ
    // from the 32-bit ones in the bit count given to the rebuild.
    const std::vector<float> table = c.bits == 16 ? axo_test::RebuildFixed(buf.as<int16_t>(), 4, 16)
                                                  : axo_test::RebuildFixed(buf.as<int32_t>(), 4, c.bits);
    for (double hz : {40.0, 150.0, 500.0, 1000.0, 3000.0, 8000.0, 16000.0}) {
      if (hz < c.fromHz) continue;
      EXPECT_NEAR(axo_test::cascade_db(table.data(), 4, hz, kRate), axo_test::cascade_db(ref.data(), 4, hz, kRate),
                  c.tolDb)
          << hz << " Hz";
    }
  }
}

// Every exported section must keep its poles this far inside the unit
// circle, in float and after rounding to fixed-point words.
constexpr double kPoleLimit = 1.0 - 1e-5;

// Largest pole magnitude of a fixed-point section ({shift, b0, b1, b2, a1,
// a2}), computed in double from the words themselves.
template <typename Word>
double FixedPoleRadius(const Word* section, int bits) {
  const double unit = std::ldexp(1.0, section[0] - bits);
  const std::complex<double> a1 = double(section[4]) * unit, a2 = double(section[5]) * unit;
  const std::complex<double> d = std::sqrt(a1 * a1 + 4.0 * a2);
  return std::max(std::abs((a1 + d) / 2.0), std::abs((a1 - d) / 2.0));
}

// Exports `d` in `format` at `rate` into a guarded buffer and returns every
// section's pole radius (float: from the float table; fixed: from the words).
std::vector<double> ExportedPoleRadii(AXOTechUtilityDesignerPeq& d, AXOTechSampleFormat format, int32_t rate) {
  uint32_t size = 0;
  EXPECT_EQ(d.GetCoefficients(format, rate, nullptr, &size), 0);
  GuardedBuffer buf(size);
  EXPECT_EQ(d.GetCoefficients(format, rate, buf.data(), &size), 0);
  EXPECT_TRUE(buf.GuardsIntact());
  std::vector<double> radii;
  for (int32_t b = 0; b < d.BandCount(); ++b) {
    if (format == AXO_FORMAT_FLOAT32) {
      radii.push_back(axo_test::PoleRadius(buf.as<float>() + 5 * b));
    } else if (format == AXO_FORMAT_INT16) {
      radii.push_back(FixedPoleRadius(buf.as<int16_t>() + 6 * b, 16));
    } else {
      radii.push_back(FixedPoleRadius(buf.as<int32_t>() + 6 * b, format == AXO_FORMAT_INT24 ? 24 : 32));
    }
  }
  return radii;
}

// The bands hosts can reach near and above half the rate, at every rate and
// in every format: every section within the pole limit. (A 0 dB band held
// one hertz below half the rate once designed its poles onto z = -1, and a
// high shelf there with gain grew without bound.)
TEST(PeqDesigner, EverySectionNearHalfTheRateIsStable) {
  const float gains[] = {0.0f, 6.0f, -6.0f, 12.0f};
  const float qs[] = {0.5f, 0.7f, 1.0f, 2.0f, 4.0f, 8.0f, 16.0f};
  constexpr int32_t kBands = static_cast<int32_t>(std::size(gains) * std::size(qs));
  for (int32_t rate : {32000, 44100, 48000}) {
    const int32_t fmax = rate / 2 - 1;
    for (int32_t type : {0, 1, 2}) {
      for (int32_t hz : {20000, fmax + 1, fmax, fmax - 1, fmax - 10, fmax - 100}) {
        auto d = MakePeq(kBands);
        int32_t b = 0;
        for (float g : gains)
          for (float q : qs) SetBand(d, b++, type, hz, g, q, true);
        for (AXOTechSampleFormat f : {AXO_FORMAT_FLOAT32, AXO_FORMAT_INT32, AXO_FORMAT_INT24, AXO_FORMAT_INT16}) {
          const std::vector<double> radii = ExportedPoleRadii(d, f, rate);
          for (size_t i = 0; i < radii.size(); ++i) {
            ASSERT_LE(radii[i], kPoleLimit) << rate << " Hz rate, type " << type << ", " << hz << " Hz, "
                                            << gains[i / std::size(qs)] << " dB, Q " << qs[i % std::size(qs)]
                                            << ", format " << std::hex << f << std::dec;
          }
        }
      }
    }
  }
}

// The int32 extremes of every stored field, alone and together.
TEST(PeqDesigner, ExtremeStoredValuesExportStableSections) {
  const float big = static_cast<float>(INT32_MAX);
  struct Case {
    int32_t type, hz;
    float gainDb, q;
  };
  const Case cases[] = {
      {2, INT32_MAX, big, big},  {2, INT32_MAX, big, 0.5f}, {1, INT32_MIN, -big, big}, {0, INT32_MAX, big, -big},
      {2, 15999, big, 16.0f},    {0, INT32_MIN, big, 16.0f}, {INT32_MAX, INT32_MAX, big, big},
      {INT32_MIN, 1000, big, big}, {8, INT32_MAX, big, 16.0f}, {3, INT32_MAX, big, 16.0f}, {4, 20, big, 16.0f},
  };
  for (int32_t rate : {32000, 44100, 48000}) {
    auto d = MakePeq(static_cast<int32_t>(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      SetBand(d, static_cast<int32_t>(i), c.type, c.hz, c.gainDb, c.q, true);
    }
    for (AXOTechSampleFormat f : {AXO_FORMAT_FLOAT32, AXO_FORMAT_INT32, AXO_FORMAT_INT24, AXO_FORMAT_INT16}) {
      const std::vector<double> radii = ExportedPoleRadii(d, f, rate);
      for (size_t i = 0; i < radii.size(); ++i) {
        EXPECT_LE(radii[i], kPoleLimit) << rate << " Hz rate, case " << i << ", format " << std::hex << f << std::dec;
      }
    }
  }
}

// A band too close to half the rate for a stable design is exported as the
// exact identity, with no poles at all (not a pole pair cancelled by its
// zeros); a band a little further down keeps its design.
TEST(PeqDesigner, BandsTooCloseToHalfTheRateExportAsTheIdentity) {
  struct Case {
    int32_t rate, type, hz;
    float gainDb, q;
    bool identity;
  };
  const Case cases[] = {
      {32000, 2, 15999, 12.0f, 16.0f, true},  {32000, 0, 20000, 12.0f, 16.0f, true},
      {48000, 0, 23999, 6.0f, 2.0f, true},    {48000, 0, 24000, 6.0f, 2.0f, true},
      {44100, 1, 22049, -6.0f, 1.0f, true},   {48000, 0, 23899, 6.0f, 2.0f, false},
      {32000, 2, 15000, 12.0f, 1.0f, false},  {48000, 0, 12000, -12.0f, 16.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz rate, type " << c.type << " at " << c.hz << " Hz");
    auto d = MakePeq(1);
    SetBand(d, 0, c.type, c.hz, c.gainDb, c.q, true);
    const std::vector<float> out = ExportFloat(d, c.rate);
    const bool identity = std::vector<float>(out.begin(), out.begin() + 5) == std::vector<float>{1, 0, 0, 0, 0};
    EXPECT_EQ(identity, c.identity);
    if (!c.identity) {
      AXOPeqBand expected = AXOTechUtilityDesignerPeq::ExportBand(d.Bands()[0], c.rate);
      float s[5];
      ASSERT_EQ(axo_design_peq_band(&expected, c.rate, s), 0);
      for (int j = 0; j < 5; ++j) EXPECT_EQ(out[j], s[j]) << j;
    }
  }
}

// The slowest bands the clamps allow (20 Hz, Q 16, every type) are exported
// as designed, in float and within the rounding in fixed point: the pole
// limit does not cut into the declared ranges.
TEST(PeqDesigner, SlowestBandsKeepTheirDesign) {
  const int32_t types[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  for (int32_t rate : {32000, 44100, 48000}) {
    for (float g : {12.0f, -12.0f}) {
      auto d = MakePeq(static_cast<int32_t>(std::size(types)));
      for (size_t b = 0; b < std::size(types); ++b) SetBand(d, static_cast<int32_t>(b), types[b], 20, g, 16.0f, true);
      SCOPED_TRACE(testing::Message() << rate << " Hz rate, " << g << " dB");
      const std::vector<float> out = ExportFloat(d, rate);
      for (size_t b = 0; b < std::size(types); ++b) {
        const AXOPeqBand band = AXOTechUtilityDesignerPeq::ExportBand(d.Bands()[b], rate);
        float s[5];
        ASSERT_EQ(axo_design_peq_band(&band, rate, s), 0);
        for (int j = 0; j < 5; ++j) EXPECT_EQ(out[5 * b + j], s[j]) << "type " << types[b] << " coefficient " << j;
      }
      // 32-bit words resolve the feedback terms to 2^-29 or better: each
      // rebuilt term lies within a few word steps of the float design.
      uint32_t size = 0;
      ASSERT_EQ(d.GetCoefficients(AXO_FORMAT_INT32, rate, nullptr, &size), 0);
      GuardedBuffer buf(size);
      ASSERT_EQ(d.GetCoefficients(AXO_FORMAT_INT32, rate, buf.data(), &size), 0);
      const int32_t* w = buf.as<int32_t>();
      for (size_t b = 0; b < std::size(types); ++b) {
        for (int j = 3; j < 5; ++j) {
          EXPECT_NEAR(std::ldexp(double(w[6 * b + 1 + j]), w[6 * b] - 32), out[5 * b + j], 1e-7)
              << "type " << types[b] << " coefficient " << j;
        }
      }
    }
  }
}

// Stored values nothing checks: every export stays finite and stable, and
// writes only inside its buffer.
TEST(PeqDesigner, HostileStoredValuesExportFiniteStableCascades) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const int32_t freqs[] = {-100, 0, 1, 20000, 24000, INT32_MIN, INT32_MAX};
  const float gains[] = {1000.0f, -1000.0f, 770.0f, -inf, nan};
  const float qs[] = {1e9f, -1.0f, nan, inf};
  // The published types, off, and types no option names (identity).
  const int32_t types[] = {0, 1, 2, 9, 42, -1};
  for (int32_t rate : {32000, 44100, 48000}) {
    auto d = MakePeq(static_cast<int32_t>(std::size(types)));
    for (int32_t hz : freqs) {
      for (float g : gains) {
        for (float q : qs) {
          for (size_t b = 0; b < std::size(types); ++b) {
            SetBand(d, static_cast<int32_t>(b), types[b], hz, g, q, true);
          }
          SCOPED_TRACE(testing::Message() << rate << " Hz rate, " << hz << " Hz, " << g << " dB, Q " << q);
          // The fixed-point paths measure every cascade until it decays, which
          // takes long near half the rate: they run on a part of the grid.
          const bool fixedToo = hz <= 1 && q == -1.0f && rate == 48000;
          for (AXOTechSampleFormat f : {AXO_FORMAT_FLOAT32, AXO_FORMAT_INT32, AXO_FORMAT_INT24, AXO_FORMAT_INT16}) {
            if (f != AXO_FORMAT_FLOAT32 && !fixedToo) continue;
            uint32_t size = 0;
            ASSERT_EQ(d.GetCoefficients(f, rate, nullptr, &size), 0);
            GuardedBuffer buf(size);
            ASSERT_EQ(d.GetCoefficients(f, rate, buf.data(), &size), 0) << "format " << f;
            ASSERT_TRUE(buf.GuardsIntact());
            if (f != AXO_FORMAT_FLOAT32) continue;
            const float* t = buf.as<float>();
            for (size_t i = 0; i < size / 4; ++i) ASSERT_TRUE(std::isfinite(t[i])) << i;
            for (size_t b = 0; b < std::size(types); ++b) {
              ASSERT_LE(axo_test::PoleRadius(t + 5 * b), kPoleLimit) << "type " << types[b];
            }
          }
        }
      }
    }
  }
}

// The band design's other types, reachable only by storing their number:
// finite, and every pole within the limit. (Low-pass and the like one hertz
// below half the rate put a pole on z = -1 in float.)
TEST(PeqDesigner, OtherDesignTypesStayFiniteAndBounded) {
  const int32_t types[] = {3, 4, 5, 6, 7, 8};
  auto d = MakePeq(static_cast<int32_t>(std::size(types)));
  for (int32_t rate : {32000, 44100, 48000}) {
    for (int32_t hz : {-100, 0, 1000, 30000}) {
      for (float g : {1000.0f, -1000.0f, 0.0f}) {
        for (float q : {1e9f, -1.0f, 2.0f}) {
          for (size_t b = 0; b < std::size(types); ++b) SetBand(d, static_cast<int32_t>(b), types[b], hz, g, q, true);
          SCOPED_TRACE(testing::Message() << rate << " Hz rate, " << hz << " Hz, " << g << " dB, Q " << q);
          const std::vector<float> t = ExportFloat(d, rate);
          for (float c : t) ASSERT_TRUE(std::isfinite(c));
          for (size_t b = 0; b < std::size(types); ++b) {
            ASSERT_LE(axo_test::PoleRadius(t.data() + 5 * b), kPoleLimit) << "type " << types[b];
          }
        }
      }
    }
  }
}

TEST(PeqDesigner, RatesTooLowForAnyBandAreRefusedWithNothingWritten) {
  auto d = MakePeq(2);
  // The reset leaves both bands off, and the rate must be refused all the same.
  d.ResetToDefaults();
  // At a rate of 40, one hertz below half the rate is 19, under the 20 Hz limit, so no frequency
  // is left to design at. Zero and negative rates leave none either.
  for (int32_t rate : {0, -48000, 40}) {
    // 44 bytes are the 11 floats and, further down, 56 bytes the 14 words that two bands need. The
    // exact fit matters because a short buffer also returns -1000 and would hide what is tested
    // here.
    GuardedBuffer buf(44);
    uint32_t size = 44;
    EXPECT_EQ(d.GetCoefficients(AXO_FORMAT_FLOAT32, rate, buf.data(), &size), -1000) << rate;
    EXPECT_TRUE(buf.Untouched());
    GuardedBuffer fx(56);
    size = 56;
    EXPECT_EQ(d.GetCoefficients(AXO_FORMAT_INT32, rate, fx.data(), &size), -1000) << rate;
    EXPECT_TRUE(fx.Untouched());
  }
}

}  // namespace
