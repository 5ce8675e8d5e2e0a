#include "headphone/engine/zph_limiter.h"

#include <bit>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "platform/saturate.h"

namespace {

constexpr float kLowerKnee = 0.85f;
constexpr float kUpperKnee = 0.95f;
// Envelope coefficients, kept as their exact float bit patterns.
constexpr uint32_t kAttackBits = 0x3E4093C4u;       // 0.18806368
constexpr uint32_t kFastReleaseBits = 0x39DA6800u;  // 0.00041657686
constexpr uint32_t kSlowReleaseBits = 0x395A7000u;  // 0.00020831823
constexpr float kGrid = 8388608.0f;                 // 2^23: the envelope's resolution
constexpr float kMinAverage = 1e-10f;

static_assert(ZPH_LIMITER_HISTORY % 4 == 0, "history rows must keep 16-byte alignment");

void ApplyScale(ZphLimiter* l) {
  const float s = l->scale == 0.0f ? 1.0f : l->scale;
  l->ceiling = 1.0f / s;
  l->lowerKnee = kLowerKnee / s;
  l->upperKnee = kUpperKnee / s;
  l->appliedScale = l->scale;
}

// Any state that is not finite is stored as 0 at the end of a call, so
// that one bad block cannot keep the limiter's output bad for good.
void ScrubState(ZphLimiter* l, int32_t count) {
  for (int32_t c = 0; c < count; ++c)
    for (int32_t i = 0; i < ZPH_LIMITER_GROUP; ++i)
      if (!std::isfinite(l->history[c][i])) l->history[c][i] = 0.0f;
  if (!std::isfinite(l->lastGroupPeak)) l->lastGroupPeak = 0.0f;
  for (int32_t slot = 0; slot < ZPH_LIMITER_GROUP; ++slot) {
    if (std::isfinite(l->ring[slot])) continue;
    l->sumUnits -= l->ringUnits[slot];
    l->ring[slot] = 0.0f;
    l->ringUnits[slot] = 0;
  }
}

}  // namespace

int64_t ZphLimiterEnvelopeUnits(float v) {
  // v * 2^23 is exact (a power-of-two scale of a multiple of 2^-23).
  const int64_t units = axo::trunc_to_i64(v * kGrid);
  if (units > ZPH_LIMITER_MAX_UNITS) return ZPH_LIMITER_MAX_UNITS;
  if (units < -ZPH_LIMITER_MAX_UNITS) return -ZPH_LIMITER_MAX_UNITS;
  return units;
}

void ZphLimiterReset(ZphLimiter* l) {
  if (l == nullptr) return;
  std::memset(l, 0, sizeof(*l));
  l->scale = 1.0f;
  ApplyScale(l);
  l->groupLength = ZPH_LIMITER_GROUP;
  l->divisor = ZPH_LIMITER_GROUP;
  l->attack = std::bit_cast<float>(kAttackBits);
  l->fastRelease = std::bit_cast<float>(kFastReleaseBits);
  l->slowRelease = std::bit_cast<float>(kSlowReleaseBits);
  const uintptr_t base = reinterpret_cast<uintptr_t>(l->historyStorage);
  float* first = l->historyStorage + ((16 - base % 16) % 16) / sizeof(float);
  for (int32_t c = 0; c < ZPH_LIMITER_MAX_CHANNELS; ++c) l->history[c] = first + c * ZPH_LIMITER_HISTORY;
}

void ZphLimiterClip(const float* src, float* dst, int32_t n, float ceiling) {
  if (src == nullptr || dst == nullptr) return;
  for (int32_t i = 0; i < n; ++i) {
    const float x = src[i];
    dst[i] = x > ceiling ? ceiling : (x < -ceiling ? -ceiling : x);
  }
}

int32_t ZphLimiterProcess(float* const* channels, int32_t count, int32_t n, ZphLimiter* l) {
  assert(count >= 0 && count <= ZPH_LIMITER_MAX_CHANNELS);
  assert(n >= 0 && n <= ZPH_LIMITER_MAX_BLOCK && n % ZPH_LIMITER_GROUP == 0);
  if (l == nullptr || count < 0 || count > ZPH_LIMITER_MAX_CHANNELS || n < 0 || n > ZPH_LIMITER_MAX_BLOCK ||
      n % ZPH_LIMITER_GROUP != 0) {
    return QEL_ERR_INVALID_ARG;
  }
  if (count > 0 && channels == nullptr) return QEL_ERR_INVALID_ARG;
  for (int32_t c = 0; c < count; ++c)
    if (channels[c] == nullptr) return QEL_ERR_INVALID_ARG;
  if (n == 0) return QEL_OK;

  // 1. Ceiling and knees follow the scale.
  if (l->scale != l->appliedScale) ApplyScale(l);
  const float ceiling = l->ceiling, lower = l->lowerKnee, upper = l->upperKnee;

  // 2. Peaks: each group's own peak over all channels, then the larger of it
  // and the previous group's own peak (so a group sees its samples and the
  // 32 ahead of them once they are delayed).
  const int32_t groups = n / ZPH_LIMITER_GROUP;
  float previousOwn = l->lastGroupPeak;
  for (int32_t k = 0; k < groups; ++k) {
    float own = 0.0f;
    const int32_t at = k * ZPH_LIMITER_GROUP;
    for (int32_t c = 0; c < count; ++c) {
      const float* in = channels[c] + at;
      float* h = l->history[c] + ZPH_LIMITER_GROUP + at;
      for (int32_t i = 0; i < ZPH_LIMITER_GROUP; ++i) {
        h[i] = in[i];
        const float a = std::fabs(in[i]);
        own = a > own ? a : own;
      }
    }
    l->groupPeaks[k] = own > previousOwn ? own : previousOwn;
    previousOwn = own;
  }
  l->lastGroupPeak = previousOwn;

  // 3. Envelope, its 32-position average and the gain of history sample i.
  const float attack = l->attack, fast = l->fastRelease, slow = l->slowRelease;
  const float divisor = static_cast<float>(l->divisor);
  int64_t sumUnits = l->sumUnits;
  float w = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t slot = i & (ZPH_LIMITER_GROUP - 1);
    if (slot == 0) w = l->groupPeaks[i / ZPH_LIMITER_GROUP];
    const float a = l->ring[(slot + ZPH_LIMITER_GROUP - 1) & (ZPH_LIMITER_GROUP - 1)];
    float d;
    if (w > 2.0f * a || w > (a > lower ? a : lower)) {
      d = attack;
    } else if (w > 1.414f * a) {
      d = fast;
    } else {
      d = slow;
    }
    // Truncation on the float itself: an integer cast would overflow once
    // the envelope passes 256.
    const float e = std::trunc((1.0f - d) * a * kGrid + d * w * kGrid) * 0x1p-23f;
    const int64_t units = ZphLimiterEnvelopeUnits(e);
    sumUnits += units - l->ringUnits[slot];
    l->ringUnits[slot] = units;
    l->ring[slot] = e;
    // The exact sum, rounded once to float (the 2^-23 scale is exact).
    float m = static_cast<float>(sumUnits) * 0x1p-23f / divisor;
    if (m < kMinAverage) m = kMinAverage;
    if (m > lower) {
      float f = (lower + m) / 2.0f;
      if (upper < f) f = (upper + f) / 2.0f;
      if (m > f) {
        const float g = (f < ceiling ? f : ceiling) / m;
        for (int32_t c = 0; c < count; ++c) l->history[c][i] *= g;
      }
    }
  }
  l->sumUnits = sumUnits;

  // 4. Outputs; 5. keep the last 32 input samples for the next call.
  for (int32_t c = 0; c < count; ++c) {
    ZphLimiterClip(l->history[c], channels[c], n, ceiling);
    std::memmove(l->history[c], l->history[c] + n, ZPH_LIMITER_GROUP * sizeof(float));
  }
  ScrubState(l, count);
  return QEL_OK;
}
