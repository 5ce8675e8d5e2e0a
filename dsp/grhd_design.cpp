/*
 * Turns a loudspeaker's low-frequency limit into filter coefficients: a one-pole low-pass pair,
 * two resonant sections and a clarity all-pass. The combined designer runs the size designer for
 * the audio and the analysis frequency, and that one calls the section helper twice. The clarity
 * all-pass follows from the audio frequency alone. No state is kept between calls, and results are
 * staged in local arrays so that a refused design leaves the caller's floats untouched.
 */
#include "dsp/grhd_design.h"

#include <cmath>
#include <numbers>

#include "dsp/iir_design.h"

namespace {

constexpr double kPi = std::numbers::pi;

bool usable_frequency(float f) { return std::isfinite(f) && f > 0.0f; }

struct SectionParams {
  double frequency;
  double gain_db;
  double q;
};

// One resonant section {k, c1, c2}. `round_cos` rounds cos theta to single
// precision before the magnitudes (the first section's rule). False when the
// result is not finite.
bool design_section(const SectionParams& s, double fs, bool round_cos, double* out) {
  const double theta = 2.0 * kPi * s.frequency / fs;
  // R is the pole radius; with a positive frequency and Q it stays below 1, so the section is
  // stable. The square root on the next line needs Q of at least 0.5, and the lowest Q passed in
  // is 1.34.
  const double R = std::exp(-kPi * s.frequency / (fs * s.q));
  const double c1 = 2.0 * R * std::cos(theta * std::sqrt(1.0 - 1.0 / (4.0 * s.q * s.q)));
  const double c2 = -R * R;

  double c = std::cos(theta);
  if (round_cos) c = static_cast<double>(static_cast<float>(c));
  const double sn = std::sin(theta);
  const double cos2 = 2.0 * c * c - 1.0;
  const double sin2 = 2.0 * sn * c;

  // |z^2 - c1 z - c2| and |z^2 - 1| at z = e^(j theta).
  const double num = std::hypot(cos2 - c1 * c - c2, sin2 - c1 * sn);
  const double den = std::hypot(cos2 - 1.0, sin2);
  // Dividing by the section's unscaled magnitude num / den makes the gain at its own frequency
  // exactly gain_db.
  const double k = -std::pow(10.0, s.gain_db / 20.0) * num / den;

  out[0] = k;
  out[1] = c1;
  out[2] = c2;
  // k is also tested as a float because it is stored as one, and a finite double can overflow
  // there.
  return std::isfinite(k) && std::isfinite(c1) && std::isfinite(c2) &&
         std::isfinite(static_cast<float>(k));
}

}  // namespace

int32_t axo_grhd_design_size_filter(float f_hz, int32_t rate, float* out) {
  if (out == nullptr || rate <= 0 || !usable_frequency(f_hz)) return AXO_DSP_OUT_OF_RANGE;
  const double f = static_cast<double>(f_hz);
  const double fs = static_cast<double>(rate);

  // One-pole pair on the unwarped analog frequency.
  const double w = 2.0 * kPi * f;
  // The exponential equals 10^0.3, which puts each low-pass pass 3 dB down at f, apart from
  // bilinear warping, and the pair in series 6 dB down.
  const double r = 2.0 * fs * std::sqrt(std::exp(0.6907755278982138) - 1.0);
  const double b = w / (w + r);
  const double a = (r - w) / (w + r);

  SectionParams s1, s2;
  // For example, 100 Hz places the sections at 101 and 175 Hz, while 300 Hz places them at 315 and
  // 462 Hz.
  if (f_hz < AXO_GRHD_SPLIT_HZ) {
    s1 = {1.01 * f, -2.5, 2.1};
    s2 = {1.75 * f, 6.1, 1.34};
  } else {
    s1 = {1.05 * f, 1.5, 1.77};
    s2 = {1.05 * f + 147.0, 5.4, 1.82};
  }
  double sec1[3], sec2[3];
  if (!design_section(s1, fs, true, sec1) || !design_section(s2, fs, false, sec2)) {
    return AXO_DSP_OUT_OF_RANGE;
  }
  if (!std::isfinite(b) || !std::isfinite(a)) return AXO_DSP_OUT_OF_RANGE;

  out[0] = static_cast<float>(b);
  out[1] = static_cast<float>(a);
  for (int i = 0; i < 3; ++i) {
    out[2 + i] = static_cast<float>(sec1[i]);
    out[5 + i] = static_cast<float>(sec2[i]);
  }
  return AXO_DSP_OK;
}

int32_t axo_grhd_design_clarity_filter(float f_hz, int32_t rate, float* out) {
  if (out == nullptr || rate <= 0 || !usable_frequency(f_hz)) return AXO_DSP_OUT_OF_RANGE;
  const double f = static_cast<double>(f_hz);
  const float fc = static_cast<float>(f_hz < AXO_GRHD_SPLIT_HZ ? 2.835 * f : 1.701 * f + 283.5);
  // The negated comparison also refuses an fc that overflowed to infinity. At 100 Hz fc is 283.5
  // Hz, at 400 Hz it is 963.9 Hz.
  if (!(fc < static_cast<float>(rate / 2))) return AXO_DSP_OUT_OF_RANGE;

  const AXOPeqBand band{6, fc, 1.0f, 0.0f, 0};
  float section[5];
  if (axo_design_peq_band(&band, rate, section) != AXO_DSP_OK) return AXO_DSP_OUT_OF_RANGE;
  for (int i = 0; i < 5; ++i) out[i] = section[i];
  out[5] = 1.0f;
  return AXO_DSP_OK;
}

int32_t axo_grhd_design_filters(float audio_hz, float analysis_hz, int32_t rate, AXOGrhdCustomFilters* out) {
  if (out == nullptr) return AXO_DSP_OUT_OF_RANGE;
  float audio[AXO_GRHD_SIZE_FILTER_FLOATS], analysis[AXO_GRHD_SIZE_FILTER_FLOATS];
  if (axo_grhd_design_size_filter(audio_hz, rate, audio) != AXO_DSP_OK ||
      axo_grhd_design_size_filter(analysis_hz, rate, analysis) != AXO_DSP_OK) {
    return AXO_DSP_OUT_OF_RANGE;
  }
  for (int32_t i = 0; i < AXO_GRHD_SIZE_FILTER_FLOATS; ++i) {
    out->coefs[AXO_GRHD_CUSTOM_AUDIO + i] = audio[i];
    out->coefs[AXO_GRHD_CUSTOM_ANALYSIS + i] = analysis[i];
  }
  // A clarity frequency at or above half the rate leaves floats 16-21 alone.
  (void)axo_grhd_design_clarity_filter(audio_hz, rate, out->coefs + AXO_GRHD_CUSTOM_CLARITY);
  return AXO_DSP_OK;
}
