// The speaker suite as a host sees it: the wrapper's level scalers, own
// parameters, output gains and forced settings, and the technology object's
// lock and floating-point mode.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "speaker/tx3d_param_table.h"
#include "platform/fp_mode.h"
#include "speaker/tx3d_product.h"

namespace {

// Drives AXOTech_Tessaro through its host calls and reads the inner utility directly to see what
// those calls left there. The fixture gives each TEST_F a new object t; its helpers address own
// parameters by offset, inner ones by index and public ones by identifier, and Block feeds one
// repeatable stereo block. Tests that process audio call Init first. Where two objects are
// compared, the second is swapped into t, because Block works on t alone.
constexpr int32_t kFrames = 256;

TEST(Tx3dLevelScaler, OutputRuleTable) {
  struct Case {
    float maximum, split;
    bool boost;
    float input, output;
  };
  // Without boost the expected output is input x maximum x split: 0.5 x 0.8 x 0.25 = 0.1. With
  // boost, maximum x split becomes an offset and the input covers the rest up to maximum: 0.2 +
  // 0.6 x 0.5 = 0.5. The fourth row pins split 1 with boost on: input 0 must still give 0, not the
  // offset.
  const Case cases[] = {
      {0.8f, 1.0f, false, 0.5f, 0.4f},   // split at 1: plain scaling
      {0.8f, 0.25f, false, 0.5f, 0.1f},  // below the split, no boost
      {0.8f, 0.25f, true, 0.5f, 0.5f},   // boost: 0.6 x 0.5 + 0.2
      {1.0f, 1.0f, true, 0.0f, 0.0f},
      {0.5f, 0.0f, true, 1.0f, 0.5f},
  };
  for (const Case& c : cases) {
    AXOLevelScaler s;
    s.maximum = c.maximum;
    s.split = c.split;
    s.boost = c.boost;
    s.input = AXOTechValue::Float(c.input);
    s.Update();
    EXPECT_NEAR(s.output.AsFloat(), c.output, 1e-6f) << c.maximum << " " << c.split << " " << c.boost;
  }
}

class Tessaro : public ::testing::Test {
 protected:
  std::unique_ptr<AXOTech_Tessaro> t = std::make_unique<AXOTech_Tessaro>();

  AXOTX3D2Utility& w() { return t->wrapper(); }
  AXOTX3DUtility& inner() { return t->wrapper().inner(); }
  // Own parameters follow the inner ones in the wrapper's numbering, so n is an offset and not a
  // public list index.
  int32_t Own(int32_t n) { return w().firstOwnIndex() + n; }
  // Reads past the wrapper, which shows the scaled value and also reaches parameters hidden from
  // the host.
  float InnerF(int32_t index) {
    AXOTechValue v;
    EXPECT_EQ(inner().GetControl(index, &v), 0);
    return v.AsFloat();
  }
  int32_t InnerI(int32_t index) {
    AXOTechValue v;
    EXPECT_EQ(inner().GetControl(index, &v), 0);
    return v.AsInt();
  }
  int32_t SetOwnF(int32_t n, float v) {
    const AXOTechValue value = AXOTechValue::Float(v);
    bool c = false;
    return w().SetControl(Own(n), &value, &c);
  }
  int32_t SetOwnI(int32_t n, int32_t v) {
    const AXOTechValue value = AXOTechValue::Int(v);
    bool c = false;
    return w().SetControl(Own(n), &value, &c);
  }
  AXOTechValue GetOwn(int32_t n) {
    AXOTechValue v;
    EXPECT_EQ(w().GetControl(Own(n), &v), 0);
    return v;
  }
  // Returns -1 for an identifier that is not published, which the tests use to prove that a
  // parameter is hidden.
  int32_t PublicIndex(const char* id) {
    const AXODSPParamInfo* list = nullptr;
    const int32_t n = t->GetParameterList(&list);
    for (int32_t i = 0; i < n; ++i)
      if (std::strcmp(list[i].identifier, id) == 0) return i;
    return -1;
  }

  // One host block of noise through the technology, into out.
  void Block(std::vector<float>& l, std::vector<float>& r, std::vector<float>& ol, std::vector<float>& orr,
             uint32_t seed = 1) {
    // The outputs are zeroed on each call, so samples from an earlier block cannot pass for new
    // ones.
    l.resize(kFrames), r.resize(kFrames), ol.assign(kFrames, 0.0f), orr.assign(kFrames, 0.0f);
    uint32_t s = seed;
    // The same seed gives the same block, which lets two objects be compared. Left lies in [-0.2,
    // 0.2) and right is -0.5 times left, so the channels differ.
    for (int i = 0; i < kFrames; ++i) {
      s = s * 1664525u + 1013904223u;
      l[static_cast<size_t>(i)] = 0.2f * (static_cast<float>(s >> 8) / 8388608.0f - 1.0f);
      r[static_cast<size_t>(i)] = -0.5f * l[static_cast<size_t>(i)];
    }
    // The channels form a linked list: in0 points to in1, so in1 has to be declared first. The
    // outputs are linked the same way.
    AXODSPChannelBuffer in1{r.data(), 1, nullptr}, in0{l.data(), 0, &in1};
    AXODSPChannelBuffer out1{orr.data(), 1, nullptr}, out0{ol.data(), 0, &out1};
    // True does not prove that audio was written; OutputGains shows a refused inner block that
    // also returns true.
    ASSERT_TRUE(t->Process(&in0, &out0, kFrames));
  }
};

TEST_F(Tessaro, ConstructionValuesAndScalerForwarding) {
  // Construction values, not the declared defaults.
  EXPECT_EQ(GetOwn(AXOTX3D2Utility::kVlEnable).AsInt(), 0);
  EXPECT_EQ(GetOwn(AXOTX3D2Utility::kVlLevel).AsFloat(), 0.0f);
  EXPECT_EQ(GetOwn(AXOTX3D2Utility::kGrhdBoostEnable).AsInt(), 0);
  EXPECT_EQ(GetOwn(AXOTX3D2Utility::kGrhdBoostSplit).AsFloat(), 1.0f);
  EXPECT_EQ(GetOwn(AXOTX3D2Utility::kLeftOutputGain).AsFloat(), 0.0f);
  // The inner enable is 1 while the own VL enable reads 0: construction does not push the own
  // value inward. The GRHD level below differs in the same way, 0.3 inside and 0 outside.
  EXPECT_EQ(InnerI(kTx3dVoxlineEnable), 1);
  EXPECT_NEAR(InnerF(kTx3dGrhdLevel), 0.3f, 1e-7f);
  const int32_t grhdLevel = PublicIndex("TX3D-GRHD Level");
  ASSERT_EQ(grhdLevel, 18);
  EXPECT_EQ(PublicIndex("TX3D-Lucen Level"), 26);
  int32_t v = -1;
  ASSERT_TRUE(t->GetParameterInt("TX3D-GRHD Level", &v));
  EXPECT_EQ(v, 0);

  // GRHD level 0.5 through maximum 0.8 and the split.
  ASSERT_EQ(SetOwnF(AXOTX3D2Utility::kGrhdMaxLevel, 0.8f), 0);
  // The public integer 50 is 0.5, and 0.5 x 0.8 = 0.4 reaches the inner level. Reading it back
  // gives 50, the unscaled input.
  ASSERT_TRUE(t->SetParameterInt("TX3D-GRHD Level", 50));
  EXPECT_NEAR(InnerF(kTx3dGrhdLevel), 0.4f, 1e-6f);
  ASSERT_TRUE(t->GetParameterInt("TX3D-GRHD Level", &v));
  EXPECT_EQ(v, 50);
  // Changing a scaler setting must update the inner level at once, without the level being set
  // again: 0.4 x 0.25 = 0.1, and with boost 0.6 x 0.5 + 0.2 = 0.5.
  ASSERT_EQ(SetOwnF(AXOTX3D2Utility::kGrhdBoostSplit, 0.25f), 0);
  EXPECT_NEAR(InnerF(kTx3dGrhdLevel), 0.1f, 1e-6f);
  ASSERT_EQ(SetOwnI(AXOTX3D2Utility::kGrhdBoostEnable, 1), 0);
  EXPECT_NEAR(InnerF(kTx3dGrhdLevel), 0.5f, 1e-6f);
  // Maxima and the split are held to their ranges.
  ASSERT_EQ(SetOwnF(AXOTX3D2Utility::kGrhdMaxLevel, 0.05f), 0);
  EXPECT_EQ(GetOwn(AXOTX3D2Utility::kGrhdMaxLevel).AsFloat(), 0.1f);
  ASSERT_EQ(SetOwnF(AXOTX3D2Utility::kGrhdBoostSplit, 1.5f), 0);
  EXPECT_EQ(GetOwn(AXOTX3D2Utility::kGrhdBoostSplit).AsFloat(), 1.0f);
  ASSERT_EQ(SetOwnF(AXOTX3D2Utility::kLucenMaxLevel, 0.5f), 0);
  ASSERT_TRUE(t->SetParameterInt("TX3D-Lucen Level", 40));
  EXPECT_NEAR(InnerF(kTx3dLucenLevel), 0.2f, 1e-6f);

  // The VL level fans out to three hidden levels, the VL enable to two.
  ASSERT_EQ(SetOwnF(AXOTX3D2Utility::kVlLevel, 0.5f), 0);
  EXPECT_NEAR(InnerF(kTx3dKivohdApexaLevel), 0.5f, 1e-7f);
  EXPECT_NEAR(InnerF(kTx3dVoxlineLevel), 0.5f, 1e-7f);
  EXPECT_NEAR(InnerF(kTx3dRqhpVoxlineLevel), 0.5f, 1e-7f);
  // A new maximum rescales the stored level: 0.5 x 0.6 = 0.3.
  ASSERT_EQ(SetOwnF(AXOTX3D2Utility::kVlMaxLevel, 0.6f), 0);
  EXPECT_NEAR(InnerF(kTx3dVoxlineLevel), 0.3f, 1e-6f);
  ASSERT_EQ(SetOwnI(AXOTX3D2Utility::kVlEnable, 0), 0);
  EXPECT_EQ(InnerI(kTx3dVoxlineEnable), 0);
  EXPECT_EQ(InnerI(kTx3dRqhpVoxlineEnable), 0);
  // Any nonzero enable is expected to be stored and forwarded as 1.
  ASSERT_EQ(SetOwnI(AXOTX3D2Utility::kVlEnable, 7), 0);
  EXPECT_EQ(InnerI(kTx3dVoxlineEnable), 1);
  EXPECT_EQ(InnerI(kTx3dRqhpVoxlineEnable), 1);
  EXPECT_EQ(GetOwn(AXOTX3D2Utility::kVlEnable).AsInt(), 1);
  AXOTechValue x;
  bool c = false;
  // Own offsets run from 0 to 8, so 9 is the first index past the end.
  EXPECT_EQ(w().MySetControl(Own(9), &x, &c), -999);
  EXPECT_EQ(w().MyGetControl(Own(9), &x), -999);
}

// Every write re-applies the whole control record; a value refused in the
// middle of it must not drop the GRHD reference offset the record carries.
TEST_F(Tessaro, RefusedWritesKeepTheGrhdReferenceOffset) {
  const AXOTx3dEngine* e = inner().holder().engine;
  ASSERT_TRUE(t->SetParameterInt("TX3D-GRHD Reference Offset", 60));  // +6 dB
  const float headroom = e->headroom, offset = e->grhd_reference_offset;
  ASSERT_NEAR(offset, std::pow(10.0f, 6.0f / 20.0f), 1e-6f);
  const float want = std::fmin(offset * headroom, 8.0f);
  ASSERT_NEAR(e->rq3d->core->grhd->reference_gain, want, 1e-5f);
  struct Write {
    const char* id;
    int32_t value;
  };
  const Write refused[] = {
      {"TX3D-Bypass Gain", 10},                 // +1 dB, above 0 dB
      {"TX3D-LevoraHD LKFS", 10},               // +1 dB
      {"TX3D-GEQ 1kHz Gain", 160},              // +16 dB
      {"TX3D-Hard Limiter Delay Length", 59},   // below 60
      {"TX3D-GRHD Level", 150},                 // forwarded as 1.5
      {"TX3D-VL Level", 150},                   // three levels of 1.5
      {"TX3D-Hard Limiter Anticlip Level", 150},
  };
  for (const Write& r : refused) {
    SCOPED_TRACE(r.id);
    t->SetParameterInt(r.id, r.value);
    EXPECT_EQ(e->headroom, headroom);
    EXPECT_NEAR(e->rq3d->core->grhd->reference_gain, want, 1e-5f);
    EXPECT_NEAR(e->rqhp->grhd->reference_gain, want, 1e-5f);
    EXPECT_EQ(e->grhd_reference_offset, offset);
  }
}

// Output gains apply to the processed block only while processing is on
// and the inner block succeeded; they are held to -42..0 dB.
TEST_F(Tessaro, OutputGains) {
  ASSERT_TRUE(t->Init(2, 48000));
  auto other = std::make_unique<AXOTech_Tessaro>();
  ASSERT_TRUE(other->Init(2, 48000));
  ASSERT_TRUE(t->SetParameterInt("TX3D-Left Output Gain", -60));  // -6.0 dB
  std::vector<float> l, r, ol, orr, l2, r2, ol2, orr2;
  for (int b = 0; b < 3; ++b) {
    Block(l, r, ol, orr, 10 + b);
    std::swap(t, other);
    Block(l2, r2, ol2, orr2, 10 + b);
    std::swap(t, other);
  }
  double energy = 0.0;
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_EQ(ol[static_cast<size_t>(i)], ol2[static_cast<size_t>(i)] * std::pow(10.0f, -6.0f / 20.0f));
    EXPECT_EQ(orr[static_cast<size_t>(i)], orr2[static_cast<size_t>(i)]);
    energy += ol2[static_cast<size_t>(i)] * ol2[static_cast<size_t>(i)];
  }
  EXPECT_GT(energy, 0.0);
  int32_t v = 0;
  ASSERT_TRUE(t->GetParameterInt("TX3D-Left Output Gain", &v));
  EXPECT_EQ(v, -60);
  EXPECT_NEAR(w().leftGain(), 0.501187f, 1e-6f);
  // Beyond the declared range: held at 0 dB and -42 dB.
  ASSERT_TRUE(t->SetParameterInt("TX3D-Right Output Gain", 100000));
  EXPECT_EQ(w().rightGain(), 1.0f);
  ASSERT_TRUE(t->SetParameterInt("TX3D-Right Output Gain", -100000));
  EXPECT_NEAR(w().rightGain(), std::pow(10.0f, -42.0f / 20.0f), 1e-9f);

  // Processing off: the gain is not applied (the disabled road's output
  // equals the other object's).
  ASSERT_TRUE(t->SetParameterInt("TX3D-Right Output Gain", 0));
  ASSERT_TRUE(t->SetParameterInt("TX3D-Process Enable", 0));
  ASSERT_TRUE(other->SetParameterInt("TX3D-Process Enable", 0));
  Block(l, r, ol, orr, 50);
  std::swap(t, other);
  Block(l2, r2, ol2, orr2, 50);
  std::swap(t, other);
  for (int i = 0; i < kFrames; ++i) EXPECT_EQ(ol[static_cast<size_t>(i)], ol2[static_cast<size_t>(i)]);

  // A refused inner block (255 frames) is reported and leaves the output as
  // given.
  ASSERT_TRUE(t->SetParameterInt("TX3D-Process Enable", 1));
  std::vector<float> a(kFrames, 0.25f), b(kFrames, 0.25f), oa(kFrames, 9.0f), ob(kFrames, 9.0f);
  AXODSPChannelBuffer in1{b.data(), 1, nullptr}, in0{a.data(), 0, &in1};
  AXODSPChannelBuffer out1{ob.data(), 1, nullptr}, out0{oa.data(), 0, &out1};
  ASSERT_FALSE(t->Process(&in0, &out0, 255));
  for (float s : oa) ASSERT_EQ(s, 9.0f);
}

TEST_F(Tessaro, EveryInitForcesTheSixSettings) {
  AXOTechValue v;
  bool c = false;
  const AXOTechValue one = AXOTechValue::Int(1), three = AXOTechValue::Int(3);
  // Most of these are hidden from the host, so they are set on the inner utility. All start away
  // from the values Init must force.
  ASSERT_EQ(inner().SetControl(kTx3dToneEnable, &one, &c), 0);
  ASSERT_EQ(inner().SetControl(kTx3dParlexEnable, &one, &c), 0);
  ASSERT_EQ(inner().SetControl(kTx3dMasterVolumeEnable, &one, &c), 0);
  ASSERT_EQ(inner().SetControl(kTx3dSpaceHpfCutoff, &three, &c), 0);
  ASSERT_TRUE(t->SetParameterText("TX3D-GRHD Speaker Audio Size", "TX3D-200Hz"));
  for (int32_t rate : {44100, 32000}) {
    ASSERT_TRUE(t->Init(2, rate));
    EXPECT_EQ(InnerI(kTx3dGrhdSpeakerAudioSize), 9);
    EXPECT_EQ(InnerI(kTx3dGrhdSpeakerAnalysisSize), 9);
    EXPECT_EQ(InnerI(kTx3dSpaceHpfCutoff), 9);
    EXPECT_EQ(InnerI(kTx3dToneEnable), 0);
    EXPECT_EQ(InnerI(kTx3dParlexEnable), 0);
    EXPECT_EQ(InnerI(kTx3dMasterVolumeEnable), 0);
    const char* text = nullptr;
    ASSERT_TRUE(t->GetParameterText("TX3D-GRHD Speaker Audio Size", &text));
    EXPECT_STREQ(text, "TX3D-Custom Size");
    // Turns tone on again so that the second pass proves that a repeated Init forces it off, not
    // just the first.
    ASSERT_TRUE(inner().SetControl(kTx3dToneEnable, &one, &c) == 0);
  }
  // A refused rate must leave the block size from the last good Init readable.
  EXPECT_FALSE(t->Init(2, 96000));
  ASSERT_TRUE(w().GetProcessInfo(AXO_INFO_FRAMES_PER_BLOCK, &v));
  EXPECT_EQ(v.AsInt(), 256);
}

// A refused Init changes nothing, the forced settings included: the custom
// sizes read as set and the sizes in use stay the host's.
TEST_F(Tessaro, RefusedInitForcesNothing) {
  ASSERT_TRUE(t->Init(2, 48000));
  const AXOTechValue one = AXOTechValue::Int(1);
  bool c = false;
  ASSERT_EQ(inner().SetControl(kTx3dToneEnable, &one, &c), 0);
  ASSERT_TRUE(t->SetParameterText("TX3D-GRHD Speaker Analysis Size", "TX3D-60Hz"));
  ASSERT_TRUE(t->SetParameterText("TX3D-GRHD Speaker Audio Size", "TX3D-200Hz"));
  ASSERT_TRUE(t->SetParameterInt("TX3D-GRHD Speaker Audio Custom Size", 300));
  EXPECT_FALSE(t->Init(2, 96000));
  EXPECT_EQ(InnerI(kTx3dToneEnable), 1);
  EXPECT_EQ(InnerI(kTx3dGrhdSpeakerAudioSize), 5);
  EXPECT_EQ(InnerI(kTx3dGrhdSpeakerAnalysisSize), 1);
  int32_t v = 0;
  ASSERT_TRUE(t->GetParameterInt("TX3D-GRHD Speaker Audio Custom Size", &v));
  EXPECT_EQ(v, 300);
}

// A parameter the inner utility refuses to read reports failure, it does
// not match an unwritten value against its options.
TEST_F(Tessaro, InnerFailuresArePassedOn) {
  const char* text = nullptr;
  EXPECT_FALSE(t->GetParameterText("TX3D-Custom Filter Type", &text));
  EXPECT_FALSE(t->SetParameterText("TX3D-Custom Filter Type", "IirOnly"));
  // The parameter is published, so the two failures above come from the inner refusal and not from
  // an unknown identifier.
  EXPECT_EQ(PublicIndex("TX3D-Custom Filter Type"), 52);
  EXPECT_EQ(PublicIndex("TX3D-Hard Limiter Boost Offset"), 48);
  EXPECT_EQ(PublicIndex("TX3D-Voxline Level"), -1);
}

TEST_F(Tessaro, ProcessRestoresTheCallersFloatingPointMode) {
  ASSERT_TRUE(t->Init(2, 48000));
  // The whole register is saved, so status flags must match afterwards as well as the control
  // bits.
  const unsigned before = _mm_getcsr();
  std::vector<float> l, r, ol, orr;
  Block(l, r, ol, orr);
  EXPECT_EQ(_mm_getcsr(), before);
  // If the flush bits had been on beforehand, a call that left them on would pass unnoticed.
  EXPECT_EQ(before & axo::ScopedFlushDenormals::kFlushBits, 0u);
}

// A call that cannot take the object's lock within its time reports
// failure and leaves the output alone.
TEST_F(Tessaro, CallsThatCannotTakeTheLockFail) {
  ASSERT_TRUE(t->Init(2, 48000));
  std::atomic<bool> held{false}, release{false};
  // The lock is held on a second thread, and the wait on `held` below makes sure it is taken
  // before the main thread calls in.
  std::thread holder([&] {
    ASSERT_TRUE(t->lock().Lock(1000));
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    t->lock().Unlock();
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::vector<float> a(kFrames, 0.25f), b(kFrames, 0.25f), oa(kFrames, 9.0f), ob(kFrames, 9.0f);
  AXODSPChannelBuffer in1{b.data(), 1, nullptr}, in0{a.data(), 0, &in1};
  AXODSPChannelBuffer out1{ob.data(), 1, nullptr}, out0{oa.data(), 0, &out1};
  EXPECT_FALSE(t->Process(&in0, &out0, kFrames));
  for (float s : oa) ASSERT_EQ(s, 9.0f);
  EXPECT_FALSE(t->SetParameterInt("TX3D-Process Enable", 0));
  release = true;
  // Joining guarantees that the lock has been released before the calls that are expected to
  // succeed.
  holder.join();
  EXPECT_TRUE(t->SetParameterInt("TX3D-Process Enable", 0));
  EXPECT_TRUE(t->Process(&in0, &out0, kFrames));
}

// Parameter changes and blocks from two threads on one object: the lock
// keeps every block whole (run under the thread sanitizer too).
TEST_F(Tessaro, ThreadedSettersAndBlocks) {
  ASSERT_TRUE(t->Init(2, 48000));
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    // Gains run from -120 to 79, that is -12.0 to 7.9 dB, and frequencies from 20 to 219, all
    // within the published ranges.
    for (int i = 0; i < 200 && !stop; ++i) {
      t->SetParameterInt("TX3D-PEQ Left Band 0 Enable", i % 2);
      t->SetParameterInt("TX3D-PEQ Left Band 0 Gain", (i % 240) - 120);
      t->SetParameterInt("TX3D-HPF Frequency", 20 + i);
    }
  });
  std::vector<float> l, r, ol, orr;
  for (int b = 0; b < 200; ++b) {
    Block(l, r, ol, orr, static_cast<uint32_t>(b));
    for (float s : ol) ASSERT_TRUE(std::isfinite(s));
  }
  // Ends the setter early if the blocks finish first; the join has to come before t is destroyed.
  stop = true;
  setter.join();
}

}  // namespace
