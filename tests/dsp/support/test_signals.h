// Deterministic test signals and comparisons shared by the tests of the
// speaker modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace axo_test {

// Uniform noise in [-1, 1) from a 32-bit linear congruential generator
// (s = 1664525 s + 1013904223, top 24 bits): the same sequence on every
// platform and standard library.
struct Lcg {
  uint32_t s;
  explicit Lcg(uint32_t seed) : s(seed) {}
  float next() {
    s = s * 1664525u + 1013904223u;
    return static_cast<float>(s >> 8) / 8388608.0f - 1.0f;
  }
};

// n samples of Lcg(seed), each multiplied by scale.
std::vector<float> lcg_noise(size_t n, uint32_t seed, float scale = 1.0f);

// n samples of std::uniform_real_distribution<float>(-level, level) drawn
// from std::mt19937(seed).
std::vector<float> mt_noise(size_t n, float level, uint32_t seed);

// True when both hold the same number of samples with the same bits.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace axo_test
