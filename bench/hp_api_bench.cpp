// ZphProcess cost per call of 512 stereo float frames, at the default
// sizing (12 pairs, 1024-tap rooms, 128-tap equaliser) with a 2-channel
// 1024-tap room installed: convolution, reverberator and limiter running.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/bench_support.h"
#include "headphone/engine/zph_api.h"

namespace {

// A room record of `pairs` channels (mask 0x6) with decaying noise taps.
std::vector<uint8_t> makeRoom(int32_t pairs, int32_t taps) {
  // Zero-filled at the full record size, so bytes that neither copy below writes stay zero.
  std::vector<uint8_t> bytes(ZphRoomModelDataSize(pairs, taps), 0);
  ZphRoomModelData head{};
  head.channelMask = 0x6;
  head.numPairs = pairs;
  head.brirLength = taps;
  head.sampleRate = 48000;
  head.reverbGain = 42598;
  head.reverbCut = 230;
  std::memcpy(bytes.data(), &head, sizeof(head));
  // One shift word per filter comes first, then the taps filter by filter. Two pairs of 1024 taps
  // give 4 + 4096 = 4100 words.
  std::vector<int16_t> words(2 * pairs + 2 * static_cast<size_t>(pairs) * taps);
  axo_bench::Lcg lcg(7);
  for (int32_t f = 0; f < 2 * pairs; ++f) words[f] = 15;  // taps scaled by 2^-15
  for (int32_t f = 0; f < 2 * pairs; ++f) {
    for (int32_t t = 0; t < taps; ++t) {
      const float decay = 1.0f - static_cast<float>(t) / static_cast<float>(taps);
      // Filter f starts at 2 * pairs + f * taps, so with two pairs filter 1 begins at word 4 +
      // 1024 = 1028. The decay is linear, and the peak of 8000 fits in 16 bits, being about 0.24
      // after the shift by 15.
      words[2 * pairs + static_cast<size_t>(f) * taps + t] = static_cast<int16_t>(8000.0f * decay * lcg.next());
    }
  }
  std::memcpy(bytes.data() + ZPH_ROOM_OFFSET_SHIFT, words.data(), words.size() * sizeof(int16_t));
  return bytes;
}

void BM_ZphProcessStereo512(benchmark::State& state) {
  const ZphEngineConfig config = {12, 1024, 128, 512};
  ZphInstance* inst = nullptr;
  if (ZphCreate(&inst, &config) != QEL_OK) {
    state.SkipWithError("ZphCreate failed");
    return;
  }
  const std::vector<uint8_t> room = makeRoom(2, 1024);
  // The engine receives a pointer to the record, and room stays alive until after ZphDestroy.
  if (ZphSetParam(inst, QEL_PARAM_ZPH_ROOM_MODEL_PTR, room.data()) != QEL_OK) {
    state.SkipWithError("room install failed");
    // Nothing releases the instance automatically, so this early exit destroys it too.
    ZphDestroy(inst);
    return;
  }
  constexpr int32_t n = 512;
  std::vector<float> l = axo_bench::noise(n, 1, 0.3f), r = axo_bench::noise(n, 2, 0.3f), ol(n), orr(n);
  void* ins[2] = {l.data(), r.data()};
  void* outs[2] = {ol.data(), orr.data()};
  int32_t st = QEL_OK;
  for (auto _ : state) {
    st = ZphProcess(inst, ins, 1, ZPH_FORMAT_FLOAT32, outs, 1, ZPH_FORMAT_FLOAT32, n);
    benchmark::DoNotOptimize(ol.data());
    benchmark::ClobberMemory();
  }
  // The loop overwrites st on each pass, so this check sees the status of the last call and adds
  // no branch to the timed work.
  if (st != QEL_OK) state.SkipWithError("ZphProcess failed");
  state.SetItemsProcessed(state.iterations() * n);
  ZphDestroy(inst);
}
BENCHMARK(BM_ZphProcessStereo512)->Unit(benchmark::kMicrosecond);

}  // namespace
