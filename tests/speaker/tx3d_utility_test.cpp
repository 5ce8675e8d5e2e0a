// The speaker utility: construction state, per-rate initialisation, the
// block path's checks, the control mapping onto the engine record and the
// designer client.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dsp/iir_design.h"
#include "speaker/tx3d_param_table.h"
#include "speaker/tx3d_utility.h"

namespace {

// The engine's own parameters take indices 0 to 70, then come two for the high-pass, frequency and
// order. Twelve bands of five parameters fill 73 to 132 for the left and 133 to 192 for the right
// equaliser, which makes 193.
constexpr int32_t kHpfFrequency = 71;
constexpr int32_t kLeftPeq = 73;
constexpr int32_t kRightPeq = 133;
constexpr int32_t kParamCount = 193;

// Each test gets a new utility. The helpers go through its public control calls, while Record
// reads the engine directly, so a test can tell what the utility reports from what the engine
// holds.
class Tx3dUtility : public ::testing::Test {
 protected:
  // A pointer rather than a plain member, so that the block test can replace the utility for each
  // of its cases.
  std::unique_ptr<AXOTX3DUtility> u = std::make_unique<AXOTX3DUtility>();

  int32_t SetI(int32_t index, int32_t v, bool* changed = nullptr) {
    const AXOTechValue value = AXOTechValue::Int(v);
    bool c = false;
    const int32_t r = u->SetControl(index, &value, &c);
    // The flag is handed out only on request; otherwise the status alone is returned.
    if (changed != nullptr) *changed = c;
    return r;
  }
  int32_t SetF(int32_t index, float v) {
    const AXOTechValue value = AXOTechValue::Float(v);
    bool c = false;
    return u->SetControl(index, &value, &c);
  }
  int32_t GetI(int32_t index) {
    AXOTechValue v;
    EXPECT_EQ(u->GetControl(index, &v), 0) << index;
    // The type is checked along with the value, so each read also confirms that the parameter
    // keeps its declared type.
    EXPECT_EQ(v.type, AXO_VALUE_INT) << index;
    return v.AsInt();
  }
  float GetF(int32_t index) {
    AXOTechValue v;
    EXPECT_EQ(u->GetControl(index, &v), 0) << index;
    EXPECT_EQ(v.type, AXO_VALUE_FLOAT) << index;
    return v.AsFloat();
  }
  AXOTx3dControls Record() {
    AXOTx3dControls c{};
    axo_tx3d_get_controls(u->holder().engine, &c);
    return c;
  }
  int32_t Init(int32_t rate) {
    bool changed = false;
    return u->Init(rate, &changed);
  }
  // The designer's own float export at a rate, as many floats as `n`.
  static std::vector<float> Export(IAXOTechUtilityDesigner& d, int32_t rate, size_t n) {
    // The filler -7 makes an export that writes fewer than n floats visible in the comparison. The
    // size is passed in bytes.
    std::vector<float> v(n, -7.0f);
    uint32_t size = static_cast<uint32_t>(n * sizeof(float));
    EXPECT_EQ(d.GetCoefficients(AXO_FORMAT_FLOAT32, rate, v.data(), &size), 0);
    return v;
  }
  template <size_t N>
  static std::vector<float> Vec(const std::array<float, N>& a) {
    // The copy keeps a snapshot that does not follow later redesigns of the array.
    return std::vector<float>(a.begin(), a.end());
  }
};

TEST_F(Tx3dUtility, ConstructionStateAndDescription) {
  ASSERT_NE(u->holder().engine, nullptr);
  EXPECT_EQ(u->GetParameterCount(), kParamCount);
  std::vector<int32_t> right;
  // The holder must list the 60 right-hand indices, 133 to 192, in rising order.
  for (int32_t i = kRightPeq; i < kParamCount; ++i) right.push_back(i);
  EXPECT_EQ(u->holder().rightPeqIndices, right);

  // The default high-pass: order 2 at 60 Hz, 48 kHz, then identity
  // sections and the gain 1.0.
  const auto& h = u->holder().hpfCoefs;
  // The last two numbers are feedback terms that are added. At 0 Hz the feedforward terms sum to
  // about 0, which blocks DC. At half the rate both numerator and denominator come to 3.97785, a
  // gain of 1.
  const float want[5] = {0.9944618f, -1.9889237f, 0.9944618f, 1.988893f, -0.9889544f};
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(h[k], want[k], 2e-6f) << k;
  for (int s = 1; s < 5; ++s) {
    EXPECT_EQ(h[5 * s], 1.0f);
    for (int k = 1; k < 5; ++k) EXPECT_EQ(h[5 * s + k], 0.0f);
  }
  // Five sections of five floats come first, so the gain sits at index 25; the twelve equaliser
  // sections put theirs at 60.
  EXPECT_EQ(h[25], 1.0f);
  // Default bands are off: plain 0 dB sections and the gain.
  for (const auto* a : {&u->holder().leftPeqCoefs, &u->holder().rightPeqCoefs}) {
    for (int s = 0; s < 12; ++s) {
      EXPECT_EQ((*a)[5 * s], 1.0f);
      for (int k = 1; k < 5; ++k) EXPECT_EQ((*a)[5 * s + k], 0.0f);
    }
    EXPECT_EQ((*a)[60], 1.0f);
  }
  AXOTechValue v;
  ASSERT_TRUE(u->GetProcessInfo(AXO_INFO_VERSION, &v));
  EXPECT_STREQ(v.AsText(), "1.0.0.0");
  ASSERT_TRUE(u->GetProcessInfo(AXO_INFO_LIBRARY_VERSION, &v));
  EXPECT_STREQ(v.AsText(), "1.4.7.0");
  ASSERT_TRUE(u->GetProcessInfo(AXO_INFO_BLOCK_SIZE, &v));
  EXPECT_EQ(v.AsInt(), 256);
  int32_t rate = 0;
  std::vector<int32_t> rates;
  // The loop ends at the first index that is refused, so an additional or missing rate changes the
  // length of the list.
  for (int32_t i = 0; u->GetSupportedSampleRate(i, &rate); ++i) rates.push_back(rate);
  EXPECT_EQ(rates, (std::vector<int32_t>{32000, 44100, 48000}));
}

// Accepted rates set the engine up and redesign every array for the rate;
// a refused rate changes neither the rate nor the arrays.
TEST_F(Tx3dUtility, RateTable) {
  ASSERT_EQ(SetI(kLeftPeq + 0, 1), 0);        // band 0 on
  ASSERT_EQ(SetF(kLeftPeq + 2, 6.0f), 0);     // +6 dB
  ASSERT_EQ(SetI(kRightPeq + 5, 1), 0);       // right band 1 on
  // Within a band, offset 0 is the switch and offset 2 the gain in dB, so +5 and +7 are the same
  // two parameters of band 1.
  ASSERT_EQ(SetF(kRightPeq + 7, -4.0f), 0);
  ASSERT_EQ(SetI(kHpfFrequency + 1, 4), 0);   // order 4
  for (int32_t rate : {32000, 44100, 48000}) {
    EXPECT_EQ(Init(rate), 0) << rate;
    EXPECT_EQ(u->sampleRate(), rate);
    EXPECT_EQ(axo_tx3d_is_ready(u->holder().engine), 1);
  }
  // Setting up the rate that is already active has to succeed too; the arrays are then saved as
  // the reference for the refused rates.
  ASSERT_EQ(Init(48000), 0);
  const auto left = Vec(u->holder().leftPeqCoefs), hpf = Vec(u->holder().hpfCoefs);
  for (int32_t refused : {96000, 0, -48000}) {
    EXPECT_EQ(Init(refused), -999) << refused;
    // The old rate must stay together with the old arrays, since coefficients designed for one
    // rate are wrong at another.
    EXPECT_EQ(u->sampleRate(), 48000);
    EXPECT_EQ(Vec(u->holder().leftPeqCoefs), left);
    EXPECT_EQ(Vec(u->holder().hpfCoefs), hpf);
  }
  ASSERT_EQ(Init(44100), 0);
  // The arrays have to match the designers' own exports exactly: 12 sections and a gain make 61
  // floats, the high-pass with 5 sections 26.
  EXPECT_EQ(Vec(u->holder().leftPeqCoefs), Export(u->leftPeq(), 44100, 61));
  EXPECT_EQ(Vec(u->holder().rightPeqCoefs), Export(u->rightPeq(), 44100, 61));
  EXPECT_EQ(Vec(u->holder().hpfCoefs), Export(u->hpf(), 44100, 26));
  // This works only because band 0 is on at +6 dB. A flat band gives the same identity section at
  // each rate.
  EXPECT_NE(Vec(u->holder().leftPeqCoefs), left);
}

TEST_F(Tx3dUtility, InitResetsTheCustomFrequenciesAndDesignsForTheRate) {
  ASSERT_EQ(Init(48000), 0);
  // Audio goes first: an analysis size above the audio size is refused, so 200 would fail while
  // the audio size is still 20. Both come after a set-up, because a set-up resets them.
  ASSERT_EQ(SetI(kTx3dGrhdSpeakerAudioCustomSize, 300), 0);
  ASSERT_EQ(SetI(kTx3dGrhdSpeakerAnalysisCustomSize, 200), 0);
  ASSERT_EQ(SetI(kTx3dSpaceHpfCustomFreq, 150), 0);
  ASSERT_EQ(Init(32000), 0);
  EXPECT_EQ(GetI(kTx3dGrhdSpeakerAudioCustomSize), 20);
  EXPECT_EQ(GetI(kTx3dGrhdSpeakerAnalysisCustomSize), 20);
  EXPECT_EQ(GetI(kTx3dSpaceHpfCustomFreq), 20);
  AXOGrhdCustomFilters want;
  // The reference filters are designed separately for 20 Hz and 32000 Hz. Equal bytes show that
  // the filters were redesigned and not just the numbers reset.
  ASSERT_EQ(axo_grhd_design_filters(20.0f, 20.0f, 32000, &want), 0);
  EXPECT_EQ(0, std::memcmp(u->grhdCustomFilters().coefs, want.coefs, sizeof want.coefs));
  // Order 2 is one section of five floats plus the gain.
  float hpf[6];
  ASSERT_EQ(axo_design_butterworth_hpf(20.0f, 2, 32000, hpf), 0);
  EXPECT_EQ(0, std::memcmp(u->spaceHpfCustomCoefs().data(), hpf, sizeof hpf));
}

// Everything but exactly 256 frames with two or more channels and four
// channel pointers is refused with the output bytes as they were.
TEST_F(Tx3dUtility, BlockValidationTable) {
  std::vector<float> buf(6 * 512);
  auto fill = [&] {
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = 0.25f * std::sin(0.01f * static_cast<float>(i));
  };
  std::vector<float> out(6 * 512);
  void* inPtr[6], *outPtr[6];
  for (int c = 0; c < 6; ++c) inPtr[c] = &buf[512 * c], outPtr[c] = &out[512 * c];
  struct Case {
    int32_t inCh, outCh, inFrames, outFrames;
    int nullIn, nullOut;  // channel whose pointer is null, -1 none
    bool ready;
    int32_t want;
  };
  const Case cases[] = {
      {2, 2, 256, 256, -1, -1, true, 0},   {2, 2, 255, 255, -1, -1, true, -999},
      {2, 2, 512, 512, -1, -1, true, -999}, {2, 2, 256, 255, -1, -1, true, -999},
      {1, 2, 256, 256, -1, -1, true, -999}, {2, 1, 256, 256, -1, -1, true, -999},
      {2, 2, 256, 256, 0, -1, true, -999},  {2, 2, 256, 256, 1, -1, true, -999},
      {2, 2, 256, 256, -1, 0, true, -999},  {2, 2, 256, 256, -1, 1, true, -999},
      {6, 6, 256, 256, -1, -1, true, 0},    {2, 2, 256, 256, -1, -1, false, -999},
  };
  for (const Case& c : cases) {
    u = std::make_unique<AXOTX3DUtility>();
    if (c.ready) {
      ASSERT_EQ(Init(48000), 0);
    }
    fill();
    for (size_t i = 0; i < out.size(); ++i) out[i] = 1234.5f;
    void* ip[6], *op[6];
    std::memcpy(ip, inPtr, sizeof ip);
    std::memcpy(op, outPtr, sizeof op);
    if (c.nullIn >= 0) ip[c.nullIn] = nullptr;
    if (c.nullOut >= 0) op[c.nullOut] = nullptr;
    AXOTechBufferDesc in{c.inCh, c.inFrames, AXO_FORMAT_FLOAT32, ip};
    AXOTechBufferDesc o{c.outCh, c.outFrames, AXO_FORMAT_FLOAT32, op};
    SCOPED_TRACE(testing::Message() << c.inCh << "/" << c.outCh << " " << c.inFrames << "/" << c.outFrames << " null "
                                    << c.nullIn << "/" << c.nullOut << " ready " << c.ready);
    EXPECT_EQ(u->Process(&in, &o), c.want);
    size_t touched = 0;
    for (size_t i = 0; i < out.size(); ++i) touched += out[i] != 1234.5f;
    if (c.want != 0) {
      EXPECT_EQ(touched, 0u);
    } else {
      // Channels 0 and 1 written, any further channel left alone.
      for (size_t i = 2 * 512; i < out.size(); ++i) ASSERT_EQ(out[i], 1234.5f);
      EXPECT_GT(touched, 256u);
    }
  }
  AXOTechBufferDesc in{2, 256, AXO_FORMAT_FLOAT32, nullptr};
  EXPECT_EQ(u->Process(&in, &in), -999);
  EXPECT_EQ(u->Process(nullptr, nullptr), -999);
}

TEST_F(Tx3dUtility, DecibelMappingAndValuesTheEngineRefuses) {
  ASSERT_EQ(SetF(kTx3dHeadroomGain, -6.0f), 0);
  // The utility takes dB and the engine a linear factor: 10^(-6/20) is 0.5011872.
  EXPECT_NEAR(Record().input_gain, 0.5011872f, 1e-6f);
  EXPECT_NEAR(GetF(kTx3dHeadroomGain), -6.0f, 1e-5f);
  // Refused by the engine: success reported, the engine keeps its value
  // and the parameter reads it.
  const float bypass = Record().bypass_level;
  // 1 dB would be a factor of about 1.122. The status stays 0, so a caller learns of the refusal
  // only by reading the parameter back.
  EXPECT_EQ(SetF(kTx3dBypassGain, 1.0f), 0);
  EXPECT_EQ(Record().bypass_level, bypass);
  EXPECT_NEAR(GetF(kTx3dBypassGain), 20.0f * std::log10(bypass), 1e-6f);
  EXPECT_EQ(SetI(kTx3dRqhpDecoderMode, 0), 0);
  EXPECT_EQ(GetI(kTx3dRqhpDecoderMode), 1);
  EXPECT_EQ(SetI(kTx3dMainTech, 7), 0);
  // The utility remembers the requested 7, but the parameter is read from the engine, which still
  // runs technology 2. The two can therefore disagree after a refusal.
  EXPECT_EQ(u->mainTech(), 7);
  EXPECT_EQ(GetI(kTx3dMainTech), 2);
  // An input gain above 0 dB is refused without blocking later record
  // groups: the boost offset set afterwards still lands.
  EXPECT_EQ(SetF(kTx3dGeqInputGain, 3.0f), 0);
  // The kept value is the default of -6 dB. The wider tolerance allows for the way through a
  // linear factor and back.
  EXPECT_NEAR(GetF(kTx3dGeqInputGain), -6.0f, 1e-4f);
  EXPECT_EQ(SetF(kTx3dHardLimiterBoostOffset, -6.0f), 0);
  EXPECT_NEAR(Record().boost_offset, 0.5011872f, 1e-6f);
  // Switches: any non-zero value is on.
  EXPECT_EQ(SetI(kTx3dLevoraEnable, 5), 0);
  EXPECT_EQ(Record().levora_enable, 1);
  EXPECT_EQ(GetI(kTx3dLevoraEnable), 1);
  EXPECT_EQ(SetI(kTx3dProcessEnable, 0), 0);
  EXPECT_EQ(GetI(kTx3dProcessEnable), 0);
  EXPECT_FALSE(u->ProcessEnabled());
  EXPECT_EQ(SetI(kTx3dHpfEnable, 0), 0);
  EXPECT_EQ(GetI(kTx3dHpfEnable), 0);
  EXPECT_EQ(SetI(kTx3dInputSampleRate, 44100), 0);
  EXPECT_EQ(GetI(kTx3dInputSampleRate), 44100);
}

TEST_F(Tx3dUtility, RefusedIndicesAndValueTypes) {
  AXOTechValue v = AXOTechValue::Int(1);
  // The flag starts true, so the first refused index shows that a refusal clears it.
  bool changed = true;
  // Index 71 is a valid parameter of the whole utility, but it belongs to a designer, and the two
  // functions called here serve only the utility's own range.
  for (int32_t index : {int32_t{kTx3dCustomFilterType}, -1, 71, 1000}) {
    EXPECT_EQ(u->MySetControl(index, &v, &changed), -999) << index;
    EXPECT_FALSE(changed);
    EXPECT_EQ(u->MyGetControl(index, &v), -999) << index;
  }
  // A value whose type code is not the declared type is refused and
  // changes nothing.
  const AXOTx3dControls before = Record();
  // Read as a float, this integer would be a NaN and could reach the input gain, which is why the
  // type code is checked before the value is used.
  const AXOTechValue asInt = AXOTechValue::Int(0x7FC00000);  // NaN bits
  const AXOTechValue asText = AXOTechValue::Text("0");
  const AXOTechValue asFloat = AXOTechValue::Float(0.0f);
  EXPECT_EQ(u->SetControl(kTx3dHeadroomGain, &asInt, &changed), -999);
  EXPECT_EQ(u->SetControl(kTx3dHeadroomGain, &asText, &changed), -999);
  EXPECT_EQ(u->SetControl(kTx3dProcessEnable, &asFloat, &changed), -999);
  EXPECT_EQ(u->SetControl(kTx3dMainTech, &asText, &changed), -999);
  const AXOTx3dControls after = Record();
  // Comparing the whole record covers each control at once, not just the ones addressed above.
  EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before));
}

// The audio size may not fall below the analysis size, except for the
// custom size 9; a refusal applies the corrected size.
TEST_F(Tx3dUtility, SpeakerSizeTable) {
  struct Step {
    int32_t index, value, status, audio, analysis;
  };
  const Step steps[] = {
      {kTx3dGrhdSpeakerAudioSize, 9, 0, 9, -1},
      {kTx3dGrhdSpeakerAnalysisSize, 1, 0, 9, 1},
      {kTx3dGrhdSpeakerAudioSize, 0, -999, 1, 1},  // below the analysis size
      {kTx3dGrhdSpeakerAudioSize, 9, 0, 9, 1},
      {kTx3dGrhdSpeakerAnalysisSize, 9, 0, 9, 9},
      {kTx3dGrhdSpeakerAudioSize, 3, -999, 9, 9},  // the analysis size is custom
      {kTx3dGrhdSpeakerAudioSize, 9, 0, 9, 9},
      {kTx3dGrhdSpeakerAnalysisSize, 2, 0, 9, 2},
      {kTx3dGrhdSpeakerAudioSize, 4, 0, 4, 2},
      {kTx3dGrhdSpeakerAnalysisSize, 5, -999, 4, 4},  // above the audio size
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.index << " := " << s.value);
    EXPECT_EQ(SetI(s.index, s.value), s.status);
    EXPECT_EQ(GetI(kTx3dGrhdSpeakerAudioSize), s.audio);
    if (s.analysis >= 0) {
      EXPECT_EQ(GetI(kTx3dGrhdSpeakerAnalysisSize), s.analysis);
    }
    EXPECT_EQ(Record().grhd_audio_size, s.audio);
  }
}

TEST_F(Tx3dUtility, CustomSizeTableAndSpaceHighPass) {
  // The set-up comes first because it resets the custom sizes to 20 and would discard the values
  // written below.
  ASSERT_EQ(Init(48000), 0);
  ASSERT_EQ(SetI(kTx3dGrhdSpeakerAudioCustomSize, 200), 0);
  ASSERT_EQ(SetI(kTx3dGrhdSpeakerAnalysisCustomSize, 200), 0);
  // This copy is the reference for all steps. It needs no update between them, since only the last
  // step redesigns.
  const AXOGrhdCustomFilters designed = u->grhdCustomFilters();
  struct Step {
    int32_t index, value, status, audio, analysis;
    bool redesign;
  };
  // The first two requests are corrected to 200, the size already in force, so the filters stay as
  // they were. The third lies below the minimum: 10 is raised to 20 and accepted with status 0,
  // which calls for new filters.
  const Step steps[] = {
      {kTx3dGrhdSpeakerAnalysisCustomSize, 300, -999, 200, 200, false},
      {kTx3dGrhdSpeakerAudioCustomSize, 150, -999, 200, 200, false},
      {kTx3dGrhdSpeakerAnalysisCustomSize, 10, 0, 200, 20, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.index << " := " << s.value);
    EXPECT_EQ(SetI(s.index, s.value), s.status);
    EXPECT_EQ(GetI(kTx3dGrhdSpeakerAudioCustomSize), s.audio);
    EXPECT_EQ(GetI(kTx3dGrhdSpeakerAnalysisCustomSize), s.analysis);
    const bool same = std::memcmp(u->grhdCustomFilters().coefs, designed.coefs, sizeof designed.coefs) == 0;
    EXPECT_EQ(same, !s.redesign);
  }
  AXOGrhdCustomFilters want;
  // The audio size is the first argument and the analysis size the second. The reference uses the
  // raised 20, not the requested 10.
  ASSERT_EQ(axo_grhd_design_filters(200.0f, 20.0f, 48000, &want), 0);
  EXPECT_EQ(0, std::memcmp(u->grhdCustomFilters().coefs, want.coefs, sizeof want.coefs));

  // 5 Hz is raised to the same minimum of 20 without an error, and the filter must be designed for
  // the raised value.
  EXPECT_EQ(SetI(kTx3dSpaceHpfCustomFreq, 5), 0);
  EXPECT_EQ(GetI(kTx3dSpaceHpfCustomFreq), 20);
  float hpf[6];
  ASSERT_EQ(axo_design_butterworth_hpf(20.0f, 2, 48000, hpf), 0);
  EXPECT_EQ(0, std::memcmp(u->spaceHpfCustomCoefs().data(), hpf, sizeof hpf));
}

TEST_F(Tx3dUtility, EqualiserLinkRules) {
  // The left side has to differ before linking, or the copy to the right could not be seen.
  ASSERT_EQ(SetI(kLeftPeq + 0, 1), 0);
  ASSERT_EQ(SetF(kLeftPeq + 2, 6.0f), 0);
  ASSERT_NE(Vec(u->holder().leftPeqCoefs), Vec(u->holder().rightPeqCoefs));
  ASSERT_EQ(SetI(kTx3dMainTech, 3), 0);  // the default (2) disables the surround boost
  // All states are 0 before the link, so each 2 found afterwards is due to it.
  for (int32_t i = 0; i < kParamCount; ++i) ASSERT_EQ(u->GetControlState(i), 0) << i;

  bool changed = false;
  ASSERT_EQ(SetI(kTx3dLinkPeqEnable, 1, &changed), 0);
  EXPECT_TRUE(changed);
  EXPECT_EQ(Vec(u->holder().rightPeqCoefs), Vec(u->holder().leftPeqCoefs));
  EXPECT_EQ(u->rightPeq().Bands()[0].gainDb, 6.0f);
  // State 2 marks a disabled control. Linking disables exactly the right-hand parameters, from
  // index 133 on, and leaves the left ones usable.
  for (int32_t i = 0; i < kParamCount; ++i) EXPECT_EQ(u->GetControlState(i), i >= kRightPeq ? 2 : 0) << i;
  // The flag still holds true from the first call, so this repeat also shows that an unchanged
  // setting clears it.
  ASSERT_EQ(SetI(kTx3dLinkPeqEnable, 1, &changed), 0);
  EXPECT_FALSE(changed);

  // A right change while linked reaches the right designer only.
  const auto right = Vec(u->holder().rightPeqCoefs);
  ASSERT_EQ(SetF(kRightPeq + 2, -3.0f), 0);
  EXPECT_EQ(u->rightPeq().Bands()[0].gainDb, -3.0f);
  // The designer now says -3 dB while the array keeps the mirrored curve, so the two differ until
  // the next left change.
  EXPECT_EQ(Vec(u->holder().rightPeqCoefs), right);
  // A left change while linked is mirrored.
  ASSERT_EQ(SetF(kLeftPeq + 2, 2.0f), 0);
  EXPECT_EQ(Vec(u->holder().rightPeqCoefs), Vec(u->holder().leftPeqCoefs));
  // The left change also overwrites the -3 dB written to the right designer, so nothing of that
  // edit comes back once the link is off.
  EXPECT_EQ(u->rightPeq().Bands()[0].gainDb, 2.0f);
  // Switching off reverts nothing.
  const auto mirrored = Vec(u->holder().rightPeqCoefs);
  ASSERT_EQ(SetI(kTx3dLinkPeqEnable, 0, &changed), 0);
  EXPECT_TRUE(changed);
  EXPECT_EQ(Vec(u->holder().rightPeqCoefs), mirrored);
  EXPECT_EQ(u->GetControlState(kRightPeq), 0);
  ASSERT_EQ(SetF(kRightPeq + 2, -5.0f), 0);
  // With the link off, a right change reaches the array again.
  EXPECT_NE(Vec(u->holder().rightPeqCoefs), mirrored);

  ASSERT_EQ(SetI(kTx3dMainTech, 2), 0);
  // The state follows the main technology at once, without a new set-up.
  EXPECT_EQ(u->GetControlState(kTx3dRq3dSurroundBoostEnable), 2);
  ASSERT_EQ(SetI(kTx3dMainTech, 3), 0);
  EXPECT_EQ(u->GetControlState(kTx3dRq3dSurroundBoostEnable), 0);
}

TEST_F(Tx3dUtility, DesignerParametersAsRepublished) {
  AXOTechValue v;
  // The designers' parameters appear under shifted indices with their own limits and prefixed
  // names, and these are what a host sees.
  ASSERT_EQ(u->GetAttribute(kHpfFrequency, AXO_ATTR_MAX, &v), 0);
  EXPECT_EQ(v.type, AXO_VALUE_INT);
  EXPECT_EQ(v.AsInt(), 500);
  ASSERT_EQ(u->GetAttribute(kHpfFrequency, AXO_ATTR_IDENTIFIER, &v), 0);
  EXPECT_STREQ(v.AsText(), "TX3D-DSGN-HPF Frequency");
  ASSERT_EQ(u->GetAttribute(kHpfFrequency, AXO_ATTR_NAME, &v), 0);
  EXPECT_STREQ(v.AsText(), "HPF Frequency");
  for (int32_t base : {kLeftPeq, kRightPeq}) {
    for (int32_t b = 0; b < 12; ++b) {
      // Offset 3 is checked in all 24 bands, because a limit adjusted for one side or one band
      // only would otherwise go unnoticed.
      ASSERT_EQ(u->GetAttribute(base + 5 * b + 3, AXO_ATTR_MIN, &v), 0);
      EXPECT_EQ(v.type, AXO_VALUE_FLOAT);
      EXPECT_EQ(v.AsFloat(), 0.5f);
    }
  }
  ASSERT_EQ(u->GetAttribute(kLeftPeq, AXO_ATTR_IDENTIFIER, &v), 0);
  EXPECT_STREQ(v.AsText(), "TX3D-Left DSGN-Peq Band 0 Enable");
  ASSERT_EQ(u->GetAttribute(kLeftPeq, AXO_ATTR_NAME, &v), 0);
  EXPECT_STREQ(v.AsText(), "Left PEQ Band 0 Enable");
  // Offset 59 is 5 * 11 + 4, the last parameter of band 11 and, at index 192, the last of the
  // utility.
  ASSERT_EQ(u->GetAttribute(kRightPeq + 59, AXO_ATTR_IDENTIFIER, &v), 0);
  EXPECT_STREQ(v.AsText(), "TX3D-Right DSGN-Peq Band 11 Type");
  char name[32];
  EXPECT_TRUE(u->GetGroupName(0, name, sizeof name));
  // The groups run from 0 to 13 here too, so the designers' parameters add no group of their own.
  EXPECT_FALSE(u->GetGroupName(14, name, sizeof name));
}

}  // namespace
