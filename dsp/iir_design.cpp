/*
 * Turns filter parameters into second-order sections and exports them as fixed-point words. A
 * design table holds five floats per section (b0, b1, b2, a1, a2, with feedback added) and then
 * one overall gain. The Butterworth and equaliser designers fill such a table with gain 1.0. The
 * cascade scaler then runs a unit impulse through it, divides each section's feed-forward part by
 * the level it measured and gives the product back to the trailing gain. The exporters last pick a
 * shift per section and round. The fixed-point entry points run these steps in that order, inside
 * a workspace supplied by the caller.
 */
#include "dsp/iir_design.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <type_traits>

#include "dsp/kernels.h"
#include "platform/saturate.h"

namespace {

// Single-precision pi of the Butterworth design.
constexpr float kPiF = 3.1415927f;

bool finite(float v) { return std::isfinite(v); }

// Frequency checks shared by every design: rate > 0 and f < rate / 2 (the
// integer half compared as float). `need_positive` adds f finite and > 0.
bool frequency_ok(float f, int32_t rate, bool need_positive) {
  if (rate <= 0) return false;
  // The limit itself is refused, and the integer halving rounds down: at rate 11025 the frequency
  // must be below 5512. A NaN frequency passes this comparison and is caught only by the
  // need_positive test.
  if (f >= static_cast<float>(rate / 2)) return false;
  if (need_positive && !(finite(f) && f > 0.0f)) return false;
  return true;
}

bool all_finite(const float* c, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (!finite(c[i])) return false;
  }
  return true;
}

// Builds the cascade from the bilinear transform: an odd order puts one first-order section first,
// then order / 2 second-order sections follow. Order 0 is accepted and writes just the trailing
// gain, but the cutoff and rate must still be valid.
int32_t butterworth(float cutoff, int32_t order, int32_t rate, bool highpass, float* out) {
  if (out == nullptr || order < 0 || !frequency_ok(cutoff, rate, true)) return AXO_DSP_OUT_OF_RANGE;
  const size_t sections = static_cast<size_t>(axo_butterworth_sections(order));
  // Prewarped cutoff, which makes the digital response hit its -3 dB point exactly at the
  // requested frequency. At a quarter of the rate K is tan(pi / 4) = 1, so the first-order
  // low-pass becomes b0 = b1 = 0.5 with a1 = 0.
  const float K = std::tan(kPiF * cutoff / static_cast<float>(rate));
  const float K2 = K * K;
  // Compute every section before writing any, so that a refused result leaves
  // the output untouched. Sections are computed one at a time and checked.
  auto first_order = [&](float* s) {
    if (highpass) {
      s[0] = 1.0f / (K + 1.0f);
      s[1] = -1.0f / (K + 1.0f);
    } else {
      s[0] = K / (K + 1.0f);
      s[1] = K / (K + 1.0f);
    }
    s[2] = 0.0f;
    s[3] = (1.0f - K) / (1.0f + K);
    s[4] = 0.0f;
  };
  // Widened to 64 bits so that n + 1 + 2k and 2n cannot overflow for a very large order.
  const int64_t n = order;
  auto second_order = [&](int64_t k, float* s) {
    // Pole angle of the k-th conjugate pair, between pi / 2 and pi. Order 2 has the single angle 3
    // pi / 4; order 4 has 5 pi / 8 and 7 pi / 8.
    const float theta = static_cast<float>(n + 1 + 2 * k) * kPiF / static_cast<float>(2 * n);
    const float l = 2.0f * K * std::cos(theta);
    const float m = 1.0f - l + K2;
    if (highpass) {
      s[0] = 1.0f / m;
      s[1] = -2.0f / m;
      s[2] = 1.0f / m;
    } else {
      s[0] = K2 / m;
      s[1] = 2.0f * K2 / m;
      s[2] = K2 / m;
    }
    // The denominator terms change sign here because the filter loop adds its feedback. With K = 1
    // and order 2, m is about 3.414, a1 is 0 and a2 is about -0.172.
    s[3] = -(2.0f * K2 - 2.0f) / m;
    s[4] = -(1.0f + l + K2) / m;
  };
  // K is finite and positive for 0 < f < fs/2, and m = 1 - 2K cos(theta) + K^2
  // > 0 because cos(theta) < 0 for every pole angle, so no section can be
  // non-finite; check anyway before writing.
  float tmp[5];
  if (order % 2 == 1) {
    first_order(tmp);
    if (!all_finite(tmp, 5)) return AXO_DSP_OUT_OF_RANGE;
  }
  for (int64_t k = 0; k < n / 2; ++k) {
    second_order(k, tmp);
    if (!all_finite(tmp, 5)) return AXO_DSP_OUT_OF_RANGE;
  }
  size_t at = 0;
  if (order % 2 == 1) {
    first_order(out);
    at = 5;
  }
  for (int64_t k = 0; k < n / 2; ++k, at += 5) second_order(k, out + at);
  // The gain slot sits straight after the last section, so the table takes 5 * sections + 1
  // floats.
  out[5 * sections] = 1.0f;
  return AXO_DSP_OK;
}

}  // namespace

int32_t axo_butterworth_sections(int32_t order) {
  // Rounds up, so order 5 needs 3 sections. The sum is formed in 64 bits because order + 1 would
  // overflow at the largest int32_t.
  return order <= 0 ? 0 : static_cast<int32_t>((static_cast<int64_t>(order) + 1) / 2);
}

int32_t axo_design_butterworth_lpf(float cutoff, int32_t order, int32_t rate, float* out) {
  return butterworth(cutoff, order, rate, false, out);
}

int32_t axo_design_butterworth_hpf(float cutoff, int32_t order, int32_t rate, float* out) {
  return butterworth(cutoff, order, rate, true, out);
}

// Computes one equaliser section in double precision and stores it only after every check has
// passed, so a refused band leaves the section untouched. An unknown type gives the identity
// section (b0 = 1, the rest 0) and ignores invert.
int32_t axo_design_peq_band(const AXOPeqBand* band, int32_t rate, float* section) {
  if (band == nullptr || section == nullptr) return AXO_DSP_OUT_OF_RANGE;
  const int32_t type = band->type;
  const bool known = type >= 0 && type <= 9;
  const bool uses_frequency = known && type != 9;
  // Types 3 and 4 take their resonance from gain_db and type 9 is a bare gain, so q may hold
  // anything for these three.
  const bool uses_q = known && type != 3 && type != 4 && type != 9;
  const bool uses_gain = known && type != 7;
  // Type 9 and unknown types may have a zero or negative frequency, yet the upper limit and the
  // positive rate still apply to them.
  if (!frequency_ok(band->frequency, rate, uses_frequency)) return AXO_DSP_OUT_OF_RANGE;
  if (uses_q && !(finite(band->q) && band->q > 0.0f)) return AXO_DSP_OUT_OF_RANGE;
  if (uses_gain && !finite(band->gain_db)) return AXO_DSP_OUT_OF_RANGE;

  double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
  if (known) {
    // Linear amplitude gain: 0 dB gives 1 and 20 dB gives 10. Its square root S below is the
    // half-decibel gain that the shelves and type 8 are built on.
    const double A = std::pow(10.0, static_cast<double>(band->gain_db) / 20.0);
    const double w0 = 2.0 * std::numbers::pi * static_cast<double>(band->frequency) / static_cast<double>(rate);
    const double c = std::cos(w0);
    double Q = static_cast<double>(band->q);
    if (type == 3 || type == 4) {
      // For the low-pass and high-pass the gain is the resonance in decibels, so 0 dB means Q = 1.
      // Extreme gains can overflow or underflow A, hence the check before Q is used as a divisor.
      Q = A;
      if (!(std::isfinite(Q) && Q > 0.0)) return AXO_DSP_OUT_OF_RANGE;
    }
    double alpha = 0.0;
    const double S = std::sqrt(A);
    if (type >= 1 && type <= 8) alpha = std::sin(w0) / (2.0 * Q);
    if (type == 1 || type == 2) {
      // For the shelves q acts as a slope, and alpha holds the whole sine term of the shelf
      // formula. A steep slope can make r negative: A = 4 and Q = 10 give 5 * (-0.9) + 4 = -0.5,
      // which the floor replaces with 0.0081 so that the square root stays real.
      double r = (A + 1.0) * (1.0 / Q - 1.0) + 2.0 * S;
      if (!(r >= 0.0081)) r = 0.0081;
      alpha = std::sin(w0) * std::sqrt(r);
    }
    switch (type) {
      case 0: {
        // Peaking filter whose bandwidth comes from a tangent. P switches between boost (1) and
        // cut (A), which makes a cut by A the exact inverse of a boost by 1 / A at the same
        // frequency and Q.
        const double P = A < 1.0 ? A : 1.0;
        const double t = std::tan(w0 / (3.0 * Q));
        // A small Q can push the tangent's argument past pi / 2, where t turns negative and may
        // cancel P exactly.
        if (!(t + P != 0.0)) return AXO_DSP_OUT_OF_RANGE;
        const double k = 1.0 / (t + P);
        b0 = (t * A + P) * k;
        b1 = -2.0 * c * P * k;
        b2 = (P - t * A) * k;
        a1 = 2.0 * c * P * k;
        a2 = (t - P) * k;
        break;
      }
      // Low shelf: gain A at DC and unity at half the rate. Case 2 is its mirror image, the high
      // shelf.
      case 1: {
        const double E = S + 1.0, C = S - 1.0;
        const double a0 = E + C * c + alpha;
        b0 = S * (E - C * c + alpha) / a0;
        b1 = 2.0 * S * (C - E * c) / a0;
        b2 = S * (E - C * c - alpha) / a0;
        a1 = 2.0 * (E * c + C) / a0;
        a2 = -(E + C * c - alpha) / a0;
        break;
      }
      case 2: {
        const double E = S + 1.0, C = S - 1.0;
        const double a0 = E - C * c + alpha;
        b0 = S * (E + C * c + alpha) / a0;
        b1 = -2.0 * S * (E * c + C) / a0;
        b2 = S * (E + C * c - alpha) / a0;
        a1 = 2.0 * (E * c - C) / a0;
        a2 = -(E - C * c - alpha) / a0;
        break;
      }
      case 3: {
        const double k = 1.0 / (1.0 + alpha);
        b1 = (1.0 - c) * k;
        b0 = b1 / 2.0;
        b2 = b1 / 2.0;
        a1 = 2.0 * c * k;
        a2 = -(1.0 - alpha) * k;
        break;
      }
      case 4: {
        const double k = 1.0 / (1.0 + alpha);
        b1 = -(1.0 + c) * k;
        b0 = (1.0 + c) * k / 2.0;
        b2 = b0;
        a1 = 2.0 * c * k;
        a2 = -(1.0 - alpha) * k;
        break;
      }
      case 5: {
        const double k = 1.0 / (1.0 + alpha);
        // Band-pass with a peak gain of A; its zeros at DC and half the rate need b1 = 0 and b2 =
        // -b0.
        b0 = alpha * A * k;
        b1 = 0.0;
        b2 = -b0;
        a1 = 2.0 * c * k;
        a2 = -(1.0 - alpha) * k;
        break;
      }
      case 6: {
        const double k = 1.0 / (1.0 + alpha);
        // All-pass scaled by A: the numerator is the denominator in reverse order, and b2 is plain
        // A because (1 + alpha) * k equals 1.
        b0 = (1.0 - alpha) * k * A;
        b1 = -2.0 * c * k * A;
        b2 = A;
        a1 = 2.0 * c * k;
        a2 = -(1.0 - alpha) * k;
        break;
      }
      case 7: {
        const double k = 1.0 / (1.0 + alpha);
        b0 = k;
        b1 = -2.0 * c * k;
        b2 = k;
        a1 = 2.0 * c * k;
        a2 = -(1.0 - alpha) * k;
        break;
      }
      case 8: {
        if (!(S > 0.0)) return AXO_DSP_OUT_OF_RANGE;  // the gain underflowed to 0
        // Peaking filter with the gain split evenly: the numerator uses alpha * S (ap * A) and the
        // denominator alpha / S, so boost and cut of equal size mirror each other.
        const double ap = alpha / S;
        const double k = 1.0 / (1.0 + ap);
        b0 = (1.0 + ap * A) * k;
        b1 = -2.0 * c * k;
        b2 = (1.0 - ap * A) * k;
        a1 = 2.0 * c * k;
        a2 = -(1.0 - ap) * k;
        break;
      }
      default:  // 9: plain gain
        b0 = A;
        break;
    }
    // Negating only the feed-forward part flips the polarity and leaves the poles, and so the
    // stability, as they were.
    if (band->invert != 0) {
      b0 = -b0;
      b1 = -b1;
      b2 = -b2;
    }
  }
  const float s[5] = {static_cast<float>(b0), static_cast<float>(b1), static_cast<float>(b2),
                      static_cast<float>(a1), static_cast<float>(a2)};
  // Checked after narrowing, because a value that is finite as a double may not be finite as a
  // float.
  if (!all_finite(s, 5)) return AXO_DSP_OUT_OF_RANGE;
  std::memcpy(section, s, sizeof s);
  return AXO_DSP_OK;
}

// Designs the bands in order and stops at the first one refused. By then the earlier sections are
// already in out and the trailing gain is not, so the table is usable only after AXO_DSP_OK. Zero
// bands give just the gain 1.0.
int32_t axo_design_peq_bands(const AXOPeqBandSet* set, float* out) {
  if (set == nullptr || out == nullptr || set->band_count < 0) return AXO_DSP_OUT_OF_RANGE;
  if (set->band_count > 0 && set->bands == nullptr) return AXO_DSP_OUT_OF_RANGE;
  const size_t count = static_cast<size_t>(set->band_count);
  for (size_t i = 0; i < count; ++i) {
    const int32_t rc = axo_design_peq_band(&set->bands[i], set->sample_rate, out + 5 * i);
    if (rc != AXO_DSP_OK) return rc;
  }
  out[5 * count] = 1.0f;
  return AXO_DSP_OK;
}

int32_t axo_coef_int_bits(float magnitude) {
  const float m = std::fabs(magnitude);
  if (!(m > 0.0f) || !finite(m)) return 0;
  // m = f * 2^e with f in [0.5, 1): floor(log2 m) = e - 1, exactly.
  int e = 0;
  (void)std::frexp(m, &e);
  // One bit for the sign and enough for the integer part: 1.0 and 1.9 give 2, 2.0 gives 3, 0.5
  // gives 1, and anything below 0.5 gives 0. A magnitude scaled by 2^(W - bits) therefore stays
  // below 2^(W - 1) before rounding.
  const int bits = e + 1;
  return bits > 0 ? bits : 0;
}

size_t axo_scale_scratch_floats(int32_t sections) {
  const size_t s = sections > 0 ? static_cast<size_t>(sections) : 0u;
  // Must match how axo_scale_cascade carves up its scratch: two states per section, three sample
  // blocks, then three sums per section.
  return 2u * s + 3u * static_cast<size_t>(AXO_SCALE_BLOCK) + 3u * s;
}

size_t axo_fxp_design_workspace_bytes(int32_t sections) {
  const size_t s = sections > 0 ? static_cast<size_t>(sections) : 0u;
  // The design table comes first and the scaling scratch follows it; the 8 extra bytes leave room
  // for aligning the workspace pointer.
  return (5u * s + 1u + axo_scale_scratch_floats(sections)) * sizeof(float) + 8u;
}

// ---------------------------------------------------------------------------
// Impulse-response scaling

float axo_sum_abs(const float* x, int32_t n) {
  float acc = 0.0f;
  if (x == nullptr) return acc;
  for (int32_t i = 0; i < n; ++i) acc += std::fabs(x[i]);
  return acc;
}

// Runs one block through the cascade in place, each section reading the output of the one before.
// States carry over between calls and the absolute sums accumulate, so the caller must zero both
// before the first block. Returns the last section's absolute output sum for this block alone,
// which serves as the decay measure.
float axo_cascade_impulse_block(const float* table, int32_t sections, float* block, float* states,
                                float* s1_block, float* s2_block, float* sums) {
  float last = 0.0f;
  if (table == nullptr || block == nullptr || states == nullptr || s1_block == nullptr || s2_block == nullptr ||
      sums == nullptr) {
    return last;
  }
  for (int32_t i = 0; i < sections; ++i) {
    const float* c = table + 5 * static_cast<size_t>(i);
    const float b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[3], a2 = c[4];
    float s1 = states[2 * static_cast<size_t>(i)], s2 = states[2 * static_cast<size_t>(i) + 1];
    for (int32_t t = 0; t < AXO_SCALE_BLOCK; ++t) {
      const float in = block[t];
      const float y = b0 * in + s1;
      // Transposed direct form II: s1 has to take the old s2 before the next line overwrites it.
      s1 = b1 * in + a1 * y + s2;
      s2 = b2 * in + a2 * y;
      block[t] = y;
      s1_block[t] = s1;
      s2_block[t] = s2;
    }
    states[2 * static_cast<size_t>(i)] = s1;
    states[2 * static_cast<size_t>(i) + 1] = s2;
    const float out_sum = axo_sum_abs(block, AXO_SCALE_BLOCK);
    float* sum = sums + 3 * static_cast<size_t>(i);
    sum[0] += out_sum;
    sum[1] += axo_sum_abs(s1_block, AXO_SCALE_BLOCK);
    sum[2] += axo_sum_abs(s2_block, AXO_SCALE_BLOCK);
    last = out_sum;
  }
  return last;
}

// Scales so that the largest absolute sum among each section's output and two states becomes 1,
// which bounds them by 1 for any input within +-1.
void axo_scale_sections(float* table, int32_t sections, const float* sums) {
  if (table == nullptr || sums == nullptr || sections <= 0) return;
  auto peak_of = [&](int32_t i) {
    const float* s = sums + 3 * static_cast<size_t>(i);
    float p = s[0];
    if (s[1] > p) p = s[1];
    if (s[2] > p) p = s[2];
    // An all-zero section (peak 0) or a broken measurement is left unscaled.
    if (!(p > 0.0f) || !finite(p)) p = 1.0f;
    return p;
  };
  float previous = 1.0f;
  for (int32_t i = 0; i < sections; ++i) {
    const float peak = peak_of(i);
    // The sums were measured through all earlier sections, whose scaling already contributes 1 /
    // previous, so only the ratio is applied. With peaks 4 and 2 the divisors are 4 and 0.5, and
    // the trailing gain is multiplied by 2 to restore the overall level.
    float div = i == 0 ? peak : peak / previous;
    if (!(div > 0.0f) || !finite(div)) div = 1.0f;  // a ratio beyond the float range
    float* c = table + 5 * static_cast<size_t>(i);
    // Only the feed-forward part is divided: output and both states scale with it, while the poles
    // must not move.
    c[0] /= div;
    c[1] /= div;
    c[2] /= div;
    previous = peak;
  }
  table[5 * static_cast<size_t>(sections)] *= previous;
}

// Measures the impulse response over whole blocks and then rescales the table. If the tail does
// not decay within the pass limit the table is left unscaled and the call is refused.
int32_t axo_scale_cascade(float* table, int32_t sections, float* scratch) {
  if (sections == 0) return AXO_DSP_OK;
  if (table == nullptr || scratch == nullptr || sections < 0) return AXO_DSP_OUT_OF_RANGE;
  const size_t s = static_cast<size_t>(sections);
  float* states = scratch;
  float* block = states + 2 * s;
  float* s1_block = block + AXO_SCALE_BLOCK;
  float* s2_block = s1_block + AXO_SCALE_BLOCK;
  float* sums = s2_block + AXO_SCALE_BLOCK;
  std::memset(states, 0, 2 * s * sizeof(float));
  std::memset(sums, 0, 3 * s * sizeof(float));
  std::memset(block, 0, AXO_SCALE_BLOCK * sizeof(float));
  block[0] = 1.0f;
  axo_cascade_impulse_block(table, sections, block, states, s1_block, s2_block, sums);
  int32_t passes = 1;
  float last = 0.0f;
  // Nine zero passes, then at least one more until the tail has decayed. The
  // pass count is bounded so that a table whose response does not decay
  // (marginal or unstable poles, NaN) terminates.
  bool decayed = false;
  while (passes < AXO_SCALE_MAX_PASSES) {
    std::memset(block, 0, AXO_SCALE_BLOCK * sizeof(float));
    last = axo_cascade_impulse_block(table, sections, block, states, s1_block, s2_block, sums);
    ++passes;
    // The impulse pass counts as the first, so the earliest exit comes after ten zero passes. A
    // NaN sum fails the comparison and runs into the pass limit.
    if (passes >= 11 && last <= AXO_SCALE_STOP) {
      decayed = true;
      break;
    }
  }
  if (!decayed) return AXO_DSP_OUT_OF_RANGE;
  axo_scale_sections(table, sections, sums);
  return AXO_DSP_OK;
}

// ---------------------------------------------------------------------------
// Fixed-point export

namespace {

// 24-bit words are held sign-extended in an int32_t; only the 16-bit format has a narrower type.
template <int W>
using FxpWord = std::conditional_t<W == 16, int16_t, int32_t>;

template <int W>
constexpr int32_t kWordMax = static_cast<int32_t>((int64_t{1} << (W - 1)) - 1);
template <int W>
constexpr int32_t kWordMin = static_cast<int32_t>(-(int64_t{1} << (W - 1)));

template <int W>
FxpWord<W> saturate_word(int64_t v) {
  if (v > kWordMax<W>) v = kWordMax<W>;
  if (v < kWordMin<W>) v = kWordMin<W>;
  return static_cast<FxpWord<W>>(v);
}

// round(c * 2^(W - k)) half away from zero, saturated to W bits. The product
// is formed in single precision; the conversion goes through the saturating
// helper, so NaN gives 0 and infinities the range ends.
template <int W>
FxpWord<W> fxp_word(float c, int32_t k) {
  const float scale = std::ldexp(1.0f, W - k);
  const float r = std::round(c * scale);
  return saturate_word<W>(axo::trunc_to_i32(r));
}

// Exports S sections and the gain that follows them.
template <int W>
void export_table(const float* table, size_t sections, FxpWord<W>* out) {
  // Each section takes six words: the shift, then b0, b1, b2, a1, a2, all sharing that shift. With
  // W = 16 and a largest coefficient of 1.9 the shift is 2 and the scale 2^14, so 1.9 becomes
  // 31130 and 0.01 becomes 164.
  for (size_t i = 0; i < sections; ++i) {
    const float* c = table + 5 * i;
    float m = 0.0f;
    for (int j = 0; j < 5; ++j) {
      const float a = std::fabs(c[j]);
      if (a > m) m = a;
    }
    // NaN never wins the comparison; an infinite largest magnitude gives
    // shift 0 and saturated words.
    const int32_t k = axo_coef_int_bits(m);
    FxpWord<W>* o = out + 6 * i;
    o[0] = static_cast<FxpWord<W>>(k);
    for (int j = 0; j < 5; ++j) o[1 + j] = fxp_word<W>(c[j], k);
  }
  // The gain gets a shift of its own, which brings the output to 6 * sections + 2 words. A gain of
  // 1.0 in 16 bits is stored as shift 2 and word 16384.
  const float g = table[5 * sections];
  const int32_t k = axo_coef_int_bits(g);
  FxpWord<W>* o = out + 6 * sections;
  o[0] = static_cast<FxpWord<W>>(k);
  o[1] = fxp_word<W>(g, k);
}

template <int W>
void coefs_to_fxp(const float* table, int32_t order, FxpWord<W>* out) {
  // Exports the table as it is, without impulse scaling. An order of 0 or less writes nothing, not
  // even the gain.
  if (table == nullptr || out == nullptr || order <= 0) return;
  export_table<W>(table, static_cast<size_t>(axo_butterworth_sections(order)), out);
}

// Designs, scales and exports a low-pass (kind 0) or high-pass (kind 1). All intermediate work
// stays in the workspace, so out is written only once design and scaling have succeeded.
template <int W>
int32_t design_hpflpf_fxp(float cutoff, int32_t order, int32_t rate, int32_t kind, FxpWord<W>* out,
                          void* workspace) {
  if ((kind != 0 && kind != 1) || out == nullptr || workspace == nullptr) return AXO_DSP_OUT_OF_RANGE;
  float* design = axo_scratch_floats(workspace);
  const int32_t rc = kind == 0 ? axo_design_butterworth_lpf(cutoff, order, rate, design)
                               : axo_design_butterworth_hpf(cutoff, order, rate, design);
  if (rc != AXO_DSP_OK) return rc;
  const size_t sections = static_cast<size_t>(axo_butterworth_sections(order));
  if (sections > 0) {
    const int32_t sc = axo_scale_cascade(design, static_cast<int32_t>(sections), design + 5 * sections + 1);
    if (sc != AXO_DSP_OK) return sc;
  }
  export_table<W>(design, sections, out);
  if constexpr (W == 16) {
    // Exact zeros at z = -1 / +1 in the integer words: b1 = +-2 b0 in every
    // second-order section (the leading first-order one of an odd order is
    // left as exported).
    const size_t first = (order % 2 == 1) ? 1u : 0u;
    for (size_t i = first; i < sections; ++i) {
      FxpWord<W>* o = out + 6 * i;
      const int32_t b0 = o[1];
      // Rounding b0 and b1 separately can move the double zero: 100.3 and 200.6 round to 100 and
      // 201, and this restores 200. b2 needs no such step, since it equals b0 before rounding and
      // shares its shift.
      o[2] = saturate_word<W>(kind == 0 ? 2 * b0 : -2 * b0);
    }
  }
  return AXO_DSP_OK;
}

// Same sequence for an equaliser set; out stays untouched when a band is refused or the cascade
// does not decay.
template <int W>
int32_t design_peq_fxp(const AXOPeqBandSet* set, FxpWord<W>* out, void* workspace) {
  if (set == nullptr || out == nullptr || workspace == nullptr) return AXO_DSP_OUT_OF_RANGE;
  float* design = axo_scratch_floats(workspace);
  const int32_t rc = axo_design_peq_bands(set, design);
  if (rc != AXO_DSP_OK) return rc;
  const size_t sections = static_cast<size_t>(set->band_count);
  if (sections > 0) {
    const int32_t sc = axo_scale_cascade(design, set->band_count, design + 5 * sections + 1);
    if (sc != AXO_DSP_OK) return sc;
  }
  export_table<W>(design, sections, out);
  if constexpr (W == 16) {
    for (size_t i = 0; i < sections; ++i) {
      FxpWord<W>* o = out + 6 * i;
      const int32_t b0 = o[1];
      // Only the low-pass, high-pass and band-pass have zeros fixed at DC or half the rate.
      // Deriving the words from b0 also holds for inverted bands, where all feed-forward signs
      // flip together.
      switch (set->bands[i].type) {
        case 3:
          o[2] = saturate_word<W>(2 * b0);
          break;
        case 4:
          o[2] = saturate_word<W>(-2 * b0);
          break;
        case 5:
          o[2] = 0;
          // Saturation matters here because negating -32768 does not fit in 16 bits.
          o[3] = saturate_word<W>(-b0);
          break;
        default:
          break;
      }
    }
  }
  return AXO_DSP_OK;
}

}  // namespace

void axo_coefs_to_fxp32(const float* table, int32_t order, int32_t* out) { coefs_to_fxp<32>(table, order, out); }
void axo_coefs_to_fxp24(const float* table, int32_t order, int32_t* out) { coefs_to_fxp<24>(table, order, out); }
void axo_coefs_to_fxp16(const float* table, int32_t order, int16_t* out) { coefs_to_fxp<16>(table, order, out); }

int32_t axo_design_hpflpf_fxp32(float cutoff, int32_t order, int32_t rate, int32_t kind, int32_t* out,
                                void* workspace) {
  return design_hpflpf_fxp<32>(cutoff, order, rate, kind, out, workspace);
}
int32_t axo_design_hpflpf_fxp24(float cutoff, int32_t order, int32_t rate, int32_t kind, int32_t* out,
                                void* workspace) {
  return design_hpflpf_fxp<24>(cutoff, order, rate, kind, out, workspace);
}
int32_t axo_design_hpflpf_fxp16(float cutoff, int32_t order, int32_t rate, int32_t kind, int16_t* out,
                                void* workspace) {
  return design_hpflpf_fxp<16>(cutoff, order, rate, kind, out, workspace);
}

int32_t axo_design_peq_fxp32(const AXOPeqBandSet* set, int32_t* out, void* workspace) {
  return design_peq_fxp<32>(set, out, workspace);
}
int32_t axo_design_peq_fxp24(const AXOPeqBandSet* set, int32_t* out, void* workspace) {
  return design_peq_fxp<24>(set, out, workspace);
}
int32_t axo_design_peq_fxp16(const AXOPeqBandSet* set, int16_t* out, void* workspace) {
  return design_peq_fxp<16>(set, out, workspace);
}
