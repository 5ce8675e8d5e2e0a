#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dsp/iir_design.h"
#include "dsp/kernels.h"
#include "dsp/space_hpf.h"
#include "support/filter_response.h"
#include "support/test_alloc.h"
#include "support/test_signals.h"

namespace {

using axo_test::lcg_noise;
using axo_test::TestAlloc;

struct RateSets {
  int32_t rate;
  const float (*sets)[AXO_SPACEHPF_SET_FLOATS];
  int32_t (*init)(AXOSpaceHpfObj*);
};
const RateSets kRates[3] = {{32000, axo_spacehpf_sets_32k, axo_spacehpf_init_32k},
                            {48000, axo_spacehpf_sets_48k, axo_spacehpf_init_48k},
                            {44100, axo_spacehpf_sets_44k, axo_spacehpf_init_44k}};

class SpaceHpf : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(axo_spacehpf_create(&f_, nullptr, TestAlloc::fn, &alloc_), AXO_DSP_OK);
    ASSERT_NE(f_, nullptr);
  }
  // Runs the pair through the filter in place.
  void run(std::vector<float>& l, std::vector<float>& r) {
    AXOStereoBuffers b{l.data(), r.data()};
    ASSERT_EQ(axo_spacehpf_process(f_, &b, static_cast<int32_t>(l.size())), AXO_DSP_OK);
  }
  TestAlloc alloc_;
  AXOSpaceHpfObj* f_ = nullptr;
};

// Every stored set is the order-2 Butterworth design at its nominal cutoff
// and rate, -3.01 dB at the cutoff, 0 dB at Nyquist and a zero at DC. A row
// or column transposition fails at least one of these.
TEST(SpaceHpfTables, EverySetIsTheButterworthDesignAtItsCutoffAndRate) {
  for (const RateSets& rs : kRates) {
    for (int32_t i = 0; i < AXO_SPACEHPF_FIXED_SETS; ++i) {
      SCOPED_TRACE(testing::Message() << rs.rate << " Hz, index " << i);
      const float* s = rs.sets[i];
      const float fc = axo_spacehpf_cutoff_hz[i];
      float design[6];
      ASSERT_EQ(axo_design_butterworth_hpf(fc, 2, rs.rate, design), AXO_DSP_OK);
      for (int k = 0; k < 6; ++k) EXPECT_EQ(s[k], design[k]) << k;
      EXPECT_NEAR(axo_test::cascade_db(s, 1, fc, rs.rate), -3.0103, 0.01);
      EXPECT_NEAR(axo_test::cascade_db(s, 1, rs.rate / 2.0, rs.rate), 0.0, 1e-4);
      EXPECT_EQ(s[0] + s[1] + s[2], 0.0f);
      EXPECT_EQ(s[5], 1.0f);
    }
  }
  // 80 Hz at 32000 Hz has the ratio of 120 Hz at 48000 Hz; 200 Hz at
  // 32000 Hz that of 300 Hz at 48000 Hz.
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(axo_spacehpf_sets_32k[0][k], axo_spacehpf_sets_48k[1][k]);
    EXPECT_EQ(axo_spacehpf_sets_32k[2][k], axo_spacehpf_sets_48k[4][k]);
  }
}

TEST(SpaceHpfTables, ReferenceRows) {
  struct Row {
    const float* set;
    float want[6];
  };
  const Row rows[3] = {
      {axo_spacehpf_sets_32k[0], {0.98895431f, -1.9779086f, 0.98895431f, 1.9777865f, -0.97803056f, 1.0f}},
      {axo_spacehpf_sets_48k[4], {0.97261387f, -1.9452277f, 0.97261387f, 1.9444777f, -0.94597793f, 1.0f}},
      {axo_spacehpf_sets_44k[8], {0.92256129f, -1.8451226f, 0.92256129f, 1.8391168f, -0.85112834f, 1.0f}},
  };
  for (const Row& row : rows) {
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(row.set[k], row.want[k], 2.5e-7f * std::fabs(row.want[k])) << k;
  }
}

TEST_F(SpaceHpf, CreateDefaults) {
  EXPECT_EQ(f_->enable, 1);
  EXPECT_EQ(f_->input_gain, 1.0f);
  EXPECT_EQ(f_->output_gain, 1.0f);
  EXPECT_EQ(f_->bypass_gain, 1.0f);
  EXPECT_EQ(f_->cutoff, 0);
  const float identity[6] = {1, 0, 0, 0, 0, 1};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(f_->custom_coefs[k], identity[k]);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(f_->cutoff_tables[i], axo_spacehpf_sets_48k[i]);
  ASSERT_NE(f_->cascade, nullptr);
  EXPECT_EQ(f_->cascade->enable, 1);
  EXPECT_EQ(f_->cascade->max_order, 2);
  EXPECT_EQ(f_->cascade->section_count, 0);

  // Processing before any selection leaves the signal untouched (no table,
  // no section) instead of reading unset memory.
  std::vector<float> l = lcg_noise(64, 1), r = lcg_noise(64, 2);
  const std::vector<float> l0 = l, r0 = r;
  run(l, r);
  for (size_t i = 0; i < l.size(); ++i) {
    EXPECT_NEAR(l[i], l0[i], 1e-6f);
    EXPECT_NEAR(r[i], r0[i], 1e-6f);
  }
}

TEST(SpaceHpfCreate, FailuresAndWorkspaceCarving) {
  for (int fail = 0; fail < 2; ++fail) {
    TestAlloc a;
    a.fail_at = fail;
    AXOSpaceHpfObj* f = reinterpret_cast<AXOSpaceHpfObj*>(0x1);
    EXPECT_EQ(axo_spacehpf_create(&f, nullptr, TestAlloc::fn, &a), AXO_DSP_NO_MEMORY);
    EXPECT_EQ(f, nullptr);
  }
  EXPECT_EQ(axo_spacehpf_create(nullptr, nullptr, TestAlloc::fn, nullptr), AXO_DSP_OUT_OF_RANGE);

  // Carved from a caller workspace at an odd address: exactly the advertised
  // bytes plus alignment slack suffice, one byte less does not.
  const size_t need = axo_spacehpf_create_bytes() + 7;
  std::vector<unsigned char> mem(need + 16, 0xCC);
  AXOWorkspace ws{mem.data() + 1, need};
  AXOSpaceHpfObj* f = nullptr;
  ASSERT_EQ(axo_spacehpf_create(&f, &ws, nullptr, nullptr), AXO_DSP_OK);
  ASSERT_NE(f, nullptr);
  EXPECT_GE(reinterpret_cast<unsigned char*>(f), mem.data() + 1);
  EXPECT_LE(reinterpret_cast<unsigned char*>(f->cascade->states + 2), mem.data() + 1 + need);
  AXOWorkspace small{mem.data() + 1, need - 8};
  EXPECT_EQ(axo_spacehpf_create(&f, &small, nullptr, nullptr), AXO_DSP_NO_MEMORY);
  EXPECT_EQ(f, nullptr);
}

TEST(SpaceHpfProcess, MonoInputPassesUntouchedAtEveryIndex) {
  for (int32_t index = 0; index <= 9; ++index) {
    SCOPED_TRACE(index);
    AXOSpaceHpfObj* f = nullptr;
    TestAlloc a;
    ASSERT_EQ(axo_spacehpf_create(&f, nullptr, TestAlloc::fn, &a), AXO_DSP_OK);
    ASSERT_EQ(axo_spacehpf_init_44k(f), AXO_DSP_OK);
    f->input_gain = 0.5f;
    f->output_gain = 3.0f;
    // A custom section that is far from flat, to show that the side path
    // carries nothing.
    const float custom[6] = {0.5f, 0.1f, 0.2f, 0.3f, -0.2f, 2.0f};
    std::memcpy(f->custom_coefs, custom, sizeof custom);
    ASSERT_EQ(axo_spacehpf_set_cutoff(f, index), AXO_DSP_OK);
    std::vector<float> l = lcg_noise(300, 7);
    std::vector<float> r = l;
    const std::vector<float> x = l;
    AXOStereoBuffers b{l.data(), r.data()};
    ASSERT_EQ(axo_spacehpf_process(f, &b, 300), AXO_DSP_OK);
    for (size_t i = 0; i < x.size(); ++i) {
      const float want = (x[i] * 0.5f) * 3.0f;
      ASSERT_EQ(l[i], want) << i;
      ASSERT_EQ(r[i], want) << i;
    }
  }
}

// The side (L = -R) passes through the selected high-pass: the measured gain
// at fc/4 and at 4 fc is the section's response, at every rate. The rate's
// init installs its own sets (a wrong column would move the cutoff).
TEST(SpaceHpfProcess, SideFollowsTheSelectedSetAtEachRate) {
  for (const RateSets& rs : kRates) {
    for (int32_t index : {0, 4, 8}) {
      const float fc = axo_spacehpf_cutoff_hz[index];
      for (double f : {fc / 4.0, fc * 4.0}) {
        SCOPED_TRACE(testing::Message() << rs.rate << " Hz, index " << index << ", " << f << " Hz");
        TestAlloc a;
        AXOSpaceHpfObj* hpf = nullptr;
        ASSERT_EQ(axo_spacehpf_create(&hpf, nullptr, TestAlloc::fn, &a), AXO_DSP_OK);
        ASSERT_EQ(axo_spacehpf_set_cutoff(hpf, index), AXO_DSP_OK);
        ASSERT_EQ(rs.init(hpf), AXO_DSP_OK);
        EXPECT_EQ(hpf->coefs, rs.sets[index]);
        std::vector<float> right(256);
        const auto process = [&](float* x, int32_t n) {
          for (int32_t i = 0; i < n; ++i) right[i] = -x[i];
          AXOStereoBuffers b{x, right.data()};
          axo_spacehpf_process(hpf, &b, n);
          for (int32_t i = 0; i < n; ++i) ASSERT_EQ(right[i], -x[i]);  // the mid stays silent
        };
        const double got = std::abs(axo_test::measure_gain(process, f, rs.rate));
        const double want = std::abs(axo_test::cascade_response(rs.sets[index], 1, axo_test::omega(f, rs.rate)));
        EXPECT_NEAR(axo_test::to_db(got), axo_test::to_db(want), 0.01);
      }
    }
  }
}

TEST_F(SpaceHpf, RefusedIndexKeepsThePreviousSelection) {
  ASSERT_EQ(axo_spacehpf_init_32k(f_), AXO_DSP_OK);
  ASSERT_EQ(axo_spacehpf_set_cutoff(f_, 5), AXO_DSP_OK);
  for (int32_t bad : {10, -1, 1000, INT32_MIN}) {
    EXPECT_EQ(axo_spacehpf_set_cutoff(f_, bad), AXO_DSP_OUT_OF_RANGE) << bad;
    EXPECT_EQ(f_->cutoff, 5);
    EXPECT_EQ(f_->coefs, axo_spacehpf_sets_32k[5]);
    EXPECT_EQ(f_->cascade->table, axo_spacehpf_sets_32k[5]);
  }
  EXPECT_EQ(axo_spacehpf_set_cutoff(nullptr, 1), AXO_DSP_OUT_OF_RANGE);
  // The stored index survives a rate change.
  ASSERT_EQ(axo_spacehpf_init_44k(f_), AXO_DSP_OK);
  EXPECT_EQ(f_->coefs, axo_spacehpf_sets_44k[5]);
  EXPECT_EQ(f_->cascade->table, axo_spacehpf_sets_44k[5]);
}

TEST_F(SpaceHpf, CustomSetTakesEffectWhenRewritten) {
  ASSERT_EQ(axo_spacehpf_init_48k(f_), AXO_DSP_OK);
  ASSERT_EQ(axo_spacehpf_set_cutoff(f_, 9), AXO_DSP_OK);
  EXPECT_EQ(f_->coefs, f_->custom_coefs);
  // Identity custom set: L = -R input is returned exactly.
  std::vector<float> l = lcg_noise(128, 3), r(128);
  for (size_t i = 0; i < l.size(); ++i) r[i] = -l[i];
  std::vector<float> l0 = l, r0 = r;
  run(l, r);
  EXPECT_EQ(l, l0);
  EXPECT_EQ(r, r0);
  // Rewriting the custom set (a plain gain of 0.25 on the side) changes the
  // next block without any call.
  const float quarter[6] = {0.25f, 0, 0, 0, 0, 1.0f};
  std::memcpy(f_->custom_coefs, quarter, sizeof quarter);
  run(l, r);
  for (size_t i = 0; i < l.size(); ++i) {
    EXPECT_FLOAT_EQ(l[i], 0.25f * l0[i]);
    EXPECT_FLOAT_EQ(r[i], 0.25f * r0[i]);
  }
}

TEST_F(SpaceHpf, SetCustomCopiesTheSectionAndRefusesNull) {
  ASSERT_EQ(axo_spacehpf_init_48k(f_), AXO_DSP_OK);
  ASSERT_EQ(axo_spacehpf_set_cutoff(f_, 9), AXO_DSP_OK);
  const float half[6] = {0.5f, 0, 0, 0, 0, 1.0f};
  EXPECT_EQ(axo_spacehpf_set_custom(f_, half), AXO_DSP_OK);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(f_->custom_coefs[k], half[k]);
  EXPECT_EQ(f_->coefs, f_->custom_coefs);
  std::vector<float> l = lcg_noise(64, 5), r(64);
  for (size_t i = 0; i < l.size(); ++i) r[i] = -l[i];
  const std::vector<float> l0 = l;
  run(l, r);
  for (size_t i = 0; i < l.size(); ++i) EXPECT_FLOAT_EQ(l[i], 0.5f * l0[i]);
  // A refused call changes nothing.
  EXPECT_EQ(axo_spacehpf_set_custom(f_, nullptr), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_spacehpf_set_custom(nullptr, half), AXO_DSP_OUT_OF_RANGE);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(f_->custom_coefs[k], half[k]);
}

// A cutoff change keeps the running state (no click); the first selection
// starts from a cleared state.
TEST_F(SpaceHpf, FirstSelectionClearsStateLaterChangesKeepIt) {
  f_->cascade->states[0] = 123.0f;  // stale memory
  f_->cascade->states[1] = -4.0f;
  ASSERT_EQ(axo_spacehpf_init_48k(f_), AXO_DSP_OK);
  EXPECT_EQ(f_->cascade->section_count, 1);
  EXPECT_EQ(f_->cascade->states[0], 0.0f);
  EXPECT_EQ(f_->cascade->states[1], 0.0f);

  std::vector<float> l = lcg_noise(200, 4), r = lcg_noise(200, 5);
  run(l, r);
  const float s0 = f_->cascade->states[0], s1 = f_->cascade->states[1];
  ASSERT_NE(s0, 0.0f);
  ASSERT_EQ(axo_spacehpf_set_cutoff(f_, 7), AXO_DSP_OK);
  EXPECT_EQ(f_->cascade->states[0], s0);
  EXPECT_EQ(f_->cascade->states[1], s1);
  ASSERT_EQ(axo_spacehpf_init_32k(f_), AXO_DSP_OK);
  EXPECT_EQ(f_->cascade->states[0], s0);
}

TEST_F(SpaceHpf, BypassCascadeEnableAndBadArguments) {
  ASSERT_EQ(axo_spacehpf_init_48k(f_), AXO_DSP_OK);
  std::vector<float> l = lcg_noise(64, 8), r = lcg_noise(64, 9);
  const std::vector<float> l0 = l, r0 = r;

  f_->enable = 0;
  f_->bypass_gain = 0.5f;
  f_->input_gain = 7.0f;  // not used while disabled
  run(l, r);
  for (size_t i = 0; i < l.size(); ++i) {
    EXPECT_EQ(l[i], l0[i] * 0.5f);
    EXPECT_EQ(r[i], r0[i] * 0.5f);
  }

  // Enabled with the cascade switched off: only the mid/side round trip.
  l = l0;
  r = r0;
  f_->enable = 1;
  f_->input_gain = 1.0f;
  f_->cascade->enable = 0;
  run(l, r);
  for (size_t i = 0; i < l.size(); ++i) {
    EXPECT_NEAR(l[i], l0[i], 1e-6f);
    EXPECT_NEAR(r[i], r0[i], 1e-6f);
  }

  AXOStereoBuffers ok{l.data(), r.data()};
  AXOStereoBuffers half{l.data(), nullptr};
  EXPECT_EQ(axo_spacehpf_process(nullptr, &ok, 4), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_spacehpf_process(f_, nullptr, 4), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_spacehpf_process(f_, &half, 4), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_spacehpf_process(f_, &ok, -1), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_spacehpf_process(f_, &ok, 0), AXO_DSP_OK);
  EXPECT_EQ(axo_spacehpf_init_48k(nullptr), AXO_DSP_OUT_OF_RANGE);
}

}  // namespace
