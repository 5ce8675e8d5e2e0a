// Headphone engine block processing: gain, super stereo, delayed filter
// transforms, downmix / copy-through / room convolution with the channel
// routing, headphone equaliser, reverberator and limiter.
#include <emmintrin.h>

#include <bit>
#include <cstring>

#include "headphone/engine/fdn_vector.h"
#include "headphone/engine/zph_engine.h"

namespace {

// Input-mask bits that describe channels; bits 30 and up take no part.
constexpr uint32_t kLayoutBits = 0x3FFFFFFFu;
// These two bits can be absent from the room without failing Route, and they are the two that add
// nothing in the downmix.
constexpr uint32_t kLfeBits = (1u << 5) | (1u << 16);
constexpr uint32_t kSurroundPair = (1u << 3) | (1u << 4);
constexpr uint32_t kRearPair = (1u << 7) | (1u << 8);
// Bits 0, 1, 2, 5, 7, 8, 9 and 10, so eight positions. Bits 3 and 4 are absent, which is why Route
// has to move a surround pair.
constexpr int32_t kRoom71 = 0x7A7;

// The square root of one half: a channel sent to both outputs at this gain keeps its total power.
constexpr float kH = 0.70710677f;

// Downmix gains (left, right) of mask bits 0..29.
struct DownmixGain {
  float left, right;
};
constexpr DownmixGain DownmixGainOf(int bit) {
  switch (bit) {
    case 0: case 6: case 14: case 19: case 22: case 25: return {kH, kH};
    case 1: return {1.0f, 0.0f};
    case 2: return {0.0f, 1.0f};
    case 3: case 7: case 9: case 11: case 13: case 17: case 20: case 23: case 26: case 28:
      return {kH, 0.0f};
    case 4: case 8: case 10: case 12: case 15: case 18: case 21: case 24: case 27: case 29:
      return {0.0f, kH};
    default: return {0.0f, 0.0f};  // 5 and 16: low-frequency channels
  }
}

// The scratch buffer holds an array of pointers as well as floats, hence the test for 8 bytes.
bool Misaligned(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 7u) != 0; }

void ZeroOutputs(float* const* outputs, uint32_t n) {
  FdnZeroFloats(outputs[0], n);
  FdnZeroFloats(outputs[1], n);
}

// Non-finite samples become 0 and finite ones are limited to
// +-ZPH_ENGINE_INPUT_BOUND, then the gain (x * 1 is exact, so unity gain
// changes nothing). Four samples per step: a sample whose exponent bits are
// all set (inf, NaN) is masked to zero.
void CleanAndScale(float* x, uint32_t n, float gain) {
  const __m128i exponent = _mm_set1_epi32(0x7F800000);
  const __m128 g = _mm_set1_ps(gain);
  const __m128 hi = _mm_set1_ps(ZPH_ENGINE_INPUT_BOUND);
  const __m128 lo = _mm_set1_ps(-ZPH_ENGINE_INPUT_BOUND);
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
    const __m128i bad = _mm_cmpeq_epi32(_mm_and_si128(v, exponent), exponent);
    const __m128 clean = _mm_castsi128_ps(_mm_andnot_si128(bad, v));
    const __m128 bounded = _mm_max_ps(_mm_min_ps(clean, hi), lo);
    _mm_storeu_ps(x + i, _mm_mul_ps(bounded, g));
  }
  for (; i < n; ++i) {
    uint32_t bits;
    std::memcpy(&bits, &x[i], sizeof bits);
    bits = (bits & 0x7F800000u) == 0x7F800000u ? 0u : bits;
    float v;
    std::memcpy(&v, &bits, sizeof v);
    if (v > ZPH_ENGINE_INPUT_BOUND) v = ZPH_ENGINE_INPUT_BOUND;
    if (v < -ZPH_ENGINE_INPUT_BOUND) v = -ZPH_ENGINE_INPUT_BOUND;
    x[i] = v * gain;
  }
}

// Arguments of the downmix and copy-through steps.
bool StepArgsOk(const float* const* inputs, int32_t n, float* const* outputs, int32_t blockLength) {
  // At least two inputs are required because the paths without a mask read inputs[0] and inputs[1]
  // directly. A block length of 0 is accepted.
  if (!inputs || !outputs || !outputs[0] || !outputs[1] || n < 2 || blockLength < 0) return false;
  return inputs[0] && inputs[1];
}

// Views into the one buffer passed by the caller. Nothing here is carried from block to block, and
// work is reused by one step after another.
struct Scratch {
  float* work;        // transform / reverberator work
  const float** pointers;  // one input per room channel
  float* silence;
  float* spectrum;
};

Scratch ScratchOf(const ZphEngine* e, void* scratch) {
  const ZphEngineConfig config{e->channelPairs, e->brirLength, e->hpeqLength, e->blockSize};
  ZphEngineScratchLayout layout{};
  // Cannot fail: the engine's configuration was accepted at creation.
  (void)ZphEngineGetScratchLayout(&config, &layout);
  uint8_t* base = static_cast<uint8_t*>(scratch);
  return {reinterpret_cast<float*>(base + layout.fftWork),
          reinterpret_cast<const float**>(base + layout.pointers),
          reinterpret_cast<float*>(base + layout.silence),
          reinterpret_cast<float*>(base + layout.spectrum)};
}

// Assigns one input (or the silence block) to every room channel; returns
// QEL_OK or QEL_ERR_INVALID_ARG for a layout the room cannot take.
int32_t Route(const ZphEngine* e, const float* const* inputs, int32_t n, uint32_t mask,
              const float* silence, const float** room) {
  const int32_t pairs = e->roomPairs;
  int32_t assigned = 0;
  int32_t next = 0;  // next input to consume
  const float* sorted[ZPH_ENGINE_MAX_INPUTS];
  if (mask != 0) {
    const float* const* in = inputs;
    const uint32_t roomMask = static_cast<uint32_t>(e->roomMask);
    // A mask of at most 63 cannot already use bits 7 and 8, so moving the pair never collides with
    // another input.
    if (mask <= 63 && e->roomMask == kRoom71 && (mask & kSurroundPair) == kSurroundPair) {
      // Surrounds of a 5.x input go to the 7.1 room's rear positions; the
      // pointers follow the new mask's bit order.
      const uint32_t moved = (mask & ~kSurroundPair) | kRearPair;
      int32_t k = 0;
      for (int bit = 0; bit < 32; ++bit) {
        if (!(moved & (1u << bit))) continue;
        const int source = bit == 7 ? 3 : bit == 8 ? 4 : bit;
        // The rank of a bit among the set bits below it is its input index. Mask 0x3F becomes
        // 0x1A7, and its bits 0, 1, 2, 5, 7, 8 take inputs 0, 1, 2, 5, 3, 4.
        sorted[k++] = inputs[std::popcount(mask & ((1u << source) - 1))];
      }
      mask = moved;
      in = sorted;
    }
    // Walks both masks together in bit order, so assigned stays the rank of the current position
    // within the room and next the rank within the input. After the 0x3F example, room bits 9 and
    // 10 receive silence.
    for (int bit = 0; bit < 32; ++bit) {
      const uint32_t b = 1u << bit;
      const bool inInput = mask & b, inRoom = roomMask & b;
      if (!inInput && !inRoom) continue;
      if (inInput && !inRoom) {
        if (!(kLfeBits & b)) return QEL_ERR_INVALID_ARG;
        ++next;  // low-frequency input with no room channel: dropped
        continue;
      }
      // A room mask with more positions than the room has channel pairs is refused before it can
      // write past the list.
      if (assigned >= pairs) return QEL_ERR_INVALID_ARG;
      room[assigned++] = inInput ? in[next++] : silence;
    }
    inputs = in;
  }
  // Inputs no mask describes go, in order, to the room channels left over.
  for (int32_t extra = n - assigned; extra > 0 && next < n && assigned < pairs; --extra)
    room[assigned++] = inputs[next++];
  while (assigned < pairs) room[assigned++] = silence;
  return QEL_OK;
}

// Room convolution of the routed channels into both outputs.
int32_t Convolve(ZphEngine* e, const float* const* inputs, int32_t n, uint32_t mask,
                 float* const* outputs, const Scratch& s) {
  if (n > e->roomPairs) return QEL_ERR_INVALID_ARG;
  int32_t rc = Route(e, inputs, n, mask, s.silence, s.pointers);
  if (rc != QEL_OK) return rc;

  const float* spectra[ZPH_MAX_CHANNEL_PAIRS];
  const FdnPartitionedFilter* filters[2][ZPH_MAX_CHANNEL_PAIRS];
  uint32_t count = 0, partitions = 0;
  for (int32_t k = 0; k < e->roomPairs; ++k) {
    // Silence is recognised by its address, not by its samples, so Route must hand out this exact
    // pointer.
    if (s.pointers[k] == s.silence) continue;  // a zero spectrum adds nothing
    rc = ZphEngineConvolveChannel(e, k, s.pointers[k], s.work);
    if (rc != QEL_OK) break;
    // Must match the slot ZphEngineConvolveChannel has just filled. With blocks of 512 a slot is
    // 1026 floats, so channel 3 starts at float 3078.
    spectra[count] = e->channelSpectra + static_cast<size_t>(k) * 2 * (e->blockSize + 1);
    // Filters are stored in pairs, first output at 2k and second at 2k + 1. Spectra and filters
    // are packed by count, so skipped channels leave no gaps.
    filters[0][count] = e->roomFilters[2 * k];
    filters[1][count] = e->roomFilters[2 * k + 1];
    // One depth serves both ears: the largest active partition count among the channels that are
    // not silent.
    for (int ear = 0; ear < 2; ++ear)
      if (e->activePartitions[2 * k + ear] > partitions) partitions = e->activePartitions[2 * k + ear];
    ++count;
  }
  for (int ear = 0; ear < 2 && rc == QEL_OK; ++ear)
    rc = FdnFreqDelayLineAccumulateMultiFirst(e->earLines[ear], spectra, filters[ear], count,
                                              partitions);
  // A failure leaves the ring where it was: no output, no advance.
  for (int ear = 0; ear < 2 && rc == QEL_OK; ++ear)
    rc = FdnFreqDelayLineOutput(e->earLines[ear], outputs[ear], e->overlap[ear], e->roomFft, s.work);
  // A failed transform gives a silent block but still QEL_OK; only a layout that cannot be routed
  // is returned as an error.
  if (rc != QEL_OK) ZeroOutputs(outputs, static_cast<uint32_t>(e->blockSize));
  return QEL_OK;
}

// Headphone equaliser in sub-blocks of d samples over both outputs.
void Equalise(ZphEngine* e, float* const* outputs, const Scratch& s) {
  const uint32_t d = static_cast<uint32_t>(e->hpeqBlock);
  // A block of 512 with d = 128 gives four passes, each filtering its samples in place.
  const uint32_t blocks = static_cast<uint32_t>(e->blockSize) / d;
  for (uint32_t sub = 0; sub < blocks; ++sub) {
    for (int ear = 0; ear < 2; ++ear) {
      float* x = outputs[ear] + sub * d;
      // Both ears share hpeqLine, so one ear's accumulate and output are completed before the
      // other ear's begin. The overlap tails are kept per ear.
      int32_t rc = FdnFftForward(e->hpeqFft, x, s.spectrum, s.work);
      if (rc == QEL_OK)
        rc = FdnFreqDelayLineAccumulate(e->hpeqLine, s.spectrum, e->hpeqFilters[ear], nullptr, nullptr);
      if (rc == QEL_OK) rc = FdnFreqDelayLineOutput(e->hpeqLine, x, e->hpeqOverlap[ear], e->hpeqFft, s.work);
      if (rc != QEL_OK) {
        // Sub-blocks already finished are silenced too, so the block is not left half equalised,
        // and the shared line restarts empty.
        FdnFreqDelayLineClear(e->hpeqLine);
        ZeroOutputs(outputs, static_cast<uint32_t>(e->blockSize));
        return;
      }
    }
  }
}

}  // namespace

void ZphSuperStereo(float* centre, float* left, float* right, float centreGain, float commonGain,
                    int32_t frames) {
  for (int32_t i = 0; i < frames; ++i) {
    // Both samples are read before anything is written, which makes the in-place update possible.
    // The centre buffer is only written. With a common gain of 0.5 left and right come back
    // unchanged: l = 1, r = 0 gives 0.5 + 0.5 = 1 and 0.5 - 0.5 = 0.
    const float l = left[i], r = right[i];
    const float sum = l + r;
    const float half = (l - r) / 2.0f;
    centre[i] = sum * centreGain;
    left[i] = sum * commonGain + half;
    right[i] = sum * commonGain - half;
  }
}

// One unfinished filter is enough to hold back the whole room, and a null engine counts as not
// ready.
int32_t ZphEngineFiltersReady(const ZphEngine* e) {
  if (!e) return 0;
  for (int32_t f = 0; f < 2 * e->roomPairs; ++f)
    if (!FdnPartitionedFilterIsReady(e->roomFilters[f])) return 0;
  return 1;
}

int32_t ZphEngineTransformPending(ZphEngine* e, int32_t budget, void* scratch) {
  if (!e || !scratch) return QEL_ERR_INVALID_ARG;
  float* work = ScratchOf(e, scratch).work;
  // The budget is shared by the filters in index order. With a budget of 8 and 5 and 6 partitions
  // pending, the first filter is finished and the second gets 3; a later call resumes there.
  for (int32_t f = 0; f < 2 * e->roomPairs && budget > 0; ++f) {
    const uint32_t pending = FdnPartitionedFilterPending(e->roomFilters[f]);
    if (pending == 0) continue;
    const uint32_t now = static_cast<uint32_t>(budget) < pending ? static_cast<uint32_t>(budget) : pending;
    const int32_t rc = FdnPartitionedFilterTransformPending(e->roomFilters[f], now, e->roomFft, work);
    if (rc != QEL_OK) return rc;
    budget -= static_cast<int32_t>(now);
  }
  return QEL_OK;
}

int32_t ZphEngineDownmix(const float* const* inputs, int32_t n, float* const* outputs,
                         int32_t blockLength, ZphChannelMask mask) {
  if (!StepArgsOk(inputs, n, outputs, blockLength)) return QEL_ERR_INVALID_ARG;
  const uint32_t len = static_cast<uint32_t>(blockLength);
  // The channels are added onto cleared outputs, so an input must not share memory with an output.
  ZeroOutputs(outputs, len);
  const uint32_t m = static_cast<uint32_t>(mask) & kLayoutBits;
  if (m == 0) {
    FdnAddFloats(outputs[0], inputs[0], len);
    FdnAddFloats(outputs[1], inputs[1], len);
    return QEL_OK;
  }
  int32_t next = 0;
  for (int bit = 0; bit < 30 && next < n; ++bit) {
    if (!(m & (1u << bit))) continue;
    // The input is consumed even when both gains are 0; otherwise the channels after a
    // low-frequency one would be matched to the wrong bits.
    const float* in = inputs[next++];
    const DownmixGain g = DownmixGainOf(bit);
    // The sum is not normalised: full scale on bits 0, 1 and 3 reaches about 2.41 on the left.
    if (g.left != 0.0f) FdnScaleAdd(in, outputs[0], g.left, len);
    if (g.right != 0.0f) FdnScaleAdd(in, outputs[1], g.right, len);
  }
  return QEL_OK;
}

int32_t ZphEngineCopyThrough(const float* const* inputs, int32_t n, float* const* outputs,
                             ZphChannelMask mask, int32_t blockLength) {
  if (!StepArgsOk(inputs, n, outputs, blockLength)) return QEL_ERR_INVALID_ARG;
  const uint32_t len = static_cast<uint32_t>(blockLength);
  const uint32_t m = static_cast<uint32_t>(mask) & kLayoutBits;
  if (m == 0) {
    FdnCopyFloats(inputs[0], outputs[0], len);
    FdnCopyFloats(inputs[1], outputs[1], len);
    return QEL_OK;
  }
  // Inputs are packed in bit order, so the positions depend on lower bits: mask 0x7 puts left at 1
  // and right at 2, mask 0x6 at 0 and 1.
  const int32_t leftIndex = (m & 1u) ? 1 : 0;
  const int32_t rightIndex = std::popcount(m & 3u);
  // Only bits 1 and 2 are passed on. A side missing from the mask becomes silence, not a copy of
  // the other side.
  if ((m & 2u) && leftIndex < n) FdnCopyFloats(inputs[leftIndex], outputs[0], len);
  else FdnZeroFloats(outputs[0], len);
  if ((m & 4u) && rightIndex < n) FdnCopyFloats(inputs[rightIndex], outputs[1], len);
  else FdnZeroFloats(outputs[1], len);
  return QEL_OK;
}

int32_t ZphEngineConvolveChannel(ZphEngine* e, int32_t channel, const float* block, void* work) {
  // Checked against channelPairs, which also sizes the scratch layout, rather than the roomPairs
  // of the current room.
  if (!e || !block || !work || channel < 0 || channel >= e->channelPairs || !e->channelSpectra)
    return QEL_ERR_INVALID_ARG;
  // Only the spectrum slot is filled here; Convolve does the filtering and the output.
  float* spectrum = e->channelSpectra + static_cast<size_t>(channel) * 2 * (e->blockSize + 1);
  return FdnFftForward(e->roomFft, block, spectrum, static_cast<float*>(work));
}

int32_t ZphEngineProcess(ZphEngine* e, float* const* inputs, float* const* outputs, int32_t n,
                         ZphChannelMask mask, int32_t blockLength, void* scratch) {
  if (!e || !inputs || !outputs || !outputs[0] || !outputs[1] || !scratch)
    return QEL_ERR_INVALID_ARG;
  if (n < 2 || n > ZPH_ENGINE_MAX_INPUTS || blockLength != e->blockSize) return QEL_ERR_INVALID_ARG;
  for (int32_t i = 0; i < n; ++i)
    if (!inputs[i]) return QEL_ERR_INVALID_ARG;
  if (Misaligned(scratch)) return QEL_ERR_MISALIGNED;
  int32_t rc = ZphEngineCheckRates(e);
  if (rc != QEL_OK) return rc;

  const uint32_t len = static_cast<uint32_t>(blockLength);
  uint32_t m = static_cast<uint32_t>(mask) & kLayoutBits;
  // Checked before any transform runs: a room installed with a delayed
  // budget is not ready yet, and the block then downmixes.
  const bool ready = ZphEngineFiltersReady(e);
  const bool convolves = e->downmixMode != 1 && ready && e->bypassConv != 1;
  // Super stereo renders through a room's centre channel; into a room
  // without one the block stays plain stereo.
  const bool superStereo =
      e->superStereoMode != 0 && (m & 6u) && !(convolves && (e->roomMask & 1) == 0);
  if ((m != 0 && std::popcount(m) != n) || (superStereo && (m & 1u) && n < 3)) {
    ZeroOutputs(outputs, len);
    return QEL_ERR_INVALID_ARG;
  }

  const Scratch s = ScratchOf(e, scratch);
  FdnZeroFloats(s.silence, len);
  for (int32_t i = 0; i < n; ++i) CleanAndScale(inputs[i], len, e->linearGain);

  float* ss[3];
  const float* const* in = inputs;
  if (superStereo) {
    if (m & 1u) {
      ss[0] = inputs[0], ss[1] = inputs[1], ss[2] = inputs[2];
    } else {
      ss[0] = e->centre, ss[1] = inputs[0], ss[2] = inputs[1];
    }
    const int g = e->superStereoMode == 1 ? 0 : 2;
    ZphSuperStereo(ss[0], ss[1], ss[2], e->superStereoGain[g], e->superStereoGain[g + 1],
                   blockLength);
    in = ss;
    m = 0x7;
    n = 3;
  }

  // A transform that cannot run leaves the room pending: keep downmixing.
  if (!ready) (void)ZphEngineTransformPending(e, e->delayedBudget, scratch);

  // The steps below were handed the arguments checked above (inputs and
  // outputs present, n of 2..12, a block of 512, the work area of the
  // scratch): they cannot refuse them.
  if (e->downmixMode == 1 || !ready) {
    (void)ZphEngineDownmix(in, n, outputs, blockLength, m);
  } else {
    if (e->bypassConv == 1) {
      (void)ZphEngineCopyThrough(in, n, outputs, m, blockLength);
    } else {
      rc = Convolve(e, in, n, m, outputs, s);
      if (rc != QEL_OK) {
        ZeroOutputs(outputs, len);
        return rc;
      }
    }
    if (e->bypassHeadphoneEq == 0 && e->hpeqInstalled > 0 && e->hpeqBlock > 0) Equalise(e, outputs, s);
    if (e->bypassReverb == 0) (void)ZphReverbProcess(e->reverb, outputs, blockLength, s.work);
  }
  if (e->limiter == 1) (void)ZphLimiterProcess(outputs, 2, blockLength, &e->limiterState);
  return QEL_OK;
}
