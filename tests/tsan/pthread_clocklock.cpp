// Built only into the thread-sanitizer configuration. libstdc++ implements
// the timed lock of std::recursive_timed_mutex (and std::timed_mutex) with
// pthread_mutex_clocklock on a steady-clock deadline; the sanitizer runtime
// of this toolchain does not intercept that call, so it never sees the lock
// taken and reports races on everything the mutex guards. This definition
// takes precedence over the C library's in every program and library of that
// configuration and turns the call into pthread_mutex_timedlock, which the
// sanitizer intercepts, with the same deadline moved onto CLOCK_REALTIME.
#include <errno.h>
#include <pthread.h>
#include <time.h>

extern "C" __attribute__((visibility("default"))) int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock,
                                                                              const struct timespec* deadline) {
  if (clock != CLOCK_REALTIME && clock != CLOCK_MONOTONIC) return EINVAL;
  struct timespec abs = *deadline;
  if (clock == CLOCK_MONOTONIC) {
    struct timespec mono, real;
    clock_gettime(CLOCK_MONOTONIC, &mono);
    clock_gettime(CLOCK_REALTIME, &real);
    // abs = deadline - mono + real, in nanoseconds without overflow.
    long long ns = (static_cast<long long>(deadline->tv_sec) - mono.tv_sec + real.tv_sec) * 1000000000LL +
                   (deadline->tv_nsec - mono.tv_nsec + real.tv_nsec);
    if (ns < 0) ns = 0;
    abs.tv_sec = static_cast<time_t>(ns / 1000000000LL);
    abs.tv_nsec = static_cast<long>(ns % 1000000000LL);
  }
  return pthread_mutex_timedlock(mutex, &abs);
}
