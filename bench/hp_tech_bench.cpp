// "QEL ZPH" as a host drives it: one Process call of 512 frames through
// the technology object (lock, channel maps, engine), with a room installed
// from a configuration-set file: stereo with a 2-channel 1024-tap room,
// and 8 inputs with a 7.1 room of 1024 taps.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "headphone/tech/axo_tech_zph.h"
#include "host/support/zph_room_files.h"

namespace {

void HostProcess(benchmark::State& state, int channels, uint32_t mask) {
  const zphroom::Room room = zphroom::RandomRoom(3, static_cast<uint32_t>(channels), 10, mask);
  const std::string path = "/tmp/axo-zph-bench-" + std::to_string(getpid()) + ".qelcs";
  const std::string file = zphroom::QelcsFile(room, {48000});
  zphroom::WriteFile(path, file.data(), file.size());
  AXOTech_Zph tech;
  bool ok = tech.Init(channels, 48000);
  ok = ok && tech.SetParameterText("ZPH-QELCS File", path.c_str());
  ok = ok && tech.SetParameterInt(channels > 2 ? "ZPH-Multi-Ch Room Model Id" : "ZPH-Stereo Room Model Id", 0);
  std::remove(path.c_str());
  if (!ok) {
    state.SkipWithError("room not installed");
    return;
  }
  std::vector<std::vector<float>> in, out(channels, std::vector<float>(512));
  std::vector<AXODSPChannelBuffer> inNodes(channels), outNodes(channels);
  for (int c = 0; c < channels; ++c) in.push_back(axo_bench::noise(512, 10 + c, 0.25f));
  for (int c = 0; c < channels; ++c) {
    inNodes[c] = {in[c].data(), c, &inNodes[(c + 1) % channels]};
    outNodes[c] = {out[c].data(), c, &outNodes[(c + 1) % channels]};
  }
  // One block first: the engine's output lags its input by one block.
  tech.Process(&inNodes[0], &outNodes[0], 512);
  for (auto _ : state) {
    benchmark::DoNotOptimize(tech.Process(&inNodes[0], &outNodes[0], 512));
    benchmark::ClobberMemory();
  }
  // A refused block would be silence: make sure the room really rendered.
  float peak = 0.0f;
  for (int c = 0; c < 2; ++c)
    for (float v : out[c]) peak = std::max(peak, std::fabs(v));
  if (peak == 0.0f) state.SkipWithError("no rendered output");
  state.SetItemsProcessed(state.iterations() * 512);
}

void BM_ZphHostProcessStereo1024(benchmark::State& state) { HostProcess(state, 2, 0x6); }
void BM_ZphHostProcess71Room8Inputs(benchmark::State& state) { HostProcess(state, 8, 0x7A7); }

BENCHMARK(BM_ZphHostProcessStereo1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZphHostProcess71Room8Inputs)->Unit(benchmark::kMicrosecond);

}  // namespace
