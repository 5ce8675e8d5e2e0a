// Output fingerprints of the whole TX3D engine: seeded stereo noise through
// the chain with every module on, for each main technology and the disabled
// road, at each rate, hashed bit for bit. The recorded hashes pin the exact
// results, so that speed-ups of the modules and kernels can be shown to
// leave every output sample unchanged. A mismatch prints the new hash; only
// a deliberate change of the chain's output may update the table.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "speaker/tx3d_engine.h"
#include "speaker/support/tx3d_fixture.h"

namespace {

using tx3d_test::Engine;

struct Fnv {
  uint64_t h = 1469598103934665603ull;
  void add(const std::vector<float>& x) {
    for (float v : x) {
      uint32_t b;
      std::memcpy(&b, &v, 4);
      for (int k = 0; k < 4; ++k) {
        h ^= (b >> (8 * k)) & 0xFFu;
        h *= 1099511628211ull;
      }
    }
  }
};

// Main technology 0 .. 5, then 6 for the disabled road (technology 2).
uint64_t fingerprint(int32_t hz, int32_t road) {
  const AXOTx3dConfig cfg{10, 24, 256};
  Engine t(0, &cfg);
  EXPECT_EQ(tx3d_test::enable_everything(t.e), AXO_DSP_OK);
  EXPECT_EQ(axo_tx3d_set_main_tech(t.e, road <= 5 ? road : 2), AXO_DSP_OK);
  if (road == 6) axo_tx3d_set_enable(t.e, 0);
  EXPECT_EQ(axo_tx3d_init_rate(t.e, hz, nullptr), AXO_DSP_OK);
  Fnv f;
  f.add(t.run_noise(24, 1000u + static_cast<uint32_t>(road), tx3d_test::kFrames, 0.7f));
  EXPECT_EQ(t.last_status, AXO_DSP_OK);
  return f.h;
}

TEST(Tx3dFingerprint, WholeChainPerTechnologyAndRate) {
  struct Row {
    int32_t hz;
    uint64_t hash[7];
  };
  const Row rows[] = {
      {32000,
       {0x9dc4d54731cfdb9bull, 0xc35b078f4d28134cull, 0xa1ceed6abec8a7ebull, 0x84efa5d58275f356ull,
        0xbdaed011ff1676d3ull, 0xea8c502a8907bb29ull, 0xbe18b0f77a3cc4a3ull}},
      {44100,
       {0x5366da13eb243d2dull, 0xb590460f77c07aa2ull, 0xa2aa0664016ba455ull, 0x24f1f48d2c9a6858ull,
        0xd7be7c9d6187d2a3ull, 0x121ffd27480b3085ull, 0xbe18b0f77a3cc4a3ull}},
      {48000,
       {0x372bba58e0d1f711ull, 0xc4c1937225da4d03ull, 0xc2fb0b41d89ec6ebull, 0xcf40bb27e47ba391ull,
        0xfdde312ff5acf0c2ull, 0x8913b5608757e421ull, 0xbe18b0f77a3cc4a3ull}},
  };
  for (const Row& r : rows) {
    for (int32_t road = 0; road < 7; ++road) {
      const uint64_t h = fingerprint(r.hz, road);
      EXPECT_EQ(h, r.hash[road]) << r.hz << " Hz, road " << road << ": 0x" << std::hex << h;
    }
  }
}

}  // namespace
