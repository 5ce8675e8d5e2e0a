#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dsp/grhd.h"
#include "dsp/kernels.h"
#include "dsp/grhd_design.h"
#include "dsp/support/filter_response.h"
#include "dsp/support/test_alloc.h"
#include "dsp/support/test_signals.h"

namespace {

using axo_test::biquad_response;
using axo_test::mt_noise;
using axo_test::omega;
using axo_test::TestAlloc;

constexpr int32_t kMaxFrames = 4096;

struct Grhd {
  TestAlloc alloc;
  AXOGrhdObj* obj = nullptr;
  std::vector<uint64_t> ws;

  explicit Grhd(int32_t rate = 48000) : ws(3 * kMaxFrames + 2) {
    EXPECT_EQ(axo_grhd_create(&obj, nullptr, TestAlloc::fn, &alloc), AXO_DSP_OK);
    EXPECT_EQ(axo_grhd_init_rate(obj, rate), AXO_DSP_OK);
  }
  float* w() { return axo_scratch_floats(ws.data()); }
  int32_t run(float* l, float* r, int32_t n) {
    const AXOStereoBuffers io{l, r};
    return axo_grhd_process(obj, &io, n, ws.data());
  }
};

// Noise with a strong low tone, so that the bass path and the gain rules
// have something to work on.
std::vector<float> programme(int32_t n, double rate, unsigned seed) {
  std::vector<float> v = mt_noise(n, 0.2f, seed);
  for (int32_t i = 0; i < n; ++i) v[i] += static_cast<float>(0.6 * std::sin(omega(70.0, rate) * i));
  return v;
}

const float* row(int32_t rate, int32_t size) { return axo_grhd_rate_tables(rate)->sizes[size]; }

// ---------------------------------------------------------------------------
// Create, defaults, reset

TEST(GrhdCreate, DefaultsResetAndFailures) {
  Grhd g;
  TestAlloc a;
  AXOGrhdObj* o = nullptr;
  ASSERT_EQ(axo_grhd_create(&o, nullptr, TestAlloc::fn, &a), AXO_DSP_OK);
  EXPECT_EQ(o->enable, 1);
  EXPECT_EQ(o->level_independent, 1);
  EXPECT_EQ(o->split_analysis, 0);
  EXPECT_EQ(o->input_gain, 0.5f);
  EXPECT_EQ(o->output_gain, 1.0f);
  EXPECT_EQ(o->bypass_gain, 0.707f);
  EXPECT_EQ(o->grhd_level, 0.6f);
  EXPECT_EQ(o->compressor_level, 0.25f);
  EXPECT_EQ(o->reference_gain, 1.0f);
  EXPECT_EQ(o->max_gain, 8.0f);
  EXPECT_EQ(o->audio_size, 0);
  EXPECT_EQ(o->analysis_size, 0);
  EXPECT_EQ(o->stereo_mode, 1);
  EXPECT_EQ(o->bass_only, 0);
  EXPECT_EQ(o->bass_clarity_level, 0.5f);
  EXPECT_EQ(o->clarity_mix, 0.2f);
  for (float c : o->custom_filters) EXPECT_EQ(c, 0.0f);
  // Before any per-rate init: the 48 kHz tables, size 0 selected.
  EXPECT_EQ(o->attack, 0.9010751f);
  EXPECT_EQ(o->release, 0.9996529f);
  EXPECT_EQ(o->audio_one_pole, row(48000, 0));
  EXPECT_EQ(o->analysis_section2, row(48000, 0) + AXO_GRHD_ROW_SECTION2);
  EXPECT_EQ(o->clarity_filter, row(48000, 0) + AXO_GRHD_ROW_CLARITY);
  const AXOGrhdTracker& t = o->state->tracker;
  EXPECT_EQ(t.peak, 0.031646f);
  EXPECT_EQ(t.floor, 1e-8f);
  EXPECT_EQ(t.inverse_peak, 31.6f);
  EXPECT_EQ(t.held, 0.0f);
  EXPECT_EQ(t.running_max, 0.0f);
  EXPECT_EQ(t.counter, 0);
  EXPECT_EQ(t.hold_length, 2400);
  EXPECT_EQ(t.flag, 0);
  EXPECT_EQ(t.gain, 0.0f);
  const float* ch = reinterpret_cast<const float*>(o->state->channel);
  for (size_t i = 0; i < (sizeof o->state->channel) / (sizeof(float)); ++i) EXPECT_EQ(ch[i], 0.0f) << i;

  // Reset after use restores the tracker and clears the channels, keeping
  // the hold length of the rate.
  ASSERT_EQ(axo_grhd_init_32k(o), AXO_DSP_OK);
  std::vector<float> l = programme(1024, 32000, 1), r = programme(1024, 32000, 2);
  const AXOStereoBuffers io{l.data(), r.data()};
  ASSERT_EQ(axo_grhd_process(o, &io, 1024, g.ws.data()), AXO_DSP_OK);
  EXPECT_NE(o->state->tracker.gain, 0.0f);
  axo_grhd_reset(o);
  EXPECT_EQ(o->state->tracker.gain, 0.0f);
  EXPECT_EQ(o->state->tracker.peak, 0.031646f);
  EXPECT_EQ(o->state->tracker.hold_length, 1600);
  for (size_t i = 0; i < (sizeof o->state->channel) / (sizeof(float)); ++i) EXPECT_EQ(ch[i], 0.0f) << i;

  for (int fail : {0, 1}) {
    TestAlloc bad;
    bad.fail_at = fail;
    AXOGrhdObj* out = o;
    EXPECT_EQ(axo_grhd_create(&out, nullptr, TestAlloc::fn, &bad), AXO_DSP_NO_MEMORY) << fail;
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(axo_grhd_create(nullptr, nullptr, TestAlloc::fn, &a), AXO_DSP_OUT_OF_RANGE);

  std::vector<uint64_t> wsp(256);
  const AXOWorkspace w{wsp.data(), wsp.size() * 8};
  AXOGrhdObj* carved = nullptr;
  ASSERT_EQ(axo_grhd_create(&carved, &w, nullptr, nullptr), AXO_DSP_OK);
  const auto* lo = reinterpret_cast<const unsigned char*>(wsp.data());
  EXPECT_GE(reinterpret_cast<const unsigned char*>(carved->state), lo);
  EXPECT_LE(reinterpret_cast<const unsigned char*>(carved->state + 1), lo + wsp.size() * 8);
}

// ---------------------------------------------------------------------------
// Size tables

TEST(GrhdTables, PerRateValuesByRate) {
  const struct {
    int32_t rate;
    float attack, release;
    int32_t hold;
  } rows[] = {{32000, 0.8553453f, 0.9994793f, 1600}, {44100, 0.8928125f, 0.9996222f, 2205},
              {48000, 0.9010751f, 0.9996529f, 2400}};
  for (const auto& r : rows) {
    const AXOGrhdRateTables* t = axo_grhd_rate_tables(r.rate);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->attack, r.attack);
    EXPECT_EQ(t->release, r.release);
    EXPECT_EQ(t->hold_length, r.hold);
  }
  EXPECT_EQ(axo_grhd_rate_tables(96000), nullptr);
  EXPECT_EQ(axo_grhd_rate_tables(32000)->sizes, axo_grhd_sizes_32000);
  EXPECT_EQ(axo_grhd_rate_tables(44100)->sizes, axo_grhd_sizes_44100);
  EXPECT_EQ(axo_grhd_rate_tables(48000)->sizes, axo_grhd_sizes_48000);
}

// The checked-in tables are the designs at the nominal size frequencies.
TEST(GrhdTables, MatchAFreshDesign) {
  for (int32_t rate : {32000, 44100, 48000}) {
    for (int32_t s = 0; s < AXO_GRHD_FIXED_SIZES; ++s) {
      float fresh[AXO_GRHD_ROW_FLOATS];
      ASSERT_EQ(axo_grhd_design_size_row(axo_grhd_size_hz[s], rate, fresh), AXO_DSP_OK);
      for (int32_t i = 0; i < AXO_GRHD_ROW_FLOATS; ++i) {
        EXPECT_FLOAT_EQ(row(rate, s)[i], fresh[i]) << rate << " size " << s << " float " << i;
      }
    }
  }
}

// Two reference rows at 32 kHz: sizes 0 (40 Hz) and 8 (400 Hz). Designed
// filters are close to, not equal to, them: within 0.7% per size-filter
// coefficient and about 2e-4 per clarity coefficient (the 400 Hz all-pass's
// a1 and b1 differ by 2.03e-4, the largest gap).
TEST(GrhdTables, CloseToTheReferenceRows) {
  const float ref[2][AXO_GRHD_ROW_FLOATS] = {
      {0.00391165f, 0.9921767f, -0.001417601f, 1.996166f, -0.9962285f, -0.01027656f, 1.989609f, -0.9897981f,
       0.9780577f, -1.977571f, 1.0f, 1.977571f, -0.9780577f, 1.0f},
      {0.03780475f, 0.9243905f, -0.02689278f, 1.947864f, -0.9545115f, -0.05552677f, 1.928505f, -0.9405528f,
       0.828187f, -1.795603f, 1.0f, 1.795603f, -0.828187f, 1.0f},
  };
  const int32_t sizes[2] = {0, 8};
  for (int r = 0; r < 2; ++r) {
    const float* got = row(32000, sizes[r]);
    for (int32_t i = 0; i < AXO_GRHD_ROW_CLARITY; ++i) {
      EXPECT_NEAR(got[i], ref[r][i], 0.007 * std::fabs(ref[r][i])) << "size " << sizes[r] << " float " << i;
    }
    for (int32_t i = AXO_GRHD_ROW_CLARITY; i < AXO_GRHD_ROW_FLOATS; ++i) {
      EXPECT_NEAR(got[i], ref[r][i], 2.1e-4) << "size " << sizes[r] << " float " << i;
    }
  }
}

// Regenerates dsp/grhd_tables.cpp:
//   AXO_GRHD_TABLES_OUT=dsp/grhd_tables.cpp dsp_grhd_test
//     --gtest_also_run_disabled_tests --gtest_filter='*WriteTableSource*'
// (one command line).
TEST(GrhdTables, DISABLED_WriteTableSource) {
  const char* path = std::getenv("AXO_GRHD_TABLES_OUT");
  std::FILE* f = path ? std::fopen(path, "w") : stdout;
  ASSERT_NE(f, nullptr);
  std::fprintf(f,
               "// GRHD size tables: for each rate, sizes 0-8 (40, 60, 100, 120, 150, 200, 250,\n"
               "// 300, 400 Hz), each row {b, a, k1, c1, c2, k2, c1', c2', clarity b0, b1, b2,\n"
               "// a1, a2, 1.0}, designed with axo_grhd_design_size_row (dsp/grhd_design.h).\n"
               "// Generated by the disabled test GrhdTables.DISABLED_WriteTableSource in\n"
               "// tests/dsp/grhd_test.cpp; GrhdTables.MatchAFreshDesign checks that the\n"
               "// numbers below still equal a fresh design.\n"
               "#include \"dsp/grhd.h\"\n");
  for (int32_t rate : {32000, 44100, 48000}) {
    std::fprintf(f, "\nconst float axo_grhd_sizes_%d[AXO_GRHD_FIXED_SIZES][AXO_GRHD_ROW_FLOATS] = {\n", rate);
    for (int32_t s = 0; s < AXO_GRHD_FIXED_SIZES; ++s) {
      float r[AXO_GRHD_ROW_FLOATS];
      ASSERT_EQ(axo_grhd_design_size_row(axo_grhd_size_hz[s], rate, r), AXO_DSP_OK);
      std::fprintf(f, "    // %g Hz\n    {", static_cast<double>(axo_grhd_size_hz[s]));
      for (int32_t i = 0; i < AXO_GRHD_ROW_FLOATS; ++i) {
        char num[32];
        std::snprintf(num, sizeof num, "%.9g", static_cast<double>(r[i]));
        const bool plain = std::strpbrk(num, ".e") == nullptr;
        std::fprintf(f, "%s%s%sf", i == 0 ? "" : (i == 8 ? ",\n     " : ", "), num, plain ? ".0" : "");
      }
      std::fprintf(f, "},\n");
    }
    std::fprintf(f, "};\n");
  }
  if (f != stdout) std::fclose(f);
}

// ---------------------------------------------------------------------------
// Size selection and per-rate init

TEST(GrhdSize, SelectionTable) {
  Grhd g(44100);
  AXOGrhdObj* o = g.obj;
  for (int32_t s = 0; s <= 9; ++s) {
    SCOPED_TRACE(s);
    const int32_t a = s == 9 ? 9 : 8 - s;  // a different analysis size each time
    ASSERT_EQ(axo_grhd_set_speaker_audio_size(o, s), AXO_DSP_OK);
    ASSERT_EQ(axo_grhd_set_speaker_analysis_size(o, a), AXO_DSP_OK);
    const float* audio = s == 9 ? o->custom_filters : row(44100, s);
    const float* analysis = a == 9 ? o->custom_filters + 8 : row(44100, a);
    EXPECT_EQ(o->audio_one_pole, audio);
    EXPECT_EQ(o->audio_section1, audio + 2);
    EXPECT_EQ(o->audio_section2, audio + 5);
    EXPECT_EQ(o->clarity_filter, s == 9 ? o->custom_filters + 16 : audio + 8);
    EXPECT_EQ(o->analysis_one_pole, analysis);
    EXPECT_EQ(o->analysis_section1, analysis + 2);
    EXPECT_EQ(o->analysis_section2, analysis + 5);
    EXPECT_EQ(o->audio_size, 0);  // selection does not store the index
    EXPECT_EQ(o->analysis_size, 0);
  }
  std::vector<unsigned char> before(sizeof(AXOGrhdObj));
  std::memcpy(before.data(), o, before.size());
  for (int32_t bad : {10, -1, 1000}) {
    EXPECT_EQ(axo_grhd_set_speaker_audio_size(o, bad), AXO_DSP_OUT_OF_RANGE);
    EXPECT_EQ(axo_grhd_set_speaker_analysis_size(o, bad), AXO_DSP_OUT_OF_RANGE);
  }
  EXPECT_EQ(std::memcmp(before.data(), o, before.size()), 0);
  EXPECT_EQ(axo_grhd_set_speaker_audio_size(nullptr, 1), AXO_DSP_OUT_OF_RANGE);
}

// The pair setter: both selections, and the indices stored only when both
// are accepted; a refused side changes nothing of its own.
TEST(GrhdSize, PairSelectsBothAndStoresTheIndicesOnlyWhenBothAreAccepted) {
  Grhd g(32000);
  AXOGrhdObj* o = g.obj;
  ASSERT_EQ(axo_grhd_set_speaker_sizes(o, 6, 9), AXO_DSP_OK);
  EXPECT_EQ(o->audio_size, 6);
  EXPECT_EQ(o->analysis_size, 9);
  EXPECT_EQ(o->audio_one_pole, row(32000, 6));
  EXPECT_EQ(o->audio_section2, row(32000, 6) + 5);
  EXPECT_EQ(o->clarity_filter, row(32000, 6) + 8);
  EXPECT_EQ(o->analysis_one_pole, o->custom_filters + 8);
  EXPECT_EQ(o->analysis_section2, o->custom_filters + 13);

  // Analysis refused: the audio side still moves, no index is stored.
  EXPECT_EQ(axo_grhd_set_speaker_sizes(o, 2, 10), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(o->audio_section1, row(32000, 2) + 2);
  EXPECT_EQ(o->analysis_section1, o->custom_filters + 10);
  EXPECT_EQ(o->audio_size, 6);
  EXPECT_EQ(o->analysis_size, 9);

  // Audio refused: its status comes first, the analysis side still moves.
  EXPECT_EQ(axo_grhd_set_speaker_sizes(o, -1, 4), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(o->audio_section1, row(32000, 2) + 2);
  EXPECT_EQ(o->analysis_section1, row(32000, 4) + 2);
  EXPECT_EQ(o->audio_size, 6);
  EXPECT_EQ(o->analysis_size, 9);

  EXPECT_EQ(axo_grhd_set_speaker_sizes(nullptr, 1, 1), AXO_DSP_OUT_OF_RANGE);

  // The defaults select size 0 on both sides and store it.
  axo_grhd_set_defaults(o);
  EXPECT_EQ(o->audio_size, 0);
  EXPECT_EQ(o->analysis_size, 0);
  EXPECT_EQ(o->audio_one_pole, row(32000, 0));
  EXPECT_EQ(o->analysis_section2, row(32000, 0) + 5);
  EXPECT_EQ(o->clarity_filter, row(32000, 0) + 8);
}

TEST(GrhdSize, PerRateInitReselectsTheStoredSizesAndKeepsStates) {
  Grhd g(48000);
  AXOGrhdObj* o = g.obj;
  o->audio_size = 3;
  o->analysis_size = 9;
  o->state->channel[1].one_pole[0] = 0.25f;
  o->state->tracker.gain = 1.5f;
  const struct {
    int32_t (*init)(AXOGrhdObj*);
    int32_t rate;
  } inits[] = {{axo_grhd_init_32k, 32000}, {axo_grhd_init_44k, 44100}, {axo_grhd_init_48k, 48000}};
  for (const auto& in : inits) {
    SCOPED_TRACE(in.rate);
    ASSERT_EQ(in.init(o), AXO_DSP_OK);
    const AXOGrhdRateTables* t = axo_grhd_rate_tables(in.rate);
    EXPECT_EQ(o->attack, t->attack);
    EXPECT_EQ(o->release, t->release);
    EXPECT_EQ(o->state->tracker.hold_length, t->hold_length);
    EXPECT_EQ(o->size_tables[5][AXO_GRHD_PART_SECTION1], t->sizes[5] + 2);
    EXPECT_EQ(o->audio_section2, t->sizes[3] + 5);
    EXPECT_EQ(o->clarity_filter, t->sizes[3] + 8);
    EXPECT_EQ(o->analysis_section1, o->custom_filters + 10);
    EXPECT_EQ(o->state->channel[1].one_pole[0], 0.25f);
    EXPECT_EQ(o->state->tracker.gain, 1.5f);
  }
  std::vector<unsigned char> before(sizeof(AXOGrhdObj));
  std::memcpy(before.data(), o, before.size());
  EXPECT_EQ(axo_grhd_init_rate(o, 22050), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(std::memcmp(before.data(), o, before.size()), 0);
  // A stored index no selection accepts is reported.
  o->analysis_size = 12;
  EXPECT_EQ(axo_grhd_init_44k(o), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(o->audio_section1, row(44100, 3) + 2);
}

TEST(GrhdSize, CustomFiltersAreCopiedIn) {
  Grhd g(48000);
  AXOGrhdCustomFilters designed;
  designed.coefs[22] = 7.0f;  // never copied
  ASSERT_EQ(axo_grhd_design_filters(60.0f, 40.0f, 48000, &designed), AXO_DSP_OK);
  axo_grhd_set_custom_filters(g.obj, designed.coefs);
  ASSERT_EQ(axo_grhd_set_speaker_audio_size(g.obj, 9), AXO_DSP_OK);
  ASSERT_EQ(axo_grhd_set_speaker_analysis_size(g.obj, 9), AXO_DSP_OK);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(g.obj->audio_section1[i], designed.coefs[2 + i]);
    EXPECT_EQ(g.obj->analysis_section2[i], designed.coefs[13 + i]);
  }
  for (int i = 0; i < 6; ++i) EXPECT_EQ(g.obj->clarity_filter[i], designed.coefs[16 + i]);
  // The custom 60 Hz design equals the fixed 60 Hz size (size 1): same output.
  Grhd fixed(48000);
  ASSERT_EQ(axo_grhd_set_speaker_audio_size(fixed.obj, 1), AXO_DSP_OK);
  ASSERT_EQ(axo_grhd_set_speaker_analysis_size(fixed.obj, 1), AXO_DSP_OK);
  ASSERT_EQ(axo_grhd_set_speaker_analysis_size(g.obj, 9), AXO_DSP_OK);
  ASSERT_EQ(axo_grhd_design_filters(60.0f, 60.0f, 48000, &designed), AXO_DSP_OK);
  axo_grhd_set_custom_filters(g.obj, designed.coefs);
  std::vector<float> l1 = programme(512, 48000, 3), r1 = programme(512, 48000, 4);
  std::vector<float> l2 = l1, r2 = r1;
  ASSERT_EQ(g.run(l1.data(), r1.data(), 512), AXO_DSP_OK);
  ASSERT_EQ(fixed.run(l2.data(), r2.data(), 512), AXO_DSP_OK);
  EXPECT_EQ(l1, l2);
  EXPECT_EQ(r1, r2);
}

// ---------------------------------------------------------------------------
// Steps: one-pole pair, resonant sections, envelope

TEST(GrhdSteps, EnvelopeAttackAndRelease) {
  const float A = 0.9010751f, B = 0.9996529f;
  float e = 0.0f;
  std::vector<float> x = {1.0f, -1.0f, 1.0f, 0.0f, 0.0f}, out(5);
  axo_grhd_envelope(x.data(), out.data(), 5, A, B, &e);
  EXPECT_FLOAT_EQ(out[0], 1.0f - A);  // rising: v - (v - e) A
  EXPECT_FLOAT_EQ(out[1], 1.0f - (1.0f - out[0]) * A);
  EXPECT_FLOAT_EQ(out[2], 1.0f - (1.0f - out[1]) * A);
  EXPECT_FLOAT_EQ(out[3], out[2] * B);  // falling: v + (e - v) B
  EXPECT_FLOAT_EQ(out[4], out[2] * B * B);
  EXPECT_EQ(e, out[4]);
  // Decayed states are flushed at block end.
  e = 1e-16f;
  float z = 0.0f, o;
  axo_grhd_envelope(&z, &o, 1, A, B, &e);
  EXPECT_EQ(e, 0.0f);
}

// The one-pole pair is two unity-gain low-passes in series, and x - LP1(2x)
// keeps unit magnitude; the resonant sections sum in parallel.
TEST(GrhdSteps, OnePolePairAndSectionsAgainstTheirResponses) {
  const float* r = row(44100, 5);
  float st[2] = {0, 0}, sec[4] = {0, 0, 0, 0};
  std::vector<float> lp2(256), band(256);
  auto lp1 = [&](float* x, int32_t n) { axo_grhd_one_pole_pair(x, lp2.data(), n, r, st); };
  auto second = [&](float* x, int32_t n) {
    axo_grhd_one_pole_pair(x, lp2.data(), n, r, st);
    std::copy(lp2.begin(), lp2.begin() + n, x);
  };
  auto sections = [&](float* x, int32_t n) {
    axo_grhd_resonant_sections(x, band.data(), n, r + 2, r + 5, sec);
    std::copy(band.begin(), band.begin() + n, x);
  };
  const float one_pole[3] = {r[0], r[0], r[1]};
  for (double hz : {30.0, 200.0, 1500.0}) {
    SCOPED_TRACE(hz);
    const double w = omega(hz, 44100);
    const std::complex<double> h = axo_test::first_order_response(one_pole, w);
    st[0] = st[1] = 0;
    EXPECT_NEAR(std::abs(axo_test::measure_gain(lp1, hz, 44100) - h), 0.0, 1e-4);
    st[0] = st[1] = 0;
    EXPECT_NEAR(std::abs(axo_test::measure_gain(second, hz, 44100) - h * h), 0.0, 1e-4);
    const float s1[5] = {r[2], 0.0f, -r[2], r[3], r[4]}, s2[5] = {r[5], 0.0f, -r[5], r[6], r[7]};
    const std::complex<double> hs = biquad_response(s1, w) + biquad_response(s2, w);
    EXPECT_NEAR(std::abs(axo_test::measure_gain(sections, hz, 44100) - hs), 0.0, 1e-4 * std::max(1.0, std::abs(hs)));
  }
}

// ---------------------------------------------------------------------------
// Steps: gain rules on synthetic envelopes

TEST(GrhdGainRule, LevelDependentSilenceClimbsToMaxGain) {
  Grhd g;
  g.obj->level_independent = 0;
  std::vector<float> v(600, 0.0f);
  axo_grhd_gain_level_dependent(g.obj, v.data(), 600);
  for (int k : {0, 9, 99, 499}) EXPECT_NEAR(v[k], 0.0142f * (k + 1), 1e-4f) << k;
  EXPECT_EQ(v[599], 8.0f);
  EXPECT_EQ(g.obj->state->tracker.gain, 8.0f);
}

TEST(GrhdGainRule, LevelDependentSettlesAtTheFixedPoint) {
  const struct {
    float ref, v;
  } cases[] = {{1.0f, 0.5f}, {2.8169f, 0.1f}, {1.0f, 0.05f}, {4.0f, 0.3f}};
  for (const auto& c : cases) {
    Grhd g;
    g.obj->reference_gain = c.ref;
    std::vector<float> v(20000, c.v);
    axo_grhd_gain_level_dependent(g.obj, v.data(), 20000);
    const double rv = double(c.ref) * c.v;
    EXPECT_NEAR(v.back(), std::cbrt(0.71 / (rv * rv)), 1e-4) << c.ref << " " << c.v;
  }
}

// With compressor level 1 (max_gain 32) a loud onset after silence would
// throw g far below zero; the gain is held in [0, max_gain] and settles at
// the fixed point instead of flipping sign every sample.
TEST(GrhdGainRule, GainStaysInRangeAfterALoudOnset) {
  for (bool independent : {false, true}) {
    SCOPED_TRACE(independent);
    Grhd g(32000);
    g.obj->level_independent = independent;
    g.obj->max_gain = 32.0f;
    g.obj->reference_gain = 2.8169f;
    const float quiet = independent ? 1e-3f : 0.0f;
    std::vector<float> v(independent ? 32000 * 30 : 4000, quiet);
    if (independent) {
      axo_grhd_gain_level_independent(g.obj, v.data(), static_cast<int32_t>(v.size()));
    } else {
      axo_grhd_gain_level_dependent(g.obj, v.data(), static_cast<int32_t>(v.size()));
    }
    EXPECT_GT(g.obj->state->tracker.gain, 10.0f);
    std::vector<float> loud(20000, 3.0f);
    if (independent) {
      axo_grhd_gain_level_independent(g.obj, loud.data(), 20000);
    } else {
      axo_grhd_gain_level_dependent(g.obj, loud.data(), 20000);
    }
    for (float x : loud) ASSERT_TRUE(x >= 0.0f && x <= 32.0f) << x;
    // Settled: no limit cycle at the end.
    const float last = loud.back();
    for (int k = 19000; k < 20000; ++k) EXPECT_NEAR(loud[k], last, 1e-4f);
    if (!independent) {
      EXPECT_NEAR(last, std::cbrt(0.71 / (2.8169 * 3.0 * 2.8169 * 3.0)), 1e-4);
    }
  }
}

// Levels far beyond any signal (the engine bounds its input, the module
// does not): the products of the level-independent rule overflow, and the
// gain must still stay a number in [0, max_gain], not NaN from infinity
// times a zero gain.
TEST(GrhdGainRule, HugeLevelsKeepTheGainInRange) {
  for (float huge : {1e20f, 1e30f, std::numeric_limits<float>::max()}) {
    SCOPED_TRACE(huge);
    Grhd g;
    std::vector<float> v(4000, 0.5f);
    for (int k = 1000; k < 1010; ++k) v[k] = huge;
    for (int k = 2000; k < 2003; ++k) v[k] = huge / 1e6f;
    axo_grhd_gain_level_independent(g.obj, v.data(), static_cast<int32_t>(v.size()));
    for (size_t k = 0; k < v.size(); ++k) ASSERT_TRUE(v[k] >= 0.0f && v[k] <= g.obj->max_gain) << k << ": " << v[k];
    EXPECT_TRUE(std::isfinite(g.obj->state->tracker.gain));
  }
}

TEST(GrhdGainRule, LevelIndependentSteadyEnvelope) {
  // v above the peak estimate becomes the peak, I follows 1/P; below 1/3 the
  // level drops out: g = cbrt(0.71 * 9). Above it g = cbrt(0.71 / v^2).
  const struct {
    float v;
    double g;
  } cases[] = {{0.05f, std::cbrt(0.71 * 9)}, {0.1f, std::cbrt(0.71 * 9)}, {0.3f, std::cbrt(0.71 * 9)},
               {0.5f, std::cbrt(0.71 / 0.25)}, {1.0f, std::cbrt(0.71)}};
  for (const auto& c : cases) {
    Grhd g;
    std::vector<float> v(20000, c.v);
    axo_grhd_gain_level_independent(g.obj, v.data(), 20000);
    EXPECT_NEAR(v.back(), c.g, 1e-4) << c.v;
    EXPECT_EQ(g.obj->state->tracker.peak, c.v);
    EXPECT_NEAR(g.obj->state->tracker.inverse_peak, std::max(1.0, 1.0 / c.v), 1e-3 / c.v);
  }
  // Digital silence keeps g at 0.
  Grhd s;
  std::vector<float> zero(48000, 0.0f);
  axo_grhd_gain_level_independent(s.obj, zero.data(), 48000);
  EXPECT_EQ(s.obj->state->tracker.gain, 0.0f);
}

TEST(GrhdGainRule, HoldExpiresAfterExactlyTheHoldLength) {
  for (int32_t rate : {32000, 44100, 48000}) {
    SCOPED_TRACE(rate);
    Grhd g(rate);
    const int32_t L = axo_grhd_rate_tables(rate)->hold_length;
    const AXOGrhdTracker& t = g.obj->state->tracker;
    auto feed = [&](float value, int32_t count) {
      std::vector<float> v(static_cast<size_t>(count), value);
      axo_grhd_gain_level_independent(g.obj, v.data(), count);
    };
    feed(1.0f, 1);  // a new hold and a new peak; too loud to move the floor
    EXPECT_EQ(t.held, 1.0f);
    EXPECT_EQ(t.peak, 1.0f);
    EXPECT_EQ(t.flag, 1);
    EXPECT_EQ(t.floor, 1e-8f);
    feed(0.25f, L - 1);
    EXPECT_EQ(t.held, 1.0f);
    EXPECT_EQ(t.counter, L - 1);
    EXPECT_EQ(t.running_max, 0.25f);
    feed(0.25f, 1);  // the L-th sample below the hold: it expires
    EXPECT_EQ(t.held, 0.25f);
    EXPECT_EQ(t.counter, 0);
    EXPECT_EQ(t.flag, 0);
    EXPECT_EQ(t.peak, 1.0f);  // H was not below P

    // A new hold below the peak sets the flag even though the floor does not
    // move; when it expires the peak moves halfway to the held value.
    feed(0.5f, 1);
    EXPECT_EQ(t.flag, 1);
    EXPECT_EQ(t.floor, 1e-8f);
    feed(0.1f, L);
    EXPECT_EQ(t.held, 0.1f);
    EXPECT_EQ(t.flag, 0);
    EXPECT_FLOAT_EQ(t.peak, 0.75f);
  }
}

TEST(GrhdGainRule, FloorMovesOncePerHold) {
  Grhd g;
  const AXOGrhdTracker& t = g.obj->state->tracker;
  const float cap = 0.03164557f * 0.03164557f * 0.031646f;  // the floor's step limit at the reset peak
  std::vector<float> v(1, 1e-4f);
  axo_grhd_gain_level_independent(g.obj, v.data(), 1);
  const float f1 = (1e-8f + cap) * 0.5f;
  EXPECT_FLOAT_EQ(t.floor, f1);
  EXPECT_EQ(t.peak, 0.031646f);
  v[0] = 1e-4f;  // the same hold again: flag already set
  axo_grhd_gain_level_independent(g.obj, v.data(), 1);
  EXPECT_FLOAT_EQ(t.floor, f1);
  // Expire the hold (31.6 F is above H, so the peak stays), then a new hold
  // with the flag clear moves the floor again.
  std::vector<float> low(2400, 5e-5f);
  axo_grhd_gain_level_independent(g.obj, low.data(), 2400);
  EXPECT_EQ(t.held, 5e-5f);
  EXPECT_EQ(t.flag, 0);
  EXPECT_EQ(t.peak, 0.031646f);
  v[0] = 6e-5f;
  axo_grhd_gain_level_independent(g.obj, v.data(), 1);
  EXPECT_FLOAT_EQ(t.floor, (f1 + cap) * 0.5f);
}

// ---------------------------------------------------------------------------
// Steps: clarity mix

TEST(GrhdClarity, MixWeightsFollowTheClarityLevel) {
  const struct {
    float level, mix;
  } cases[] = {{1.0f, 0.1f}, {0.5f, 0.2f}, {0.0f, 0.5f}, {0.25f, 0.325f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    Grhd g(32000);
    ASSERT_EQ(axo_grhd_set_bass_clarity_level(g.obj, c.level), AXO_DSP_OK);
    EXPECT_EQ(g.obj->bass_clarity_level, c.level);
    EXPECT_FLOAT_EQ(g.obj->clarity_mix, c.mix);
    ASSERT_EQ(axo_grhd_set_speaker_audio_size(g.obj, 4), AXO_DSP_OK);
    float state[2] = {0, 0};
    std::vector<float> tmp(256);
    auto process = [&](float* x, int32_t n) { axo_grhd_clarity_mix(g.obj, x, tmp.data(), n, state); };
    for (double hz : {60.0, 425.0, 2000.0}) {
      const std::complex<double> want =
          (0.5 - c.mix) * biquad_response(g.obj->clarity_filter, omega(hz, 32000)) + (0.5 + c.mix);
      EXPECT_NEAR(std::abs(axo_test::measure_gain(process, hz, 32000) - want), 0.0, 1e-4) << hz;
    }
  }
  Grhd g;
  for (float bad : {-0.01f, 1.01f, std::numeric_limits<float>::quiet_NaN()}) {
    EXPECT_EQ(axo_grhd_set_bass_clarity_level(g.obj, bad), AXO_DSP_OUT_OF_RANGE);
  }
  EXPECT_EQ(g.obj->bass_clarity_level, 0.5f);
  EXPECT_EQ(g.obj->clarity_mix, 0.2f);
}

// ---------------------------------------------------------------------------
// Processing

// With grhd_level 0 each channel leaves as x - LP1(2x): the first-order
// all-pass (a - z^-1) / (1 - a z^-1) of the one-pole {b, a}.
TEST(GrhdProcess, AllPassWithLevelZero) {
  for (int32_t mode : {1, 0}) {
    for (int32_t size : {0, 4, 8}) {
      for (int32_t rate : {32000, 48000}) {
        SCOPED_TRACE(testing::Message() << "stereo " << mode << " size " << size << " rate " << rate);
        Grhd g(rate);
        g.obj->stereo_mode = mode;
        g.obj->grhd_level = 0.0f;
        g.obj->input_gain = 1.0f;
        ASSERT_EQ(axo_grhd_set_bass_clarity_level(g.obj, 0.0f), AXO_DSP_OK);
        ASSERT_EQ(axo_grhd_set_speaker_audio_size(g.obj, size), AXO_DSP_OK);
        std::vector<float> right(256);
        auto process = [&](float* x, int32_t n) {
          std::copy(x, x + n, right.begin());
          ASSERT_EQ(g.run(x, right.data(), n), AXO_DSP_OK);
          for (int32_t i = 0; i < n; ++i) ASSERT_EQ(right[i], x[i]);
        };
        const float a = g.obj->audio_one_pole[1];
        const float allpass[3] = {a, -1.0f, a};
        for (double hz : {20.0, 60.0, 400.0, 3000.0}) {
          const std::complex<double> want = axo_test::first_order_response(allpass, omega(hz, rate));
          const std::complex<double> got = axo_test::measure_gain(process, hz, rate);
          EXPECT_NEAR(std::abs(got), 1.0, 1e-4) << hz;
          EXPECT_NEAR(std::abs(got - want), 0.0, 1e-4) << hz;
        }
      }
    }
  }
}

// Stereo mode filters each channel on its own but drives both with one gain
// taken from the louder envelope: swapping the channels swaps the outputs.
TEST(GrhdProcess, StereoChannelsShareTheLouderEnvelope) {
  Grhd a, b;
  const std::vector<float> x = programme(1024, 48000, 5);
  std::vector<float> la = x, ra(1024, 0.0f), lb(1024, 0.0f), rb = x;
  for (int blk = 0; blk < 4; ++blk) {
    ASSERT_EQ(a.run(la.data() + 256 * blk, ra.data() + 256 * blk, 256), AXO_DSP_OK);
    ASSERT_EQ(b.run(lb.data() + 256 * blk, rb.data() + 256 * blk, 256), AXO_DSP_OK);
  }
  EXPECT_EQ(la, rb);
  EXPECT_EQ(ra, lb);
  for (float v : ra) ASSERT_EQ(v, 0.0f);
}

// Mono mode works on L + R with the left states, stereo mode on 2 L per
// channel: with unity input gain, mono equals stereo mode fed with
// ((L + R) / 2, 0), whose right envelope is silent, plus half the difference:
// mono left = stereo left + (L - R) / 2, mono right = stereo left + (R - L) / 2.
TEST(GrhdProcess, MonoModeIsStereoModeOnTheSum) {
  const int32_t n = 256;
  Grhd mono, stereo;
  mono.obj->stereo_mode = 0;
  stereo.obj->stereo_mode = 1;
  mono.obj->input_gain = stereo.obj->input_gain = 1.0f;
  for (int b = 0; b < 6; ++b) {
    const std::vector<float> l0 = programme(n, 48000, 30 + b), r0 = mt_noise(n, 0.3f, 40 + b);
    std::vector<float> lm = l0, rm = r0, ls(n), rs(n, 0.0f);
    for (int32_t i = 0; i < n; ++i) ls[i] = 0.5f * (l0[i] + r0[i]);
    ASSERT_EQ(mono.run(lm.data(), rm.data(), n), AXO_DSP_OK);
    ASSERT_EQ(stereo.run(ls.data(), rs.data(), n), AXO_DSP_OK);
    for (int32_t i = 0; i < n; ++i) {
      ASSERT_NEAR(lm[i], ls[i] + 0.5f * (l0[i] - r0[i]), 2e-6f * (1.0f + std::fabs(ls[i]))) << b << " " << i;
      ASSERT_NEAR(rm[i], ls[i] + 0.5f * (r0[i] - l0[i]), 2e-6f * (1.0f + std::fabs(ls[i]))) << b << " " << i;
    }
  }
}

TEST(GrhdProcess, BassOnlyContract) {
  const int32_t n = 256;
  // Disabled: the two bass blocks read as zeros, channels take the bypass gain.
  {
    Grhd g;
    g.obj->enable = 0;
    g.obj->bass_only = 1;
    std::fill(g.w(), g.w() + 6 * n, 123.0f);
    std::vector<float> l = programme(n, 48000, 1), r = programme(n, 48000, 2);
    const std::vector<float> l0 = l, r0 = r;
    ASSERT_EQ(g.run(l.data(), r.data(), n), AXO_DSP_OK);
    for (int32_t i = 0; i < 2 * n; ++i) ASSERT_EQ(g.w()[i], 0.0f) << i;
    for (int32_t i = 0; i < n; ++i) {
      ASSERT_EQ(l[i], l0[i] * 0.707f);
      ASSERT_EQ(r[i], r0[i] * 0.707f);
    }
  }
  // Enabled: the channels keep their bass removed (the all-passed signal) and
  // the bass the normal mode adds is in w0 (left or mono) and w1 (right).
  for (int32_t mode : {1, 0}) {
    SCOPED_TRACE(mode);
    Grhd added, only, allpass;
    for (Grhd* g : {&added, &only, &allpass}) g->obj->stereo_mode = mode;
    only.obj->bass_only = 1;
    allpass.obj->grhd_level = 0.0f;
    for (int b = 0; b < 8; ++b) {
      const std::vector<float> l0 = programme(n, 48000, 10 + b), r0 = mt_noise(n, 0.5f, 20 + b);
      std::vector<float> la = l0, ra = r0, lb = l0, rb = r0, lc = l0, rc = r0;
      ASSERT_EQ(added.run(la.data(), ra.data(), n), AXO_DSP_OK);
      ASSERT_EQ(only.run(lb.data(), rb.data(), n), AXO_DSP_OK);
      ASSERT_EQ(allpass.run(lc.data(), rc.data(), n), AXO_DSP_OK);
      const float* w0 = only.w();
      const float* w1 = mode ? only.w() + n : w0;  // mono: the same bass on both channels
      for (int32_t i = 0; i < n; ++i) {
        ASSERT_EQ(lb[i], lc[i]) << i;
        ASSERT_EQ(rb[i], rc[i]) << i;
        ASSERT_EQ(la[i], lb[i] + w0[i]) << i;
        ASSERT_EQ(ra[i], rb[i] + w1[i]) << i;
      }
    }
    // The bass is not trivially zero.
    float peak = 0.0f;
    for (int32_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(only.w()[i]));
    EXPECT_GT(peak, 0.01f);
  }
}

// Every state carries from sample to sample, so cutting a stream into other
// blocks changes nothing.
TEST(GrhdProcess, SplitInvarianceAcrossBlockCuts) {
  struct Config {
    int32_t stereo, independent, split, bass_only;
    float clarity;
  } configs[] = {{1, 1, 0, 0, 0.5f}, {1, 0, 1, 0, 1.0f}, {0, 1, 1, 0, 0.5f}, {0, 0, 0, 1, 0.0f}, {1, 1, 1, 1, 0.3f}};
  const int32_t total = 2048;
  const int32_t cuts[] = {1, 255, 256, 511, 1025};
  for (const Config& c : configs) {
    SCOPED_TRACE(testing::Message() << c.stereo << c.independent << c.split << c.bass_only);
    Grhd whole(44100), pieces(44100);
    for (Grhd* g : {&whole, &pieces}) {
      g->obj->stereo_mode = c.stereo;
      g->obj->level_independent = c.independent;
      g->obj->split_analysis = c.split;
      g->obj->bass_only = c.bass_only;
      g->obj->reference_gain = 2.8169f;
      ASSERT_EQ(axo_grhd_set_bass_clarity_level(g->obj, c.clarity), AXO_DSP_OK);
      ASSERT_EQ(axo_grhd_set_speaker_audio_size(g->obj, 2), AXO_DSP_OK);
      ASSERT_EQ(axo_grhd_set_speaker_analysis_size(g->obj, 1), AXO_DSP_OK);
    }
    std::vector<float> l1 = programme(total, 44100, 7), r1 = mt_noise(total, 0.4f, 8);
    std::vector<float> l2 = l1, r2 = r1;
    ASSERT_EQ(whole.run(l1.data(), r1.data(), total), AXO_DSP_OK);
    std::vector<float> bass_whole(whole.w(), whole.w() + total);
    std::vector<float> bass_pieces;
    int32_t at = 0;
    for (int32_t len : cuts) {
      ASSERT_EQ(pieces.run(l2.data() + at, r2.data() + at, len), AXO_DSP_OK);
      bass_pieces.insert(bass_pieces.end(), pieces.w(), pieces.w() + len);
      at += len;
    }
    ASSERT_EQ(at, total);
    EXPECT_EQ(l1, l2);
    EXPECT_EQ(r1, r2);
    if (c.bass_only) {
      EXPECT_EQ(bass_whole, bass_pieces);
    }
    EXPECT_EQ(whole.obj->state->tracker.gain, pieces.obj->state->tracker.gain);
  }
}

TEST(GrhdProcess, SplitAnalysisTakesTheEnvelopeFromTheAnalysisFilter) {
  auto run = [](int32_t split, int32_t analysis, int32_t independent, float ref) {
    Grhd g(48000);
    g.obj->split_analysis = split;
    g.obj->level_independent = independent;
    g.obj->reference_gain = ref;
    EXPECT_EQ(axo_grhd_set_speaker_audio_size(g.obj, 3), AXO_DSP_OK);
    EXPECT_EQ(axo_grhd_set_speaker_analysis_size(g.obj, analysis), AXO_DSP_OK);
    std::vector<float> l = programme(2048, 48000, 9), r = programme(2048, 48000, 10);
    for (int b = 0; b < 4; ++b) EXPECT_EQ(g.run(l.data() + 512 * b, r.data() + 512 * b, 512), AXO_DSP_OK);
    l.insert(l.end(), r.begin(), r.end());
    return l;
  };
  // The same filter on both roads: identical to no split.
  EXPECT_EQ(run(1, 3, 1, 1.0f), run(0, 3, 1, 1.0f));
  // With reference gain 0 the level-dependent gain ignores the envelope: the
  // audio filter alone shapes the output, whatever the analysis size.
  EXPECT_EQ(run(1, 8, 0, 0.0f), run(0, 3, 0, 0.0f));
  // Otherwise the analysis size steers the gain, and only with the split on.
  EXPECT_NE(run(1, 8, 1, 1.0f), run(0, 3, 1, 1.0f));
  EXPECT_EQ(run(0, 8, 1, 1.0f), run(0, 3, 1, 1.0f));
}

TEST(GrhdProcess, GainsAreAppliedAroundTheInnerSteps) {
  // Powers of two scale exactly through the linear path (level 0).
  Grhd a, b;
  for (Grhd* g : {&a, &b}) g->obj->grhd_level = 0.0f;
  a.obj->input_gain = 1.0f;
  b.obj->input_gain = 0.5f;
  b.obj->output_gain = 4.0f;
  std::vector<float> la = programme(512, 48000, 1), ra = la, lb = la, rb = la;
  ASSERT_EQ(a.run(la.data(), ra.data(), 512), AXO_DSP_OK);
  ASSERT_EQ(b.run(lb.data(), rb.data(), 512), AXO_DSP_OK);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(lb[i], 2.0f * la[i]) << i;
}

TEST(GrhdProcess, RefusesNullPointersAndIgnoresEmptyBlocks) {
  Grhd g;
  std::vector<float> l = programme(64, 48000, 1), r = l;
  const std::vector<float> l0 = l;
  const AXOStereoBuffers io{l.data(), r.data()}, half{nullptr, r.data()};
  EXPECT_EQ(axo_grhd_process(nullptr, &io, 64, g.ws.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_grhd_process(g.obj, nullptr, 64, g.ws.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_grhd_process(g.obj, &half, 64, g.ws.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_grhd_process(g.obj, &io, 64, nullptr), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_grhd_process(g.obj, &io, 0, g.ws.data()), AXO_DSP_OK);
  EXPECT_EQ(axo_grhd_process(g.obj, &io, -3, g.ws.data()), AXO_DSP_OK);
  EXPECT_EQ(l, l0);
  g.obj->audio_section1 = nullptr;
  EXPECT_EQ(axo_grhd_process(g.obj, &io, 64, g.ws.data()), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(l, l0);
  EXPECT_EQ(axo_grhd_workspace_bytes(256), 6u * 256u * sizeof(float) + 7u);
}

}  // namespace

namespace {

// Stereo mode runs both channels side by side; the result must equal the
// steps of one channel run on the left and then on the right, bit for bit
// (outputs and every state), with and without the split analysis filter.
TEST(GrhdProcess, StereoModeEqualsTheOneChannelStepsPerChannel) {
  for (int32_t split : {0, 1}) {
    for (int32_t independent : {0, 1}) {
      SCOPED_TRACE(split);
      SCOPED_TRACE(independent);
      Grhd g, ref;
      for (Grhd* x : {&g, &ref}) {
        x->obj->stereo_mode = 1;
        x->obj->split_analysis = split;
        x->obj->level_independent = independent;
        ASSERT_EQ(axo_grhd_set_speaker_sizes(x->obj, 2, 6), AXO_DSP_OK);
        ASSERT_EQ(axo_grhd_set_bass_clarity_level(x->obj, 0.3f), AXO_DSP_OK);
      }
      AXOGrhdObj* o = ref.obj;
      AXOGrhdChannelState& cl = o->state->channel[0];
      AXOGrhdChannelState& cr = o->state->channel[1];
      unsigned seed = 5;
      for (int32_t n : {256, 97, 256}) {
        std::vector<float> l = programme(n, 48000, seed++), r = programme(n, 48000, seed++);
        std::vector<float> wl = l, wr = r;
        ASSERT_EQ(g.run(l.data(), r.data(), n), AXO_DSP_OK);

        // The reference: one channel at a time through the public steps,
        // between the module's input and output gains.
        axo_apply_gain_unless_unity(wl.data(), n, o->input_gain);
        axo_apply_gain_unless_unity(wr.data(), n, o->input_gain);
        const size_t sn = static_cast<size_t>(n);
        std::vector<float> w(6 * sn);
        float *w0 = w.data(), *w1 = w0 + sn, *w2 = w1 + sn, *w3 = w2 + sn, *w4 = w3 + sn, *w5 = w4 + sn;
        const float* env_s1 = split == 1 ? o->analysis_section1 : o->audio_section1;
        const float* env_s2 = split == 1 ? o->analysis_section2 : o->audio_section2;
        for (int c = 0; c < 2; ++c) {
          std::vector<float>& x = c == 0 ? wl : wr;
          AXOGrhdChannelState& st = c == 0 ? cl : cr;
          float* lp2 = c == 0 ? w0 : w1;
          float* band = c == 0 ? w2 : w3;
          for (int32_t i = 0; i < n; ++i) w4[i] = 2.0f * x[i];
          axo_grhd_one_pole_pair(w4, lp2, n, o->audio_one_pole, st.one_pole);
          for (int32_t i = 0; i < n; ++i) x[i] -= w4[i];
          axo_grhd_resonant_sections(lp2, band, n, env_s1, env_s2,
                                     split == 1 ? st.analysis_sections : st.audio_sections);
        }
        axo_grhd_envelope(w2, w4, n, o->attack, o->release, &cl.envelope);
        axo_grhd_envelope(w3, w5, n, o->attack, o->release, &cr.envelope);
        for (int32_t i = 0; i < n; ++i) w4[i] = w4[i] >= w5[i] ? w4[i] : w5[i];
        if (independent == 1) {
          axo_grhd_gain_level_independent(o, w4, n);
        } else {
          axo_grhd_gain_level_dependent(o, w4, n);
        }
        if (split == 1) {
          axo_grhd_resonant_sections(w0, w2, n, o->audio_section1, o->audio_section2, cl.audio_sections);
          axo_grhd_resonant_sections(w1, w3, n, o->audio_section1, o->audio_section2, cr.audio_sections);
        }
        axo_grhd_clarity_mix(o, w2, w5, n, cl.clarity);
        axo_grhd_clarity_mix(o, w3, w5, n, cr.clarity);
        for (int32_t i = 0; i < n; ++i) {
          wl[i] += o->grhd_level * (w2[i] * w4[i] + 0.5f * w0[i]);
          wr[i] += o->grhd_level * (w3[i] * w4[i] + 0.5f * w1[i]);
        }
        axo_apply_gain_unless_unity(wl.data(), n, o->output_gain);
        axo_apply_gain_unless_unity(wr.data(), n, o->output_gain);
        ASSERT_TRUE(axo_test::same_bits(l, wl));
        ASSERT_TRUE(axo_test::same_bits(r, wr));
        ASSERT_EQ(std::memcmp(g.obj->state, ref.obj->state, sizeof(AXOGrhdState)), 0);
      }
    }
  }
}

}  // namespace
