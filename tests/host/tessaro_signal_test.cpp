// "AXO Tessaro" driven through the library's exports as a host would, on
// what the output does over time: equaliser bands near half the rate end in
// silence, huge or non-finite input samples leave no NaN and no lasting
// trace, and integer parameter values read back as written.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "axo_host_library.h"
#include "host/support/test_library.h"

namespace {

using axohost::Tech;
using hosttest::Lib;

constexpr uint32_t kFrames = 256;

// One "AXO Tessaro" object with its stereo buffers. Every block's output is
// checked for non-finite samples.
class Stream {
 public:
  explicit Stream(int32_t rate) : t_(Lib(), "AXO Tessaro"), rate_(rate) {
    ok_ = static_cast<bool>(t_) && t_->Init(2, rate);
  }
  bool ok() const { return ok_; }
  IAXODSP* operator->() const { return t_.get(); }
  int32_t rate() const { return rate_; }
  bool Init(int32_t rate) {
    rate_ = rate;
    return t_->Init(2, rate);
  }

  bool SetInt(const char* id, int32_t v) { return t_->SetParameterInt(id, v); }
  bool SetText(const char* id, const char* text) { return t_->SetParameterText(id, text); }

  // Runs one block of the given input; returns the largest output magnitude.
  float Run(const std::vector<float>& left, const std::vector<float>& right) {
    l_ = left;
    r_ = right;
    std::fill(ol_.begin(), ol_.end(), 0.0f);
    std::fill(or_.begin(), or_.end(), 0.0f);
    AXODSPChannelBuffer in1{r_.data(), 1, nullptr}, in0{l_.data(), 0, &in1};
    AXODSPChannelBuffer out1{or_.data(), 1, nullptr}, out0{ol_.data(), 0, &out1};
    t_->Process(&in0, &out0, kFrames);
    float peak = 0.0f;
    for (uint32_t i = 0; i < kFrames; ++i) {
      for (float x : {ol_[i], or_[i]}) {
        if (!std::isfinite(x)) ++nonFinite_;
        peak = std::max(peak, std::fabs(x));
      }
    }
    return peak;
  }
  float RunNoise(std::mt19937& rng, float level) {
    std::uniform_real_distribution<float> u(-level, level);
    std::vector<float> l(kFrames), r(kFrames);
    for (uint32_t i = 0; i < kFrames; ++i) {
      l[i] = u(rng);
      r[i] = u(rng);
    }
    return Run(l, r);
  }
  float RunSilence() { return Run(std::vector<float>(kFrames), std::vector<float>(kFrames)); }
  // Plays `seconds` of silence; returns the largest magnitude after the
  // first second.
  float SilenceTail(double seconds) {
    const int blocks = static_cast<int>(seconds * rate_ / kFrames);
    const int settle = rate_ / static_cast<int>(kFrames) + 1;
    float tail = 0.0f;
    for (int b = 0; b < blocks; ++b) {
      const float peak = RunSilence();
      if (b >= settle) tail = std::max(tail, peak);
    }
    return tail;
  }

  size_t nonFinite() const { return nonFinite_; }
  const std::vector<float>& left() const { return ol_; }
  const std::vector<float>& right() const { return or_; }

 private:
  Tech t_;
  int32_t rate_;
  bool ok_ = false;
  size_t nonFinite_ = 0;
  std::vector<float> l_ = std::vector<float>(kFrames), r_ = std::vector<float>(kFrames),
                     ol_ = std::vector<float>(kFrames), or_ = std::vector<float>(kFrames);
};

// Switches on left equaliser band 0 with the given type, frequency (Hz),
// gain (dB) and Q, in host units.
void SetBand(Stream& s, const char* type, int32_t hz, int32_t tenthsDb, int32_t hundredthsQ) {
  EXPECT_TRUE(s.SetText("TX3D-PEQ Left Band 0 Type", type));
  EXPECT_TRUE(s.SetInt("TX3D-PEQ Left Band 0 Frequency", hz));
  EXPECT_TRUE(s.SetInt("TX3D-PEQ Left Band 0 Gain", tenthsDb));
  EXPECT_TRUE(s.SetInt("TX3D-PEQ Left Band 0 Q Factor", hundredthsQ));
  EXPECT_TRUE(s.SetInt("TX3D-PEQ Left Band 0 Enable", 1));
}

// Equaliser bands at and near half the rate: once the input stops, the
// output falls below 1e-6 within one second, and no sample is ever
// non-finite.
TEST(TessaroSignal, EqualiserBandsNearHalfTheRateEndInSilence) {
  ASSERT_TRUE(Lib().ok()) << Lib().error();
  std::mt19937 rng(26);
  {
    SCOPED_TRACE("32 kHz: a band playing noise moved to 20000 Hz");
    Stream s(32000);
    ASSERT_TRUE(s.ok());
    SetBand(s, "TX3D-Traditional", 1000, 60, 200);
    for (int b = 0; b < 50; ++b) s.RunNoise(rng, 0.5f);
    EXPECT_TRUE(s.SetInt("TX3D-PEQ Left Band 0 Frequency", 20000));
    for (int b = 0; b < 50; ++b) s.RunNoise(rng, 0.5f);
    EXPECT_LT(s.SilenceTail(2.0), 1e-6f);
    EXPECT_EQ(s.nonFinite(), 0u);
  }
  {
    SCOPED_TRACE("a band at 18 kHz at 48 kHz, then Init at 32 kHz");
    Stream s(48000);
    ASSERT_TRUE(s.ok());
    SetBand(s, "TX3D-Traditional", 18000, 60, 200);
    for (int b = 0; b < 50; ++b) s.RunNoise(rng, 0.5f);
    ASSERT_TRUE(s.Init(32000));
    EXPECT_LT(s.SilenceTail(2.0), 1e-6f);
    EXPECT_EQ(s.nonFinite(), 0u);
  }
  {
    SCOPED_TRACE("32 kHz: a high shelf at 15999 Hz, +12 dB, Q 16, one click");
    Stream s(32000);
    ASSERT_TRUE(s.ok());
    SetBand(s, "TX3D-High Shelf", 15999, 120, 1600);
    std::vector<float> click(kFrames);
    click[0] = 0.01f;
    s.Run(click, click);
    // The old section reached full scale after 1.6 s and NaN after 13 s.
    EXPECT_LT(s.SilenceTail(15.0), 1e-6f);
    EXPECT_EQ(s.nonFinite(), 0u);
  }
}

// Largest output difference between two streams' last blocks.
float Difference(const Stream& a, const Stream& b) {
  float d = 0.0f;
  for (uint32_t i = 0; i < kFrames; ++i) {
    d = std::max({d, std::fabs(a.left()[i] - b.left()[i]), std::fabs(a.right()[i] - b.right()[i])});
  }
  return d;
}

// The block of hostile input samples, spread over the block, the rest 0.
std::vector<float> HostileBlock(const std::vector<float>& values) {
  std::vector<float> block(kFrames, 0.0f);
  for (size_t i = 0; i < values.size(); ++i) block[7 + 31 * i] = values[i];
  return block;
}

// One block of huge, infinite and NaN input samples, then noise, with every
// main technology, leveller off and on: no output sample is ever
// non-finite. The input guard holds finite samples within +-65536 and turns
// the others into 0, so the stream plays bit for bit as one given exactly
// those values. Where no slow level measurement is involved (no leveller,
// main technology none, KIVOHDX or GRHD) the stream is back to within 0.01
// of one that never had the block from 4 s on: the limiter and the adaptive
// gains recover from a 65536 sample in about 3 s. The leveller and the
// level followers of the other modes measure such a sample into their
// levels for tens of seconds; they are held to finite output only.
TEST(TessaroSignal, HugeAndNonFiniteInputLeavesNoNaN) {
  ASSERT_TRUE(Lib().ok()) << Lib().error();
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> hostile = {1e23f, -3e22f, 1e30f, FLT_MAX, -FLT_MAX, nan, inf, -inf, 70000.0f};
  const std::vector<float> held = {65536.0f, -65536.0f, 65536.0f, 65536.0f, -65536.0f, 0, 0, 0, 65536.0f};
  struct Case {
    const char* tech;
    int32_t leveller;
    bool recovers;  // back to within 0.01 of the clean stream from 4 s on
  };
  const Case cases[] = {
      {"TX3D-None", 0, true},   {"TX3D-KIVOHDX", 0, true}, {"TX3D-GRHD", 0, true},  {"TX3D-AMHD", 0, false},
      {"TX3D-RQ3D", 0, false},  {"TX3D-RQHP", 0, false},   {"TX3D-None", 1, false}, {"TX3D-KIVOHDX", 1, false},
      {"TX3D-GRHD", 1, false},  {"TX3D-AMHD", 1, false},   {"TX3D-RQ3D", 1, false}, {"TX3D-RQHP", 1, false},
  };
  for (const Case& c : cases) {
    const char* tech = c.tech;
    const int32_t leveller = c.leveller;
    SCOPED_TRACE(testing::Message() << tech << ", leveller " << leveller);
    Stream hit(48000), bound(48000), clean(48000);
    ASSERT_TRUE(hit.ok() && bound.ok() && clean.ok());
    for (Stream* s : {&hit, &bound, &clean}) {
      EXPECT_TRUE(s->SetText("TX3D-Main Tech", tech));
      EXPECT_TRUE(s->SetInt("TX3D-LevoraHD Enable", leveller));
      EXPECT_TRUE(s->SetInt("TX3D-GEQ Enable", 1));
    }
    std::mt19937 r1(3), r2(3), r3(3);
    for (int b = 0; b < 20; ++b) {
      hit.RunNoise(r1, 0.5f);
      bound.RunNoise(r2, 0.5f);
      clean.RunNoise(r3, 0.5f);
    }
    // The hostile samples in one channel, then in the other.
    for (int channel = 0; channel < 2; ++channel) {
      const std::vector<float> other(kFrames, 0.0f), h = HostileBlock(hostile), b = HostileBlock(held);
      hit.Run(channel == 0 ? h : other, channel == 0 ? other : h);
      bound.Run(channel == 0 ? b : other, channel == 0 ? other : b);
      clean.RunSilence();
      EXPECT_EQ(Difference(hit, bound), 0.0f);
    }
    const int blocks = 6 * 48000 / static_cast<int>(kFrames), settled = 4 * 48000 / static_cast<int>(kFrames);
    float same = 0.0f, late = 0.0f;
    for (int b = 0; b < blocks; ++b) {
      hit.RunNoise(r1, 0.5f);
      bound.RunNoise(r2, 0.5f);
      clean.RunNoise(r3, 0.5f);
      same = std::max(same, Difference(hit, bound));
      if (b >= settled) late = std::max(late, Difference(hit, clean));
    }
    EXPECT_EQ(same, 0.0f);
    if (c.recovers) {
      EXPECT_LT(late, 0.01f);
    }
    EXPECT_EQ(hit.nonFinite(), 0u);
  }
}

// Every integer in the declared range of every scaled parameter (tenths of
// a decibel, hundredths and the like) reads back as written: a host that
// writes back what it reads must not walk the value down.
TEST(TessaroSignal, ScaledIntegersReadBackAsWritten) {
  ASSERT_TRUE(Lib().ok()) << Lib().error();
  Stream s(48000);
  ASSERT_TRUE(s.ok());
  const AXODSPParamInfo* list = nullptr;
  const int32_t n = s->GetParameterList(&list);
  ASSERT_EQ(n, 185);
  int32_t scaled = 0;
  for (int32_t i = 0; i < n; ++i) {
    const AXODSPParamInfo p = list[i];
    if (p.displayKind != AXODSP_DISPLAY_HUNDREDTHS && p.displayKind != AXODSP_DISPLAY_SCALED) continue;
    ++scaled;
    const std::string id = p.identifier;
    int32_t wrong = 0, first = 0, firstBack = 0, refused = 0;
    for (int32_t v = p.minimum; v <= p.maximum; ++v) {
      if (!s->SetParameterInt(id.c_str(), v)) {
        ++refused;
        continue;
      }
      int32_t back = INT32_MIN;
      ASSERT_TRUE(s->GetParameterInt(id.c_str(), &back)) << id;
      if (back != v && wrong++ == 0) {
        first = v;
        firstBack = back;
      }
    }
    EXPECT_EQ(wrong, 0) << id << ": " << first << " reads back as " << firstBack;
    EXPECT_LT(refused, p.maximum - p.minimum + 1) << id << " refuses its whole range";
    s->SetParameterInt(id.c_str(), p.defaultValue);
  }
  // 59 in tenths or hundredths of their unit, 24 more in tenths of a
  // decibel.
  EXPECT_EQ(scaled, 83);
}

}  // namespace
