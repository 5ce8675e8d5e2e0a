// Every speaker module recovers from non-finite input: the end-of-block
// flush of its states also clears NaN and infinities, so that a NaN, +Inf or
// -Inf sample costs at most the block it arrives in (plus the module's pure
// delay), never the rest of the stream.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "dsp/module.h"
#include "dsp/support/module_table.h"
#include "dsp/support/test_alloc.h"
#include "dsp/support/test_signals.h"

namespace {

using axo_test::Lcg;
using axo_test::ModuleCase;
using axo_test::TestAlloc;
using axo_test::module_cases;

constexpr int32_t kFrames = 256;

// Six channels of one block and the module run over them.
struct Runner {
  const ModuleCase& m;
  TestAlloc alloc;
  void* obj = nullptr;
  std::vector<float> ws;
  std::vector<float> c[6];
  float* ch[6];

  explicit Runner(const ModuleCase& mc) : m(mc) {
    obj = m.create(alloc);
    if (obj != nullptr && m.init_rate) {
      EXPECT_EQ(m.init_rate(obj, 48000), AXO_DSP_OK);
    }
    ws.assign(m.workspace_bytes != nullptr ? m.workspace_bytes(kFrames) / sizeof(float) + 2 : 1, 0.0f);
    for (int k = 0; k < 6; ++k) {
      c[k].assign(kFrames, 0.0f);
      ch[k] = c[k].data();
    }
  }
  // Fills the inputs from the generators (same seeds give the same block).
  void fill(Lcg* noise) {
    const int inputs = m.six_inputs ? 6 : 2;
    for (int k = 0; k < 6; ++k) {
      for (int32_t i = 0; i < kFrames; ++i) c[k][i] = k < inputs ? noise[k].next() * 0.5f : 0.0f;
    }
  }
  void run() { ASSERT_EQ(m.process(obj, ch, kFrames, ws.data()), AXO_DSP_OK); }
  bool finite() const {
    for (const std::vector<float>& v : c) {
      for (float x : v) {
        if (!std::isfinite(x)) return false;
      }
    }
    return true;
  }
};

TEST(ModuleRecovery, NonFiniteInputCostsOneBlockPlusThePureDelay) {
  const float kInf = std::numeric_limits<float>::infinity();
  for (const ModuleCase& m : module_cases()) {
    SCOPED_TRACE(m.name);
    Runner r(m);
    ASSERT_NE(r.obj, nullptr);
    Lcg noise[6] = {Lcg(1), Lcg(2), Lcg(3), Lcg(4), Lcg(5), Lcg(6)};
    for (int b = 0; b < 3; ++b) {  // settle on noise first
      r.fill(noise);
      r.run();
    }
    r.fill(noise);
    const int inputs = m.six_inputs ? 6 : 2;
    for (int k = 0; k < inputs; ++k) {
      r.c[k][10] = std::numeric_limits<float>::quiet_NaN();
      r.c[k][100] = kInf;
      r.c[k][200] = -kInf;
    }
    r.run();
    const int32_t late = (m.delay_frames + kFrames - 1) / kFrames;  // blocks the delay lines may still hold
    for (int b = 1; b <= 12; ++b) {
      r.fill(noise);
      r.run();
      if (b > late) {
        EXPECT_TRUE(r.finite()) << "block " << b << " after the non-finite samples";
      }
    }
  }
}

// Modules whose whole memory is filter states and delay lines: once the
// flush has cleared what the non-finite samples reached and the delay lines
// have refilled, the output is bit-identical to that of a fresh instance
// that was fed silence instead. The first such block after the non-finite
// one: 1, or 2 where a delay line (the vel360 cross-feed, the 256-tap FIR
// history) still holds inputs of the bad block.
TEST(ModuleRecovery, FilterOnlyModulesMatchAFreshInstanceOnceTheirLinesRefill) {
  const struct {
    const char* name;
    int first_identical;
  } kExpect[] = {{"axo3d", 1}, {"grhd", 1}, {"mvol", 1}, {"spacehpf", 1}, {"tone", 1}, {"vel360", 2}, {"aeq", 2}};
  const float kInf = std::numeric_limits<float>::infinity();
  for (const auto& e : kExpect) {
    SCOPED_TRACE(e.name);
    const ModuleCase* m = nullptr;
    const std::vector<ModuleCase> all = module_cases();
    for (const ModuleCase& c : all) {
      if (std::string(c.name) == e.name) m = &c;
    }
    ASSERT_NE(m, nullptr);
    Runner r(*m), fresh(*m);
    Lcg noise[6] = {Lcg(1), Lcg(2), Lcg(3), Lcg(4), Lcg(5), Lcg(6)};
    r.fill(noise);
    const int inputs = m->six_inputs ? 6 : 2;
    for (int k = 0; k < inputs; ++k) {
      r.c[k][10] = std::numeric_limits<float>::quiet_NaN();
      r.c[k][100] = kInf;
      r.c[k][200] = -kInf;
    }
    r.run();
    fresh.run();  // its inputs are still silence
    for (int b = 1; b <= 8; ++b) {
      Lcg same[6] = {noise[0], noise[1], noise[2], noise[3], noise[4], noise[5]};
      r.fill(noise);
      fresh.fill(same);
      r.run();
      fresh.run();
      bool identical = true;
      for (int k = 0; k < 6; ++k) identical = identical && axo_test::same_bits(r.c[k], fresh.c[k]);
      EXPECT_EQ(identical, b >= e.first_identical) << "block " << b;
    }
  }
}

}  // namespace
