// Frequency-response helpers for tests of filters and of the modules built on
// them: evaluate H(e^jw) of coefficient tables in the layouts of
// dsp/kernels.h, and measure the gain of a block processor on a sine, so that
// a test can check a response instead of restating coefficients. Also
// double-precision reference filters straight from the difference equations.
#pragma once

#include <complex>
#include <cstdint>
#include <functional>
#include <vector>

namespace axo_test {

// Angular frequency 2*pi*f/rate in radians per sample.
double omega(double freq_hz, double rate_hz);

// H(e^jw) of one biquad section {b0, b1, b2, a1, a2} (feedback added:
// H = (b0 + b1 z^-1 + b2 z^-2) / (1 - a1 z^-1 - a2 z^-2)).
std::complex<double> biquad_response(const float* section, double w);

// H(e^jw) of one first-order section {b0, b1, a1}.
std::complex<double> first_order_response(const float* section, double w);

// H(e^jw) of a cascade table: `sections` biquads then the output gain.
std::complex<double> cascade_response(const float* table, int32_t sections, double w);

// |H| in dB of a cascade table at freq_hz.
double cascade_db(const float* table, int32_t sections, double freq_hz, double rate_hz);

// 20 log10 |v|.
double to_db(double magnitude);

// Runs a unit sine of freq_hz through `process` in blocks of `block` frames
// (the processor works in place and keeps its own state), lets it settle for
// `settle` samples and returns the complex gain (amplitude ratio and phase
// relative to the input sine) fitted by least squares over the next
// `measure` samples.
std::complex<double> measure_gain(const std::function<void(float*, int32_t)>& process, double freq_hz,
                                  double rate_hz, int32_t block = 256, int32_t settle = 48000,
                                  int32_t measure = 8192);

// Reference filters in double precision from a zero state, straight from the
// difference equations of the table layouts:
//   biquad {b0, b1, b2, a1, a2}: y = b0 x + b1 x[-1] + b2 x[-2] + a1 y[-1] + a2 y[-2]
//   first order {b0, b1, a1}:    y = b0 x + b1 x[-1] + a1 y[-1]
std::vector<double> ref_biquad(const std::vector<double>& x, const float* section);
std::vector<double> ref_first_order(const std::vector<double>& x, const float* section);

}  // namespace axo_test
