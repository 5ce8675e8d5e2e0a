// "QEL ZPH" as a host sees it: which channel rings a buffer needs, which
// rooms a selection accepts, what the renders sound like with super stereo,
// downmix, copy-through and the reverberator, that Init keeps what the host
// set (the room and equaliser selections included), and that hostile
// samples and long silences leave no trace.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "axo_host_library.h"
#include "host/support/test_library.h"
#include "host/support/zph_host_support.h"
#include "host/support/zph_room_files.h"

namespace {

using axohost::Tech;
using hosttest::Lib;
using hosttest::Configure;
using hosttest::HostBuffers;
using hosttest::Noise;
using hosttest::Peak;
using hosttest::RunProgramme;
using hosttest::TempDir;

constexpr size_t kLatency = 512;

// A room of three channels (centre, left, right), its own random filters.
zphroom::Room CentreRoom(uint32_t seed) { return zphroom::RandomRoom(seed, 3, 10, 0x7); }

// Every host input count 2..8, the remap on and off, with only output
// channels 0 and 1 in the ring: the buffer is processed (here downmixed,
// which needs no room) and written to both.
TEST(ZphHostRender, TwoOutputChannelsAreEnoughForEveryInputCount) {
  ASSERT_TRUE(Lib().ok()) << Lib().error();
  for (int32_t n = 2; n <= 8; ++n) {
    for (int32_t remap : {1, 0}) {
      SCOPED_TRACE(testing::Message() << n << " inputs, remap " << remap);
      Tech t(Lib(), "QEL ZPH");
      ASSERT_TRUE(t);
      ASSERT_TRUE(t->Init(n, 48000));
      ASSERT_TRUE(t->SetParameterInt("ZPH-Remap Channels", remap));
      ASSERT_TRUE(t->SetParameterInt("ZPH-Process Enable", 0));
      ASSERT_TRUE(t->SetParameterInt("ZPH-Limiter", 0));
      const auto in = Noise(static_cast<size_t>(n), 2048, 40 + static_cast<uint32_t>(n), 0.25f);
      // Two output nodes, plus (in a second ring) a third one that must be
      // left as it is.
      for (int32_t outputs : {2, 3}) {
        HostBuffers b(n, outputs, 2048);
        b.in = in;
        HostBuffers::Link(b.inNodes, b.in);
        if (outputs == 3) std::fill(b.out[2].begin(), b.out[2].end(), 7.0f);
        ASSERT_TRUE(t->Process(b.inHead(), b.outHead(), 2048));
        EXPECT_GT(Peak(b.out[0]), 0.01);
        EXPECT_GT(Peak(b.out[1]), 0.01);
        if (outputs == 3) {
          for (float s : b.out[2]) ASSERT_EQ(s, 7.0f) << "a further output channel is not written";
        }
      }
    }
  }
}

// Super stereo into a room without a centre channel renders as plain
// stereo; into a room with one it renders centre, left and right.
TEST(ZphHostRender, SuperStereoNeedsACentreChannelInTheRoom) {
  ASSERT_TRUE(Lib().ok());
  TempDir dir;
  const auto in = Noise(2, 6000, 50, 0.25f);
  auto render = [&](const std::string& file, int32_t superStereo) {
    Tech t(Lib(), "QEL ZPH");
    EXPECT_TRUE(Configure(t.get(), 2, 48000, file));
    EXPECT_TRUE(t->SetParameterInt("ZPH-Super Stereo", superStereo));
    return RunProgramme(t.get(), in);
  };
  {
    const std::string stereo = dir.Write("stereo.qelcs", zphroom::QelcsFile(zphroom::RandomRoom(51), {48000}));
    const auto off = render(stereo, 0);
    const auto on = render(stereo, 1);
    ASSERT_GT(Peak(off[0]), 0.01);
    for (int c = 0; c < 2; ++c) {
      for (size_t i = 0; i < in[0].size(); ++i) ASSERT_EQ(on[c][i], off[c][i]) << "ear " << c << " frame " << i;
    }
  }
  {
    const zphroom::Room room = CentreRoom(52);
    const std::string file = dir.Write("centre.qelcs", zphroom::QelcsFile(room, {48000}));
    const auto got = render(file, 1);
    // Front mode: centre (L + R) * 0.15, sides (L + R) * 0.477 +- (L - R) / 2.
    std::vector<std::vector<float>> feed(3, std::vector<float>(in[0].size()));
    for (size_t i = 0; i < in[0].size(); ++i) {
      const double l = in[0][i], r = in[1][i];
      feed[0][i] = static_cast<float>((l + r) * 0.15);
      feed[1][i] = static_cast<float>((l + r) * 0.477 + (l - r) / 2);
      feed[2][i] = static_cast<float>((l + r) * 0.477 - (l - r) / 2);
    }
    const auto want = zphroom::Render(room, feed, kLatency);
    for (int c = 0; c < 2; ++c) {
      const double peak = Peak(std::vector<float>(want[c].begin(), want[c].end()));
      ASSERT_GT(peak, 0.01);
      double err = 0.0;
      for (size_t i = 0; i < want[c].size(); ++i) err = std::max(err, std::fabs(want[c][i] - got[c][i]));
      EXPECT_LT(err, 1e-5 * peak) << "ear " << c;
    }
  }
}

// Downmix ("ZPH-Process Enable" 0) and copy-through ("ZPH-Bypass
// Convolution" 1) render with no room at all and with a room of another
// rate: the stereo input, one block late.
TEST(ZphHostRender, DownmixAndCopyThroughNeedNoRoom) {
  ASSERT_TRUE(Lib().ok());
  TempDir dir;
  const std::string r48 = dir.Write("r48.qelcs", zphroom::QelcsFile(zphroom::IdentityRoom(), {48000}));
  const auto in = Noise(2, 4096, 60, 0.5f);
  struct Case {
    const char* what;
    const char* parameter;
    int32_t value;
    bool room48;
  } cases[] = {
      {"downmix, no room", "ZPH-Process Enable", 0, false},
      {"downmix, a 48 kHz room at 44.1 kHz", "ZPH-Process Enable", 0, true},
      {"copy-through, no room", "ZPH-Bypass Convolution", 1, false},
      {"copy-through, a 48 kHz room at 44.1 kHz", "ZPH-Bypass Convolution", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tech t(Lib(), "QEL ZPH");
    ASSERT_TRUE(t);
    if (c.room48) {
      ASSERT_TRUE(Configure(t.get(), 2, 48000, r48));
    }
    ASSERT_TRUE(t->Init(2, 44100));
    ASSERT_TRUE(t->SetParameterInt("ZPH-Bypass Reverb", 1));
    ASSERT_TRUE(t->SetParameterInt("ZPH-Limiter", 0));
    ASSERT_TRUE(t->SetParameterInt(c.parameter, c.value));
    const auto out = RunProgramme(t.get(), in);
    for (int ch = 0; ch < 2; ++ch)
      for (size_t i = 0; i < in[ch].size(); ++i)
        ASSERT_EQ(out[ch][i], i < kLatency ? 0.0f : in[ch][i - kLatency]) << "channel " << ch << " frame " << i;
  }
}

// Every parameter set to a value other than the engine's default, then Init
// again at the same and at another rate: each reads back as set, and the
// object renders as one given the same values after a single Init.
TEST(ZphHostRender, InitKeepsEverySettingTheHostMade) {
  ASSERT_TRUE(Lib().ok());
  TempDir dir;
  const std::string missing = dir.path + "/none.qelcs";
  struct Setting {
    const char* id;
    int32_t value;
  };
  // Processing on: gain, super stereo, copy-through, the reverberator
  // bypassed and the limiter off all show in the output (without the
  // copy-through the block would need a room; without the reverberator
  // bypass its tail would be added; the limiter would delay by 32).
  const std::vector<Setting> rendering = {
      {"ZPH-Gain", -6000},          {"ZPH-Super Stereo", 1},        {"ZPH-Bypass Headphone EQ", 0},
      {"ZPH-Bypass Convolution", 1}, {"ZPH-Bypass Reverb", 1},       {"ZPH-Limiter", 0},
      {"ZPH-Remap Channels", 0},     {"ZPH-Headphone EQ Id", 3},     {"ZPH-Stereo Room Model Id", 2},
      {"ZPH-Multi-Ch Room Model Id", 4},
  };
  // Downmix on, with its own gain and super stereo.
  const std::vector<Setting> downmixing = {
      {"ZPH-Downmix", 1}, {"ZPH-Gain", -3000}, {"ZPH-Super Stereo", 1}, {"ZPH-Limiter", 0}, {"ZPH-Bypass Reverb", 1},
  };
  auto apply = [&](IAXODSP* obj, const std::vector<Setting>& settings) {
    obj->SetParameterText("ZPH-QELCS File", missing.c_str());  // refused (no file), stored
    for (const Setting& s : settings) obj->SetParameterInt(s.id, s.value);
  };
  const auto in = Noise(2, 5000, 70, 0.5f);
  for (const auto* settings : {&rendering, &downmixing}) {
    for (int32_t rate : {48000, 44100}) {
      SCOPED_TRACE(testing::Message() << (settings == &rendering ? "rendering" : "downmixing") << ", " << rate);
      Tech twice(Lib(), "QEL ZPH"), once(Lib(), "QEL ZPH");
      ASSERT_TRUE(twice && once);
      ASSERT_TRUE(twice->Init(2, 48000));
      apply(twice.get(), *settings);
      RunProgramme(twice.get(), Noise(2, 2 * kLatency, 71, 0.5f));  // some history before the Init
      ASSERT_TRUE(twice->Init(2, rate));
      ASSERT_TRUE(twice->Init(2, rate));
      ASSERT_TRUE(once->Init(2, rate));
      apply(once.get(), *settings);
      for (const Setting& s : *settings) {
        int32_t v = 0;
        ASSERT_TRUE(twice->GetParameterInt(s.id, &v));
        EXPECT_EQ(v, s.value) << s.id;
      }
      const auto want = RunProgramme(once.get(), in);
      const auto got = RunProgramme(twice.get(), in);
      ASSERT_GT(Peak(want[0]), 0.01);
      // The first block out after an Init is the block processed before it.
      for (int c = 0; c < 2; ++c)
        for (size_t i = kLatency; i < in[0].size(); ++i)
          ASSERT_EQ(got[c][i], want[c][i]) << "ear " << c << " frame " << i;
    }
  }
}

// The file of the Init tests below: room 0 for two channels, room 1 for
// six (its own filters on six pairs), headphone equaliser 0, each with
// tables at 44100 and 48000.
std::string TwoClassFile(const TempDir& dir) {
  const std::vector<zphroom::Room> rooms = {zphroom::RandomRoom(120), zphroom::RandomRoom(121, 6, 10, 0x3F)};
  return dir.Write("classes.qelcs", zphroom::QelcsSet(rooms, {zphroom::RandomHeadphoneEq(122)}, {44100, 48000}));
}

// The rates of successive Inits: each Init installs the tables of its own
// rate of the rooms and the equaliser the host selected, so the object
// renders as one given the same values after a single Init at that rate
// (the reverberator on: it is tuned for the rate as well; the limiter off,
// as its gain state is kept across Init).
TEST(ZphHostRender, InitAtAnotherRateSelectsTheTablesOfThatRate) {
  ASSERT_TRUE(Lib().ok());
  TempDir dir;
  const std::string file = TwoClassFile(dir);
  const auto in = Noise(2, 5000, 123, 0.25f);
  std::vector<std::vector<float>> leftAt44100[2];  // fresh renders, without and with the equaliser
  for (bool equaliser : {false, true}) {
    SCOPED_TRACE(equaliser ? "room and headphone equaliser" : "room");
    auto select = [&](IAXODSP* obj) {
      bool ok = obj->SetParameterInt("ZPH-Limiter", 0);
      ok &= obj->SetParameterText("ZPH-QELCS File", file.c_str());
      ok &= obj->SetParameterInt("ZPH-Stereo Room Model Id", 0);
      ok &= obj->SetParameterInt("ZPH-Multi-Ch Room Model Id", 1);
      if (equaliser) {
        // The engine bypasses an equaliser unless told otherwise.
        ok &= obj->SetParameterInt("ZPH-Bypass Headphone EQ", 0);
        ok &= obj->SetParameterInt("ZPH-Headphone EQ Id", 0);
      }
      return ok;
    };
    Tech used(Lib(), "QEL ZPH");
    ASSERT_TRUE(used);
    ASSERT_TRUE(used->Init(2, 48000));
    ASSERT_TRUE(select(used.get()));
    ASSERT_GT(Peak(RunProgramme(used.get(), in)[0]), 0.01);
    for (int32_t rate : {44100, 48000, 44100}) {
      SCOPED_TRACE(rate);
      ASSERT_TRUE(used->Init(2, rate));
      int32_t id = -1;
      ASSERT_TRUE(used->GetParameterInt("ZPH-Stereo Room Model Id", &id));
      EXPECT_EQ(id, 0);
      Tech fresh(Lib(), "QEL ZPH");
      ASSERT_TRUE(fresh);
      ASSERT_TRUE(fresh->Init(2, rate));
      ASSERT_TRUE(select(fresh.get()));
      const auto want = RunProgramme(fresh.get(), in);
      const auto got = RunProgramme(used.get(), in);
      ASSERT_GT(Peak(want[0]), 0.01);
      if (rate == 44100) leftAt44100[equaliser].push_back(want[0]);
      // The first block out after an Init is the block processed before it.
      for (int c = 0; c < 2; ++c)
        for (size_t i = kLatency; i < in[0].size(); ++i)
          ASSERT_EQ(got[c][i], want[c][i]) << "ear " << c << " frame " << i;
    }
  }
  // The equaliser shapes the output (so its case is not the room's again).
  double diff = 0.0;
  for (size_t i = 0; i < in[0].size(); ++i)
    diff = std::max(diff, std::fabs(double{leftAt44100[1][0][i]} - leftAt44100[0][0][i]));
  EXPECT_GT(diff, 0.01);
}

// Both room ids set, then Init with the other channel class (or the ids
// set before the first Init): the room of the new class is installed, as
// in an object given the ids after a single Init with that channel count.
TEST(ZphHostRender, InitWithAnotherChannelClassSelectsThatClasssRoom) {
  ASSERT_TRUE(Lib().ok());
  TempDir dir;
  const std::string file = TwoClassFile(dir);
  auto select = [&](IAXODSP* obj) {
    return obj->SetParameterInt("ZPH-Limiter", 0) && obj->SetParameterText("ZPH-QELCS File", file.c_str()) &&
           obj->SetParameterInt("ZPH-Stereo Room Model Id", 0) &&
           obj->SetParameterInt("ZPH-Multi-Ch Room Model Id", 1);
  };
  struct Case {
    const char* what;
    int32_t before;  // channel count of the Init before the ids are set; 0: none
    int32_t after;
  } cases[] = {
      {"stereo, then six channels", 2, 6},
      {"ids before the first Init of six channels", 0, 6},
      {"six channels, then stereo", 6, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tech used(Lib(), "QEL ZPH"), fresh(Lib(), "QEL ZPH");
    ASSERT_TRUE(used && fresh);
    if (c.before > 0) {
      ASSERT_TRUE(used->Init(c.before, 48000));
    }
    ASSERT_TRUE(select(used.get()));
    if (c.before > 0) RunProgramme(used.get(), Noise(static_cast<size_t>(c.before), 2 * kLatency, 124, 0.25f));
    ASSERT_TRUE(used->Init(c.after, 48000));
    ASSERT_TRUE(fresh->Init(c.after, 48000));
    ASSERT_TRUE(select(fresh.get()));
    const auto in = Noise(static_cast<size_t>(c.after), 5000, 125, 0.25f);
    const auto want = RunProgramme(fresh.get(), in);
    const auto got = RunProgramme(used.get(), in);
    ASSERT_GT(Peak(want[0]), 0.01);
    for (int ch = 0; ch < 2; ++ch)
      for (size_t i = kLatency; i < in[0].size(); ++i)
        ASSERT_EQ(got[ch][i], want[ch][i]) << "ear " << ch << " frame " << i;
  }
}

// Rooms that cannot render are refused when selected, and the room that
// was installed goes on rendering.
TEST(ZphHostRender, ARoomThatCannotRenderIsRefusedAndTheRoomStays) {
  ASSERT_TRUE(Lib().ok());
  TempDir dir;
  const std::string good = dir.Write("identity.qelcs", zphroom::QelcsFile(zphroom::IdentityRoom(), {48000}));
  struct Case {
    const char* what;
    zphroom::Room room;
  };
  std::vector<Case> cases;
  {
    zphroom::Room r = zphroom::RandomRoom(80);
    r.declaredPairs = 0;
    r.channelMask = 0;  // no mask to disagree with the count
    cases.push_back({"no pairs", r});
  }
  {
    zphroom::Room r = zphroom::RandomRoom(81);
    r.declaredTaps = 0;
    cases.push_back({"no taps", r});
  }
  cases.push_back({"mask with more bits than pairs", zphroom::RandomRoom(82, 2, 10, 0x7)});
  cases.push_back({"mask with fewer bits than pairs", zphroom::RandomRoom(83, 3, 10, 0x6)});
  cases.push_back({"every mask bit, 12 pairs", zphroom::RandomRoom(84, 12, 6, 0xFFFFFFFFu)});
  const auto in = Noise(2, 3000, 85, 0.5f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tech t(Lib(), "QEL ZPH");
    ASSERT_TRUE(t);
    ASSERT_TRUE(Configure(t.get(), 2, 48000, good));
    const std::string bad = dir.Write("bad.qelcs", zphroom::QelcsFile(c.room, {48000}));
    t->SetParameterText("ZPH-QELCS File", bad.c_str());
    EXPECT_FALSE(t->SetParameterInt("ZPH-Stereo Room Model Id", 0));
    const auto out = RunProgramme(t.get(), in);
    for (int ch = 0; ch < 2; ++ch)
      for (size_t i = kLatency; i < in[ch].size(); ++i)
        ASSERT_NEAR(out[ch][i], in[ch][i - kLatency], 1e-5f) << "channel " << ch << " frame " << i;
  }
  // A room of mask 0 (channels in order) is still a room.
  Tech t(Lib(), "QEL ZPH");
  zphroom::Room inOrder = zphroom::IdentityRoom();
  inOrder.channelMask = 0;
  EXPECT_TRUE(Configure(t.get(), 2, 48000, dir.Write("inorder.qelcs", zphroom::QelcsFile(inOrder, {48000}))));
}

// The reverberator level of a room file is bounded: 0 and 4 x 65536 are
// taken, one below and one above are refused (a host selects QELCS files;
// the ZPC format is checked through the loader in the technology's tests).
TEST(ZphHostRender, ReverbLevelOfARoomFileIsBounded) {
  ASSERT_TRUE(Lib().ok());
  TempDir dir;
  struct Case {
    int32_t gain;
    bool taken;
  } cases[] = {{0, true}, {4 * 65536, true}, {-1, false}, {4 * 65536 + 1, false}, {INT32_MAX, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "reverb gain " << c.gain);
    zphroom::Room room = zphroom::RandomRoom(90);
    room.reverbGain = c.gain;
    const std::string file = dir.Write("room.qelcs", zphroom::QelcsFile(room, {48000}));
    Tech t(Lib(), "QEL ZPH");
    ASSERT_TRUE(t);
    EXPECT_EQ(Configure(t.get(), 2, 48000, file), c.taken);
  }
}

// The room's reverberator level reaches the output: the tail added to the
// dry render is proportional to the level, and a level of 0 adds none.
TEST(ZphHostRender, TheRoomsReverbLevelSetsTheTail) {
  ASSERT_TRUE(Lib().ok());
  TempDir dir;
  const auto in = Noise(2, 6000, 95, 0.25f);
  auto render = [&](int32_t gain, bool reverb) {
    zphroom::Room room = zphroom::RandomRoom(96);
    room.reverbGain = gain;
    room.reverbCut = 3000;
    const std::string file = dir.Write("room.qelcs", zphroom::QelcsFile(room, {48000}));
    Tech t(Lib(), "QEL ZPH");
    EXPECT_TRUE(Configure(t.get(), 2, 48000, file));
    EXPECT_TRUE(t->SetParameterInt("ZPH-Bypass Reverb", reverb ? 0 : 1));
    return RunProgramme(t.get(), in);
  };
  const auto dry = render(65536, false);
  const auto none = render(0, true);
  const auto unit = render(65536, true);
  const auto twice = render(2 * 65536, true);
  for (int c = 0; c < 2; ++c) {
    double tail = 0.0, err = 0.0;
    for (size_t i = 0; i < in[0].size(); ++i) {
      ASSERT_EQ(none[c][i], dry[c][i]) << "level 0 adds no tail";
      const double t1 = double{unit[c][i]} - dry[c][i], t2 = double{twice[c][i]} - dry[c][i];
      tail = std::max(tail, std::fabs(t1));
      err = std::max(err, std::fabs(t2 - 2.0 * t1));
    }
    EXPECT_GT(tail, 0.01) << "ear " << c;
    EXPECT_LT(err, 1e-5 * tail) << "ear " << c;
  }
}

// One block of samples no signal has (huge, non-finite), then noise: every
// output sample stays finite, and once the block has left the room filter
// (and, with them on, the reverberator and limiter have recovered) the
// object renders as a fresh one.
TEST(ZphHostRender, HostileSamplesLeaveNoTrace) {
  ASSERT_TRUE(Lib().ok());
  TempDir dir;
  const std::string file = dir.Write("room.qelcs", zphroom::QelcsFile(zphroom::RandomRoom(100), {48000}));
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float hostile[] = {1e36f, FLT_MAX, -FLT_MAX, nan, inf, -inf, -1e36f, 0.5f};
  constexpr size_t kFrames = 4 * 48000;
  const auto noise = Noise(2, kFrames, 101, 0.25f);
  auto bad = noise;
  for (int c = 0; c < 2; ++c)
    for (size_t i = 0; i < kLatency; ++i) bad[c][i] = hostile[(i + static_cast<size_t>(c)) % 8];
  auto good = noise;
  for (int c = 0; c < 2; ++c) std::fill_n(good[c].begin(), kLatency, 0.0f);
  struct Case {
    const char* what;
    bool reverb, limiter;
    size_t equalFrom;  // frame from which the output equals the fresh object's
    double tolerance;  // 0: bit for bit
  } cases[] = {
      // The block leaves the 1024-tap room three blocks after it entered.
      {"room alone", false, false, 4 * kLatency, 0.0},
      {"reverberator and limiter", true, true, 3 * 48000, 1e-6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tech used(Lib(), "QEL ZPH"), fresh(Lib(), "QEL ZPH");
    ASSERT_TRUE(used && fresh);
    for (IAXODSP* obj : {used.get(), fresh.get()}) {
      ASSERT_TRUE(Configure(obj, 2, 48000, file));
      ASSERT_TRUE(obj->SetParameterInt("ZPH-Bypass Reverb", c.reverb ? 0 : 1));
      ASSERT_TRUE(obj->SetParameterInt("ZPH-Limiter", c.limiter ? 1 : 0));
    }
    const auto got = RunProgramme(used.get(), bad);
    const auto want = RunProgramme(fresh.get(), good);
    ASSERT_GT(Peak(want[0]), 0.01);
    for (int ch = 0; ch < 2; ++ch) {
      for (size_t i = 0; i < kFrames; ++i) {
        ASSERT_TRUE(std::isfinite(got[ch][i])) << "ear " << ch << " frame " << i;
        if (i < c.equalFrom) continue;
        if (c.tolerance == 0.0) {
          ASSERT_EQ(got[ch][i], want[ch][i]) << "ear " << ch << " frame " << i;
        } else {
          ASSERT_NEAR(got[ch][i], want[ch][i], c.tolerance) << "ear " << ch << " frame " << i;
        }
      }
    }
  }
}

// Noise, then silence: with the reverberator and limiter on, the output is
// exact zeros within 2 s of the input stopping, and the object then renders
// bit for bit as a fresh one.
TEST(ZphHostRender, SilenceAfterTheSignalBecomesExactZeros) {
  ASSERT_TRUE(Lib().ok());
  TempDir dir;
  const std::string file = dir.Write("room.qelcs", zphroom::QelcsFile(zphroom::RandomRoom(110), {48000}));
  Tech used(Lib(), "QEL ZPH"), fresh(Lib(), "QEL ZPH");
  ASSERT_TRUE(used && fresh);
  for (IAXODSP* obj : {used.get(), fresh.get()}) {
    ASSERT_TRUE(Configure(obj, 2, 48000, file));
    ASSERT_TRUE(obj->SetParameterInt("ZPH-Bypass Reverb", 0));
    ASSERT_TRUE(obj->SetParameterInt("ZPH-Limiter", 1));
  }
  // Whole blocks, so that the fresh object's blocks line up with the used one's.
  constexpr size_t kSignal = 94 * 512, kBound = 2 * 48000, kSilence = 469 * 512;
  auto programme = Noise(2, kSignal + kSilence, 111, 0.5f);
  for (int c = 0; c < 2; ++c) std::fill(programme[c].begin() + kSignal, programme[c].end(), 0.0f);
  const auto out = RunProgramme(used.get(), programme);
  size_t last = 0;
  for (int c = 0; c < 2; ++c)
    for (size_t i = 0; i < out[c].size(); ++i)
      if (out[c][i] != 0.0f) last = std::max(last, i);
  EXPECT_GT(last, kSignal) << "the tail must reach past the signal";
  EXPECT_LT(last, kSignal + kLatency + kBound) << "last non-zero sample at " << last;
  const auto next = Noise(2, 20000, 112, 0.5f);
  const auto got = RunProgramme(used.get(), next);
  const auto want = RunProgramme(fresh.get(), next);
  for (int c = 0; c < 2; ++c)
    for (size_t i = 0; i < next[0].size(); ++i) ASSERT_EQ(got[c][i], want[c][i]) << "ear " << c << " frame " << i;
}

}  // namespace
