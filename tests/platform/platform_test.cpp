/*
 * Checks the platform helpers: float-to-integer conversion that saturates, a re-entrant mutex with
 * timed and unbounded locking, and a debug output that goes to an installable sink. The conversion
 * tests run tables of inputs around the integer limits. The mutex tests hold the lock on the main
 * thread while a second thread tries to take it. The sink is process-wide state, so the test that
 * installs one also removes it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug_output.h"
#include "platform/mutex.h"
#include "platform/saturate.h"

namespace {

TEST(TruncToI32, SaturatesAndTruncatesTowardZero) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    float in;
    int32_t out;
  } rows[] = {
      {0.0f, 0},
      {-0.5f, 0},
      {0.999f, 0},
      {-1.999f, -1},
      {123.9f, 123},
      {nan, 0},
      {inf, INT32_MAX},
      {-inf, INT32_MIN},
      {3e9f, INT32_MAX},
      {-3e9f, INT32_MIN},
      {2147483520.0f, 2147483520},  // largest float below 2^31
      {2147483648.0f, INT32_MAX},
      {-2147483648.0f, INT32_MIN},
  };
  for (const Row& r : rows) EXPECT_EQ(axo::trunc_to_i32(r.in), r.out) << r.in;
  // These are double arguments because a float cannot hold 2147483647; it would round to
  // 2147483648.
  EXPECT_EQ(axo::trunc_to_i32(2147483647.0), INT32_MAX);
  EXPECT_EQ(axo::trunc_to_i32(-2147483648.5), INT32_MIN);
  // The fraction is dropped before the limit matters, so this stays one above INT32_MIN.
  EXPECT_EQ(axo::trunc_to_i32(-2147483647.9), -2147483647);
}

TEST(TruncToI64, SaturatesAndTruncatesTowardZero) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    float in;
    int64_t out;
  } rows[] = {
      {0.0f, 0},
      {-1.999f, -1},
      {nan, 0},
      {inf, INT64_MAX},
      {-inf, INT64_MIN},
      {1e19f, INT64_MAX},
      {-1e19f, INT64_MIN},
      {9223371487098961920.0f, 9223371487098961920},  // largest float below 2^63
      {9223372036854775808.0f, INT64_MAX},
      {-9223372036854775808.0f, INT64_MIN},
      {3e9f, 3000000000},  // beyond the int32 range, exact here
  };
  for (const Row& r : rows) EXPECT_EQ(axo::trunc_to_i64(r.in), r.out) << r.in;
  // This is 1024 above INT64_MIN, the nearest double on that side, and must not be saturated.
  EXPECT_EQ(axo::trunc_to_i64(-9223372036854774784.0), -9223372036854774784);  // exact double
}

TEST(TimedMutex, ReentrantAndTimesOutAcrossThreads) {
  axo::TimedMutex m;
  ASSERT_TRUE(m.Lock(10));
  ASSERT_TRUE(m.Lock(10));  // same thread again
  // Starts at -1, so a thread that never stored a result cannot pass for a refused lock.
  std::atomic<int> other{-1};
  std::thread t([&] {
    axo::ScopedTimedLock g(&m, 30);
    other = g.locked() ? 1 : 0;
  });
  t.join();
  EXPECT_EQ(other.load(), 0);
  // Two locks need two unlocks; after just one, the second thread would still time out.
  m.Unlock();
  m.Unlock();
  std::thread t2([&] {
    axo::ScopedTimedLock g(&m, 1000);
    other = g.locked() ? 1 : 0;
  });
  t2.join();
  EXPECT_EQ(other.load(), 1);
  // A guard without a mutex holds nothing and must report that it is not locked.
  axo::ScopedTimedLock none(nullptr);
  EXPECT_FALSE(none.locked());
}

TEST(TimedMutex, UnboundedLockWaitsForTheHolder) {
  axo::TimedMutex m;
  ASSERT_TRUE(m.Lock(10));
  std::atomic<bool> got{false};
  std::thread t([&] {
    m.Lock();  // must wait past any bounded timeout, never give up
    got = true;
    m.Unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The main thread still holds the mutex, so this is false however the threads are scheduled.
  EXPECT_FALSE(got.load());
  m.Unlock();
  t.join();
  EXPECT_TRUE(got.load());
  m.Lock();
  m.Lock();  // re-entrant as the bounded form
  m.Unlock();
  m.Unlock();
}

TEST(DebugOutput, SilentByDefaultAndCapturedBySink) {
  axo::DebugOutput("nobody hears this");  // no sink: must not crash
  std::vector<std::string> seen;
  axo::SetDebugSink([](const char* m, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(m); },
                    &seen);
  axo::DebugOutput("first");
  // A null message must be dropped before the sink, which builds a std::string from its argument.
  axo::DebugOutput(nullptr);
  axo::DebugOutput("second");
  // The sink holds a pointer to the local vector, so it must be removed before the vector goes out
  // of scope.
  axo::SetDebugSink(nullptr, nullptr);
  axo::DebugOutput("after");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "first");
  EXPECT_EQ(seen[1], "second");
}

}  // namespace
