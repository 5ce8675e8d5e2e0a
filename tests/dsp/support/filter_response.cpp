/*
 * Evaluates coefficient tables analytically at one angular frequency, measures the gain of a
 * running block processor, and runs plain recurrences as references. Both the analytic and the
 * measuring path turn hertz into radians per sample with the same helper, so their results compare
 * directly. Float coefficients are widened to double before the arithmetic, and nothing is kept
 * between calls.
 */
#include "dsp/support/filter_response.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace axo_test {

double omega(double freq_hz, double rate_hz) { return 2.0 * std::numbers::pi * freq_hz / rate_hz; }

std::complex<double> biquad_response(const float* s, double w) {
  const std::complex<double> z1 = std::polar(1.0, -w);  // z^-1
  const std::complex<double> z2 = z1 * z1;
  const std::complex<double> num = double(s[0]) + double(s[1]) * z1 + double(s[2]) * z2;
  // Feedback is stored ready to be added, hence the minus signs here: {1, 0, 0, 0.5, 0} at w = 0
  // gives 1 / (1 - 0.5) = 2.
  const std::complex<double> den = 1.0 - double(s[3]) * z1 - double(s[4]) * z2;
  return num / den;
}

std::complex<double> first_order_response(const float* s, double w) {
  const std::complex<double> z1 = std::polar(1.0, -w);
  return (double(s[0]) + double(s[1]) * z1) / (1.0 - double(s[2]) * z1);
}

std::complex<double> cascade_response(const float* table, int32_t sections, double w) {
  std::complex<double> h = 1.0;
  for (int32_t i = 0; i < sections; ++i) h *= biquad_response(table + 5 * i, w);
  return h * double(table[5 * sections]);
}

double to_db(double magnitude) { return 20.0 * std::log10(std::fabs(magnitude)); }

double cascade_db(const float* table, int32_t sections, double freq_hz, double rate_hz) {
  return to_db(std::abs(cascade_response(table, sections, omega(freq_hz, rate_hz))));
}

std::complex<double> measure_gain(const std::function<void(float*, int32_t)>& process, double freq_hz,
                                  double rate_hz, int32_t block, int32_t settle, int32_t measure) {
  const int32_t total = settle + measure;
  const double w = omega(freq_hz, rate_hz);
  std::vector<float> buf(static_cast<size_t>(block));
  // Least-squares fit y = a sin(wt) + b cos(wt) over the measuring window.
  double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
  // The phase uses the absolute index start + i, so the sine runs on unbroken across blocks. The
  // last block may be short: the defaults total 56192 samples, which is 219 blocks of 256 and one
  // of 128.
  for (int32_t start = 0; start < total; start += block) {
    const int32_t n = std::min(block, total - start);
    for (int32_t i = 0; i < n; ++i) buf[i] = static_cast<float>(std::sin(w * double(start + i)));
    process(buf.data(), n);
    for (int32_t i = 0; i < n; ++i) {
      const int32_t t = start + i;
      if (t < settle) continue;
      const double s = std::sin(w * double(t)), c = std::cos(w * double(t));
      ss += s * s;
      cc += c * c;
      sc += s * c;
      ys += double(buf[i]) * s;
      yc += double(buf[i]) * c;
    }
  }
  const double det = ss * cc - sc * sc;
  // The negated comparison also catches a NaN determinant.
  if (!(det > 0.0)) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {nan, nan};  // no usable window (frequency 0 or Nyquist, or no samples)
  }
  // Cramer's rule on the normal equations a ss + b sc = ys and a sc + b cc = yc.
  const double a = (ys * cc - yc * sc) / det;
  const double b = (yc * ss - ys * sc) / det;
  // a sin + b cos = Re{(a + j b)... }: gain g with y = |g| sin(wt + arg g).
  return {a, b};
}

std::vector<double> ref_biquad(const std::vector<double>& x, const float* s) {
  std::vector<double> y(x.size());
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    y[i] = s[0] * x[i] + s[1] * x1 + s[2] * x2 + s[3] * y1 + s[4] * y2;
    // Older history moves first, since x1 and y1 are overwritten next.
    x2 = x1;
    x1 = x[i];
    y2 = y1;
    y1 = y[i];
  }
  return y;
}

std::vector<double> ref_first_order(const std::vector<double>& x, const float* s) {
  std::vector<double> y(x.size());
  double x1 = 0, y1 = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    y[i] = s[0] * x[i] + s[1] * x1 + s[2] * y1;
    x1 = x[i];
    y1 = y[i];
  }
  return y;
}

}  // namespace axo_test
