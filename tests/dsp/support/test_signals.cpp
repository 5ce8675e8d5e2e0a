/*
 * Fills vectors with noise that a seed makes repeatable, and compares vectors bit for bit.
 */
#include "dsp/support/test_signals.h"

#include <cstring>
#include <random>

namespace axo_test {

std::vector<float> lcg_noise(size_t n, uint32_t seed, float scale) {
  std::vector<float> v(n);
  Lcg rng(seed);
  for (float& x : v) x = scale * rng.next();
  return v;
}

std::vector<float> mt_noise(size_t n, float level, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-level, level);
  std::vector<float> v(n);
  for (float& x : v) x = d(gen);
  return v;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  // Unlike ==, memcmp tells 0.0 from -0.0 and matches identical NaNs; checking sizes first keeps
  // it in bounds.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace axo_test
