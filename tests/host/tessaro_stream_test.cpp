// "AXO Tessaro" as a stream: what a host hears across Init, across switching
// processing off, for blocks it cannot take, and for every way of sharing
// buffers between the input and the output ring.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "axo_host_library.h"
#include "host/support/test_library.h"

namespace {

using axohost::Tech;
using hosttest::Lib;

constexpr uint32_t kFrames = 256;
constexpr int32_t kRates[] = {32000, 44100, 48000};

// Uniform noise in [-scale, scale) from a linear congruential generator.
std::vector<float> Noise(size_t n, uint32_t seed, float scale) {
  std::vector<float> v(n);
  uint32_t s = seed;
  for (float& x : v) {
    s = s * 1664525u + 1013904223u;
    x = scale * (static_cast<float>(s >> 8) / 8388608.0f - 1.0f);
  }
  return v;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// One object and the blocks it has played, left and right concatenated
// block by block.
class Player {
 public:
  Player() : t_(Lib(), "AXO Tessaro") {}
  explicit operator bool() const { return static_cast<bool>(t_); }
  IAXODSP* operator->() const { return t_.get(); }

  void Set(const char* id, int32_t v) { ASSERT_TRUE(t_->SetParameterInt(id, v)) << id << " " << v; }
  void SetText(const char* id, const char* v) { ASSERT_TRUE(t_->SetParameterText(id, v)) << id << " " << v; }

  // Every stage the host can reach switched on, loud enough that the
  // limiter works.
  void EverythingOn(const char* mainTech) {
    SetText("TX3D-Main Tech", mainTech);
    Set("TX3D-Headroom Gain", 0);
    Set("TX3D-LevoraHD Enable", 1);
    Set("TX3D-GEQ Enable", 1);
    Set("TX3D-GEQ 100Hz Gain", 60);
    Set("TX3D-GEQ 1kHz Gain", -40);
    Set("TX3D-GEQ 10kHz Gain", 90);
    Set("TX3D-RQ3D Surround Boost Enable", 1);
    Set("TX3D-Hard Limiter Anticlip Enable", 1);
    Set("TX3D-VL Enable", 1);
    Set("TX3D-VL Level", 50);
    Set("TX3D-GRHD Boost Enable", 1);
    Set("TX3D-GRHD Level", 60);
    Set("TX3D-GRHD Speaker Audio Custom Size", 150);
    Set("TX3D-Space HPF Custom Freq", 300);
    Set("TX3D-HPF Frequency", 120);
    Set("TX3D-PEQ Left Band 0 Enable", 1);
    Set("TX3D-PEQ Left Band 0 Gain", 60);
    Set("TX3D-PEQ Right Band 3 Enable", 1);
    Set("TX3D-PEQ Right Band 3 Gain", -80);
  }

  // Plays `blocks` blocks of noise (scale 0 gives silence); returns the
  // output and records whether every Process call reported success.
  std::vector<float> Play(int blocks, uint32_t seed, float scale) {
    std::vector<float> out;
    for (int b = 0; b < blocks; ++b) {
      std::vector<float> l = Noise(kFrames, seed + 2u * b, scale), r = Noise(kFrames, seed + 2u * b + 1u, scale);
      std::vector<float> ol(kFrames, 7.0f), orr(kFrames, 7.0f);
      AXODSPChannelBuffer in1{r.data(), 1, nullptr}, in0{l.data(), 0, &in1};
      AXODSPChannelBuffer out1{orr.data(), 1, nullptr}, out0{ol.data(), 0, &out1};
      all_true_ = t_->Process(&in0, &out0, kFrames) && all_true_;
      out.insert(out.end(), ol.begin(), ol.end());
      out.insert(out.end(), orr.begin(), orr.end());
    }
    return out;
  }
  bool AllTrue() const { return all_true_; }

 private:
  Tech t_;
  bool all_true_ = true;
};

struct InitCase {
  const char* mainTech;
  int32_t first, second;
};

// After an Init the object sounds as a new one would: silence comes out as
// exact zeros from the first sample, and noise exactly as from an object
// that has never played, with the same settings.
TEST(TessaroStream, InitStartsACleanStream) {
  ASSERT_TRUE(Lib().ok()) << Lib().error();
  const InitCase cases[] = {
      {"TX3D-AMHD", 48000, 48000},  {"TX3D-AMHD", 48000, 32000},   {"TX3D-GRHD", 44100, 48000},
      {"TX3D-RQHP", 32000, 44100},  {"TX3D-RQHP", 48000, 48000},   {"TX3D-KIVOHDX", 44100, 44100},
      {"TX3D-RQ3D", 32000, 48000},  {"TX3D-None", 48000, 44100},
  };
  for (const InitCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mainTech << " " << c.first << " -> " << c.second);
    Player quiet, used, fresh;
    ASSERT_TRUE(quiet && used && fresh);
    for (Player* p : {&quiet, &used, &fresh}) p->EverythingOn(c.mainTech);
    for (Player* p : {&quiet, &used}) {
      ASSERT_TRUE((*p)->Init(2, c.first));
      p->Play(12, 11, 1.0f);
    }
    for (Player* p : {&quiet, &used, &fresh}) ASSERT_TRUE((*p)->Init(2, c.second));
    const std::vector<float> silence = quiet.Play(3, 0, 0.0f);
    size_t nonzero = 0;
    for (float x : silence) nonzero += x != 0.0f;
    EXPECT_EQ(nonzero, 0u);
    EXPECT_TRUE(SameBits(used.Play(12, 77, 1.0f), fresh.Play(12, 77, 1.0f)));
    for (Player* p : {&quiet, &used, &fresh}) EXPECT_TRUE(p->AllTrue());
  }
}

// Switching processing off while the limiter holds the level down: the
// look-ahead line plays out at most full scale, and once the chain's delay
// has passed the output is the input delayed, at the bypass level (0 dB).
TEST(TessaroStream, SwitchingProcessingOffNeverExceedsFullScale) {
  ASSERT_TRUE(Lib().ok());
  constexpr size_t kDelay = 190;  // leveller 40, limiter 150
  for (int32_t rate : kRates) {
    for (int geqDb : {0, 15}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, GEQ " << geqDb << " dB");
      Player p;
      ASSERT_TRUE(p);
      p.Set("TX3D-Headroom Gain", 0);
      p.Set("TX3D-Bypass Gain", 0);
      if (geqDb != 0) {
        p.Set("TX3D-GEQ Enable", 1);
        for (const char* band : {"TX3D-GEQ 100Hz Gain", "TX3D-GEQ 300Hz Gain", "TX3D-GEQ 1kHz Gain",
                                 "TX3D-GEQ 3kHz Gain", "TX3D-GEQ 10kHz Gain"})
          p.Set(band, 10 * geqDb);
      }
      ASSERT_TRUE(p->Init(2, rate));
      p.Play(20, 5, 1.0f);
      p.Set("TX3D-Process Enable", 0);
      constexpr int kBlocks = 4;
      const std::vector<float> out = p.Play(kBlocks, 900, 1.0f);
      float peak = 0.0f;
      for (float x : out) peak = std::fmax(peak, std::fabs(x));
      EXPECT_LE(peak, 1.0f);
      // The input of those blocks, in the same layout.
      std::vector<float> in_l, in_r;
      for (int b = 0; b < kBlocks; ++b) {
        const std::vector<float> l = Noise(kFrames, 900 + 2u * b, 1.0f), r = Noise(kFrames, 901 + 2u * b, 1.0f);
        in_l.insert(in_l.end(), l.begin(), l.end());
        in_r.insert(in_r.end(), r.begin(), r.end());
      }
      size_t wrong = 0;
      for (size_t k = kDelay; k < in_l.size(); ++k) {
        const size_t b = k / kFrames, i = k % kFrames;
        wrong += out[2 * kFrames * b + i] != in_l[k - kDelay];
        wrong += out[2 * kFrames * b + kFrames + i] != in_r[k - kDelay];
      }
      EXPECT_EQ(wrong, 0u);
      EXPECT_TRUE(p.AllTrue());
    }
  }
}

// Only a 256-frame block is processed; any other is reported and leaves the
// outputs as the host gave them, out of place (stale data) and in place
// (the input).
TEST(TessaroStream, BlocksThatAreNotProcessedAreReported) {
  ASSERT_TRUE(Lib().ok());
  Player p;
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->Init(2, 48000));
  p.Play(2, 3, 0.5f);
  constexpr size_t kCap = 600;
  for (uint32_t frames : {0u, 128u, 255u, 257u, 512u, 256u}) {
    SCOPED_TRACE(frames);
    const bool want = frames == kFrames;
    std::vector<float> l = Noise(kCap, 40, 0.5f), r = Noise(kCap, 41, 0.5f);
    const std::vector<float> l0 = l, r0 = r;
    std::vector<float> ol(kCap, 3.0f), orr(kCap, -3.0f);
    AXODSPChannelBuffer in1{r.data(), 1, nullptr}, in0{l.data(), 0, &in1};
    AXODSPChannelBuffer out1{orr.data(), 1, nullptr}, out0{ol.data(), 0, &out1};
    EXPECT_EQ(p->Process(&in0, &out0, frames), want);
    EXPECT_EQ(SameBits(ol, std::vector<float>(kCap, 3.0f)), !want);
    EXPECT_EQ(SameBits(orr, std::vector<float>(kCap, -3.0f)), !want);
    EXPECT_TRUE(SameBits(l, l0));
    EXPECT_TRUE(SameBits(r, r0));
    // In place.
    EXPECT_EQ(p->Process(&in0, &in0, frames), want);
    EXPECT_EQ(SameBits(l, l0), !want);
    EXPECT_EQ(SameBits(r, r0), !want);
  }
  // A ring without channel 1, and no rings: nothing is written either.
  std::vector<float> l(kFrames, 0.25f), o(kFrames, 3.0f);
  AXODSPChannelBuffer in0{l.data(), 0, nullptr}, out0{o.data(), 0, nullptr};
  EXPECT_FALSE(p->Process(&in0, &out0, kFrames));
  EXPECT_TRUE(SameBits(o, std::vector<float>(kFrames, 3.0f)));
  EXPECT_FALSE(p->Process(nullptr, nullptr, kFrames));
  // A refused rate leaves the earlier set-up working.
  EXPECT_FALSE(p->Init(2, 22050));
  p.Play(1, 9, 0.5f);
  EXPECT_TRUE(p.AllTrue());
}

// An object whose first Init was refused has nothing to process with.
TEST(TessaroStream, BlocksBeforeAnAcceptedInitAreReported) {
  ASSERT_TRUE(Lib().ok());
  Player p;
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->Init(2, 96000));
  std::vector<float> l(kFrames, 0.5f), r(kFrames, 0.5f), ol(kFrames, 3.0f), orr(kFrames, 3.0f);
  AXODSPChannelBuffer in1{r.data(), 1, nullptr}, in0{l.data(), 0, &in1};
  AXODSPChannelBuffer out1{orr.data(), 1, nullptr}, out0{ol.data(), 0, &out1};
  EXPECT_FALSE(p->Process(&in0, &out0, kFrames));
  EXPECT_TRUE(SameBits(ol, std::vector<float>(kFrames, 3.0f)));
  EXPECT_TRUE(SameBits(orr, std::vector<float>(kFrames, 3.0f)));
}

// Output rings that share buffers with the input ring in every way a host
// can arrange them give the outputs of separate buffers.
TEST(TessaroStream, AnySharingOfInputAndOutputBuffers) {
  ASSERT_TRUE(Lib().ok());
  enum Where { kOwn, kInLeft, kInRight };
  struct Case {
    const char* name;
    Where out0, out1;  // the buffer behind output channel 0 and 1
  };
  const Case cases[] = {
      {"out of place", kOwn, kOwn},         {"in place", kInLeft, kInRight},
      {"crossed in place", kInRight, kInLeft}, {"left output on right input", kInRight, kOwn},
      {"right output on left input", kOwn, kInLeft},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Player ref, p;
    ASSERT_TRUE(ref && p);
    ref.EverythingOn("TX3D-AMHD");
    p.EverythingOn("TX3D-AMHD");
    ASSERT_TRUE(ref->Init(2, 48000));
    ASSERT_TRUE(p->Init(2, 48000));
    for (int b = 0; b < 4; ++b) {
      const std::vector<float> want = ref.Play(1, 60 + 2u * b, 0.8f);
      std::vector<float> l = Noise(kFrames, 60 + 2u * b, 0.8f), r = Noise(kFrames, 61 + 2u * b, 0.8f);
      std::vector<float> own0(kFrames, 7.0f), own1(kFrames, 7.0f);
      auto pick = [&](Where w, std::vector<float>& own) { return w == kOwn ? own.data() : w == kInLeft ? l.data() : r.data(); };
      float* o0 = pick(c.out0, own0);
      float* o1 = pick(c.out1, own1);
      AXODSPChannelBuffer in1{r.data(), 1, nullptr}, in0{l.data(), 0, &in1};
      AXODSPChannelBuffer out1{o1, 1, nullptr}, out0{o0, 0, &out1};
      ASSERT_TRUE(p->Process(&in0, &out0, kFrames));
      std::vector<float> got(o0, o0 + kFrames);
      got.insert(got.end(), o1, o1 + kFrames);
      ASSERT_TRUE(SameBits(got, want)) << "block " << b;
    }
  }
}

}  // namespace
