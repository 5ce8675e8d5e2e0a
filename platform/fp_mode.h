// Floating-point mode for a block of audio processing: flush-to-zero and
// denormals-are-zero for the scope's lifetime, the caller's control word
// restored afterwards, so decaying filter states never run on subnormal
// arithmetic while the host's own code keeps its settings.
#pragma once

#include <xmmintrin.h>

namespace axo {

class ScopedFlushDenormals {
 public:
  // FTZ is MXCSR bit 15, DAZ bit 6.
  static constexpr unsigned kFlushBits = 0x8040u;

  ScopedFlushDenormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushBits); }
  ~ScopedFlushDenormals() { _mm_setcsr(saved_); }
  ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
  ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

 private:
  unsigned saved_;
};

}  // namespace axo
