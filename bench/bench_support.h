// Helpers shared by the speaker-module benchmarks: deterministic noise, an
// allocator callback over blocks the benchmark owns, a stereo programme
// copied block by block into a work pair, and the per-item time counter.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dsp/module.h"

namespace axo_bench {

// Uniform noise in [-1, 1) from a 32-bit linear congruential generator
// (s = 1664525 s + 1013904223, top 24 bits).
struct Lcg {
  uint32_t s;
  explicit Lcg(uint32_t seed) : s(seed) {}
  float next() {
    s = s * 1664525u + 1013904223u;
    return static_cast<float>(s >> 8) / 8388608.0f - 1.0f;
  }
};

// n samples of Lcg(seed), each multiplied by scale.
inline std::vector<float> noise(size_t n, uint32_t seed, float scale = 1.0f) {
  std::vector<float> v(n);
  Lcg rng(seed);
  for (float& x : v) x = scale * rng.next();
  return v;
}

// An AXOAllocFn (pass BlockStore::alloc with the store as context) over
// zeroed blocks that the store owns and frees with itself.
struct BlockStore {
  std::vector<std::vector<uint64_t>> blocks;
  static void* alloc(size_t size, uint64_t, void* context) {
    auto* self = static_cast<BlockStore*>(context);
    self->blocks.emplace_back(size / 8 + 1);
    return self->blocks.back().data();
  }
};

// A stereo programme of `blocks` blocks of `frames` frames (fill l and r),
// handed out cycling, one block per call, as a copy in a work pair: the
// modules work in place, so every block starts from the programme again.
struct StereoProgramme {
  StereoProgramme(int32_t frames_per_block, int32_t block_count)
      : frames(static_cast<size_t>(frames_per_block)),
        count(static_cast<size_t>(block_count)),
        l(frames * count),
        r(frames * count),
        wl(frames),
        wr(frames) {}
  AXOStereoBuffers next() {
    const size_t off = (block++ % count) * frames;
    std::memcpy(wl.data(), l.data() + off, frames * sizeof(float));
    std::memcpy(wr.data(), r.data() + off, frames * sizeof(float));
    return AXOStereoBuffers{wl.data(), wr.data()};
  }

  size_t frames, count;
  std::vector<float> l, r;    // the programme
  std::vector<float> wl, wr;  // the work pair
  size_t block = 0;
};

// Items processed per iteration, and a counter `name` with the time per item.
inline void count_items(benchmark::State& state, double items_per_iteration, const char* name) {
  const double items = items_per_iteration * static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(items));
  state.counters[name] = benchmark::Counter(items, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace axo_bench
