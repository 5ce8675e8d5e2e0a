// "AXO Tessaro" driven through the library's exports as a hostile host
// would: every published parameter at its limits, beyond them, at the int32
// extremes and at random values, every option text and some that are not,
// interleaved with blocks of noise, silence and full-scale square waves, at
// each rate. Nothing may crash, and every output sample stays finite and
// never subnormal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "axo_host_library.h"
#include "host/support/test_library.h"

namespace {

using axohost::DspLibrary;
using axohost::Tech;

using hosttest::Lib;

constexpr uint32_t kFrames = 256;

class Blocks {
 public:
  explicit Blocks(uint32_t seed) : rng_(seed) {}
  // Runs one block of kind k (0 noise, 1 silence, 2 square) and checks the
  // output; returns the number of bad samples.
  size_t Run(IAXODSP* t, int k) {
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (uint32_t i = 0; i < kFrames; ++i) {
      const float sq = ((phase_++ / 37) % 2 == 0) ? 1.0f : -1.0f;
      l_[i] = k == 0 ? u(rng_) : k == 1 ? 0.0f : sq;
      r_[i] = k == 0 ? u(rng_) : k == 1 ? 0.0f : -sq;
      ol_[i] = orr_[i] = 0.0f;
    }
    AXODSPChannelBuffer in1{r_.data(), 1, nullptr}, in0{l_.data(), 0, &in1};
    AXODSPChannelBuffer out1{orr_.data(), 1, nullptr}, out0{ol_.data(), 0, &out1};
    t->Process(&in0, &out0, kFrames);
    size_t bad = 0;
    for (uint32_t i = 0; i < kFrames; ++i)
      for (float x : {ol_[i], orr_[i]})
        if (!std::isfinite(x) || std::fpclassify(x) == FP_SUBNORMAL) ++bad;
    return bad;
  }

 private:
  std::mt19937 rng_;
  uint32_t phase_ = 0;
  std::vector<float> l_ = std::vector<float>(kFrames), r_ = std::vector<float>(kFrames),
                     ol_ = std::vector<float>(kFrames), orr_ = std::vector<float>(kFrames);
};

TEST(TessaroHostSweep, EveryParameterAtEveryRateStaysFinite) {
  ASSERT_TRUE(Lib().ok()) << Lib().error();
  for (int32_t rate : {32000, 44100, 48000}) {
    SCOPED_TRACE(rate);
    Tech t(Lib(), "AXO Tessaro");
    ASSERT_TRUE(t);
    ASSERT_TRUE(t->Init(2, rate));
    const AXODSPParamInfo* list = nullptr;
    const int32_t n = t->GetParameterList(&list);
    ASSERT_EQ(n, 185);
    Blocks blocks(static_cast<uint32_t>(rate));
    std::mt19937 rng(static_cast<uint32_t>(rate) + 1);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    size_t bad = 0;
    int k = 0;
    for (int32_t i = 0; i < n; ++i) {
      const AXODSPParamInfo& p = list[i];
      const std::string id = p.identifier;
      if (p.displayKind == AXODSP_DISPLAY_OPTIONS) {
        for (int32_t o = 0; o < p.optionCount; ++o) {
          t->SetParameterText(id.c_str(), p.options[o]);
          bad += blocks.Run(t.get(), k++ % 3);
        }
        for (const char* junk : {"", "TX3D-", "not an option", "TX3D-Custom Size "}) {
          EXPECT_FALSE(t->SetParameterText(id.c_str(), junk)) << id << " '" << junk << "'";
        }
        EXPECT_FALSE(t->SetParameterInt(id.c_str(), 0)) << id;
        bad += blocks.Run(t.get(), k++ % 3);
        continue;
      }
      const int64_t lo = p.minimum, hi = p.maximum;
      const int64_t values[] = {lo, hi, lo - 1, hi + 1, INT32_MIN, INT32_MAX, any(rng), any(rng), (lo + hi) / 2};
      for (int64_t v : values) {
        const int32_t x = static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
        t->SetParameterInt(id.c_str(), x);
        t->SetParameterText(id.c_str(), "12");
        int32_t back = 0;
        t->GetParameterInt(id.c_str(), &back);
        bad += blocks.Run(t.get(), k++ % 3);
      }
      // Put the parameter back to its default so later ones are heard.
      t->SetParameterInt(id.c_str(), p.defaultValue);
    }
    // A re-initialisation at another rate in between, then more blocks.
    ASSERT_TRUE(t->Init(2, rate == 48000 ? 32000 : 48000));
    for (int b = 0; b < 30; ++b) bad += blocks.Run(t.get(), b % 3);
    EXPECT_FALSE(t->Init(2, 96000));
    for (int b = 0; b < 10; ++b) bad += blocks.Run(t.get(), b % 3);
    EXPECT_EQ(bad, 0u);
  }
}

// Unknown identifiers, null texts and malformed rings are refused or
// survived, never a crash.
TEST(TessaroHostSweep, HostileCallsAreRefused) {
  ASSERT_TRUE(Lib().ok());
  Tech t(Lib(), "AXO Tessaro");
  ASSERT_TRUE(t);
  int32_t v = 0;
  const char* text = nullptr;
  EXPECT_FALSE(t->SetParameterInt("TX3D-process enable", 1));
  EXPECT_FALSE(t->SetParameterInt("TX3D-Process Enable ", 1));
  EXPECT_FALSE(t->GetParameterInt("nope", &v));
  EXPECT_FALSE(t->GetParameterText("nope", &text));
  EXPECT_FALSE(t->SetParameterText("TX3D-Main Tech", nullptr));
  std::vector<float> l(kFrames, 0.5f), r(kFrames, 0.5f);
  // After a refused first Init blocks are refused, reported, and the output
  // stays as given.
  EXPECT_FALSE(t->Init(2, 22050));
  AXODSPChannelBuffer in1{r.data(), 1, nullptr}, in0{l.data(), 0, &in1};
  std::vector<float> o(kFrames, 3.0f);
  AXODSPChannelBuffer out0{o.data(), 0, nullptr};  // no channel 1
  EXPECT_FALSE(t->Process(&in0, &out0, kFrames));
  for (float x : o) ASSERT_EQ(x, 3.0f);
  ASSERT_TRUE(t->Init(2, 48000));
  EXPECT_FALSE(t->Process(&in0, &out0, kFrames));  // missing output channel: refused inside
  for (float x : o) ASSERT_EQ(x, 3.0f);
  EXPECT_FALSE(t->Process(nullptr, nullptr, kFrames));
  // A ring that loops back on itself away from its head.
  AXODSPChannelBuffer a{l.data(), 0, nullptr}, b{r.data(), 1, nullptr};
  a.next = &b;
  b.next = &b;
  EXPECT_TRUE(t->Process(&a, &a, kFrames));
}

}  // namespace
