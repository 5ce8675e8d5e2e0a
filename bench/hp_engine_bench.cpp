// One 512-frame block of the headphone engine, whole chain (gain, room
// convolution, headphone equaliser, reverberator, limiter).
//
// Arguments: configured channel pairs, taps per room filter, input
// channels, room layout (0: stereo room 0x6, 1: 7.1 room 0x7A7), headphone
// equaliser (0: bypassed, the default setting; 1: a 128-tap equaliser on).
// Every other setting is the engine's default (reverberator and limiter on).
// Counters: "us_per_block" and "x_realtime" (512 / 48000 s over the block
// time).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "headphone/engine/zph_engine.h"

namespace {

// Builds a headphone engine in caller-owned memory, gives it a synthetic room and equaliser, then
// times repeated processing of one noise block. The same scratch buffer serves both the setup
// calls and the processing. A single seeded generator supplies the room taps, equaliser taps and
// input samples in that order, so runs with equal arguments see equal data.
constexpr double kBlockSeconds = 512.0 / 48000.0;

struct Lcg {
  uint32_t s;
  int16_t Tap() {
    s = s * 1664525u + 1013904223u;
    // The high half is used because the low bits of a power-of-two congruential generator repeat
    // after short periods.
    return static_cast<int16_t>(s >> 16);
  }
  float Sample() {
    s = s * 1664525u + 1013904223u;
    // The 24-bit value fits a float exactly; dividing by 2^23 and subtracting 1 gives the range -1
    // up to, but not including, 1.
    return static_cast<float>(s >> 8) / 8388608.0f - 1.0f;
  }
};

void BM_EngineBlock(benchmark::State& state) {
  const int32_t pairs = static_cast<int32_t>(state.range(0));
  const int32_t taps = static_cast<int32_t>(state.range(1));
  const int32_t inputs = static_cast<int32_t>(state.range(2));
  const bool surround = state.range(3) != 0;
  const bool equaliser = state.range(4) != 0;
  const ZphEngineConfig config{pairs, taps, 128, 512};
  // Rounds bytes up to whole 64-bit words, which also keeps the block 8-byte aligned.
  std::vector<uint64_t> arena((ZphEngineGetSize(&config) + 7) / 8);
  std::vector<uint64_t> scratch((ZphEngineGetScratchSize(&config) + 7) / 8);
  ZphEngine* engine = nullptr;
  if (ZphEngineCreate(&engine, arena.data(), nullptr, &config) != QEL_OK) {
    state.SkipWithError("create");
    return;
  }
  const int32_t roomMask = surround ? 0x7A7 : 0x6;
  const int32_t roomPairs = surround ? 8 : 2;
  const uint64_t bytes = ZphRoomModelDataSize(roomPairs, taps);
  std::vector<uint64_t> record((bytes + 7) / 8, 0);
  ZphRoomModelData h{};
  h.channelMask = roomMask;
  h.numPairs = roomPairs;
  h.brirLength = taps;
  h.sampleRate = 48000;
  h.reverbGain = 20000;
  h.reverbCut = 8000;
  std::memcpy(record.data(), &h, sizeof h);
  // The offset 40 is in bytes, hence the byte-pointer cast. One word per filter comes first, then
  // the taps: a stereo room of 1024 taps gets 4 words, then 4096 taps.
  int16_t* words = reinterpret_cast<int16_t*>(reinterpret_cast<uint8_t*>(record.data()) + 40);
  Lcg rng{1};
  for (int32_t f = 0; f < 2 * roomPairs; ++f) words[f] = 20;
  for (uint64_t i = 0; i < 2ull * roomPairs * taps; ++i) words[2 * roomPairs + i] = rng.Tap();
  if (ZphEngineSetRoomModel(engine, reinterpret_cast<const ZphRoomModelData*>(record.data()), bytes,
                            scratch.data()) != QEL_OK) {
    state.SkipWithError("room");
    return;
  }
  std::vector<uint64_t> eq((ZphHeadphoneEqDataSize(128) + 7) / 8, 0);
  ZphHeadphoneEqData e{};
  e.sampleRate = 48000;
  e.length = 128;
  e.shiftLeft = e.shiftRight = 15;
  std::memcpy(eq.data(), &e, sizeof e);
  int16_t* eqTaps = reinterpret_cast<int16_t*>(reinterpret_cast<uint8_t*>(eq.data()) + 28);
  // Two sets of 128 taps, scaled down to -4096..4095.
  for (int i = 0; i < 256; ++i) eqTaps[i] = static_cast<int16_t>(rng.Tap() / 8);
  ZphEngineSetHeadphoneEq(engine, reinterpret_cast<const ZphHeadphoneEqData*>(eq.data()),
                          ZphHeadphoneEqDataSize(128), scratch.data());
  // The equaliser data is passed in either way, so the eq argument changes only this flag.
  ZphEngineSetBypassHeadphoneEq(engine, equaliser ? 0 : 1);

  std::vector<std::vector<float>> source(inputs, std::vector<float>(512));
  for (auto& ch : source)
    for (float& x : ch) x = 0.25f * rng.Sample();
  std::vector<std::vector<float>> in(inputs, std::vector<float>(512)), out(2, std::vector<float>(512));
  std::vector<float*> inPtr(inputs);
  for (int32_t i = 0; i < inputs; ++i) inPtr[i] = in[i].data();
  float* outPtr[2] = {out[0].data(), out[1].data()};
  const ZphChannelMask mask = inputs == 2 ? 0x6 : inputs == 8 ? 0x7A7 : 0;

  for (auto _ : state) {
    // Refilling the inputs gives each block the same signal whatever the previous call left there;
    // the copies count in the measured time.
    for (int32_t i = 0; i < inputs; ++i) std::memcpy(in[i].data(), source[i].data(), 512 * sizeof(float));
    if (ZphEngineProcess(engine, inPtr.data(), outPtr, inputs, mask, 512, scratch.data()) != QEL_OK) {
      state.SkipWithError("process");
      break;
    }
    benchmark::DoNotOptimize(out[0].data());
    benchmark::ClobberMemory();
  }
  // The inverted rate turns iterations per second into time per iteration: 1000 blocks in 0.2 s
  // give 0.001 / 0.2 = 0.005, inverted to 200 us.
  state.counters["us_per_block"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBlockSeconds, benchmark::Counter::kIsRate);
}

// In each row, pairs is at least the room's own count, 2 for stereo or 8 for surround.
BENCHMARK(BM_EngineBlock)
    ->ArgNames({"pairs", "taps", "inputs", "surround", "eq"})
    ->Args({12, 1024, 2, 0, 0})
    ->Args({12, 1024, 2, 1, 0})
    ->Args({12, 1024, 2, 0, 1})
    ->Args({8, 65536, 8, 1, 0})
    ->Args({8, 65536, 8, 1, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
