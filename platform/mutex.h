// A re-entrant mutex whose lock waits at most a given time, and a scoped
// guard over it.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace axo {

class TimedMutex {
 public:
  TimedMutex() = default;
  TimedMutex(const TimedMutex&) = delete;
  TimedMutex& operator=(const TimedMutex&) = delete;

  // True when the lock was taken within timeoutMs milliseconds. The same
  // thread may take it again; each success needs one Unlock.
  bool Lock(uint32_t timeoutMs) {
    return m_.try_lock_for(std::chrono::milliseconds(timeoutMs));
  }
  // Waits as long as it takes (teardown, which must neither be skipped
  // nor run unlocked).
  void Lock() { m_.lock(); }
  void Unlock() { m_.unlock(); }

 private:
  std::recursive_timed_mutex m_;
};

// Holds a TimedMutex for its own lifetime when the lock could be taken in
// time; locked() tells whether it was. A null mutex is never locked.
class ScopedTimedLock {
 public:
  static constexpr uint32_t kDefaultTimeoutMs = 1000;

  explicit ScopedTimedLock(TimedMutex* m, uint32_t timeoutMs = kDefaultTimeoutMs)
      : m_(m), locked_(m != nullptr && m->Lock(timeoutMs)) {}
  ~ScopedTimedLock() {
    if (locked_) m_->Unlock();
  }
  ScopedTimedLock(const ScopedTimedLock&) = delete;
  ScopedTimedLock& operator=(const ScopedTimedLock&) = delete;

  bool locked() const { return locked_; }

 private:
  TimedMutex* m_;
  bool locked_;
};

}  // namespace axo
