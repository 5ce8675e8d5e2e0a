// Shared pieces of the TX3D engine tests: an arena allocator that can fail
// at the k-th block and fill every block with a pattern, a deterministic
// noise source and an engine holder that runs blocks.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "speaker/tx3d_engine.h"

namespace tx3d_test {

// Two quiet NaN floats per word: a field the engine or a module reads
// without having written it turns the output into NaN or a wrong value.
constexpr uint64_t kNanFill = 0x7FC000017FC00001ull;

// An AXOAllocFn over blocks the arena owns and frees with itself. Each block
// holds the requested bytes rounded up to 8 (so an overrun shows in the
// sanitizer build) and is filled with `fill`. The call with 0-based index
// `fail_at` returns null.
struct Arena {
  explicit Arena(uint64_t fill_pattern = 0) : fill(fill_pattern) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  static void* fn(size_t size, uint64_t, void* context) {
    auto* self = static_cast<Arena*>(context);
    const int index = self->calls++;
    if (index == self->fail_at) return nullptr;
    const size_t words = (size + 7u) / 8u;
    self->blocks.emplace_back(new uint64_t[words == 0 ? 1 : words]);
    uint64_t* p = self->blocks.back().get();
    for (size_t i = 0; i < words; ++i) p[i] = self->fill;
    return p;
  }

  uint64_t fill;
  int fail_at = -1;
  int calls = 0;
  std::vector<std::unique_ptr<uint64_t[]>> blocks;
};

// Uniform noise in [-scale, scale) from a 32-bit linear congruential
// generator.
inline std::vector<float> noise(size_t n, uint32_t seed, float scale = 0.5f) {
  std::vector<float> v(n);
  uint32_t s = seed;
  for (float& x : v) {
    s = s * 1664525u + 1013904223u;
    x = scale * (static_cast<float>(s >> 8) / 8388608.0f - 1.0f);
  }
  return v;
}

constexpr int32_t kFrames = 256;

// An engine created from its own arena, with the engine workspace and one
// stereo work block.
struct Engine {
  explicit Engine(uint64_t fill = 0, const AXOTx3dConfig* config = nullptr)
      : arena(fill), workspace(axo_tx3d_workspace_bytes(4 * kFrames)) {
    status = axo_tx3d_create(&e, Arena::fn, &arena, config);
  }
  // Runs one block of n frames of (l, r) in place; returns the status.
  int32_t run(std::vector<float>& l, std::vector<float>& r) {
    AXOStereoBuffers io{l.data(), r.data()};
    return axo_tx3d_process(e, &io, &io, static_cast<uint32_t>(l.size()), workspace.data());
  }
  // Runs `blocks` blocks of noise (seeded per block) and returns the
  // concatenated left and right outputs.
  std::vector<float> run_noise(int blocks, uint32_t seed, int32_t frames = kFrames, float scale = 0.5f) {
    std::vector<float> out;
    for (int b = 0; b < blocks; ++b) {
      std::vector<float> l = noise(frames, seed + 2u * b, scale), r = noise(frames, seed + 2u * b + 1u, scale);
      last_status = run(l, r);
      out.insert(out.end(), l.begin(), l.end());
      out.insert(out.end(), r.begin(), r.end());
    }
    return out;
  }

  Arena arena;
  std::vector<unsigned char> workspace;
  AXOTx3dEngine* e = nullptr;
  int32_t status = 0;
  int32_t last_status = 0;
};

inline bool all_finite(const std::vector<float>& v) {
  for (float x : v) {
    if (!std::isfinite(x)) return false;
  }
  return true;
}

inline bool bit_equal(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Switches every module of the chain on (the main technology is left to
// the caller) and applies the record; returns the status.
inline int32_t enable_everything(AXOTx3dEngine* e) {
  AXOTx3dControls c;
  axo_tx3d_get_controls(e, &c);
  c.levora_enable = 1;
  c.parlex_enable = 1;
  c.geq_enable = 1;
  const float gains[AXO_GEQ_BANDS] = {1.4f, 0.8f, 1.1f, 0.7f, 1.6f};
  for (int i = 0; i < AXO_GEQ_BANDS; ++i) c.geq_gains[i] = gains[i];
  c.hpf_enable = 1;
  c.aeq_enable = 1;
  c.mvol_enable = 1;
  c.mvol_step = 90;
  c.tone_enable = 1;
  c.tone_bass = 4;
  c.tone_treble = -3;
  c.limiter_enable = 1;
  c.limiter_anticlip_enable = 1;
  c.space_hpf_enable = 1;
  c.surround_boost_enable = 1;
  return axo_tx3d_set_controls(e, &c);
}

}  // namespace tx3d_test
