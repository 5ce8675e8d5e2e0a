// One host Process call of "AXO Tessaro" (256 stereo frames at 48 kHz)
// through the library's exports, per main technology, with every module
// of the chain switched on; and the disabled road. At real time one block
// lasts 256 / 48000 s = 5.33 ms.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "axo_host_library.h"

namespace {

axohost::DspLibrary& Lib() {
  static axohost::DspLibrary lib(AXOTECH_LIBRARY_PATH);
  return lib;
}

void EveryModuleOn(IAXODSP* t) {
  for (const char* id : {"TX3D-LevoraHD Enable", "TX3D-GRHD Enable", "TX3D-Lucen Enable", "TX3D-Space HPF Enable",
                         "TX3D-RQ3D Surround Boost Enable", "TX3D-RQHP RQ Decoder Enable", "TX3D-GEQ Enable",
                         "TX3D-HPF Enable", "TX3D-AEQ Enable", "TX3D-Hard Limiter Enable",
                         "TX3D-Hard Limiter Anticlip Enable", "TX3D-VL Enable"})
    t->SetParameterInt(id, 1);
  for (int b = 0; b < 12; ++b) {
    for (const char* side : {"Left", "Right"}) {
      const std::string p = std::string("TX3D-PEQ ") + side + " Band " + std::to_string(b) + " ";
      t->SetParameterInt((p + "Enable").c_str(), 1);
      t->SetParameterInt((p + "Frequency").c_str(), 100 + 900 * b);
      t->SetParameterInt((p + "Gain").c_str(), (b % 2 ? 30 : -30));
    }
  }
  t->SetParameterInt("TX3D-GEQ 1kHz Gain", 30);
}

void Run(benchmark::State& state, const char* mainTech, bool enabled) {
  axohost::Tech t(Lib(), "AXO Tessaro");
  if (!t || !t->Init(2, 48000)) {
    state.SkipWithError("cannot create AXO Tessaro");
    return;
  }
  EveryModuleOn(t.get());
  t->SetParameterText("TX3D-Main Tech", mainTech);
  if (!enabled) t->SetParameterInt("TX3D-Process Enable", 0);
  std::vector<float> l(256), r(256), ol(256), orr(256);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  for (size_t i = 0; i < 256; ++i) l[i] = u(rng), r[i] = u(rng);
  AXODSPChannelBuffer in1{r.data(), 1, nullptr}, in0{l.data(), 0, &in1};
  AXODSPChannelBuffer out1{orr.data(), 1, nullptr}, out0{ol.data(), 0, &out1};
  for (auto _ : state) {
    t->Process(&in0, &out0, 256);
    benchmark::DoNotOptimize(ol.data());
  }
  // Elapsed time over (iterations x block duration / 100): the share of one
  // core the stream needs at real time, in per cent.
  state.counters["pct_core"] = benchmark::Counter(static_cast<double>(state.iterations()) * (256.0 / 48000.0) / 100.0,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK_CAPTURE(Run, none, "TX3D-None", true);
BENCHMARK_CAPTURE(Run, kivohdx, "TX3D-KIVOHDX", true);
BENCHMARK_CAPTURE(Run, amhd, "TX3D-AMHD", true);
BENCHMARK_CAPTURE(Run, rq3d, "TX3D-RQ3D", true);
BENCHMARK_CAPTURE(Run, rqhp, "TX3D-RQHP", true);
BENCHMARK_CAPTURE(Run, grhd, "TX3D-GRHD", true);
BENCHMARK_CAPTURE(Run, disabled, "TX3D-AMHD", false);
