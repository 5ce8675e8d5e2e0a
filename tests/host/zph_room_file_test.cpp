// "QEL ZPH" room files as a host sees them: every object renders the room
// of its own file, whatever other objects select on this or other threads;
// a path that names a FIFO is refused at once; and reading a large file
// does not hold up the object's audio.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cmath>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "axo_host_library.h"
#include "host/support/test_library.h"
#include "host/support/zph_host_support.h"
#include "host/support/zph_room_files.h"

namespace {

using axohost::Tech;
using hosttest::HostBuffers;
using hosttest::Lib;
using hosttest::Noise;
using hosttest::RunProgramme;
using hosttest::TempDir;

using Clock = std::chrono::steady_clock;

// Largest difference between the object's output and the room's
// double-precision convolution, relative to the reference's peak (which
// must carry signal). Two different random rooms differ by about 1.
double RelativeError(const zphroom::Room& room, const std::vector<std::vector<float>>& in,
                     const std::vector<std::vector<float>>& out) {
  const auto want = zphroom::Render(room, in, 512);
  double peak = 0.0, err = 0.0;
  for (int c = 0; c < 2; ++c) {
    for (size_t n = 0; n < want[c].size(); ++n) {
      peak = std::max(peak, std::fabs(want[c][n]));
      err = std::max(err, std::fabs(want[c][n] - out[c][n]));
    }
  }
  EXPECT_GT(peak, 0.05) << "the room must carry signal";
  return err / peak;
}

// Init, reverberator and limiter off, so the output is the room's
// convolution alone.
bool Prepare(IAXODSP* obj) {
  return obj->Init(2, 48000) && obj->SetParameterInt("ZPH-Bypass Reverb", 1) &&
         obj->SetParameterInt("ZPH-Limiter", 0);
}

constexpr double kSameRoom = 1e-5;  // as the convolution test: float against double

TEST(ZphHostRoomFiles, TwoObjectsRenderTheirOwnFilesOnOneThread) {
  ASSERT_TRUE(Lib().ok());
  TempDir dir;
  const zphroom::Room roomA = zphroom::RandomRoom(21), roomB = zphroom::RandomRoom(22);
  const std::string fileA = dir.Write("a.qelcs", zphroom::QelcsFile(roomA, {48000}));
  const std::string fileB = dir.Write("b.qelcs", zphroom::QelcsFile(roomB, {48000}));
  Tech a(Lib(), "QEL ZPH"), b(Lib(), "QEL ZPH");
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(Prepare(a.get()) && Prepare(b.get()));
  // Each object names its file, then both select: A selects after B named
  // its own file, and again after B selected.
  ASSERT_TRUE(a->SetParameterText("ZPH-QELCS File", fileA.c_str()));
  ASSERT_TRUE(b->SetParameterText("ZPH-QELCS File", fileB.c_str()));
  ASSERT_TRUE(a->SetParameterInt("ZPH-Stereo Room Model Id", 0));
  ASSERT_TRUE(b->SetParameterInt("ZPH-Stereo Room Model Id", 0));
  const auto in = Noise(2, 4096, 31, 0.25f);
  EXPECT_LT(RelativeError(roomA, in, RunProgramme(a.get(), in)), kSameRoom);
  EXPECT_LT(RelativeError(roomB, in, RunProgramme(b.get(), in)), kSameRoom);
  ASSERT_TRUE(Prepare(a.get()));
  ASSERT_TRUE(a->SetParameterInt("ZPH-Stereo Room Model Id", 0));
  EXPECT_LT(RelativeError(roomA, in, RunProgramme(a.get(), in)), kSameRoom);
  // An object that names no file has none to select from, whatever the
  // others named.
  Tech c(Lib(), "QEL ZPH");
  ASSERT_TRUE(c && Prepare(c.get()));
  EXPECT_FALSE(c->SetParameterInt("ZPH-Stereo Room Model Id", 0));
  EXPECT_EQ(hosttest::Peak(RunProgramme(c.get(), in)[0]), 0.0);
}

// Two objects on two threads, each naming its own file just before it
// selects. Every round both threads name their files before either
// selects (the barrier), which is the order in which one library-wide
// path would hand one of them the other's room.
TEST(ZphHostRoomFiles, TwoObjectsSelectingTheirOwnFilesOnTwoThreads) {
  ASSERT_TRUE(Lib().ok());
  TempDir dir;
  const zphroom::Room rooms[2] = {zphroom::RandomRoom(23), zphroom::RandomRoom(24)};
  const std::string files[2] = {dir.Write("a.qelcs", zphroom::QelcsFile(rooms[0], {48000})),
                                dir.Write("b.qelcs", zphroom::QelcsFile(rooms[1], {48000}))};
  constexpr int kRounds = 6;
  std::barrier named(2);
  struct Result {
    int selected = 0, right = 0;
  } results[2];
  auto worker = [&](int k) {
    Tech t(Lib(), "QEL ZPH");
    const auto in = Noise(2, 2048, 40 + k, 0.25f);
    for (int round = 0; round < kRounds; ++round) {
      const bool ok = t && Prepare(t.get()) && t->SetParameterText("ZPH-QELCS File", files[k].c_str());
      named.arrive_and_wait();
      if (!ok || !t->SetParameterInt("ZPH-Stereo Room Model Id", 0)) continue;
      ++results[k].selected;
      if (RelativeError(rooms[k], in, RunProgramme(t.get(), in)) < kSameRoom) ++results[k].right;
    }
  };
  std::thread first(worker, 0), second(worker, 1);
  first.join();
  second.join();
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(results[k].selected, kRounds) << "object " << k;
    EXPECT_EQ(results[k].right, kRounds) << "object " << k;
  }
}

// A FIFO has no size and, without a writer, would block an ordinary open
// for good. The selection runs on a worker; should it block, the watchdog
// opens the FIFO for writing to release it, and the test fails instead of
// hanging.
TEST(ZphHostRoomFiles, AFifoAsTheRoomFileIsRefusedAtOnceAndTheRoomStays) {
  ASSERT_TRUE(Lib().ok());
  TempDir dir;
  const zphroom::Room room = zphroom::RandomRoom(25);
  const std::string file = dir.Write("room.qelcs", zphroom::QelcsFile(room, {48000}));
  const std::string fifo = dir.path + "/room.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Tech t(Lib(), "QEL ZPH");
  ASSERT_TRUE(t && Prepare(t.get()));
  ASSERT_TRUE(t->SetParameterText("ZPH-QELCS File", file.c_str()));
  ASSERT_TRUE(t->SetParameterInt("ZPH-Stereo Room Model Id", 0));
  ASSERT_TRUE(t->SetParameterText("ZPH-QELCS File", fifo.c_str()));
  for (const char* id : {"ZPH-Stereo Room Model Id", "ZPH-Headphone EQ Id"}) {
    SCOPED_TRACE(id);
    auto selected = std::async(std::launch::async, [&] { return t->SetParameterInt(id, 0); });
    if (selected.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the selection blocked on the FIFO";
      const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
    }
    EXPECT_FALSE(selected.get());
  }
  ASSERT_TRUE(Prepare(t.get()));
  const auto in = Noise(2, 4096, 32, 0.25f);
  EXPECT_LT(RelativeError(room, in, RunProgramme(t.get(), in)), kSameRoom);
}

// Process keeps its pace while the object reads a large file. The file
// (about 58 MB, close to the largest a room file may be) takes tens to
// hundreds of milliseconds to read and parse, by far the largest part of
// the selection. The audio thread calls Process about every half
// millisecond (faster than a 512-frame budget of 10.7 ms, to have many
// samples) and notes when each call started and ended. Were the object's
// lock held for the read, every call in the middle of the selection would
// wait for the read's end: none would end in the middle half of the
// selection's time. Counting calls there, rather than timing any closely,
// does not depend on the machine's speed. No call may take a quarter of a
// second either: over twenty block budgets, and far beyond any call that
// does not wait for the read, even in the sanitizer builds.
TEST(ZphHostRoomFiles, ProcessOnAnotherThreadIsNotHeldUpByReadingALargeRoomFile) {
  ASSERT_TRUE(Lib().ok());
  TempDir dir;
  const zphroom::Room room = zphroom::RandomRoom(26);
  const std::string file = dir.Write("large.qelcs", zphroom::QelcsFile(room, {48000}, 11));
  const std::string first = dir.Write("first.qelcs", zphroom::QelcsFile(zphroom::RandomRoom(27), {48000}));
  Tech t(Lib(), "QEL ZPH");
  // A room renders while the next one is read.
  ASSERT_TRUE(t && Prepare(t.get()));
  ASSERT_TRUE(t->SetParameterText("ZPH-QELCS File", first.c_str()));
  ASSERT_TRUE(t->SetParameterInt("ZPH-Stereo Room Model Id", 0));
  ASSERT_TRUE(t->SetParameterText("ZPH-QELCS File", file.c_str()));

  struct Call {
    Clock::time_point start, end;
  };
  std::vector<Call> calls;
  calls.reserve(1 << 16);
  std::atomic<bool> stop{false};
  std::atomic<int> started{0}, failed{0};
  std::thread audio([&] {
    HostBuffers b(2, 2, 512);
    const auto noise = Noise(2, 512, 34, 0.25f);
    for (int c = 0; c < 2; ++c) std::copy(noise[c].begin(), noise[c].end(), b.in[c].begin());
    while (!stop && calls.size() < calls.capacity()) {
      const auto start = Clock::now();
      if (!t->Process(b.inHead(), b.outHead(), 512)) ++failed;
      calls.push_back({start, Clock::now()});
      ++started;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  while (started < 3) std::this_thread::yield();
  const auto begin = Clock::now();
  const bool selected = t->SetParameterInt("ZPH-Stereo Room Model Id", 0);
  const auto end = Clock::now();
  stop = true;
  audio.join();

  const auto quarter = (end - begin) / 4;
  int endedMidway = 0;
  Clock::duration longest{};
  for (const Call& c : calls) {
    if (c.end >= begin + quarter && c.end <= end - quarter) ++endedMidway;
    if (c.end >= begin && c.start <= end) longest = std::max(longest, c.end - c.start);
  }
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  SCOPED_TRACE(testing::Message() << "selection " << ms(end - begin) << " ms, longest call " << ms(longest)
                                  << " ms, " << calls.size() << " calls");
  EXPECT_TRUE(selected);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_GE(endedMidway, 3);
  EXPECT_LT(ms(longest), 250.0);
  // The room read from the large file is the one rendered.
  ASSERT_TRUE(Prepare(t.get()));
  const auto in = Noise(2, 4096, 33, 0.25f);
  EXPECT_LT(RelativeError(room, in, RunProgramme(t.get(), in)), kSameRoom);
}

}  // namespace
