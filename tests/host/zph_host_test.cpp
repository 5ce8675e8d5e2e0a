// "QEL ZPH" driven as a host drives it: dlopen, the three exports and the
// object's interface. Rooms are written to disk as QELCS configuration
// sets; rendered output is checked against a double-precision reference.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "axo_host_library.h"
#include "host/support/test_library.h"
#include "host/support/zph_host_buffers.h"
#include "host/support/zph_room_files.h"

namespace {

using axohost::DspLibrary;
using axohost::Tech;

using hosttest::Lib;
using zphhost::HostBuffers;
using zphhost::Noise;
using zphhost::Peak;
using zphhost::RunProgramme;
using zphhost::TempDir;
using zphhost::Configure;

TEST(ZphHost, ParameterListAsAHostSeesIt) {
  ASSERT_TRUE(Lib().ok()) << Lib().error();
  Tech t(Lib(), "QEL ZPH");
  ASSERT_TRUE(t);
  EXPECT_STREQ(t->GetName(), "QEL ZPH");
  EXPECT_EQ(t->GetBlockSize(), 512);
  // The order is part of the check: entry i must sit at list index i. The parameter sweep at the
  // end relies on it too, skipping index 3 as the file parameter.
  const char* ids[] = {"ZPH-Process Enable",     "ZPH-Multi-Ch Room Model Id", "ZPH-Stereo Room Model Id",
                       "ZPH-QELCS File",         "ZPH-Headphone EQ Id",        "ZPH-Gain",
                       "ZPH-Super Stereo",       "ZPH-Bypass Headphone EQ",    "ZPH-Bypass Convolution",
                       "ZPH-Bypass Reverb",      "ZPH-Downmix",                "ZPH-Limiter",
                       "ZPH-Remap Channels"};
  const AXODSPParamInfo* list = nullptr;
  ASSERT_EQ(t->GetParameterList(&list), 13);
  for (int i = 0; i < 13; ++i) EXPECT_STREQ(list[i].identifier, ids[i]) << i;
  EXPECT_EQ(t.info("ZPH-Gain")->displayKind, AXODSP_DISPLAY_DECIBELS);
  int32_t v = 0;
  // Nothing has been set and Init has not run, so this reads the gain's initial value.
  ASSERT_TRUE(t->GetParameterInt("ZPH-Gain", &v));
  EXPECT_EQ(v, -1);
  // The host program lists the same 13.
  const std::string cmd = std::string(AXOHOST_PATH) + " --library " + AXOTECH_LIBRARY_PATH + " list 'QEL ZPH'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string text;
  char line[512];
  while (std::fgets(line, sizeof line, p) != nullptr) text += line;
  // The output is read to its end before closing, so the program is not cut off while still
  // writing. A status of 0 means it exited normally with code 0.
  EXPECT_EQ(pclose(p), 0);
  EXPECT_NE(text.find("13 parameters"), std::string::npos) << text;
  // The surrounding double quotes make the search match a whole identifier and not just part of a
  // longer one.
  for (const char* id : ids) EXPECT_NE(text.find(std::string("\"") + id + "\""), std::string::npos) << id;
}

// A tap of 16384 with shift 14 is a gain of exactly 1, so the room should change nothing but the
// timing.
TEST(ZphHost, IdentityRoomGivesTheInputOneBlockLate) {
  ASSERT_TRUE(Lib().ok());
  TempDir dir;
  const std::string file = dir.Write("identity.qelcs", zphroom::QelcsFile(zphroom::IdentityRoom(), {44100, 48000}));
  Tech t(Lib(), "QEL ZPH");
  ASSERT_TRUE(t);
  ASSERT_TRUE(Configure(t.get(), 2, 48000, file));
  const auto in = Noise(2, 6000, 1, 0.5f);
  const auto out = RunProgramme(t.get(), in);
  for (int c = 0; c < 2; ++c) {
    for (size_t n = 0; n < in[c].size(); ++n) {
      // The delay is one 512-frame block: frames 0 to 511 are silent and frame 512 carries input
      // frame 0.
      const float want = n < 512 ? 0.0f : in[c][n - 512];
      ASSERT_NEAR(out[c][n], want, 1e-5f) << "channel " << c << " frame " << n;
    }
  }
}

TEST(ZphHost, RandomRoomMatchesADoublePrecisionConvolution) {
  ASSERT_TRUE(Lib().ok());
  TempDir dir;
  const zphroom::Room room = zphroom::RandomRoom(7);
  const std::string file = dir.Write("random.qelcs", zphroom::QelcsFile(room, {48000}));
  Tech t(Lib(), "QEL ZPH");
  ASSERT_TRUE(t);
  ASSERT_TRUE(Configure(t.get(), 2, 48000, file));
  const auto in = Noise(2, 8192, 2, 0.25f);
  const auto out = RunProgramme(t.get(), in);
  // The reference gets the same 512-frame delay, so both signals can be compared frame by frame
  // without alignment.
  const auto want = zphroom::Render(room, in, 512);
  for (int c = 0; c < 2; ++c) {
    double peak = 0.0, err = 0.0;
    for (size_t n = 0; n < want[c].size(); ++n) {
      peak = std::max(peak, std::fabs(want[c][n]));
      err = std::max(err, std::fabs(want[c][n] - out[c][n]));
    }
    // A nearly silent reference would make the error bound below meaningless.
    ASSERT_GT(peak, 0.05) << "the room must carry signal";
    // The bound scales with the signal and has a small absolute floor: a peak of 0.5 allows an
    // error of 5.1e-6.
    EXPECT_LT(err, 1e-5 * peak + 1e-7) << "ear " << c << ", peak " << peak;
  }
}

TEST(ZphHost, ARoomOfAnotherRateRendersNothing) {
  ASSERT_TRUE(Lib().ok());
  TempDir dir;
  const std::string file = dir.Write("r48.qelcs", zphroom::QelcsFile(zphroom::IdentityRoom(), {48000}));
  const auto in = Noise(2, 4096, 3, 0.5f);
  {
    // At 44100 the file has no table for the rate: nothing is installed.
    Tech t(Lib(), "QEL ZPH");
    ASSERT_TRUE(t);
    EXPECT_FALSE(Configure(t.get(), 2, 44100, file));
    const auto out = RunProgramme(t.get(), in);
    // Both peaks are non-negative, so the sum is zero only when both ears are completely silent.
    EXPECT_EQ(Peak(out[0]) + Peak(out[1]), 0.0);
  }
  {
    // Installed at 48000, then Init at 44100: the room no longer fits.
    Tech t(Lib(), "QEL ZPH");
    ASSERT_TRUE(Configure(t.get(), 2, 48000, file));
    // Shows that the room really rendered at 48000, so the silence after the second Init comes
    // from the change of rate.
    EXPECT_GT(Peak(RunProgramme(t.get(), in)[0]), 0.1);
    ASSERT_TRUE(t->Init(2, 44100));
    const auto out = RunProgramme(t.get(), in);
    EXPECT_EQ(Peak(out[0]) + Peak(out[1]), 0.0);
  }
  {
    // With convolution bypassed the room's rate does not matter.
    Tech t(Lib(), "QEL ZPH");
    ASSERT_TRUE(t->Init(2, 44100));
    // No room file is selected on this object. The input must still come out 512 frames late, so
    // bypassing the convolution does not remove the block delay.
    ASSERT_TRUE(t->SetParameterInt("ZPH-Bypass Convolution", 1));
    ASSERT_TRUE(t->SetParameterInt("ZPH-Bypass Reverb", 1));
    ASSERT_TRUE(t->SetParameterInt("ZPH-Limiter", 0));
    const auto out = RunProgramme(t.get(), in);
    for (size_t n = 512; n < in[0].size(); ++n) ASSERT_NEAR(out[0][n], in[0][n - 512], 1e-6f) << n;
  }
}

TEST(ZphHost, InitAtAnotherRateAndBackRendersAsAFreshInit) {
  ASSERT_TRUE(Lib().ok());
  TempDir dir;
  const std::string file = dir.Write("room.qelcs", zphroom::QelcsFile(zphroom::RandomRoom(8), {44100, 48000}));
  // Reverberator and limiter left on: every stage has to be tuned for the
  // rate of the last Init.
  auto configure = [&](IAXODSP* obj) {
    // The && chain stops at the first failing step, and each step needs the one before it: rate,
    // then file, then index.
    return obj->Init(2, 48000) && obj->SetParameterText("ZPH-QELCS File", file.c_str()) &&
           obj->SetParameterInt("ZPH-Stereo Room Model Id", 0);
  };
  Tech fresh(Lib(), "QEL ZPH"), back(Lib(), "QEL ZPH");
  ASSERT_TRUE(fresh && back);
  ASSERT_TRUE(configure(fresh.get()));
  ASSERT_TRUE(back->Init(2, 44100));
  ASSERT_TRUE(configure(back.get()));
  const auto in = Noise(2, 4096, 6, 0.5f);
  const auto want = RunProgramme(fresh.get(), in);
  const auto got = RunProgramme(back.get(), in);
  // Two silent outputs would also compare equal, so the reference has to carry signal first.
  ASSERT_GT(Peak(want[0]), 0.01);
  // Equality is exact, without a tolerance: both objects should do the same arithmetic on the same
  // input, so anything left from 44100 shows as a difference.
  for (int c = 0; c < 2; ++c)
    for (size_t n = 0; n < in[c].size(); ++n) ASSERT_EQ(got[c][n], want[c][n]) << "ear " << c << " frame " << n;
  // The comparison covers the reverberator: without it the output differs.
  Tech dry(Lib(), "QEL ZPH");
  ASSERT_TRUE(configure(dry.get()) && dry->SetParameterInt("ZPH-Bypass Reverb", 1));
  const auto dryOut = RunProgramme(dry.get(), in);
  double diff = 0.0;
  for (size_t n = 0; n < in[0].size(); ++n) diff = std::max(diff, std::fabs(double{dryOut[0][n]} - want[0][n]));
  EXPECT_GT(diff, 1e-3);
}

TEST(ZphHost, TwoObjectsOnTwoThreads) {
  ASSERT_TRUE(Lib().ok());
  TempDir dir;
  const std::string file = dir.Write("random.qelcs", zphroom::QelcsFile(zphroom::RandomRoom(11), {44100, 48000}));
  struct Result {
    bool configured = false, finite = true;
    double peak = 0.0;
  };
  // Each worker owns its object, generator, buffers and result; the threads share just the library
  // handle and the room file. Seed 1 runs at 44100 and seed 2 at 48000.
  auto worker = [&](uint32_t seed, Result* r) {
    Tech t(Lib(), "QEL ZPH");
    // Leaving early keeps configured false, which the checks after the joins report.
    if (!t) return;
    std::mt19937 rng(seed);
    r->configured = Configure(t.get(), 2, seed % 2 ? 44100 : 48000, file);
    HostBuffers b(2, 2, 512);
    for (int i = 0; i < 40; ++i) {
      t->SetParameterInt("ZPH-Gain", -static_cast<int32_t>(rng() % 20000));
      if (i % 10 == 0) t->SetParameterInt("ZPH-Stereo Room Model Id", 0);
      // Maps 0..2000 onto -1..1, so a draw of 500 becomes -0.5.
      for (auto& ch : b.in)
        for (float& s : ch) s = static_cast<float>(rng() % 2001) / 1000.0f - 1.0f;
      t->Process(b.inHead(), b.outHead(), 512);
      int32_t v = 0;
      t->GetParameterInt("ZPH-Gain", &v);
      for (auto& ch : b.out) {
        for (float s : ch) {
          r->finite = r->finite && std::isfinite(s);
          r->peak = std::max(r->peak, std::fabs(static_cast<double>(s)));
        }
      }
    }
  };
  Result r1, r2;
  std::thread a(worker, 1u, &r1), c(worker, 2u, &r2);
  // The results are plain fields, so they may be read only after both threads have been joined.
  a.join();
  c.join();
  for (const Result* r : {&r1, &r2}) {
    EXPECT_TRUE(r->configured);
    EXPECT_TRUE(r->finite);
    EXPECT_GT(r->peak, 0.0);  // both rendered
  }
}

TEST(ZphHost, OneObjectDrivenFromAnAudioAndAControlThread) {
  ASSERT_TRUE(Lib().ok());
  TempDir dir;
  const std::string file = dir.Write("random.qelcs", zphroom::QelcsFile(zphroom::RandomRoom(12), {48000}));
  Tech t(Lib(), "QEL ZPH");
  ASSERT_TRUE(t);
  ASSERT_TRUE(Configure(t.get(), 2, 48000, file));
  std::atomic<bool> stop{false};
  // Not atomic: only the audio thread touches it while running, and the main thread reads it after
  // the join.
  bool finite = true;
  std::atomic<int> processed{0};
  // Gives up after 5000 sleeps of a millisecond, so a stalled audio thread shows up in the final
  // count instead of hanging the test.
  auto waitFor = [&](int n) {
    for (int i = 0; i < 5000 && processed < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  std::thread audio([&] {
    HostBuffers b(2, 2, 256);
    for (auto& ch : b.in) std::fill(ch.begin(), ch.end(), 0.25f);
    while (!stop) {
      if (t->Process(b.inHead(), b.outHead(), 256)) ++processed;
      for (auto& ch : b.out)
        for (float s : ch) finite = finite && std::isfinite(s);
    }
  });
  waitFor(1);
  for (int i = 0; i < 30; ++i) {
    // The target is computed once, at the call, so this waits for one more accepted block after
    // the previous round of changes.
    waitFor(processed + 1);  // interleave with the audio thread
    t->SetParameterInt("ZPH-Gain", -100 * i);
    t->SetParameterInt("ZPH-Bypass Reverb", i % 2);
    if (i % 10 == 0) {
      t->SetParameterText("ZPH-QELCS File", file.c_str());
      t->SetParameterInt("ZPH-Stereo Room Model Id", 0);
    }
    // Re-initialises while the audio thread keeps calling Process. The gain set just before, -1500
    // in this round, must still read back afterwards.
    if (i == 15) t->Init(2, 48000);
    int32_t v = 0;
    EXPECT_TRUE(t->GetParameterInt("ZPH-Gain", &v));
    EXPECT_EQ(v, -100 * i);
  }
  // Has to come before the join, as the audio loop ends only on this flag.
  stop = true;
  audio.join();
  EXPECT_TRUE(finite);
  EXPECT_GE(processed.load(), 30);
}

// Asks for survival and not for correct sound: samples must be finite and parameters readable,
// while the results of Init, Process and the setters are ignored because many of the inputs are
// invalid.
TEST(ZphHost, SweepOfParametersFilesRatesAndChannelCounts) {
  ASSERT_TRUE(Lib().ok());
  TempDir dir;
  const std::string good = zphroom::QelcsFile(zphroom::RandomRoom(5), {44100, 48000});
  const std::string goodPath = dir.Write("good.qelcs", good);
  // Besides the good file: a path that does not exist, a directory, an empty path and an empty
  // file.
  std::vector<std::string> paths = {goodPath, dir.path + "/missing.qelcs", dir.path, "", dir.Write("empty.qelcs", "")};
  // Cuts the good set after 1 byte, 7 bytes, a third and all but the last byte, so parsing ends at
  // different depths.
  for (size_t cut : {size_t{1}, size_t{7}, good.size() / 3, good.size() - 1})
    paths.push_back(dir.Write("cut" + std::to_string(cut) + ".qelcs", good.substr(0, cut)));
  {
    std::vector<uint8_t> zpc = zphroom::ZpcFile(zphroom::RandomRoom(5));
    paths.push_back(dir.Write("room.zpc", std::string(zpc.begin(), zpc.end())));
  }

  Tech t(Lib(), "QEL ZPH");
  ASSERT_TRUE(t);
  const AXODSPParamInfo* list = nullptr;
  const int32_t count = t->GetParameterList(&list);
  ASSERT_EQ(count, 13);
  std::mt19937 rng(99);
  auto noiseBlock = [&](int32_t channels, uint32_t frames) {
    HostBuffers b(channels, channels, frames);
    // The noise spans -2..2, twice full scale. The cast to a signed type comes before the
    // subtraction, since a draw of 0 would otherwise wrap around instead of giving -2000.
    for (auto& ch : b.in)
      for (float& s : ch) s = static_cast<float>(static_cast<int32_t>(rng() % 4001) - 2000) / 1000.0f;
    t->Process(b.inHead(), b.outHead(), frames);
    for (auto& ch : b.out)
      for (float s : ch) ASSERT_TRUE(std::isfinite(s)) << channels << " channels";
  };
  int step = 0;
  for (int32_t channels = 0; channels <= 9; ++channels) {
    for (int32_t rate : {44100, 48000}) {
      t->Init(channels, rate);
      for (size_t p = 0; p < paths.size(); ++p) {
        t->SetParameterText("ZPH-QELCS File", paths[p].c_str());
        // The index cycles through -1, 0 and 1 along the paths, so invalid indices are tried as
        // well as the first room.
        t->SetParameterInt(channels > 2 ? "ZPH-Multi-Ch Room Model Id" : "ZPH-Stereo Room Model Id",
                           static_cast<int32_t>(p % 3) - 1);
        noiseBlock(channels, 256 + static_cast<uint32_t>(p));
      }
      for (int32_t i = 0; i < count; ++i) {
        if (i == 3) continue;  // the file, above
        const AXODSPParamInfo& info = list[i];
        // One beyond a limit, where the limit is not already the int32 limit.
        auto beyond = [](int32_t v, int64_t d) {
          // Adding in 64 bits avoids signed overflow: INT32_MAX + 1 becomes 2147483648 and is
          // clamped back to INT32_MAX.
          return static_cast<int32_t>(std::clamp<int64_t>(int64_t{v} + d, INT32_MIN, INT32_MAX));
        };
        const int32_t values[] = {info.minimum, info.maximum, beyond(info.minimum, -1), beyond(info.maximum, 1),
                                  INT32_MIN, INT32_MAX, static_cast<int32_t>(rng()), 0, 1};
        for (int32_t v : values) {
          t->SetParameterInt(info.identifier, v);
          int32_t back = 0;
          EXPECT_TRUE(t->GetParameterInt(info.identifier, &back));
          // The counter runs on across parameters and passes. As 7 and the 9 values share no
          // factor, the rendered blocks fall on different values from one parameter to the next.
          if (++step % 7 == 0) noiseBlock(channels, 1 + rng() % 1024);
        }
      }
      // Back to a sane state, so the next pass renders for real as well.
      t->SetParameterInt("ZPH-Process Enable", 1);
      // The last value tried on each parameter is 1, which would leave the convolution bypassed
      // for the next pass.
      t->SetParameterInt("ZPH-Bypass Convolution", 0);
      t->SetParameterText("ZPH-QELCS File", goodPath.c_str());
      t->SetParameterInt(channels > 2 ? "ZPH-Multi-Ch Room Model Id" : "ZPH-Stereo Room Model Id", 0);
      noiseBlock(channels, 512);
    }
  }
}

}  // namespace
