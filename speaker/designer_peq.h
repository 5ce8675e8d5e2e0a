// Parametric-equaliser designer: N bands, five published parameters per
// band (Enable, Frequency, Gain, Q Factor, Type), exported on request as a
// biquad cascade in 32-bit float or in 32-, 24- or 16-bit fixed point.
//
// Stored settings are taken as given (no range check on set); the export
// works on a copy that is made safe for the rate: the frequency is held
// between the declared minimum and one hertz below half the rate (gain 0 dB
// when the upper limit applies), the gain within its declared range, the Q
// at or above 8 f / (3 rate) + 0.02, and a disabled band (or a band of type
// 9) exports as a 0 dB plain-gain section.
//
// Every exported section, float or fixed point, has both poles at most
// kMaxPoleRadius from the origin: a band whose design would put a pole
// further out (a band too close to half the rate for its Q and gain) is
// exported as the identity section {1, 0, 0, 0, 0}, and a fixed-point
// section whose rounded feedback words would do so gets the nearest words
// that do not.
#pragma once

#include <cstdint>
#include <vector>

#include "dsp/iir_design.h"
#include "speaker/designer_common.h"

struct AXOTechPeqConfig {
  int32_t bandCount = 0;
  int32_t groupBase = 0;
  int32_t groupPerBand = 0;  // non-zero: band b's parameters are in group base + b
};

// One band. The first five fields are the AXOPeqBand of the band design.
struct AXOTechPeqBand {
  int32_t type;      // 0 peaking, 1 low shelf, 2 high shelf, 9 off
  float frequency;   // Hz
  float q;
  float gainDb;
  int32_t invert;
  bool enable;
};

class AXOTechUtilityDesignerPeq : public AXOTechUtilityDesignerBase {
 public:
  // Parameters of one band, local index = 5 * band + k.
  enum : int32_t { kEnable = 0, kFrequency = 1, kGain = 2, kQ = 3, kType = 4, kPerBand = 5 };
  // A band as constructed: type 9, 1000 Hz, Q 1, 0 dB, not inverted, off.
  static constexpr AXOTechPeqBand kInitialBand = {9, 1000.0f, 1.0f, 0.0f, 0, false};
  // Largest pole magnitude of an exported section. The slowest band the
  // export clamps allow (20 Hz, Q 16 at 48000 Hz) has its poles about 4e-5
  // inside the unit circle; this leaves it designed as asked.
  static constexpr double kMaxPoleRadius = 1.0 - 1e-5;

  explicit AXOTechUtilityDesignerPeq(const AXOTechPeqConfig& config);

  int32_t GetCoefficients(AXOTechSampleFormat format, int32_t sampleRate, void* buffer, uint32_t* size) override;
  int32_t GetParameterCount() override;
  int32_t GetAttribute(int32_t localIndex, int32_t attribute, AXOTechValue* out) override;
  int32_t GetOption(int32_t localIndex, int32_t n, AXOTechOption* out) override;
  int32_t SetControl(int32_t localIndex, const AXOTechValue* value) override;
  int32_t GetControl(int32_t localIndex, AXOTechValue* out) override;

  int32_t BandCount() const { return static_cast<int32_t>(bands_.size()); }
  const AXOTechPeqBand* Bands() const { return bands_.data(); }
  // Replaces every band by a copy of `bands` without notifying the client.
  // Refused (false, nothing changed) unless count equals BandCount().
  bool CopyBandsFrom(const AXOTechPeqBand* bands, int32_t count);

  // The band the export designs for `band` at `sampleRate` (see above).
  static AXOPeqBand ExportBand(const AXOTechPeqBand& band, int32_t sampleRate);
  // Bytes of an export of `bands` bands in `format`; 0 for an unsupported one.
  static uint64_t ExportBytes(AXODesignerFormat format, int32_t bands);

 private:
  std::vector<AXOTechPeqBand> bands_;
  int32_t groupBase_;
  int32_t groupPerBand_;
};
