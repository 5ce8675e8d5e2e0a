// The entry points every speaker module shares, checked over all modules at
// once: the per-rate set-up refuses other rates without touching the object,
// and the workspace each process asks for at 256 frames is enough from any
// base alignment and fits the engine's shared workspace.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "dsp/module.h"
#include "dsp/support/module_table.h"
#include "dsp/support/test_alloc.h"
#include "dsp/support/test_signals.h"

namespace {

using axo_test::ModuleCase;
using axo_test::TestAlloc;
using axo_test::module_cases;

// The engine's shared workspace: 23 channels of 256 frames.
constexpr size_t kEngineWorkspace = 23560;
constexpr int32_t kFrames = 256;

TEST(ModuleVocabulary, InitRateTakesTheThreeRatesAndRefusesOthersUntouched) {
  for (const ModuleCase& m : module_cases()) {
    if (!m.init_rate) continue;
    SCOPED_TRACE(m.name);
    TestAlloc a;
    void* o = m.create(a);
    ASSERT_NE(o, nullptr);
    for (int32_t hz : {32000, 44100, 48000}) EXPECT_EQ(m.init_rate(o, hz), AXO_DSP_OK) << hz;
    std::vector<unsigned char> before(static_cast<unsigned char*>(o), static_cast<unsigned char*>(o) + m.object_bytes);
    for (int32_t hz : {0, 22050, 44000, 96000, -48000}) {
      EXPECT_EQ(m.init_rate(o, hz), AXO_DSP_OUT_OF_RANGE) << hz;
      EXPECT_EQ(std::memcmp(before.data(), o, m.object_bytes), 0) << hz;
    }
    EXPECT_EQ(m.init_rate(nullptr, 48000), AXO_DSP_OUT_OF_RANGE);
  }
}

TEST(ModuleVocabulary, WorkspaceAt256FramesSufficesFromAnyBaseAndFitsTheEngine) {
  for (const ModuleCase& m : module_cases()) {
    if (m.workspace_bytes == nullptr) continue;
    SCOPED_TRACE(m.name);
    const size_t bytes = m.workspace_bytes(kFrames);
    EXPECT_LE(bytes, kEngineWorkspace);
    EXPECT_EQ(m.workspace_bytes(0), 0u);
    for (size_t skew : {1u, 4u, 0u}) {  // 1 wastes the whole 7-byte slack
      SCOPED_TRACE(skew);
      TestAlloc a;
      void* o = m.create(a);
      ASSERT_NE(o, nullptr);
      ASSERT_EQ(m.init_rate(o, 48000), AXO_DSP_OK);
      // Exactly `bytes` from a base of the given misalignment, then a guard.
      constexpr size_t kGuard = 64;
      std::unique_ptr<uint64_t[]> mem(new uint64_t[(bytes + kGuard) / 8 + 2]);
      unsigned char* base = reinterpret_cast<unsigned char*>(mem.get()) + skew;
      std::memset(base + bytes, 0x5A, kGuard);
      std::vector<float> c[6];
      float* ch[6];
      for (int k = 0; k < 6; ++k) {
        c[k] = axo_test::lcg_noise(kFrames, 3 + k, 0.5f);
        ch[k] = c[k].data();
      }
      EXPECT_EQ(m.process(o, ch, kFrames, base), AXO_DSP_OK);
      for (size_t i = 0; i < kGuard; ++i) ASSERT_EQ(base[bytes + i], 0x5A) << "workspace overrun at " << i;
    }
  }
}

}  // namespace
