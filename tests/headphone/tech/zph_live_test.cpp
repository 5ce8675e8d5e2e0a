// The headphone technology over the real engine library and room-model
// loader, in process: the glue's routing, a ZPC room selected through the
// loader's own interface, and an object whose engine could not be made.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "headphone/tech/axo_tech_zph.h"
#include "host/support/zph_room_files.h"

namespace {

// Sets and gets share one instances list in call order, so back() is the instance of the latest
// call of either kind. The callbacks use g_rec unchecked, so it must point at a live Recorder
// before they run.
struct Recorder {
  std::vector<uint32_t> sets, gets;
  std::vector<ZphInstance*> instances;
};
Recorder* g_rec = nullptr;

int32_t RecordSet(ZphInstance* instance, uint32_t id, const void*) {
  g_rec->sets.push_back(id);
  g_rec->instances.push_back(instance);
  return 0;
}
int32_t RecordGet(ZphInstance* instance, uint32_t id, void*) {
  g_rec->gets.push_back(id);
  g_rec->instances.push_back(instance);
  return 0;
}

std::string TempPath(const std::string& name) {
  // The process id keeps test runs in parallel processes from overwriting each other's files.
  return "/tmp/axo-zph-live-" + std::to_string(getpid()) + "-" + name;
}

struct Rings {
  std::vector<std::vector<float>> in, out;
  std::vector<AXODSPChannelBuffer> inNodes, outNodes;
  // Links the nodes into a circle, so with n = 2 node 0 points to 1 and node 1 back to 0. Both
  // node vectors get their final size first, because a later resize could leave the stored next
  // pointers dangling. Outputs start at -7, outside the test signals, so an untouched buffer is
  // easy to tell from silence.
  Rings(int n, size_t frames) : in(n, std::vector<float>(frames)), out(n, std::vector<float>(frames, -7.0f)) {
    inNodes.resize(n);
    outNodes.resize(n);
    for (int i = 0; i < n; ++i) {
      inNodes[i] = {in[i].data(), i, &inNodes[(i + 1) % n]};
      outNodes[i] = {out[i].data(), i, &outNodes[(i + 1) % n]};
    }
  }
};

TEST(ZphGlue, LoaderNumbersStayWithTheLoaderAndEngineNumbersReachTheEngine) {
  Recorder rec;
  g_rec = &rec;
  // The two made-up addresses are only compared, not dereferenced, and differ so that the test can
  // tell which instance was forwarded.
  ZphHostContext ctx{reinterpret_cast<ZphInstance*>(0x1000), RecordGet, RecordSet};
  ZphInstance* other = reinterpret_cast<ZphInstance*>(0x2000);
  const char* path = "/nonexistent/x.qelcs";
  const int32_t pairs = 12;
  EXPECT_EQ(axo_zph_host_set_parameter(&ctx, other, QEL_PARAM_ZPH_APP_QELCS_FILE_STR, &path), 0);
  EXPECT_EQ(axo_zph_host_set_parameter(&ctx, other, QEL_PARAM_ZPH_APP_CHANNEL_PAIRS_I32, &pairs), 0);  // sizing: the loader's own
  const int32_t gain = -6000;
  EXPECT_EQ(axo_zph_host_set_parameter(&ctx, other, QEL_PARAM_ZPH_GAIN_I32, &gain), 0);
  ASSERT_EQ(rec.sets, std::vector<uint32_t>{QEL_PARAM_ZPH_GAIN_I32});
  EXPECT_EQ(rec.instances[0], other);  // the instance given, not the context's
  int32_t v = 0;
  EXPECT_EQ(axo_zph_host_get_parameter(&ctx, QEL_PARAM_ZPH_APP_CHANNEL_PAIRS_I32, &v), 0);
  // Reading back 12 while the recorder sees no get shows that the loader itself kept and answered
  // the value.
  EXPECT_EQ(v, 12);
  EXPECT_TRUE(rec.gets.empty());
  EXPECT_EQ(axo_zph_host_get_parameter(&ctx, QEL_PARAM_INPUT_SAMPLERATE_I32, &v), 0);
  ASSERT_EQ(rec.gets, std::vector<uint32_t>{QEL_PARAM_INPUT_SAMPLERATE_I32});
  // The getter takes no instance argument, so the one in the context is used, unlike the set
  // above.
  EXPECT_EQ(rec.instances.back(), ctx.instance);
  EXPECT_EQ(axo_zph_host_get_parameter(&ctx, QEL_PARAM_INPUT_SAMPLERATE_I32, nullptr), ZPH_VALUE_REFUSED);
  EXPECT_EQ(axo_zph_host_set_parameter(nullptr, other, QEL_PARAM_ZPH_GAIN_I32, &gain), QEL_ERR_INVALID_ARG);
  ZphInstance* out = reinterpret_cast<ZphInstance*>(0x10);
  EXPECT_EQ(axo_zph_host_create(&ctx, nullptr), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(axo_zph_host_init(nullptr), QEL_ERR_INVALID_ARG);
  // A successful create replaces the recording callbacks in the context with the real engine's, so
  // the routing checks have to come before it.
  ASSERT_EQ(axo_zph_host_create(&ctx, &out), 0);
  EXPECT_EQ(ctx.instance, out);
  EXPECT_EQ(ctx.setParam, &ZphSetParam);
  EXPECT_EQ(ctx.getParam, &ZphGetParam);
  EXPECT_GT(axo_zph_host_get_size(), 29600);
  EXPECT_EQ(ZphDestroy(out), 0);
  // rec is about to go out of scope, and the global would otherwise dangle.
  g_rec = nullptr;
}

TEST(ZphLive, ZpcRoomThroughTheLoaderRendersTheInputOneBlockLate) {
  const std::vector<uint8_t> zpc = zphroom::ZpcFile(zphroom::IdentityRoom());
  const std::string path = TempPath("identity.zpc");
  zphroom::WriteFile(path, zpc.data(), zpc.size());
  AXOTech_Zph tech;
  ASSERT_NE(tech.instance(), nullptr);
  ASSERT_TRUE(tech.Init(2, 48000));
  const char* p = path.c_str();
  ASSERT_EQ(ZphAppSetParam(tech.utility().context(), QEL_PARAM_ZPH_APP_ZPC_FILE_STR, &p), 0);  // the loader's ZPC path
  // The object's own room index reads the object's own file, and it has
  // none: the loader's path is not taken for it.
  EXPECT_FALSE(tech.SetParameterInt("ZPH-Stereo Room Model Id", 0));
  // The loader's own interface selects from its ZPC file into the engine
  // of the object whose context it is given (the object's selection just
  // made its empty QELCS path the loader's, so the ZPC path is set again).
  ASSERT_EQ(ZphAppSetParam(tech.utility().context(), QEL_PARAM_ZPH_APP_ZPC_FILE_STR, &p), 0);
  const int32_t room = 0;
  ASSERT_EQ(ZphAppSetParam(tech.utility().context(), QEL_PARAM_ZPH_APP_ROOM_ID_I32, &room), 0);
  ASSERT_TRUE(tech.SetParameterInt("ZPH-Bypass Reverb", 1));
  ASSERT_TRUE(tech.SetParameterInt("ZPH-Limiter", 0));
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  std::vector<float> history[2];
  for (int block = 0; block < 6; ++block) {
    Rings r(2, 400);
    for (int c = 0; c < 2; ++c)
      for (float& s : r.in[c]) s = u(rng);
    ASSERT_TRUE(tech.Process(&r.inNodes[0], &r.outNodes[0], 400));
    for (int c = 0; c < 2; ++c) {
      for (size_t n = 0; n < 400; ++n) {
        const size_t at = history[c].size() + n;
        const float want = at < 512 ? 0.0f : (at - 512 < history[c].size() ? history[c][at - 512] : r.in[c][at - 512 - history[c].size()]);
        ASSERT_NEAR(r.out[c][n], want, 1e-5f) << "channel " << c << " frame " << at;
      }
      history[c].insert(history[c].end(), r.in[c].begin(), r.in[c].end());
    }
  }
  std::remove(path.c_str());
}

// A ZPC room through the loader with the given reverberator level: whether
// the selection was taken, and the render of `frames` frames of noise.
struct ZpcRender {
  bool taken = false;
  std::vector<float> out[2];
};
ZpcRender RenderZpcRoom(int32_t reverbGain, bool reverb, size_t frames) {
  zphroom::Room room = zphroom::RandomRoom(120);
  room.reverbGain = reverbGain;
  room.reverbCut = 3000;
  const std::vector<uint8_t> zpc = zphroom::ZpcFile(room);
  const std::string path = TempPath("reverb.zpc");
  zphroom::WriteFile(path, zpc.data(), zpc.size());
  ZpcRender r;
  AXOTech_Zph tech;
  EXPECT_TRUE(tech.Init(2, 48000));
  const char* p = path.c_str();
  EXPECT_EQ(ZphAppSetParam(tech.utility().context(), QEL_PARAM_ZPH_APP_ZPC_FILE_STR, &p), 0);
  // A ZPC room is selected through the loader's own interface, into this
  // object's engine.
  const int32_t roomIndex = 0;
  r.taken = ZphAppSetParam(tech.utility().context(), QEL_PARAM_ZPH_APP_ROOM_ID_I32, &roomIndex) == 0;
  EXPECT_TRUE(tech.SetParameterInt("ZPH-Bypass Reverb", reverb ? 0 : 1));
  EXPECT_TRUE(tech.SetParameterInt("ZPH-Limiter", 0));
  std::remove(path.c_str());
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-0.25f, 0.25f);
  for (size_t at = 0; at < frames; at += 512) {
    Rings b(2, 512);
    for (int c = 0; c < 2; ++c)
      for (float& s : b.in[c]) s = u(rng);
    EXPECT_TRUE(tech.Process(&b.inNodes[0], &b.outNodes[0], 512));
    for (int c = 0; c < 2; ++c) r.out[c].insert(r.out[c].end(), b.out[c].begin(), b.out[c].end());
  }
  return r;
}

// The reverberator level of a ZPC room: 0 and 4 x 65536 are taken, one
// below and one above refused; the level taken sets the tail added to the
// dry render (proportional to it, none at 0).
TEST(ZphLive, ZpcRoomReverbLevelIsBoundedAndSetsTheTail) {
  struct Case {
    int32_t gain;
    bool taken;
  } cases[] = {{0, true}, {4 * 65536, true}, {-1, false}, {4 * 65536 + 1, false}, {INT32_MAX, false}};
  for (const Case& c : cases) EXPECT_EQ(RenderZpcRoom(c.gain, true, 0).taken, c.taken) << c.gain;
  constexpr size_t kFrames = 6144;
  const ZpcRender dry = RenderZpcRoom(65536, false, kFrames);
  const ZpcRender none = RenderZpcRoom(0, true, kFrames);
  const ZpcRender unit = RenderZpcRoom(65536, true, kFrames);
  const ZpcRender twice = RenderZpcRoom(2 * 65536, true, kFrames);
  for (int c = 0; c < 2; ++c) {
    double tail = 0.0, err = 0.0;
    for (size_t i = 0; i < kFrames; ++i) {
      ASSERT_EQ(none.out[c][i], dry.out[c][i]) << "level 0 adds no tail";
      const double t1 = double{unit.out[c][i]} - dry.out[c][i], t2 = double{twice.out[c][i]} - dry.out[c][i];
      tail = std::max(tail, std::fabs(t1));
      err = std::max(err, std::fabs(t2 - 2.0 * t1));
    }
    EXPECT_GT(tail, 0.01) << "ear " << c;
    EXPECT_LT(err, 1e-5 * tail) << "ear " << c;
  }
}

TEST(ZphLive, AnObjectWhoseEngineCouldNotBeMadeIsSafeToUse) {
  ZphHostContext loaderCtx{nullptr, ZphGetParam, ZphSetParam};
  const int32_t tooShort = 2;  // a headphone equaliser this short cannot be transformed
  // Set through a context without an instance, yet it affects engines made afterwards, so it acts
  // as shared loader state. It must come before the AXOTech_Zph below is constructed for that
  // engine to fail.
  ASSERT_EQ(ZphAppSetParam(&loaderCtx, QEL_PARAM_ZPH_APP_HPEQ_FILT_LENGTH_I32, &tooShort), 0);
  {
    AXOTech_Zph tech;
    EXPECT_EQ(tech.instance(), nullptr);
    // An explicit retry fails as well while the short length is in force.
    EXPECT_LT(tech.Create(), 0);
    EXPECT_TRUE(tech.Init(2, 48000));
    Rings r(2, 256);
    for (float& s : r.in[0]) s = 0.25f;
    // Processing reports success even without an engine; the -7 fill shows that the output was
    // left alone.
    EXPECT_TRUE(tech.Process(&r.inNodes[0], &r.outNodes[0], 256));
    EXPECT_EQ(r.out[0][0], -7.0f);  // outputs as the host gave them
    // Selecting a room reaches the loader with a context that has no
    // instance: refused, never a crash.
    const std::string file = zphroom::QelcsFile(zphroom::IdentityRoom(), {48000});
    const std::string path = TempPath("r.qelcs");
    zphroom::WriteFile(path, file.data(), file.size());
    tech.SetParameterText("ZPH-QELCS File", path.c_str());
    EXPECT_FALSE(tech.SetParameterInt("ZPH-Stereo Room Model Id", 0));
    tech.SetParameterInt("ZPH-Headphone EQ Id", 0);
    EXPECT_TRUE(tech.SetParameterInt("ZPH-Remap Channels", 0));
    EXPECT_FALSE(tech.SetParameterInt("ZPH-Gain", -1000));  // stored, the engine refuses
    int32_t v = 0;
    // The refused set still changed the stored value, so the read returns -1000 without an engine.
    EXPECT_TRUE(tech.GetParameterInt("ZPH-Gain", &v));
    EXPECT_EQ(v, -1000);
    std::remove(path.c_str());
  }
  const int32_t normal = 128;
  // Puts back a usable length, without which later engines in this process would fail too. The new
  // object then shows that the earlier failure leaves nothing behind that blocks creation.
  ASSERT_EQ(ZphAppSetParam(&loaderCtx, QEL_PARAM_ZPH_APP_HPEQ_FILT_LENGTH_I32, &normal), 0);
  AXOTech_Zph again;
  EXPECT_NE(again.instance(), nullptr);
}

}  // namespace
