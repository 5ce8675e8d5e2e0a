// The entry points every speaker module shares, checked over all modules at
// once: the per-rate set-up refuses other rates without touching the object,
// and the workspace each process asks for at 256 frames is enough from any
// base alignment and fits the engine's shared workspace.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "dsp/axo3d.h"
#include "dsp/geq.h"
#include "dsp/grhd.h"
#include "dsp/hardlimiter.h"
#include "dsp/levorahd.h"
#include "dsp/module.h"
#include "dsp/parlex.h"
#include "dsp/rq3d.h"
#include "dsp/rq3d_core.h"
#include "dsp/rqdecoder.h"
#include "dsp/rqhp.h"
#include "dsp/space_hpf.h"
#include "dsp/tone.h"
#include "dsp/vel360.h"
#include "test_alloc.h"
#include "test_signals.h"

namespace {

using axo_test::TestAlloc;

// The engine's shared workspace: 23 channels of 256 frames.
constexpr size_t kEngineWorkspace = 23560;
constexpr int32_t kFrames = 256;

// One module behind the shared entry points. `object`/`object_bytes` is the
// module's own record (compared byte for byte around a refused set-up);
// `process` runs one block of kFrames on 0.5-level noise with the given
// workspace pointer.
struct Module {
  const char* name;
  std::function<void*(TestAlloc&)> create;
  size_t object_bytes;
  std::function<int32_t(void*, int32_t)> init_rate;
  size_t (*workspace_bytes)(int32_t);
  std::function<int32_t(void*, float*, float*, void*)> process;
};

template <class T>
std::function<int32_t(void*, int32_t)> rate_fn(int32_t (*f)(T*, int32_t)) {
  return [f](void* o, int32_t hz) { return f(static_cast<T*>(o), hz); };
}

template <class T>
std::function<void*(TestAlloc&)> create_fn(int32_t (*f)(T**, const AXOWorkspace*, AXOAllocFn, void*)) {
  return [f](TestAlloc& a) -> void* {
    T* o = nullptr;
    EXPECT_EQ(f(&o, nullptr, TestAlloc::fn, &a), AXO_DSP_OK);
    return o;
  };
}

size_t hardlimiter_bytes(int32_t n) { return axo_hardlimiter_workspace_bytes(n); }
size_t levorahd_bytes(int32_t n) { return axo_levorahd_workspace_bytes(n); }

std::vector<Module> modules() {
  return {
      {"axo3d", create_fn(axo_3d_create), sizeof(AXO3dObj), rate_fn(axo_3d_init_rate), axo_3d_workspace_bytes,
       [](void* o, float* l, float* r, void* w) {
         const AXOStereoBuffers io{l, r};
         return axo_3d_process(static_cast<AXO3dObj*>(o), &io, &io, kFrames, w);
       }},
      {"geq", create_fn(axo_geq_create), sizeof(AXOGeqObj), rate_fn(axo_geq_init_rate), axo_geq_workspace_bytes,
       [](void* o, float* l, float*, void* w) {
         auto* g = static_cast<AXOGeqObj*>(o);
         g->gains[1] = 2.0f;  // not flat, so the band split runs
         axo_geq_mark_changed(g);
         return axo_geq_process(g, l, kFrames, w);
       }},
      {"grhd", create_fn(axo_grhd_create), sizeof(AXOGrhdObj), rate_fn(axo_grhd_init_rate),
       axo_grhd_workspace_bytes,
       [](void* o, float* l, float* r, void* w) {
         const AXOStereoBuffers io{l, r};
         return axo_grhd_process(static_cast<AXOGrhdObj*>(o), &io, kFrames, w);
       }},
      {"hardlimiter", create_fn(axo_hardlimiter_create), sizeof(AXOHardLimiterObj),
       rate_fn(axo_hardlimiter_init_rate), hardlimiter_bytes,
       [](void* o, float* l, float* r, void* w) {
         auto* h = static_cast<AXOHardLimiterObj*>(o);
         h->delay = AXO_HARDLIMITER_MAX_DELAY;  // the largest scratch
         const AXOStereoBuffers io{l, r};
         return axo_hardlimiter_process(h, &io, &io, kFrames, w);
       }},
      {"levorahd", create_fn(axo_levorahd_create), sizeof(AXOLevoraHdObj), rate_fn(axo_levorahd_init_rate),
       levorahd_bytes,
       [](void* o, float* l, float* r, void* w) {
         const AXOStereoBuffers io{l, r};
         return axo_levorahd_process(static_cast<AXOLevoraHdObj*>(o), &io, &io, kFrames, w);
       }},
      {"parlex", create_fn(axo_parlex_create), sizeof(AXOParlexObj), rate_fn(axo_parlex_init_rate),
       axo_parlex_workspace_bytes,
       [](void* o, float* l, float* r, void* w) {
         const AXOStereoBuffers io{l, r};
         return axo_parlex_process(static_cast<AXOParlexObj*>(o), &io, &io, kFrames, w);
       }},
      {"rq3d", create_fn(axo_rq3d_create), sizeof(AXORq3dObj), rate_fn(axo_rq3d_init_rate),
       axo_rq3d_workspace_bytes,
       [](void* o, float* l, float* r, void* w) {
         auto* q = static_cast<AXORq3dObj*>(o);
         q->spatial_enable = q->core->spatial_enable = 1;
         const AXOStereoBuffers io{l, r};
         return axo_rq3d_process(q, &io, &io, kFrames, w);
       }},
      {"rq3d_core", create_fn(axo_rq3d_core_create), sizeof(AXORq3dCoreObj), rate_fn(axo_rq3d_core_init_rate),
       axo_rq3d_core_workspace_bytes,
       [](void* o, float* l, float* r, void* w) {
         const AXOStereoBuffers io{l, r};
         return axo_rq3d_core_process(static_cast<AXORq3dCoreObj*>(o), &io, &io, kFrames, w);
       }},
      {"rqdecoder", create_fn(axo_rqdecoder_create), sizeof(AXORqDecoderObj), rate_fn(axo_rqdecoder_init_rate),
       axo_rqdecoder_workspace_bytes,
       [](void* o, float* l, float* r, void* w) {
         std::vector<float> c(4 * kFrames);
         const AXOStereoBuffers st{l, r};
         const AXOSixChannelBuffers six{l, r, c.data(), c.data() + kFrames, c.data() + 2 * kFrames,
                                        c.data() + 3 * kFrames};
         return axo_rqdecoder_process(static_cast<AXORqDecoderObj*>(o), &st, &six, kFrames, w);
       }},
      {"rqhp", create_fn(axo_rqhp_create), sizeof(AXORqhpObj), rate_fn(axo_rqhp_init_rate),
       axo_rqhp_workspace_bytes,
       [](void* o, float* l, float* r, void* w) {
         const AXOStereoBuffers io{l, r};
         return axo_rqhp_process(static_cast<AXORqhpObj*>(o), &io, kFrames, w);
       }},
      {"spacehpf", create_fn(axo_spacehpf_create), sizeof(AXOSpaceHpfObj), rate_fn(axo_spacehpf_init_rate),
       nullptr, nullptr},
      {"tone", create_fn(axo_basstreble_create), sizeof(AXOBassTrebleObj), rate_fn(axo_basstreble_init_rate),
       nullptr, nullptr},
      {"vel360", create_fn(axo_vel360_create), sizeof(AXOVel360Obj), rate_fn(axo_vel360_init_rate),
       axo_vel360_workspace_bytes,
       [](void* o, float* l, float* r, void* w) {
         std::vector<float> c(4 * kFrames, 0.25f);
         const AXOSixChannelBuffers six{l, r, c.data(), c.data() + kFrames, c.data() + 2 * kFrames,
                                        c.data() + 3 * kFrames};
         const AXOStereoBuffers st{l, r};
         return axo_vel360_process(static_cast<AXOVel360Obj*>(o), &six, &st, kFrames, w);
       }},
  };
}

TEST(ModuleVocabulary, InitRateTakesTheThreeRatesAndRefusesOthersUntouched) {
  for (const Module& m : modules()) {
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
  for (const Module& m : modules()) {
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
      std::vector<float> l = axo_test::lcg_noise(kFrames, 3, 0.5f), r = axo_test::lcg_noise(kFrames, 4, 0.5f);
      EXPECT_EQ(m.process(o, l.data(), r.data(), base), AXO_DSP_OK);
      for (size_t i = 0; i < kGuard; ++i) ASSERT_EQ(base[bytes + i], 0x5A) << "workspace overrun at " << i;
    }
  }
}

}  // namespace
